#pragma once
// The piped operand "(x | stages)": the source made into capsae, the stages
// run over them by the pipeline's own dispatcher, one value per capsa that
// comes out (its topic; without one its node's content, or true where a
// condition tests the pipe). The body runs stages, so it is
// written in piped_impl.hpp, included at the end of
// exec/correlate/correlate.hpp where the dispatcher is complete.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/adapter.hpp"
#include "ast/ast.hpp"
#include "value/value.hpp"

namespace vesko {
struct CapsaItem;
}  // namespace vesko

namespace vesko::steps {
struct CondScope;
enum class NodeYield : std::uint8_t;
}  // namespace vesko::steps

namespace vesko::operand {

template <class Doc>
void eval_piped(const Doc& doc, NodeId node, const Operand::Piped& piped, const steps::CondScope& scope,
                steps::NodeYield yield, std::vector<Value>& out);

// The operand read on each capsa of `members` (a group's members, or the
// input of a whole-stream evaluation) in turn, its values appended in
// member order; its whole-stream pipes are read once, over all members,
// against `node` in `scope`.
template <class Doc>
void eval_per_member(const Doc& doc, NodeId node, const Operand& operand, std::span<const CapsaItem> members,
                     const steps::CondScope& scope, steps::NodeYield yield, std::vector<Value>& out);

// The pipes of an expression read on each member that a whole-stream stage
// closes ("(::q @| sum)"): not those inside another pipe's stages, which
// run over that pipe's own capsae.
std::vector<const Operand*> closed_pipes(const Operand& operand);

// Whether the source reads a group's members through a relative path of its
// own or a pipe that gives one value per member (not through one that a
// whole-stream stage closes, which stands for one value): such a source
// stands for one value per member, not for the group as one.
bool reads_members(const Operand& source);

// The number of stages before the pipe's first whole-stream stage (all of
// them when it has none): over a group's members these run per member.
std::size_t open_stages(const Operand::Piped& piped);
// Whether a per-capsa call among the first `count` stages takes an operand
// argument that reads the members ("round(::t; ::d)" in a group): such a
// call is read on each member, its argument with it.
bool binds_members(const Operand::Piped& piped, std::size_t count);
// The closed pipes of the source and of those calls' arguments.
std::vector<const Operand*> closed_pipes_of(const Operand::Piped& piped, std::size_t count);
// The refusal of an operand argument that reads the members where the call
// has one value to work on (after a whole-stream stage, or on a group's
// capsa): never the first member's value.
std::string member_argument_refusal(std::string_view function, const Operand& argument);

// Whether a stage inside an operand pipe gets one list spread into its
// elements first: the named aggregates and the selections.
bool spreads_list(const Command& stage);

// The call with every operand argument replaced by `values` in order (one per
// operand argument), the rest as written; for per-capsa functions other than
// records, whose arguments are read once for the whole pipe.
NamedCall bind_arguments(const NamedCall& call, std::vector<Value> values);
// Whether the stage is such a call with an operand argument.
const NamedCall* outer_bound_call(const Command& stage);

}  // namespace vesko::operand
