#include "vesko-cbor/src/cbor_document.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "encoding/quote.hpp"
#include "lexer/lexer.hpp"
#include "value/temporal.hpp"
#include "encoding/utf8.hpp"

namespace vesko::cbor {

std::string CborError::debug() const { return "Decode(" + debug_quote(message) + ")"; }

std::string_view kind_word(CborKind kind) {
  static constexpr std::string_view words[] = {"map", "array", "string", "number", "boolean", "bytes", "null", "instant"};
  return words[static_cast<std::size_t>(kind)];
}

namespace {

using IK = CborItem::Kind;

std::string hex_of(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::string u128_text(unsigned __int128 v) {
  char buf[40];
  char* p = buf + sizeof buf;
  do {
    *--p = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  } while (v != 0);
  return std::string(p, buf + sizeof buf);
}

// The decimal text of an integer item: -1 - number when negative.
std::string integer_text(const CborItem& it) {
  if (!it.negative) return u128_text(it.number);
  return "-" + u128_text(static_cast<unsigned __int128>(it.number) + 1);
}

std::optional<std::int64_t> integer_as_i64(const CborItem& it) {
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (it.number > max) return std::nullopt;
  const auto m = static_cast<std::int64_t>(it.number);
  return it.negative ? -1 - m : m;
}

// The plain decimal form of a float: the shortest digits that read back, no exponent.
std::string float_text(double f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f < 0 ? "-inf" : "inf";
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

}  // namespace

// ---------------------------------------------------------------- building

class CborBuilder {
 public:
  CborBuilder(const CborTree& tree, CborAdapter& doc) : tree_(tree), doc_(doc) {}

  const CborItem& at(std::size_t i) const { return tree_.items[i]; }

  // Index of the item under any tags.
  std::size_t untagged(std::size_t i) const {
    while (at(i).kind == IK::Tag) i = i + 1;
    return i;
  }

  // Tag 0 around a date text, tag 1 around an integer or float: the instant.
  std::optional<Temporal> tagged_instant(std::size_t i) const {
    const CborItem& tag = at(i);
    if (tag.kind != IK::Tag) return std::nullopt;
    const CborItem& inner = at(i + 1);
    if (tag.number == 0 && inner.kind == IK::Text) return temporal::parse_instant(tree_.content(inner));
    if (tag.number == 1 && inner.kind == IK::Integer) {
      // An epoch count beyond the 64-bit seconds is no instant; it stays a number.
      if (auto s = integer_as_i64(inner)) return Temporal{*s, 0, 0, 0};
      return std::nullopt;
    }
    if (tag.number == 1 && inner.kind == IK::Float) return temporal::instant_from_epoch_seconds(inner.real);
    return std::nullopt;
  }

  // A big number (tag 2 or 3 around its magnitude's bytes, as the reader
  // leaves one past 64 bits): the float it stands for; the reader refused
  // one that no float holds.
  std::optional<double> big_number_at(std::size_t i) const {
    const CborItem& tag = at(i);
    if (tag.kind != IK::Tag || (tag.number != 2 && tag.number != 3) || at(i + 1).kind != IK::Bytes) return std::nullopt;
    std::optional<double> v = big_number(tree_.content(at(i + 1)), tag.number == 3);
    if (v && doc_.wide_integer_.empty()) {
      doc_.wide_integer_ = big_number_text(tree_.content(at(i + 1)), tag.number == 3).value_or("");
    }
    return v;
  }

  // An integer past 64 bits is read as the nearest real, and said.
  void note_wide(const CborItem& it) const {
    if (doc_.wide_integer_.empty()) doc_.wide_integer_ = integer_text(it);
  }

  // The value of an item, tags included. An integer past 64 bits is a
  // float, as the JSON reader reads one.
  Value item_value(std::size_t i) const {
    const CborItem& it = at(i);
    switch (it.kind) {
      case IK::Integer:
        if (auto v = integer_as_i64(it)) return Value::of_int(*v);
        note_wide(it);
        return Value::of_float(it.negative ? -static_cast<double>(static_cast<unsigned __int128>(it.number) + 1)
                                           : static_cast<double>(it.number));
      case IK::Bytes:
        return Value::of_text(hex_of(tree_.content(it)));
      case IK::Text:
        return Value::of_text(tree_.content(it));
      case IK::Float:
        return Value::of_float(it.real);
      case IK::Bool:
        return Value::of_bool(it.truth);
      case IK::Null:
      case IK::Array:
      case IK::Map:
        return Value::null();
      case IK::Tag:
        if (auto t = tagged_instant(i)) return Value::of_instant(*t);
        if (auto n = big_number_at(i)) return Value::of_float(*n);
        return item_value(i + 1);
    }
    return Value::null();
  }

  static CborKind kind_of(const CborItem& it) {
    switch (it.kind) {
      case IK::Integer:
      case IK::Float:
        return CborKind::Number;
      case IK::Bytes:
        return CborKind::Bytes;
      case IK::Text:
        return CborKind::String;
      case IK::Bool:
        return CborKind::Boolean;
      case IK::Array:
        return CborKind::Array;
      case IK::Map:
        return CborKind::Map;
      case IK::Null:
      case IK::Tag:
        break;
    }
    return CborKind::Null;
  }

  // A name: the key text of a map member, or the position of an array element.
  struct Name {
    bool present = false;
    std::size_t offset = 0, length = 0;
  };
  Name pool_name(std::string_view text) {
    Name n{true, doc_.names_.size(), text.size()};
    doc_.names_.append(text);
    return n;
  }
  Name key_name(std::size_t key_item) { return pool_name(CborAdapter::key_text(tree_, key_item)); }
  Name position_name(std::uint64_t position) { return pool_name(std::to_string(position)); }

  std::size_t append_node(const Name& name, std::size_t parent, std::optional<std::uint64_t> tag, CborKind kind,
                          Value value) {
    CborNode n;
    n.parent = parent;
    n.tag = tag;
    n.kind = kind;
    n.value = std::move(value);
    n.has_name = name.present;
    n.name_offset = name.offset;
    n.name_length = name.length;
    doc_.nodes_.push_back(std::move(n));
    return doc_.nodes_.size() - 1;
  }

  // Reserves the slots of a node's children in the child list.
  void reserve_children(std::size_t node, std::size_t count) {
    doc_.nodes_[node].child_begin = doc_.child_list_.size();
    doc_.nodes_[node].child_count = count;
    doc_.child_list_.resize(doc_.child_list_.size() + count);
  }

  // Item view: every item a node; a tag that is not an instant lends its
  // number to the item inside it (of nested tags the innermost wins).
  std::size_t build_node(std::size_t i, Name name, std::size_t parent, std::optional<std::uint64_t> tag) {
    const CborItem& it = at(i);
    if (it.kind == IK::Tag) {
      if (auto t = tagged_instant(i)) return append_node(name, parent, it.number, CborKind::Instant, Value::of_instant(*t));
      if (auto n = big_number_at(i)) return append_node(name, parent, it.number, CborKind::Number, Value::of_float(*n));
      return build_node(i + 1, name, parent, it.number);
    }
    const std::size_t node = append_node(name, parent, tag, kind_of(it), item_value(i));
    if (it.kind == IK::Bytes) doc_.nodes_[node].byte_length = it.length;
    if (it.kind == IK::Map || it.kind == IK::Array) {
      const bool is_map = it.kind == IK::Map;
      reserve_children(node, static_cast<std::size_t>(it.number));
      std::size_t slot = doc_.nodes_[node].child_begin;
      std::size_t child = i + 1;
      for (std::uint64_t k = 0; k < it.number; ++k) {
        Name child_name;
        if (is_map) {
          child_name = key_name(child);
          child = tree_.next_sibling(child);
        } else {
          child_name = position_name(k);
        }
        doc_.child_list_[slot++] = build_node(child, child_name, node, std::nullopt);
        child = tree_.next_sibling(child);
      }
    }
    return node;
  }

  bool is_container(std::size_t i) const {
    const IK k = at(untagged(i)).kind;
    return k == IK::Map || k == IK::Array;
  }

  // A map, or an array with a map or an array among its elements.
  bool holds_containers(std::size_t i) const {
    const std::size_t u = untagged(i);
    const CborItem& it = at(u);
    if (it.kind == IK::Map) return true;
    if (it.kind != IK::Array) return false;
    for (std::size_t e = u + 1; e < it.end; e = tree_.next_sibling(e)) {
      if (is_container(e)) return true;
    }
    return false;
  }

  // The values of an array's elements, as a List.
  Value list_value(std::size_t array_item) const {
    const CborItem& it = at(array_item);
    std::vector<Value> values;
    values.reserve(static_cast<std::size_t>(it.number));
    for (std::size_t e = array_item + 1; e < it.end; e = tree_.next_sibling(e)) values.push_back(item_value(e));
    return value::share_list(std::move(values));
  }

  std::optional<std::uint64_t> outer_tag(std::size_t i) const {
    if (at(i).kind == IK::Tag) return at(i).number;
    return std::nullopt;
  }

  // Field view root: a container node, or one scalar node.
  void build_root_fields(std::size_t i) {
    if (holds_containers(i)) {
      build_container(i, Name{}, CborNode::kNone);
      return;
    }
    const std::size_t u = untagged(i);
    if (at(u).kind == IK::Array) {
      append_node(Name{}, CborNode::kNone, outer_tag(i), CborKind::Array, list_value(u));
    } else {
      const CborKind kind = big_number_at(i) ? CborKind::Number : kind_of(at(u));
      append_node(Name{}, CborNode::kNone, outer_tag(i), kind, item_value(i));
    }
  }

  // Field view container: scalar members become fields or items first, then
  // the members that are containers are built as children, in order.
  std::size_t build_container(std::size_t i, Name name, std::size_t parent) {
    const std::size_t u = untagged(i);
    const CborItem& it = at(u);
    const bool is_map = it.kind == IK::Map;
    const std::size_t node = append_node(name, parent, outer_tag(i), is_map ? CborKind::Map : CborKind::Array, Value::null());
    std::size_t n_children = 0;
    if (is_map) {
      doc_.nodes_[node].field_begin = doc_.fields_.size();
      for (std::size_t key = u + 1; key < it.end;) {
        const std::size_t val = tree_.next_sibling(key);
        if (holds_containers(val)) {
          ++n_children;
        } else {
          const Name k = key_name(key);
          const std::size_t vu = untagged(val);
          Value v = at(vu).kind == IK::Array ? list_value(vu) : item_value(val);
          doc_.fields_.push_back({k.offset, k.length, std::move(v), n_children});
        }
        key = tree_.next_sibling(val);
      }
      doc_.nodes_[node].field_count = doc_.fields_.size() - doc_.nodes_[node].field_begin;
    } else {
      doc_.nodes_[node].item_begin = doc_.items_.size();
      std::uint64_t position = 0;
      for (std::size_t e = u + 1; e < it.end; e = tree_.next_sibling(e), ++position) {
        if (is_container(e)) ++n_children;
        else doc_.items_.push_back({position, item_value(e)});
      }
      doc_.nodes_[node].item_count = doc_.items_.size() - doc_.nodes_[node].item_begin;
    }
    reserve_children(node, n_children);
    std::size_t slot = doc_.nodes_[node].child_begin;
    if (is_map) {
      for (std::size_t key = u + 1; key < it.end;) {
        const std::size_t val = tree_.next_sibling(key);
        if (holds_containers(val)) doc_.child_list_[slot++] = build_container(val, key_name(key), node);
        key = tree_.next_sibling(val);
      }
    } else {
      std::uint64_t position = 0;
      for (std::size_t e = u + 1; e < it.end; e = tree_.next_sibling(e), ++position) {
        if (is_container(e)) doc_.child_list_[slot++] = build_container(e, position_name(position), node);
      }
    }
    return node;
  }

 private:
  const CborTree& tree_;
  CborAdapter& doc_;
};

std::string CborAdapter::key_text(const CborTree& tree, std::size_t key_item) {
  const CborItem& it = tree.items[key_item];
  switch (it.kind) {
    case IK::Text:
      return std::string(tree.content(it));
    case IK::Integer:
      return integer_text(it);
    case IK::Bytes:
      return hex_of(tree.content(it));
    case IK::Float:
      return float_text(it.real);
    case IK::Bool:
      return it.truth ? "true" : "false";
    case IK::Null:
      return "null";
    case IK::Tag:
    case IK::Array:
    case IK::Map:
      break;
  }
  return "?";
}

std::expected<CborAdapter, CborError> CborAdapter::from_bytes(std::string_view bytes, bool fields_as_properties) {
  // A CBOR sequence opens as its first item: what follows it is not read.
  auto tree = read_item(bytes);
  if (!tree) return std::unexpected(CborError{tree.error().display()});
  CborAdapter doc;
  doc.fields_as_properties_ = fields_as_properties;
  doc.nodes_.reserve(fields_as_properties ? 1 : tree->items.size());
  CborBuilder b(*tree, doc);
  if (fields_as_properties) b.build_root_fields(0);
  else b.build_node(0, {}, CborNode::kNone, std::nullopt);
  return doc;
}

// ---------------------------------------------------------------- operations

// What is said of integers past 64 bits, before the first of them.
constexpr std::string_view kWideIntegers = "integers past 64 bits are read as the nearest real number; the first is ";

std::shared_ptr<const Warnings> CborAdapter::warnings() const {
  if (wide_integer_.empty()) return nullptr;
  constexpr std::size_t kExcerpt = 60;
  std::string text(kWideIntegers);
  text.append(std::string_view(wide_integer_).substr(0, kExcerpt));
  if (wide_integer_.size() > kExcerpt) text.append("...");
  auto w = std::make_shared<Warnings>();
  w->push(std::move(text));
  return w;
}

std::string CborAdapter::node_path(NodeId node) const {
  std::vector<std::string_view> names;
  // Parents always precede their children, so the walk ends within the arena.
  for (std::size_t n = node; n < nodes_.size(); n = nodes_[n].parent) {
    if (nodes_[n].has_name) names.push_back(pooled(nodes_[n].name_offset, nodes_[n].name_length));
    if (nodes_[n].parent >= n) break;
  }
  std::string path = "/";
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (it != names.rbegin()) path += '/';
    lexer::append_step_name(path, *it);
  }
  return path;
}

std::vector<NodeId> CborAdapter::children(NodeId node) const {
  if (!valid(node)) return {};
  const CborNode& n = nodes_[node];
  return {child_list_.begin() + static_cast<std::ptrdiff_t>(n.child_begin),
          child_list_.begin() + static_cast<std::ptrdiff_t>(n.child_begin + n.child_count)};
}

AdapterText CborAdapter::name(NodeId node) const {
  if (!valid(node) || !nodes_[node].has_name) return {};
  return AdapterText::lend(pooled(nodes_[node].name_offset, nodes_[node].name_length));
}

std::optional<NodeId> CborAdapter::parent(NodeId node) const {
  if (!valid(node) || nodes_[node].parent == CborNode::kNone) return std::nullopt;
  return nodes_[node].parent;
}

std::vector<AdapterText> CborAdapter::traits(NodeId node) const {
  std::vector<AdapterText> out;
  if (!valid(node)) return out;
  const CborKind k = nodes_[node].kind;
  out.push_back(AdapterText::lend(kind_word(k)));
  if (k != CborKind::Map && k != CborKind::Array) out.push_back(AdapterText::lend("scalar"));
  return out;
}

std::optional<Value> CborAdapter::property(NodeId node, std::string_view name) const {
  if (!valid(node)) return std::nullopt;
  const CborNode& n = nodes_[node];
  if (fields_as_properties_) {
    for (std::size_t f = n.field_begin; f < n.field_begin + n.field_count; ++f) {
      if (pooled(fields_[f].key_offset, fields_[f].key_length) == name) return fields_[f].value;
    }
    return std::nullopt;
  }
  for (std::size_t c = n.child_begin; c < n.child_begin + n.child_count; ++c) {
    const CborNode& child = nodes_[child_list_[c]];
    if (child.has_name && pooled(child.name_offset, child.name_length) == name) {
      if (child.value.is_null()) return std::nullopt;
      return child.value;
    }
  }
  return std::nullopt;
}

std::vector<Property> CborAdapter::properties(NodeId node) const {
  std::vector<Property> out;
  if (!valid(node) || !fields_as_properties_) return out;
  const CborNode& n = nodes_[node];
  if (n.kind == CborKind::Map) {
    out.reserve(n.field_count);
    for (std::size_t f = n.field_begin; f < n.field_begin + n.field_count; ++f) {
      out.push_back({std::string(pooled(fields_[f].key_offset, fields_[f].key_length)), fields_[f].value});
    }
  } else if (n.kind == CborKind::Array) {
    out.reserve(n.item_count);
    for (std::size_t i = n.item_begin; i < n.item_begin + n.item_count; ++i) {
      out.push_back({std::to_string(items_[i].position), items_[i].value});
    }
  }
  return out;
}

bool CborAdapter::member_places(NodeId node, std::vector<std::uint32_t>& places) const {
  if (!valid(node) || !fields_as_properties_ || nodes_[node].kind != CborKind::Map) return false;
  const CborNode& n = nodes_[node];
  bool apart = false;
  for (std::size_t f = n.field_begin; f < n.field_begin + n.field_count; ++f) {
    places.push_back(static_cast<std::uint32_t>(fields_[f].children_before));
    apart = apart || fields_[f].children_before < n.child_count;
  }
  return apart;
}

std::optional<Value> CborAdapter::default_value(NodeId node) const {
  if (!valid(node)) return std::nullopt;
  const CborNode& n = nodes_[node];
  if (fields_as_properties_ && n.item_count > 0) {
    std::vector<Value> values;
    values.reserve(n.item_count);
    for (std::size_t i = n.item_begin; i < n.item_begin + n.item_count; ++i) values.push_back(items_[i].value);
    return value::share_list(std::move(values));
  }
  if (n.value.is_null()) return std::nullopt;
  return n.value;
}

std::optional<Value> CborAdapter::metadata(NodeId node, std::string_view key) const {
  if (!valid(node)) return std::nullopt;
  const CborNode& n = nodes_[node];
  if (key == "tag") {
    if (!n.tag) return std::nullopt;
    if (*n.tag > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return Value::of_text(std::to_string(*n.tag));
    }
    return Value::of_int(static_cast<std::int64_t>(*n.tag));
  }
  if (key == "type") return Value::of_text(kind_word(n.kind));
  if (key == "length") {
    if (n.kind == CborKind::Map || n.kind == CborKind::Array) {
      return Value::of_int(static_cast<std::int64_t>(n.field_count + n.child_count + n.item_count));
    }
    if (n.kind == CborKind::String && n.value.is_text()) {
      return Value::of_int(static_cast<std::int64_t>(utf8::count(n.value.text())));
    }
    if (n.kind == CborKind::Bytes && n.byte_length) return Value::of_int(static_cast<std::int64_t>(*n.byte_length));
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace vesko::cbor
