#pragma once
// A git repository opened as a document, read only through the `git`
// program. Below the root stand "branches", "tags" and "commits" and the ref
// "HEAD"; a branch, tag, HEAD or commit opens onto its commit's root tree, a
// tree onto its entries. Commits link to their parents ("parent").
//
// The package, file by file: the command channel (`channel.hpp`: starting
// git under limits, the output parsers, the two long-lived `cat-file`
// children); the commit records (`commit_store.hpp`); this adapter (`git_adapter.hpp`) with the tree walk in
// git_adapter.cpp and the values and links in values.cpp. It calls the core
// only (adapter/, platform/, source/, value/).
//
// Everything is read lazily and kept for the adapter's life: nodes are only
// appended (a `NodeId` is an index into them), a node's children are listed
// once, one rev-list fills the commit records of every listed commit (asked
// again in the commit format only where its dates could read otherwise), and
// sizes and blob contents go through the `cat-file` children one request
// line each. The adapter is used from one thread, whose operations grow it
// through `mutable` state; no operation keeps a reference into that state
// across a call that may grow it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "adapter/adapter.hpp"
#include "adapter/errors.hpp"
#include "source/source.hpp"
#include "vesko-git/src/channel.hpp"
#include "vesko-git/src/commit_store.hpp"

namespace vesko::git {

enum class GitKind : std::uint8_t { Root = 0, Group = 1, Ref = 2, Commit = 3, Entry = 4 };

struct GitNode {
  std::optional<NodeId> parent;
  GitKind kind = GitKind::Root;
  std::string name;  // group: its word; ref: the short name; entry: its name (a commit's is its record's id)
  std::string oid;   // ref: the target; entry: the object id (a commit's is its name)
  std::string type;  // entry: "blob", "tree" or "commit"
  std::string mode;  // entry: as listed, such as 100644
  std::optional<std::vector<NodeId>> child_ids;
  CommitStore::Index commit = 0;  // commit: its record
};

class GitAdapter final : public AdapterBase<GitAdapter> {
 public:
  static constexpr std::string_view type_name = "vesko_git::GitAdapter";
  static constexpr NodeId kBranches = 1;
  static constexpr NodeId kTags = 2;
  static constexpr NodeId kCommits = 3;

  // Checks that `git` takes the path as a repository ("rev-parse --git-dir");
  // nothing else is read.
  static std::expected<GitAdapter, GitError> open(std::string path, source::DecodeOptions decoding,
                                                  GitLimits limits = {});

  GitAdapter(GitAdapter&&) noexcept = default;
  GitAdapter& operator=(GitAdapter&&) noexcept = default;

  // "/" for the root, "/branches/main/src/lib.rs", "/commits/" and seven
  // digits of an id.
  std::string locator(NodeId node) const;
  std::size_t node_count() const { return nodes_.size(); }

  std::vector<NodeId> children(NodeId node) const override;
  AdapterText name(NodeId node) const override;
  std::optional<NodeId> parent(NodeId node) const override;
  std::vector<AdapterText> traits(NodeId node) const override;
  std::optional<Value> property(NodeId node, std::string_view name) const override;
  bool walks_for_references() const override { return false; }
  bool defines_references() const override { return true; }
  std::vector<NodeId> children_named(NodeId node, std::string_view name) const override;
  std::optional<Value> default_value(NodeId node) const override;
  std::optional<Value> metadata(NodeId node, std::string_view key) const override;
  MetadataKeys metadata_keys(NodeId node) const override;
  std::vector<Link> links(NodeId node) const override;
  std::vector<Link> backlinks(NodeId node) const override;
  std::optional<NodeId> resolve(NodeId node, std::string_view property,
                                std::optional<std::string_view> hint) const override;
  AdapterText reference_property(NodeId node) const override;
  std::optional<std::vector<NodeId>> referrers(NodeId target, std::optional<std::string_view> property,
                                               std::optional<std::string_view> label) const override;
  Provenance provenance(NodeId node) const override;

  // The commit record of an object id (read with "show" when not cached),
  // lent from the adapter's store for the adapter's life.
  std::optional<CommitView> commit(std::string_view oid) const;
  // The one commit node of an object id, made under "commits" when new.
  NodeId commit_node(std::string_view oid) const;
  // A ref's target or a commit's id; none for every other node.
  std::optional<std::string> commit_oid(NodeId node) const;
  // The children of "commits": every commit rev-list reaches, in its order.
  std::vector<NodeId> commit_list() const;
  std::vector<std::string> changed_paths(std::string_view oid) const;
  // Whether the commit changed the path or anything below it.
  bool changed_below(std::string_view oid, std::string_view path) const;
  std::vector<std::string> tags_of(std::string_view oid) const;
  std::vector<std::string> child_commits(std::string_view oid) const;
  // A blob's bytes, through the content child or the one-shot fallback.
  GitResult<std::string> read_blob(std::string_view oid) const;
  std::optional<std::uint64_t> object_size(std::string_view oid) const;

  // The process ids of the running batch children (tests watch them end).
  std::vector<int> batch_pids() const;

 private:
  struct Changed {
    std::vector<std::string> in_order;
    std::vector<std::string> sorted;
  };
  void read_changed_batch(std::string_view oid) const;
  static constexpr std::size_t kChangedBatch = 4096;

  GitAdapter(std::string repo, source::DecodeOptions decoding, GitLimits limits);
  NodeId push_node(GitNode node) const;
  // The one node of a commit record (one per id, made when first needed).
  NodeId node_of(CommitStore::Index at) const;
  // A node's name: a commit's is its record's id.
  std::string_view node_name(const GitNode& n) const {
    return n.kind == GitKind::Commit ? commits_.oid(n.commit) : std::string_view(n.name);
  }
  bool valid(NodeId node) const { return node < nodes_.size(); }
  std::vector<NodeId> ref_children(NodeId group, std::string_view prefix) const;
  std::vector<NodeId> tree_children(NodeId node, std::string_view tree) const;
  GitResult<std::string> head_target() const;
  // The path of an entry within its tree, and the ref or commit node above it.
  std::pair<std::string, std::optional<NodeId>> entry_path(NodeId node) const;
  // An object's bytes and type word through the content child; none when the
  // child could not answer (it is dropped; the caller runs a command instead).
  std::optional<GitResult<std::string>> batch_read(std::string_view oid, std::string& type) const;
  std::unexpected<GitFailure> too_large(std::string_view oid, std::uint64_t size) const;
  // The size child's answer (a size or no object); none when the child failed.
  std::optional<std::optional<std::uint64_t>> size_from_child(std::string_view oid) const;

  Runner runner_;
  source::DecodeOptions decoding_;
  mutable std::vector<GitNode> nodes_;
  // One record per commit object id, with its record once read.
  mutable CommitStore commits_;
  mutable std::unordered_map<std::string, Changed> changed_;
  mutable std::optional<std::unordered_map<std::string, std::vector<std::string>>> tag_index_;
  mutable std::optional<std::unordered_map<std::string, std::vector<std::string>>> child_index_;
  mutable std::optional<BatchPipe> batch_;
  mutable std::optional<BatchPipe> batch_check_;
  mutable bool commits_truncated_ = false;
};

}  // namespace vesko::git
