#pragma once
// GitHub as a document, read only through the `gh` program (`forge.hpp`):
// accounts, their repositories, and under a repository the sections
// "files", "issues", "pulls" and "releases". Accounts, repositories and
// items are kept one node per key (the first node made wins); a node's
// children are listed once and kept; links are listed anew on each call.
//
// The package, file by file: the runner shared with GitLab (`forge.hpp`,
// JSON records in `forge_json.hpp`), and the node table, walk and file
// texts they share (`forge_adapter.hpp`); this adapter, its store and walk in
// github_adapter.cpp, its values, properties and links in github_values.cpp.
// It calls the core only (adapter/, platform/, value/) and vesko-logs for
// the instant reading of strings.

#include <cstdint>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "adapter/adapter.hpp"
#include "adapter/errors.hpp"
#include "vesko-github/src/forge.hpp"
#include "vesko-github/src/forge_adapter.hpp"

namespace vesko::github {

enum class GithubKind : std::uint8_t { Root = 0, User = 1, Repo = 2, Section = 3, Item = 4, Dir = 5, File = 6 };
enum class RepoSection : std::uint8_t { Files = 0, Issues = 1, Pulls = 2, Releases = 3 };

// A user's key is its login; a repository's, and its sections', folders' and
// files', the repository's full name.
using GithubNode = forge::ForgeNode<GithubKind, RepoSection>;

class GithubAdapter final : public forge::ForgeAdapter<GithubAdapter, GithubNode> {
 public:
  static constexpr std::string_view type_name = "vesko_github::GithubAdapter";

  // "github:", "github:LOGIN" or "github:OWNER/REPO"; the program is
  // VESKO_GH, else gh.
  static std::expected<GithubAdapter, GithubError> open(std::string_view target, forge::ForgeLimits limits = {});

  GithubAdapter(GithubAdapter&&) noexcept = default;
  GithubAdapter& operator=(GithubAdapter&&) noexcept = default;

  std::size_t node_count() const { return nodes_.size(); }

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
  friend class forge::ForgeAdapter<GithubAdapter, GithubNode>;
  static constexpr std::string_view kItemText = "body";
  explicit GithubAdapter(forge::Runner runner) : ForgeAdapter(std::move(runner)) {}
  std::optional<std::vector<NodeId>> list_children(NodeId node) const;
  std::optional<std::vector<NodeId>> named_children(NodeId node, std::string_view name) const;
  NodeId user_node(std::string_view login, forge::Record record) const;
  NodeId repo_node(std::string_view full_name, forge::Record record) const;
  forge::Record user_record(NodeId node) const;
  forge::Record repo_record(NodeId node, bool require_full) const;
  std::vector<NodeId> list_contents(NodeId node, const std::string& full_name, const std::string& path) const;
  std::optional<NodeId> find_user(std::string_view login) const;
  std::optional<NodeId> find_repo(std::string_view full_name) const;
  std::optional<Value> file_text(NodeId node) const;

  mutable std::unordered_map<std::string, NodeId> user_ids_;
  mutable std::unordered_map<std::string, NodeId> repo_ids_;
  mutable std::unordered_map<std::string, std::int64_t> contributions_;
};

// "/users/{}"-style paths with each name as one encoded segment; none when a
// name is "." or "..".
std::optional<std::string> user_path(std::string_view login, std::string_view tail = {});
std::optional<std::string> repo_path(std::string_view full_name, std::string_view tail = {});

}  // namespace vesko::github
