// The parse-time checks of named commands: retired names, options against the
// function table, operand shapes, and whether a command stands on the pipe it
// works on ("|" per capsa, "@|" over the whole context).

#include <algorithm>
#include <set>

#include "encoding/encoding.hpp"
#include "parser/command.hpp"
#include "encoding/quote.hpp"
#include "stdlib/stdlib.hpp"
#include "unparse/unparse.hpp"

namespace vesko::parser {

using detail::perr;

namespace {

using Operands = std::vector<Box<CommandArg>>;

// The result points into the argument itself and is null when the argument has another form, so it
// is valid only while that argument lives.
template <class T>
const T* arg_as(const Box<CommandArg>& arg) {
  return std::get_if<T>(&arg->form);
}

bool is_expression(const Box<CommandArg>& arg) { return arg_as<CommandArg::Expression>(arg) != nullptr; }
bool is_range(const Box<CommandArg>& arg) { return arg_as<CommandArg::RangeArg>(arg) != nullptr; }

// A borrowed pointer, null for an argument that is not a literal. Callers that dereference it
// without a test have checked is_literal first.
const Value* literal_of(const Box<CommandArg>& arg) {
  const auto* literal = arg_as<CommandArg::Literal>(arg);
  return literal ? &literal->value : nullptr;
}
bool is_literal(const Box<CommandArg>& arg) { return literal_of(arg) != nullptr; }

// Empty both for a non-literal and for a literal that is not an integer. Callers fold the two with
// value_or and a default their own test refuses: value_or(0) > 0 reads as "a positive integer
// literal".
std::optional<std::int64_t> literal_int(const Box<CommandArg>& arg) {
  const Value* v = literal_of(arg);
  if (v == nullptr || !v->is_int()) return std::nullopt;
  return v->int_value();
}

// Empty unless the argument is a text literal. The result is a view, not a copy, so it must not
// outlive the argument.
std::optional<std::string_view> literal_text(const Box<CommandArg>& arg) {
  const Value* v = literal_of(arg);
  if (v == nullptr || !v->is_text()) return std::nullopt;
  return v->text();
}

// An empty optional equals no word, so an expression, a range or an integer gives false here
// without a test of its own.
bool is_word(const Box<CommandArg>& arg, std::string_view word) { return literal_text(arg) == word; }

std::string join_options(std::span<const std::string_view> options) {
  std::string out;
  for (std::size_t i = 0; i < options.size(); ++i) {
    if (i > 0) out += ' ';
    out += options[i];
  }
  return out;
}

// The match is exact and case-sensitive.
bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Tests the shape only and consults no list of languages: subtags split by "-", the first of 2 to
// 8 letters, later ones of 1 to 8 letters or digits. "ru-RU" and "zh-Hant" pass; "r-RU" fails on
// its one-letter start, and "12" fails because the first subtag may not hold digits.
bool is_locale(std::string_view text) {
  std::size_t start = 0;
  bool first = true;
  while (true) {
    const std::size_t dash = text.find('-', start);
    // Without a dash the count is npos, which takes the rest of the text. With start 0 and a dash
    // at 2 the count is 2, giving "ru" from "ru-RU".
    const std::string_view subtag = text.substr(start, dash == std::string_view::npos ? dash : dash - start);
    const std::size_t min = first ? 2 : 1;
    // The minimum is at least 1, so this also refuses empty subtags: "", "-RU" and "ru--RU" all
    // end here.
    if (subtag.size() < min || subtag.size() > 8) return false;
    for (char c : subtag) {
      const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      const bool digit = c >= '0' && c <= '9';
      if (!(letter || (!first && digit))) return false;
    }
    if (dash == std::string_view::npos) return true;
    // After a trailing dash start equals the text's size, which substr accepts; the next round
    // then gets an empty subtag and refuses "ru-".
    start = dash + 1;
    first = false;
  }
}

// Reached from check_aggregate_command for entries of the shaped kind. Each branch tests the
// number of operands before it indexes them, and that order has to stay. A name without a branch
// falls through to success.
Result<void> check_shaped_aggregate(const NamedCall& named) {
  const std::string& name = named.name;
  const Operands& ops = named.operands;
  const std::size_t n = ops.size();
  auto refuse = [](std::string message) -> Result<void> { return perr(std::move(message)); };
  if (one_of(name, {"csv", "table", "pretty"})) {
    for (const auto& op : ops) {
      const auto* setting = arg_as<CommandArg::Setting>(op);
      // A bare text literal is a column name, and a "delimiter" setting may stand anywhere among
      // them. Expressions, integers and other settings are refused. With no operands the loop does
      // nothing and the command passes.
      if (!(literal_text(op) || (setting != nullptr && setting->name == "delimiter"))) {
        return refuse(name + " takes column names: " + name + ", " + name + "(year; title)");
      }
    }
    return {};
  }
  if (name == "shift") {
    // Only the presence of an integer counts, not its value, so shift(0) and shift(-1) pass,
    // unlike the sizes of window and ngrams, which must be positive.
    if (n >= 1 && n <= 2 && literal_int(ops[0]) && (n == 1 || is_expression(ops[1]))) return {};
    return refuse("shift takes an integer distance, then an optional partition key: shift(1), shift(1, ::group)");
  }
  if (name == "window") {
    const std::string message =
        "window takes an offset range or a count, then an optional partition key: window(-2..0), window(3, "
        "::group)";
    if (n < 1 || n > 2 || (n == 2 && !is_expression(ops[1]))) return refuse(message);
    if (const auto* range = arg_as<CommandArg::RangeArg>(ops[0])) {
      // The order is compared only when both ends are given, so an open range passes.
      // window(-2..0) and window(2..2) are accepted; window(3..1) is refused with its own numbers
      // in the message.
      if (range->start && range->end && *range->start > *range->end) {
        return refuse("window(" + std::to_string(*range->start) + ".." + std::to_string(*range->end) +
                      ") is empty: the range needs start <= end");
      }
      return {};
    }
    // A count of zero or below gets the same message as an operand of the wrong form.
    if (auto count = literal_int(ops[0]); count && *count > 0) return {};
    return refuse(message);
  }
  if (name == "ngrams") {
    if (n == 1 && literal_int(ops[0]).value_or(0) > 0) return {};
    return refuse("ngrams takes the size of the window: ngrams(2)");
  }
  if (name == "number") {
    if (n == 0 || (n == 1 && is_expression(ops[0]))) return {};
    return refuse("number takes an optional level expression: number, number(:::depth)");
  }
  if (name == "zscore") {
    // Here the word sample stands before the key; for std and var, check_operands wants the key
    // first. The two orders are separate rules.
    const bool ok = n == 0 || (n == 1 && (is_expression(ops[0]) || is_word(ops[0], "sample"))) ||
                    (n == 2 && is_word(ops[0], "sample") && is_expression(ops[1]));
    if (ok) return {};
    return refuse(
        "zscore takes the word sample and/or a partition key: zscore, zscore(sample), zscore($.w), zscore(sample; "
        "$.w)");
  }
  if (name == "outline") {
    // One operand is refused, because a level without a text is incomplete. The style is compared
    // as text, so only the literal "1." is accepted in third place.
    const bool ok = n == 0 || (n == 2 && is_expression(ops[0]) && is_expression(ops[1])) ||
                    (n == 3 && is_expression(ops[0]) && is_expression(ops[1]) && is_word(ops[2], "1."));
    if (ok) return {};
    return refuse(
        "outline takes a level and a text, then an optional numbering style: outline(:::depth; ::lemma), "
        "outline(:::depth; ::lemma; \"1.\")");
  }
  if (name == "timeline") {
    std::size_t count = n;
    // The trailing word is taken off the count so that it does not use up one of the two places:
    // timeline($_; $.d; forward) has three operands but a count of 2.
    if (count > 0 && is_word(ops[count - 1], "forward")) --count;
    // The scan ends at the reduced count, so it covers just the time expression and the anchor. A
    // range is the one form refused there.
    const bool ok = count <= 2 && std::none_of(ops.begin(), ops.begin() + static_cast<std::ptrdiff_t>(count), is_range);
    if (ok) return {};
    return refuse(
        "timeline takes the time expression, an optional anchor, and the optional word forward: timeline($_), "
        "timeline($_; $.d), timeline($_; $.d; forward)");
  }
  if (name == "skipgrams") {
    // The defaults differ because the limits do. Zero skips are valid, so a missing integer must
    // become -1 to fail: skipgrams(2; 0) passes, and skipgrams(2; x) is refused.
    if (n == 2 && literal_int(ops[0]).value_or(0) > 0 && literal_int(ops[1]).value_or(-1) >= 0) return {};
    return refuse("skipgrams takes the window size and the skips allowed: skipgrams(2; 1)");
  }
  if (name == "bigrams" || name == "trigrams") {
    if (n == 0) return {};
    return refuse("'" + name + "' takes no arguments; a window of another size is ngrams(n)");
  }
  if (name == "pairs" || name == "triples") {
    if (n == 0) return {};
    return refuse("'" + name + "' takes no arguments; a subset of another size is combinations(n)");
  }
  if (name == "frequencies") {
    // Zero doubles as the default for "not an integer", so frequencies(0) and frequencies(x) are
    // refused together, while a negative count such as -10 passes. The order of a range's ends is
    // not tested here.
    const bool ok = n == 0 || (n == 1 && (is_range(ops[0]) || literal_int(ops[0]).value_or(0) != 0));
    if (ok) return {};
    return refuse(
        "frequencies takes nothing, how many to keep, or a rank range: frequencies(10), frequencies(11..20), "
        "frequencies(-10)");
  }
  if (name == "combinations") {
    if (n == 1 && literal_int(ops[0]).value_or(0) > 0) return {};
    return refuse("combinations takes the size of the subset: combinations(2)");
  }
  return {};
}

}  // namespace

// Serves as a message and as a test: check_pipeline_command reports the text, and
// is_unknown_command only asks whether there is one.
std::optional<std::string> retired_command(std::string_view name) {
  if (name == "chars") return std::string("'chars' is retired: write 'cc'");
  if (name == "rec" || name == "record") {
    std::string message = "'";
    message += name;
    message += "(…)' is retired: the record is '%(…)'";
    return message;
  }
  return std::nullopt;
}

// Looks at the name and the operands, not at the pipe the command stands on; that is left to
// check_pipeline_command and check_aggregate_command. The rules run in order and the first one
// broken gives the error.
Result<void> check_operands(std::string_view name, const std::vector<Box<CommandArg>>& operands) {
  const std::string command(name);
  // Joined names skip only the option rules; the rules by name further down still run for them.
  if (!is_joined_name(name)) {
    const stdlib::FunctionSpec* entry = stdlib::find_function(name);
    for (const auto& op : operands) {
      const auto* option = arg_as<CommandArg::Option>(op);
      if (option == nullptr) continue;
      // A name missing from the table and an entry without options are treated alike: the first
      // option found is refused by the branch below.
      if (entry != nullptr && !entry->options.empty()) {
        if (std::find(entry->options.begin(), entry->options.end(), option->name) == entry->options.end()) {
          return perr("'" + excerpt(command) + "' has no option '" + excerpt(option->name) + "' (its options: " +
                      join_options(entry->options) + ")");
        }
      } else {
        return perr("'" + excerpt(command) + "' takes no options; its parentheses hold operands ('" +
                    excerpt(option->name) +
                    "' given)");
      }
    }
  }
  // The commands that may be given a range. A new command that reads one must be added here as
  // well, or a..b is refused whatever its own check allows.
  if (!one_of(name, {"top", "last", "first", "window", "substr", "bottom", "frequencies"}) &&
      std::any_of(operands.begin(), operands.end(), is_range)) {
    return perr("'" + excerpt(command) + "' takes no range argument ('window(a..b)' does)");
  }
  if (one_of(name, {"dp", "f1", "corr", "delta", "kappa", "cosine", "recall", "spearman", "precision"})) {
    if (operands.size() != 2 || !is_expression(operands[0]) || !is_expression(operands[1])) {
      return perr(excerpt(command) + " needs two value-expression keys: " + excerpt(command) + "(:a; :b), " +
                  excerpt(command) + "(::x; ::y)");
    }
  }
  if (one_of(name, {"std", "var", "stddev", "variance"})) {
    const std::size_t n = operands.size();
    // The partition key comes first and the word sample second; the opposite order is refused.
    const bool ok = n == 0 || (n == 1 && (is_expression(operands[0]) || is_word(operands[0], "sample"))) ||
                    (n == 2 && is_expression(operands[0]) && is_word(operands[1], "sample"));
    if (!ok) return perr(excerpt(command) + " takes only the word sample: " + excerpt(command) + ", " +
                         excerpt(command) + "(sample)");
  }
  if (name == "encoding") {
    // A wrong number of operands and an operand that is not text both become an empty label, so
    // one message covers them.
    const auto label = operands.size() == 1 ? literal_text(operands[0]) : std::nullopt;
    if (!label) return perr("encoding takes one label: encoding(windows-1251)");
    // The label is looked up while parsing, so an unknown one stops the query before it runs.
    if (!encoding::for_label(*label)) {
      return perr("encoding: unknown label " + debug_quote(excerpt(*label)) +
                  " (labels are the Encoding Standard's: utf-8, windows-1251, koi8-r, iso-8859-2, …)");
    }
  }
  return {};
}

// Retired names do not count as unknown, although the table may lack them. check_at_name uses this
// to decide whether the error moves back to the name.
bool is_unknown_command(std::string_view name) {
  return !is_joined_name(name) && stdlib::find_function(name) == nullptr && !retired_command(name);
}

// Takes the call by value and moves it into the finished command, so each check that reads it has
// to come before that move.
Result<Command> check_pipeline_command(NamedCall named) {
  if (is_joined_name(named.name)) return Command{Command::Named{std::move(named)}};
  const stdlib::FunctionSpec* entry = stdlib::find_function(named.name);
  // A known context transform or scalar is refused after "|" unless its per_capsa entry is
  // nonzero.
  const bool refused = entry != nullptr && entry->per_capsa == 0 &&
                       (entry->kind == stdlib::kind_context_transform || entry->kind == stdlib::kind_scalar);
  if (entry == nullptr || refused) {
    // Asked before the unknown-name error, so that a retired name is answered with its
    // replacement.
    if (auto retired = retired_command(named.name)) return perr(std::move(*retired));
    // A name the function table does not hold is a mistake in the query, not
    // something still to come: it reads as one, with its position.
    if (entry == nullptr) {
      // A bare number after "|" reads as a command's name; the value stage
      // that was meant is a parenthesised expression.
      const std::string& name = named.name;
      // A loose test that only picks the wording. "12", "1.5" and "1e-3" count as numbers; "-5"
      // and ".5" do not, since the first character must be a digit. The empty test comes first
      // because front() needs a character.
      const bool number = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
      }) && name.front() >= '0' && name.front() <= '9';
      if (number) {
        return perr("unknown pipeline command '" + excerpt(name) +
                    "': a stage after '|' is a command; a stage that gives a value is an expression, written "
                    "with a space inside its parentheses for a number: '| ( " +
                    excerpt(name) + " )'");
      }
      return perr("unknown pipeline command '" + excerpt(name) + "'");
    }
    VeskoError error = VeskoError::unsupported("pipeline command '" + excerpt(named.name) + "'");
    // Only a context transform gets the hint, since "@|" is where check_aggregate_command may
    // accept it; a scalar is refused there too.
    if (entry->kind == stdlib::kind_context_transform) {
      error.hint = " ('" + named.name + "' uses '@|')";
    }
    return fail(std::move(error));
  }
  // The checks are exclusive: a keyed entry goes to the key rules, and all others to a check that
  // passes the names it does not know.
  if (entry->shape == stdlib::shape_keyed) {
    if (auto checked = check_keyed_operands(named); !checked) return fail(std::move(checked.error()));
  } else if (auto checked = check_decode_and_record(named); !checked) {
    return fail(std::move(checked.error()));
  }
  return Command{Command::Named{std::move(named)}};
}

