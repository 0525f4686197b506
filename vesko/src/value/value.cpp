/*
 * Implements the storage and lifetime of Value, a 24-byte tagged cell, together with list helpers,
 * structural equality and kind phrases. The factories fill the cell either inline or with a
 * pointer to a reference-counted heap block, while a quantity gets a heap object of its own.
 * Copying adds a reference and release drops one; the last holder frees the block, and nested
 * containers pass through a per-thread pending list so that depth costs no stack. Readers check
 * the kind first and hand out views into the payload, which stay valid only while some value holds
 * it. Functions that move a payload out first test that its count is 1.
 */
#include "value/value.hpp"

#include <cmath>
#include <new>

#include <fmt/format.h>

namespace vesko {

namespace detail {

// Long texts: one immutable buffer shared by every copy. Sharing an
// immutable text is indistinguishable from copying it.
struct TextBuf {
  std::atomic<std::uint64_t> refs;
  std::size_t len;
  // The bytes lie directly behind this header in the same allocation, with no terminator, so len
  // is the one record of where they end.
  char* data() { return reinterpret_cast<char*>(this + 1); }
};

// A long text taken with the string that held it (a rendered document).
struct StringBuf {
  std::atomic<std::uint64_t> refs;
  std::string text;
};

// A serial from one process-wide counter; never reused, so identity caches
// can key a list by it without holding the list.
std::uint64_t next_list_serial() {
  static std::atomic<std::uint64_t> counter{0};
  // Adding 1 makes the first serial 1, which leaves 0 free as list_serial's answer for other
  // kinds. Relaxed order is enough because only distinctness matters.
  return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

struct ListBuf {
  // Starts at 1: the value that the factory is building owns the first reference, so no separate
  // add_ref is made.
  std::atomic<std::uint64_t> refs{1};
  std::uint64_t serial = next_list_serial();
  std::vector<Value> items;
};

struct RecordBuf {
  std::atomic<std::uint64_t> refs{1};
  Record fields;
};

struct TableBuf {
  std::atomic<std::uint64_t> refs{1};
  Table table;
};

// The friend through which Value reaches the private count of a LibraryObject. That count starts
// at 0, unlike the blocks above, so of_library must add the first reference itself.
struct LibraryRefs {
  static void add(const LibraryObject* o) { o->refs_.fetch_add(1, std::memory_order_relaxed); }
  static bool drop(const LibraryObject* o) { return o->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1; }
};

}  // namespace detail

namespace {

// Marks in byte 1 of a Text telling which heap block the payload points to. Inline lengths end at
// 22, so neither mark can be mistaken for a length; raising kInlineText must keep it below 0xFE.
constexpr unsigned char kHeapText = 0xFF;
constexpr unsigned char kStringText = 0xFE;
// Below this a taken string is copied: its slack would outweigh the copy.
constexpr std::size_t kTakenTextMin = 64 * 1024;

template <class T>
void add_ref(T* p) {
  // Relaxed order suffices, since the caller already holds a reference and the count cannot reach
  // zero meanwhile.
  p->refs.fetch_add(1, std::memory_order_relaxed);
}

template <class T>
bool drop_ref(T* p) {
  // True for the holder that took the count from 1 to 0, who must then free the block.
  // Acquire-release order makes the other holders' earlier use of the block happen before that.
  return p->refs.fetch_sub(1, std::memory_order_acq_rel) == 1;
}

// The readers return references, so their neutral answer for a wrong kind must outlive the call;
// these function-local statics provide it.
const Record& empty_record() {
  static const Record r;
  return r;
}
const Table& empty_table() {
  static const Table t;
  return t;
}
const Quantity& empty_quantity() {
  static const Quantity q;
  return q;
}

}  // namespace

LibraryObject::LibraryObject() {
  // A counter separate from the list serials: an object and a list may carry the same number.
  static std::atomic<std::uint64_t> next{1};
  serial_ = next.fetch_add(1, std::memory_order_relaxed);
}

LibraryObject::~LibraryObject() = default;

std::string_view kind_name(ValueKind kind) {
  switch (kind) {
    case ValueKind::Null: return "Null";
    case ValueKind::Bool: return "Bool";
    case ValueKind::Int: return "Int";
    case ValueKind::Float: return "Float";
    case ValueKind::Text: return "Text";
    case ValueKind::List: return "List";
    case ValueKind::Record: return "Record";
    case ValueKind::Table: return "Table";
    case ValueKind::Instant: return "Instant";
    case ValueKind::Duration: return "Duration";
    case ValueKind::Period: return "Period";
    case ValueKind::Quantity: return "Quantity";
    case ValueKind::Library: return "Library";
  }
  return "Null";
}

// ---- construction, copy, release -------------------------------------------

namespace {

bool is_container(const Value& v) { return v.is_list() || v.is_record() || v.is_table(); }

// Values nest without bound (a list of a list of ...). Releasing the last
// reference of a container moves its nested containers onto one per-thread
// pending list that the outermost release drains, so that freeing a deep
// value never recurses as deep as the value.
thread_local std::vector<Value>* t_pending = nullptr;

// Hands nested containers to take_into's target and drains them. For a list nested three deep, the
// outer release queues the middle list; the loop pops it, its release finds t_pending set, queues
// the innermost and returns; the loop then pops that one. The stack stays equally shallow at a
// depth of a million.
template <class Take>
void dispose(Take take_into) {
  if (t_pending != nullptr) {
    take_into(*t_pending);
    return;
  }
  std::vector<Value> pending;
  take_into(pending);
  if (pending.empty()) return;
  t_pending = &pending;
  while (!pending.empty()) {
    // Moved out and popped before v is destroyed, because v's release may push to the same vector
    // and reallocate it.
    Value v = std::move(pending.back());
    pending.pop_back();
    // v's release here hands its own nested containers to `pending`.
  }
  // pending is a local about to go out of scope, so the thread-local pointer must not outlast it.
  t_pending = nullptr;
}

}  // namespace

void Value::dispose_items(std::vector<Value>& items) noexcept {
  dispose([&](std::vector<Value>& pending) {
    // Moving a container out leaves a Null behind, so the later delete of the block meets nothing
    // nested. Texts, quantities and library objects stay and are freed with the block.
    for (Value& v : items)
      if (is_container(v)) pending.push_back(std::move(v));
  });
}

void Value::dispose_fields(Record& fields) noexcept {
  dispose([&](std::vector<Value>& pending) {
    for (Field& f : fields)
      if (is_container(f.value)) pending.push_back(std::move(f.value));
  });
}

Value::Value(const Value& other) {
  // Copies the bits first, which is already complete for scalars and inline text; the switch then
  // adds the reference a shared payload needs.
  std::memcpy(raw_, other.raw_, sizeof raw_);
  switch (kind()) {
    case ValueKind::Text:
      if (static_cast<unsigned char>(raw_[1]) == kHeapText) add_ref(load<detail::TextBuf*>());
      else if (static_cast<unsigned char>(raw_[1]) == kStringText) add_ref(load<detail::StringBuf*>());
      break;
    case ValueKind::List: add_ref(load<detail::ListBuf*>()); break;
    case ValueKind::Table: add_ref(load<detail::TableBuf*>()); break;
    case ValueKind::Library: detail::LibraryRefs::add(load<const LibraryObject*>()); break;
    case ValueKind::Record: add_ref(load<detail::RecordBuf*>()); break;
    // Quantities are owned, not shared, so the copied pointer is replaced by one to a new object.
    // If the allocation throws, the constructor has not finished and no destructor runs, so the
    // other value's quantity is not deleted.
    case ValueKind::Quantity: store(new Quantity(*other.load<Quantity*>())); break;
    default: break;
  }
}

Value& Value::operator=(const Value& other) {
  if (this != &other) {
    // Copying before the old payload is released leaves this value unchanged if the copy throws,
    // and lets a list be overwritten by one of its own items.
    Value copy(other);
    *this = std::move(copy);
  }
  return *this;
}

Value& Value::operator=(Value&& other) noexcept {
  if (this != &other) {
    if (kind() >= ValueKind::Text) release();
    std::memcpy(raw_, other.raw_, sizeof raw_);
    // The source becomes Null without a release, because its reference now belongs to this value.
    other.raw_[0] = static_cast<char>(ValueKind::Null);
  }
  return *this;
}

void Value::release() noexcept {
  switch (kind()) {
    case ValueKind::Text:
      if (static_cast<unsigned char>(raw_[1]) == kHeapText) {
        auto* b = load<detail::TextBuf*>();
        if (drop_ref(b)) {
          // The block came from raw operator new with extra room for the text, so it is destroyed
          // and freed in two steps instead of by delete.
          b->~TextBuf();
          ::operator delete(b);
        }
      } else if (static_cast<unsigned char>(raw_[1]) == kStringText) {
        auto* b = load<detail::StringBuf*>();
        if (drop_ref(b)) delete b;
      }
      break;
    case ValueKind::List: {
      auto* b = load<detail::ListBuf*>();
      if (drop_ref(b)) {
        // Must come before the delete: otherwise the vector's destructor would release nested
        // lists by recursion.
        dispose_items(b->items);
        delete b;
      }
      break;
    }
    case ValueKind::Table: {
      auto* b = load<detail::TableBuf*>();
      if (drop_ref(b)) {
        for (auto& row : b->table.rows) dispose_items(row);
        delete b;
      }
      break;
    }
    case ValueKind::Library: {
      auto* o = load<const LibraryObject*>();
      if (detail::LibraryRefs::drop(o)) delete o;
      break;
    }
    case ValueKind::Record: {
      auto* b = load<detail::RecordBuf*>();
      if (drop_ref(b)) {
        dispose_fields(b->fields);
        delete b;
      }
      break;
    }
    case ValueKind::Quantity: delete load<Quantity*>(); break;
    default: break;
  }
  raw_[0] = static_cast<char>(ValueKind::Null);
}

Value Value::of_bool(bool b) {
  Value v;
  v.set_kind(ValueKind::Bool);
  v.store(b);
  return v;
}

Value Value::of_int(std::int64_t i) {
  Value v;
  v.set_kind(ValueKind::Int);
  v.store(i);
  return v;
}

Value Value::of_float(double f) {
  Value v;
  v.set_kind(ValueKind::Float);
  v.store(f);
  return v;
}

Value Value::of_text(std::string_view s) {
  Value v;
  // 22 bytes fill raw_[2] to raw_[23] exactly; a text of 23 bytes goes to the heap.
  if (s.size() <= kInlineText) {
    v.set_kind(ValueKind::Text);
    v.raw_[1] = static_cast<char>(s.size());
    if (!s.empty()) std::memcpy(v.raw_ + 2, s.data(), s.size());
  } else {
    // Allocated before the value says it holds text: if the allocation fails,
    // the value unwinds as the null it still is.
    void* mem = ::operator new(sizeof(detail::TextBuf) + s.size());
    auto* b = new (mem) detail::TextBuf{{1}, s.size()};
    std::memcpy(b->data(), s.data(), s.size());
    v.set_kind(ValueKind::Text);
    v.raw_[1] = static_cast<char>(kHeapText);
    v.store(b);
  }
  return v;
}

Value Value::of_owned_text(std::string&& s) {
  // A text of 65,535 bytes is copied and s keeps its content; from 65,536 bytes on, the buffer
  // moves into the block.
  if (s.size() < kTakenTextMin) return of_text(s);
  auto* b = new detail::StringBuf{{1}, std::move(s)};
  Value v;
  v.set_kind(ValueKind::Text);
  v.raw_[1] = static_cast<char>(kStringText);
  v.store(b);
  return v;
}

Value Value::of_list(std::vector<Value> items) {
  Value v;
  auto* b = new detail::ListBuf;
  b->items = std::move(items);
  v.set_kind(ValueKind::List);
  v.store(b);
  return v;
}

Value Value::of_record(Record fields) {
  Value v;
  auto* b = new detail::RecordBuf;
  b->fields = std::move(fields);
  v.store(b);
  v.set_kind(ValueKind::Record);
  return v;
}

Value Value::of_table(Table table) {
  Value v;
  auto* b = new detail::TableBuf;
  b->table = std::move(table);
  v.set_kind(ValueKind::Table);
  v.store(b);
  return v;
}

// The payload is copied as raw bytes, so Temporal must stay trivially copyable and fit the 16
// bytes from raw_[8]. The same holds for Duration and Period.
Value Value::of_instant(const Temporal& t) {
  Value v;
  v.set_kind(ValueKind::Instant);
  v.store(t);
  return v;
}

Value Value::of_duration(const Duration& d) {
  Value v;
  v.set_kind(ValueKind::Duration);
  v.store(d);
  return v;
}

Value Value::of_period(const Period& p) {
  Value v;
  v.set_kind(ValueKind::Period);
  v.store(p);
  return v;
}

Value Value::of_quantity(Quantity q) {
  Value v;
  // Stored before the kind is set: should the allocation throw, v unwinds as Null and nothing
  // tries to delete a pointer that was never written.
  v.store(new Quantity(std::move(q)));
  v.set_kind(ValueKind::Quantity);
  return v;
}

Value Value::of_library(const LibraryObject* object) {
  // A null pointer gives a Null value, so a value of kind Library always has an object behind it.
  if (object == nullptr) return Value();
  Value v;
  detail::LibraryRefs::add(object);
  v.set_kind(ValueKind::Library);
  v.store(object);
  return v;
}

// ---- payload readers --------------------------------------------------------


std::string_view Value::text() const {
  if (kind() != ValueKind::Text) return {};
  auto len = static_cast<unsigned char>(raw_[1]);
  if (len == kStringText) return load<detail::StringBuf*>()->text;
  // An inline text is viewed inside the value itself, so the view ends when this value is moved,
  // assigned or destroyed, even if a copy lives on.
  if (len != kHeapText) return {raw_ + 2, len};
  auto* b = load<detail::TextBuf*>();
  return {b->data(), b->len};
}

std::span<const Value> Value::list() const {
  if (kind() != ValueKind::List) return {};
  const auto& items = load<detail::ListBuf*>()->items;
  return {items.data(), items.size()};
}

const Record& Value::record() const {
  return kind() == ValueKind::Record ? load<detail::RecordBuf*>()->fields : empty_record();
}

const Table& Value::table() const {
  return kind() == ValueKind::Table ? load<detail::TableBuf*>()->table : empty_table();
}


const Quantity& Value::quantity() const {
  return kind() == ValueKind::Quantity ? *load<Quantity*>() : empty_quantity();
}

const LibraryObject* Value::library() const {
  return kind() == ValueKind::Library ? load<const LibraryObject*>() : nullptr;
}

// Compares payload pointers, not contents: two lists built separately from equal items give false.
// Text, Record and Quantity give false even against a copy of themselves.
bool Value::same_shared(const Value& other) const {
  if (kind() != other.kind()) return false;
  switch (kind()) {
    case ValueKind::List:
    case ValueKind::Table:
    case ValueKind::Library: return load<const void*>() == other.load<const void*>();
    default: return false;
  }
}

std::optional<std::string> Value::take_text() {
  if (kind() != ValueKind::Text || static_cast<unsigned char>(raw_[1]) != kStringText) return std::nullopt;
  auto* b = load<detail::StringBuf*>();
  // With a count of 1 no other value can add a reference, and the acquire load makes what former
  // holders did with the block happen before the move.
  if (b->refs.load(std::memory_order_acquire) != 1) return std::nullopt;
  std::string text = std::move(b->text);
  delete b;
  // Sets the kind directly, since the block is already deleted and release would free it again.
  set_kind(ValueKind::Null);
  return text;
}

bool Value::list_uniquely_held() const {
  return kind() == ValueKind::List && load<detail::ListBuf*>()->refs.load(std::memory_order_acquire) == 1;
}

// The pointer lasts only while this value keeps the list. A value copied from this one afterwards
// shares the items, so changes must be finished before any copy is made.
std::vector<Value>* Value::list_items_if_unique() {
  if (!list_uniquely_held()) return nullptr;
  // The items may change from here on: the list gets a new identity.
  auto* b = load<detail::ListBuf*>();
  b->serial = detail::next_list_serial();
  return &b->items;
}

std::uint64_t Value::list_serial() const {
  return kind() == ValueKind::List ? load<detail::ListBuf*>()->serial : 0;
}

// ---- the value type's operations ------------------------------------------------

namespace quantity {
Value from_bytes(std::int64_t count) {
  // The count becomes a double, exact up to 2^53; 9007199254740993 bytes is kept as
  // 9007199254740992.
  return Value::of_quantity(Quantity{"B", static_cast<double>(count), std::nullopt});
}
}  // namespace quantity

namespace value {

Value share_list(std::vector<Value> items) { return Value::of_list(std::move(items)); }
Value new_table(Table table) { return Value::of_table(std::move(table)); }

std::optional<std::vector<Value>> into_list_items(Value&& v) {
  // Taking v over at once leaves the caller's value Null in every case, also when it is no list
  // and the result is none.
  Value held = std::move(v);
  if (!held.is_list()) return std::nullopt;
  // The items leave before held is destroyed, so its release frees an emptied list.
  if (auto* items = held.list_items_if_unique()) return std::move(*items);
  auto items = held.list();
  return std::vector<Value>(items.begin(), items.end());
}

// Costs a reference count for shared payloads, whatever their size; only a quantity is allocated
// anew.
Value clone(const Value& v) { return v; }

namespace {

using Pair = std::pair<const Value*, const Value*>;

// Compares one pair; nested container items are queued on `pending` rather
// than compared by recursion.
bool equal_shallow(const Value& a, const Value& b, std::vector<Pair>& pending) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case ValueKind::Null: return true;
    case ValueKind::Bool: return a.bool_value() == b.bool_value();
    case ValueKind::Int: return a.int_value() == b.int_value();
    case ValueKind::Float: return a.float_value() == b.float_value();
    case ValueKind::Text: return a.text() == b.text();
    case ValueKind::List: {
      auto x = a.list();
      auto y = b.list();
      if (x.size() != y.size()) return false;
      // Queues pointers into both payloads, which stay valid because equals does not change or
      // release its arguments. There is no shortcut for a shared payload: a list holding NaN must
      // differ even from its own copy.
      for (std::size_t i = 0; i < x.size(); ++i) pending.emplace_back(&x[i], &y[i]);
      return true;
    }
    case ValueKind::Record: {
      const Record& x = a.record();
      const Record& y = b.record();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        // Fields are compared by position, so records with the same fields in another order are
        // unequal.
        if (x[i].name != y[i].name) return false;
        pending.emplace_back(&x[i].value, &y[i].value);
      }
      return true;
    }
    case ValueKind::Table: {
      const Table& x = a.table();
      const Table& y = b.table();
      if (x.header.has_value() != y.header.has_value()) return false;
      if (x.header && *x.header != *y.header) return false;
      if (x.rows.size() != y.rows.size()) return false;
      for (std::size_t r = 0; r < x.rows.size(); ++r) {
        // Rows may differ in length within one table, so the lengths are checked row by row before
        // cells are paired.
        if (x.rows[r].size() != y.rows[r].size()) return false;
        for (std::size_t c = 0; c < x.rows[r].size(); ++c) pending.emplace_back(&x.rows[r][c], &y.rows[r][c]);
      }
      return true;
    }
    case ValueKind::Instant: {
      Temporal x = a.instant();
      Temporal y = b.instant();
      if (x.seconds != y.seconds || x.nanos != y.nanos) return false;
      // The offset counts only where has_offset is set. The same moment with offset 60 and with
      // offset 120 is unequal, and so are an offset of 0 and none at all.
      if (x.has_offset == 0) return y.has_offset == 0;
      return y.has_offset != 0 && x.offset == y.offset;
    }
    case ValueKind::Duration: {
      Duration x = a.duration();
      Duration y = b.duration();
      return x.seconds == y.seconds && x.nanos == y.nanos;
    }
    case ValueKind::Period: {
      Period x = a.period();
      Period y = b.period();
      return x.start == y.start && x.grain == y.grain;
    }
    case ValueKind::Quantity: {
      const Quantity& x = a.quantity();
      const Quantity& y = b.quantity();
      if (x.magnitude != y.magnitude || x.unit != y.unit) return false;
      // The written form takes part too: equal magnitude and unit do not suffice if just one side
      // has it or the two were written differently.
      if (x.written.has_value() != y.written.has_value()) return false;
      return !x.written || (x.written->number == y.written->number && x.written->unit == y.written->unit);
    }
    case ValueKind::Library: return a.library() == b.library();
  }
  return false;
}

}  // namespace

