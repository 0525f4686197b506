#pragma once
// A directory opened as a document: `walk` lists the tree once (hidden
// entries and ignored files left out as asked) and `FsAdapter` answers the
// adapter operations over that record, reading kinds, contents, sizes, times
// and link targets from the file system afresh on every call.
//
// The package, file by file: this header (the record, the adapter, `walk`,
// `open_directory`) with the node operations in fs_adapter.cpp; the walk in
// walk.cpp; the ignore files in git's pattern language and the glob matcher
// in ignore.hpp. It calls the core only (adapter/, encoding/utf8, value/).
//
// The record: every node's absolute path in one arena of fixed blocks (an
// offset and a length per node), its parent, and the id past its subtree.
// Ids are depth-first positions, a directory before its contents and each
// directory's entries in byte order of their names, so the children of a
// node are n + 1, then each next one at the end of the previous one's
// subtree. Nothing else is kept but one bit per node: whether it was a
// symbolic link when walked (so `backlinks` reads only those).

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "adapter/adapter.hpp"
#include "adapter/warnings.hpp"

namespace vesko::fs {

// The failure of an open, shown as its message.
struct FsError {
  std::string message;
  int err = 0;  // the system's error number of a root that could not be listed; 0 for any other failure
  const std::string& to_string() const { return message; }
};

struct WalkOptions {
  bool include_hidden = false;  // entries whose name begins with "."
  bool honour_ignore = true;    // .gitignore, .ignore, info/exclude, the user's excludes file
};

// A file read whole is refused past this many bytes (its content answers
// none and the run records a diagnostic).
inline constexpr std::uint64_t kMaxFileRead = std::uint64_t{1} << 30;

// A column of per-node numbers in fixed chunks: growing it never copies what
// it holds, so a walk's peak memory is what it keeps.
template <class T>
class Column {
 public:
  std::size_t size() const { return size_; }
  T operator[](std::size_t i) const { return chunks_[i >> kShift][i & kMask]; }
  T& operator[](std::size_t i) { return chunks_[i >> kShift][i & kMask]; }
  void push_back(T value) {
    if ((size_ & kMask) == 0) chunks_.push_back(std::make_unique_for_overwrite<T[]>(kMask + 1));
    chunks_.back()[size_ & kMask] = value;
    ++size_;
  }

 private:
  static constexpr unsigned kShift = 16;
  static constexpr std::size_t kMask = (std::size_t{1} << kShift) - 1;
  std::vector<std::unique_ptr<T[]>> chunks_;
  std::size_t size_ = 0;
};

class FsAdapter final : public AdapterBase<FsAdapter> {
 public:
  static constexpr std::string_view type_name = "vesko_fs::FsAdapter";
  static constexpr bool kChildrenFormTree = true;
  // Said to the box as well: a directory is opened boxed, and a box that knows
  // its children form a tree walks them as a tree kind does, with no node
  // index to merge the rows of a descendant step.
  bool forms_tree() const { return true; }

  FsAdapter(FsAdapter&&) noexcept = default;
  FsAdapter& operator=(FsAdapter&&) noexcept = default;

  std::size_t size() const { return parents_.size(); }
  // The node's path as walked, bytes as the platform gave them; empty for an
  // id this adapter never handed out.
  std::string_view path_bytes(NodeId node) const;
  // An owned copy of the node's path, shown as text (invalid sequences
  // replaced); the locator of a node.
  std::string path(NodeId node) const;
  std::string node_path(NodeId node) const { return path(node); }

  template <class F>
  void each_child(NodeId node, F&& f) const {
    if (node >= size()) return;
    const auto end = ends_[node];
    for (std::uint64_t c = node + 1; c < end; c = ends_[c]) {
      if (!f(static_cast<NodeId>(c))) return;
    }
  }

  NodeId root() const override { return 0; }
  std::vector<NodeId> children(NodeId node) const override;
  AdapterText name(NodeId node) const override;
  std::optional<NodeId> parent(NodeId node) const override;
  std::vector<AdapterText> traits(NodeId node) const override;
  bool walks_for_references() const override { return false; }
  bool defines_references() const override { return false; }
  std::vector<SourceRoot> source_roots() const override;
  NodeId child_host(NodeId node) const override;
  std::optional<Value> default_value(NodeId node) const override;
  std::optional<Value> metadata(NodeId node, std::string_view key) const override;
  MetadataKeys metadata_keys(NodeId node) const override;
  std::vector<Link> links(NodeId node) const override;
  std::vector<Link> backlinks(NodeId node) const override;
  Estimate estimate(std::span<const std::string> path, const StepRequest& request) const override;
  Provenance provenance(NodeId node) const override;

