// Path elements: marks, steps with their name tests, trait filters, brackets
// and leaf marks, path-pattern groups with quantifiers and pattern pushes, and
// the trait and label normal form.

#include <unicode/uchar.h>

#include "encoding/quote.hpp"
#include "parser/parser.hpp"
#include "parser/internal.hpp"
#include "encoding/utf8.hpp"

namespace vesko::parser {

using detail::nested;
using detail::perr;

namespace {

// Bounds the clauses in the normal form of one trait filter or label selection. Multiplying out an
// "or" of "and"s grows exponentially: nine pairs such as (a && b) joined by "||" give 2^9 = 512
// clauses and still pass, a tenth pair would give 1024 and is refused.
constexpr std::size_t kMaxTraitClauses = 512;

bool is_edge(AxisKind kind) {
  return kind == AxisKind::EdgeOut || kind == AxisKind::EdgeIn || kind == AxisKind::EdgeBoth;
}

// The axes that may carry a quantifier straight after the operator, with no name between. The
// undirected edge counts as an edge in is_edge but is left out here, so "--" followed by a
// quantifier is refused by parse_element.
bool is_single_hop(AxisKind kind) {
  return kind == AxisKind::Child || kind == AxisKind::Parent || kind == AxisKind::NextSibling ||
         kind == AxisKind::PrevSibling || kind == AxisKind::EdgeOut || kind == AxisKind::EdgeIn;
}

// Turns the mark character stored inside a sibling-axis token into a reach; a character other than
// "?" and "!" means no reach. "//" and "\\" do not come through here, since their mark is a
// separate token that parse_element reads itself.
Reach reach_of_mark(char32_t mark) {
  if (mark == U'?') return Reach::Nearest;
  if (mark == U'!') return Reach::Farthest;
  return Reach::None;
}

// ---- Trait expressions ------------------------------------------------------

// The transient boolean tree of a trait filter or label selection. "&&" and
// "||" chains are kept as one node with their operands in written order, which
// gives the same normal form as the left-nested binary reading without
// recursing once per operand.
struct TraitNode {
  // Not has exactly one child, And and Or have at least two, and Name has none and is the only
  // kind that uses `name`. After negation_normal_form no Not is left, and a negated name carries
  // its "!" as the first character of the string.
  enum class Kind : std::uint8_t { Not, And, Or, Name };
  Kind kind = Kind::Name;
  std::string name;
  std::vector<TraitNode> children;
};

// A dotted word counts as an operator only when "!", "(" or a name follows it.
bool word_operator_at(const ParserState& state, bool (*is_word)(std::string_view)) {
  // The token after the word decides. With nothing suitable behind it, as in a filter holding just
  // the word before ">", the word is no operator and unary_level can still read it as an ordinary
  // name.
  const tok::Name* name = detail::unquoted_name_at(state);
  if (name == nullptr || !is_word(name->text)) return false;
  return state.at(TokenKind::Bang, 1) || state.at(TokenKind::LParen, 1) || state.at(TokenKind::Name, 1);
}

// Recursive descent with one method per precedence level: "||" binds loosest, then "&&", then "!".
// So a || b && c becomes Or(a, And(b, c)). It moves the caller's own cursor and does not put it
// back on failure; a caller that wants to try another reading must save and restore it.
class TraitReader {
 public:
  TraitReader(ParserState& state, bool label) : state_(state), label_(label) {}

  Result<TraitNode> or_level() {
    auto first = and_level();
    // A lone operand is returned as it is, without an Or node around it, which keeps the rule that
    // an Or has at least two children. and_level does the same for And.
    if (!first || !at_or()) return first;
    TraitNode node{TraitNode::Kind::Or, {}, {}};
    node.children.push_back(std::move(*first));
    while (at_or()) {
      state_.advance();
      auto next = and_level();
      if (!next) return next;
      node.children.push_back(std::move(*next));
    }
    return node;
  }

 private:
  bool at_or() const {
    // The single "|" counts as "or" in label selections only. A selection such as ->(a | !b)
    // reaches this reader because of its "!", and its "|" must then join labels instead of ending
    // the expression.
    return state_.at(TokenKind::PipePipe) || (label_ && state_.at(TokenKind::Pipe)) ||
           word_operator_at(state_, is_or_word);
  }
  bool at_and() const { return state_.at(TokenKind::AmpAmp) || word_operator_at(state_, is_and_word); }

