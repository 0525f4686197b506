// Named commands: the name (sigils and joined names), the operand list, the
// option segment written as on a shell command line, record fields and the
// single command operand.

#include <charconv>

#include "lexer/lexer.hpp"
#include "parser/command.hpp"
#include "encoding/quote.hpp"

namespace vesko::parser {

using detail::nested;
using detail::perr;

namespace {

// An optional sign and ASCII digits that fit a signed 64-bit integer; a lone
// sign is not one.
std::optional<std::int64_t> integer_text(std::string_view text) {
  // `digits` serves only the shape check; the number itself is read from `text`. The loop also
  // refuses a second sign: for "+-5" it sees "-5" and stops at '-'.
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // `from_chars` accepts a leading '-' but not a '+', so only the plus is dropped. The minus has
  // to stay for the value to come out negative.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits that overflow 64 bits set `ec`, so such a number counts as no integer instead of being
  // clamped.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A range written in one name token: "2..5", "..3", "4..", "..".
std::optional<CommandArg::RangeArg> one_token_range(std::string_view text) {
  // The split is at the first "..". "2..5" gives "2" and "5"; "1...3" leaves ".3" on the right,
  // which is no integer, so the token is no range. An empty side leaves that bound unset.
  const std::size_t dots = text.find("..");
  if (dots == std::string_view::npos) return std::nullopt;
  const std::string_view from = text.substr(0, dots);
  const std::string_view to = text.substr(dots + 2);
  CommandArg::RangeArg range;
  if (!from.empty()) {
    range.start = integer_text(from);
    if (!range.start) return std::nullopt;
  }
  if (!to.empty()) {
    range.end = integer_text(to);
    if (!range.end) return std::nullopt;
  }
  return range;
}

// Pure lookahead: no token is consumed, so parse_operand_list can ask before each operand and
// still parse an ordinary one when the answer is no.
bool opens_option_segment(const ParserState& state) {
  if (const tok::Name* name = detail::unquoted_name_at(state)) {
    if (lexer::is_option_name(name->text)) return true;
    // A lone '-' before ')' or ';' is the void option written bare.
    return name->text == "-" &&
           (state.at(TokenKind::OptEq, 1) || state.at(TokenKind::RParen, 1) || state.at(TokenKind::Semi, 1));
  }
  if (state.at(TokenKind::DashDash)) {
    const tok::Name* next = detail::unquoted_name_at(state, 1);
    // "--" counts when a name is glued to it or "=" follows. With a space before the name it opens
    // no segment, and the tokens go to the operand parser.
    return (next != nullptr && next->glued) || state.at(TokenKind::OptEq, 1);
  }
  return false;
}

// The four words are matched before the one-character rule. Otherwise exactly one ASCII byte is
// accepted, so empty text, longer text and a non-ASCII character such as "é" (two bytes in UTF-8)
// give nullopt.
std::optional<std::string> csv_delimiter(std::string_view text) {
  if (text == "tab") return std::string("\t");
  if (text == "pipe") return std::string("|");
  if (text == "comma") return std::string(",");
  if (text == "semicolon") return std::string(";");
  if (text.size() == 1 && static_cast<unsigned char>(text.front()) < 0x80) return std::string(text);
  return std::nullopt;
}

// Reads options up to the ")" and leaves it for parse_command_operands to consume. Running out of
// tokens also ends the loop without an error here; the missing ")" is reported by that caller's
// `expect`.
Result<void> parse_option_segment(ParserState& state, const std::string& name,
                                  std::vector<Box<CommandArg>>& operands) {
  while (!state.at_end() && !state.at(TokenKind::RParen)) {
    std::string option;
    if (state.at(TokenKind::Comma) || state.at(TokenKind::Semi)) {
      return perr("the options of '" + excerpt(name) +
                  "' stand last: write the operands before the option segment, '" + excerpt(name) +
                  "(operand; …; -opt --opt=value)'");
    }
    if (state.at(TokenKind::DashDash)) {
      state.advance();
      // The dashes and the name are separate tokens, rejoined here: "--" plus a glued "color"
      // becomes "--color". With nothing glued, the option is "--" itself.
      option = "--";
      if (const tok::Name* glued = detail::unquoted_name_at(state); glued != nullptr && glued->glued) {
        option += glued->text;
        state.advance();
      }
    } else if (const tok::Name* word = detail::unquoted_name_at(state); word != nullptr && word->text.starts_with('-')) {
      option = word->text;
      state.advance();
    } else {
      return perr("in the option segment of '" + excerpt(name) +
                  "' every token is an option spelled as in the shell ('-i', '--name=value'); an operand stands "
                  "before the segment");
    }
    if (state.at(TokenKind::OptEq)) {
      state.advance();
      // The void option adds no operand. For "-= -9" this turn consumes "-=" and the next one
      // takes "-9" as an ordinary option, whereas "-=9" is refused because the value is glued on.
      if (option == "-") {
        if (const tok::Name* glued = detail::name_at(state); glued != nullptr && glued->glued) {
          return perr("the void option '-=' of '" + excerpt(name) +
                      "' takes no value; it opens the segment for a numeric flag ('-= -9')");
        }
        continue;
      }
      auto value = nested(state, [&] { return detail::parse_operand(state); });
      if (!value) return fail(std::move(value.error()));
      operands.push_back(Box<CommandArg>::make(CommandArg{CommandArg::Option{std::move(*value), std::move(option)}}));
      continue;
    }
    // A bare "-" before ")" or ";" is let into the segment by opens_option_segment precisely so
    // that it ends in this message and not in a general operand error.
    if (option == "-") {
      return perr("a lone '-' in the option segment of '" + excerpt(name) +
                  "' is the void option and is written '-='; a numeric flag follows it ('-= -9')");
    }
    // An empty operand box marks an option written without "=value"; code that reads the option
    // must test for it before using the value.
    operands.push_back(Box<CommandArg>::make(CommandArg{CommandArg::Option{Box<Operand>{}, std::move(option)}}));
  }
  return {};
}

// Returns successfully at the first token that is neither ";" nor ",", leaving it unread; the
// caller's check for ")" then accepts or rejects it. Both separators mean the same, and after one
// of them another operand or an option segment is expected.
Result<void> parse_operand_list(ParserState& state, const std::string& name,
                                std::vector<Box<CommandArg>>& operands) {
  if (state.at(TokenKind::RParen)) return {};
  while (true) {
    // Tested on each turn, so "(a; -v --x=1)" stores `a` first and then hands over the rest. The
    // segment parser runs to the ")", which is why control does not come back to this loop.
    if (opens_option_segment(state)) return parse_option_segment(state, name, operands);
    if (name == "group" || name == "rec" || name == "record") {
      if (auto field = parse_record_field(state, operands, name != "group"); !field) return field;
    } else if (const tok::Name* quoted = detail::name_at(state);
               name == "csv" && operands.empty() && quoted != nullptr && quoted->quoted) {
      auto delimiter = csv_delimiter(quoted->text);
      if (!delimiter) {
        return perr("csv takes one delimiter first: csv(\";\"), csv(\"tab\") — not " + debug_quote(excerpt(quoted->text)));
      }
      // Stored as a named setting, not a literal, so later code can tell the delimiter from an
      // ordinary operand. This applies to a quoted first operand of csv; an unquoted one goes
      // through parse_argument.
      operands.push_back(
          Box<CommandArg>::make(CommandArg{CommandArg::Setting{"delimiter", Value::of_text(*delimiter)}}));
      state.advance();
    } else {
      auto argument = parse_argument(state);
      if (!argument) return fail(std::move(argument.error()));
      operands.push_back(std::move(*argument));
    }
    if (!(state.at(TokenKind::Semi) || state.at(TokenKind::Comma))) return {};
    state.advance();
  }
}

// The matching ")" of the "(" at `open` is directly followed by "=".
bool pairwise_keys_follow(const ParserState& state, std::size_t open) {
  // `open` must index a "(", or the first ")" would wrap the unsigned depth. For "(a; (b)) =" the
  // depth runs 1, 2, 1, 0, and the token after the last ")" decides. Unbalanced parentheses give
  // false.
  std::size_t depth = 0;
  for (std::size_t i = open; i < state.tokens.size(); ++i) {
    const TokenKind k = state.tokens[i].kind();
    if (k == TokenKind::LParen) ++depth;
    if (k == TokenKind::RParen && --depth == 0) {
      return i + 1 < state.tokens.size() && state.tokens[i + 1].is(TokenKind::Eq);
    }
  }
  return false;
}

// The values of a pairwise field, after its "=".
Result<Box<Operand>> pairwise_values(ParserState& state) {
  // parse_argument folds constants into literals, so a literal is wrapped back into an operand
  // here. A one-token range such as "1..2" has no operand form and ends in the error.
  auto values = parse_argument(state);
  if (!values) return fail(std::move(values.error()));
  if (auto* literal = std::get_if<CommandArg::Literal>(&(*values)->form)) return detail::literal_operand(literal->value);
  if (auto* expression = std::get_if<CommandArg::Expression>(&(*values)->form)) return std::move(expression->value);
  return perr("the pairwise field takes a list of values on the right of '=': %(@(a; b) = @(1; 2))");
}

}  // namespace

// Only the first colon is examined, and it needs text on both sides: "a:b" is joined, ":b" and
// "a:" are not.
bool is_joined_name(std::string_view name) {
  const std::size_t colon = name.find(':');
  return colon != std::string_view::npos && colon != 0 && colon + 1 != name.size();
}

Result<NamedCall> parse_named_command(ParserState& state) {
  if (const Token* head = state.peek();
      head != nullptr && (head->is(TokenKind::Hash) || head->is(TokenKind::At) || head->is(TokenKind::Percent))) {
    if (head->is(TokenKind::Hash)) {
      const tok::Name* count = detail::unquoted_name_at(state, 2);
      // Covers "#(…)" and "#$3", where the count is two tokens ahead. The sigil parser can also
      // yield other forms than a "#" call, and those are refused below.
      if (state.at(TokenKind::LParen, 1) ||
          (state.at(TokenKind::Dollar, 1) && count != nullptr && integer_text(count->text))) {
        auto sigil = detail::parse_table_sigil(state);
        if (!sigil) return fail(std::move(sigil.error()));
        if (auto* named = std::get_if<NamedCall>(&*sigil); named != nullptr && named->name == "#") {
          return std::move(*named);
        }
        return perr(
            "after '@|' the table sigil takes a column count or a header list: '@| #(3)', '@| #(@(a; b))'; a table "
            "literal is a value, written after '|'");
      }
    }
    // A sigil standing alone is a complete command without operands and skips check_operands.
    // Followed by "(", "%" or ".", it falls through to the name lookup.
    if (!state.at(TokenKind::LParen, 1) && !state.at(TokenKind::Percent, 1) && !detail::unquoted_name_is(state, ".", 1)) {
      std::string name = head->is(TokenKind::Hash) ? "#" : head->is(TokenKind::At) ? "@" : "%";
      state.advance();
      return NamedCall{std::move(name), {}};
    }
  }
  const tok::Name* word = detail::unquoted_name_at(state);
  if (word == nullptr) return perr("expected a command name after '|'");
  std::string name = word->text;
  state.advance();
  // Joins two parts at most, and just when nothing separates them: "a:b" becomes one name and the
  // cursor skips both the colon and the second part. Otherwise the colon stays unread.
  if (is_identifier(name) && (state.at(TokenKind::Field) ||
                              (state.at(TokenKind::Colon) && !state.peek()->as<tok::Colon>()->spaced))) {
    if (const tok::Name* second = detail::unquoted_name_at(state, 1); second != nullptr && second->glued) {
      name += ':';
      name += second->text;
      state.cursor += 2;
    }
  }
  return parse_command_operands(state, std::move(name));
}

// What closes `what`; a '|' where it ends is a pipe inside a field or an
// operand, which takes its own parentheses.
std::string closing(const ParserState& state, std::string_view what) {
  // Evaluated before `expect` runs, so the current token is still the one found where ")" should
  // be.
  std::string phrase = "')' to close " + std::string(what);
  if (state.at(TokenKind::Pipe)) {
    phrase += ": a pipe inside a field or an operand takes its own parentheses ('d = (::date | isodate)'), or call "
              "the function on the value ('isodate(::date)')";
  }
  return phrase;
}

Result<NamedCall> parse_command_operands(ParserState& state, std::string name) {
  // Must be computed before `name` is moved into the call. Joined names bypass the retired-command
  // lookup.
  const bool joined = is_joined_name(name);
  if (!joined) {
    if (auto retired = retired_command(name)) return perr(std::move(*retired));
  }
  NamedCall call{std::move(name), {}};
  if (state.at(TokenKind::LParen)) {
    state.advance();
    // Record and group fields do not count as argument depth. The result is tested after the
    // decrement, so the counter is restored on a failed parse too.
    const bool counts_depth = call.name != "rec" && call.name != "group" && call.name != "record";
    if (counts_depth) ++state.argument_depth;
    auto listed = parse_operand_list(state, call.name, call.operands);
    if (listed) listed = expect(state, Token{tok::RParen{}}, closing(state, "the command's operands"));
    if (counts_depth) --state.argument_depth;
    if (!listed) return fail(std::move(listed.error()));
  }
  // Runs without parentheses as well, so a command written bare is checked against an empty
  // operand list.
  if (auto checked = check_operands(call.name, call.operands); !checked) return fail(std::move(checked.error()));
  return call;
}

// Expects the cursor on the "(". Builds the same "rec" call as the spelled-out command but with
// its own loop, so a record has no option segment and is not passed to check_operands here. "%()"
// gives a record with no fields.
Result<NamedCall> parse_record(ParserState& state) {
  if (auto open = expect(state, Token{tok::LParen{}}, "'(' after '%'"); !open) return fail(std::move(open.error()));
  NamedCall call{"rec", {}};
  if (!state.at(TokenKind::RParen)) {
    while (true) {
      if (auto field = parse_record_field(state, call.operands, true); !field) return fail(std::move(field.error()));
      if (!(state.at(TokenKind::Semi) || state.at(TokenKind::Comma))) break;
      state.advance();
    }
  }
  if (auto close = expect(state, Token{tok::RParen{}}, closing(state, "the record")); !close) {
    return fail(std::move(close.error()));
  }
  return call;
}

// A named field appends two entries, key then value: "age = 22" gives the literals "age" and 22. A
// pairwise field or a lone operand appends one. With `record_mode` off, as for group, the pairwise
// forms are not tried and a lone text is accepted.
Result<void> parse_record_field(ParserState& state, std::vector<Box<CommandArg>>& operands, bool record_mode) {
  // 1. "name = value".
  if (const tok::Name* key = detail::name_at(state); key != nullptr && state.at(TokenKind::Eq, 1)) {
    operands.push_back(Box<CommandArg>::make(CommandArg{CommandArg::Literal{Value::of_text(key->text)}}));
    state.cursor += 2;
    auto value = parse_argument(state);
    if (!value) return fail(std::move(value.error()));
    operands.push_back(std::move(*value));
    return {};
  }
  if (record_mode) {
    // 3. "@(a; b) = values".
    if (state.at(TokenKind::At) && state.at(TokenKind::LParen, 1) && pairwise_keys_follow(state, state.cursor + 1)) {
      // Skips "@" and "(", so the list parser starts at the first key. The scan has already
      // established that "=" follows the closing parenthesis.
      state.cursor += 2;
      auto keys = detail::parse_list_operand(state, true);
      if (!keys) return fail(std::move(keys.error()));
      state.advance();  // "="
      auto values = pairwise_values(state);
      if (!values) return fail(std::move(values.error()));
      operands.push_back(
          Box<CommandArg>::make(CommandArg{CommandArg::PairwiseField{std::move(*keys), std::move(*values)}}));
      return {};
    }
    // 4. An operand followed by "=" is a pairwise field's keys.
    const std::size_t start = state.cursor;
    const std::uint32_t depth = state.depth;
    // A trial parse: unless "=" follows, its result is dropped and the same tokens are read again
    // below.
    auto keys = nested(state, [&] { return detail::parse_operand(state); });
    if (keys && state.at(TokenKind::Eq)) {
      state.advance();
      auto values = pairwise_values(state);
      if (!values) return fail(std::move(values.error()));
      operands.push_back(
          Box<CommandArg>::make(CommandArg{CommandArg::PairwiseField{std::move(*keys), std::move(*values)}}));
      return {};
    }
    // Exceeding the nesting limit is final; rereading the same tokens would only descend through
    // the same nesting again.
    if (!keys && detail::is_nesting_error(keys.error())) return fail(std::move(keys.error()));
    // Rewinds even when the operand parsed, because parse_argument reads a whole expression from
    // the same start. Depth is restored along with the cursor.
    state.cursor = start;
    state.depth = depth;
  }
  // 2 and 5. One operand.
  auto argument = parse_argument(state);
  if (!argument) return fail(std::move(argument.error()));
  if (record_mode) {
    // A text followed by "=" was taken as a key in step 1, so text reaching this point has no
    // value beside it. Other literals pass.
    if (const auto* literal = std::get_if<CommandArg::Literal>(&(*argument)->form); literal && literal->value.is_text()) {
      return perr(
          "a record field needs a name: a leading string no longer names the field after it (retired); write the "
          "key, e.g. %(name = \"" +
          excerpt(literal->value.text()) + "\"; age = 22)");
    }
  }
  operands.push_back(std::move(*argument));
  return {};
}

Result<Box<CommandArg>> parse_argument(ParserState& state) {
  // The range test comes first because a range is a single name token that the expression parser
  // would otherwise receive. A quoted "2..5" is not tested and stays text.
  if (const tok::Name* name = detail::unquoted_name_at(state)) {
    if (auto range = one_token_range(name->text)) {
      state.advance();
      return Box<CommandArg>::make(CommandArg{*range});
    }
  }
  auto value = nested(state, [&] { return detail::parse_expression(state); });
  if (!value) return fail(std::move(value.error()));
  // Constant expressions become Literal here; pairwise_values and the record name check depend on
  // that form to recognise them.
  if (auto literal = detail::literal_value(**value)) {
    return Box<CommandArg>::make(CommandArg{CommandArg::Literal{std::move(*literal)}});
  }
  return Box<CommandArg>::make(CommandArg{CommandArg::Expression{std::move(*value)}});
}

}  // namespace vesko::parser
