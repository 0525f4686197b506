#include "adapter/layout_table.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "value/value.hpp"

namespace vesko::layout {

namespace {

constexpr std::string_view kZoneWords[] = {"column", "region", "paragraph", "line"};

std::size_t slot_of(double value, std::size_t mask) {
  std::uint64_t h = std::bit_cast<std::uint64_t>(value);
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  return static_cast<std::size_t>(h) & mask;
}

}  // namespace

std::string_view zone_word(std::uint8_t zone) { return zone < 4 ? kZoneWords[zone] : std::string_view(); }

std::optional<Node> Table::node(NodeId id) const {
  if (id >= nodes_.size()) return std::nullopt;
  const NodeRecord& r = nodes_[id];
  Node n;
  n.parent = r.parent;
  n.page = r.page;
  n.text = text_begin(id);
  n.text_size = r.text_end - n.text;
  n.x = coords_[r.x];
  n.y = coords_[r.y];
  n.kind = r.kind;
  n.tag = r.tag;
  return n;
}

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
  const std::uint32_t begin = text_begin(id);
  return std::string_view(texts_).substr(begin, nodes_[id].text_end - begin);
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
  const NodeRecord& n = nodes_[id];
  return n.kind == Kind::Line || (n.kind == Kind::Zone && n.tag == static_cast<std::uint8_t>(Zone::Line));
}