  // The folders below the root that could not be listed (each stands
  // without entries) and the files whose content could not be read (each
  // without a value), each named once.
  const std::shared_ptr<Warnings>& warnings() const { return warnings_; }
  // From now on the warnings go to `sink` (a grafting's), the ones kept so
  // far first.
  void report_to(std::shared_ptr<Warnings> sink) const;
  // The path a node's content is read through: its own, or for a symbolic
  // link the real path of its target inside the walked root. Otherwise why
  // it has none, as the system says it (a link that leads nowhere or loops,
  // a file gone since the walk, a folder that cannot be searched), or that
  // its link leads out of the folder, or "not a regular file"; empty for a
  // folder and the root, which have no content.
  std::expected<std::string, std::string> content_path(NodeId node) const;
  // The node's file named among the warnings with why it did not read, once.
  void warn_unread(NodeId node, std::string_view why) const;

  // The node a path names, by its components from the root (a "." or empty
  // component skipped, ".." taking the parent); none outside the tree.
  std::optional<NodeId> node_of(std::string_view path) const;

 private:
  friend class Walker;
  FsAdapter() = default;

  static constexpr std::size_t kBlockBytes = std::size_t{4} << 20;

  // Appends a path to the arena (never across a block) and gives its offset.
  std::uint64_t store(std::string_view parent, std::string_view name);
  std::string_view name_bytes(NodeId node) const;
  // The node whose link target the node's path names, if the tree holds it.
  std::optional<NodeId> link_node(NodeId node) const;
  // The path the node's content and followed metadata are read through:
  // the node's own path, or for a symbolic link the real path of its target
  // when that stays inside the walked root. None for a link that leaves it
  // (it answers as a broken link).
  std::optional<std::string> followed_path(NodeId node) const;
  bool followed_stat(NodeId node, struct stat& st) const;

  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t block_used_ = kBlockBytes;
  Column<std::uint64_t> offsets_;  // block index * kBlockBytes + offset in the block
  Column<std::uint16_t> lengths_;
  Column<std::uint32_t> parents_;  // the root's own entry is unused
  Column<std::uint32_t> ends_;     // the id after the node's last descendant
  Column<std::uint32_t> link_nodes_;  // nodes that were symbolic links when walked, ascending
  std::string real_root_;               // the root's real path, against which link targets are held
  mutable std::shared_ptr<Warnings> warnings_ = std::make_shared<Warnings>();
  mutable std::unordered_set<NodeId> unread_;  // files warned of
  std::unordered_set<NodeId> unlisted_;        // folders the walk could not list (warned of)
};

// Walks the directory once. The path is made absolute against the current
// directory lexically ("." components and doubled separators dropped, no link
// resolved); a root that is not there (or no longer a directory) when the
// walk starts fails with "{path}: the directory vanished before it was
// walked"; one that cannot be listed fails with the system's error
// number. A folder below it that cannot be listed is a warning.
std::expected<FsAdapter, FsError> walk(std::string_view path, const WalkOptions& options);

// The path made absolute lexically; an error for an empty path or an
// unreadable current directory.
std::expected<std::string, FsError> absolute_path(std::string_view path);

// A walked directory ready for the document: the adapter boxed behind the
// adapter interface, and the locator that names its nodes (their paths).
struct OpenedDirectory {
  BoxedAdapter adapter;
  std::function<std::string(NodeId)> locator;
  std::string_view type_name;
};

std::expected<OpenedDirectory, FsError> open_directory(std::string_view path, const WalkOptions& options);

// The extension of a file name: after its last ".", none when the only "."
// is the first character or there is none; the empty text for a final ".".
std::optional<std::string_view> extension_of(std::string_view name);
// The content and language words of an extension, by the table of kinds.
struct KindWords {
  std::string_view content;
  std::string_view language;
};
KindWords kind_words(std::string_view extension);

}  // namespace vesko::fs
