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

std::expected<ArchiveAdapter, ArchiveError> Assembly::finish_zip(
    std::unique_ptr<zip::ZipArchive> zip, std::vector<std::uint32_t> zip_entries,
    std::unordered_map<std::uint64_t, std::string> renamed) {
  if (const auto& deep = tree.too_deep()) {
    return std::unexpected(ArchiveError::io(ForeignError{"member path " + excerpt(*deep) + " is deeper than " +
                                                         std::to_string(kMaxMemberDepth) + " levels"}));
  }
  if (const auto& past = tree.overflow()) {
    return std::unexpected(ArchiveError::io(
        ForeignError{"member path " + excerpt(*past) + " passes the 4 GiB of members or names one archive may list"}));
  }
  ArchiveAdapter a;
  a.zip_ = std::move(zip);
  a.nodes_ = tree.take();
  a.zip_entries_ = std::move(zip_entries);
  a.renamed_ = std::move(renamed);
  a.options_ = std::move(options);
  if (a.zip_) {
    a.slots_ = a.zip_entries_.size();
  } else {
    a.slots_ = texts.size();
    a.texts_.reserve(texts.size());
    for (std::optional<Value>& t : texts) a.texts_.push_back(t ? std::move(*t) : Value());
    a.encodings_.assign(encodings.size(), 0);
    for (std::size_t i = 0; i < encodings.size(); ++i) {
      if (encodings[i]) a.set_encoding(i, std::move(*encodings[i]));
    }
  }
  texts.clear();
  encodings.clear();
  a.budget_ = budget;
  a.source_ = std::move(source);
  a.warnings_ = std::make_shared<Warnings>();
  for (std::string& w : warnings) a.warnings_->push(std::move(w));
  warnings.clear();
  a.unread_ = std::move(unread);
  a.kept_bytes_ = std::move(kept_bytes);
  return a;
}

void ArchiveAdapter::report_to(std::shared_ptr<Warnings> sink) const {
  if (!sink || sink == warnings_) return;
  sink->take_from(*warnings_);
  warnings_ = std::move(sink);
}

void ArchiveAdapter::warn_unread(std::uint64_t slot, std::string_view reason) const {
  // A member is read again on each request; its warning is given once.
  auto [it, fresh] = unread_.try_emplace(slot);
  if (!fresh) return;
  it->second = unread_member(source_, member_name(slot), reason);
  warnings_->push(it->second);
}

std::optional<std::string> ArchiveAdapter::unread_reason(NodeId node) const {
  const auto member = node < nodes_.size() ? nodes_.member(node) : std::nullopt;
  if (!member) return std::nullopt;
  const auto it = unread_.find(member->slot);
  if (it == unread_.end()) return std::nullopt;
  return it->second;
}

namespace {

// The refusals of a member read on demand name the archive: a run over a
// folder may read many.
std::string zip_diagnostic(std::string_view archive, std::string_view name, std::uint64_t bytes, std::uint64_t bound) {
  return "archive: " + std::string(archive) + ": " + std::string(name) + ": " + std::to_string(bytes) +
         " bytes decompressed exceeds the " + std::to_string(bound) + "-byte bound on a member read into memory";
}

}  // namespace

std::optional<std::string> ArchiveAdapter::read_member(std::uint64_t slot) const {
  auto value = member_value(slot);
  if (!value) return std::nullopt;
  return std::string(value->text());
}

std::string_view ArchiveAdapter::member_name(std::uint64_t slot) const {
  if (!zip_ || slot >= zip_entries_.size()) return {};
  if (const auto it = renamed_.find(slot); it != renamed_.end()) return it->second;
  return zip_->entry(zip_entries_[slot]).name;
}