Result<Command> check_aggregate_command(NamedCall named) {
  if (is_joined_name(named.name)) return Command{Command::Aggregate{std::move(named)}};
  const stdlib::FunctionSpec* entry = stdlib::find_function(named.name);
  if (entry == nullptr) return perr("unknown aggregate command '" + excerpt(named.name) + "'");
  // Unlike after "|", per_capsa plays no part: a scalar is refused over the whole context in every
  // case.
  if (entry->kind == stdlib::kind_scalar) {
    return fail(VeskoError::unsupported("aggregate command '" + excerpt(named.name) + "'"));
  }
  if (named.name == "ungroup" && !named.operands.empty()) return perr("'ungroup' takes no arguments");
  // Over the whole stream these read the values the stages before them
  // give; an argument would be read nowhere, and the answer would be null.
  if (!named.operands.empty() && one_of(named.name, {"sum", "product", "min", "max", "mean", "avg", "median"})) {
    // Only the first operand shapes the advice: sum(::q) is answered with '::q @| sum', and an
    // operand that is not an expression with a stock example.
    const auto* expression = arg_as<CommandArg::Expression>(named.operands[0]);
    const std::string message = "'" + named.name + "' after '@|' takes no argument: it reads the values the stream " +
                                "gives, so project them first";
    if (expression == nullptr) return perr(message + ": '::name @| " + named.name + "'");
    return perr(message + ": '" + excerpt(unparse::write_operand(*expression->value)) + " @| " + named.name + "'");
  }
  if (entry->shape == stdlib::shape_keyed) {
    if (auto checked = check_keyed_operands(named); !checked) return fail(std::move(checked.error()));
  } else if (entry->shape == stdlib::shape_shaped) {
    if (auto checked = check_shaped_aggregate(named); !checked) return fail(std::move(checked.error()));
  }
  return Command{Command::Aggregate{std::move(named)}};
}

