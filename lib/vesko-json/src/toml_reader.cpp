#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <toml++/toml.h>

#include "vesko-json/src/yaml_toml.hpp"

namespace vesko::json {

namespace {

std::string at(const toml::source_position& p) {
  return " at line " + std::to_string(p.line) + " column " + std::to_string(p.column);
}

template <class T>
std::string text_of(const T& v) {
  std::ostringstream out;
  out << v;
  return out.str();
}

bool before(const toml::source_position& a, const toml::source_position& b) {
  return a.line != b.line ? a.line < b.line : a.column < b.column;
}

class TomlConverter {
 public:
  // False when the nesting passes the bound; error_ then says where.
  bool convert(const toml::node& n, TreeValue& out, std::size_t depth) {
    if (const auto* t = n.as_table()) {
      if (!enter(n, depth)) return false;
      out = TreeValue::object();
      // The table keeps its keys sorted; document order comes from the
      // positions where each key was written.
      std::vector<std::pair<const toml::key*, const toml::node*>> members;
      for (const auto& [k, v] : *t) members.emplace_back(&k, &v);
      std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
        return before(position(*a.first, *a.second), position(*b.first, *b.second));
      });
      for (const auto& [k, v] : members) {
        TreeValue child;
        if (!convert(*v, child, depth + 1)) return false;
        out.members.emplace_back(std::string(k->str()), std::move(child));
      }
      return true;
    }
    if (const auto* a = n.as_array()) {
      if (!enter(n, depth)) return false;
      out = TreeValue::array();
      for (const auto& e : *a) {
        TreeValue child;
        if (!convert(e, child, depth + 1)) return false;
        out.items.push_back(std::move(child));
      }
      return true;
    }
    if (const auto* s = n.as_string()) out = TreeValue::string(s->get());
    else if (const auto* i = n.as_integer()) out = TreeValue::integer(i->get());
    else if (const auto* f = n.as_floating_point()) out = TreeValue::floating(f->get());
    else if (const auto* b = n.as_boolean()) out = TreeValue::boolean(b->get());
    else if (const auto* d = n.as_date()) out = TreeValue::string(text_of(d->get()));
    else if (const auto* tm = n.as_time()) out = TreeValue::string(text_of(tm->get()));
    else if (const auto* dt = n.as_date_time()) out = TreeValue::string(text_of(dt->get()));
    return true;
  }

  ReadError error_;

 private:
  static toml::source_position position(const toml::key& k, const toml::node& v) {
    const auto& kp = k.source().begin;
    return kp.line ? kp : v.source().begin;
  }

  bool enter(const toml::node& n, std::size_t depth) {
    if (depth < kMaxTreeDepth) return true;
    error_ = ReadError{"nesting deeper than " + std::to_string(kMaxTreeDepth) + " levels" + at(n.source().begin), 0, 0};
    return false;
  }
};

}  // namespace

ReadResult<TreeValue> read_toml(std::string_view text) {
  toml::table table;
  try {
    table = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return std::unexpected(ReadError{std::string(e.description()) + at(e.source().begin), 0, 0});
  }
  TomlConverter conv;
  TreeValue out;
  if (!conv.convert(table, out, 0)) return std::unexpected(std::move(conv.error_));
  return out;
}

}  // namespace vesko::json
