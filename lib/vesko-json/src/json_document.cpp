/*
 * Reads a parsed document back out: children, array elements, texts, paths and whole values. In
 * the full layout a container's payload packs its subtree end and child count, so walks step over
 * the pre-order records; in the compact layout the same questions go to side tables. node_path
 * climbs parent links that derive_parents fills from the pre-order, while node_paths can descend
 * from the root without them. document_value rebuilds nesting from the record order and child
 * counts alone.
 */
#include "vesko-json/src/json_document.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "lexer/lexer.hpp"

namespace vesko::json {

JsonDocument::DerivedParents& JsonDocument::LazyParents::get() const {
  if (DerivedParents* made = made_.load(std::memory_order_acquire)) return *made;
  // One lock serves all documents, but it covers only the allocation; parents() fills the table
  // afterwards.
  static std::mutex making;
  std::lock_guard<std::mutex> held(making);
  // Loaded again because another thread may have stored a table between the first load and the
  // lock; a second one would leak the first.
  DerivedParents* made = made_.load(std::memory_order_acquire);
  if (!made) {
    made = new DerivedParents;
    // Release pairs with the acquire load above, so a thread that sees the pointer also sees the
    // constructed once_flag and vector.
    made_.store(made, std::memory_order_release);
  }
  return *made;
}


std::string_view kind_word(JsonKind kind) {
  switch (kind) {
    case JsonKind::Object: return "object";
    case JsonKind::Array: return "array";
    case JsonKind::String: return "string";
    case JsonKind::Number: return "number";
    case JsonKind::Boolean: return "boolean";
    case JsonKind::Null: return "null";
  }
  return "null";
}

std::optional<std::string> JsonDocument::name_text(std::uint32_t n) const {
  const JsonName nm = name(n);
  switch (nm.tag) {
    case NameTag::Unnamed: return std::nullopt;
    case NameTag::Key: return std::string(names_.text(nm.payload));
    case NameTag::Index: return std::to_string(nm.payload);
  }
  return std::nullopt;
}

std::vector<std::uint32_t> JsonDocument::children(std::uint32_t n) const {
  std::vector<std::uint32_t> out;
  out.reserve(child_count(n));
  for_each_child(n, [&](std::uint32_t c) {
    out.push_back(c);
    return true;
  });
  return out;
}

// The compact count covers child records only: [1, {}] gives 1 there and 2 in the full layout.
std::size_t JsonDocument::child_count(std::uint32_t n) const {
  if (is_scalar(kind(n))) return 0;
  if (compact_tables_) return split(ct().kids[n]).second;
  return split(payload_[n]).second;
}

std::optional<std::uint32_t> JsonDocument::array_element(std::uint32_t n, std::uint32_t position) const {
  if (kind(n) != JsonKind::Array) return std::nullopt;
  if (compact_tables_) {
    const CompactTables& c = ct();
    const auto [off, cnt] = split(c.kids[n]);
    const std::span<const std::uint32_t> kids(c.child_ids.data() + off, cnt);
    // Records keep their elements' order, so positions ascend, with gaps
    // where scalars sit; an array of containers only holds them in place.
    if (position < kids.size() && name_[kids[position]] == position) return kids[position];
    // For [5, {}, 7, {}] the child list holds positions 1 and 3. Asking for 3 lies past the list's
    // two entries, so the search finds it; asking for 2 lands on 3 and gives none.
    const auto it = std::lower_bound(kids.begin(), kids.end(), position,
                                     [&](std::uint32_t k, std::uint32_t p) { return name_[k] < p; });
    if (it != kids.end() && name_[*it] == position) return *it;
    return std::nullopt;
  }
  // nth_child does no bounds check and would step past the subtree's end.
  if (position >= child_count(n)) return std::nullopt;
  return nth_child(n, position);
}

std::span<const Entry> JsonDocument::entries(std::uint32_t n) const {
  if (!compact_tables_) return {};
  const auto [off, cnt] = split(ct().extra[n]);
  return std::span<const Entry>(ct().entries).subspan(off, cnt);
}

// Objects and arrays share one entry table, and only the node's kind tells whether a key is a
// symbol or a position. The other kind therefore gets an empty span.
std::span<const Entry> JsonDocument::props(std::uint32_t n) const {
  return kind(n) == JsonKind::Object ? entries(n) : std::span<const Entry>{};
}

std::span<const Entry> JsonDocument::items(std::uint32_t n) const {
  return kind(n) == JsonKind::Array ? entries(n) : std::span<const Entry>{};
}

std::string_view JsonDocument::text(const Slot& s) const {
  const auto [off, len] = split(s.bits);
  if (s.tag == SlotTag::SourceText) return source().substr(off, len);
  if (s.tag == SlotTag::PoolText) return std::string_view(pool_).substr(off, len);
  return {};
}

std::span<const Slot> JsonDocument::list(const Slot& s) const {
  if (s.tag != SlotTag::List) return {};
  const auto [off, cnt] = split(s.bits);
  return std::span<const Slot>(ct().lists).subspan(off, cnt);
}

void JsonDocument::derive_parents(std::size_t from) const {
  // One pass over the pre-order with the open containers on a stack: a
  // container stays open until the record past its subtree.
  std::vector<std::uint32_t>& up = derived_.get().parent;
  // In a forest the length is also the progress mark: parents() compares it with size() and passes
  // the old length as `from`, so earlier entries stay.
  up.resize(size());
  std::vector<std::uint32_t> open;
  for (auto i = static_cast<std::uint32_t>(from); i < up.size(); ++i) {
    while (!open.empty() && static_cast<std::uint32_t>(payload_[open.back()]) <= i) open.pop_back();
    // An empty stack means a root, which is why `from` must not fall inside a subtree. For [1,[2]]
    // the parents come out as none, 0, 0, 2.
    up[i] = open.empty() ? kNoNode : open.back();
    if (!is_scalar(kind(i))) open.push_back(i);
  }
}

std::string JsonDocument::node_path(std::uint32_t n) const {
  const std::vector<std::uint32_t>& up = parents();
  std::vector<std::uint32_t> chain;
  // Parents come before their children except for compact arrays made late,
  // so the walk is bounded by the arena's size, not by index order.
  for (std::uint32_t cur = n, steps = 0; cur != kNoNode && steps <= size(); cur = up[cur], ++steps) {
    if (name(cur).tag != NameTag::Unnamed) chain.push_back(cur);
  }
  if (chain.empty()) return "/";
  std::string out;
  // The chain was gathered from the node upwards, so it is read backwards: for the 7 in {"a":[7]}
  // it holds the element, then "a", and gives "/a/0".
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    out.push_back('/');
    lexer::append_step_name(out, *name_text(*it));
  }
  return out;
}

