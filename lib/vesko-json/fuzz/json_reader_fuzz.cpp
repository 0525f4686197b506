// libFuzzer target: every input must read or fail cleanly, in both layouts and
// as JSON Lines.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vesko-json/src/json_reader.hpp"
#include "vesko-json/src/yaml_toml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)vesko::json::read_json(text, false);
  (void)vesko::json::read_json(text, true);
  (void)vesko::json::read_json_lines(text, true);
  (void)vesko::json::read_yaml(text);
  (void)vesko::json::read_toml(text);
  return 0;
}
