#include "adapter/layout_table.hpp"

#include <cstdint>
#include <string>

#include "value/value.hpp"

namespace vesko::layout {

namespace {

constexpr std::string_view kZoneWords[] = {"column", "region", "paragraph", "line"};

}  // namespace

std::string_view zone_word(std::uint8_t zone) { return zone < 4 ? kZoneWords[zone] : std::string_view(); }

std::span<const std::uint32_t> Table::children(NodeId id) const {
  if (id >= nodes_.size() || child_begin_.size() != nodes_.size() + 1) return {};
  const std::uint32_t from = child_begin_[id];
  return std::span<const std::uint32_t>(child_ids_).subspan(from, child_begin_[id + 1] - from);
}

std::optional<NodeId> Table::parent(NodeId id) const {
  if (id == 0 || id >= nodes_.size()) return std::nullopt;
  return NodeId{nodes_[id].parent};
}

std::string_view Table::text(NodeId id) const {
  if (id >= nodes_.size()) return {};
  const Node& n = nodes_[id];
  return std::string_view(texts_).substr(n.text, n.text_size);
}

AdapterText Table::name(NodeId id) const {
  if (id >= nodes_.size()) return {};
  switch (nodes_[id].kind) {
    case Kind::Root: return {};
    case Kind::Section: return AdapterText::lend("section");
    case Kind::Page: return AdapterText::lend("page");
    case Kind::Line: return AdapterText::lend("line");
    case Kind::Zone: return AdapterText::lend(zone_word(nodes_[id].tag));
  }
  return {};
}

bool Table::carries_line_text(NodeId id) const {
  if (id >= nodes_.size()) return false;
  const Node& n = nodes_[id];
  return n.kind == Kind::Line || (n.kind == Kind::Zone && n.tag == static_cast<std::uint8_t>(Zone::Line));
}

std::optional<Value> Table::property(NodeId id, std::string_view key, const Metadata& root_meta) const {
  const Node* n = node(id);
  if (!n) return std::nullopt;
  if (n->kind == Kind::Root) {
    for (const auto& [k, v] : root_meta) {
      if (k == key) return Value::of_text(v);
    }
  }
  if (key == "text") return joined_text(id);
  if (key == "lemma" && n->kind == Kind::Section) return Value::of_text(text(id));
  return std::nullopt;
}

std::vector<Property> Table::properties(NodeId id, const Metadata& root_meta) const {
  const Node* n = node(id);
  std::vector<Property> out;
  if (!n) return out;
  if (n->kind == Kind::Root) {
    out.reserve(root_meta.size());
    for (const auto& [k, v] : root_meta) out.push_back(Property{k, Value::of_text(v)});
  } else if (n->kind == Kind::Section) {
    out.push_back(Property{"lemma", Value::of_text(text(id))});
  }
  return out;
}

std::optional<Value> Table::joined_text(NodeId id) const {
  if (id >= nodes_.size()) return std::nullopt;
  if (carries_line_text(id)) return Value::of_text(text(id));
  // Depth first in child order with an explicit stack: the child lists are
  // pushed in reverse so the first child comes off first. A line-like node's
  // children (DjVu words never become nodes) are not entered.
  std::string joined;
  bool any = false;
  std::vector<std::uint32_t> stack;
  auto push_children = [&](NodeId n) {
    const auto kids = children(n);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  };
  push_children(id);
  while (!stack.empty()) {
    const std::uint32_t n = stack.back();
    stack.pop_back();
    if (carries_line_text(n)) {
      if (any) joined.push_back('\n');
      joined.append(text(n));
      any = true;
      continue;
    }
    push_children(n);
  }
  if (!any) return std::nullopt;
  return Value::of_text(joined);
}

std::string line_locator(std::uint32_t page, double y) {
  std::string out = "p" + std::to_string(page) + ":y";
  value::write_float_positional(y, out);
  return out;
}

std::string Table::locator(NodeId id) const {
  if (id >= nodes_.size()) return {};
  const Node& n = nodes_[id];
  switch (n.kind) {
    case Kind::Root: return "/";
    case Kind::Section: return "section '" + std::string(text(id)) + "'";
    case Kind::Page: return "page " + std::to_string(n.page);
    case Kind::Line: return line_locator(n.page, n.y);
    case Kind::Zone: {
      std::string out = "p" + std::to_string(n.page) + ":" + std::string(zone_word(n.tag)) + "@";
      value::write_float_positional(n.x, out);
      out.push_back(',');
      value::write_float_positional(n.y, out);
      return out;
    }
  }
  return {};
}

Builder::Builder() { table_.nodes_.push_back(Node{}); }

void Builder::reserve(std::size_t nodes, std::size_t text_bytes) {
  table_.nodes_.reserve(nodes);
  table_.texts_.reserve(text_bytes);
}

NodeId Builder::add(Node node, std::string_view text) {
  // Offsets are 32-bit: the views bound their text far below; past 4 GiB a
  // node would keep no text rather than alias another's.
  if (table_.texts_.size() + text.size() > UINT32_MAX) text = {};
  node.text = static_cast<std::uint32_t>(table_.texts_.size());
  node.text_size = static_cast<std::uint32_t>(text.size());
  table_.texts_.append(text);
  table_.nodes_.push_back(node);
  return table_.nodes_.size() - 1;
}

NodeId Builder::add_section(NodeId parent, std::string_view title, std::uint8_t level) {
  Node n;
  n.kind = Kind::Section;
  n.parent = static_cast<std::uint32_t>(parent);
  n.tag = level;
  return add(n, title);
}

NodeId Builder::add_page(NodeId parent, std::uint32_t page) {
  Node n;
  n.kind = Kind::Page;
  n.parent = static_cast<std::uint32_t>(parent);
  n.page = page;
  return add(n, {});
}

NodeId Builder::add_line(NodeId parent, std::string_view text, double x, double y, std::uint32_t page) {
  Node n;
  n.kind = Kind::Line;
  n.parent = static_cast<std::uint32_t>(parent);
  n.page = page;
  n.x = x;
  n.y = y;
  return add(n, text);
}

NodeId Builder::add_zone(NodeId parent, std::string_view text, Zone zone, double x, double y, std::uint32_t page) {
  Node n;
  n.kind = Kind::Zone;
  n.parent = static_cast<std::uint32_t>(parent);
  n.page = page;
  n.x = x;
  n.y = y;
  n.tag = static_cast<std::uint8_t>(zone);
  return add(n, text);
}

Table Builder::finish() && {
  Table t = std::move(table_);
  const std::size_t n = t.nodes_.size();
  // A counting sort of the nodes by parent, stable in id order: each child
  // list comes out in creation order, which is the order of attachment.
  t.child_begin_.assign(n + 1, 0);
  for (std::size_t i = 1; i < n; ++i) ++t.child_begin_[t.nodes_[i].parent + 1];
  for (std::size_t i = 0; i < n; ++i) t.child_begin_[i + 1] += t.child_begin_[i];
  t.child_ids_.resize(n > 0 ? n - 1 : 0);
  std::vector<std::uint32_t> fill(t.child_begin_.begin(), t.child_begin_.end() - 1);
  for (std::size_t i = 1; i < n; ++i) t.child_ids_[fill[t.nodes_[i].parent]++] = static_cast<std::uint32_t>(i);
  // Giving back reserved room copies the whole text at once, beside itself;
  // room that was never written to costs no memory, so only a text that
  // filled less than two thirds of its room is copied into a tight one.
  if (t.texts_.capacity() - t.texts_.size() > t.texts_.size() / 2) t.texts_.shrink_to_fit();
  table_ = Table();
  table_.nodes_.push_back(Node{});
  return t;
}

}  // namespace vesko::layout