void JsonDocument::drop_texts() {
  lent_ = {};
  lender_.reset();
  // Swapping with a temporary frees the buffer, where clear() would keep its capacity.
  std::string().swap(source_);
  std::string().swap(pool_);
}

void JsonDocument::node_paths(std::span<const std::uint32_t> ids,
                              const std::function<void(std::string_view)>& f) const {
  // Equal neighbours still count as ascending: a repeated id finds its record on top of the stack
  // and gets the same path again.
  const bool ascending = std::is_sorted(ids.begin(), ids.end());
  // The descent starts at the one root; a forest's nodes are found apart.
  if (compact_tables_ || forest() || !ascending || (!ids.empty() && ids.back() >= size())) {
    for (std::uint32_t n : ids) {
      f(node_path(n));
    }
    return;
  }
  // The open containers from the root down to the last record found, each
  // with the child the descent last entered below it and the length of the
  // path text up to and including the container's own name.
  struct Open {
    std::uint32_t rec;
    std::uint32_t cursor;
    std::size_t prefix;
  };
  std::vector<Open> open;
  std::string path;
  const auto append_name = [&](std::uint32_t n) {
    const JsonName nm = name(n);
    if (nm.tag == NameTag::Unnamed) return;
    path.push_back('/');
    if (nm.tag == NameTag::Key) {
      lexer::append_step_name(path, names_.text(nm.payload));
    } else {
      path += std::to_string(nm.payload);
    }
  };
  const auto end_of = [&](std::uint32_t rec) { return is_scalar(kind(rec)) ? rec + 1 : static_cast<std::uint32_t>(payload_[rec]); };
  for (std::uint32_t t : ids) {
    while (!open.empty() && end_of(open.back().rec) <= t) open.pop_back();
    if (open.empty()) {
      path.clear();
      append_name(0);
      open.push_back({0, 1, path.size()});
    }
    // Cuts the path back to the deepest container still holding t. With {"a":[7,8],"b":9} and ids
    // 3 and 4, "/a/1" is cut to the root's empty prefix, then "/b" is added.
    path.resize(open.back().prefix);
    while (open.back().rec != t) {
      Open& top = open.back();
      // Resuming at the child last entered is sound because ids ascend, so earlier siblings end
      // before t.
      std::uint32_t k = top.cursor;
      while (end_of(k) <= t) k = end_of(k);
      // Stored before the push_back below, which may move the vector and leave `top` dangling.
      top.cursor = k;
      append_name(k);
      // For a scalar, k + 1 is no child, but that cursor goes unread: a scalar is entered only
      // when it is t, and a larger id pops it.
      open.push_back({k, k + 1, path.size()});
    }
    f(path.empty() ? std::string_view("/") : std::string_view(path));
  }
}

