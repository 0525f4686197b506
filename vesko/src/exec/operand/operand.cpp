/*
 * Walks an operand or condition tree before any evaluation and answers with text naming the first
 * part found that cannot run, or nothing when all of it can. Operands and conditions ask each
 * other recursively, while branches, steps and pipeline stages are passed to the commands checks,
 * and computed and context forms to their own families. No state is kept between calls.
 */
#include "exec/operand/operand.hpp"

#include "ast/chain.hpp"
#include "exec/commands/unsupported.hpp"

namespace vesko::operand {

namespace {

// Indexed by the position of the form in the variant, so the order must follow Operand::Form. The
// assertion below compares only the sizes: two swapped words would still build and name the wrong
// operand.
constexpr std::string_view kKindWords[] = {
    "pattern", "path",  "literal", "arith", "neg",     "parens", "recall", "topic", "field",  "value-meta", "peer-reg",
    "captures", "list", "table",   "list",  "range",   "index",  "ordinal", "param", "capture", "outer",     "edge",
    "capsae",  "seed",  "piped",   "now",   "cond",    "coalesce", "edges", "interp", "match",  "context"};
static_assert(std::size(kKindWords) == std::variant_size_v<Operand::Form>);

}  // namespace

// The choosing, interpolated and piped forms: what of their parts cannot run.
static std::optional<std::optional<std::string>> choice_support(const Operand& operand) {
  using Answer = std::optional<std::string>;
  // The outer optional says whether the form belongs here, the inner one what cannot run. Both
  // outcomes are asked, as the test has no value yet.
  if (const auto* c = std::get_if<Operand::Cond>(&operand.form)) {
    if (auto what = unsupported_in_condition(*c->test)) return what;
    if (auto what = unsupported_in_operand(*c->then)) return what;
    return unsupported_in_operand(*c->otherwise);
  }
  if (std::holds_alternative<Operand::Coalesce>(operand.form)) {
    Answer what;
    chain::each_right_term<Operand::Coalesce>(operand, [&what](const Operand& side) {
      what = unsupported_in_operand(side);
      // Stops at the first term with an answer; a later term that can run would otherwise
      // overwrite it with nothing.
      return !what;
    });
    return what;
  }
  if (const auto* m = std::get_if<Operand::Match>(&operand.form)) {
    if (auto what = unsupported_in_operand(*m->subject)) return what;
    for (const MatchArm& arm : m->arms) {
      if (auto what = unsupported_in_operand(*arm.key)) return what;
      if (auto what = unsupported_in_operand(*arm.result)) return what;
    }
    return unsupported_in_operand(*m->otherwise);
  }
  if (const auto* interp = std::get_if<Operand::Interp>(&operand.form)) {
    for (const InterpPart& part : interp->parts) {
      if (const auto* h = std::get_if<InterpPart::Hole>(&part.form)) {
        if (auto what = unsupported_in_operand(*h->value)) return what;
      } else if (const auto* s = std::get_if<InterpPart::Strict>(&part.form)) {
        if (auto what = unsupported_in_operand(*s->value)) return what;
      } else if (const auto* d = std::get_if<InterpPart::Default>(&part.form)) {
        if (auto what = unsupported_in_operand(*d->value)) return what;
        if (auto what = unsupported_in_operand(*d->fallback)) return what;
      }
    }
    // An engaged outer optional around an empty answer: handled, and all of it runs. A plain
    // nullopt would send the caller on to its last line, which would report index 29, "the
    // 'interp' operand in conditions".
    return Answer{};
  }
  if (const auto* p = std::get_if<Operand::Piped>(&operand.form)) {
    if (auto what = unsupported_in_operand(*p->base)) return what;
    for (const Command& stage : p->commands) {
      if (auto what = commands::unsupported_stage(stage)) return what;
    }
    return Answer{};
  }
  return std::nullopt;
}

std::optional<std::string> unsupported_in_operand(const Operand& given) {
  // Field, index and metadata reads run over whatever runs; a chain of them
  // nests as deep as it is long, so its base is found in a loop.
  const Operand* read = &given;
  while (is_postfix_read(*read)) read = &postfix_base(*read);
  // For "$_:a:b[1]" the loop drops the index, then b, then a, and only "$_" is checked from here
  // on.
  const Operand& operand = *read;
  if (std::holds_alternative<Operand::Literal>(operand.form)) return std::nullopt;
  if (std::holds_alternative<Operand::Capture>(operand.form)) return std::nullopt;
  if (std::holds_alternative<Operand::Captures>(operand.form)) return std::nullopt;
  if (const auto* path = std::get_if<Operand::Path>(&operand.form)) {
    return commands::unsupported_in_branch(path->branch);
  }
  if (const auto* list = std::get_if<Operand::List>(&operand.form)) {
    for (const Box<Operand>& item : list->items) {
      if (auto what = unsupported_in_operand(*item)) return what;
    }
    return std::nullopt;
  }
  if (const auto* parens = std::get_if<Operand::Parens>(&operand.form)) {
    return unsupported_in_condition(*parens->condition);
  }
  if (const auto* bound = std::get_if<Operand::Context>(&operand.form)) return commands::unsupported_in_steps(bound->elements);
  if (is_computed_form(operand)) return unsupported_in_computed(operand);
  // Tests the outer optional only, so an empty inner answer still ends the search here.
  if (auto chosen = choice_support(operand)) return *chosen;
  if (auto context = context_operand_support(operand, [](const Operand& o) { return unsupported_in_operand(o); })) {
    return *context;
  }
  // Reached only by a form that no check above claimed.
  return "the '" + std::string(kKindWords[operand.form.index()]) + "' operand in conditions";
}

// Link is the connective of the chain. A term built with the other one, such as "a && b" inside an
// "||" chain, goes back through unsupported_in_condition and is walked as a chain of its own.
template <class Link>
static std::optional<std::string> first_unsupported_term(const Predicate& condition) {
  std::optional<std::string> what;
  chain::each_left_term<Link>(condition, [&what](const Predicate& term) {
    what = unsupported_in_condition(term);
    return !what;
  });
  return what;
}

std::optional<std::string> unsupported_in_condition(const Predicate& condition) {
  // Chains of "||" and "&&" term by term: they nest as deep as they are long.
  if (std::holds_alternative<Predicate::Or>(condition.form)) return first_unsupported_term<Predicate::Or>(condition);
  if (std::holds_alternative<Predicate::And>(condition.form)) return first_unsupported_term<Predicate::And>(condition);
  if (const auto* n = std::get_if<Predicate::Not>(&condition.form)) return unsupported_in_condition(*n->operand);
  if (const auto* t = std::get_if<Predicate::Truthy>(&condition.form)) return unsupported_in_operand(*t->operand);
  // Compare must be the only form left at this point, since std::get throws on another one.
  const auto& c = std::get<Predicate::Compare>(condition.form);
  // A pattern is accepted as the right side of a comparison without being asked itself; on the
  // left it gets no such exception.
  if (std::holds_alternative<Operand::Pattern>(c.right->form)) return unsupported_in_operand(*c.left);
  if (auto what = unsupported_in_operand(*c.left)) return what;
  return unsupported_in_operand(*c.right);
}

}  // namespace vesko::operand