// Works through the pairs last in, first out. For [1, [2, 3]] against [1, [2, 4]], the inner lists
// are popped first and queue (2, 2) and (3, 4); the latter fails before the pair of 1s is looked
// at. The order affects only how soon a difference is found, never the result.
bool equals(const Value& a, const Value& b) {
  std::vector<Pair> pending;
  if (!equal_shallow(a, b, pending)) return false;
  while (!pending.empty()) {
    Pair p = pending.back();
    pending.pop_back();
    if (!equal_shallow(*p.first, *p.second, pending)) return false;
  }
  return true;
}

std::string kind_phrase(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Null: return "null";
    case ValueKind::Bool: return "a boolean";
    case ValueKind::Int:
    case ValueKind::Float: return "a number";
    case ValueKind::Text: return "text";
    case ValueKind::List: return "a list";
    case ValueKind::Record: return "a record";
    case ValueKind::Table: {
      const Table& t = v.table();
      // U+00D7 MULTIPLICATION SIGN between the counts.
      if (t.header) return fmt::format("a frame {}\u00d7{}", t.rows.size(), t.header->size());
      // Without a header the first row gives the column count: three rows whose first has 2 cells
      // read "an array 3×2" whatever the others hold, and no rows read "an array 0×0".
      return fmt::format("an array {}\u00d7{}", t.rows.size(), t.rows.empty() ? 0 : t.rows.front().size());
    }
    case ValueKind::Instant: return "an instant";
    case ValueKind::Duration: return "a duration";
    case ValueKind::Period: return "a period";
    case ValueKind::Quantity: return "a quantity";
    case ValueKind::Library: return v.library()->kind_phrase();
  }
  return "null";
}

}  // namespace value

}  // namespace vesko
