#include "exec/commands/commands.hpp"

#include <algorithm>
#include <limits>

#include "exec/commands/function_args.hpp"
#include "reflect/analyses.hpp"
#include "stdlib/stdlib.hpp"

namespace vesko::commands {

namespace {

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool qualified(std::string_view name) {
  const auto colon = name.find(':');
  return colon != std::string_view::npos && colon > 0 && colon + 1 < name.size();
}

using stdlib::is_stream_function;

// Whether the stage reads its whole input: the capsae list ('@*'), a peer
// register, the context lookup or the arrived edges of the input. Sub-query
// stages are not entered.
class WholeInputProbe : public reflect::SyntaxVisitor {
 public:
  bool found = false;

 protected:
  void visit_command(const Command& command) override {
    if (command.tag() != CommandTag::PushBody) walk_command(command);
  }
  void visit_operand(const Operand& operand) override {
    switch (operand.kind()) {
      case OperandKind::Capsae:
      case OperandKind::PeerReg:
      case OperandKind::Edge: found = true; return;
      default: walk_operand(operand);
    }
  }
};

// Whether an operand may read the topic of the capsa it runs for: any form
// not known to leave it unread counts as a read.
class TopicProbe : public reflect::SyntaxVisitor {
 public:
  bool found = false;

 protected:
  void visit_command(const Command& command) override {
    if (found) return;
    if (command.tag() == CommandTag::PushBody) {
      found = true;
      return;
    }
    walk_command(command);
  }
  void visit_operand(const Operand& operand) override {
    if (found) return;
    switch (operand.kind()) {
      case OperandKind::Literal:
      case OperandKind::Arith:
      case OperandKind::Neg:
      case OperandKind::Parens:
      case OperandKind::Path:
      case OperandKind::Field:
      case OperandKind::Piped:
      case OperandKind::List:
      case OperandKind::Cond:
      case OperandKind::Coalesce:
      case OperandKind::Interp:
      case OperandKind::Range:
      case OperandKind::Index:
      case OperandKind::Ordinal:
      case OperandKind::Now: walk_operand(operand); return;
      case OperandKind::Recall:
        // A named register; the other recalls may stand for the topic.
        if (std::holds_alternative<RegisterRef::Name>(std::get<Operand::Recall>(operand.form).reg.form)) return;
        found = true;
        return;
      default: found = true; return;
    }
  }
};

}  // namespace

bool stage_reads_topic(const Command& command) {
  TopicProbe probe;
  probe.walk_command(command);
  return probe.found;
}

bool keeps_member_topics(const Command& command) {
  if (const auto* select = std::get_if<Command::Select>(&command.stage)) {
    return !std::holds_alternative<BracketPredicate::Where>(select->position.form);
  }
  if (const auto* aggregate = std::get_if<Command::Aggregate>(&command.stage)) {
    const NamedCall& call = aggregate->call;
    if (call.name == "count") return call.operands.empty();
    return one_of(call.name, {"first", "last", "reverse", "ungroup"});
  }
  const auto* named = std::get_if<Command::Named>(&command.stage);
  if (named == nullptr) return false;
  if (named->call.name == "count") return named->call.operands.empty();
  if (named->call.name != "rec" && named->call.name != "record") return false;
  return !reads_whole_input(command) && !stage_reads_topic(command);
}

bool keeps_read_topics(const Command& command) {
  if (command.tag() == CommandTag::Recall) return true;
  if (const auto* expr = std::get_if<Command::Expr>(&command.stage)) {
    return std::holds_alternative<Operand::Recall>(expr->value->form);
  }
  if (const auto* select = std::get_if<Command::Select>(&command.stage)) {
    return !std::holds_alternative<BracketPredicate::Where>(select->position.form);
  }
  const auto* aggregate = std::get_if<Command::Aggregate>(&command.stage);
  if (aggregate == nullptr) return false;
  const NamedCall& call = aggregate->call;
  if (call.name == "count") return call.operands.empty();
  return one_of(call.name, {"first", "last", "reverse"});
}

Route route_named(std::string_view name, bool untopped) {
  if (one_of(name, {"xml", "json", "jsonl", "link", "tesk", "html", "markdown", "conllu", "pelta"})) {
    return Route::Render;
  }
  if (qualified(name)) return Route::Qualified;
  if (name == "sh") return Route::Shell;
  if (name == "rec" || name == "record") return Route::Record;
  if (name == "default") return Route::Default;
  if (stdlib::is_keyed_function(name)) return Route::Keyed;
  if (stdlib::is_pairwise_measure(name)) return Route::Pairwise;
  if (name == "#" && untopped) return Route::ReadTables;
  if (is_stream_function(name) && !one_of(name, {"csv", "table", "number", "ngrams", "pretty"})) {
    return Route::StreamFunction;
  }
  return Route::PerCapsa;
}

Route route_aggregate(std::string_view name) {
  if (qualified(name)) return Route::Qualified;
  if (one_of(name, {"shift", "window", "zscore", "number", "ungroup", "outline", "timeline"})) return Route::Context;
  if (stdlib::is_pairwise_measure(name)) return Route::Pairwise;
  if (stdlib::is_keyed_function(name)) return Route::Keyed;
  if (one_of(name, {"sort", "last", "first", "unique", "reverse"})) return Route::Order;
  // "jaccard" with operand arguments has them replaced by their values
  // first; without them, and after that, it is an aggregate like the rest.
  return Route::Aggregate;
}

bool reads_whole_input(const Command& command) {
  if (command.tag() == CommandTag::PushBody) return false;
  WholeInputProbe probe;
  probe.walk_command(command);
  return probe.found;
}

std::vector<std::string> stage_property_names(const Command& command) {
  if (command.tag() == CommandTag::PushBody) return {};
  reflect::PropertyReadCollector names;
  names.walk_command(command);
  return std::move(names.names);
}

StageScan scan_stage(const Command& command) { return StageScan{reads_whole_input(command), stage_property_names(command)}; }

std::vector<CapsaSummary> fixpoint_summary(const std::vector<CapsaItem>& capsae) {
  std::vector<CapsaSummary> out;
  out.reserve(capsae.size());
  for (const CapsaItem& c : capsae) out.push_back(CapsaSummary{c.node, c.topic, registers::named_record(c.registers().view())});
  return out;
}

bool same_summary(const std::vector<CapsaSummary>& a, const std::vector<CapsaSummary>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const CapsaSummary& x = a[i];
    const CapsaSummary& y = b[i];
    if (x.node != y.node || x.topic.has_value() != y.topic.has_value()) return false;
    if (x.topic && !value::equals(*x.topic, *y.topic)) return false;
    if (x.view.size() != y.view.size()) return false;
    for (std::size_t k = 0; k < x.view.size(); ++k) {
      if (x.view[k].first != y.view[k].first || !value::equals(x.view[k].second, y.view[k].second)) return false;
    }
  }
  return true;
}

