// Member paths and the member tree that every reader fills while it lists.

#include <algorithm>
#include <cstring>

#include "vesko-archive/src/archive.hpp"
#include "platform/hash_mix.hpp"

namespace vesko::archive {

namespace {

// Whether every segment is kept as it is: none empty, none "." or "..".
bool already_normal(std::string_view path) {
  if (path.empty()) return true;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view seg = path.substr(start, slash - start);
    if (seg.empty() || seg == "." || seg == "..") return false;
    start = slash + 1;
  }
  return true;
}

}  // namespace

std::string normalise_path(std::string_view path) {
  if (already_normal(path)) return std::string(path);
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view seg = path.substr(start, slash - start);
    if (seg.empty() || seg == ".") {
      // dropped
    } else if (seg == "..") {
      if (!kept.empty()) kept.pop_back();
    } else {
      kept.push_back(seg);
    }
    start = slash + 1;
  }
  std::string out;
  std::size_t total = 0;
  for (std::string_view s : kept) total += s.size() + 1;
  out.reserve(total);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '/';
    out += kept[i];
  }
  return out;
}

ArchiveNode MemberTable::operator[](std::size_t node) const {
  return ArchiveNode{records_[node].parent, member(node), name(node), children(node)};
}

std::optional<ArchiveMember> MemberTable::member(std::size_t node) const {
  const std::uint32_t m = records_[node].member;
  if (m == 0) return std::nullopt;
  return ArchiveMember{slots_[m - 1], sizes_.at(m - 1), compressed_.at(m - 1)};
}

void MemberTable::Sizes::add(std::size_t ordinal, std::optional<std::uint64_t> v) {
  if (!v && value.empty()) return;
  if (value.size() < ordinal) {
    value.resize(ordinal, 0);
    present.resize(ordinal, false);
  }
  value.push_back(v.value_or(0));
  present.push_back(v.has_value());
}

namespace {

// Room for one more, grown by a quarter past what was reserved: a listing
// whose directories pass the reservation made for its members does not
// leave a table twice its size behind.
template <class V>
void room_for_one(V& v) {
  if (v.size() == v.capacity()) v.reserve(v.capacity() + v.capacity() / 4 + 16);
}

}  // namespace

MemberTree::MemberTree() {
  table_.records_.emplace_back();
  paths_.push_back(Path{kNoNode, 0, 0, 0});  // the empty path is the root
}

void MemberTree::reserve(std::size_t n, std::size_t nodes) {
  table_.records_.reserve(std::max(n, nodes) + 1);
  table_.slots_.reserve(n);
  paths_.reserve(std::max(n, nodes) + 1);
  std::size_t want = 16;
  while (want < 2 * (n + 1)) want *= 2;
  if (want > slots_.size()) {
    slots_.assign(want, 0);
    for (std::uint32_t id = 1; id < paths_.size(); ++id) {
      std::size_t i = hash(paths_[id].parent, segment(paths_[id])) & (want - 1);
      while (slots_[i] != 0) i = (i + 1) & (want - 1);
      slots_[i] = id + 1;
    }
  }
}

std::uint64_t MemberTree::hash(std::uint32_t parent, std::string_view text) const {
  return platform::hash_mix(std::hash<std::string_view>{}(text), parent);
}

void MemberTree::grow_slots() {
  const std::size_t size = slots_.empty() ? 16 : slots_.size() * 2;
  slots_.assign(size, 0);
  for (std::uint32_t id = 1; id < paths_.size(); ++id) {
    std::size_t i = hash(paths_[id].parent, segment(paths_[id])) & (size - 1);
    while (slots_[i] != 0) i = (i + 1) & (size - 1);
    slots_[i] = id + 1;
  }
}

NodeId MemberTree::append(NodeId parent, std::uint32_t name_at, std::uint32_t name_size, std::uint32_t member) {
  const NodeId id = table_.records_.size();
  room_for_one(table_.records_);
  MemberTable::Record r;
  r.parent = static_cast<std::uint32_t>(parent);
  r.name_at = name_at;
  r.name_size = name_size;
  r.member = member;
  table_.records_.push_back(r);
  ++table_.records_[parent].child_count;
  return id;
}

std::uint32_t MemberTree::intern(std::uint32_t parent, std::string_view text) {
  if ((paths_.size() + 1) * 2 > slots_.size()) grow_slots();
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash(parent, text) & mask;
  for (; slots_[i] != 0; i = (i + 1) & mask) {
    const Path& p = paths_[slots_[i] - 1];
    if (p.parent == parent && segment(p) == text) return slots_[i] - 1;
  }
  const auto id = static_cast<std::uint32_t>(paths_.size());
  room_for_one(paths_);
  paths_.push_back(Path{parent, static_cast<std::uint32_t>(table_.names_.size()), static_cast<std::uint32_t>(text.size()),
                        kNoNode});
  table_.names_ += text;
  slots_[i] = id + 1;
  return id;
}

