#pragma once
// The registers a capsa carries: values that pipeline stages file on it and
// that later stages, operands and functions read back, by position, by name,
// all at once, or as a record; and their short display texts.
//
// The module `register/` (namespace `vesko::registers`, since `register` is a
// C++ keyword) holds register selection, the origins of what an accessor reads
// (`register_origins`, `register_field_origins`, `union_origins`) and these
// display texts. It may call `exec/context/` and `value/`.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "exec/context/node_list.hpp"
#include "value/value.hpp"

namespace vesko::registers {

struct Register {
  NodeList origin;                 // the nodes the value came from
  std::optional<std::string> name;  // absent for a positional push
  Value held;  // the value, unless it is still to be made (`make`)
  NodeRef at;  // the capsa's node when the register was filed
  // The node whose reading the value is, where it is one node read whole
  // ('.r($_)' of a node): '| xml' of that value writes the node as read.
  std::optional<NodeId> node_read{};
  // A register of one node's reading filed where nothing may read it holds
  // the node alone: its content is made from `doc` each time it is read, so
  // rows that are only moved or counted keep no content.
  Value (*make)(const void* doc, NodeId node) = nullptr;
  const void* doc = nullptr;

  Value value() const { return make != nullptr ? make(doc, *node_read) : held; }
  bool unmade() const { return make != nullptr; }
  // Both hold the same node's reading unmade: equal without making either.
  bool same_reading(const Register& o) const {
    return make != nullptr && make == o.make && doc == o.doc && node_read == o.node_read;
  }
};

// Which registers an operand or a stage asks for.
struct RegisterRef {
  struct Last {};
  struct Position {
    std::uint64_t n = 1;  // 1-based; 0 counts as 1
  };
  struct Name {
    std::string name;
  };
  struct AllValues {};
  struct NamedRecord {};
  struct FullRecord {};
  std::variant<Last, Position, Name, AllValues, NamedRecord, FullRecord> form;
};

Value value_of(const std::vector<Register>& regs, const RegisterRef& ref);
NodeList nodes_of(const std::vector<Register>& regs, const RegisterRef& ref);
// The register view: (key, register) with a repeated key keeping its first
// position and taking the later register. `full` keys unnamed registers by
// "." and their 1-based position; otherwise they are left out.
std::vector<std::pair<std::string, const Register*>> record_view(const std::vector<Register>& regs, bool full);
// The one register `$.`, `$.N` or `$.name` reads; none for the other forms,
// an empty sequence, a position past the count or a name no register has.
const Register* select_register(const std::vector<Register>& regs, const RegisterRef& ref);
// The nodes an accessor's value came from: the register's for the single
// forms; for `@.`, `%.` and `%%.` the union of the registers the view keeps
// (a register shadowed by a later one of its name adds nothing).
BareNodeList register_origins(const std::vector<Register>& regs, const RegisterRef& ref);
// The nodes of one field of what an accessor reads: the field's own list
// when the register recorded one, else the whole register's (or view's)
// nodes; empty when the accessor selects nothing.
NodeList register_field_origins(const std::vector<Register>& regs, const RegisterRef& ref, std::string_view field);
// The lists' references united in order (eight kept, the rest counted),
// their own counts added; every count saturates.
BareNodeList union_origins(std::span<const BareNodeList* const> lists);
// The named registers folded by name: a name keeps the position of its first
// register and the value of its last.
std::vector<std::pair<std::string, Value>> named_record(const std::vector<Register>& regs);
// Per register in filing order: its name and the display text of its value.
std::vector<std::pair<std::optional<std::string>, std::string>> display_pairs(const std::vector<Register>& regs);
// The value's text form; a list of more than 15 elements as "@list:N:hash".
std::string display_value(const Value& v);
// SipHash-1-3 (key 0, 0) over each element's text form followed by 0xFF. The
// thread remembers the last list it hashed by the list's identity, without
// keeping the list alive.
std::uint64_t list_hash(const Value& list);

}  // namespace vesko::registers