// Shared by the checks for "|" and "@|", so a change here affects both. Names without a rule pass.
Result<void> check_keyed_operands(const NamedCall& named) {
  const std::string& name = named.name;
  const Operands& ops = named.operands;
  std::size_t keys_from = 0;
  if (name == "top" || name == "bottom") {
    // The empty test must come first, because the rest reads ops[0]. An integer of either sign is
    // enough: top(-10; ::key) passes.
    if (ops.empty() || !(is_range(ops[0]) || literal_int(ops[0]))) {
      return perr(excerpt(name) + " takes a count or a rank range first: " + excerpt(name) + "(3; ::key), " +
                  excerpt(name) + "(11..20; ::key), " +
                  excerpt(name) + "(-10; ::key)");
    }
    // The count is itself a literal and would be refused as a key below, so the scan starts after
    // it.
    keys_from = 1;
  }
  if (one_of(name, {"sort_by", "unique_by", "min_by", "max_by", "top", "bottom"})) {
    // A bare word is a literal, not a key: sort_by(age) is refused and sort_by(::age) passes. An
    // empty list of keys passes too.
    if (std::any_of(ops.begin() + static_cast<std::ptrdiff_t>(keys_from), ops.end(), is_literal)) {
      return perr(excerpt(name) + " needs value-expression keys, e.g. " + excerpt(name) + "(::age)");
    }
    return {};
  }
  if (name == "sort") {
    const std::string message =
        "sort takes a locale identifier, the word atergo, or both with the locale first: sort, sort(ru-RU), "
        "sort(atergo), sort(ru-RU; atergo); keyed sorting is sort_by";
    if (ops.empty()) return {};
    if (ops.size() == 1 && is_literal(ops[0])) {
      if (is_word(ops[0], "atergo")) return {};
      return check_locale(*literal_of(ops[0]));
    }
    // The first operand must not be atergo, because the locale test alone would not catch it: six
    // letters have the shape of a language subtag.
    if (ops.size() == 2 && is_literal(ops[0]) && is_literal(ops[1]) && is_word(ops[1], "atergo") &&
        !is_word(ops[0], "atergo")) {
      return check_locale(*literal_of(ops[0]));
    }
    return perr(message);
  }
  if (name == "group") return check_record_fields(ops, "group", 5);
  return {};
}