bool MemberTree::admit(std::string_view path, std::uint64_t slot) {
  if (static_cast<std::size_t>(std::count(path.begin(), path.end(), '/')) >= kMaxMemberDepth) {
    if (!too_deep_) too_deep_ = std::string(path);
    return false;
  }
  // A path adds at most its own bytes to the names and a node and a path for
  // each of its segments.
  constexpr std::uint64_t kMax = UINT32_MAX - 2 * kMaxMemberDepth;
  if (slot >= kMax || table_.records_.size() >= kMax || paths_.size() >= kMax ||
      table_.names_.size() + path.size() >= kMax) {
    if (!overflow_) overflow_ = std::string(path);
    return false;
  }
  return true;
}

NodeId MemberTree::ensure_dir(std::string_view raw) {
  const std::string path = normalise_path(raw);
  if (!admit(path, 0)) return 0;
  return ensure_normalised_dir(path).first;
}

std::pair<NodeId, std::uint32_t> MemberTree::ensure_normalised_dir(std::string_view path) {
  if (path.empty()) return {0, 0};
  // Every prefix's id, one lookup a segment; then the deepest prefix that
  // names a node, and the missing directories below it in order.
  std::uint32_t prefixes[kMaxMemberDepth + 1];
  std::size_t count = 0, known = 0;
  NodeId parent = 0;
  std::uint32_t id = 0;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    id = intern(id, path.substr(start, slash - start));
    prefixes[count++] = id;
    if (paths_[id].node != kNoNode) {
      known = count;
      parent = paths_[id].node;
    }
    start = slash + 1;
  }
  for (std::size_t i = known; i < count; ++i) {
    const Path& p = paths_[prefixes[i]];
    parent = append(parent, p.name_at, p.name_size, 0);
    paths_[prefixes[i]].node = static_cast<std::uint32_t>(parent);
  }
  return {parent, id};
}

NodeId MemberTree::add_member(std::string_view raw, std::uint64_t slot, std::optional<std::uint64_t> size,
                              std::optional<std::uint64_t> compressed) {
  const std::string path = normalise_path(raw);
  if (!admit(path, slot)) return 0;
  const std::size_t slash = path.rfind('/');
  const auto [parent, parent_id] = slash == std::string::npos
                                       ? std::pair<NodeId, std::uint32_t>{0, 0}
                                       : ensure_normalised_dir(std::string_view(path).substr(0, slash));
  const std::string_view name = slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  const std::size_t ordinal = table_.slots_.size();
  room_for_one(table_.slots_);
  table_.slots_.push_back(static_cast<std::uint32_t>(slot));
  table_.sizes_.add(ordinal, size);
  table_.compressed_.add(ordinal, compressed);
  const auto member = static_cast<std::uint32_t>(ordinal + 1);
  // An empty path names no entry of the index: nothing can be entered below it.
  if (path.empty()) return append(parent, 0, 0, member);
  const std::uint32_t id = intern(parent_id, name);
  const Path& p = paths_[id];
  const NodeId node = append(parent, p.name_at, p.name_size, member);
  paths_[id].node = static_cast<std::uint32_t>(node);
  return node;
}

MemberTable MemberTree::take() {
  // The child lists as ranges of one list: each node's children are the
  // nodes naming it as parent, in node order, which is the order entered.
  std::vector<MemberTable::Record>& records = table_.records_;
  // The paths are done with: their room goes back before the child lists
  // and the trimmed records take theirs.
  std::vector<Path>().swap(paths_);
  std::vector<std::uint32_t>().swap(slots_);
  std::uint32_t at = 0;
  for (MemberTable::Record& r : records) {
    r.first_child = at;
    at += r.child_count;
    r.child_count = 0;
  }
  table_.children_.resize(at);
  for (std::uint32_t n = 1; n < records.size(); ++n) {
    MemberTable::Record& p = records[records[n].parent];
    table_.children_[p.first_child + p.child_count++] = n;
  }
  // Trimming copies the records, holding them twice for a moment: worth it
  // only for a small table, or one that left much of its room written. Room
  // reserved by a bound and never reached was never written, so costs nothing.
  if (records.capacity() * sizeof(MemberTable::Record) < (std::size_t{1} << 20)) records.shrink_to_fit();
  table_.slots_.shrink_to_fit();
  table_.names_.shrink_to_fit();
  MemberTable out = std::move(table_);
  table_ = MemberTable();
  table_.records_.emplace_back();
  paths_.push_back(Path{kNoNode, 0, 0, 0});
  return out;
}

}  // namespace vesko::archive
