#pragma once
// Stages that take a capsa apart: the spread '| ...' (one capsa per item of
// a list topic) and '@| ungroup' (a group capsa becomes its members).

#include <cstddef>
#include <vector>

#include "exec/context/capsa.hpp"

namespace vesko::commands {

// One node list per element position in [from, to). For a list topic,
// element i has the part labelled i (looked for at position i first, so a
// list built from a stream is read in one pass), else the list's head with
// no parts; a single value gets the whole node list, parts shared.
std::vector<NodeList> element_node_lists(const NodeList& nodes, bool is_list, std::size_t from, std::size_t to);

// '| ...' and, with `outer`, '| ...?' (a capsa with nothing to spread is
// kept once with a null topic).
void spread_stage(std::vector<CapsaItem>& capsae, bool outer);

// The members with copies of the group's registers after their own.
void inherit_group_registers(std::vector<CapsaItem>& members, const std::vector<registers::Register>& group);

// '@| ungroup': each group capsa is replaced by its members, one level.
void ungroup_stage(std::vector<CapsaItem>& capsae);

}  // namespace vesko::commands
