// The parser frame and entry points, query bodies (chains, unions, branch
// heads), path entries and anchors, projections and scope paths.

#include "parser/parser.hpp"

#include <unicode/uchar.h>

#include <algorithm>

#include "lexer/lexer.hpp"
#include "pattern/regex.hpp"
#include "parser/command.hpp"
#include "parser/internal.hpp"
#include "parser/macro.hpp"
#include "reflect/analyses.hpp"
#include "encoding/quote.hpp"
#include "encoding/utf8.hpp"

namespace vesko::parser {

using detail::nested;
using detail::perr;

namespace {

// The dots at both ends belong to each spelling, and the comparison is byte for byte, so ".and."
// is a connective while "and" and ".AND." are not.
constexpr std::string_view kOrWords[] = {".o.", ".or.", ".ou.", ".ή.", ".η.", ".vel.", ".или."};
constexpr std::string_view kAndWords[] = {".y.", ".et.", ".и.", ".and.", ".και."};
constexpr std::string_view kNotWords[] = {".no.", ".not.", ".non.", ".не.", ".όχι.", ".οχι."};

// N is deduced from the array argument, so one function serves tables of different lengths.
template <std::size_t N>
bool one_of(std::string_view text, const std::string_view (&words)[N]) {
  return std::find(std::begin(words), std::end(words), text) != std::end(words);
}

// Empty text counts as no number. peek_mark_anchor relies on this test before parse_u64, which
// subtracts '0' from each byte without checking it.
bool is_ascii_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The caller must pass ASCII digits only; empty input would give 0. A number that does not fit 64
// bits gives nullopt instead of wrapping round.
std::optional<std::uint64_t> parse_u64(std::string_view digits) {
  std::uint64_t value = 0;
  for (char c : digits) {
    const auto d = static_cast<std::uint64_t>(c - '0');
    // The test runs before the multiplication, so nothing overflows. With value
    // 1844674407370955161, the digit 5 passes and yields exactly UINT64_MAX, while the digit 6
    // lowers the bound to 1844674407370955160 and is refused.
    if (value > (UINT64_MAX - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

// A mark name: an ASCII letter, "_" or a Unicode letter first, and no "/".
bool is_mark_name(std::string_view text) {
  if (text.empty() || text.find('/') != std::string_view::npos) return false;
  std::size_t i = 0;
  const char32_t first = utf8::next(text, i);
  // ASCII is decided by the ranges, and ICU is asked only from 0x80 up. A digit can never come
  // first, which keeps mark names apart from mark positions such as "(2)".
  return first == U'_' || (first >= U'a' && first <= U'z') || (first >= U'A' && first <= U'Z') ||
         (first >= 0x80 && u_isalpha(static_cast<UChar32>(first)));
}

// Tells whether the current token belongs to whatever encloses the walk. It dereferences peek()
// unchecked, so the caller must rule out the end of input first, as the loop in parse_walk does.
bool ends_walk(const ParserState& state) {
  const Token& t = *state.peek();
  switch (t.kind()) {
    case TokenKind::Pipe:
    case TokenKind::PipePipe:
    case TokenKind::RParen:
    case TokenKind::At:
    case TokenKind::Capsa:
    case TokenKind::Semi:
    case TokenKind::Correlate:
      return true;
    // A "$" stops the walk only outside parentheses and directly before a single pipe; elsewhere
    // it is left for parse_element to deal with.
    case TokenKind::Dollar:
      return state.paren_depth == 0 && state.at(TokenKind::Pipe, 1);
    default:
      return detail::at_union_separator(state);
  }
}

// "::name" followed by one of the three resolve tokens is a step of the path, not a closing
// projection. parse_walk needs this three-token look-ahead because both forms open with the same
// "::".
bool opens_resolution_by_property(const ParserState& state) {
  return state.at(TokenKind::ColonColon) && state.at(TokenKind::Name, 1) &&
         (state.at(TokenKind::Resolve, 2) || state.at(TokenKind::ValueMatch, 2) ||
          state.at(TokenKind::ReverseResolve, 2));
}

}  // namespace

// Appends steps to branch.elements until the input ends, a token from ends_walk appears, or a
// projection closes the branch. Reading no step at all is still success here; parse_branch decides
// whether an empty walk is acceptable.
Result<void> detail::parse_walk(ParserState& state, Branch& branch) {
  while (!state.at_end() && !ends_walk(state)) {
    if (state.at(TokenKind::Amp)) {
      // The fragment step gets the element list and the projection slot themselves, so it can add
      // several steps or fill the projection. That is why the loop looks at branch.projection
      // afterwards instead of at a returned element.
      if (auto step = detail::parse_fragment_step(state, branch.elements, &branch.projection); !step) return step;
      if (branch.projection) break;  // a spliced projection ends the branch
      continue;
    }
    const TokenKind kind = state.peek()->kind();
    // ":::" and ";;;" open a projection unconditionally, whereas "::" must first be cleared by
    // opens_resolution_by_property. Without that check the resolving step would be cut short as a
    // projection.
    if ((kind == TokenKind::ColonColon && !opens_resolution_by_property(state)) ||
        kind == TokenKind::ColonColonColon || kind == TokenKind::SemiSemiSemi) {
      auto projection = parse_projection(state);
      if (!projection) return fail(std::move(projection.error()));
      branch.projection = std::move(*projection);
      // A projection is the last part of a branch. Whatever follows it stays unread for the
      // caller.
      break;
    }
    auto element = nested(state, [&] { return parse_element(state); });
    if (!element) return fail(std::move(element.error()));
    branch.elements.push_back(std::move(*element));
  }
  return {};
}

namespace {

// True for a step that tests a name or pattern. The Dot form, groups and other kinds of element
// give false, so check_universal_step can refuse them.
bool is_name_test_step(const PathElement& element) {
  const Step* step = std::get_if<Step>(&element.element);
  if (step == nullptr) return false;
  return !std::holds_alternative<NameTest::Dot>(step->matcher.form);
}

// An ordinary branch of a query: a path entry that must hold something.
Result<Branch> parse_branch(ParserState& state) {
  auto branch = parse_path_entry(state);
  if (!branch) return branch;
  // parse_path_entry accepts an empty walk, so emptiness is judged here. Only a relative start
  // needs something after it: "^" or a mark anchor already names where the branch stands and may
  // be the whole branch.
  if (branch->elements.empty() && !branch->projection &&
      std::holds_alternative<PathStart::Relative>(branch->start.form)) {
    return perr("a query branch needs at least one step or a projection");
  }
  return branch;
}

// Turns "= expr" into a marked, stepless branch plus a first pipeline stage that holds the
// expression, so later stages follow it like those of an ordinary query. The caller must have seen
// the "=".
Result<void> parse_expression_head(ParserState& state, Query& query) {
  state.advance();  // "="
  auto value = nested(state, [&] { return detail::parse_operand(state); });
  if (!value) return fail(std::move(value.error()));
  Branch head;
  head.expression_head = true;
  query.branches.push_back(std::move(head));
  query.pipeline.push_back(Command{Command::Expr{std::move(*value)}});
  // Tested here so that the user gets the advice about piping, before parse_union would refuse the
  // same input with its message about fragments.
  if (detail::at_union_separator(state)) {
    return perr("an expression head stands alone; it cannot join a union — pipe from it instead: '= expr | …'");
  }
  return {};
}

Result<void> parse_branch_head(ParserState& state, Query& query) {
  // "=" is a head only as the very first branch of a query outside any subquery. In a later branch
  // or a subquery the token falls through to parse_branch.
  if (query.branches.empty() && state.subquery_depth == 0 && state.at(TokenKind::Eq)) {
    return parse_expression_head(state, query);
  }
  // A fragment receives the whole query, not just a branch, because it may bring a pipeline or
  // joins along with its branches. parse_union checks for those before it accepts a separator.
  if (state.at(TokenKind::Amp)) return detail::parse_fragment_head(state, query);
  auto branch = parse_branch(state);
  if (!branch) return fail(std::move(branch.error()));
  query.branches.push_back(std::move(*branch));
  return {};
}

}  // namespace

// ---- Words ---------------------------------------------------------------

bool is_or_word(std::string_view text) { return one_of(text, kOrWords); }
bool is_and_word(std::string_view text) { return one_of(text, kAndWords); }
bool is_not_word(std::string_view text) { return one_of(text, kNotWords); }
// read_key uses this to leave a bare connective unread instead of taking it for a property key.
bool is_connective_word(std::string_view text) {
  return is_or_word(text) || is_and_word(text) || is_not_word(text);
}

// Accepts letters and "_" anywhere and digits after the first code point: "a1" passes, "1a" and
// "a-b" do not. Validity is tested before the loop, so utf8::next only decodes well-formed text.
bool is_identifier(std::string_view text) {
  if (text.empty() || !utf8::valid(text)) return false;
  std::size_t i = 0;
  bool first = true;
  while (i < text.size()) {
    const char32_t c = utf8::next(text, i);
    const auto uc = static_cast<UChar32>(c);
    const bool ascii_letter = (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
    const bool alphabetic = c >= 0x80 && u_hasBinaryProperty(uc, UCHAR_ALPHABETIC);
    bool ok = ascii_letter || c == U'_' || alphabetic;
    if (!first) {
      // The mask covers all three Unicode number categories, not just decimal digits, so "x²" is
      // an identifier.
      const bool numeric = c >= 0x80 && (U_GET_GC_MASK(uc) & U_GC_N_MASK) != 0;
      ok = ok || (c >= U'0' && c <= U'9') || numeric;
    }
    if (!ok) return false;
    first = false;
  }
  return true;
}

// ---- Frame ---------------------------------------------------------------

Result<void> expect(ParserState& state, const Token& token, std::string_view phrase) {
  const Token* t = state.peek();
  // Compares the whole token, contents included, not only its kind. The cursor moves on a match
  // only; on a mismatch or at the end of input it stays put, so parse can point the error at that
  // place.
  if (t != nullptr && *t == token) {
    state.advance();
    return {};
  }
  return perr("expected " + std::string(phrase));
}

namespace {

// Whether any condition of the query is a regular-expression match "==", the
// only comparison that sets captures.
// Whether the query holds a capture reference, and whether any condition is
// a regular-expression match "==", the only comparison that sets captures.
class CaptureProbe : public reflect::SyntaxVisitor {
 public:
  bool pattern = false;
  bool capture = false;
  // The most groups a pattern of the query captures; none when a pattern is
  // no literal (or does not compile here), whose groups only the run knows.
  std::optional<std::size_t> most_groups = 0;
  // Meaningful only once capture is true, since 0 is also its starting value.
  std::uint64_t highest_capture = 0;

 protected:
  void visit_predicate(const Predicate& condition) override {
    if (const auto* compare = std::get_if<Predicate::Compare>(&condition.form)) {
      if (compare->op == CompareOp::Match) {
        pattern = true;
        const auto* literal = std::get_if<Operand::Literal>(&compare->right->form);
        // Stays empty when the right side is computed, is not text or does not compile, which
        // marks the group count as unknown.
        std::optional<std::size_t> groups;
        if (literal != nullptr && literal->value.is_text()) {
          if (auto compiled = ::vesko::Regex::compile(literal->value.text())) groups = compiled->group_count();
        }
        // Unknown is final: patterns with 1 and 2 groups give 2, but one pattern of unknown count
        // makes the result nullopt, and later literals cannot bring a number back.
        most_groups = groups && most_groups ? std::optional<std::size_t>(std::max(*groups, *most_groups))
                                            : std::nullopt;
      }
    }
    // An override replaces the default descent, so it must walk on itself; otherwise conditions
    // and captures nested inside this one would be missed.
    walk_predicate(condition);
  }
  void visit_operand(const Operand& operand) override {
    if (const auto* c = std::get_if<Operand::Capture>(&operand.form)) {
      capture = true;
      highest_capture = std::max(highest_capture, c->group);
    }
    walk_operand(operand);
  }
};

// "(8)" is the capture "$8" written short, and reads as nothing where no
// pattern of the query captures: there it is nearly always the number 8 in
// parentheses, so the query is refused with both readings rather than run
// to a silent null. The twin "((8))" is the joined node, which the join
// checks already hold to the joins that exist.
Result<void> check_capture_shorthands(std::span<const Token> tokens, std::span<const Span> spans, const Query& query,
                                      const std::string& in_hole) {
  // Stays empty when the number comes from in_hole, which carries no token position. The error is
  // then returned without one, as parse hands it back before its own step that fills positions in.
  std::optional<std::uint64_t> at;
  std::string number;
  if (auto found = detail::find_capture_shorthand(tokens, spans)) {
    at = spans[found->first].start;
    number = std::move(found->second);
  } else if (!in_hole.empty()) {
    number = in_hole;
  } else {
    // With no shorthand written, nothing is checked: a query that spells its captures "$8" passes
    // here whatever its patterns capture.
    return {};
  }
  // Some stages read "(N)" as their own argument ("#(3)"); only a capture
  // the query holds is refused.
  CaptureProbe probe;
  probe.walk_query(query);
  if (!probe.capture) return {};
  // An unknown group count gets the benefit of the doubt, since only the run can tell. With
  // "(/(a)(b)/)" as the sole pattern the limit is 2, so capture 2 passes and capture 3 is refused.
  if (probe.pattern) {
    // A pattern captures, but fewer groups than a capture asks for.
    if (!probe.most_groups || probe.highest_capture <= *probe.most_groups) return {};
    const std::string n = std::to_string(probe.highest_capture);
    const std::string most = std::to_string(*probe.most_groups);
    VeskoError error = VeskoError::parse(
        "capture " + n + " ('(" + n + ")' or '$" + n + "') is past the groups of this query's patterns, which capture " +
        (*probe.most_groups == 0 ? std::string("none") : "at most " + most) + ": for the number " + n +
        " in parentheses write '( " + n + " )' or " + n + "; for a capture, give the pattern a group for it ('(/(a)(b)/)')");
    error.at = at;
    return fail(std::move(error));
  }
  const std::string n = excerpt(number);
  VeskoError error = VeskoError::parse("'(" + n + ")' is capture " + n + " of a pattern match (also written '$" + n +
                                       "'), but no '==' pattern of this query captures: for the number " + n +
                                       " in parentheses write '( " + n + " )' or " + n +
                                       "; for a capture, match a pattern with groups first ('| [::x == (/(a)(b)/)] | $" +
                                       n + "')");
  error.at = at;
  return fail(std::move(error));
}

}  // namespace

Result<Query> parse(std::span<const Token> tokens, std::optional<std::span<const Span>> spans,
                    std::vector<Box<Definition>> fragments, const Adapter* dataset) {
  ParserState state;
  state.tokens = tokens;
  state.fragments = std::move(fragments);
  state.dataset = dataset;
  auto query = parse_query(state);
  // The shorthand check needs a parsed query to search and spans to recognise "(8)" by, so callers
  // that pass no spans do not get it.
  if (query && spans) {
    if (auto shorthand = check_capture_shorthands(tokens, *spans, *query, state.capture_shorthand); !shorthand) {
      return fail(std::move(shorthand.error()));
    }
  }
  // Gives a parse error without a position the start of the token where the cursor stopped. The
  // cursor may stand past the last token, hence the clamp: with 5 spans and cursor 5, span 4 is
  // used. A position set deeper down is kept.
  if (!query && spans && !spans->empty() && query.error().kind == ErrorKind::Parse && !query.error().at) {
    const std::size_t i = std::min(state.cursor, spans->size() - 1);
    query.error().at = (*spans)[i].start;
  }
  return query;
}

namespace detail {

std::optional<std::pair<std::size_t, std::string>> find_capture_shorthand(std::span<const Token> tokens,
                                                                         std::span<const Span> spans) {
  // The lexer gives every token of an expanded shorthand the shorthand's
  // span, so "(8)" is a "$" and a number sharing one span, where "$8" has two.
  const std::size_t n = std::min(tokens.size(), spans.size());
  // Returns the index of the "$" and the digits of the first match. Writing the bound as i + 1 < n
  // keeps it right for n = 0, where n - 1 would wrap round.
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (!tokens[i].is<tok::Dollar>() || spans[i] != spans[i + 1]) continue;
    // Skips the doubled form, in which two "$" and a number share one span. Its first "$" is
    // followed by another "$" and fails the name test below; its second "$" is caught here.
    if (i > 0 && tokens[i - 1].is<tok::Dollar>() && spans[i - 1] == spans[i]) continue;
    const tok::Name* number = tokens[i + 1].as<tok::Name>();
    // A quoted number is a name the user spelled out, so it is not taken for a capture.
    if (number == nullptr || number->quoted || number->text.empty()) continue;
    if (!std::all_of(number->text.begin(), number->text.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    return std::pair{i, number->text};
  }
  return std::nullopt;
}

}  // namespace detail

// Reads leading definitions, then one chain, and insists that all tokens are used up before the
// finished tree is checked. Later checks can therefore assume that they see the whole query.
Result<Query> parse_query(ParserState& state) {
  if (state.tokens.empty()) return perr("empty query");
  while (true) {
    const tok::Name* word = detail::unquoted_name_at(state);
    // "def" and "macro" are not reserved: they open a statement only when unquoted and directly
    // before "&". Otherwise the loop ends and the word is parsed as part of the query.
    if (word == nullptr || (word->text != "def" && word->text != "macro") || !state.at(TokenKind::Amp, 1)) break;
    auto statement = detail::parse_statement(state);
    if (!statement) return fail(std::move(statement.error()));
  }
  auto query = parse_chain(state);
  if (!query) return query;
  if (!state.at_end()) {
    // A leftover ":name" is probably a property written with one colon too few, so the error
    // offers the "::" spelling instead of the general message.
    if (state.at(TokenKind::Field)) {
      if (const tok::Name* name = detail::name_at(state, 1)) {
        return perr("':" + excerpt(name->text) + "' reads a record's field; a node's property is '::" +
                    excerpt(name->text) + "'");
      }
    }
    return perr("unexpected trailing input at " + excerpt(state.peek()->shown()));
  }
  if (auto checked = check_query(*query); !checked) return fail(std::move(checked.error()));
  if (auto captured = check_macro_capture(state, *query); !captured) return fail(std::move(captured.error()));
  return query;
}

// ---- Query bodies ----------------------------------------------------------

Result<Query> parse_union(ParserState& state) {
  Query query;
  while (true) {
    auto head = parse_branch_head(state, query);
    if (!head) return fail(std::move(head.error()));
    if (!detail::at_union_separator(state)) break;
    // Reached when a separator follows a head that has already filled the query's pipeline or
    // joins. Those belong to the query as a whole, so adding another branch would make them apply
    // to it as well.
    if (!query.pipeline.empty() || !query.joins.empty()) {
      return perr("a fragment carrying a pipeline or a correlation must stand alone, not in a union");
    }
    state.advance();
  }
  // Tracks whether the stages work on values instead of nodes. One projecting branch is enough,
  // and stages already brought in by a head are replayed through scalar_after, so parse_pipeline
  // starts from the state they leave behind.
  bool scalar = std::any_of(query.branches.begin(), query.branches.end(),
                            [](const Branch& b) { return b.projection.has_value(); });
  for (const Command& command : query.pipeline) scalar = scalar_after(scalar, command);
  auto stages = detail::parse_pipeline(state, scalar);
  if (!stages) return fail(std::move(stages.error()));
  for (Command& stage : *stages) query.pipeline.push_back(std::move(stage));
  return query;
}

Result<Query> parse_chain(ParserState& state) {
  auto driver = parse_union(state);
  if (!driver) return driver;
  // Remembers how many driver stages come before the first join. A driver spliced in with joins of
  // its own keeps the count it came with, because its pipeline may already hold stages from after
  // the join.
  if (state.at(TokenKind::Correlate) && driver->joins.empty()) {
    driver->stages_before_join = driver->pipeline.size();
  }
  while (state.at(TokenKind::Correlate)) {
    state.advance();
    bool outer = false;
    if (state.at(TokenKind::Question)) {
      state.advance();
      outer = true;
    }
    auto joined = parse_union(state);
    if (!joined) return joined;
    // Only the driver may hold joins, which keeps the chain a flat list instead of a tree.
    if (!joined->joins.empty()) {
      return perr(
          "a joined expression cannot itself carry a correlation — chains are flat; splice a chain-carrying "
          "fragment at driver position");
    }
    joined->outer = outer;
    driver->joins.push_back(std::move(*joined));
  }
  if (!driver->joins.empty()) {
    // The pipeline written after the last joined expression runs on the joined result.
    auto& tail = driver->joins.back().pipeline;
    for (Command& command : tail) driver->pipeline.push_back(std::move(command));
    // Moving the commands out leaves emptied entries behind, so they must be removed or the joined
    // expression would still seem to have stages.
    tail.clear();
  }
  return driver;
}

// ---- Paths -----------------------------------------------------------------

Result<Branch> parse_path_entry(ParserState& state) {
  Branch branch;
  if (state.at(TokenKind::Caret)) {
    state.advance();
    // Both tokens are needed: a "*" without "//" after it is left to be read as an ordinary step.
    branch.start.form = PathStart::Root{};
  } else if (detail::unquoted_name_is(state, "*") && state.at(TokenKind::SlashSlash, 1)) {
    // Consumes only the "*". The "//" stays so that parse_element builds a normal step, whose axis
    // check_universal_step then changes to the universal one.
    state.advance();
    auto first = nested(state, [&] { return parse_element(state); });
    if (!first) return fail(std::move(first.error()));
    if (auto checked = detail::check_universal_step(*first); !checked) return fail(std::move(checked.error()));
    branch.start.form = PathStart::Root{};
    branch.elements.push_back(std::move(*first));
  } else {
    // The returned bool is ignored on purpose: false means that no anchor was written, and
    // branch.start keeps its default form.
    auto anchor = detail::parse_anchor(state, branch.start);
    if (!anchor) return fail(std::move(anchor.error()));
  }
  if (auto walk = detail::parse_walk(state, branch); !walk) return fail(std::move(walk.error()));
  return branch;
}

// Reads a key only when the name is flagged as glued, and consumes nothing when it returns
// nullopt. A quoted connective is a valid key; a bare one such as ".and." is left for the
// condition around it.
std::optional<std::string> read_key(ParserState& state) {
  const tok::Name* name = detail::name_at(state);
  if (name == nullptr || !name->glued) return std::nullopt;
  if (!name->quoted && is_connective_word(name->text)) return std::nullopt;
  state.advance();
  return name->text;
}

Result<std::optional<Projection>> parse_projection(ParserState& state) {
  ProjectionKind kind;
  if (state.at(TokenKind::ColonColon)) {
    kind = ProjectionKind::Property;
  } else if (state.at(TokenKind::ColonColonColon)) {
    kind = ProjectionKind::CoreMeta;
  } else if (state.at(TokenKind::SemiSemiSemi)) {
    kind = ProjectionKind::AdapterMeta;
  } else {
    // An empty optional means that no projection starts here and no token was consumed, which is
    // different from a failure.
    return std::optional<Projection>{};
  }
  state.advance();
  // "::(/re/)": the property whose name the pattern matches.
  if (kind == ProjectionKind::Property) {
    const Token* t = state.peek();
    if (const auto* regex = t != nullptr ? t->as<tok::Regex>() : nullptr; regex != nullptr) {
      // Compiling before advancing keeps the cursor on the pattern token, so a bad pattern is
      // reported at its own position.
      auto compiled = Regex::compile(regex->pattern);
      if (!compiled) return perr("bad regex '(/" + excerpt(regex->pattern) + "/)': " + excerpt(compiled.error()));
      state.advance();
      return std::optional<Projection>(Projection{ProjectionKind::PropertyMatch, regex->pattern, std::move(*compiled)});
    }
  }
  // A '+' or '*' glued into a bare name is an operator written without its
  // spaces ('::price+1'); a name that holds one is quoted.
  if (const tok::Name* bare = detail::unquoted_name_at(state); bare != nullptr && bare->text != "*") {
    const std::string& name = bare->text;
    // A sign in first place is let through, as is the lone "*". For "price+1" the sign is found at
    // index 5, and the message suggests "::price + 1".
    if (const std::size_t op = name.find_first_of("+*"); op != std::string::npos && op > 0) {
      const std::string sign(1, name[op]);
      return perr("'" + sign + "' is an operator and takes a space on both sides: write '::" +
                  excerpt(name.substr(0, op)) + " " + sign + " " + excerpt(name.substr(op + 1)) +
                  "', or quote a name that holds it ('::\"" + excerpt(name) + "\"')");
    }
  }
  // A missing key is allowed for "::" alone; the two metadata kinds are refused just below.
  Projection projection{kind, read_key(state), std::nullopt};
  if (kind == ProjectionKind::CoreMeta && !projection.key) return perr("core metadata `:::` needs a key");
  if (kind == ProjectionKind::AdapterMeta && !projection.key) return perr("adapter metadata `::::` needs a key");
  return std::optional<Projection>(std::move(projection));
}

// Yields the scope steps, or an empty optional when the argument opens with "::", which is left
// unread for the caller. A leading "^" is consumed and leaves no trace, so "^/a" and "/a" give the
// same steps.
Result<std::optional<std::vector<PathElement>>> parse_arrow_scope(ParserState& state) {
  if (state.at(TokenKind::Caret)) {
    state.advance();
  } else if (state.at(TokenKind::ColonColon)) {
    return std::optional<std::vector<PathElement>>{};
  }
  std::vector<PathElement> elements;
  while (const Token* t = state.peek()) {
    const TokenKind k = t->kind();
    const bool starts_step = k == TokenKind::Slash || k == TokenKind::SlashSlash || k == TokenKind::Backslash ||
                             k == TokenKind::BackslashBackslash || k == TokenKind::NextSibling ||
                             k == TokenKind::PrevSibling || k == TokenKind::FollowingSiblings ||
                             k == TokenKind::PrecedingSiblings || k == TokenKind::LParen ||
                             k == TokenKind::ArrowOut || k == TokenKind::ArrowIn || k == TokenKind::DashDash;
    // Any token that cannot open a step ends the scope without an error; the caller decides
    // whether it may stand there.
    if (!starts_step) break;
    auto element = nested(state, [&] { return parse_element(state); });
    if (!element) return fail(std::move(element.error()));
    elements.push_back(std::move(*element));
  }
  // Also catches a lone "^" and "^" followed by "::", since no step was read after it.
  if (elements.empty()) {
    return perr("the arrow's argument opens with a scope path ('/books/*', '//a') or with '::'");
  }
  return std::optional<std::vector<PathElement>>(std::move(elements));
}

Result<std::vector<PathElement>> parse_scope_path(std::string_view text) {
  auto tokens = lexer::lex_tokens(text);
  if (!tokens) return fail(std::move(tokens.error()));
  ParserState state;
  // The state only views the tokens, so the lexed list must stay alive until parsing is done.
  state.tokens = *tokens;
  auto scope = parse_arrow_scope(state);
  if (!scope) return fail(std::move(scope.error()));
  // Refuses leftover input as well as text opening with "::", for which parse_arrow_scope reports
  // success without a scope.
  if (!state.at_end() || !*scope) {
    return perr("a scope path ends with its last step: '" + excerpt(text) + "'");
  }
  return std::move(**scope);
}

// ---- Anchors ---------------------------------------------------------------

namespace detail {

// The step after "*//" must be a name or pattern without reach (or name
// alternatives of that kind); it then walks the whole arbor.
Result<void> check_universal_step(PathElement& element) {
  constexpr std::string_view kNoReach = "'*//' searches the whole arbor and takes no reach ('*//?', '*//!')";
  if (Step* step = std::get_if<Step>(&element.element); step && is_name_test_step(element)) {
    if (step->axis.reach != Reach::None) return perr(std::string(kNoReach));
    step->axis.kind = AxisKind::Universal;
    return {};
  }
  if (auto* group = std::get_if<Box<Group>>(&element.element)) {
    // The shape of all alternatives is settled before any is changed. The size test also rules out
    // empty ones, so front() is valid and std::get<Step> below cannot throw.
    for (const auto& alt : (*group)->alts) {
      if (alt.size() != 1 || !is_name_test_step(alt.front())) {
        return perr("'*//(…)' takes name alternatives: each a single name or pattern");
      }
    }
    for (auto& alt : (*group)->alts) {
      Step& step = std::get<Step>(alt.front().element);
      if (step.axis.reach != Reach::None) return perr(std::string(kNoReach));
      step.axis.kind = AxisKind::Universal;
    }
    return {};
  }
  return perr("'*//' is the universal search: follow it with a name, a pattern, or '*'");
}

// Looks ahead without moving the cursor, and returns the start together with the number of tokens
// it spans: 3 for "opener name )" and 4 when "@" comes before the name. The caller advances by
// that count.
std::optional<std::pair<PathStart, std::size_t>> peek_mark_anchor(const ParserState& state) {
  const Token* opener = state.peek();
  if (opener == nullptr || !(opener->is(TokenKind::MarkOpen) || opener->is(TokenKind::LParen))) return std::nullopt;
  const bool mark_open = opener->is(TokenKind::MarkOpen);
  if (state.at(TokenKind::At, 1)) {
    if (state.at(TokenKind::RParen, 2)) return std::pair{PathStart{PathStart::AllMarks{}}, std::size_t{3}};
    const tok::Name* name = unquoted_name_at(state, 2);
    if (name && is_mark_name(name->text) && state.at(TokenKind::RParen, 3)) {
      return std::pair{PathStart{PathStart::AllMarksNamed{name->text}}, std::size_t{4}};
    }
    return std::nullopt;
  }
  const tok::Name* name = unquoted_name_at(state, 1);
  if (name == nullptr || !state.at(TokenKind::RParen, 2)) return std::nullopt;
  // "." is settled before the look at what follows, so it needs no path after it even behind a
  // plain parenthesis.
  if (name->text == ".") return std::pair{PathStart{PathStart::LastMark{}}, std::size_t{3}};
  auto path_follows = [&] {
    const Token* after = state.peek(3);
    if (after == nullptr) return false;
    switch (after->kind()) {
      case TokenKind::Slash:
      case TokenKind::SlashSlash:
      case TokenKind::Backslash:
      case TokenKind::BackslashBackslash:
      case TokenKind::ColonColon:
      case TokenKind::ColonColonColon:
      case TokenKind::SemiSemiSemi:
      case TokenKind::ArrowOut:
      case TokenKind::ArrowIn:
      case TokenKind::DashDash:
        return true;
      default:
        return false;
    }
  };
  // A plain "(name)" could also be a group, so it counts as a mark only when a path or projection
  // follows. The dedicated opener leaves no such doubt.
  if (!(mark_open || path_follows())) return std::nullopt;
  if (is_ascii_digits(name->text)) {
    const auto n = parse_u64(name->text);
    // Positions count from 1. Zero, or a number too large for 64 bits, makes this no anchor at all
    // instead of an error.
    if (!n || *n == 0) return std::nullopt;
    return std::pair{PathStart{PathStart::MarkByPosition{*n}}, std::size_t{3}};
  }
  if (!is_mark_name(name->text)) return std::nullopt;
  return std::pair{PathStart{PathStart::MarkByName{name->text}}, std::size_t{3}};
}

// Returns true when an anchor was read. On false neither the cursor nor start has changed, so the
// walk can begin at the same token.
Result<bool> parse_anchor(ParserState& state, PathStart& start) {
  if (state.at(TokenKind::IdAnchorOpen)) {
    state.advance();
    auto expr = parse_operand(state);
    if (!expr) return fail(std::move(expr.error()));
    // Both closing parentheses are checked before the cursor jumps over them, so a half-closed
    // anchor is reported where the closing should begin.
    if (!state.at(TokenKind::RParen) || !state.at(TokenKind::RParen, 1)) {
      return perr("expected '))' to close the node-id anchor '((!…))'");
    }
    state.cursor += 2;
    start.form = PathStart::NodeIdExpr{std::move(*expr)};
    return true;
  }
  // Only the dedicated opener is tried here; a plain parenthesis is left to the walk, although
  // peek_mark_anchor can also read that form.
  if (state.at(TokenKind::MarkOpen)) {
    if (auto anchor = peek_mark_anchor(state)) {
      state.cursor += anchor->second;
      start = std::move(anchor->first);
      return true;
    }
  }
  return false;
}

}  // namespace detail

}  // namespace vesko::parser

namespace vesko::query {

// Text that does not lex or parse gives false, not an error. The state carries no fragments or
// dataset from outside, so the answer rests on the text alone.
bool closes_with_table(std::string_view text) {
  auto tokens = lexer::lex_tokens(text);
  if (!tokens) return false;
  parser::ParserState state;
  state.tokens = *tokens;
  auto query = parser::parse_query(state);
  if (!query || query->pipeline.empty()) return false;
  // Only the final stage counts, so a table followed by another stage gives false. In a joined
  // query that stage can come from the last joined expression, because parse_chain has moved its
  // pipeline to the driver.
  const auto* aggregate = std::get_if<Command::Aggregate>(&query->pipeline.back().stage);
  return aggregate != nullptr && (aggregate->call.name == "table" || aggregate->call.name == "pretty");
}

}  // namespace vesko::query