  Result<TraitNode> and_level() {
    auto first = unary_level();
    if (!first || !at_and()) return first;
    TraitNode node{TraitNode::Kind::And, {}, {}};
    node.children.push_back(std::move(*first));
    while (at_and()) {
      state_.advance();
      auto next = unary_level();
      if (!next) return next;
      node.children.push_back(std::move(*next));
    }
    return node;
  }

  Result<TraitNode> unary_level() {
    if (state_.at(TokenKind::Bang) || word_operator_at(state_, is_not_word)) {
      state_.advance();
      // Repeated "!" recurses once per sign, as "(" does below, so both go through `nested` to be
      // held to the nesting limit. Operand chains are loops and need no such guard.
      auto inner = nested(state_, [&] { return unary_level(); });
      if (!inner) return inner;
      TraitNode node{TraitNode::Kind::Not, {}, {}};
      node.children.push_back(std::move(*inner));
      return node;
    }
    if (state_.at(TokenKind::LParen)) {
      state_.advance();
      auto inner = nested(state_, [&] { return or_level(); });
      if (!inner) return inner;
      if (!state_.at(TokenKind::RParen)) return missing();
      state_.advance();
      return inner;
    }
    if (const tok::Name* name = detail::name_at(state_)) {
      TraitNode node{TraitNode::Kind::Name, name->text, {}};
      state_.advance();
      // In a trait filter, names joined by ":" form one name: the tokens a, ":", b give "a:b", and
      // further pairs extend it. The ":" is taken only when a name follows, so a trailing one
      // stays unread. Label selections do not join names this way.
      while (!label_ && state_.at(TokenKind::Field) && state_.at(TokenKind::Name, 1)) {
        node.name += ':';
        node.name += state_.peek(1)->as<tok::Name>()->text;
        state_.cursor += 2;
      }
      return node;
    }
    return missing();
  }

  // This text is not what a user sees: parse_label_selection puts its own message in its place,
  // and parse_trait_filter treats the failure as "no filter here".
  static std::unexpected<VeskoError> missing() { return perr("a trait or label name is missing"); }