std::optional<std::string> ArchiveAdapter::read_zip_bytes(std::uint64_t slot) const {
  if (!zip_ || slot >= zip_entries_.size()) return std::nullopt;
  const std::uint64_t index = zip_entries_[slot];
  if (index >= zip_->size()) return std::nullopt;
  const zip::ZipEntryView entry = zip_->entry(static_cast<std::size_t>(index));
  // Messages quote the member's name as an excerpt.
  const auto shown = [&] { return excerpt(member_name(slot)); };
  const std::uint64_t member_bound = budget_.limits.zip_member;
  if (entry.size > member_bound) {
    value::record_diagnostic(zip_diagnostic(source_, shown(), entry.size, member_bound));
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
    // A bound passed refuses the run, naming the member and the bound; a
    // member that does not read (damaged, cut, encrypted, of a method not
    // read here) is no text and a warning, and the others read.
    if (f.kind == zip::ReadFailure::Kind::TooLarge && f.bound == entry.size && entry.size < member_bound) {
      // Held to its own declared size, not to a bound of ours: the member
      // disagrees with its header, as a damaged member does.
      warn_unread(slot, "its data give more than the " + std::to_string(entry.size) + " bytes its header declares");
    } else if (f.kind == zip::ReadFailure::Kind::TooLarge) {
      value::record_diagnostic(zip_diagnostic(source_, shown(), f.produced, f.bound));
    } else if (f.kind == zip::ReadFailure::Kind::Ratio) {
      value::record_diagnostic("archive: " + source_ + ": " + shown() + ": " + std::to_string(f.produced) +
                               (f.declared ? " bytes declared exceed " : " bytes decompressed exceeds ") +
                               std::to_string(f.bound) + " times its " + std::to_string(entry.compressed) +
                               " compressed bytes; refused as a decompression bomb");
    } else {
      warn_unread(slot, f.message);
    }
    return std::nullopt;
  }
  return std::move(*bytes);
}

std::optional<std::string> ArchiveAdapter::take_member_bytes(std::uint64_t slot) const {
  if (zip_) return read_zip_bytes(slot);
  const auto it = kept_bytes_.find(slot);
  if (it == kept_bytes_.end()) return std::nullopt;
  std::string bytes = std::move(it->second);
  kept_bytes_.erase(it);
  return bytes;
}

std::expected<ArchiveAdapter, ArchiveError> ArchiveAdapter::open_member_archive(
    NodeId node, std::function<bool(std::string_view name)> keeps_bytes) const {
  const auto n = this->node(node);
  if (!n || !n->member) return std::unexpected(ArchiveError::format());
  std::string member = node_path(node);
  if (member.starts_with('/')) member.erase(0, 1);
  const std::string shown = source_ + ": " + excerpt(member);
  auto bytes = take_member_bytes(n->member->slot);
  // A member that does not read has its warning already.
  if (!bytes) return std::unexpected(ArchiveError::io(ForeignError{shown + ": its bytes did not read"}));
  // A ZIP member's bytes are read now and count as they come; the other
  // formats counted them at opening.
  if (zip_ && !budget_.take(bytes->size())) return std::unexpected(ArchiveError::too_large(shown, budget_.limit()));
  // From here on the archives within share this one's total.
  if (!budget_.limits.total) budget_.limits.total = std::make_shared<std::uint64_t>(budget_.text_total);
  Limits limits = budget_.limits;
  limits.keeps_bytes = std::move(keeps_bytes);
  limits.shown = shown;
  return open_bytes(*bytes, member, options_, limits);
}

