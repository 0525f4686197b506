/*
 * Turns JSON, JSON Lines, YAML and TOML text into an adapter over one JsonDocument, then answers
 * questions about its nodes by id. Two layouts shape the queries: the full one makes scalars nodes
 * of their own, while the compact one keeps them as entries of their container, so a member is
 * sought among children in one and among props or items in the other. References run from
 * member_text through resolve to resolve_pointer, which jumps through a per-array table in larger
 * arrays. Queries are const yet fill caches, the array tables and the last key symbols found, so
 * these are atomic or locked and move together with the document they describe.
 */
#include "vesko-json/src/json_adapter.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <mutex>
#include <map>
#include <unordered_map>

#include "error/failure.hpp"
#include "encoding/utf8.hpp"
#include "adapter/estimate_walk.hpp"
#include "vesko-json/src/yaml_toml.hpp"

namespace vesko::json {

namespace {

// Carries a reader's result over to an adapter: an error is moved through unchanged, and a
// document is moved into a new adapter without a copy.
template <class T>
ReadResult<JsonAdapter> wrap(ReadResult<T> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return JsonAdapter(std::move(*r));
}

constexpr std::string_view kRef = "$ref";

// Positions below this are reached by skipping siblings rather than through
// an array's table: about 10 ns a sibling, so at most about 10 us.
constexpr std::uint32_t kWalkedPositions = 1024;

// A pointer token or a step's name that names an array position: decimal
// digits without a leading zero ("0" itself allowed), within 32 bits.
std::optional<std::uint32_t> position_token(std::string_view token) {
  // Ten digits are enough for 4294967295, the largest position, and keep the sum below far from
  // overflowing 64 bits. "0" passes, while "" and "01" are refused here.
  if (token.empty() || token.size() > 10 || (token.size() > 1 && token[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : token) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // Ten digits can still exceed 32 bits: 4294967296 passes the length test and is refused here,
  // before the cast could turn it into 0.
  if (v > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

}  // namespace

ReadResult<JsonAdapter> JsonAdapter::parse_with(std::string_view text, bool compact) {
  return wrap(read_json(text, compact));
}
ReadResult<JsonAdapter> JsonAdapter::parse_with(std::string&& text, bool compact) {
  return wrap(read_json(std::move(text), compact));
}
ReadResult<JsonAdapter> JsonAdapter::parse_lines_with(std::string_view text, bool compact) {
  return wrap(read_json_lines(text, compact));
}
ReadResult<JsonAdapter> JsonAdapter::parse_lines_with(std::string&& text, bool compact) {
  return wrap(read_json_lines(std::move(text), compact));
}
ReadResult<JsonAdapter> JsonAdapter::parse_with(std::string_view text, bool compact,
                                                std::shared_ptr<const void> owner) {
  return wrap(read_json(text, compact, std::move(owner)));
}
ReadResult<JsonAdapter> JsonAdapter::parse_lines_with(std::string_view text, bool compact,
                                                      std::shared_ptr<const void> owner) {
  return wrap(read_json_lines(text, compact, std::move(owner)));
}
JsonAdapter JsonAdapter::from_value(TreeValue&& tree, bool compact) {
  return JsonAdapter(build_from_tree(std::move(tree), compact));
}
// The compact layout has no direct path from YAML events here, so it goes through a value tree
// that from_value then consumes.
ReadResult<JsonAdapter> JsonAdapter::from_yaml(std::string_view text, bool compact) {
  if (!compact) {
    // The full layout is built as the events arrive, without a value tree.
    auto doc = read_yaml_document(text);
    if (!doc) return std::unexpected(std::move(doc.error()));
    return JsonAdapter(std::move(*doc));
  }
  auto tree = read_yaml(text);
  if (!tree) return std::unexpected(std::move(tree.error()));
  return from_value(std::move(*tree), compact);
}
// There are three outcomes. An empty optional means the reader gave no result for these pieces,
// which is not an error in the text; otherwise the inner result holds either the reading error or
// the adapter.
std::optional<ReadResult<JsonAdapter>> JsonAdapter::from_yaml_pieces(const TextPieces& pieces, std::size_t size) {
  auto doc = read_yaml_document(pieces, size);
  if (!doc) return std::nullopt;
  if (!*doc) return std::unexpected(std::move(doc->error()));
  return JsonAdapter(std::move(**doc));
}
// The owner is handed on only for the full layout, whose records may lend text from the source and
// so need it kept alive. The compact path builds from a value tree instead.
ReadResult<JsonAdapter> JsonAdapter::from_toml(std::string_view text, bool compact,
                                               std::shared_ptr<const void> owner) {
  if (!compact) {
    auto doc = read_toml_document(text, std::move(owner));
    if (!doc) return std::unexpected(std::move(doc.error()));
    return JsonAdapter(std::move(*doc));
  }
  auto tree = read_toml(text);
  if (!tree) return std::unexpected(std::move(tree.error()));
  return from_value(std::move(*tree), compact);
}
std::optional<ReadResult<JsonAdapter>> JsonAdapter::from_toml_pieces(const TextPieces& pieces, const TextPieces& again,
                                                                     std::size_t size) {
  auto doc = read_toml_document(pieces, again, size);
  if (!doc) return std::nullopt;
  if (!*doc) return std::unexpected(std::move(doc->error()));
  return JsonAdapter(std::move(**doc));
}

// Checks an id and narrows it to the document's 32-bit record number. The bound is tested on the
// wide id first, since a cast before the test could fold a large id onto an existing record.
std::uint32_t JsonAdapter::index(NodeId node) const {
  if (node >= doc_.size()) {
    failure::raise_fault("JSON node " + std::to_string(node) + " is past the last of " +
                         std::to_string(doc_.size()) + " records");
  }
  return static_cast<std::uint32_t>(node);
}

Value JsonAdapter::to_value(const Slot& s) const { return doc_.slot_value(s); }

// Compares a node's name with text without building a string for it. An array element matches its
// position in plain decimal only, so position 1 is named "1" and not "01".
bool JsonAdapter::name_is(std::uint32_t n, std::string_view text) const {
  const JsonName nm = doc_.name(n);
  switch (nm.tag) {
    case NameTag::Unnamed: return false;
    case NameTag::Key: return doc_.names().text(nm.payload) == text;
    case NameTag::Index: {
      // A 32-bit position has at most ten digits, so to_chars cannot run out of room. It writes no
      // terminator, which is why the view takes its length from r.ptr.
      char buf[16];
      const auto r = std::to_chars(buf, buf + sizeof buf, nm.payload);
      return std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)) == text;
    }
  }
  return false;
}

std::vector<NodeId> JsonAdapter::children(NodeId node) const {
  const std::uint32_t n = index(node);
  std::vector<NodeId> out;
  out.reserve(doc_.child_count(n));
  // The callback's result steers the walk: true goes on to the next child, false stops. Searches
  // in other methods return false once they have their answer.
  doc_.for_each_child(n, [&](std::uint32_t c) {
    out.push_back(c);
    return true;
  });
  return out;
}

std::optional<std::uint32_t> JsonAdapter::element(std::uint32_t array, std::uint32_t position) const {
  // A deep position in the full layout jumps through the array's table
  // (made once, as for pointers), so asking again costs no walk; a shallow
  // one skips its few siblings and makes no table.
  const bool jump = !doc_.compact() && position >= kWalkedPositions && position < doc_.child_count(array);
  return jump ? array_child(array, position) : doc_.array_element(array, position);
}

// Positions count from 1 at the front and from -1 at the back. With three children, 1 and -3 give
// the first, 3 and -1 the last, while 0, 4 and -4 give nothing.
std::optional<NodeId> JsonAdapter::child_at(NodeId node, std::int64_t position) const {
  const std::uint32_t n = index(node);
  const auto count = static_cast<std::int64_t>(doc_.child_count(n));
  const std::int64_t i = position >= 1 ? position - 1 : count + position;
  if (position == 0 || i < 0 || i >= count) return std::nullopt;
  const auto at = static_cast<std::uint32_t>(i);
  // Every element of a full-layout array is a child, so its index is its
  // position; the compact layout reads its child list in place.
  if (!doc_.compact() && doc_.kind(n) == JsonKind::Array) return element(n, at);
  return doc_.nth_child(n, at);
}

// Returns all matches in document order, so an object that repeats a key yields several nodes.
// Only nodes are found: in the compact layout a scalar member is an entry and has to be read
// through property().
std::vector<NodeId> JsonAdapter::children_named(NodeId node, std::string_view name) const {
  const std::uint32_t n = index(node);
  std::vector<NodeId> out;
  switch (doc_.kind(n)) {
    case JsonKind::Array: {
      // Elements are named by their positions in decimal only, so one name
      // is at most one element, found by its position.
      const std::optional<std::uint32_t> pos = position_token(name);
      if (!pos) return out;
      if (const auto c = element(n, *pos)) out.push_back(*c);
      return out;
    }
    case JsonKind::Object: {
      // Members are compared by symbol: a name no member has costs a lookup.
      const std::optional<Symbol> sym = key_symbol(name);
      if (!sym) return out;
      doc_.for_each_child(n, [&](std::uint32_t c) {
        const JsonName nm = doc_.name(c);
        if (nm.tag == NameTag::Key && nm.payload == *sym) out.push_back(c);
        return true;
      });
      return out;
    }
    default: return out;
  }
}

AdapterText JsonAdapter::name(NodeId node) const {
  // An id this document never issued has no name, as it has no parent: the
  // node-id start asks for many such ids and must not pay a fault for each.
  if (node >= doc_.size()) return {};
  // Key text is lent from the document's name table and so is tied to the adapter's lifetime. A
  // position has no stored text, so its decimal form is made and owned by the result.
  const JsonName nm = doc_.name(index(node));
  switch (nm.tag) {
    case NameTag::Unnamed: return {};
    case NameTag::Key: return AdapterText::lend(doc_.names().text(nm.payload));
    case NameTag::Index: return AdapterText(std::to_string(nm.payload));
  }
  return {};
}

std::optional<NodeId> JsonAdapter::parent(NodeId node) const {
  // An id this document never issued has no parent (a walk up ends there).
  if (node >= doc_.size()) return std::nullopt;
  const auto p = doc_.parent(static_cast<std::uint32_t>(node));
  if (!p) return std::nullopt;
  return NodeId{*p};
}

std::vector<AdapterText> JsonAdapter::traits(NodeId node) const {
  const JsonKind k = doc_.kind(index(node));
  std::vector<AdapterText> out{AdapterText::lend(kind_word(k))};
  if (is_scalar(k)) out.push_back(AdapterText::lend("scalar"));
  return out;
}

// Gives the same answer as searching traits(), without building the vector. A trait added to one
// of the two must be added to the other.
bool JsonAdapter::has_trait(NodeId node, std::string_view trait) const {
  const JsonKind k = doc_.kind(index(node));
  return kind_word(k) == trait || (is_scalar(k) && trait == "scalar");
}

// Looks a key up in the name table and remembers the last two symbols found. A miss leaves both as
// they were. The two relaxed stores are not one step, so another thread may see the same symbol in
// both; each remembered symbol has to be usable alone.
std::optional<Symbol> JsonAdapter::find_key_symbol(std::string_view name) const {
  const auto sym = doc_.names().lookup(name);
  if (sym) {
    earlier_key_.store(last_key_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    last_key_.store(*sym, std::memory_order_relaxed);
  }
  return sym;
}

// Reads one member's value from an object, the first of that name if the key is repeated. A name
// missing from the symbol table ends the search before any member is looked at.
std::optional<Value> JsonAdapter::property(NodeId node, std::string_view name) const {
  const std::uint32_t n = index(node);
  if (doc_.kind(n) != JsonKind::Object) return std::nullopt;
  const auto sym = key_symbol(name);
  if (!sym) return std::nullopt;
  if (doc_.compact()) {
    for (const Entry& e : doc_.props(n))
      if (e.symbol() == *sym) return to_value(e.value);
    return std::nullopt;
  }
  std::optional<std::uint32_t> member;
  doc_.for_each_child(n, [&](std::uint32_t c) {
    const JsonName nm = doc_.name(c);
    if (nm.tag == NameTag::Key && nm.payload == *sym) {
      member = c;
      return false;
    }
    return true;
  });
  if (!member) return std::nullopt;
  const JsonKind k = doc_.kind(*member);
  if (is_scalar(k)) return to_value(doc_.value(*member));
  // An object member has no single value to give, so it reads as absent here and is reached as a
  // child node.
  if (k == JsonKind::Object) return std::nullopt;
  // An array of scalars reads as the list of their values.
  std::vector<Value> items;
  bool scalars = true;
  doc_.for_each_child(*member, [&](std::uint32_t c) {
    // One nested array or object makes the whole member unreadable as a list: [1, 2] gives both
    // values, [1, {}] gives nothing. The partly filled items are then dropped.
    if (!is_scalar(doc_.kind(c))) {
      scalars = false;
      return false;
    }
    items.push_back(to_value(doc_.value(c)));
    return true;
  });
  if (!scalars) return std::nullopt;
  return value::share_list(std::move(items));
}

// Lists the entries that are not nodes, so the full layout, where scalars are children, returns an
// empty list even though property() can read them there. Array entries are named by their
// position.
std::vector<Property> JsonAdapter::properties(NodeId node) const {
  const std::uint32_t n = index(node);
  std::vector<Property> out;
  if (!doc_.compact()) return out;
  const JsonKind k = doc_.kind(n);
  if (k == JsonKind::Object) {
    for (const Entry& e : doc_.props(n))
      out.push_back({std::string(doc_.names().text(e.symbol())), to_value(e.value)});
  } else if (k == JsonKind::Array) {
    for (const Entry& e : doc_.items(n)) out.push_back({std::to_string(e.key), to_value(e.value)});
  }
  return out;
}

// Tells how a compact object's entries interleave with its child nodes. For {"a": 1, "b": {}, "c":
// 2} it appends 0 and 1 and returns true, because "a" comes before the one child. With the entries
// all after the children it returns false. The places are appended, so the caller supplies an
// empty vector if it wants only this node's.
bool JsonAdapter::member_places(NodeId node, std::vector<std::uint32_t>& places) const {
  if (!doc_.compact() || node >= doc_.size()) return false;
  const auto n = static_cast<std::uint32_t>(node);
  if (doc_.kind(n) != JsonKind::Object) return false;
  const std::size_t children = doc_.child_count(n);
  bool apart = false;
  for (const Entry& e : doc_.props(n)) {
    places.push_back(e.children_before());
    apart = apart || e.children_before() < children;
  }
  return apart;
}

std::optional<Value> JsonAdapter::stored_value(NodeId node) const {
  const std::uint32_t n = index(node);
  const JsonKind k = doc_.kind(n);
  if (is_scalar(k)) return to_value(doc_.value(n));
  // In the full layout a container has no value of its own, as its elements are nodes. An object
  // has none in either layout.
  if (!doc_.compact() || k == JsonKind::Object) return std::nullopt;
  const auto items = doc_.items(n);
  if (!items.empty()) {
    std::vector<Value> out;
    out.reserve(items.size());
    for (const Entry& e : items) out.push_back(to_value(e.value));
    return value::share_list(std::move(out));
  }
  // A compact array without entries has a value only when it is a root whose own slot holds a
  // list. Below a root, or with another slot, it is known by its children alone.
  const Slot own = doc_.value(n);
  if (doc_.parent(n) || own.tag != SlotTag::List) return std::nullopt;
  return to_value(own);
}

std::optional<Value> JsonAdapter::metadata(NodeId node, std::string_view key) const {
  const std::uint32_t n = index(node);
  const JsonKind k = doc_.kind(n);
  if (key == "type") return Value::of_text(kind_word(k));
  if (key != "length") return std::nullopt;
  if (k == JsonKind::Object || k == JsonKind::Array) {
    // Compact containers split their contents between child nodes and entries, so both are added:
    // [1, 2, {}] has one child and two entries, length 3. In the full layout the same array has
    // three children and adds 0.
    const std::size_t entries = doc_.compact() ? (k == JsonKind::Object ? doc_.props(n) : doc_.items(n)).size() : 0;
    return Value::of_int(static_cast<std::int64_t>(doc_.child_count(n) + entries));
  }
  if (k == JsonKind::String) return Value::of_int(static_cast<std::int64_t>(utf8::count(doc_.text(doc_.value(n)))));
  return std::nullopt;
}

// ---- references ----------------------------------------------------------------

std::optional<std::string> JsonAdapter::member_text(NodeId node, std::string_view name) const {
  const std::uint32_t n = index(node);
  if (doc_.compact()) {
    if (doc_.names().empty()) return std::nullopt;
    const auto sym = key_symbol(name);
    if (!sym) return std::nullopt;
    for (const Entry& e : doc_.props(n)) {
      if (e.symbol() != *sym) continue;
      if (e.value.tag == SlotTag::SourceText || e.value.tag == SlotTag::PoolText)
        return std::string(doc_.text(e.value));
      return std::nullopt;
    }
    return std::nullopt;
  }
  std::optional<std::string> out;
  doc_.for_each_child(n, [&](std::uint32_t c) {
    if (!name_is(c, name)) return true;
    const Slot v = doc_.value(c);
    if (doc_.kind(c) == JsonKind::String) out = std::string(doc_.text(v));
    return false;
  });
  return out;
}

// Reports "$ref" only when the node has such a member with a string value, so a number or object
// under that name does not count as a reference. The result lends the constant's static text, not
// the document's.
AdapterText JsonAdapter::reference_property(NodeId node) const {
  const std::uint32_t n = index(node);
  bool found = false;
  if (doc_.compact()) {
    const auto sym = doc_.names().lookup(kRef);
    if (!sym) return {};
    for (const Entry& e : doc_.props(n)) {
      if (e.symbol() == *sym && (e.value.tag == SlotTag::SourceText || e.value.tag == SlotTag::PoolText)) {
        found = true;
        break;
      }
    }
  } else {
    doc_.for_each_child(n, [&](std::uint32_t c) {
      if (doc_.kind(c) == JsonKind::String && name_is(c, kRef)) found = true;
      return !found;
    });
  }
  return found ? AdapterText::lend(kRef) : AdapterText();
}

// Follows a reference within the same document. A "$ref" must be empty or start with '#'; other
// properties may also hold a bare pointer such as "/a/0", which is used without percent decoding.
// "#/a%20b" becomes the pointer "/a b", and "#" alone gives the root.
std::optional<NodeId> JsonAdapter::resolve(NodeId node, std::string_view property,
                                           std::optional<std::string_view>) const {
  const auto s = member_text(node, property);
  if (!s) return std::nullopt;
  // Pointers start at the root above this node, not at record 0, so in a document with several
  // roots a reference stays within its own record.
  const std::uint32_t top = doc_.root_of(index(node));
  if (property == kRef) {
    if (s->empty()) return NodeId{top};
    if ((*s)[0] == '#') return resolve_pointer(percent_decode(std::string_view(*s).substr(1)), top);
    return std::nullopt;
  }
  if (s->empty()) return std::nullopt;
  if ((*s)[0] == '/') return resolve_pointer(*s, top);
  if ((*s)[0] == '#') return resolve_pointer(percent_decode(std::string_view(*s).substr(1)), top);
  return std::nullopt;
}

// Takes up the "$ref" texts that resolve() leaves alone: those neither empty nor starting with
// '#'.
std::optional<ExternalTarget> JsonAdapter::external_target(NodeId node, std::string_view property,
                                                           std::optional<std::string_view>) const {
  if (property != kRef) return std::nullopt;
  const auto s = member_text(node, kRef);
  if (!s || s->empty() || (*s)[0] == '#') return std::nullopt;
  return ExternalTarget::parse(*s);
}

std::optional<NodeId> JsonAdapter::resolve_fragment(NodeId node, std::string_view fragment) const {
  // An id past the last record falls back to record 0 as the starting point instead of raising a
  // fault.
  return resolve_pointer(percent_decode(fragment), node < doc_.size() ? doc_.root_of(static_cast<std::uint32_t>(node)) : 0);
}

// The child tables of the arrays pointers have jumped into. An adapter may
// be read from several threads, so the tables are filled under a lock.
struct JsonAdapter::ArrayTables {
  using Entry = std::pair<const std::uint32_t, std::vector<std::uint32_t>>;
  std::mutex lock;
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> children;
  // The table of the array jumped into last: pointers into one array in a
  // row (the common case) skip the lock. Entries never move or go away.
  std::atomic<const Entry*> last{nullptr};
  // What readers noted of arrays, by array and key.
  std::map<std::pair<std::uint32_t, std::string>, bool, std::less<>> noted;
};

// An empty answer means nothing was noted yet, which differs from a noted false. Asking creates
// the tables if the adapter has none.
std::optional<bool> JsonAdapter::noted_of_array(std::uint32_t array, std::string_view key) const {
  ArrayTables& arrays = array_tables();
  std::lock_guard<std::mutex> held(arrays.lock);
  const auto it = arrays.noted.find(std::pair<std::uint32_t, std::string>{array, std::string(key)});
  if (it == arrays.noted.end()) return std::nullopt;
  return it->second;
}

void JsonAdapter::note_of_array(std::uint32_t array, std::string_view key, bool holds) const {
  ArrayTables& arrays = array_tables();
  std::lock_guard<std::mutex> held(arrays.lock);
  arrays.noted.insert_or_assign(std::pair<std::uint32_t, std::string>{array, std::string(key)}, holds);
}

JsonAdapter::JsonAdapter(JsonDocument doc) : doc_(std::move(doc)) {}
// Relaxed order is enough because no other thread may still be reading when the adapter is
// destroyed.
JsonAdapter::~JsonAdapter() { delete arrays_.load(std::memory_order_relaxed); }
// The tables hold record numbers and the remembered keys are symbols of this document's name
// table, so they go along with the document. Clearing them in the source prevents a second delete
// of the tables and symbols that no longer fit it. Neither adapter may be in use by another thread
// during the move.
JsonAdapter::JsonAdapter(JsonAdapter&& other) noexcept
    : AdapterBase<JsonAdapter>(std::move(other)),
      doc_(std::move(other.doc_)),
      arrays_(other.arrays_.exchange(nullptr, std::memory_order_relaxed)),
      last_key_(other.last_key_.exchange(kNoNode, std::memory_order_relaxed)),
      earlier_key_(other.earlier_key_.exchange(kNoNode, std::memory_order_relaxed)) {}
JsonAdapter& JsonAdapter::operator=(JsonAdapter&& other) noexcept {
  if (this != &other) {
    AdapterBase<JsonAdapter>::operator=(std::move(other));
    doc_ = std::move(other.doc_);
    last_key_.store(other.last_key_.exchange(kNoNode, std::memory_order_relaxed), std::memory_order_relaxed);
    earlier_key_.store(other.earlier_key_.exchange(kNoNode, std::memory_order_relaxed), std::memory_order_relaxed);
    // The inner exchange takes the source's tables, the outer one installs them and returns the
    // old ones, which are deleted because they describe the replaced document.
    delete arrays_.exchange(other.arrays_.exchange(nullptr, std::memory_order_relaxed), std::memory_order_relaxed);
  }
  return *this;
}

std::string JsonAdapter::wide_integer_warning(std::string_view first) {
  std::string text("integers past 64 bits are read as the nearest real number; the first is ");
  text.append(first);
  return text;
}

// Returns null when no integer was too wide. The document keeps only the first such integer, so
// there is at most one warning however many there were.
std::shared_ptr<const Warnings> JsonAdapter::warnings() const {
  if (doc_.wide_integer().empty()) return nullptr;
  auto w = std::make_shared<Warnings>();
  w->push(wide_integer_warning(doc_.wide_integer()));
  return w;
}

// The acquire load pairs with the release store below, so a thread that sees the pointer also sees
// the finished object. After the first call this is the only cost.
JsonAdapter::ArrayTables& JsonAdapter::array_tables() const {
  if (ArrayTables* made = arrays_.load(std::memory_order_acquire)) return *made;
  // Made on the first jump into an array: most documents never jump, and a
  // graft of many small ones would keep a table each.
  static std::mutex making;
  std::lock_guard<std::mutex> held(making);
  // Looked up again under the lock, as another thread may have made the tables while this one
  // waited; without it one set would be lost. The mutex is shared by all adapters, but each needs
  // it only until its tables exist.
  ArrayTables* made = arrays_.load(std::memory_order_acquire);
  if (!made) {
    made = new ArrayTables;
    arrays_.store(made, std::memory_order_release);
  }
  return *made;
}

// Returns the record numbers of an array's children, listing them on the first request only. The
// span points into the stored table and holds until the tables are deleted.
std::span<const std::uint32_t> JsonAdapter::element_table(std::uint32_t array) const {
  ArrayTables& arrays = array_tables();
  const ArrayTables::Entry* last = arrays.last.load(std::memory_order_acquire);
  if (last != nullptr && last->first == array) return last->second;
  std::lock_guard<std::mutex> held(arrays.lock);
  auto [it, fresh] = arrays.children.try_emplace(array);
  // Filled while the lock is held and before last is published, so a reader that takes the
  // lock-free path finds a complete table.
  if (fresh) it->second = doc_.children(array);
  arrays.last.store(&*it, std::memory_order_release);
  return it->second;  // entries are never erased, and node storage does not move
}

std::optional<std::uint32_t> JsonAdapter::array_child(std::uint32_t array, std::uint32_t position) const {
  const std::span<const std::uint32_t> kids = element_table(array);
  const auto at = [&](std::uint32_t c) { return doc_.name(c).payload; };
  // Every element is a node in the full layout; the compact one leaves out
  // scalars, so positions ascend with gaps and are searched.
  if (position < kids.size() && at(kids[position]) == position) return kids[position];
  auto it = std::lower_bound(kids.begin(), kids.end(), position,
                             [&](std::uint32_t c, std::uint32_t p) { return at(c) < p; });
  if (it != kids.end() && at(*it) == position) return *it;
  return std::nullopt;
}

// Walks a JSON Pointer one token at a time from the given record. An empty pointer is the start
// itself; any other must begin with '/'. A trailing slash adds an empty token, so "/a/" looks for
// a member named "" in "a". In the compact layout a pointer to a scalar finds nothing, since it is
// not a node.
std::optional<NodeId> JsonAdapter::resolve_pointer(std::string_view p, std::uint32_t from) const {
  if (p.empty()) return NodeId{from};
  if (p[0] != '/' || from >= doc_.size()) return std::nullopt;
  std::uint32_t cur = from;
  std::string token;
  std::size_t start = 1;
  for (;;) {
    const std::size_t slash = p.find('/', start);
    const std::string_view raw = p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    token.clear();
    // "~1" first, then "~0": "~01" stays "~1".
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '~' && i + 1 < raw.size() && raw[i + 1] == '1') {
        token.push_back('/');
        ++i;
      } else {
        token.push_back(raw[i]);
      }
    }
    std::string unescaped;
    for (std::size_t i = 0; i < token.size(); ++i) {
      if (token[i] == '~' && i + 1 < token.size() && token[i + 1] == '0') {
        unescaped.push_back('~');
        ++i;
      } else {
        unescaped.push_back(token[i]);
      }
    }
    std::optional<std::uint32_t> next;
    // Arrays of more than eight children go through the table; smaller ones are cheaper to scan by
    // name below. Both ways accept the same tokens, since a scan compares with the plain decimal
    // position and so refuses "01" too.
    if (doc_.kind(cur) == JsonKind::Array && doc_.child_count(cur) > 8) {
      const std::optional<std::uint32_t> pos = position_token(unescaped);
      if (!pos) return std::nullopt;
      next = array_child(cur, *pos);
      if (!next) return std::nullopt;
      cur = *next;
      if (slash == std::string_view::npos) break;
      start = slash + 1;
      continue;
    }
    doc_.for_each_child(cur, [&](std::uint32_t c) {
      // The first member of a repeated key is taken, as property() does.
      if (name_is(c, unescaped)) {
        next = c;
        return false;
      }
      return true;
    });
    if (!next) return std::nullopt;
    cur = *next;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return NodeId{cur};
}

// Decodes %XX pairs and returns valid UTF-8. "%41" gives 4 * 16 + 1 = 65, the letter A. A percent
// sign without two hex digits after it, as in "%4" or "%zz", is kept as written.
std::string percent_decode(std::string_view t) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  bytes.reserve(t.size());
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '%' && i + 2 < t.size() && hex(t[i + 1]) >= 0 && hex(t[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex(t[i + 1]) * 16 + hex(t[i + 2])));
      i += 2;
    } else {
      bytes.push_back(t[i]);
    }
  }
  // Decoded bytes need not form UTF-8, so they are checked only once all are in place: one
  // character may span several escapes. Otherwise the text is rebuilt character by character, with
  // next() moving i forward.
  if (utf8::valid(bytes)) return bytes;
  std::string out;
  for (std::size_t i = 0; i < bytes.size();) utf8::append(out, utf8::next(bytes, i));
  return out;
}

// Estimates a path from memory by giving the shared walk three callbacks: visit children, test a
// name, count children. Children are visited in place without a vector, and f's result is passed
// on so the walk can stop early.
Estimate JsonAdapter::estimate(std::span<const std::string> path, const StepRequest& request) const {
  return estimate_walk_visiting(
      root(), path, request, Estimate::Latency::Memory, nullptr,
      [&](NodeId n, auto&& f) {
        doc_.for_each_child(index(n), [&](std::uint32_t c) { return static_cast<bool>(f(NodeId{c})); });
      },
      [&](NodeId n, std::string_view name) { return name_is(static_cast<std::uint32_t>(n), name); },
      [&](NodeId n) { return std::optional<std::uint64_t>(doc_.child_count(index(n))); });
}

}  // namespace vesko::json