// Works on the display text, so a literal that is not text still gets an answer and is quoted in
// the error.
Result<void> check_locale(const Value& value) {
  const std::string text = value::display_text(value);
  if (is_locale(text)) return {};
  return perr("sort: '" + excerpt(text) + "' is not a Unicode locale identifier (try ru-RU, de-DE, zh-Hant, ...)");
}

Result<void> check_decode_and_record(const NamedCall& named) {
  const std::string& name = named.name;
  if (name == "dec" || name == "decode") {
    // Both tests guard the line after them: the size allows operands[0], and is_literal makes the
    // pointer from literal_of non-null.
    if (named.operands.size() != 1 || !is_literal(named.operands[0])) {
      return perr("decode takes one scheme name, e.g. decode(base64)");
    }
    const std::string scheme = value::display_text(*literal_of(named.operands[0]));
    // Names match exactly, so "Base64" is refused. The list in the message is separate text and
    // has to be kept in step by hand.
    if (!one_of(scheme, {"hex", "base64", "base32", "base64url", "crockford32", "xml", "json", "yaml", "toml"})) {
      return perr("decode: '" + excerpt(scheme) +
                  "' is not a decodable format (base64, base64url, base32, crockford32, hex, json, yaml, toml, xml)");
    }
    return {};
  }
  if (name == "rec" || name == "record") return check_record_fields(named.operands, "record", 6);
  return {};
}

