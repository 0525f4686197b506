#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "exec/commands/function_args.hpp"
#include "exec/run/run.hpp"

namespace vesko {
namespace {

CommandArg literal(Value v) { return CommandArg{CommandArg::Literal{std::move(v)}}; }
CommandArg span(std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
  return CommandArg{CommandArg::RangeArg{a, b}};
}

NamedCall call_of(std::string name, std::vector<CommandArg> args) {
  NamedCall call{std::move(name), {}};
  for (CommandArg& a : args) call.operands.push_back(Box<CommandArg>::make(std::move(a)));
  return call;
}

// Runs `read` inside a run and answers its result with the diagnostic kept.
template <class F>
auto read_in_run(F&& read) {
  std::optional<decltype(read())> out;
  {
    run::FrameGuard frame(run::RunOptions{});
    out.emplace(read());
  }
  return std::make_pair(std::move(*out), run::take_diagnostic());
}

TEST(FunctionArgs, IntegerReaderTakesIntsAloneAndNamesTheRest) {
  struct Case {
    std::optional<CommandArg> arg;
    std::optional<std::int64_t> value;
    std::string message;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, ""},
      {literal(Value::null()), std::nullopt, ""},
      {literal(Value::of_int(-4)), -4, ""},
      {literal(Value::of_float(2.0)), std::nullopt, "first: argument 1 must be an integer, not a number"},
      {literal(Value::of_text("2")), std::nullopt, "first: argument 1 must be an integer, not text"},
      {span(1, 2), std::nullopt, "first: argument 1 must be an integer, not a range"},
  };
  for (const Case& c : cases) {
    const NamedCall call = c.arg ? call_of("first", {*c.arg}) : call_of("first", {});
    const auto [value, diagnostic] = read_in_run([&] { return stdlib::integer_argument(call, 0); });
    EXPECT_EQ(value, c.value) << c.message;
    EXPECT_EQ(diagnostic.value_or(""), c.message);
  }
}

TEST(FunctionArgs, TextReaderFallsBackAfterItsMessage) {
  struct Case {
    CommandArg arg;
    std::string value;
    std::string message;
  };
  const Case cases[] = {
      {literal(Value::null()), "dflt", ""},
      {literal(Value::of_text("x")), "x", ""},
      {literal(Value::of_int(3)), "dflt", "join: argument 2 must be text, not a number"},
      {literal(Value::of_bool(false)), "dflt", "join: argument 2 must be text, not a boolean"},
      {literal(Value::of_list({})), "dflt", "join: argument 2 must be text, not a value"},
      {span(std::nullopt, 3), "dflt", "join: argument 2 must be text, not a range"},
      {CommandArg{CommandArg::Setting{"delimiter", Value::of_text(";")}}, "dflt",
       "join: argument 2 must be text, not an option"},
      {CommandArg{CommandArg::Option{Box<Operand>{}, "--name"}}, "dflt", "join: argument 2 must be text, not an option"},
  };
  for (const Case& c : cases) {
    const NamedCall call = call_of("join", {literal(Value::of_text("first")), c.arg});
    const auto [value, diagnostic] = read_in_run([&] { return std::string(stdlib::text_argument(call, 1, "dflt")); });
    EXPECT_EQ(value, c.value) << c.message;
    EXPECT_EQ(diagnostic.value_or(""), c.message);
  }
}

TEST(FunctionArgs, PositionWindows) {
  struct Case {
    std::optional<CommandArg> arg;
    bool from_end;
    std::optional<stdlib::PositionWindow> window;
  };
  using W = stdlib::PositionWindow;
  const Case cases[] = {
      {std::nullopt, false, std::nullopt},
      {literal(Value::of_text("3")), false, std::nullopt},
      {literal(Value::of_int(3)), false, W{0, 3}},
      {literal(Value::of_int(-3)), false, W{7, 10}},
      {literal(Value::of_int(0)), false, W{0, 0}},
      {literal(Value::of_int(20)), false, W{0, 10}},
      {span(2, std::nullopt), false, W{1, 10}},
      {span(std::nullopt, -2), false, W{0, 9}},
      {span(5, 3), false, W{0, 0}},
      {literal(Value::of_int(2)), true, W{8, 10}},
      {span(1, 3), true, W{7, 10}},
      {literal(Value::of_int(-1)), true, W{0, 1}},
      // Extreme bounds stay defined and clamp to the sequence.
      {literal(Value::of_int(INT64_MIN)), false, W{0, 10}},
      {span(INT64_MIN, INT64_MAX), true, W{0, 10}},
  };
  for (const Case& c : cases) {
    const auto window = stdlib::position_window(c.arg ? &*c.arg : nullptr, 10, c.from_end);
    EXPECT_EQ(window, c.window);
  }
  EXPECT_EQ(stdlib::position_window(nullptr, 0, false), std::nullopt);
  const CommandArg three = literal(Value::of_int(3));
  EXPECT_EQ(stdlib::position_window(&three, 0, false), (stdlib::PositionWindow{0, 0}));
}

TEST(FunctionArgs, FieldNamesAndOptions) {
  const NamedCall call = call_of(
      "melt", {literal(Value::of_text("id")), literal(value::share_list({Value::of_text("a"), Value::of_int(1), Value::of_text("b")})),
               literal(Value::of_int(4)), CommandArg{CommandArg::Setting{"--name", Value::of_text("lit")}},
               CommandArg{CommandArg::Option{Box<Operand>{}, "--value"}}});
  EXPECT_EQ(stdlib::field_names(call.operands), (std::vector<std::string>{"id", "a", "b"}));
  // An option with a literal is not an option with an expression.
  EXPECT_EQ(stdlib::option_text(call.operands, "--name"), std::nullopt);
  EXPECT_EQ(stdlib::option_text(call.operands, "--value"), std::string());
  EXPECT_EQ(stdlib::option_text(call.operands, "value"), std::nullopt);
}

TEST(FunctionArgs, RoutingTestsOnTheTable) {
  EXPECT_TRUE(stdlib::is_label_measure("kappa"));
  EXPECT_FALSE(stdlib::is_label_measure("corr"));
  EXPECT_FALSE(stdlib::is_label_measure("Kappa"));
  EXPECT_FALSE(stdlib::is_stream_function("upper"));
  EXPECT_TRUE(stdlib::is_stream_function("count"));
  EXPECT_TRUE(stdlib::is_stream_function("sort_by"));
  EXPECT_FALSE(stdlib::is_stream_function("frobnicate"));
}

TEST(FunctionArgs, SampleWordAndDigits) {
  EXPECT_TRUE(stdlib::has_sample_word(call_of("std", {literal(Value::of_int(1)), literal(Value::of_text("sample"))})));
  EXPECT_FALSE(stdlib::has_sample_word(call_of("std", {literal(Value::of_text("Sample"))})));
  const auto [none, quiet] = read_in_run([] { return stdlib::digits_arg(call_of("round", {})); });
  EXPECT_EQ(none, std::nullopt);
  EXPECT_FALSE(quiet);
  const auto [two, fine] = read_in_run([] { return stdlib::digits_arg(call_of("round", {literal(Value::of_int(2))})); });
  EXPECT_EQ(two, 2);
  EXPECT_FALSE(fine);
  const auto [bad, message] =
      read_in_run([] { return stdlib::digits_arg(call_of("round", {literal(Value::of_text("2"))})); });
  EXPECT_EQ(bad, std::nullopt);
  EXPECT_EQ(message.value_or(""), "round: the digits must be an integer, not text");
}

}  // namespace
}  // namespace vesko
