// The resolution steps "-->", "<--" and "=>" with their arguments, and the
// readers of path operands with a relative start and after "_".

#include "parser/parser.hpp"
#include "parser/internal.hpp"

namespace vesko::parser::detail {

namespace {

// Reads a resolution arrow into an ordinary path step. parse_resolution_step lets parse_form pick
// the kind and collect the arguments, wraps the result in a step that matches any name, and passes
// that step's axis and matcher to the suffix reader. The readers share one cursor in ParserState
// and stop at the first error, handing it upward. parse_relative_path and parse_served_path
// collect whole runs of elements with a closing projection. has_unscoped_resolution looks through
// finished elements for searches that were given no scope.
Step resolution_step(AxisKind kind, ResolutionForm form) {
  Step step;
  step.axis.kind = kind;
  step.axis.resolution = Box<ResolutionForm>::make(std::move(form));
  step.matcher.form = NameTest::Any{};
  return step;
}

// The label is optional: without an unquoted name here the cursor stays put, so the token is left
// for whatever the caller reads next.
std::optional<std::string> read_label(ParserState& state) {
  const tok::Name* label = unquoted_name_at(state);
  if (label == nullptr) return std::nullopt;
  state.advance();
  return label->text;
}

Result<ResolutionForm> parse_reverse(ParserState& state) {
  state.advance();  // "<--"
  ResolutionForm::Reverse reverse;
  reverse.label = read_label(state);
  if (state.at(TokenKind::LParen)) {
    state.advance();
    // Scope and property may each be left out below, so empty parentheses need their own test to
    // be told apart from a written argument.
    if (state.at(TokenKind::RParen)) {
      return perr(
          "'<--()' is empty: write '<--' for the whole arbor, '<--(::y)' for a property, or '<--(/scope/*)' for a "
          "scope");
    }
    // Two layers come back: the outer result fails on a bad scope, while the inner optional is
    // empty when no scope was written.
    auto scope = parse_arrow_scope(state);
    if (!scope) return fail(std::move(scope.error()));
    reverse.scope = std::move(*scope);
    if (state.at(TokenKind::ColonColon)) {
      state.advance();
      const tok::Name* name = name_at(state);
      if (name == nullptr) {
        return perr(
            "the reverse arrow's argument names a property after '::' ('<--(::y)', '<--(/scope/*::y)', "
            "'<--(/scope/*::*)')");
      }
      // An unquoted star means all properties. A quoted one falls to the other branch and is taken
      // as a property with that name.
      if (!name->quoted && name->text == "*") {
        reverse.property = ResolutionForm::Reverse::AllProperties{};
      } else {
        reverse.property = name->text;
      }
      state.advance();
    }
    if (auto closed = expect(state, Token(tok::RParen{}), "')' to close the reverse arrow's argument"); !closed) {
      return fail(std::move(closed.error()));
    }
  }
  // This combination is refused at any bracket depth. It is tested before the predicate rule, so
  // an unscoped '<--(::*)' inside a predicate gets this message.
  if (!reverse.scope && std::holds_alternative<ResolutionForm::Reverse::AllProperties>(reverse.property)) {
    return perr("'<--(::*)' asks every property of every node: give it a scope, '<--(/path/*::*)'");
  }
  // Outside brackets an unscoped search runs once for the step. Inside a predicate it would run
  // for each tested node, so there a scope is required.
  if (!reverse.scope && state.bracket_depth > 0) {
    return perr(
        "an unscoped reverse resolution '<--' is not allowed inside a predicate (it would walk the whole arbor per "
        "node); give it a scope, '<--(/path/*::y)', or use an incoming edge '<-'");
  }
  return ResolutionForm{std::move(reverse)};
}

// parse_form has already consumed '::', the name and '=>', so the cursor must stand at the opening
// parenthesis.
Result<ResolutionForm> parse_value_match(ParserState& state, std::string own) {
  if (auto open = expect(state, Token(tok::LParen{}),
                         "(");
      !open) {
    // The error from expect is dropped in favour of one that shows the full syntax.
    return perr("the value match takes its argument in parentheses: '::a=>(/scope/*::b)' or '::a=>(::b)'");
  }
  ResolutionForm::ValueMatch match;
  match.own_property = std::move(own);
  auto scope = parse_arrow_scope(state);
  if (!scope) return fail(std::move(scope.error()));
  match.scope = std::move(*scope);
  if (!state.at(TokenKind::ColonColon)) {
    return perr("the value match names the property to compare after '::': '::a=>(/scope/*::b)'");
  }
  state.advance();
  const tok::Name* compared = name_at(state);
  // A value match compares against one property, so the star that the reverse arrow accepts is an
  // error here.
  if (compared == nullptr || compared->text == "*") {
    return perr("the value match compares one named property ('::b')");
  }
  match.compared_property = compared->text;
  state.advance();
  if (auto closed = expect(state, Token(tok::RParen{}), "')' to close the value match's argument"); !closed) {
    return fail(std::move(closed.error()));
  }
  if (!match.scope && state.bracket_depth > 0) {
    return perr(
        "an unscoped value match '=>(::b)' is not allowed inside a predicate (it would walk the whole arbor per "
        "node); give it a scope, '=>(/path/*::b)'");
  }
  return ResolutionForm{std::move(match)};
}

// Callers must have checked the lookahead. After '::' a name and an arrow are taken for granted,
// and if neither '::' nor '-->' is here, the current token is consumed as '<--'.
Result<std::pair<AxisKind, ResolutionForm>> parse_form(ParserState& state) {
  if (state.at(TokenKind::ColonColon)) {
    const std::string property = name_at(state, 1)->text;
    if (state.at(TokenKind::ReverseResolve, 2)) {
      return perr(
          "a property before '<--' has no meaning: the property is the referring nodes' own and goes in the "
          "argument — write '<--(::" +
          excerpt(property) + ")', or '<--(/scope/*::" + excerpt(property) + ")' to bound the search");
    }
    const bool value_match = state.at(TokenKind::ValueMatch, 2);
    // Steps over '::', the name and the arrow together. In '::a=>(::b)' the cursor lands on '(',
    // and in '::a-->x' on the label x.
    state.cursor += 3;
    if (value_match) {
      auto form = parse_value_match(state, property);
      if (!form) return fail(std::move(form.error()));
      return std::pair{AxisKind::ValueMatch, std::move(*form)};
    }
    ResolutionForm::Resolve resolve{property, read_label(state)};
    return std::pair{AxisKind::Resolve, ResolutionForm{std::move(resolve)}};
  }
  if (state.at(TokenKind::Resolve)) {
    state.advance();
    ResolutionForm::Resolve resolve{std::nullopt, read_label(state)};
    return std::pair{AxisKind::Resolve, ResolutionForm{std::move(resolve)}};
  }
  auto reverse = parse_reverse(state);
  if (!reverse) return fail(std::move(reverse.error()));
  return std::pair{AxisKind::ReverseResolve, std::move(*reverse)};
}

// A relative path continues where a grouped path's step starts, and at "<--".
bool continues_relative_path(const ParserState& state) {
  return starts_step(state) || state.at(TokenKind::ReverseResolve);
}

}  // namespace

Result<PathElement> parse_resolution_step(ParserState& state) {
  auto form = parse_form(state);
  if (!form) return fail(std::move(form.error()));
  Step head = resolution_step(form->first, std::move(form->second));
  // The final step is built from the axis and matcher alone, so anything else set on head would be
  // lost.
  auto step = read_step_suffix(state, std::move(head.axis), std::move(head.matcher));
  if (!step) return fail(std::move(step.error()));
  return PathElement{std::move(*step)};
}

// Elements are appended to the caller's vector, and those read before an error stay in it. The
// loop may take none, in which case just the projection is read.
Result<std::optional<Projection>> parse_relative_path(ParserState& state, std::vector<PathElement>& elements) {
  while (continues_relative_path(state)) {
    auto element = nested(state, [&] { return parse_element(state); });
    if (!element) return fail(std::move(element.error()));
    elements.push_back(std::move(*element));
  }
  return parse_projection(state);
}

// The path has no start of its own: branch.start keeps its default and the Outer wrapper marks
// where the path begins. For '/a::b' the result is Outer around a Path with one element and the
// projection b.
Result<Box<Operand>> parse_served_path(ParserState& state) {
  Branch branch;
  while (state.at(TokenKind::Slash) || state.at(TokenKind::SlashSlash)) {
    auto element = nested(state, [&] { return parse_element(state); });
    if (!element) return fail(std::move(element.error()));
    branch.elements.push_back(std::move(*element));
  }
  auto projection = parse_projection(state);
  if (!projection) return fail(std::move(projection.error()));
  branch.projection = std::move(*projection);
  Operand path{Operand::Path{std::move(branch)}};
  return Box<Operand>::make(Operand{Operand::Outer{Box<Operand>::make(std::move(path))}});
}

// Uses a list of pending element lists instead of recursion, so nested groups cost no call depth.
// Alternatives of groups are searched, predicates are not. The elements must stay unchanged
// meanwhile, since the work list holds pointers into them.
bool has_unscoped_resolution(const std::vector<PathElement>& elements) {
  std::vector<const std::vector<PathElement>*> pending{&elements};
  while (!pending.empty()) {
    const std::vector<PathElement>* list = pending.back();
    pending.pop_back();
    for (const PathElement& element : *list) {
      if (const auto* step = std::get_if<Step>(&element.element)) {
        // The form is null for steps on other axes. Of the resolution forms, reverse and value
        // match can make the answer true; a plain resolve cannot.
        const ResolutionForm* form = step->axis.resolution.get();
        if (form == nullptr) continue;
        if (const auto* reverse = std::get_if<ResolutionForm::Reverse>(&form->form); reverse && !reverse->scope) {
          return true;
        }
        if (const auto* match = std::get_if<ResolutionForm::ValueMatch>(&form->form); match && !match->scope) {
          return true;
        }
      } else if (const auto* group = std::get_if<Box<Group>>(&element.element)) {
        for (const auto& alt : (*group)->alts) pending.push_back(&alt);
      }
    }
  }
  return false;
}

}  // namespace vesko::parser::detail