std::optional<Value> Table::property(NodeId id, std::string_view key, const Metadata& root_meta) const {
  const std::optional<Node> n = node(id);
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
  const std::optional<Node> n = node(id);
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
  const std::optional<Node> found = node(id);
  if (!found) return {};
  const Node& n = *found;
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

Builder::Builder() { start(); }

void Builder::start() {
  // The root, at (0, 0), the first coordinate.
  table_.nodes_.push_back(NodeRecord{});
  coordinate(0.0);
}

void Builder::reserve(std::size_t nodes, std::size_t text_bytes) {
  table_.nodes_.reserve(nodes);
  table_.texts_.reserve(text_bytes);
}

std::uint32_t Builder::coordinate(double value) {
  std::vector<double>& coords = table_.coords_;
  // Kept at most half full, so that every probe ends at an empty slot.
  if ((coords.size() + 1) * 2 > coord_slots_.size()) {
    std::vector<std::uint32_t> grown(std::max<std::size_t>(64, coord_slots_.size() * 2), 0);
    const std::size_t mask = grown.size() - 1;
    for (std::uint32_t k = 0; k < coords.size(); ++k) {
      std::size_t i = slot_of(coords[k], mask);
      while (grown[i] != 0) i = (i + 1) & mask;
      grown[i] = k + 1;
    }
    coord_slots_ = std::move(grown);
  }
  const std::size_t mask = coord_slots_.size() - 1;
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  for (std::size_t i = slot_of(value, mask);; i = (i + 1) & mask) {
    const std::uint32_t k = coord_slots_[i];
    if (k == 0) {
      coords.push_back(value);
      coord_slots_[i] = static_cast<std::uint32_t>(coords.size());
      return static_cast<std::uint32_t>(coords.size() - 1);
    }
    if (std::bit_cast<std::uint64_t>(coords[k - 1]) == bits) return k - 1;
  }
}

NodeId Builder::add(NodeRecord node, std::string_view text, double x, double y) {
  // Offsets are 32-bit: the views bound their text far below; past 4 GiB a
  // node would keep no text rather than alias another's.
  if (table_.texts_.size() + text.size() > UINT32_MAX) text = {};
  table_.texts_.append(text);
  node.text_end = static_cast<std::uint32_t>(table_.texts_.size());
  node.x = coordinate(x);
  node.y = coordinate(y);
  table_.nodes_.push_back(node);
  return table_.nodes_.size() - 1;
}

NodeId Builder::add_section(NodeId parent, std::string_view title, std::uint8_t level) {
  NodeRecord n;
  n.kind = Kind::Section;
  n.parent = static_cast<std::uint32_t>(parent);
  n.tag = level;
  return add(n, title, 0, 0);
}

NodeId Builder::add_page(NodeId parent, std::uint32_t page) {
  NodeRecord n;
  n.kind = Kind::Page;
  n.parent = static_cast<std::uint32_t>(parent);
  n.page = page;
  return add(n, {}, 0, 0);
}

NodeId Builder::add_line(NodeId parent, std::string_view text, double x, double y, std::uint32_t page) {
  NodeRecord n;
  n.kind = Kind::Line;
  n.parent = static_cast<std::uint32_t>(parent);
  n.page = page;
  return add(n, text, x, y);
}

NodeId Builder::add_zone(NodeId parent, std::string_view text, Zone zone, double x, double y, std::uint32_t page) {
  NodeRecord n;
  n.kind = Kind::Zone;
  n.parent = static_cast<std::uint32_t>(parent);
  n.page = page;
  n.tag = static_cast<std::uint8_t>(zone);
  return add(n, text, x, y);
}

std::size_t Builder::keep_lines() {
  std::vector<NodeRecord>& nodes = table_.nodes_;
  char* texts = table_.texts_.data();
  // Front to back: each kept node moves down, in records and in text, onto
  // room already read.
  std::size_t kept = 1;
  std::uint32_t text_at = nodes[0].text_end;
  std::uint32_t from = text_at;
  for (std::size_t i = 1; i < nodes.size(); ++i) {
    NodeRecord r = nodes[i];
    const std::uint32_t end = r.text_end;
    if (r.kind == Kind::Line) {
      const std::uint32_t size = end - from;
      if (text_at != from) std::memmove(texts + text_at, texts + from, size);
      text_at += size;
      r.text_end = text_at;
      nodes[kept++] = r;
    }
    from = end;
  }
  nodes.resize(kept);
  table_.texts_.resize(text_at);
  return kept - 1;
}

void Builder::spread(std::span<const SectionEntry> entries, std::size_t lines, const Hanging& plan) {
  std::vector<NodeRecord>& nodes = table_.nodes_;
  std::uint64_t text_size = table_.texts_.size();
  for (const SectionEntry& e : entries) text_size += e.title.size();
  // As `add` does, past 32-bit offsets a node keeps no text; the views bound
  // theirs far below, so only titles are left out here.
  const bool titled = text_size <= UINT32_MAX;
  if (!titled) text_size = table_.texts_.size();
  std::size_t at = 1 + lines + entries.size();
  nodes.resize(at);
  table_.texts_.resize(text_size);
  char* texts = table_.texts_.data();
  // Back to front: every node's place lies at or after the one it had, in
  // records and in text, and whatever lies past it has already moved.
  std::uint32_t text_end = static_cast<std::uint32_t>(text_size);
  std::size_t line = lines;
  std::size_t run = plan.runs.size();
  auto move_lines = [&](std::size_t down_to) {
    while (line > down_to) {
      --line;
      while (plan.runs[run - 1].first > line) --run;
      NodeRecord r = nodes[1 + line];
      const std::uint32_t begin = nodes[line].text_end;
      const std::uint32_t size = r.text_end - begin;
      r.text_end = text_end;
      text_end -= size;
      std::memmove(texts + text_end, texts + begin, size);
      r.parent = static_cast<std::uint32_t>(plan.runs[run - 1].parent);
      nodes[--at] = r;
    }
  };
  for (std::size_t e = entries.size(); e-- > 0;) {
    move_lines(plan.sections[e].lines);
    const std::string_view title = titled ? entries[e].title : std::string_view();
    NodeRecord r;
    r.kind = Kind::Section;
    r.parent = static_cast<std::uint32_t>(plan.sections[e].parent);
    r.tag = entries[e].level;
    r.text_end = text_end;
    r.x = r.y = coordinate(0);
    text_end -= static_cast<std::uint32_t>(title.size());
    if (!title.empty()) std::memcpy(texts + text_end, title.data(), title.size());
    nodes[--at] = r;
  }
  move_lines(0);
}

Table Builder::finish() && {
  Table t = std::move(table_);
  coord_slots_ = std::vector<std::uint32_t>();
  if (t.coords_.capacity() - t.coords_.size() > t.coords_.size() / 2) t.coords_.shrink_to_fit();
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
  start();
  return t;
}

}  // namespace vesko::layout
