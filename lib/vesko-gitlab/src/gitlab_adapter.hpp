#pragma once
// A GitLab instance as a document, read only through the `glab` program (the
// runner of `vesko-github/src/forge.hpp`, the node table and walk of
// `forge_adapter.hpp`): groups, projects and users, and
// under a project the sections "files", "issues", "mrs", "releases" and
// "pipelines" (pipelines onto their jobs). Groups, projects, users and items
// are kept one node per key (the first node made wins); a node's children
// are listed once and kept; links are listed anew on each call.
//
// The store and walk are in gitlab_adapter.cpp, values, properties and
// links in gitlab_values.cpp. It calls the core only, and vesko-github for
// the runner and the JSON records.

#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "adapter/adapter.hpp"
#include "adapter/errors.hpp"
#include "vesko-github/src/forge.hpp"
#include "vesko-github/src/forge_adapter.hpp"

namespace vesko::gitlab {

enum class GitlabKind : std::uint8_t {
  Root = 0, Group = 1, Project = 2, User = 3, Section = 4, Item = 5, Pipeline = 6, Job = 7, Dir = 8, File = 9
};
enum class SectionKind : std::uint8_t { Files = 0, Issues = 1, Mrs = 2, Releases = 3, Pipelines = 4 };

// A group's key is its full path, a project's its path with namespace, a
// user's its name; a section's, pipeline's, folder's and file's the
// project's path.
struct GitlabNode : forge::ForgeNode<GitlabKind, SectionKind> {
  std::int64_t pipeline = 0;
};

class GitlabAdapter final : public forge::ForgeAdapter<GitlabAdapter, GitlabNode> {
 public:
  static constexpr std::string_view type_name = "vesko_gitlab::GitlabAdapter";

  // "gitlab:" or "gitlab:PATH" (a project, else a group, else a user); the
  // program is VESKO_GLAB, else glab.
  static std::expected<GitlabAdapter, GitlabError> open(std::string_view target, forge::ForgeLimits limits = {});

  GitlabAdapter(GitlabAdapter&&) noexcept = default;
  GitlabAdapter& operator=(GitlabAdapter&&) noexcept = default;

  std::vector<AdapterText> traits(NodeId node) const override;
  std::optional<Value> property(NodeId node, std::string_view name) const override;
  std::optional<Value> metadata(NodeId node, std::string_view key) const override;
  std::vector<Link> links(NodeId node) const override;
  std::vector<Link> backlinks(NodeId node) const override;
  std::optional<NodeId> resolve(NodeId node, std::string_view property,
                                std::optional<std::string_view> hint) const override;
  std::optional<Value> link_property(NodeId source, std::string_view label, NodeId target,
                                     std::string_view name) const override;

 private:
  friend class forge::ForgeAdapter<GitlabAdapter, GitlabNode>;
  static constexpr std::string_view kItemText = "description";
  explicit GitlabAdapter(forge::Runner runner) : ForgeAdapter(std::move(runner)) {}
  std::optional<std::vector<NodeId>> list_children(NodeId node) const;
  std::optional<std::vector<NodeId>> named_children(NodeId node, std::string_view name) const;
  NodeId group_node(std::string_view full_path, forge::Record record) const;
  NodeId project_node(std::string_view path, forge::Record record) const;
  NodeId user_node(std::string_view name, forge::Record record) const;
  std::optional<NodeId> resolve_group(std::string_view path) const;
  std::optional<NodeId> resolve_project(std::string_view path) const;
  forge::Record project_record(NodeId node, bool full) const;
  forge::Record user_record(NodeId node) const;
  forge::Record group_record(NodeId node) const;
  std::vector<Link> list_members(std::string_view collection, const std::string& path) const;
  std::vector<NodeId> list_tree(NodeId parent, const std::string& project, const std::string& dir) const;
  std::optional<Value> file_text(NodeId node) const;

  mutable std::unordered_map<std::string, NodeId> group_ids_;
  mutable std::unordered_map<std::string, NodeId> project_ids_;
  mutable std::unordered_map<std::string, NodeId> user_ids_;
  mutable std::unordered_set<std::string> full_projects_;
  mutable std::unordered_map<std::string, std::int64_t> member_access_;
};

// A GitLab id (a group or project path, a file path) as one request segment:
// "/" as "%2F", every reserved byte encoded; none when a piece is "." or "..".
std::optional<std::string> encode_id(std::string_view path);

}  // namespace vesko::gitlab
