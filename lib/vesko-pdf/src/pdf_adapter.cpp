/*
 * Answers queries about a finished object tree by indexing flat arrays; nothing here changes them.
 * A node number selects a range of child, property or link records through per-node start offsets,
 * and payloads turn into values on request, with texts read from a shared arena. Nodes out of
 * range give empty results, or "/" for a locator.
 */
#include "vesko-pdf/src/pdf_adapter.hpp"

namespace vesko::pdf {

namespace {

using Scalar = PdfAdapter::Scalar;

}  // namespace

std::string_view PdfAdapter::text_at(std::uint64_t at) const {
  std::uint64_t size = 0;
  for (unsigned shift = 0;; shift += 7) {
    // The size comes in groups of seven bits, lowest first, with the high bit set on all but the
    // last byte: 0xAC 0x02 is 44 + 2 * 128 = 300. Afterwards `at` stands on the text's first byte.
    const auto byte = static_cast<unsigned char>(texts_[at++]);
    size |= std::uint64_t{byte & 0x7Fu} << shift;
    if ((byte & 0x80u) == 0) break;
  }
  return std::string_view(texts_.data(), texts_.size()).substr(at, size);
}

Value PdfAdapter::to_value(const Scalar& s) const {
  switch (s.kind) {
    case Scalar::Kind::None:
    case Scalar::Kind::Null: return Value::null();
    case Scalar::Kind::Bool: return Value::of_bool(s.integer != 0);
    case Scalar::Kind::Int: return Value::of_int(s.integer);
    case Scalar::Kind::Float: return Value::of_float(s.real);
    case Scalar::Kind::Text: return Value::of_text(text_at(s.text));
  }
  return Value::null();
}

std::vector<NodeId> PdfAdapter::children(NodeId node) const {
  std::vector<NodeId> out;
  if (node >= nodes_.size()) return out;
  // Reading node + 1 relies on the start list having an entry past the last node.
  out.reserve(child_begin_[node + 1] - child_begin_[node]);
  for (std::uint32_t k = child_begin_[node]; k < child_begin_[node + 1]; ++k) out.push_back(child_ids_[k]);
  return out;
}

AdapterText PdfAdapter::name(NodeId node) const {
  if (node >= nodes_.size() || nodes_[node].name == kNoName) return {};
  return AdapterText::lend(names_.text(nodes_[node].name));
}

std::optional<NodeId> PdfAdapter::parent(NodeId node) const {
  if (node == 0 || node >= nodes_.size()) return std::nullopt;
  return NodeId{nodes_[node].parent};
}

std::optional<Value> PdfAdapter::property(NodeId node, std::string_view key) const {
  if (node >= nodes_.size()) return std::nullopt;
  if (key == "id") {
    // An indirect object's id is built from its numbers and wins over a stored "id" property;
    // other nodes fall through to their records.
    if (auto id = object_id(node)) return Value::of_text(*id);
  }
  const auto symbol = names_.lookup(key);
  // A key that was never interned cannot belong to a record, so the scan is skipped.
  if (!symbol) return std::nullopt;
  for (auto [k, end] = records_of(prop_begin_, node); k < end; ++k) {
    if (props_[k].key == *symbol) return to_value(prop_value(k));
  }
  return std::nullopt;
}

std::optional<Value> PdfAdapter::default_value(NodeId node) const {
  // A node without a value gives nullopt, whereas a written null gives a null Value.
  if (node >= nodes_.size() || kinds_[node] == Scalar::Kind::None) return std::nullopt;
  return to_value(node_value(node));
}

std::optional<Value> PdfAdapter::metadata(NodeId node, std::string_view key) const {
  // Node 3 has entry 0; testing node < 3 first keeps the subtraction from going below zero.
  if (key != "stream-length" || node < 3 || node - 3 >= stream_lengths_.size()) return std::nullopt;
  const std::int64_t length = stream_lengths_[node - 3];
  if (length < 0) return std::nullopt;
  return Value::of_int(length);
}

std::vector<Link> PdfAdapter::links(NodeId node) const {
  std::vector<Link> out;
  if (node >= nodes_.size()) return out;
  for (auto [k, end] = records_of(link_begin_, node); k < end; ++k) {
    out.push_back(Link{std::string(names_.text(links_[k].label)), links_[k].target});
  }
  return out;
}

std::vector<Link> PdfAdapter::backlinks(NodeId node) const {
  std::vector<Link> out;
  if (node >= nodes_.size()) return out;
  for (auto [k, end] = records_of(back_begin_, node); k < end; ++k) {
    out.push_back(Link{std::string(names_.text(backs_[k].label)), backs_[k].target});
  }
  return out;
}

std::string PdfAdapter::locator(NodeId node) const {
  if (node == 0 || node >= nodes_.size()) return "/";
  std::vector<std::string> segments;
  // Collects segments from the node upwards, hence the reversed walk at the end. Unnamed nodes add
  // no segment.
  for (NodeId n = node; n != 0; n = nodes_[n].parent) {
    if (nodes_[n].name == kNoName) continue;
    std::string segment(names_.text(nodes_[n].name));
    if (auto id = object_id(n)) {
      segments.push_back(std::move(segment) + "(" + *id + ")");
      continue;
    }
    for (auto [k, end] = records_of(prop_begin_, n); k < end; ++k) {
      if (props_[k].key != id_symbol_) continue;
      if (prop_kinds_[k] == Scalar::Kind::Text) {
        segment += "(";
        segment.append(text_at(props_[k].payload()));
        segment += ")";
      }
      // Only the first "id" counts, even when it is not text: an integer id leaves the bare name.
      break;
    }
    segments.push_back(std::move(segment));
  }
  std::string out;
  for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
    out += "/";
    out += *it;
  }
  return out;
}

}  // namespace vesko::pdf
