// The pipeline: separators, stages, pushes and their repeats, bracket stages,
// substitutions and shell literals, the forms after "@|" and "$|", and the
// expression pipe after a value.

#include <charconv>

#include "lexer/lexer.hpp"
#include "parser/command.hpp"

namespace vesko::parser {

using detail::nested;
using detail::perr;

namespace {

// These are the commands a quantifier may repeat and an expression pipe refuses. AggregatePush and
// RegisterAdd are not among them, so parse_pipe_tail tests for those separately when it splices a
// fragment.
bool is_push(const Command& command) {
  switch (command.tag()) {
    case CommandTag::Push:
    case CommandTag::PushBody:
    case CommandTag::PushValue:
    case CommandTag::RecordPush:
    case CommandTag::SpreadRecord:
      return true;
    default:
      return false;
  }
}

// Builds the stage directly, without check_pipeline_command. It is meant for stages spelled as
// signs or brackets, whose operands the parser has assembled itself.
Command named_stage(std::string name, std::vector<Box<CommandArg>> operands = {}) {
  return Command{Command::Named{NamedCall{std::move(name), std::move(operands)}}};
}

Box<CommandArg> literal_arg(Value value) { return Box<CommandArg>::make(CommandArg{CommandArg::Literal{std::move(value)}}); }

Box<CommandArg> expression_arg(Box<Operand> value) {
  return Box<CommandArg>::make(CommandArg{CommandArg::Expression{std::move(value)}});
}

// The check of a named stage; an unknown name is shown where it stands, not
// where its operands end.
Result<Command> check_at_name(ParserState& state, std::size_t name_at, NamedCall named,
                              Result<Command> (*check)(NamedCall)) {
  // Has to be asked before the next line, which moves the name away.
  const bool unknown = is_unknown_command(named.name);
  auto checked = check(std::move(named));
  // Other errors leave the cursor where parsing stopped, after the operands.
  if (!checked && unknown) state.cursor = name_at;
  return checked;
}

// A navigation head: a hop, "(" before a hop, or a mark anchor.
bool at_navigation_head(const ParserState& state) {
  const Token* t = state.peek();
  if (t == nullptr) return false;
  if (detail::is_hop_token(*t)) return true;
  if (t->is(TokenKind::LParen)) {
    // Looks just one token past the parenthesis, so "((" before a hop is not a navigation head.
    const Token* next = state.peek(1);
    return next != nullptr && detail::is_hop_token(*next);
  }
  if (t->is(TokenKind::MarkOpen)) return detail::peek_mark_anchor(state).has_value();
  return false;
}

// The operator test after a path read at a stage: the path is the start of a
// value expression when one of these follows.
bool operator_follows(const ParserState& state) {
  // Narrower than is_section_operator: the word x is missing here, so a path followed by x stays a
  // path.
  if (state.at(TokenKind::Question) || state.at(TokenKind::Capsa)) return true;
  const tok::Name* name = detail::unquoted_name_at(state);
  if (name == nullptr) return false;
  const std::string_view t = name->text;
  return t == "+" || t == "-" || t == "*" || t == "div" || t == "idiv" || t == "mod";
}

bool is_section_operator(std::string_view t) {
  return t == "+" || t == "-" || t == "*" || t == "x" || t == "div" || t == "idiv" || t == "mod";
}

// "+ 2", "div 3": an operator word with something after it that is not the
// end of the stage.
bool at_operator_word(const ParserState& state) {
  const tok::Name* name = detail::unquoted_name_at(state);
  if (name == nullptr || !is_section_operator(name->text)) return false;
  const Token* next = state.peek(1);
  // With nothing to work on, the word is no operator section and goes on to be read as an ordinary
  // stage. A closing parenthesis counts as the end because stages also stand inside bodies.
  if (next == nullptr || next->is(TokenKind::Pipe) || next->is(TokenKind::RParen)) return false;
  // "$|" and "@|" are two tokens each, so the pipe is looked for at position 2. This separates "+
  // $| …", where the stage ends, from "+ $.q", where "$" begins the operand.
  if ((next->is(TokenKind::Dollar) || next->is(TokenKind::At)) && state.at(TokenKind::Pipe, 2)) return false;
  return true;
}

Result<Command> value_stage(ParserState& state) {
  auto value = nested(state, [&] { return detail::parse_operand(state); });
  if (!value) return fail(std::move(value.error()));
  return Command{Command::Expr{std::move(*value)}};
}

// A path at a stage head; a path followed by an operator is re-read as the
// start of a value expression.
Result<Command> path_stage(ParserState& state) {
  // Kept because the choice between path and value can be made only after the path has been read.
  const std::size_t head = state.cursor;
  auto path = parse_path_entry(state);
  if (!path) return fail(std::move(path.error()));
  // For "/a + 1" the path stops before "+"; the cursor then returns to "/" and the whole text is
  // read again as one value.
  if (operator_follows(state)) {
    state.cursor = head;
    return value_stage(state);
  }
  return Command{Command::Navigate{std::move(*path)}};
}

// Allows one sign and needs at least one digit: "-12" and "+7" pass, "+" and the empty text do
// not. Size is not limited here; to_int64 deals with that.
bool is_integer_text(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<std::int64_t> to_int64(std::string_view text) {
  if (!is_integer_text(text)) return std::nullopt;
  // from_chars reads a leading "-" but not a "+", so "+7" would fail without this. The test above
  // has shown that the text is not empty.
  if (text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone do not ensure a fit: "9223372036854775808" is one above the largest value and
  // gives an empty result instead of a wrapped number.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The sigil reads either as a named call or as a value, and the two become different commands. The
// call does not pass through check_pipeline_command here.
Result<Command> table_sigil_stage(ParserState& state) {
  auto sigil = detail::parse_table_sigil(state);
  if (!sigil) return fail(std::move(sigil.error()));
  if (auto* named = std::get_if<NamedCall>(&*sigil)) return Command{Command::Named{std::move(*named)}};
  return Command{Command::Expr{std::move(std::get<Box<Operand>>(*sigil))}};
}

// "[n]", "[a..b]" or one or more conditions after "|".
Result<Command> bracket_stage(ParserState& state) {
  auto first = detail::parse_bracket(state);
  if (!first) return fail(std::move(first.error()));
  // "[3]" becomes a stage named "[]" with the integer 3 as its operand. It returns at once, so a
  // bracket that follows is not read here.
  if (const auto* index = std::get_if<BracketPredicate::Index>(&first->form)) {
    std::vector<Box<CommandArg>> operands;
    operands.push_back(literal_arg(Value::of_int(index->value)));
    return named_stage("[]", std::move(operands));
  }
  if (const auto* range = std::get_if<BracketPredicate::Range>(&first->form)) {
    std::vector<Box<CommandArg>> operands;
    operands.push_back(Box<CommandArg>::make(CommandArg{CommandArg::RangeArg{range->from, range->to}}));
    return named_stage("[]", std::move(operands));
  }
  // Index and Range have returned above, which leaves Where; std::get would throw on another form.
  Box<Predicate> condition = std::move(std::get<BracketPredicate::Where>(first->form).condition);
  // Neighbouring conditions become one filter, joined from the left: [a][b][c] is (a and b) and c.
  while (state.at(TokenKind::LBracket)) {
    auto next = detail::parse_bracket(state);
    if (!next) return fail(std::move(next.error()));
    auto* where = std::get_if<BracketPredicate::Where>(&next->form);
    // Reached by "[a][2]": once a condition has been read, a position may no longer follow in the
    // same stage.
    if (where == nullptr) {
      return perr(
          "positional selection is whole-context; write '@| [n]' / '@| [a..b]' (a plain '| [cond]' filters per "
          "capsa)");
    }
    condition = detail::make_and(std::move(condition), std::move(where->condition));
  }
  return Command{Command::Filter{std::move(condition)}};
}

// The caller has seen a Subst token at the cursor; it is dereferenced here without a test.
Result<Command> substitution_stage(ParserState& state) {
  const auto& subst = *state.peek()->as<tok::Subst>();
  std::string pattern(subst.pattern());
  // The prefix goes only into the copy that is test-compiled. The operands carry the pattern and
  // the modifiers as written, so "(?i)" does not show up in the stage.
  if (subst.mods().find('i') != std::string_view::npos) pattern.insert(0, "(?i)");
  // The compiled expression is dropped; the step exists to report a bad pattern while parsing.
  if (auto compiled = Regex::compile(pattern); !compiled) return perr("bad substitution pattern: " +
                                                                      excerpt(compiled.error()));
  std::vector<Box<CommandArg>> operands;
  // The operands are positional: pattern, replacement, modifiers. The order is part of the stage's
  // form.
  operands.push_back(literal_arg(Value::of_text(subst.pattern())));
  operands.push_back(literal_arg(Value::of_text(subst.replacement())));
  operands.push_back(literal_arg(Value::of_text(subst.mods())));
  state.advance();
  return named_stage("s", std::move(operands));
}

Result<Command> shell_stage(ParserState& state) {
  // The pieces are copied, so they do not depend on the token once the cursor has moved on.
  const InterpPieces pieces = state.peek()->as<tok::Shell>()->pieces;
  state.advance();
  std::vector<Box<CommandArg>> operands;
  // Just one plain text piece becomes a literal. Anything else, an empty list included, is built
  // into an interpolated expression.
  if (pieces.size() == 1 && pieces.front().kind == InterpPiece::Kind::Text) {
    operands.push_back(literal_arg(Value::of_text(pieces.front().text)));
  } else {
    auto interp = detail::parse_interp_pieces(state, pieces);
    if (!interp) return fail(std::move(interp.error()));
    operands.push_back(expression_arg(std::move(*interp)));
  }
  return named_stage("sh", std::move(operands));
}

// The name of a push at ".name", "." or ."quoted": the head is consumed.
Result<std::optional<std::string>> read_push_name(ParserState& state, std::string_view bad_name_prefix,
                                                  std::string_view bad_name_suffix) {
  // The caller has made sure that a name starting with "." stands here. Its text is copied before
  // the cursor moves.
  const std::string text = detail::name_at(state)->text;
  state.advance();
  if (text == ".") {
    const tok::Name* quoted = detail::name_at(state);
    // The quoted name must touch the dot. In ."my name" it names the push; after a space it stays
    // unread and the push has no name.
    if (quoted != nullptr && quoted->quoted && quoted->glued) {
      std::string name = quoted->text;
      state.advance();
      return std::optional<std::string>(std::move(name));
    }
    // The outer result is success and the inner optional is empty: a push without a name, which is
    // not an error.
    return std::optional<std::string>{};
  }
  // Drops the dot: ".total" gives "total". ".1" gives "1", which does not start with a letter and
  // is refused in the caller's wording.
  std::string name = text.substr(1);
  if (!detail::starts_with_name_letter(name)) {
    return perr(std::string(bad_name_prefix) + excerpt(name) + std::string(bad_name_suffix));
  }
  return std::optional<std::string>(std::move(name));
}

// Matches "_" followed by digits only: "_1" and "_12" are reserved, while "_" alone and "_a" are
// free.
bool is_reserved_mark(std::string_view name) {
  if (name.size() < 2 || name.front() != '_') return false;
  for (char c : name.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// ".name(body)": a query body when one reads and closes, else a value with an
// optional expression pipe.
Result<Command> push_with_parens(ParserState& state, std::optional<std::string> name) {
  state.advance();  // "("
  // Cursor and depth are kept together, because the body is read on trial and both must go back
  // before the second reading.
  const std::size_t inner = state.cursor;
  const std::uint32_t depth = state.depth;
  ++state.subquery_depth;
  auto body = nested(state, [&] { return parse_chain(state); });
  // Lowered before the result is looked at, so the counter is balanced on all the ways out below.
  --state.subquery_depth;
  // Reading well is not enough. A body that stops before ")" is given up as well, and the same
  // text is read again as a value.
  if (body && state.at(TokenKind::RParen)) {
    state.advance();
    return Command{Command::PushBody{std::move(name), Box<Query>::make(std::move(*body))}};
  }
  // A nesting error is final. Reading the same deep text a second time would repeat the work at
  // each level and could replace the real cause with another message.
  if (!body && detail::is_nesting_error(body.error())) return fail(std::move(body.error()));
  state.cursor = inner;
  state.depth = depth;
  auto value = nested(state, [&] { return detail::parse_expression(state); });
  if (!value) return fail(std::move(value.error()));
  // The value may be followed by stages of its own before the ")". An empty tail leaves the value
  // as it is, without a piped wrapper.
  auto tail = detail::parse_expression_pipe(state);
  if (!tail) return fail(std::move(tail.error()));
  Box<Operand> result = std::move(*value);
  if (!tail->empty()) result = detail::make_piped(std::move(result), std::move(*tail));
  if (auto closed = expect(state, Token{tok::RParen{}}, "')' to close a subcontext"); !closed) {
    return fail(std::move(closed.error()));
  }
  return Command{Command::PushValue{std::move(name), std::move(result)}};
}

Result<Command> push_stage(ParserState& state) {
  // Taken before read_push_name consumes the token, since the "%" forms below still need it.
  const bool bare = detail::name_at(state)->text == ".";
  auto name = read_push_name(state, "a push name starts with a letter ('| .name'); quote any other ('| .\"",
                             "\"'), and recall a position with $.N or ((.N))");
  if (!name) return fail(std::move(name.error()));
  if (state.at(TokenKind::LParen)) return push_with_parens(state, std::move(*name));
  if (state.at(TokenKind::Percent)) {
    state.advance();
    bool double_form = false;
    if (state.at(TokenKind::Percent)) {
      state.advance();
      double_form = true;
    }
    if (state.at(TokenKind::LParen)) {
      auto record = parse_record(state);
      if (!record) return fail(std::move(record.error()));
      // A record in a push obeys the same field rules as one that stands as a stage, duplicates
      // included.
      if (auto checked = check_record_fields(record->operands, "record", 6); !checked) {
        return fail(std::move(checked.error()));
      }
      return Command{Command::RecordPush{double_form, std::move(*name), std::move(*record)}};
    }
    // Both tests are needed: ."x"% also starts with a bare dot but has a name. A name or a second
    // "%" without parentheses ends in the error below.
    if (bare && !name->has_value() && !double_form) return Command{Command::SpreadRecord{}};
    return perr(
        "a record push takes its fields: `.%(…)` or `.name%(…)`; the bare `.%` (no name, no parens) spreads the "
        "topic record");
  }
  // Runs on the name as read, so the quoted spelling ."_1" is caught too.
  if (*name && is_reserved_mark(**name)) {
    return perr("a mark named '_N' is reserved — ((_N)) is the join's N-th node ($$N)");
  }
  return Command{Command::Push{std::move(*name)}};
}

// "%", "%.", "%(…)", "%%(…)", "%%." after "|".
Result<Command> percent_stage(ParserState& state) {
  // Only the "%" is consumed before parse_record, which takes over at the parenthesis. The other
  // record forms do the same.
  if (state.at(TokenKind::LParen, 1)) {
    state.advance();
    auto record = parse_record(state);
    if (!record) return fail(std::move(record.error()));
    if (auto checked = check_record_fields(record->operands, "record", 6); !checked) {
      return fail(std::move(checked.error()));
    }
    return Command{Command::Named{std::move(*record)}};
  }
  if (detail::unquoted_name_is(state, ".", 1)) {
    state.cursor += 2;
    return Command{Command::Recall{RegisterRef{RegisterRef::View{}}}};
  }
  if (state.at(TokenKind::Percent, 1)) {
    state.cursor += 2;
    if (state.at(TokenKind::LParen)) {
      auto record = parse_record(state);
      if (!record) return fail(std::move(record.error()));
      // Tested before check_record_fields, whose general message about a missing field would not
      // mention the register view.
      if (record->operands.empty()) return perr("an empty %%() adds nothing — the register view is %.");
      if (auto checked = check_record_fields(record->operands, "record", 6); !checked) {
        return fail(std::move(checked.error()));
      }
      return Command{Command::RegisterAdd{std::move(*record)}};
    }
    if (!detail::unquoted_name_is(state, ".")) return perr("expected '.' after '%%'");
    state.advance();
    return Command{Command::Recall{RegisterRef{RegisterRef::DoubleView{}}}};
  }
  // None of the longer forms matched, so "%" alone becomes a stage under that name, with no
  // operands.
  state.advance();
  return named_stage("%");
}

// A Name at an "+|" stage that reads as a value: quoted, true, false, null, a
// number.
bool append_value_follows(const ParserState& state) {
  const tok::Name* name = detail::name_at(state);
  if (name == nullptr) return false;
  if (name->quoted) return true;
  const std::string_view t = name->text;
  if (t == "true" || t == "false" || t == "null") return true;
  // Numbers arrive as Name tokens. Without this and the next test, "+| 5" would go to parse_stage,
  // which would look "5" up as a command.
  if (!t.empty() && t.front() >= '0' && t.front() <= '9') return true;
  // The size is tested first so that t[1] exists. "-5" is a value; "-" alone is not.
  return t.size() >= 2 && t[0] == '-' && t[1] >= '0' && t[1] <= '9';
}

// Folds scalar over the commands one at a time, so the state after a fragment is the same as if
// its stages had been written out. The caller's variable is updated in place.
void extend_pipeline(std::vector<Command>& out, std::vector<Command> commands, bool& scalar) {
  for (Command& command : commands) {
    scalar = scalar_after(scalar, command);
    out.push_back(std::move(command));
  }
}

// The stage after "@|" in a query's pipeline.
Result<Command> aggregate_stage(ParserState& state) {
  // Comes before the other forms, so that a hop after "@|" is answered with the navigation message
  // and not with the one about values.
  if (at_navigation_head(state)) {
    return perr("navigation is per-thread; write '| /path' ('@|' aggregates the whole context — hops don't take it)");
  }
  if (state.at(TokenKind::LBracket)) {
    auto bracket = detail::parse_bracket(state);
    if (!bracket) return fail(std::move(bracket.error()));
    if (std::holds_alternative<BracketPredicate::Where>(bracket->form)) {
      return perr("a condition filters per capsa; write '| [cond]' ('@| [n]' selects positionally)");
    }
    // After "@|" a position becomes a Select, whereas after "|" bracket_stage builds a named "[]"
    // stage.
    return Command{Command::Select{std::move(*bracket)}};
  }
  auto form = parse_aggregate_form(state);
  if (!form) return fail(std::move(form.error()));
  // An empty inner result means that no form matched and the cursor has not moved, so the readings
  // below start at the same token.
  if (*form) return std::move(**form);
  // A value in this place would otherwise be reported as a bad command name; the message shows
  // where such a value can stand.
  if (state.at(TokenKind::LParen) || state.at(TokenKind::Dollar) || state.at(TokenKind::ColonColon) ||
      state.at(TokenKind::ColonColonColon) || state.at(TokenKind::Field) || state.at(TokenKind::Interp)) {
    return perr(
        "a value expression after '@|' has no result to read: it stands after '|' per result ('| (- ::q) @| sum'), "
        "or over the whole stream in a field or a push ('@| %(v = (- ::q @| sum))', '@| .v(- ::q @| sum)')");
  }
  const std::size_t name_at = state.cursor;
  auto named = parse_named_command(state);
  if (!named) return fail(std::move(named.error()));
  return check_at_name(state, name_at, std::move(*named), check_aggregate_command);
}

// A bracket after "$|", or after "@|" inside an expression: read as at the
// top level of a step, whatever parentheses stand around the expression.
Result<BracketPredicate> standalone_bracket(ParserState& state) {
  // The depth is put back after the read whether or not it succeeded, which is why the result is
  // held in a variable instead of being returned at once.
  const std::uint32_t paren_depth = state.paren_depth;
  state.paren_depth = 0;
  ++state.bracket_depth;
  auto bracket = detail::parse_bracket(state);
  --state.bracket_depth;
  state.paren_depth = paren_depth;
  return bracket;
}

std::unexpected<VeskoError> expression_push_error() {
  return perr("a pipe inside an expression transforms a value; pushes belong to real capsae (use a command)");
}

}  // namespace

// Tells whether a live value is the topic after this command; if so, parse_stage refuses a hop.
// After "| * 2" the state is true and "| /x" is an error; a "| ." in between files the value,
// makes the state false and lets navigation go on.
bool scalar_after(bool scalar, const Command& command) {
  switch (command.tag()) {
    case CommandTag::Push:
    case CommandTag::PushBody:
    case CommandTag::PushValue:
    case CommandTag::RecordPush:
    case CommandTag::SpreadRecord:
      return false;
    case CommandTag::AggregatePush:
    case CommandTag::Select:
    case CommandTag::Filter:
      return scalar;
    case CommandTag::Navigate:
      // A path with a projection ends in a value; one without leaves a place from which hops can
      // continue.
      return std::get<Command::Navigate>(command.stage).path.projection.has_value();
    case CommandTag::Repeat: {
      const auto& repeat = std::get<Command::Repeat>(command.stage);
      // A repeat changes the state as its inner stage does, and without one it changes nothing.
      return repeat.stage ? scalar_after(scalar, *repeat.stage) : scalar;
    }
    default:
      // The default for all tags not listed, so a new kind of command that leaves the topic open
      // to navigation needs a case of its own.
      return true;
  }
}

namespace detail {

// Reads stages until a token that starts none, and leaves that token for the caller. The scalar
// argument is the state before the first stage; each branch updates it, because the next stage is
// read differently depending on it.
Result<std::vector<Command>> parse_pipeline(ParserState& state, bool scalar) {
  std::vector<Command> out;
  while (!state.at_end()) {
    if (state.at(TokenKind::Pipe)) {
      state.advance();
      if (state.at(TokenKind::Amp)) {
        auto spliced = parse_fragment_stage(state, "|");
        if (!spliced) return fail(std::move(spliced.error()));
        extend_pipeline(out, std::move(*spliced), scalar);
        // Skips the quantifier test below, so a repeat is not read directly after a fragment.
        continue;
      }
      auto stage = parse_stage(state, scalar);
      if (!stage) return fail(std::move(stage.error()));
      if (const auto* quant = state.peek() ? state.peek()->as<tok::Quant>() : nullptr) {
        if (!is_push(*stage)) {
          return perr("a quantifier repeats a push: write it after '.name(body)' (or '.', '.%', '.name%(…)')");
        }
        // A missing upper bound means no limit and is not compared. {2;2} passes; {3;2} is
        // refused.
        if (quant->max && *quant->max < quant->min) {
          return perr("a quantifier's bounds are ordered: {" + std::to_string(quant->min) + ";" +
                      std::to_string(*quant->max) + "}");
        }
        // The bounds are copied out of the token before the cursor moves past it. The stage is
        // moved into the repeat, which then takes its place.
        Command::Repeat repeat{quant->min, Box<Command>::make(std::move(*stage)), quant->max};
        state.advance();
        *stage = Command{std::move(repeat)};
      }
      scalar = scalar_after(scalar, *stage);
      out.push_back(std::move(*stage));
    } else if (state.at(TokenKind::At)) {
      // "@" is consumed before the pipe is seen, so at this level an "@" without "|" is an error.
      // parse_pipe_tail tests both tokens first and leaves a lone "@" alone.
      state.advance();
      if (auto pipe = expect(state, Token{tok::Pipe{}}, "'|' after '@' for aggregation"); !pipe) {
        return fail(std::move(pipe.error()));
      }
      if (state.at(TokenKind::Amp)) {
        auto spliced = parse_fragment_stage(state, "@|");
        if (!spliced) return fail(std::move(spliced.error()));
        extend_pipeline(out, std::move(*spliced), scalar);
        continue;
      }
      auto stage = aggregate_stage(state);
      if (!stage) return fail(std::move(stage.error()));
      scalar = scalar_after(scalar, *stage);
      out.push_back(std::move(*stage));
    } else if (state.at(TokenKind::AppendPipe)) {
      const bool overwrite = state.peek()->as<tok::AppendPipe>()->overwrite;
      state.advance();
      if (state.at(TokenKind::Percent) && state.at(TokenKind::LParen, 1)) {
        // Skips "%" and "(", so parse_row_items starts at the first item.
        state.cursor += 2;
        auto items = parse_row_items(state);
        if (!items) return fail(std::move(items.error()));
        out.push_back(Command{Command::AppendFields{overwrite, std::move(*items)}});
      } else {
        // A stage here is read as if a value were live, so hops are refused even when the pipeline
        // could navigate at this point.
        auto stage = append_value_follows(state) ? value_stage(state) : parse_stage(state, true);
        if (!stage) return fail(std::move(stage.error()));
        out.push_back(Command{Command::Append{overwrite, Box<Command>::make(std::move(*stage))}});
      }
      // Appending leaves a live value whatever the state was before.
      scalar = true;
    } else if (state.at(TokenKind::Dollar) && state.at(TokenKind::Pipe, 1)) {
      state.cursor += 2;
      auto stage = parse_map_element(state);
      if (!stage) return fail(std::move(stage.error()));
      out.push_back(Command{Command::Map{Box<Command>::make(std::move(*stage))}});
      scalar = true;
    } else {
      break;
    }
  }
  return out;
}

}  // namespace detail

// The order of the four steps matters, since some tokens fit more than one: a path can start like
// a value, and an operator word is also a Name. The scalar flag says that a value is the topic and
// narrows what a path may do.
Result<Command> parse_stage(ParserState& state, bool scalar) {
  const Token* head = state.peek();
  if (head == nullptr) return perr("expected a command name after '|'");
  const TokenKind kind = head->kind();

  // 1. Resolution head.
  if (!scalar && (kind == TokenKind::Resolve || kind == TokenKind::ReverseResolve ||
                  (kind == TokenKind::ColonColon && state.at(TokenKind::Name, 1) &&
                   (state.at(TokenKind::Resolve, 2) || state.at(TokenKind::ValueMatch, 2) ||
                    state.at(TokenKind::ReverseResolve, 2))))) {
    // Takes three tokens of lookahead when it starts with "::". A plain "::name" has no resolving
    // token after it and goes on to the value reading in step 4.
    return path_stage(state);
  }

  // 2. Operator section: "| * 2" is "$_ * 2", "| - 1" is "$_ - 1"; a
  // negation is written as a group, "| (- ::q)".
  if (at_operator_word(state)) {
    auto value = nested(state, [&] { return detail::parse_operator_section(state); });
    if (!value) return fail(std::move(value.error()));
    return Command{Command::Expr{std::move(*value)}};
  }

  // 3. Navigation head.
  if (at_navigation_head(state)) {
    // Anything but "(" can only be a hop or a mark here, so the path is certain. A parenthesis may
    // open a path or a value and needs the trial below.
    if (kind != TokenKind::LParen) {
      if (scalar) {
        return perr(
            "cannot navigate in scalar mode — the topic is live and a hop would drop it; file it first with '| .' "
            "(or '| .name') and navigation resumes. (Parenthesize the path for a value expression.)");
      }
      return path_stage(state);
    }
    // With a live value the trial is left out, and "(" before a hop goes straight to the value
    // reading. This is what makes the parenthesised form work in scalar mode.
    if (!scalar) {
      const std::size_t start = state.cursor;
      const std::uint32_t depth = state.depth;
      auto path = parse_path_entry(state);
      // An operator after the group, as in "(/a) + 1", shows that the path was only the start of a
      // value.
      if (path && !operator_follows(state)) return Command{Command::Navigate{std::move(*path)}};
      // Other errors are dropped here, because the text may still be a good value; if it is not,
      // the error of that second reading is reported.
      if (!path && detail::is_nesting_error(path.error())) return fail(std::move(path.error()));
      // Undoes the trial completely. A leftover depth would count against the value that is read
      // next.
      state.cursor = start;
      state.depth = depth;
    }
  }

  // 4. Dispatch on the head token.
  switch (kind) {
    case TokenKind::Hash: {
      const tok::Name* count = detail::unquoted_name_at(state, 2);
      // "#(" and "#$2" open the table form. After "#$" the third token must be an integer that
      // fits 64 bits; otherwise "#" stands as a stage by itself.
      if (state.at(TokenKind::LParen, 1) ||
          (state.at(TokenKind::Dollar, 1) && count != nullptr && to_int64(count->text).has_value())) {
        return table_sigil_stage(state);
      }
      state.advance();
      return named_stage("#");
    }
    case TokenKind::Dollar:
    case TokenKind::ColonColon:
    case TokenKind::ColonColonColon:
    case TokenKind::SemiSemiSemi:
    case TokenKind::LParen:
    case TokenKind::Driver:
    case TokenKind::Field:
    case TokenKind::PercentPlus:
    case TokenKind::Interp:
      return value_stage(state);
    case TokenKind::LBracket:
      return bracket_stage(state);
    case TokenKind::At:
      // Three openings make "@" the start of a value: "@(", "@-" and "@%(". They are tested before
      // "@." and before "@" alone, which is a stage.
      if (state.at(TokenKind::LParen, 1) || detail::unquoted_name_is(state, "-", 1) ||
          (state.at(TokenKind::Percent, 1) && state.at(TokenKind::LParen, 2))) {
        return value_stage(state);
      }
      if (detail::unquoted_name_is(state, ".", 1)) {
        state.cursor += 2;
        return Command{Command::Recall{RegisterRef{RegisterRef::At{}}}};
      }
      state.advance();
      return named_stage("@");
    case TokenKind::Percent:
      return percent_stage(state);
    case TokenKind::Subst:
      return substitution_stage(state);
    case TokenKind::Shell:
      return shell_stage(state);
    case TokenKind::Name: {
      const auto& name = *head->as<tok::Name>();
      // Has to come before the tests on the text, or a quoted "..." or ".x" would be taken for a
      // spread or a push.
      if (name.quoted) return value_stage(state);
      // Tested before the leading dot below, which "..." has as well.
      if (name.text == "...") {
        state.advance();
        bool optional = false;
        if (state.at(TokenKind::Question)) {
          state.advance();
          optional = true;
        }
        return Command{Command::Spread{optional}};
      }
      if (name.text.starts_with('.')) return push_stage(state);
      const std::size_t name_at = state.cursor;
      auto named = parse_named_command(state);
      if (!named) return fail(std::move(named.error()));
      // Caught before the table is asked, so that the message can show where now() belongs.
      if (named->name == "now") {
        return perr(
            "now() is a call operand (the invocation instant); it takes no topic — use it in expression position: "
            "[::date > now() - 12h]");
      }
      return check_at_name(state, name_at, std::move(*named), check_pipeline_command);
    }
    default: {
      const std::size_t name_at = state.cursor;
      auto named = parse_named_command(state);
      if (!named) return fail(std::move(named.error()));
      return check_at_name(state, name_at, std::move(*named), check_pipeline_command);
    }
  }
}

// Reads the one stage that "$|" applies to the elements of a list, for pipelines and expression
// pipes alike. A condition filters the elements, and a position selects within each of them. Only
// one bracket is read, unlike in bracket_stage.
Result<Command> parse_map_element(ParserState& state) {
  if (at_navigation_head(state)) {
    return perr(
        "navigation doesn't ride the map pipe; '$|' transforms the elements of a list topic — write '| /path' as "
        "its own command");
  }
  if (state.at(TokenKind::LBracket)) {
    auto bracket = standalone_bracket(state);
    if (!bracket) return fail(std::move(bracket.error()));
    if (auto* where = std::get_if<BracketPredicate::Where>(&bracket->form)) {
      return Command{Command::Filter{std::move(where->condition)}};
    }
    return Command{Command::Select{std::move(*bracket)}};
  }
  // Each element is a live value, hence the fixed true.
  auto stage = parse_stage(state, true);
  if (!stage) return stage;
  if (is_push(*stage)) return expression_push_error();
  return stage;
}

// Has three outcomes: an error, a command, or an empty optional when the stage has none of these
// forms. In the last case nothing has been consumed, and both callers rely on that to try a named
// command next.
Result<std::optional<Command>> parse_aggregate_form(ParserState& state) {
  using Found = std::optional<Command>;
  if (state.at(TokenKind::Percent)) {
    state.advance();
    bool double_form = false;
    if (state.at(TokenKind::Percent)) {
      state.advance();
      double_form = true;
    }
    if (state.at(TokenKind::LParen)) {
      auto record = parse_record(state);
      if (!record) return fail(std::move(record.error()));
      return Found(Command{Command::AggregateRecord{double_form, std::move(*record)}});
    }
    if (detail::unquoted_name_is(state, ".")) {
      state.advance();
      RegisterRef reg = double_form ? RegisterRef{RegisterRef::DoubleView{}} : RegisterRef{RegisterRef::View{}};
      return Found(Command{Command::AggregateRecall{std::move(reg)}});
    }
    // "%" alone is a command of that name, but "%%" means nothing without a record or a dot.
    if (double_form) return perr("expected '.' after '%%'");
    return Found(Command{Command::Aggregate{NamedCall{"%", {}}}});
  }
  if (const tok::Name* head = detail::unquoted_name_at(state); head != nullptr && head->text.starts_with('.')) {
    auto name = read_push_name(state, "a push name starts with a letter ('@| .name(body)'); quote any other ('@| .\"",
                               "\"(body)')");
    if (!name) return fail(std::move(name.error()));
    // Over the whole context there is no single topic to file, so the body is required here,
    // unlike in push_stage.
    if (!state.at(TokenKind::LParen)) {
      return perr(
          "the aggregate push takes a body: '@| .name(body)' files the body's value on every capsa (a plain '| "
          ".name' files each topic)");
    }
    state.advance();
    auto value = nested(state, [&] { return detail::parse_operand(state); });
    if (!value) return fail(std::move(value.error()));
    // In ".v(- ::q @| sum)" the value is "- ::q" and the tail holds sum; the two are joined into
    // one piped body.
    auto tail = detail::parse_expression_pipe(state);
    if (!tail) return fail(std::move(tail.error()));
    Box<Operand> body = std::move(*value);
    if (!tail->empty()) body = detail::make_piped(std::move(body), std::move(*tail));
    if (auto closed = expect(state, Token{tok::RParen{}}, "')' to close the aggregate push's body"); !closed) {
      return fail(std::move(closed.error()));
    }
    return Found(Command{Command::AggregatePush{std::move(*name), std::move(body)}});
  }
  if (state.at(TokenKind::Dollar)) {
    const std::size_t start = state.cursor;
    auto value = nested(state, [&] { return detail::parse_operand(state); });
    if (!value) return fail(std::move(value.error()));
    // The whole operand is read first and accepted only if it is a plain register read. "$.name"
    // passes; for "$.name + 1" the cursor goes back, so that the error stands at the "$".
    if (auto reg = detail::register_read(**value)) return Found(Command{Command::AggregateRecall{std::move(*reg)}});
    state.cursor = start;
    return perr(
        "after '@|' a register accessor reads once ('@| $.name', '@| %.'); an expression over it belongs to '|' or "
        "to a body");
  }
  // Both tokens are tested before either is consumed, so an "@" without a dot falls through to the
  // empty result.
  if (state.at(TokenKind::At) && detail::unquoted_name_is(state, ".", 1)) {
    state.cursor += 2;
    return Found(Command{Command::AggregateRecall{RegisterRef{RegisterRef::At{}}}});
  }
  return Found{};
}

// The counterpart of aggregate_stage inside an expression. It shares parse_aggregate_form with it
// but refuses the push, and it reads brackets without regard to the parentheses around it.
Result<Command> parse_expression_aggregate(ParserState& state) {
  if (state.at(TokenKind::LBracket)) {
    auto bracket = standalone_bracket(state);
    if (!bracket) return fail(std::move(bracket.error()));
    if (std::holds_alternative<BracketPredicate::Where>(bracket->form)) {
      return perr("a condition filters per capsa; write '| [cond]' ('@| [n]' selects positionally)");
    }
    return Command{Command::Select{std::move(*bracket)}};
  }
  auto form = parse_aggregate_form(state);
  if (!form) return fail(std::move(form.error()));
  if (*form) {
    // The form parser accepts a push because pipelines allow it; here it has to be turned away
    // after the fact.
    if ((*form)->tag() == CommandTag::AggregatePush) return expression_push_error();
    return std::move(**form);
  }
  const std::size_t name_at = state.cursor;
  auto named = parse_named_command(state);
  if (!named) return fail(std::move(named.error()));
  return check_at_name(state, name_at, std::move(*named), check_aggregate_command);
}

Result<std::vector<Command>> detail::parse_expression_pipe(ParserState& state) { return parse_pipe_tail(state, true); }

// Reads the stages after a value, with a live topic throughout. With map_pipe false a "$|" is not
// consumed and ends the tail, which leaves it to the caller.
Result<std::vector<Command>> parse_pipe_tail(ParserState& state, bool map_pipe) {
  constexpr std::string_view kSpliceRefused =
      "a fragment spliced inside an expression pipe may not push or navigate (pushes belong to real capsae; use it "
      "as a pipeline command instead)";
  // A fragment may hold commands that a pipeline accepts, so each is tested before it joins the
  // tail. On a refusal out may already hold some of them, but both callers return the error and
  // drop the list.
  auto splice = [&](std::string_view pipe, std::vector<Command>& out) -> Result<void> {
    auto spliced = detail::parse_fragment_stage(state, pipe);
    if (!spliced) return fail(std::move(spliced.error()));
    for (Command& command : *spliced) {
      const CommandTag tag = command.tag();
      if (is_push(command) || tag == CommandTag::AggregatePush || tag == CommandTag::RegisterAdd ||
          tag == CommandTag::Navigate) {
        return perr(std::string(kSpliceRefused));
      }
      out.push_back(std::move(command));
    }
    return {};
  };
  std::vector<Command> out;
  while (true) {
    if (map_pipe && state.at(TokenKind::Dollar) && state.at(TokenKind::Pipe, 1)) {
      state.cursor += 2;
      auto stage = parse_map_element(state);
      if (!stage) return fail(std::move(stage.error()));
      out.push_back(Command{Command::Map{Box<Command>::make(std::move(*stage))}});
    } else if (state.at(TokenKind::Pipe)) {
      state.advance();
      if (state.at(TokenKind::Amp)) {
        if (auto done = splice("|", out); !done) return fail(std::move(done.error()));
        continue;
      }
      // Passing true makes parse_stage refuse bare hops, so only pushes remain to be caught on the
      // line after the error test.
      auto stage = parse_stage(state, true);
      if (!stage) return fail(std::move(stage.error()));
      if (is_push(*stage)) return expression_push_error();
      out.push_back(std::move(*stage));
    } else if (state.at(TokenKind::At) && state.at(TokenKind::Pipe, 1)) {
      state.cursor += 2;
      if (state.at(TokenKind::Amp)) {
        if (auto done = splice("@|", out); !done) return fail(std::move(done.error()));
        continue;
      }
      auto stage = parse_expression_aggregate(state);
      if (!stage) return fail(std::move(stage.error()));
      out.push_back(std::move(*stage));
    } else {
      // The token that ends the tail stays unread, so that a caller can expect its ")" there. An
      // empty list is a normal result and means that the value had no pipe.
      break;
    }
  }
  return out;
}

}  // namespace vesko::parser