Value JsonDocument::slot_value(const Slot& s) const {
  switch (s.tag) {
    case SlotTag::Null: return Value::null();
    case SlotTag::Bool: return Value::of_bool(as_bool(s));
    case SlotTag::Int: return Value::of_int(as_int(s));
    case SlotTag::Float: return Value::of_float(as_float(s));
    case SlotTag::SourceText:
    case SlotTag::PoolText: return Value::of_text(text(s));
    case SlotTag::List: {
      std::vector<Value> items;
      const auto slots = list(s);
      items.reserve(slots.size());
      for (const Slot& e : slots) items.push_back(slot_value(e));
      return value::share_list(std::move(items));
    }
  }
  return Value::null();
}

namespace {

// A container still being filled: `items` serves arrays, `fields` objects.
struct TreeFrame {
  bool array = false;
  std::size_t remaining = 0;  // children still to come
  std::string key;            // the frame's own name in its parent
  std::vector<Value> items;
  Record fields;
};

}  // namespace

// The document's records are in pre-order, so one forward pass with a stack
// of open containers builds the value.
Value document_value(const JsonDocument& doc) {
  if (doc.size() == 0) return Value::null();
  std::vector<TreeFrame> stack;
  std::optional<Value> root;
  const auto add = [&](Value v, std::string key) {
    while (true) {
      if (stack.empty()) {
        root = std::move(v);
        return;
      }
      TreeFrame& top = stack.back();
      if (top.array) {
        top.items.push_back(std::move(v));
      } else {
        top.fields.push_back(Field{std::move(key), std::move(v)});
      }
      // The last child completes its container, which then becomes the value to add one level up.
      // In {"a":[1,2]}, adding 2 closes the array, then the object, and sets the root.
      if (--top.remaining > 0) return;
      // Moved out first, since pop_back destroys what `top` refers to.
      TreeFrame done = std::move(top);
      stack.pop_back();
      v = done.array ? Value::of_list(std::move(done.items)) : Value::of_record(std::move(done.fields));
      key = std::move(done.key);
    }
  };
  const auto n_records = static_cast<std::uint32_t>(doc.size());
  for (std::uint32_t n = 0; n < n_records; ++n) {
    std::string key;
    const JsonName name = doc.name(n);
    if (name.tag == NameTag::Key) key = std::string(doc.names().text(name.payload));
    const JsonKind kind = doc.kind(n);
    if (is_scalar(kind)) {
      add(doc.slot_value(doc.value(n)), std::move(key));
      continue;
    }
    const std::size_t children = doc.child_count(n);
    const bool array = kind == JsonKind::Array;
    // An empty container has no child to close it, so it is added at once; as a frame it would
    // stay open, and the next record's decrement would wrap `remaining` below zero.
    if (children == 0) {
      add(array ? Value::of_list({}) : Value::of_record({}), std::move(key));
      continue;
    }
    TreeFrame frame;
    frame.array = array;
    frame.remaining = children;
    frame.key = std::move(key);
    if (array) {
      frame.items.reserve(children);
    } else {
      frame.fields.reserve(children);
    }
    stack.push_back(std::move(frame));
  }
  return root ? std::move(*root) : Value::null();
}

}  // namespace vesko::json