// The shared rule for group keys and record fields: at least one, each with a name, and no name
// twice. The stages in command.cpp call it for records read by parse_record, so it must stay free
// of rules about the pipe.
Result<void> check_record_fields(const std::vector<Box<CommandArg>>& operands, std::string_view name,
                                 std::uint8_t shape) {
  const std::string command(name);
  if (operands.empty()) {
    const std::string what = name == "group" && shape == 5 ? "key" : "field";
    return perr(excerpt(command) + " needs at least one " + what + ", e.g. " + excerpt(command) + "(::name)");
  }
  const std::string unnamed =
      "a " + command + " field needs a name: give a computed value a key, e.g. %(total = ::price * ::qty)";
  // One set serves all three ways of naming a field, so a written name also collides with one
  // taken from an expression.
  std::set<std::string, std::less<>> seen;
  auto note = [&](std::string field) -> Result<void> {
    // insert copies the name, so field can still be used in the message when the insert fails.
    if (!seen.insert(field).second) {
      return perr(excerpt(command) + " names the field '" + excerpt(field) +
                  "' twice — name one explicitly: other-" + excerpt(field) + " = …");
    }
    return {};
  };
  for (std::size_t i = 0; i < operands.size(); ++i) {
    const CommandArg& op = *operands[i];
    if (const auto* literal = op.as<CommandArg::Literal>()) {
      if (!literal->value.is_text()) return perr(unnamed);
      // Tested before the skip below, so a name is accepted only when an operand follows it.
      if (i + 1 == operands.size()) return perr(excerpt(command) + " has a trailing field name with no value");
      if (auto noted = note(std::string(literal->value.text())); !noted) return noted;
      // A written name and its value are two neighbouring operands. For total, a computed value
      // and ::name, i goes 0, 2: the value at 1 is skipped. Without the skip it would be asked for
      // a name of its own and refused.
      ++i;
    } else if (const auto* expression = op.as<CommandArg::Expression>()) {
      // An unnamed expression lends its own name to the field; when none can be derived, the user
      // has to write one.
      auto field = detail::operand_field_name(*expression->value);
      if (!field) return perr(unnamed);
      if (auto noted = note(std::move(*field)); !noted) return noted;
    } else if (const auto* pairwise = op.as<CommandArg::PairwiseField>()) {
      // A single pairwise operand yields several names, and each has to be new against all names
      // noted so far.
      for (const std::string& key : detail::pairwise_key_names(*pairwise->keys)) {
        if (auto noted = note(key); !noted) return noted;
      }
    } else {
      return perr(unnamed);
    }
  }
  return {};
}

}  // namespace vesko::parser
