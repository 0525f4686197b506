#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "exec/commands/scalar_function.hpp"
#include "exec/run/run.hpp"

namespace vesko {
namespace {

// A document's own units: a work shift of eight hours, and "h" taken for a hand (a length).
constexpr auto document_units = [](std::string_view unit) -> std::optional<UnitDef> {
  if (unit == "shift") return UnitDef{28800.0, "s"};
  if (unit == "h") return UnitDef{0.1016, "m"};
  return std::nullopt;
};

std::optional<Duration> duration_of(std::string_view text, const UnitLookup& units) {
  std::vector<Value> out;
  {
    run::FrameGuard frame(run::RunOptions{});
    out = stdlib::apply_scalar_function(NamedCall{"duration", {}}, Value::of_text(text), units);
  }
  EXPECT_FALSE(run::take_diagnostic());
  EXPECT_EQ(out.size(), 1u);
  if (out.empty() || !out[0].is_duration()) return std::nullopt;
  return out[0].duration();
}

TEST(TimeFunctions, DurationReadsTheDocumentsOwnUnitsFirst) {
  const UnitLookup units(document_units);
  struct Case {
    const char* text;
    std::optional<std::int64_t> seconds;
  };
  const Case cases[] = {
      {"2 shift", 57600}, {"0.5 shift", 14400}, {"shift", 28800},
      {"2 h", std::nullopt},  // the document's "h" is no time
      {"90 min", 5400},  {"1.5 ks", 1500}, {"PT1H", 3600}, {"1h 30min", 5400}, {"-2 shift", std::nullopt},
      {"2 kg", std::nullopt}};
  for (const Case& c : cases) {
    const std::optional<Duration> d = duration_of(c.text, units);
    ASSERT_EQ(d.has_value(), c.seconds.has_value()) << c.text;
    if (d) {
      EXPECT_EQ(d->seconds, *c.seconds) << c.text;
    }
  }
  // Without a document's units the built-in table's time units serve.
  EXPECT_EQ(duration_of("2 h", UnitLookup{})->seconds, 7200);
  EXPECT_FALSE(duration_of("2 shift", UnitLookup{}));
}

}  // namespace
}  // namespace vesko
