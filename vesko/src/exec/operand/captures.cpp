/*
 * Turns the sides of a comparison into capture texts and moves them to and from capsas.
 * ComputedSides keeps the sides an evaluation produced, found again by the comparison's address;
 * captures_of_match compiles the pattern and copies out the groups of the first left value that
 * matches. file_captures stores them on the capsa, and capture_value and captures_record read them
 * through a CaptureScope, which only points at the texts and does not own them.
 */
#include "exec/operand/captures.hpp"

#include "exec/compare/compare.hpp"
#include "exec/run/run.hpp"
#include "exec/text/text.hpp"
#include "reflect/analyses.hpp"

namespace vesko::operand {

void ComputedSides::keep(const Predicate::Compare* compare, std::span<const Value> left,
                         std::span<const Value> right) {
  // One comparison has at most one live slot, so keeping it again overwrites its earlier sides.
  // Entries from used_ on may still carry an old compare pointer after clear(), which is why this
  // loop and the one in find() stop at used_ and not at the vector's end.
  ComputedSide* slot = nullptr;
  for (std::size_t i = 0; i < used_; ++i) {
    if (sides_[i].compare == compare) slot = &sides_[i];
  }
  if (slot == nullptr) {
    if (used_ == sides_.size()) sides_.emplace_back();
    slot = &sides_[used_++];
  }
  slot->compare = compare;
  slot->left.assign(left.begin(), left.end());
  slot->right = right.empty() ? Value::null() : right.front();
}

const ComputedSide* ComputedSides::find(const Predicate::Compare* compare) const {
  for (std::size_t i = 0; i < used_; ++i) {
    if (sides_[i].compare == compare) return &sides_[i];
  }
  return nullptr;
}

namespace {

std::string group_text(std::string_view subject, const std::optional<Regex::Span>& span) {
  if (!span) return {};
  return std::string(subject.substr(span->begin, span->end - span->begin));
}

}  // namespace

std::vector<std::string> group_texts(std::string_view subject, const Regex::Groups& groups) {
  std::vector<std::string> out;
  // Entry 0 is the whole match, so a size of 1 means no groups; the check also keeps the
  // subtraction below from wrapping on an empty vector.
  if (groups.size() <= 1) return out;
  out.reserve(groups.size() - 1);
  for (std::size_t i = 1; i < groups.size(); ++i) out.push_back(group_text(subject, groups[i]));
  return out;
}

std::vector<NamedCapture> named_group_texts(std::string_view subject, const Regex::Groups& groups,
                                            const std::vector<std::optional<std::string>>& names) {
  std::vector<NamedCapture> out;
  for (std::size_t i = 1; i < names.size(); ++i) {
    if (!names[i]) continue;
    // Names are indexed like the groups, and a named group past the end of groups still gets its
    // pair, with empty text.
    out.emplace_back(*names[i], i < groups.size() ? group_text(subject, groups[i]) : std::string());
  }
  return out;
}

bool pattern_has_groups(const Value& right) {
  std::string buffer;
  const std::optional<Regex> regex = text::compiled_pattern(compare::text_form(right, buffer));
  return regex && regex->group_count() > 0;
}

std::optional<CaptureSet> captures_of_match(std::span<const Value> left, const Value& right) {
  std::string pattern_buffer;
  const std::optional<Regex> regex = text::compiled_pattern(compare::text_form(right, pattern_buffer));
  if (!regex || regex->group_count() == 0) return std::nullopt;
  Regex::Groups groups;
  std::string subject_buffer;
  for (const Value& v : left) {
    // Null is searched as its text form, the empty text.
    const std::string_view subject = compare::text_form(v, subject_buffer);
    switch (regex->search(subject, 0, &groups)) {
      case Regex::Outcome::Match:
        return CaptureSet{group_texts(subject, groups), named_group_texts(subject, groups, regex->group_names())};
      case Regex::Outcome::NoMatch:
      // This break leaves the switch only: a subject that cannot be searched is passed over like
      // one without a match, and the next left value is tried.
      case Regex::Outcome::BadSubject: break;
      case Regex::Outcome::LimitExceeded:
        // Not knowing is no "no match": the run is refused.
        run::note_diagnostic(regex->limit_diagnostic("a comparison"));
        return std::nullopt;
    }
  }
  return std::nullopt;
}

Value capture_value(const steps::CaptureScope& scope, std::uint64_t group) {
  // The test for 0 comes first because group - 1 would wrap. With two texts, group 2 reads index 1
  // and group 3 gives Null.
  if (group == 0 || scope.texts == nullptr || group > scope.texts->size()) return Value::null();
  return Value::of_text((*scope.texts)[group - 1]);
}

Value captures_record(const steps::CaptureScope& scope) {
  Record fields;
  if (scope.named != nullptr) {
    fields.reserve(scope.named->size());
    for (const NamedCapture& c : *scope.named) fields.push_back(Field{c.first, Value::of_text(c.second)});
  }
  return Value::of_record(std::move(fields));
}

bool has_effects(const Operand& operand) {
  reflect::ShellProbe shell;
  shell.walk_operand(operand);
  if (shell.found) return true;
  reflect::LibraryCallCollector calls;
  calls.walk_operand(operand);
  return !calls.calls.empty();
}

const Predicate* parenthesised_condition(const Predicate& condition) {
  const auto* truthy = std::get_if<Predicate::Truthy>(&condition.form);
  if (truthy == nullptr) return nullptr;
  const auto* parens = std::get_if<Operand::Parens>(&truthy->operand->form);
  return parens != nullptr ? parens->condition.get() : nullptr;
}

bool seeks_captures(const Predicate& condition) {
  // Nothing is evaluated, so the answer can be true for a pattern that turns out to have no
  // groups. Push order is free here, since one hit is enough; pattern_captures has to push right
  // before left to keep written order.
  std::vector<const Predicate*> pending{&condition};
  while (!pending.empty()) {
    const Predicate* p = pending.back();
    pending.pop_back();
    if (const auto* o = std::get_if<Predicate::Or>(&p->form)) {
      pending.push_back(o->left.get());
      pending.push_back(o->right.get());
    } else if (const auto* a = std::get_if<Predicate::And>(&p->form)) {
      pending.push_back(a->left.get());
      pending.push_back(a->right.get());
    } else if (const auto* n = std::get_if<Predicate::Not>(&p->form)) {
      pending.push_back(n->operand.get());
    } else if (const Predicate* inner = parenthesised_condition(*p)) {
      pending.push_back(inner);
    } else if (const auto* c = std::get_if<Predicate::Compare>(&p->form)) {
      if (c->op == CompareOp::Match && !std::holds_alternative<Operand::Pattern>(c->right->form)) return true;
    }
  }
  return false;
}

void file_captures(CapsaItem& capsa, std::optional<CaptureSet> found) {
  if (!found) return;
  // Both lists are set from the same match, even when it has no named groups.
  capsa.set_captures(std::move(found->texts));
  capsa.set_named_captures(std::move(found->named));
}

}  // namespace vesko::operand
