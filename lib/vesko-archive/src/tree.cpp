// Member paths and the member tree that every reader fills while it lists.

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

MemberTree::MemberTree() { nodes_.emplace_back(); }

void MemberTree::reserve(std::size_t n) {
  nodes_.reserve(n + 1);
  index_.reserve(n);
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

NodeId MemberTree::ensure_dir(std::string_view raw) { return ensure_normalised_dir(normalise_path(raw)); }

NodeId MemberTree::ensure_normalised_dir(std::string_view path) {
  if (path.empty()) return 0;
  if (const auto it = index_.find(path); it != index_.end()) return it->second;
  // The deepest ancestor already known, then the missing ones below it in order.
  std::size_t known_end = 0;
  NodeId parent = 0;
  for (std::size_t end = path.rfind('/'); end != std::string_view::npos && end > 0; end = path.rfind('/', end - 1)) {
    if (const auto it = index_.find(path.substr(0, end)); it != index_.end()) {
      known_end = end;
      parent = it->second;
      break;
    }
  }
  std::size_t start = known_end == 0 ? 0 : known_end + 1;
  while (start < path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    parent = append(parent, path.substr(start, slash - start), std::nullopt);
    index_.insert_or_assign(std::string(path.substr(0, slash)), parent);
    start = slash + 1;
  }
  return parent;
}

NodeId MemberTree::add_member(std::string_view raw, std::uint64_t slot, std::optional<std::uint64_t> size,
                              std::optional<std::uint64_t> compressed) {
  std::string path = normalise_path(raw);
  const std::size_t slash = path.rfind('/');
  const NodeId parent = slash == std::string::npos ? 0 : ensure_normalised_dir(std::string_view(path).substr(0, slash));
  const std::string_view name = slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
  const NodeId id = append(parent, name, ArchiveMember{slot, size, compressed});
  // An empty path names no entry of the index: nothing can be entered below it.
  if (!path.empty()) index_.insert_or_assign(std::move(path), id);
  return id;
}

}  // namespace vesko::archive
