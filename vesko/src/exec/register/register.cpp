#include "exec/register/register.hpp"

#include <fmt/format.h>

#include "value/siphash.hpp"

namespace vesko::registers {

namespace {

constexpr std::size_t kListDisplayMax = 15;

}  // namespace

const Register* select_register(const std::vector<Register>& regs, const RegisterRef& ref) {
  if (regs.empty()) return nullptr;
  if (std::holds_alternative<RegisterRef::Last>(ref.form)) return &regs.back();
  if (const auto* p = std::get_if<RegisterRef::Position>(&ref.form)) {
    const std::uint64_t n = p->n == 0 ? 1 : p->n;
    return n <= regs.size() ? &regs[n - 1] : nullptr;
  }
  if (const auto* nm = std::get_if<RegisterRef::Name>(&ref.form)) {
    for (auto it = regs.rbegin(); it != regs.rend(); ++it) {
      if (it->name && *it->name == nm->name) return &*it;
    }
  }
  return nullptr;
}

namespace {

Value record_of(const std::vector<Register>& regs, bool full) {
  Record fields;
  for (auto& [key, r] : record_view(regs, full)) fields.push_back(Field{std::move(key), r->value()});
  return Value::of_record(std::move(fields));
}

NodeList record_nodes(const std::vector<Register>& regs, bool full) {
  NodeListParts parts;
  for (auto& [key, r] : record_view(regs, full)) parts.emplace_back(std::move(key), r->origin);
  return NodeList::from_parts(std::move(parts));
}

}  // namespace

std::vector<std::pair<std::string, const Register*>> record_view(const std::vector<Register>& regs, bool full) {
  std::vector<std::pair<std::string, const Register*>> out;
  for (std::size_t i = 0; i < regs.size(); ++i) {
    const Register& r = regs[i];
    std::string key;
    if (r.name) key = *r.name;
    else if (full) key = "." + std::to_string(i + 1);
    else continue;
    bool replaced = false;
    for (auto& entry : out) {
      if (entry.first == key) {
        entry.second = &r;
        replaced = true;
        break;
      }
    }
    if (!replaced) out.emplace_back(std::move(key), &r);
  }
  return out;
}


Value value_of(const std::vector<Register>& regs, const RegisterRef& ref) {
  if (std::holds_alternative<RegisterRef::AllValues>(ref.form)) {
    std::vector<Value> items;
    items.reserve(regs.size());
    for (const Register& r : regs) items.push_back(r.value());
    return Value::of_list(std::move(items));
  }
  if (std::holds_alternative<RegisterRef::NamedRecord>(ref.form)) return record_of(regs, false);
  if (std::holds_alternative<RegisterRef::FullRecord>(ref.form)) return record_of(regs, true);
  const Register* r = select_register(regs, ref);
  return r != nullptr ? r->value() : Value::null();
}

NodeList nodes_of(const std::vector<Register>& regs, const RegisterRef& ref) {
  if (std::holds_alternative<RegisterRef::AllValues>(ref.form)) {
    std::vector<NodeList> lists;
    lists.reserve(regs.size());
    for (const Register& r : regs) lists.push_back(r.origin);
    return NodeList::from_elements(std::move(lists));
  }
  if (std::holds_alternative<RegisterRef::NamedRecord>(ref.form)) return record_nodes(regs, false);
  if (std::holds_alternative<RegisterRef::FullRecord>(ref.form)) return record_nodes(regs, true);
  const Register* r = select_register(regs, ref);
  return r != nullptr ? r->origin : NodeList{};
}

BareNodeList union_origins(std::span<const BareNodeList* const> lists) {
  BareNodeList out;
  for (const BareNodeList* l : lists) out.extend_unique(*l);
  return out;
}

BareNodeList register_origins(const std::vector<Register>& regs, const RegisterRef& ref) {
  if (const Register* r = select_register(regs, ref)) return r->origin.head();
  std::vector<const BareNodeList*> lists;
  if (std::holds_alternative<RegisterRef::AllValues>(ref.form)) {
    lists.reserve(regs.size());
    for (const Register& r : regs) lists.push_back(&r.origin);
  } else if (std::holds_alternative<RegisterRef::NamedRecord>(ref.form) ||
             std::holds_alternative<RegisterRef::FullRecord>(ref.form)) {
    const auto view = record_view(regs, std::holds_alternative<RegisterRef::FullRecord>(ref.form));
    lists.reserve(view.size());
    for (const auto& entry : view) lists.push_back(&entry.second->origin);
  }
  return union_origins(lists);
}

NodeList register_field_origins(const std::vector<Register>& regs, const RegisterRef& ref, std::string_view field) {
  if (const Register* r = select_register(regs, ref)) return r->origin.part_named(field);
  const bool one_form = std::holds_alternative<RegisterRef::Last>(ref.form) ||
                        std::holds_alternative<RegisterRef::Position>(ref.form) ||
                        std::holds_alternative<RegisterRef::Name>(ref.form);
  if (one_form) return NodeList{};
  return nodes_of(regs, ref).part_named(field);
}

std::vector<std::pair<std::string, Value>> named_record(const std::vector<Register>& regs) {
  std::vector<std::pair<std::string, Value>> out;
  for (auto& [key, r] : record_view(regs, false)) out.emplace_back(std::move(key), r->value());
  return out;
}

std::vector<std::pair<std::optional<std::string>, std::string>> display_pairs(const std::vector<Register>& regs) {
  std::vector<std::pair<std::optional<std::string>, std::string>> out;
  out.reserve(regs.size());
  for (const Register& r : regs) out.emplace_back(r.name, display_value(r.value()));
  return out;
}

std::string display_value(const Value& v) {
  if (v.is_list() && v.list().size() > kListDisplayMax) {
    return fmt::format("@list:{}:{:016x}", v.list().size(), list_hash(v));
  }
  return value::display_text(v);
}

std::uint64_t list_hash(const Value& list) {
  // The memo keys by the list's serial, which no other list ever gets: a
  // freed list simply never matches again, and nothing keeps it alive.
  struct Memo {
    std::uint64_t serial = 0;
    std::uint64_t hash = 0;
  };
  thread_local Memo memo;
  const std::uint64_t serial = list.list_serial();
  if (serial != 0 && serial == memo.serial) return memo.hash;

  SipHasher13 h(0, 0);
  std::string text;
  const unsigned char end = 0xFF;
  for (const Value& item : list.list()) {
    text.clear();
    value::write_text(item, text);
    h.update(text);
    h.update(&end, 1);
  }
  memo = Memo{serial, h.finish()};
  return memo.hash;
}

}  // namespace vesko::registers