std::uint64_t loop_bound() { return run::quantifier_bound().value_or(32); }

std::optional<std::string> loop_bound_refusal(const Command::Repeat& loop, std::uint64_t bound) {
  if (loop.max && *loop.max > bound) {
    return "the loop's explicit ceiling (" + std::to_string(*loop.max) + ") exceeds the quantifier bound (" +
           std::to_string(bound) + "); raise --quantifier-bound";
  }
  if (loop.min > bound) {
    return "the loop's minimum (" + std::to_string(loop.min) + ") exceeds the quantifier bound (" +
           std::to_string(bound) + "); raise --quantifier-bound";
  }
  return std::nullopt;
}

void select_positions(std::vector<CapsaItem>& capsae, const BracketPredicate& selector) {
  // Bounds are compared against the list's length before any sum is formed,
  // so positions at the 64-bit limits select without overflow.
  const std::uint64_t n = capsae.size();
  const auto from_end = [n](std::int64_t p) -> std::optional<std::uint64_t> {
    // 0-based index of the negative position p, none before the first.
    const std::uint64_t back = p == std::numeric_limits<std::int64_t>::min()
                                   ? std::uint64_t{1} << 63
                                   : static_cast<std::uint64_t>(-p);
    if (back > n) return std::nullopt;
    return n - back;
  };
  std::uint64_t s = 0;
  std::uint64_t e = 0;  // exclusive
  if (const auto* ix = std::get_if<BracketPredicate::Index>(&selector.form)) {
    const std::int64_t p = ix->value;
    std::optional<std::uint64_t> at;
    if (p >= 1 && static_cast<std::uint64_t>(p) <= n) at = static_cast<std::uint64_t>(p) - 1;
    if (p < 0) at = from_end(p);
    if (!at) {
      capsae.clear();
      return;
    }
    s = *at;
    e = s + 1;
  } else if (const auto* r = std::get_if<BracketPredicate::Range>(&selector.form)) {
    if (r->from && *r->from >= 1) {
      s = static_cast<std::uint64_t>(*r->from) - 1;
    } else if (r->from && *r->from < 0) {
      s = from_end(*r->from).value_or(0);
    }
    if (!r->to) {
      e = n;
    } else if (*r->to == 0) {
      e = 0;
    } else if (*r->to >= 1) {
      e = std::min<std::uint64_t>(n, static_cast<std::uint64_t>(*r->to));
    } else {
      const auto last = from_end(*r->to);
      e = last ? *last + 1 : 0;
    }
  } else {
    return;
  }
  if (s >= e) {
    capsae.clear();
    return;
  }
  if (s > 0) std::move(capsae.begin() + static_cast<std::ptrdiff_t>(s), capsae.begin() + static_cast<std::ptrdiff_t>(e),
                       capsae.begin());
  capsae.resize(e - s);
}

}  // namespace vesko::commands
