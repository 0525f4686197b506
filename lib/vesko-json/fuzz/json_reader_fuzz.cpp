// libFuzzer target: every input must read or fail cleanly, in both layouts, as
// JSON Lines, and by the walk of names alone, which must agree with the full
// layout's reading.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vesko-json/src/json_reader.hpp"
#include "vesko-json/src/yaml_toml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  struct AllNames final : vesko::json::NameVisitor {
    Heed enter(std::string_view) override { return Heed::Names; }
    Heed enter(std::uint32_t) override { return Heed::Names; }
    void value(std::optional<vesko::Value>) override {}
    void leave() override {}
  } names;
  const bool read = vesko::json::read_json(text, false).has_value();
  if (vesko::json::walk_json_names(text, names).has_value() != read) std::abort();
  (void)vesko::json::read_json(text, true);
  (void)vesko::json::read_json_lines(text, true);
  (void)vesko::json::read_yaml(text);
  (void)vesko::json::read_toml(text);
  return 0;
}
