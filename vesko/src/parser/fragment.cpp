// Fragment calls: the call syntax, resolution, argument binding, and the
// splice of a body at the head of a branch, in the middle of a walk and after
// a pipe. Every call is expanded where it is parsed.

#include <algorithm>

#include "parser/fragments.hpp"
#include "parser/command.hpp"
#include "parser/internal.hpp"
#include "parser/macro.hpp"

namespace vesko::parser {

using detail::nested;
using detail::perr;

namespace {

using Bounds = std::pair<std::uint64_t, std::optional<std::uint64_t>>;

// Puts the call in the quoted form that error messages use.
std::string amp(std::string_view name) { return "'&" + excerpt(name) + "'"; }

}  // namespace

// The first entry of that name. The index follows the table as it grows;
// a table that was replaced or shrunk is indexed afresh.
const Definition* find_fragment(const ParserState& state, std::string_view name) {
  // The index is updated through a const state, so a lookup is not a pure read: it may rebuild or
  // extend the index first.
  FragmentIndex& index = state.fragment_index;
  const auto& table = state.fragments;
  // Growth that moves the table to new storage also changes the address and leads to a full
  // rebuild; growth in place keeps the index and adds just the new entries. The size test catches
  // a table that shrank without moving.
  if (index.storage != static_cast<const void*>(table.data()) || index.indexed > table.size()) {
    index.positions.clear();
    index.indexed = 0;
    index.storage = table.data();
  }
  // Resumes at the first entry not yet indexed. try_emplace leaves an existing key alone, so a
  // repeated name keeps its earliest position.
  for (; index.indexed < table.size(); ++index.indexed) {
    index.positions.try_emplace(table[index.indexed]->name, index.indexed);
  }
  const auto it = index.positions.find(name);
  if (it == index.positions.end()) return nullptr;
  // Address and size can both match although the entries have changed, so the name found is
  // compared with the one asked for before the position is trusted.
  if (table[it->second]->name == name) return table[it->second].get();
  // The table was replaced behind the index: index it afresh.
  index.storage = nullptr;
  // The second pass rebuilds every position from the current table, so a name it finds matches its
  // entry and the recursion stops there.
  return find_fragment(state, name);
}

namespace {

const Definition* lookup(const ParserState& state, std::string_view name) { return find_fragment(state, name); }

// Looks up without applying the "!" rules. parse_fragment_stage and parse_fragment_operand use it
// so that they can refuse a quantifier before check_bang has its say; the other callers go through
// resolve_call.
Result<const Definition*> find(const ParserState& state, const FragmentCall& call) {
  const Definition* definition = lookup(state, call.name);
  if (definition == nullptr) return perr("unknown fragment " + amp(call.name));
  return definition;
}

// The "!" rules: data-aware macros need it, everything else refuses it.
Result<void> check_bang(const Definition& definition, const FragmentCall& call) {
  // The flag set by parse_macro and the "!" read by parse_fragment_call must agree. A mismatch
  // either way is an error, so a reader of a query can tell from the call alone whether it reads
  // the dataset.
  const std::string& name = call.name;
  if (definition.data_aware && !call.bang) {
    return perr("macro '&" + excerpt(name) + "' is data-aware (its expansion reads the dataset); invoke it as '&" +
                excerpt(name) +
                "!(...)'");
  }
  if (!definition.data_aware && call.bang) {
    return perr("'!' marks data-aware macros; '&" + excerpt(name) + "' is pure \xE2\x80\x94 invoke it without the '!'");
  }
  return {};
}

// Charges one call's copy to the query's expansion budget, before the copy
// is made: definitions that call the previous one twice double at every
// level, and would reach gigabytes within a few hundred bytes of text.
Result<void> charge(ParserState& state, const Definition& definition, const FragmentCall& call) {
  if (definition.is_macro()) return {};
  // The first test keeps the unsigned subtraction from wrapping round, and comparing with the
  // remainder avoids a sum that could overflow. With a budget of 100 and 90 already spent, a
  // weight of 10 still fits and 11 is refused.
  if (state.expanded > kExpansionBudget || definition.weight > kExpansionBudget - state.expanded) {
    return perr("fragment " + amp(call.name) + std::string(kExpansionRefusal) + std::to_string(kExpansionBudget) +
                " tokens; fragment calls may copy at most that many");
  }
  // The same counter feeds parse_def, which takes its growth across a body as part of the new
  // definition's weight. That is how the cost of nested calls carries over to later ones.
  state.expanded += definition.weight;
  return {};
}

// A `def` call binds both tables to the same arguments.
ParameterTables def_tables(ParameterMap bindings) { return ParameterTables{bindings, std::move(bindings)}; }

// A copy of a `def` query body with the call's arguments bound.
Result<Query> bound_query(const Definition& definition, FragmentCall& call) {
  // The arguments are moved out of the call here, so the call can be bound only once; its name and
  // quantifier stay usable.
  auto bindings = bind_arguments(call.name, definition.parameters, std::move(call.arguments));
  if (!bindings) return fail(std::move(bindings.error()));
  // The body is copied because the table entry must stay unbound for later calls. std::get throws
  // for another kind of body, so callers have to rule out macros, pipelines and predicates first.
  Query body = std::get<FragmentBody::QueryBody>(definition.body.kind).query;
  if (!bindings->empty()) substitute_parameters(body, def_tables(std::move(*bindings)));
  return body;
}

// The bracket groups of a predicate fragment with the call's arguments bound.
Result<std::vector<BracketPredicate>> bound_brackets(const Definition& definition, FragmentCall& call) {
  auto bindings = bind_arguments(call.name, definition.parameters, std::move(call.arguments));
  if (!bindings) return fail(std::move(bindings.error()));
  // As with a query body, the copy takes the substitution and the definition keeps its parameters.
  std::vector<BracketPredicate> brackets = std::get<FragmentBody::PredicateBody>(definition.body.kind).brackets;
  if (!bindings->empty()) {
    const ParameterTables tables = def_tables(std::move(*bindings));
    for (BracketPredicate& bracket : brackets) substitute_parameters(bracket, tables);
  }
  return brackets;
}

// An anchored branch starts from some form other than the relative one, so it cannot carry on from
// the step before it.
bool is_anchored(const Branch& branch) { return !std::holds_alternative<PathStart::Relative>(branch.start.form); }

// One projected branch is enough, but there must be at least two branches: a single branch with a
// projection can still end a walk, and splice_walk handles that case.
bool is_projected_union(const Query& body) {
  return body.branches.size() > 1 &&
         std::any_of(body.branches.begin(), body.branches.end(), [](const Branch& b) { return b.projection.has_value(); });
}

// A body that cannot ride a walk: it carries a pipeline, a correlation, an
// anchor, or a union with a projected branch.
bool is_heavy(const Query& body) {
  return !body.pipeline.empty() || !body.joins.empty() ||
         std::any_of(body.branches.begin(), body.branches.end(), is_anchored) || is_projected_union(body);
}

// Tells whether the token after a call would extend or refine the walk. parse_fragment_head asks
// this to decide whether a union stays a set of separate branches or must become one group that
// the next step can follow.
bool continues_walk(const ParserState& state) {
  const Token* t = state.peek();
  if (t == nullptr) return false;
  switch (t->kind()) {
    case TokenKind::Slash:
    case TokenKind::SlashSlash:
    case TokenKind::Backslash:
    case TokenKind::BackslashBackslash:
    case TokenKind::Gt:
    case TokenKind::NextSibling:
    case TokenKind::PrevSibling:
    case TokenKind::Lt:
    case TokenKind::ColonColon:
    case TokenKind::ColonColonColon:
    case TokenKind::SemiSemiSemi:
    case TokenKind::LBracket:
    case TokenKind::LParen:
    case TokenKind::ArrowOut:
    case TokenKind::ArrowIn:
    case TokenKind::DashDash:
    case TokenKind::Amp:
    case TokenKind::Quant:
      return true;
    case TokenKind::Name: {
      // "*" and "+" can also arrive as names. They count as quantifiers only when unquoted and
      // glued, the same test that at_quantifier makes.
      const auto* name = t->as<tok::Name>();
      return !name->quoted && name->glued && (name->text == "*" || name->text == "+");
    }
    default:
      return false;
  }
}

// Tokens that would walk on past a projection.
bool continues_past_projection(const ParserState& state) {
  // Brackets and quantifiers are left out of this list because splice_walk tests for them first
  // and answers with a different message.
  const Token* t = state.peek();
  if (t == nullptr) return false;
  switch (t->kind()) {
    case TokenKind::Slash:
    case TokenKind::SlashSlash:
    case TokenKind::Backslash:
    case TokenKind::BackslashBackslash:
    case TokenKind::ColonColon:
    case TokenKind::ColonColonColon:
    case TokenKind::SemiSemiSemi:
    case TokenKind::LParen:
    case TokenKind::ArrowOut:
    case TokenKind::ArrowIn:
    case TokenKind::DashDash:
    case TokenKind::Amp:
      return true;
    default:
      return false;
  }
}

bool at_quantifier(const ParserState& state) {
  if (state.at(TokenKind::Quant)) return true;
  const tok::Name* name = detail::unquoted_name_at(state);
  return name != nullptr && name->glued && (name->text == "*" || name->text == "+");
}

// "+" gives a minimum of 1 and "*" a minimum of 0, both without a maximum. An empty result means
// that the name carried no suffix, and splice_walk then looks for a quantifier written as its own
// token.
std::optional<Bounds> suffix_bounds(CallQuantifier quantifier) {
  switch (quantifier) {
    case CallQuantifier::OneOrMore:
      return Bounds{1, std::nullopt};
    case CallQuantifier::ZeroOrMore:
      return Bounds{0, std::nullopt};
    case CallQuantifier::None:
      break;
  }
  return std::nullopt;
}

// Shared by splice_walk and splice_whole, so both ways of splicing refuse a trailing "<" in the
// same words.
std::unexpected<VeskoError> trait_selector_refused() {
  return perr("a fragment does not take a trailing trait selector; put the trait inside a definition: "
              "'def &errs: /entry<error> ;'");
}

// Shared by splice_walk and attach_condition, the two places where a bracket can land on a group.
std::unexpected<VeskoError> group_takes_conditions() {
  return perr("a group takes expression predicates only (positional selection has no order across repetition tiers)");
}

// The splice of a plain body into a walk: its elements (one group of
// alternatives for a union), then the quantifier, brackets and projection
// rules. `projection` receives a projection that ends the branch; it is null
// inside a group alternative.
Result<void> splice_walk(ParserState& state, const std::string& name, Query body, CallQuantifier suffix,
                         std::vector<PathElement>& walk, std::optional<Projection>* projection) {
  std::vector<PathElement> elements;
  std::optional<Projection> projected;
  Group* group = nullptr;
  // A single branch is spliced inline, element by element. A group is made for it only if a
  // quantifier or bracket follows, so a plain call leaves the walk as if the body had been written
  // there.
  if (body.branches.size() == 1) {
    elements = std::move(body.branches.front().elements);
    projected = std::move(body.branches.front().projection);
  } else if (body.branches.size() > 1) {
    // A group alternative keeps nothing but path elements, so a projection on one of the branches
    // would be lost without this refusal.
    if (is_projected_union(body)) {
      return perr("fragment '&" + excerpt(name) +
                  "' is a projected union; it splices whole at branch head, not inside a walk");
    }
    Group alternatives;
    for (Branch& branch : body.branches) alternatives.alts.push_back(std::move(branch.elements));
    elements.push_back(PathElement{Box<Group>::make(std::move(alternatives))});
    // Remembering the union's group lets as_group return it, so that a quantifier or bracket
    // applies to the alternatives directly and not to a second group around them.
    group = std::get<Box<Group>>(elements.front().element).get();
  }

  if (projected) {
    // A quantifier can come from the fragment name itself, split off by parse_fragment_call, or
    // from the next token; either one conflicts with a projection.
    const bool quantified = suffix != CallQuantifier::None || at_quantifier(state);
    // A null projection pointer gets past this test only in front of "[", and the next test
    // refuses that case. The assignment through the pointer further down therefore always has a
    // target.
    if (projection == nullptr && !state.at(TokenKind::LBracket)) {
      return perr("fragment '&" + excerpt(name) +
                  "' ends in a projection; a group alternative walks on \xE2\x80\x94 invoke it where the branch ends");
    }
    if (quantified || state.at(TokenKind::LBracket)) {
      return perr("fragment '&" + excerpt(name) +
                  "' ends in a projection; refinement cannot follow it \xE2\x80\x94 refine through the pipe instead");
    }
    if (continues_past_projection(state)) {
      return perr("fragment '&" + excerpt(name) +
                  "' ends in a projection; navigation cannot continue past it \xE2\x80\x94 invoke it where the branch "
                  "ends");
    }
    // A projection ends the branch, so the function returns here without looking for quantifiers
    // or brackets.
    for (PathElement& e : elements) walk.push_back(std::move(e));
    *projection = std::move(projected);
    return {};
  }

  // The spliced elements as one group, made once when a quantifier or a
  // bracket needs it.
  auto as_group = [&]() -> Group& {
    // Wraps a single-branch body as one alternative. A body "/a/b" called with "+" becomes a group
    // whose only alternative is a then b, repeated one or more times as a unit, where an inline
    // splice would leave the quantifier nothing to hold both steps.
    if (group == nullptr) {
      Group wrapper;
      wrapper.alts.push_back(std::move(elements));
      // A vector that has been moved from is valid but its contents are unspecified, so it is
      // emptied before the group goes in as its only element.
      elements.clear();
      elements.push_back(PathElement{Box<Group>::make(std::move(wrapper))});
      group = std::get<Box<Group>>(elements.front().element).get();
    }
    return *group;
  };

  std::optional<Bounds> bounds = suffix_bounds(suffix);
  // A quantifier token is read only when the name brought no suffix, so the suffix takes
  // precedence.
  if (!bounds) {
    auto written = detail::parse_quantifier(state);
    if (!written) return fail(std::move(written.error()));
    bounds = *written;
  }
  if (bounds) {
    Group& g = as_group();
    g.min = bounds->first;
    g.max = bounds->second;
  }
  if (state.at(TokenKind::Lt)) return trait_selector_refused();
  // Runs after the quantifier, so "&name+[cond]" puts the condition on the repeated group. Each
  // bracket is added to the same group, in the order written.
  while (state.at(TokenKind::LBracket)) {
    auto bracket = detail::read_bracket(state);
    if (!bracket) return fail(std::move(bracket.error()));
    if (!std::holds_alternative<BracketPredicate::Where>(bracket->form)) return group_takes_conditions();
    as_group().predicates.push_back(std::move(*bracket));
  }
  for (PathElement& e : elements) walk.push_back(std::move(e));
  return {};
}

// Conditions of a predicate fragment attached to the element before the call.
Result<void> attach_condition(const std::string& name, std::vector<PathElement>& walk, BracketPredicate bracket) {
  if (walk.empty()) {
    return perr("the predicate fragment '&" + excerpt(name) +
                "' refines the step before it; nothing precedes it here \xE2\x80\x94 walk first ('/div&" +
                    excerpt(name) + "')");
  }
  // The bracket goes on the last element of the walk and adds no element of its own. A step
  // accepts conditions and positions alike, a group accepts conditions only, and other elements
  // refuse both.
  PathElement& last = walk.back();
  if (auto* step = std::get_if<Step>(&last.element)) {
    step->predicates.push_back(std::move(bracket));
    return {};
  }
  if (auto* group = std::get_if<Box<Group>>(&last.element)) {
    if (!std::holds_alternative<BracketPredicate::Where>(bracket.form)) return group_takes_conditions();
    (*group)->predicates.push_back(std::move(bracket));
    return {};
  }
  return perr("the predicate fragment '&" + excerpt(name) +
              "' refines a hop or a group; a mark or a push takes no predicates");
}

Result<void> splice_predicate_step(ParserState& state, const Definition& definition, FragmentCall& call,
                                   std::vector<PathElement>& walk) {
  // A predicate fragment adds no steps to the walk, so there is nothing that a "+" or "*" after
  // its name could repeat.
  if (call.quantifier != CallQuantifier::None) {
    return perr("the predicate fragment '&" + excerpt(call.name) +
                "' refines what precedes it; a quantifier cannot ride it");
  }
  auto brackets = bound_brackets(definition, call);
  if (!brackets) return fail(std::move(brackets.error()));
  for (BracketPredicate& bracket : *brackets) {
    if (auto done = attach_condition(call.name, walk, std::move(bracket)); !done) return done;
  }
  // Brackets written after the call follow the fragment's own onto the same element: if p stands
  // for [a], then "/div&p[b]" gives div the predicates a and b, in that order.
  while (state.at(TokenKind::LBracket)) {
    auto bracket = detail::read_bracket(state);
    if (!bracket) return fail(std::move(bracket.error()));
    if (auto done = attach_condition(call.name, walk, std::move(*bracket)); !done) return done;
  }
  return {};
}

// Whole splice at branch head: the body's branches, commands and joins join
// the query being built.
Result<void> splice_whole(ParserState& state, Query& query, Query body) {
  // Counted before the body's commands are appended, because the join position is relative to the
  // stages already there. With 2 stages in the query and a body that joins after its first, the
  // result is 3.
  const std::size_t stages_before = query.pipeline.size();
  for (Branch& branch : body.branches) query.branches.push_back(std::move(branch));
  for (Command& command : body.pipeline) query.pipeline.push_back(std::move(command));
  if (!body.joins.empty()) {
    query.stages_before_join = body.stages_before_join + stages_before;
    for (Query& joined : body.joins) query.joins.push_back(std::move(joined));
  }
  // These refusals concern bodies with a pipeline, a correlation, an anchor or a projected union.
  // A plain union comes here only when continues_walk is false, which already excludes the tokens
  // tested from here on.
  if (state.at(TokenKind::LBracket)) {
    return perr("a fragment carrying a pipeline, a correlation, or an anchor does not take trailing predicates; "
                "refine it with a pipeline filter: '&name | [cond]'");
  }
  if (state.at(TokenKind::ColonColon) || state.at(TokenKind::ColonColonColon) ||
      state.at(TokenKind::SemiSemiSemi)) {
    return perr("a fragment carrying a pipeline, a correlation, or an anchor does not take a trailing projection; "
                "project it through the pipe: '&name | ::key'");
  }
  if (state.at(TokenKind::Lt)) return trait_selector_refused();
  return {};
}

}  // namespace

// ---- Calls -------------------------------------------------------------------

Result<FragmentCall> parse_fragment_call(ParserState& state) {
  // The position of the "&" token, taken before anything is consumed, is kept as the call's site.
  const std::size_t site = state.cursor;
  if (auto opened = expect(state, Token(tok::Amp{}), "'&'"); !opened) return fail(std::move(opened.error()));
  const tok::Name* name = detail::unquoted_name_at(state);
  if (name == nullptr) return perr("expected a fragment name after '&'");
  FragmentCall call;
  call.site = site;
  call.name = name->text;
  state.advance();
  // A trailing "+" or "*" may have been read as part of the name. It is split off only if the full
  // name is unknown and the shorter one exists: with just row defined, "&row+" calls row with
  // OneOrMore, while a fragment really named "row+" wins. If neither exists the name stays whole,
  // so the error shows what was written. The length test keeps a bare "+" from leaving an empty
  // name.
  if (lookup(state, call.name) == nullptr && call.name.size() > 1 &&
      (call.name.ends_with('+') || call.name.ends_with('*'))) {
    const std::string_view base = std::string_view(call.name).substr(0, call.name.size() - 1);
    if (lookup(state, base) != nullptr) {
      // The suffix has to be read before pop_back removes it; base views the same string and is
      // not used afterwards.
      call.quantifier = call.name.back() == '+' ? CallQuantifier::OneOrMore : CallQuantifier::ZeroOrMore;
      call.name.pop_back();
    }
  }
  if (state.at(TokenKind::Bang)) {
    state.advance();
    call.bang = true;
  }
  // The list is optional: "&name" and "&name()" both give no arguments. Whether the count fits the
  // parameters is left to bind_arguments or the macro expansion, since the definition has not been
  // resolved yet.
  if (state.at(TokenKind::LParen)) {
    state.advance();
    if (!state.at(TokenKind::RParen)) {
      while (true) {
        auto argument = nested(state, [&] { return detail::parse_operand(state); });
        if (!argument) return fail(std::move(argument.error()));
        call.arguments.push_back(std::move(*argument));
        if (state.at(TokenKind::Semi) || state.at(TokenKind::Comma)) {
          state.advance();
          continue;
        }
        break;
      }
    }
    if (auto closed = expect(state, Token(tok::RParen{}), "')' to close fragment arguments"); !closed) {
      return fail(std::move(closed.error()));
    }
  }
  return call;
}

// The pointer returned refers to an entry of the state's own table, so it lasts no longer than
// that entry.
Result<const Definition*> resolve_call(const ParserState& state, const FragmentCall& call) {
  auto definition = find(state, call);
  if (!definition) return definition;
  if (auto bang = check_bang(**definition, call); !bang) return fail(std::move(bang.error()));
  return definition;
}

Result<ParameterMap> bind_arguments(std::string_view name, const std::vector<std::string>& parameters,
                                    std::vector<Box<Operand>> arguments) {
  // The counts must match exactly; there are no default values. This also keeps the loop below
  // from indexing past the arguments.
  if (arguments.size() != parameters.size()) {
    return perr("fragment '&" + excerpt(name) + "' takes " + std::to_string(parameters.size()) +
                " argument(s), got " + std::to_string(arguments.size()));
  }
  ParameterMap bindings;
  // Binding is by position: with parameters a and b, "&f(1; 2)" binds a to 1 and b to 2. Without
  // parameters the map stays empty, and callers use that to skip the substitution.
  for (std::size_t i = 0; i < parameters.size(); ++i) bindings.insert_or_assign(parameters[i], std::move(arguments[i]));
  return bindings;
}

namespace detail {

// One bracket with the group depth cleared and the bracket depth raised.
Result<BracketPredicate> read_bracket(ParserState& state) {
  // The depth is saved, not just zeroed, because the bracket may stand inside a parenthesised
  // group whose count must continue afterwards. It is restored whether or not the bracket parses.
  const std::uint32_t saved = state.paren_depth;
  state.paren_depth = 0;
  ++state.bracket_depth;
  auto bracket = parse_bracket(state);
  --state.bracket_depth;
  state.paren_depth = saved;
  return bracket;
}


// ---- Branch head ------------------------------------------------------------

Result<void> parse_fragment_head(ParserState& state, Query& query) {
  // A predicate fragment at a branch head is the path parser's (it refuses it there).
  if (const tok::Name* name = unquoted_name_at(state, 1)) {
    // This looks up the name exactly as written, before any suffix is split off. "&p+" with only p
    // defined therefore passes by and meets the second test for predicate fragments further down.
    const Definition* definition = lookup(state, name->text);
    if (definition != nullptr && std::holds_alternative<FragmentBody::PredicateBody>(definition->body.kind)) {
      auto branch = parse_path_entry(state);
      if (!branch) return fail(std::move(branch.error()));
      query.branches.push_back(std::move(*branch));
      return {};
    }
  }
  auto call = parse_fragment_call(state);
  if (!call) return fail(std::move(call.error()));
  auto resolved = resolve_call(state, *call);
  if (!resolved) return fail(std::move(resolved.error()));
  const Definition& definition = **resolved;
  const std::string& name = call->name;
  // Charging comes before the body is copied, so a call over the budget fails without making the
  // copy.
  if (auto charged = charge(state, definition, *call); !charged) return charged;
  if (std::holds_alternative<FragmentBody::PipelineBody>(definition.body.kind)) {
    return perr("'&" + excerpt(name) + "' is a pipeline fragment; invoke it after a pipe");
  }
  if (std::holds_alternative<FragmentBody::PredicateBody>(definition.body.kind)) {
    return perr("'&" + excerpt(name) + "' is a predicate fragment; it refines the step before it ('/div&" +
                excerpt(name) +
                "') or reads as a condition ('[&" + excerpt(name) + "]')");
  }
  auto body = definition.is_macro() ? expand_macro_query(state, definition, *call, false)
                                    : bound_query(definition, *call);
  if (!body) return fail(std::move(body.error()));

  // A suffix quantifier sends the call to splice_walk even for a plain union, because the
  // repetition has to apply to the branches as one group.
  if (call->quantifier != CallQuantifier::None) {
    if (is_heavy(*body)) {
      return perr("fragment '&" + excerpt(name) +
                  "' carries a pipeline, a correlation, or an anchor; a quantifier cannot ride it \xE2\x80\x94 "
                  "quantify plain navigation");
    }
  } else {
    // splice_whole appends the commands and joins to the query itself, so next to other branches
    // they would act on the whole union and not just on this fragment's part.
    if ((!body->pipeline.empty() || !body->joins.empty()) && !query.branches.empty()) {
      return perr("a fragment carrying a pipeline or a correlation must stand alone, not in a union");
    }
    // Heavy bodies are merged into the query whole. A plain union with nothing walking on is
    // merged too, and a two-branch body then adds two branches. Followed by "/c", the same body
    // becomes one group of two alternatives with c after it.
    if (is_heavy(*body) || (body->branches.size() != 1 && !continues_walk(state))) {
      return splice_whole(state, query, std::move(*body));
    }
  }
  Branch branch;
  if (auto spliced = splice_walk(state, name, std::move(*body), call->quantifier, branch.elements, &branch.projection);
      !spliced) {
    return spliced;
  }
  // A projection taken from the fragment already ends the branch, so the rest of the walk is read
  // only when there is none.
  if (!branch.projection) {
    if (auto walk = parse_walk(state, branch); !walk) return walk;
  }
  query.branches.push_back(std::move(branch));
  return {};
}

// ---- Middle of a walk ----------------------------------------------------------

Result<void> parse_fragment_step(ParserState& state, std::vector<PathElement>& walk,
                                 std::optional<Projection>* projection) {
  // Unlike parse_fragment_head, this has no query to merge into: the body must fit the walk as
  // plain elements, and what cannot is refused. A null projection means the walk is a group
  // alternative, which may not end in a projection.
  auto call = parse_fragment_call(state);
  if (!call) return fail(std::move(call.error()));
  auto resolved = resolve_call(state, *call);
  if (!resolved) return fail(std::move(resolved.error()));
  const Definition& definition = **resolved;
  const std::string& name = call->name;
  if (auto charged = charge(state, definition, *call); !charged) return charged;
  // Built ahead because two tests need it: one for a body that is nothing but a pipeline, and one
  // for a query body that ends in one.
  const std::string carries_pipeline =
      "fragment '&" + name +
      "' carries a pipeline; a pipe leaves navigation \xE2\x80\x94 invoke it at branch head or as a pipeline "
      "command, not inside a walk";
  if (std::holds_alternative<FragmentBody::PipelineBody>(definition.body.kind)) return perr(carries_pipeline);
  if (std::holds_alternative<FragmentBody::PredicateBody>(definition.body.kind)) {
    return splice_predicate_step(state, definition, *call, walk);
  }
  auto body = definition.is_macro() ? expand_macro_query(state, definition, *call, true)
                                    : bound_query(definition, *call);
  if (!body) return fail(std::move(body.error()));
  // These tests cover three of the four cases that is_heavy names, each with its own message. The
  // fourth, a projected union, is refused inside splice_walk.
  if (!body->joins.empty()) {
    return perr("fragment '&" + excerpt(name) + "' carries a correlation; a chain splices at driver position only");
  }
  if (!body->pipeline.empty()) return perr(carries_pipeline);
  if (std::any_of(body->branches.begin(), body->branches.end(), is_anchored)) {
    return perr("fragment '&" + excerpt(name) +
                "' re-anchors; mid-path splicing continues the walk \xE2\x80\x94 invoke it at branch head");
  }
  return splice_walk(state, name, std::move(*body), call->quantifier, walk, projection);
}

// ---- After a pipe ----------------------------------------------------------------

Result<std::vector<Command>> parse_fragment_stage(ParserState& state, std::string_view pipe) {
  std::vector<Command> commands;
  auto call = parse_fragment_call(state);
  if (!call) return fail(std::move(call.error()));
  auto found = find(state, *call);
  if (!found) return fail(std::move(found.error()));
  const Definition& definition = **found;
  const std::string& name = call->name;
  if (call->quantifier != CallQuantifier::None) {
    return perr("a quantifier doesn't ride the pipe; quantify '&" + excerpt(name) + "' at path position");
  }
  if (auto bang = check_bang(definition, *call); !bang) return fail(std::move(bang.error()));
  if (auto charged = charge(state, definition, *call); !charged) return fail(std::move(charged.error()));
  // A macro has its own kind of body, so it passes this test and is expanded below.
  if (std::holds_alternative<FragmentBody::QueryBody>(definition.body.kind)) {
    return perr("'&" + excerpt(name) + "' is a query fragment; invoke it at path position");
  }
  if (definition.is_macro()) return expand_macro_stage(state, definition, *call, pipe);
  if (const auto* pipeline = std::get_if<FragmentBody::PipelineBody>(&definition.body.kind)) {
    // The list has a first command because parse_def_body refuses an empty one. The comparison
    // treats the tags from Aggregate to Select as one unbroken range of commands that start with
    // "@|", so the order of the CommandTag values matters here.
    const auto first = static_cast<std::uint8_t>(pipeline->commands.front().tag());
    const std::string_view begins = first >= static_cast<std::uint8_t>(CommandTag::Aggregate) &&
                                            first <= static_cast<std::uint8_t>(CommandTag::Select)
                                        ? "@|"
                                        : "|";
    // The pipe at the call takes the place of the one in the definition, so the two must be the
    // same: a body that begins with "|" cannot be called after "@|".
    if (begins != pipe) {
      return perr("fragment '&" + excerpt(name) + "' begins with '" + std::string(begins) + "' but was invoked with '" +
                  std::string(pipe) + "'");
    }
    auto bindings = bind_arguments(name, definition.parameters, std::move(call->arguments));
    if (!bindings) return fail(std::move(bindings.error()));
    // The commands are copied, so the substitution below changes this call's commands and not the
    // definition's.
    commands = pipeline->commands;
    if (!bindings->empty()) {
      const ParameterTables tables = def_tables(std::move(*bindings));
      for (Command& command : commands) substitute_parameters(command, tables);
    }
    return commands;
  }
  // A predicate fragment: one filter per condition.
  if (pipe != "|") {
    return perr("'@|' aggregates the whole context; the predicate fragment '&" + excerpt(name) +
                "' filters per capsa \xE2\x80\x94 invoke it with '|'");
  }
  auto brackets = bound_brackets(definition, *call);
  if (!brackets) return fail(std::move(brackets.error()));
  for (BracketPredicate& bracket : *brackets) {
    auto* where = std::get_if<BracketPredicate::Where>(&bracket.form);
    if (where == nullptr) {
      return perr("the predicate fragment '&" + excerpt(name) +
                  "' holds a positional predicate; select positionally with '@| [n]'");
    }
    // Successive filters amount to a conjunction: [a][b] becomes a filter on a followed by a
    // filter on b.
    commands.push_back(Command{Command::Filter{std::move(where->condition)}});
  }
  return commands;
}

// ---- Operand position ----------------------------------------------------------

Result<Box<Operand>> splice_operand_body(ParserState& state, const std::string& name, Query body) {
  // Turns a query body into a single operand: a path, with the body's pipeline around it if there
  // is one. An operand has no place for joins, so they are refused first.
  if (!body.joins.empty()) {
    return perr("fragment '&" + excerpt(name) + "' carries a correlation; a chain splices at driver position only");
  }
  Branch walk;
  // A single branch is kept as it is, with its anchor and projection. Several branches become one
  // group, and a group alternative can hold neither, which is why the loop below refuses them.
  if (body.branches.size() == 1) {
    walk = std::move(body.branches.front());
  } else {
    Group alternatives;
    for (Branch& branch : body.branches) {
      if (is_anchored(branch) || branch.projection) {
        return perr("fragment '&" + excerpt(name) +
                    "' is a projected or anchored union; in operand position a union body must be plain navigation "
                    "from the current node");
      }
      alternatives.alts.push_back(std::move(branch.elements));
    }
    walk.elements.push_back(PathElement{Box<Group>::make(std::move(alternatives))});
  }
  // Whether the call stands inside a predicate is known only here, not where the body was defined,
  // so the ban on unscoped reverse resolution is checked again on the spliced walk.
  if (state.bracket_depth > 0 && has_unscoped_resolution(walk.elements)) {
    return perr("fragment '&" + excerpt(name) +
                "' walks reverse resolution '<--', which is not allowed inside a predicate (it would scan the whole "
                "arbor per node); rewrite as a descending path or an incoming edge '<-'");
  }
  Box<Operand> path = Box<Operand>::make(Operand::Path{std::move(walk)});
  if (body.pipeline.empty()) return path;
  // Every command is checked before the pipeline is attached, so one push or navigation anywhere
  // in it refuses the whole call.
  for (const Command& command : body.pipeline) {
    switch (command.tag()) {
      case CommandTag::Push:
      case CommandTag::PushBody:
      case CommandTag::PushValue:
      case CommandTag::AggregatePush:
      case CommandTag::RecordPush:
      case CommandTag::SpreadRecord:
      case CommandTag::Navigate:
        return perr("fragment '&" + excerpt(name) +
                    "' carries a pipeline that pushes or navigates; an operand pipe transforms a value (pushes belong "
                    "to real capsae)");
      default:
        break;
    }
  }
  return make_piped(std::move(path), std::move(body.pipeline));
}

Result<Box<Operand>> parse_fragment_operand(ParserState& state) {
  auto call = parse_fragment_call(state);
  if (!call) return fail(std::move(call.error()));
  auto found = find(state, *call);
  if (!found) return fail(std::move(found.error()));
  const Definition& definition = **found;
  const std::string& name = call->name;
  if (call->quantifier != CallQuantifier::None) {
    return perr("a quantifier doesn't ride '&" + excerpt(name) +
                "' in operand position; put the quantified group inside the definition");
  }
  if (auto bang = check_bang(definition, *call); !bang) return fail(std::move(bang.error()));
  if (auto charged = charge(state, definition, *call); !charged) return fail(std::move(charged.error()));
  // A pipeline has no value of its own to start from, so it cannot stand as an operand; the
  // remaining kinds are handled below.
  if (std::holds_alternative<FragmentBody::PipelineBody>(definition.body.kind)) {
    return perr("'&" + excerpt(name) + "' is a pipeline fragment; invoke it after a pipe");
  }
  if (definition.is_macro()) return expand_macro_operand(state, definition, *call);
  if (std::holds_alternative<FragmentBody::QueryBody>(definition.body.kind)) {
    auto body = bound_query(definition, *call);
    if (!body) return fail(std::move(body.error()));
    return splice_operand_body(state, name, std::move(*body));
  }
  // A predicate fragment: its conditions joined with "&&", in parentheses.
  auto brackets = bound_brackets(definition, *call);
  if (!brackets) return fail(std::move(brackets.error()));
  // Starts out null and takes the first condition as it is. A predicate body is parsed only from a
  // "[", so it holds at least one bracket and the result is set by the end of the loop.
  Box<Predicate> condition;
  for (BracketPredicate& bracket : *brackets) {
    auto* where = std::get_if<BracketPredicate::Where>(&bracket.form);
    if (where == nullptr) {
      return perr("the predicate fragment '&" + excerpt(name) +
                  "' holds a positional predicate; a condition operand needs an expression");
    }
    // Conditions are joined from the left: [a][b][c] becomes (a && b) && c.
    condition = condition ? make_and(std::move(condition), std::move(where->condition)) : std::move(where->condition);
  }
  // The parentheses keep the joined conditions together as one operand, whatever operators
  // surround the call.
  return Box<Operand>::make(Operand::Parens{std::move(condition)});
}

}  // namespace detail

}  // namespace vesko::parser