  ParserState& state_;
  bool label_;
};

// Pushes every negation down to the names.
TraitNode negation_normal_form(const TraitNode& node, bool negated) {
  switch (node.kind) {
    case TraitNode::Kind::Not:
      return negation_normal_form(node.children.front(), !negated);
    case TraitNode::Kind::Name:
      return TraitNode{TraitNode::Kind::Name, negated ? "!" + node.name : node.name, {}};
    case TraitNode::Kind::And:
    case TraitNode::Kind::Or: {
      // De Morgan: under a negation And and Or change places while the flag is handed on to the
      // children. For !(a || b) the kind is Or and negated is true, so is_and is true and the
      // result is And(!a, !b).
      const bool is_and = (node.kind == TraitNode::Kind::And) != negated;
      TraitNode out{is_and ? TraitNode::Kind::And : TraitNode::Kind::Or, {}, {}};
      out.children.reserve(node.children.size());
      for (const TraitNode& child : node.children) out.children.push_back(negation_normal_form(child, negated));
      return out;
    }
  }
  return node;
}

std::unexpected<VeskoError> too_complex() {
  return perr("trait filter too complex: its normal form exceeds " + std::to_string(kMaxTraitClauses) +
              " clauses");
}

// Multiplies out a negation normal form; sizes are checked before each product
// is built, so the work stops before an oversized form exists.
Result<TraitClauses> conjunctive_normal_form(const TraitNode& node) {
  switch (node.kind) {
    case TraitNode::Kind::Name:
      return TraitClauses{{node.name}};
    case TraitNode::Kind::And: {
      TraitClauses out;
      for (const TraitNode& child : node.children) {
        auto clauses = conjunctive_normal_form(child);
        if (!clauses) return clauses;
        // An "and" of clause lists is simply their concatenation. The size is tested after each
        // child, so the list can pass the limit by one child's clauses at most before the refusal.
        for (auto& clause : *clauses) out.push_back(std::move(clause));
        if (out.size() > kMaxTraitClauses) return too_complex();
      }
      return out;
    }
    case TraitNode::Kind::Or: {
      TraitClauses acc;
      bool first = true;
      for (const TraitNode& child : node.children) {
        auto clauses = conjunctive_normal_form(child);
        if (!clauses) return clauses;
        // The first operand is taken over whole. Multiplying it into the empty starting list would
        // give an empty product and lose every clause.
        if (first) {
          acc = std::move(*clauses);
          first = false;
          if (acc.size() > kMaxTraitClauses) return too_complex();
          continue;
        }
        // Neither factor can exceed the limit, because each earlier result was held to it, so this
        // multiplication cannot overflow. Exactly 512 is accepted.
        if (acc.size() * clauses->size() > kMaxTraitClauses) return too_complex();
        // With one clause on the right the number of clauses does not change, so no new list is
        // needed. For a || b || c the single clause grows from {a} to {a, b} to {a, b, c}, which
        // keeps long "or" chains of plain names cheap.
        if (clauses->size() == 1) {
          // One clause on the right: extend every clause in place.
          for (auto& clause : acc) clause.insert(clause.end(), clauses->front().begin(), clauses->front().end());
          continue;
        }
        TraitClauses product;
        product.reserve(acc.size() * clauses->size());
        // Each pair of clauses is merged into one. (a && b) || (c && d) has {{a}, {b}} and {{c},
        // {d}}, and gives {a, c}, {a, d}, {b, c}, {b, d}.
        for (const auto& a : acc) {
          for (const auto& b : *clauses) {
            std::vector<std::string> clause = a;
            clause.insert(clause.end(), b.begin(), b.end());
            product.push_back(std::move(clause));
          }
        }
        acc = std::move(product);
      }
      return acc;
    }
    case TraitNode::Kind::Not:
      break;
  }
  return perr("internal error: negation left in a trait normal form");
}

Result<TraitClauses> to_normal_form(const TraitNode& expr) {
  return conjunctive_normal_form(negation_normal_form(expr, false));
}

// Whether the "(" after an edge operator opens a label selection rather than
// a path-pattern group.
bool is_label_selection(const ParserState& state) {
  std::size_t depth = 0;
  for (std::size_t i = state.cursor; i < state.tokens.size(); ++i) {
    const Token& t = state.tokens[i];
    switch (t.kind()) {
      case TokenKind::LParen:
        ++depth;
        break;
      case TokenKind::RParen:
        // At depth 1 this is the ")" that matches the opening "(", so the scan ends here and
        // operators later in the query cannot influence the choice.
        if (depth == 1) return false;
        if (depth > 0) --depth;
        break;
      case TokenKind::Bang:
      case TokenKind::PipePipe:
      case TokenKind::AmpAmp:
        return true;
      case TokenKind::Name: {
        const auto* name = t.as<tok::Name>();
        if (!name->quoted && is_connective_word(name->text) && i + 1 < state.tokens.size()) {
          const TokenKind next = state.tokens[i + 1].kind();
          if (next == TokenKind::Bang || next == TokenKind::LParen || next == TokenKind::Name) return true;
        }
        break;
      }
      default:
        break;
    }
  }
  return false;
}

Result<TraitClauses> parse_label_selection(ParserState& state) {
  state.advance();  // "("
  TraitReader reader(state, true);
  auto expr = reader.or_level();
  if (!expr) {
    // A nesting error keeps its identity instead of being reworded, because callers such as
    // parse_pattern_push recognise it and then give up rather than read the same text a second
    // time.
    if (detail::is_nesting_error(expr.error())) return fail(std::move(expr.error()));
    return perr("a label selection holds label names joined by '&&', '||' and '!': ->(a && !b)");
  }
  if (!state.at(TokenKind::RParen)) return perr("expected ')' closing the label selection");
  state.advance();
  return to_normal_form(*expr);
}

// ---- Steps and groups -----------------------------------------------------

Result<void> append_trait_filters(ParserState& state, TraitClauses& traits) {
  while (true) {
    auto filter = parse_trait_filter(state);
    if (!filter) return fail(std::move(filter.error()));
    if (!*filter) return {};
    // Clauses are joined by "and", so putting the clauses of several filters into one list demands
    // all of them: <a><b || c> gives {{a}, {b, c}}, the same as <a && (b || c)>.
    for (auto& clause : **filter) traits.push_back(std::move(clause));
  }
}

// Reads what may follow a step's name in a fixed order: trait filters, then brackets, then the
// leaf mark "$". Each part is optional, and a part written out of this order is left unread for
// the caller.
Result<Step> parse_step_suffix(ParserState& state, Axis axis, NameTest matcher) {
  Step step;
  step.axis = std::move(axis);
  step.matcher = std::move(matcher);
  if (auto traits = append_trait_filters(state, step.traits); !traits) return fail(std::move(traits.error()));
  while (state.at(TokenKind::LBracket)) {
    auto bracket = detail::read_bracket(state);
    if (!bracket) return fail(std::move(bracket.error()));
    step.predicates.push_back(std::move(*bracket));
  }
  // Outside parentheses "$" directly before "|" is not taken as a leaf mark and stays under the
  // cursor. Inside a group the "|" separates alternatives, so in (/a$|/b) the "$" does mark the
  // first step.
  if (state.at(TokenKind::Dollar) && !(state.paren_depth == 0 && state.at(TokenKind::Pipe, 1))) {
    state.advance();
    step.leaf = true;
  }
  return step;
}

// Brackets after a group: conditions only.
Result<void> parse_group_predicates(ParserState& state, Group& group) {
  while (state.at(TokenKind::LBracket)) {
    auto bracket = detail::read_bracket(state);
    if (!bracket) return fail(std::move(bracket.error()));
    if (!std::holds_alternative<BracketPredicate::Where>(bracket->form)) {
      return perr(
          "a group takes expression predicates only (positional selection has no order across repetition tiers)");
    }
    group.predicates.push_back(std::move(*bracket));
  }
  return {};
}

// Takes at most one mark; with neither present the group keeps its default reach. It has to run
// after the quantifier and the brackets, since the mark is written last, as in (/a)*? for the
// nearest.
void parse_group_reach(ParserState& state, Group& group) {
  if (state.at(TokenKind::Question)) {
    state.advance();
    group.reach = Reach::Nearest;
  } else if (state.at(TokenKind::Bang)) {
    state.advance();
    group.reach = Reach::Farthest;
  }
}

// What follows a group's ")" (the quantifier, optionally the trait filters,
// the predicates and the reach).
Result<PathElement> finish_group(ParserState& state, Group group, bool traits) {
  auto quantifier = detail::parse_quantifier(state);
  if (!quantifier) return fail(std::move(quantifier.error()));
  // Without a quantifier the group's default bounds stand. An empty upper bound means the
  // repetition is open-ended.
  if (*quantifier) {
    group.min = (*quantifier)->first;
    group.max = (*quantifier)->second;
  }
  if (traits) {
    if (auto t = append_trait_filters(state, group.traits); !t) return fail(std::move(t.error()));
  }
  if (auto p = parse_group_predicates(state, group); !p) return fail(std::move(p.error()));
  parse_group_reach(state, group);
  return PathElement{Box<Group>::make(std::move(group))};
}

// A step followed by a quantifier becomes the one alternative of a group.
Result<PathElement> step_or_group(ParserState& state, Step step) {
  if (!state.at(TokenKind::Quant)) return PathElement{std::move(step)};
  Group group;
  group.alts.push_back({});
  group.alts.front().push_back(PathElement{std::move(step)});
  return finish_group(state, std::move(group), false);
}

// Reads ".name(body)" or ".(body)" inside a group. The caller must have checked that the cursor is
// on an unquoted name starting with "." and that "(" follows, because the name is used here
// without a null test.
Result<PatternPush> parse_pattern_push(ParserState& state) {
  const std::string& text = detail::name_at(state)->text;
  PatternPush push;
  if (text != ".") push.name = text.substr(1);
  state.cursor += 2;  // the name and "("
  const std::uint32_t saved_paren = state.paren_depth;
  const std::uint32_t saved_depth = state.depth;
  const std::size_t body_start = state.cursor;
  // The body is a query of its own, so the rules that depend on being inside a group must not
  // apply to it: the reading of "$" before "|", of "." as a name test, and of a dotted name before
  // "(". The outer depth comes back once the body is read.
  state.paren_depth = 0;
  ++state.subquery_depth;
  auto body = parse_union(state);
  // Past the nesting limit the expression reading would fail the same way;
  // retrying it at every level would multiply the work.
  if (!body && detail::is_nesting_error(body.error())) return fail(std::move(body.error()));
  // The query reading counts only if it stops right at the closing ")". A body whose beginning
  // happens to parse as a query but leaves tokens over is read again as an expression.
  if (body && state.at(TokenKind::RParen)) {
    push.body = Box<Query>::make(std::move(*body));
  } else {
    // Not a query body: the same text read again as one expression.
    state.cursor = body_start;
    // The failed attempt may have left the depth changed, so it is reset together with the cursor;
    // otherwise the second reading could start nearer to the nesting limit than the text warrants.
    state.depth = saved_depth;
    auto value = detail::parse_operand(state);
    if (!value) return fail(std::move(value.error()));
    push.body = std::move(*value);
  }
  --state.subquery_depth;
  state.paren_depth = saved_paren;
  if (auto closed = expect(state, Token(tok::RParen{}), "')' to close a pattern push"); !closed) {
    return fail(std::move(closed.error()));
  }
  return push;
}

// Only steps and nested groups move to another node. An alternative made up of marks and pattern
// pushes alone does not qualify.
bool has_hop(const std::vector<PathElement>& alt) {
  for (const PathElement& e : alt) {
    if (std::holds_alternative<Step>(e.element) || std::holds_alternative<Box<Group>>(e.element)) return true;
  }
  return false;
}

Result<void> read_group_alternatives(ParserState& state, const Axis* operator_axis, Group& group) {
  while (true) {
    std::vector<PathElement> alt;
    // An operator before "(" is applied to the first name of each alternative, so /(a|b) means
    // (/a|/b). Every alternative gets its own copy of the axis. Later elements in the alternative
    // carry their own operators, as in /(a/b|c).
    if (operator_axis != nullptr) {
      if (!state.at(TokenKind::Name) && !state.at(TokenKind::Regex)) {
        return perr("the operator before '(' distributes over name alternatives; write the strict form '(/p|/div)'");
      }
      auto matcher = parse_name_test(state, operator_axis->kind);
      if (!matcher) return fail(std::move(matcher.error()));
      auto step = parse_step_suffix(state, *operator_axis, std::move(*matcher));
      if (!step) return fail(std::move(step.error()));
      alt.push_back(PathElement{std::move(*step)});
    }
    while (!state.at_end() && !state.at(TokenKind::Pipe) && !state.at(TokenKind::RParen)) {
      if (state.at(TokenKind::Amp)) {
        if (auto step = detail::parse_fragment_step(state, alt, nullptr); !step) return step;
        continue;
      }
      const tok::Name* name = detail::unquoted_name_at(state);
      // This test must come before parse_element, which declines a dotted name followed by "("
      // inside parentheses and would report a missing navigation operator instead.
      if (name != nullptr && name->text.starts_with('.') && state.at(TokenKind::LParen, 1)) {
        auto push = parse_pattern_push(state);
        if (!push) return fail(std::move(push.error()));
        alt.push_back(PathElement{std::move(*push)});
        continue;
      }
      auto element = nested(state, [&] { return parse_element(state); });
      if (!element) return fail(std::move(element.error()));
      alt.push_back(std::move(*element));
    }
    // This also catches empty alternatives, such as the one after "|" in (/a|), and a group that
    // ends right after its "(". Alternatives under a distributed operator always pass, since they
    // begin with a step.
    if (!has_hop(alt)) return perr("a path-pattern alternative needs at least one hop");
    group.alts.push_back(std::move(alt));
    if (state.at(TokenKind::Pipe)) {
      state.advance();
      continue;
    }
    if (state.at(TokenKind::RParen)) {
      state.advance();
      return {};
    }
    return perr("expected '|' or ')' in a path-pattern group");
  }
}

}  // namespace

// ---- Shared helpers ---------------------------------------------------------

namespace detail {

// The tokens here are the same ones the axis switch in parse_element accepts, so a new operator
// has to be added in both places. A spaced ">" or "<" is a comparison and therefore not a hop.
// Groups, marks and resolution steps are not covered.
bool is_hop_token(const Token& token) {
  switch (token.kind()) {
    case TokenKind::Slash:
    case TokenKind::SlashSlash:
    case TokenKind::Backslash:
    case TokenKind::BackslashBackslash:
    case TokenKind::NextSibling:
    case TokenKind::PrevSibling:
    case TokenKind::FollowingSiblings:
    case TokenKind::PrecedingSiblings:
    case TokenKind::ArrowOut:
    case TokenKind::ArrowIn:
    case TokenKind::DashDash:
      return true;
    case TokenKind::Gt:
      return !token.as<tok::Gt>()->spaced;
    case TokenKind::Lt:
      return !token.as<tok::Lt>()->spaced;
    default:
      return false;
  }
}

bool starts_with_name_letter(std::string_view text) {
  if (text.empty()) return false;
  std::size_t i = 0;
  const char32_t c = utf8::next(text, i);
  if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z')) return true;
  // U+00AA is the first alphabetic character beyond ASCII, so the comparison spares the property
  // lookup for everything below it. Digits and "_" do not count as letters here.
  return c > 0xA9 && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

// Accepts a quantifier token with explicit bounds, or a glued "*" (0 and up) or "+" (1 and up).
// Equal bounds are valid, {3,1} is an error, and when no quantifier stands here the result is
// empty and the cursor has not moved.
Result<std::optional<std::pair<std::uint64_t, std::optional<std::uint64_t>>>> parse_quantifier(ParserState& state) {
  using Bounds = std::pair<std::uint64_t, std::optional<std::uint64_t>>;
  if (const auto* quant = state.peek() ? state.peek()->as<tok::Quant>() : nullptr) {
    if (quant->max && *quant->max < quant->min) {
      return perr("quantifier {" + std::to_string(quant->min) + "," + std::to_string(*quant->max) +
                  "} has max below min");
    }
    state.advance();
    return std::optional<Bounds>(Bounds{quant->min, quant->max});
  }
  const tok::Name* name = unquoted_name_at(state);
  if (name != nullptr && name->glued && (name->text == "*" || name->text == "+")) {
    const std::uint64_t min = name->text == "*" ? 0 : 1;
    state.advance();
    return std::optional<Bounds>(Bounds{min, std::nullopt});
  }
  return std::optional<Bounds>{};
}

Result<Step> read_step_suffix(ParserState& state, Axis axis, NameTest matcher) {
  return parse_step_suffix(state, std::move(axis), std::move(matcher));
}

Result<PathElement> parse_group(ParserState& state, const Axis* operator_axis) {
  state.advance();  // "("
  ++state.paren_depth;
  Group group;
  auto alternatives = read_group_alternatives(state, operator_axis, group);
  // Lowered before the error test, so the depth is balanced on failure too, and before
  // finish_group, so whatever follows the ")" is read by the rules of the surrounding level.
  --state.paren_depth;
  if (!alternatives) return fail(std::move(alternatives.error()));
  return finish_group(state, std::move(group), true);
}

}  // namespace detail

// ---- Elements ---------------------------------------------------------------

Result<PathElement> parse_element(ParserState& state) {
  constexpr std::string_view kExpectedOperator = "expected a navigation operator ('/', '//', '\\', …)";
  const Token* token = state.peek();
  if (token == nullptr) return perr(std::string(kExpectedOperator));

  // Marks: ".name", ".", ."quoted name".
  if (const auto* name = token->as<tok::Name>();
      name != nullptr && !name->quoted && name->text.starts_with('.') &&
      !(state.paren_depth > 0 && state.at(TokenKind::LParen, 1)) && !name->text.starts_with("..")) {
    Mark mark;
    // A bare "." is a mark without a name unless a quoted name is glued to it: ."my mark" is
    // named, while a quoted name standing apart is left for the next reading.
    if (name->text == ".") {
      state.advance();
      const tok::Name* quoted = detail::name_at(state);
      if (quoted != nullptr && quoted->quoted && quoted->glued) {
        mark.name = quoted->text;
        state.advance();
      }
      return PathElement{std::move(mark)};
    }
    std::string mark_name = name->text.substr(1);
    if (!detail::starts_with_name_letter(mark_name)) {
      return perr("a mark name starts with a letter ('.name'); quote any other ('.\"" + excerpt(mark_name) +
                  "\"'), and recall a position with ((.N))");
    }
    state.advance();
    mark.name = std::move(mark_name);
    return PathElement{std::move(mark)};
  }

  const TokenKind kind = token->kind();
  // "::" with a key can also be a projection, so it starts a resolution step only if the token
  // after the key is a resolve or value-match operator. Otherwise it falls through to the
  // "expected a navigation operator" error.
  if (kind == TokenKind::Resolve || kind == TokenKind::ReverseResolve ||
      (kind == TokenKind::ColonColon && state.at(TokenKind::Name, 1) &&
       (state.at(TokenKind::Resolve, 2) || state.at(TokenKind::ValueMatch, 2) ||
        state.at(TokenKind::ReverseResolve, 2)))) {
    return detail::parse_resolution_step(state);
  }
  // No operator stands before the "(", so the null axis makes each alternative bring its own, as
  // in (/a|/b).
  if (kind == TokenKind::LParen) return detail::parse_group(state, nullptr);

  Axis axis;
  bool is_hop = true;
  switch (kind) {
    case TokenKind::Slash: axis.kind = AxisKind::Child; break;
    case TokenKind::SlashSlash: axis.kind = AxisKind::Descendant; break;
    case TokenKind::Backslash: axis.kind = AxisKind::Parent; break;
    case TokenKind::BackslashBackslash: axis.kind = AxisKind::Ancestor; break;
    case TokenKind::Gt:
    case TokenKind::NextSibling: axis.kind = AxisKind::NextSibling; break;
    case TokenKind::Lt:
    case TokenKind::PrevSibling: axis.kind = AxisKind::PrevSibling; break;
    case TokenKind::FollowingSiblings:
      axis.kind = AxisKind::FollowingSiblings;
      axis.reach = reach_of_mark(token->as<tok::FollowingSiblings>()->mark);
      break;
    case TokenKind::PrecedingSiblings:
      axis.kind = AxisKind::PrecedingSiblings;
      axis.reach = reach_of_mark(token->as<tok::PrecedingSiblings>()->mark);
      break;
    case TokenKind::ArrowOut: axis.kind = AxisKind::EdgeOut; break;
    case TokenKind::ArrowIn: axis.kind = AxisKind::EdgeIn; break;
    case TokenKind::DashDash: axis.kind = AxisKind::EdgeBoth; break;
    default: is_hop = false; break;
  }

  if (!is_hop) {
    if (kind == TokenKind::Field) {
      const tok::Name* next = detail::name_at(state, 1);
      const std::string field = next ? next->text : "name";
      return perr("':" + excerpt(field) + "' reads a record's field; a node's property is '::" + excerpt(field) + "'");
    }
    if (const auto* name = token->as<tok::Name>()) {
      return perr("expected a navigation operator before '" + excerpt(name->text) +
                  "' (queries are root-anchored; start with '/', or open with an expression head: '= expr')");
    }
    return perr(std::string(kExpectedOperator));
  }

  state.advance();
  // For these two axes the reach mark is a token of its own and must be taken before the name
  // test, which would not accept it: //?a is the nearest match, //!a the farthest.
  if (kind == TokenKind::SlashSlash || kind == TokenKind::BackslashBackslash) {
    if (state.at(TokenKind::Question)) {
      state.advance();
      axis.reach = Reach::Nearest;
    } else if (state.at(TokenKind::Bang)) {
      state.advance();
      axis.reach = Reach::Farthest;
    }
  }
  const bool spaced_gt = kind == TokenKind::Gt && token->as<tok::Gt>()->spaced;
  const bool spaced_lt = kind == TokenKind::Lt && token->as<tok::Lt>()->spaced;
  if (spaced_gt || spaced_lt) {
    const std::string op = spaced_gt ? ">" : "<";
    return perr("'" + op + "' followed by a space is the comparison; the sibling hop is glued to its name: '" + op +
                "name' ('" + op + "*' for any)");
  }

  // The quantifier follows the operator directly, as in /{2,3}. The hop gets the Dot name test and
  // is wrapped in a group of one alternative, here with min 2 and max 3.
  if (state.at(TokenKind::Quant)) {
    if (!is_single_hop(axis.kind)) return perr("a quantifier attaches to a single-hop operator or a parenthesized group");
    Step hop;
    hop.axis = std::move(axis);
    hop.matcher.form = NameTest::Dot{};
    Group group;
    group.alts.push_back({});
    group.alts.front().push_back(PathElement{std::move(hop)});
    return finish_group(state, std::move(group), false);
  }
  if (state.at(TokenKind::LParen)) {
    if (is_edge(axis.kind) && is_label_selection(state)) {
      auto labels = parse_label_selection(state);
      if (!labels) return fail(std::move(labels.error()));
      auto step = parse_step_suffix(state, std::move(axis), NameTest{NameTest::Any{}});
      if (!step) return fail(std::move(step.error()));
      // The labels are set last because parse_step_suffix builds a fresh step. The target's name
      // is left open: in ->(a && !b) the parentheses restrict the edge, and filters or brackets
      // after them restrict the node.
      step->labels = std::move(*labels);
      return step_or_group(state, std::move(*step));
    }
    return detail::parse_group(state, &axis);
  }
  auto matcher = parse_name_test(state, axis.kind);
  if (!matcher) return fail(std::move(matcher.error()));
  auto step = parse_step_suffix(state, std::move(axis), std::move(*matcher));
  if (!step) return fail(std::move(step.error()));
  return step_or_group(state, std::move(*step));
}

// ---- Name tests ---------------------------------------------------------------

Result<NameTest> compile_name_pattern(std::string_view text, bool quoted) {
  // Quoting switches the wildcard off: "a*" in quotes matches only that literal name, while the
  // bare form compiles to a glob. The lone "*" is handled before the glob search, so it becomes
  // the plain Any test.
  if (quoted) return NameTest{NameTest::Literal{std::string(text)}};
  if (text == "*") return NameTest{NameTest::Any{}};
  if (text.find('*') != std::string_view::npos) {
    auto glob = Glob::compile(text);
    if (!glob) return perr("bad glob '" + excerpt(text) + "': " + excerpt(glob.error()));
    return NameTest{NameTest::GlobTest{std::move(*glob)}};
  }
  return NameTest{NameTest::Literal{std::string(text)}};
}

Result<NameTest> parse_name_test(ParserState& state, AxisKind axis) {
  const Token* token = state.peek();
  if (axis == AxisKind::Parent || axis == AxisKind::Ancestor) {
    const tok::Name* unquoted = detail::unquoted_name_at(state);
    // Upward axes may stand without a name, as in a query that ends with "\". Any is then returned
    // without consuming a token. An "or" word also counts as no name, so that it can join two
    // conditions. This has to precede the end-of-input error below.
    const bool optional_here = token == nullptr ||
                               !(token->is(TokenKind::Lt) || token->is(TokenKind::Regex) ||
                                 token->is(TokenKind::Name)) ||
                               (unquoted != nullptr && is_or_word(unquoted->text));
    if (optional_here) return NameTest{NameTest::Any{}};
  }
  // The "<" stays under the cursor: /<a> means any name, and the step suffix then reads the trait
  // filter.
  if (token != nullptr && token->is(TokenKind::Lt)) return NameTest{NameTest::Any{}};
  if (token == nullptr) return perr("a navigation operator must be followed by a name");
  state.advance();
  if (const auto* regex = token->as<tok::Regex>()) {
    auto compiled = Regex::compile(regex->pattern);
    if (!compiled) return perr("bad regex '~(" + excerpt(regex->pattern) + ")': " + excerpt(compiled.error()));
    return NameTest{NameTest::RegexTest{std::move(*compiled)}};
  }
  if (const auto* name = token->as<tok::Name>()) {
    // Inside parentheses a bare "." is the Dot test; elsewhere it goes on to compile_name_pattern
    // and becomes a literal name.
    if (!name->quoted && name->text == "." && state.paren_depth > 0) return NameTest{NameTest::Dot{}};
    return compile_name_pattern(name->text, name->quoted);
  }
  return perr("a navigation operator must be followed by a name");
}

// ---- Trait filters ---------------------------------------------------------------

Result<std::optional<TraitClauses>> parse_trait_filter(ParserState& state) {
  const Token* token = state.peek();
  if (token == nullptr || !token->is(TokenKind::Lt) || token->as<tok::Lt>()->spaced) {
    return std::optional<TraitClauses>{};
  }
  const std::size_t start = state.cursor;
  const std::uint32_t depth = state.depth;
  state.advance();
  TraitReader reader(state, false);
  auto expr = reader.or_level();
  // "<" is also the glued sibling hop, so a reading that fails or lacks its ">" is no error: in
  // /a<b the cursor returns to the "<" and b is read as a sibling step. Once the ">" is found the
  // filter is certain, and exceeding the clause limit is then reported as an error.
  if (!expr || !state.at(TokenKind::Gt)) {
    // Not a trait filter: the "<" is left to the next reading.
    state.cursor = start;
    state.depth = depth;
    return std::optional<TraitClauses>{};
  }
  state.advance();
  auto clauses = to_normal_form(*expr);
  if (!clauses) return fail(std::move(clauses.error()));
  return std::optional<TraitClauses>(std::move(*clauses));
}

}  // namespace vesko::parser