std::optional<Value> ArchiveAdapter::member_value(std::uint64_t slot) const {
  if (slot >= slots_) return std::nullopt;
  if (slot < texts_.size() && !texts_[slot].is_null()) return texts_[slot];
  auto bytes = read_zip_bytes(slot);
  if (!bytes) return std::nullopt;
  const std::string_view name = member_name(slot);
  // Messages quote the member's name as an excerpt.
  const auto shown = [&name] { return excerpt(name); };
  auto decoded = source::decode_owned(options_, name, std::move(*bytes), utf8_valid_prefix);
  if (!decoded) return std::nullopt;
  // A member read before (its encoding is set) and let go was counted then.
  const bool counted = slot < encodings_.size() && encodings_[slot] != 0;
  if (!counted && !budget_.take(decoded->text.size())) {
    value::record_diagnostic("archive: " + source_ + ": " + shown() +
                             ": the texts read from this archive would exceed " + std::to_string(budget_.limit()) +
                             " bytes decompressed");
    return std::nullopt;
  }
  // Made after the first read, whose check of the directory through the
  // ZIP library has let its room go by then.
  if (texts_.empty()) {
    texts_.resize(slots_);
    encodings_.assign(slots_, 0);
  }
  set_encoding(slot, EncodingSlot{std::move(decoded->encoding), decoded->replaced});
  texts_[slot] = Value::of_text(decoded->text);
  return texts_[slot];
}

void ArchiveAdapter::release_text(NodeId node) const {
  // Only a ZIP member can be read again: the other formats made their texts
  // at opening.
  if (!zip_ || node >= nodes_.size()) return;
  const auto member = nodes_.member(node);
  if (member && member->slot < texts_.size()) texts_[member->slot] = Value();
}

std::size_t ArchiveAdapter::texts_kept() const {
  return static_cast<std::size_t>(std::count_if(texts_.begin(), texts_.end(), [](const Value& v) { return !v.is_null(); }));
}

void ArchiveAdapter::set_encoding(std::uint64_t slot, EncodingSlot e) const {
  // An archive's members use a handful of encodings at most: a scan finds one.
  auto it = std::find(encoding_names_.begin(), encoding_names_.end(), e.encoding);
  if (it == encoding_names_.end()) it = encoding_names_.insert(encoding_names_.end(), std::move(e.encoding));
  encodings_[slot] = static_cast<std::uint32_t>(it - encoding_names_.begin()) + 1;
  if (e.replaced != 0) replaced_[slot] = e.replaced;
}

std::optional<EncodingSlot> ArchiveAdapter::member_encoding(std::uint64_t slot) const {
  if (slot >= slots_) return std::nullopt;
  if (slot >= encodings_.size() || encodings_[slot] == 0) {
    if (!member_value(slot)) return std::nullopt;
    if (slot >= encodings_.size() || encodings_[slot] == 0) return std::nullopt;
  }
  const auto replaced = replaced_.find(slot);
  return EncodingSlot{encoding_names_[encodings_[slot] - 1], replaced == replaced_.end() ? 0 : replaced->second};
}

std::optional<ArchiveMember> ArchiveAdapter::member_of(NodeId node) const {
  if (node >= nodes_.size()) return std::nullopt;
  auto member = nodes_.member(node);
  if (member && zip_ && member->slot < zip_entries_.size()) {
    const zip::ZipEntryView entry = zip_->entry(zip_entries_[member->slot]);
    member->size = entry.size;
    member->compressed = entry.compressed;
  }
  return member;
}

std::string ArchiveAdapter::node_path(NodeId node) const {
  if (node >= nodes_.size()) return {};
  std::vector<std::string_view> names;
  std::size_t total = 0;
  // A parent always has a smaller index: the climb ends.
  for (NodeId n = node; n != 0 && n < nodes_.size(); n = nodes_.parent(n)) {
    const std::string_view name = nodes_.name(n);
    if (!name.empty()) {
      names.push_back(name);
      total += name.size() + 1;
    }
    if (nodes_.parent(n) == kNoParent) break;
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
    const auto member = nodes_.member(n);
    if (!member) continue;
    if (auto text = read_member(member->slot)) {
      std::string path = node_path(n);
      path.erase(0, path.find_first_not_of('/') == std::string::npos ? path.size() : path.find_first_not_of('/'));
      out.emplace_back(std::move(path), std::move(*text));
      // Copied out, a ZIP member's text would be held twice until the
      // caller lets the archive go.
      release_text(n);
    }
  }
  return out;
}

