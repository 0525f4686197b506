// Member paths and the member tree that every reader fills while it lists.

#include <algorithm>
#include <cstring>

#include "vesko-archive/src/archive.hpp"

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

MemberTree::MemberTree() {
  nodes_.emplace_back();
  path_nodes_.push_back(0);  // the empty path is the root
}

void MemberTree::reserve(std::size_t n) {
  nodes_.reserve(n + 1);
  index_.reserve(n);
  path_nodes_.reserve(n + 1);
}

NodeId MemberTree::append(NodeId parent, std::string_view name, std::optional<ArchiveMember> member) {
  const NodeId id = nodes_.size();
  ArchiveNode node;
  node.parent = static_cast<std::uint32_t>(parent);
  node.member = member;
  node.name = std::string(name);
  nodes_.push_back(std::move(node));
  nodes_[parent].children.push_back(id);
  return id;
}

std::uint32_t MemberTree::intern(std::uint32_t parent, std::string_view segment) {
  std::string key(sizeof parent, '\0');
  std::memcpy(key.data(), &parent, sizeof parent);
  key += segment;
  const auto [it, inserted] = index_.try_emplace(std::move(key), static_cast<std::uint32_t>(path_nodes_.size()));
  if (inserted) path_nodes_.push_back(kNoNode);
  return it->second;
}

bool MemberTree::admit(std::string_view path) {
  if (static_cast<std::size_t>(std::count(path.begin(), path.end(), '/')) < kMaxMemberDepth) return true;
  if (!too_deep_) too_deep_ = std::string(path);
  return false;
}

NodeId MemberTree::ensure_dir(std::string_view raw) {
  const std::string path = normalise_path(raw);
  if (!admit(path)) return 0;
  return ensure_normalised_dir(path).first;
}

std::pair<NodeId, std::uint32_t> MemberTree::ensure_normalised_dir(std::string_view path) {
  if (path.empty()) return {0, 0};
  // Every prefix's id, one lookup a segment; then the deepest prefix that
  // names a node, and the missing directories below it in order.
  std::vector<std::pair<std::uint32_t, std::string_view>> prefixes;
  std::size_t known = 0;
  NodeId parent = 0;
  std::uint32_t id = 0;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view segment = path.substr(start, slash - start);
    id = intern(id, segment);
    prefixes.emplace_back(id, segment);
    if (path_nodes_[id] != kNoNode) {
      known = prefixes.size();
      parent = path_nodes_[id];
    }
    start = slash + 1;
  }
  for (std::size_t i = known; i < prefixes.size(); ++i) {
    parent = append(parent, prefixes[i].second, std::nullopt);
    path_nodes_[prefixes[i].first] = parent;
  }
  return {parent, id};
}

NodeId MemberTree::add_member(std::string_view raw, std::uint64_t slot, std::optional<std::uint64_t> size,
                              std::optional<std::uint64_t> compressed) {
  const std::string path = normalise_path(raw);
  if (!admit(path)) return 0;
  const std::size_t slash = path.rfind('/');
  const auto [parent, parent_id] = slash == std::string::npos
                                       ? std::pair<NodeId, std::uint32_t>{0, 0}
                                       : ensure_normalised_dir(std::string_view(path).substr(0, slash));
  const std::string_view name = slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  const NodeId id = append(parent, name, ArchiveMember{slot, size, compressed});
  // An empty path names no entry of the index: nothing can be entered below it.
  if (!path.empty()) path_nodes_[intern(parent_id, name)] = id;
  return id;
}

}  // namespace vesko::archive
