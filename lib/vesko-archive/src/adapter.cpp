// The node interface of an opened archive, member texts on
// demand for ZIP and node paths.

#include <algorithm>

#include "adapter/estimate_walk.hpp"
#include "encoding/quote.hpp"
#include "value/value.hpp"
#include "vesko-archive/src/archive.hpp"
#include "vesko-zip/src/zip_archive.hpp"

namespace vesko::archive {

ArchiveAdapter::ArchiveAdapter() = default;
ArchiveAdapter::ArchiveAdapter(ArchiveAdapter&&) noexcept = default;
ArchiveAdapter& ArchiveAdapter::operator=(ArchiveAdapter&&) noexcept = default;
ArchiveAdapter::~ArchiveAdapter() = default;

std::expected<ArchiveAdapter, ArchiveError> Assembly::finish() { return finish_zip(nullptr, {}, {}); }

std::expected<ArchiveAdapter, ArchiveError> Assembly::finish_zip(std::unique_ptr<zip::ZipArchive> zip,
                                                                 std::vector<std::string> member_names,
                                                                 std::vector<std::uint64_t> zip_entries) {
  if (const auto& deep = tree.too_deep()) {
    return std::unexpected(ArchiveError::io(ForeignError{"member path " + excerpt(*deep) + " is deeper than " +
                                                         std::to_string(kMaxMemberDepth) + " levels"}));
  }
  ArchiveAdapter a;
  a.zip_ = std::move(zip);
  a.nodes_ = tree.take_nodes();
  // The directories entered past the reservation made for the members leave
  // up to twice the table's room behind, held for the adapter's life.
  a.nodes_.shrink_to_fit();
  a.member_names_ = std::move(member_names);
  a.zip_entries_ = std::move(zip_entries);
  a.options_ = std::move(options);
  if (a.zip_) {
    texts.assign(a.zip_entries_.size(), std::nullopt);
    encodings.assign(a.zip_entries_.size(), std::nullopt);
  }
  a.texts_ = std::move(texts);
  a.encodings_.assign(encodings.size(), 0);
  for (std::size_t i = 0; i < encodings.size(); ++i) {
    if (encodings[i]) a.set_encoding(i, std::move(*encodings[i]));
  }
  encodings.clear();
  a.budget_ = budget;
  return a;
}

namespace {

std::string zip_diagnostic(std::string_view name, std::uint64_t bytes, std::uint64_t bound) {
  return "archive: " + std::string(name) + ": " + std::to_string(bytes) + " bytes decompressed exceeds the " +
         std::to_string(bound) + "-byte bound on a member read into memory";
}

}  // namespace

std::optional<std::string> ArchiveAdapter::read_member(std::uint64_t slot) const {
  auto value = member_value(slot);
  if (!value) return std::nullopt;
  return std::string(value->text());
}

std::optional<Value> ArchiveAdapter::member_value(std::uint64_t slot) const {
  if (slot >= texts_.size()) return std::nullopt;
  if (texts_[slot]) return *texts_[slot];
  if (!zip_ || slot >= zip_entries_.size()) return std::nullopt;
  const std::uint64_t index = zip_entries_[slot];
  if (index >= zip_->size()) return std::nullopt;
  const zip::ZipEntry& entry = zip_->entries()[index];
  const std::string& name = member_names_[slot];
  // Messages quote the member's name as an excerpt.
  const auto shown = [&name] { return excerpt(name); };
  const std::uint64_t member_bound = budget_.limits.zip_member;
  if (entry.size > member_bound) {
    value::record_diagnostic(zip_diagnostic(shown(), entry.size, member_bound));
    return std::nullopt;
  }
  // The directory's size is a claim: the output is held to it, and to the
  // ratio, as it comes.
  zip::ReadLimits limits;
  limits.max_bytes = std::min(entry.size, member_bound);
  limits.ratio_floor = budget_.limits.ratio_floor;
  limits.max_ratio = budget_.limits.max_ratio;
  auto bytes = zip_->read(static_cast<std::size_t>(index), limits);
  if (!bytes) {
    const zip::ReadFailure& f = bytes.error();
    if (f.kind == zip::ReadFailure::Kind::TooLarge) {
      value::record_diagnostic(zip_diagnostic(shown(), f.produced, f.bound));
    } else if (f.kind == zip::ReadFailure::Kind::Failed ||
               (f.kind == zip::ReadFailure::Kind::Refused && !entry.encrypted() &&
                !zip::method_supported(entry.method))) {
      // Never an empty text: data that does not decompress, or a method not
      // read here, is refused by name.
      value::record_diagnostic("archive: " + shown() + ": " + f.message);
    } else if (f.kind == zip::ReadFailure::Kind::Ratio) {
      value::record_diagnostic("archive: " + shown() + ": " + std::to_string(f.produced) +
                               " bytes decompressed exceeds " + std::to_string(f.bound) + " times its " +
                               std::to_string(entry.compressed) + " compressed bytes; refused as a decompression bomb");
    }
    return std::nullopt;
  }
  auto decoded = source::decode_owned(options_, name, std::move(*bytes), utf8_valid_prefix);
  if (!decoded) return std::nullopt;
  if (!budget_.text_fits(decoded->text.size())) {
    value::record_diagnostic("archive: " + shown() + ": the texts read from this archive would exceed " +
                             std::to_string(budget_.limit()) + " bytes decompressed");
    return std::nullopt;
  }
  budget_.text_total += decoded->text.size();
  set_encoding(slot, EncodingSlot{std::move(decoded->encoding), decoded->replaced});
  texts_[slot] = Value::of_text(decoded->text);
  return *texts_[slot];
}

void ArchiveAdapter::set_encoding(std::uint64_t slot, EncodingSlot e) const {
  // An archive's members use a handful of encodings at most: a scan finds one.
  auto it = std::find(encoding_names_.begin(), encoding_names_.end(), e.encoding);
  if (it == encoding_names_.end()) it = encoding_names_.insert(encoding_names_.end(), std::move(e.encoding));
  encodings_[slot] = static_cast<std::uint32_t>(it - encoding_names_.begin()) + 1;
  if (e.replaced != 0) replaced_[slot] = e.replaced;
}

std::optional<EncodingSlot> ArchiveAdapter::member_encoding(std::uint64_t slot) const {
  if (slot >= encodings_.size()) return std::nullopt;
  if (encodings_[slot] == 0) {
    if (!member_value(slot)) return std::nullopt;
    if (encodings_[slot] == 0) return std::nullopt;
  }
  const auto replaced = replaced_.find(slot);
  return EncodingSlot{encoding_names_[encodings_[slot] - 1], replaced == replaced_.end() ? 0 : replaced->second};
}

std::string ArchiveAdapter::node_path(NodeId node) const {
  if (node >= nodes_.size()) return {};
  std::vector<std::string_view> names;
  std::size_t total = 0;
  // A parent always has a smaller index: the climb ends.
  for (NodeId n = node; n != 0 && n < nodes_.size(); n = nodes_[n].parent) {
    if (!nodes_[n].name.empty()) {
      names.push_back(nodes_[n].name);
      total += nodes_[n].name.size() + 1;
    }
    if (nodes_[n].parent == kNoParent) break;
  }
  if (names.empty()) return "/";
  std::string out;
  out.reserve(total);
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    out += '/';
    out += *it;
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> ArchiveAdapter::member_texts() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (NodeId n = 0; n < nodes_.size(); ++n) {
    if (!nodes_[n].member) continue;
    if (auto text = read_member(nodes_[n].member->slot)) {
      std::string path = node_path(n);
      path.erase(0, path.find_first_not_of('/') == std::string::npos ? path.size() : path.find_first_not_of('/'));
      out.emplace_back(std::move(path), std::move(*text));
    }
  }
  return out;
}

std::vector<std::string> ArchiveAdapter::unreadable_members() const {
  std::vector<std::string> out;
  for (NodeId n = 0; n < nodes_.size(); ++n) {
    if (!nodes_[n].member) continue;
    if (!member_value(nodes_[n].member->slot)) {
      std::string path = node_path(n);
      path.erase(0, path.find_first_not_of('/') == std::string::npos ? path.size() : path.find_first_not_of('/'));
      out.push_back(std::move(path));
    }
  }
  return out;
}

std::vector<NodeId> ArchiveAdapter::children(NodeId node) const {
  if (node >= nodes_.size()) return {};
  return nodes_[node].children;
}

AdapterText ArchiveAdapter::name(NodeId node) const {
  if (node >= nodes_.size() || nodes_[node].name.empty()) return {};
  return AdapterText::lend(nodes_[node].name);
}

std::optional<NodeId> ArchiveAdapter::parent(NodeId node) const {
  if (node >= nodes_.size() || nodes_[node].parent == kNoParent) return std::nullopt;
  return nodes_[node].parent;
}

std::vector<AdapterText> ArchiveAdapter::traits(NodeId node) const {
  if (node == 0 || node >= nodes_.size()) return {};
  return {AdapterText::lend(nodes_[node].member ? "file" : "dir")};
}

std::optional<Value> ArchiveAdapter::default_value(NodeId node) const {
  if (node >= nodes_.size() || !nodes_[node].member) return std::nullopt;
  return member_value(nodes_[node].member->slot);
}

std::optional<Value> ArchiveAdapter::metadata(NodeId node, std::string_view key) const {
  if (node >= nodes_.size()) return std::nullopt;
  const ArchiveNode& n = nodes_[node];
  if (key == "n-entries") {
    if (node != 0) return std::nullopt;
    return Value::of_int(static_cast<std::int64_t>(nodes_.size() - 1));
  }
  if (!n.member) return std::nullopt;
  if (key == "size") {
    if (!n.member->size) return std::nullopt;
    return Value::of_quantity(Quantity{"B", static_cast<double>(*n.member->size), std::nullopt});
  }
  if (key == "compressed") {
    if (!n.member->compressed) return std::nullopt;
    return Value::of_int(static_cast<std::int64_t>(std::min<std::uint64_t>(*n.member->compressed, INT64_MAX)));
  }
  if (key == "encoding" || key == "replaced") {
    auto slot = member_encoding(n.member->slot);
    if (!slot) return std::nullopt;
    if (key == "encoding") return Value::of_text(slot->encoding);
    return Value::of_int(static_cast<std::int64_t>(std::min<std::uint64_t>(slot->replaced, INT64_MAX)));
  }
  return std::nullopt;
}

Estimate ArchiveAdapter::estimate(std::span<const std::string> path, const StepRequest& request) const {
  const json::ByteSize bytes = [this](NodeId n) -> std::optional<std::uint64_t> {
    if (n >= nodes_.size() || !nodes_[n].member || !nodes_[n].member->size) return std::uint64_t{0};
    // Read as a signed count: a size past the signed range counts as 0.
    const std::uint64_t s = *nodes_[n].member->size;
    return s > static_cast<std::uint64_t>(INT64_MAX) ? 0 : s;
  };
  return json::estimate_walk_visiting(
      0, path, request, Estimate::Latency::Memory, &bytes,
      [this](NodeId n, auto&& f) { each_child(n, f); },
      [this](NodeId n, std::string_view name) {
        return n < nodes_.size() && !nodes_[n].name.empty() && nodes_[n].name == name;
      },
      [](NodeId) { return std::optional<std::uint64_t>(); });
}

}  // namespace vesko::archive