std::vector<std::string> ArchiveAdapter::unreadable_members() const {
  std::vector<std::string> out;
  for (NodeId n = 0; n < nodes_.size(); ++n) {
    const auto member = nodes_.member(n);
    if (!member) continue;
    if (!member_value(member->slot)) {
      std::string path = node_path(n);
      path.erase(0, path.find_first_not_of('/') == std::string::npos ? path.size() : path.find_first_not_of('/'));
      out.push_back(std::move(path));
    }
  }
  return out;
}

std::vector<NodeId> ArchiveAdapter::children(NodeId node) const {
  if (node >= nodes_.size()) return {};
  const auto kids = nodes_.children(node);
  return std::vector<NodeId>(kids.begin(), kids.end());
}

AdapterText ArchiveAdapter::name(NodeId node) const {
  if (node >= nodes_.size() || nodes_.name(node).empty()) return {};
  return AdapterText::lend(nodes_.name(node));
}

std::optional<NodeId> ArchiveAdapter::parent(NodeId node) const {
  if (node >= nodes_.size() || nodes_.parent(node) == kNoParent) return std::nullopt;
  return nodes_.parent(node);
}

std::vector<AdapterText> ArchiveAdapter::traits(NodeId node) const {
  if (node == 0 || node >= nodes_.size()) return {};
  return {AdapterText::lend(nodes_.is_member(node) ? "file" : "dir")};
}

std::optional<Value> ArchiveAdapter::default_value(NodeId node) const {
  if (node >= nodes_.size()) return std::nullopt;
  const auto member = nodes_.member(node);
  if (!member) return std::nullopt;
  return member_value(member->slot);
}

std::optional<Value> ArchiveAdapter::metadata(NodeId node, std::string_view key) const {
  if (node >= nodes_.size()) return std::nullopt;
  if (key == "n-entries") {
    if (node != 0) return std::nullopt;
    return Value::of_int(static_cast<std::int64_t>(nodes_.size() - 1));
  }
  const auto member = member_of(node);
  if (!member) return std::nullopt;
  if (key == "size") {
    if (!member->size) return std::nullopt;
    return Value::of_quantity(Quantity{"B", static_cast<double>(*member->size), std::nullopt});
  }
  if (key == "compressed") {
    if (!member->compressed) return std::nullopt;
    return Value::of_int(static_cast<std::int64_t>(std::min<std::uint64_t>(*member->compressed, INT64_MAX)));
  }
  if (key == "encoding" || key == "replaced") {
    auto slot = member_encoding(member->slot);
    if (!slot) return std::nullopt;
    if (key == "encoding") return Value::of_text(slot->encoding);
    return Value::of_int(static_cast<std::int64_t>(std::min<std::uint64_t>(slot->replaced, INT64_MAX)));
  }
  return std::nullopt;
}

Estimate ArchiveAdapter::estimate(std::span<const std::string> path, const StepRequest& request) const {
  const json::ByteSize bytes = [this](NodeId n) -> std::optional<std::uint64_t> {
    if (n >= nodes_.size()) return std::uint64_t{0};
    const auto member = member_of(n);
    if (!member || !member->size) return std::uint64_t{0};
    // Read as a signed count: a size past the signed range counts as 0.
    const std::uint64_t s = *member->size;
    return s > static_cast<std::uint64_t>(INT64_MAX) ? 0 : s;
  };
  return json::estimate_walk_visiting(
      0, path, request, Estimate::Latency::Memory, &bytes,
      [this](NodeId n, auto&& f) { each_child(n, f); },
      [this](NodeId n, std::string_view name) {
        return n < nodes_.size() && !nodes_.name(n).empty() && nodes_.name(n) == name;
      },
      [](NodeId) { return std::optional<std::uint64_t>(); });
}

}  // namespace vesko::archive
