#include "target/target.hpp"
#include "vesko-github/src/github_adapter.hpp"

#include <algorithm>
#include <charconv>

#include "vesko-github/src/forge_json.hpp"

namespace vesko::github {

using forge::Record;

namespace {

constexpr std::string_view kSectionWords[] = {"files", "issues", "pulls", "releases"};

}  // namespace

std::optional<std::string> user_path(std::string_view login, std::string_view tail) {
  auto seg = forge::segment(login);
  if (!seg) return std::nullopt;
  return "/users/" + *seg + std::string(tail);
}

std::optional<std::string> repo_path(std::string_view full_name, std::string_view tail) {
  const std::size_t slash = full_name.find('/');
  std::string out = "/repos/";
  if (slash == std::string_view::npos) {
    auto seg = forge::segment(full_name);
    if (!seg) return std::nullopt;
    out += *seg;
  } else {
    auto owner = forge::segment(full_name.substr(0, slash));
    auto name = forge::segment(full_name.substr(slash + 1));
    if (!owner || !name) return std::nullopt;
    out += *owner + "/" + *name;
  }
  return out + std::string(tail);
}

std::expected<GithubAdapter, GithubError> GithubAdapter::open(std::string_view target, forge::ForgeLimits limits) {
  if (!target.starts_with("github:")) return std::unexpected(GithubError::target(target::redact_target(target)));
  GithubAdapter out(forge::Runner{forge::program_from_env("VESKO_GH", "gh"), "github", limits});
  const std::string_view rest = target.substr(7);
  if (rest.find('/') != std::string_view::npos) {
    const NodeId repo = out.repo_node(rest, nullptr);
    if (!out.repo_record(repo, true)) return std::unexpected(GithubError::gh("no such repository: " + std::string(rest)));
    out.root_children_ = {repo};
    return out;
  }
  if (rest.empty()) {
    auto probe = out.runner_.run_api("/rate_limit");
    if (!probe) return std::unexpected(GithubError::gh(probe.error() + " (is `gh auth login` done?)"));
    return out;
  }
  const NodeId user = out.user_node(rest, nullptr);
  if (!out.user_record(user)) return std::unexpected(GithubError::gh("no such user: " + std::string(rest)));
  out.root_children_ = {user};
  return out;
}

std::optional<NodeId> GithubAdapter::find_user(std::string_view login) const {
  auto it = user_ids_.find(std::string(login));
  if (it == user_ids_.end()) return std::nullopt;
  return it->second;
}

std::optional<NodeId> GithubAdapter::find_repo(std::string_view full_name) const {
  auto it = repo_ids_.find(std::string(full_name));
  if (it == repo_ids_.end()) return std::nullopt;
  return it->second;
}

NodeId GithubAdapter::user_node(std::string_view login, Record record) const {
  if (auto found = find_user(login)) return *found;
  GithubNode node;
  node.parent = 0;
  node.name = std::string(login);
  node.kind = GithubKind::User;
  node.key = std::string(login);
  node.record = std::move(record);
  const NodeId id = add_node(std::move(node));
  user_ids_.emplace(std::string(login), id);
  return id;
}

NodeId GithubAdapter::repo_node(std::string_view full_name, Record record) const {
  if (auto found = find_repo(full_name)) return *found;
  const std::size_t slash = full_name.find('/');
  const std::string_view owner = slash == std::string_view::npos ? full_name : full_name.substr(0, slash);
  const std::string_view name = slash == std::string_view::npos ? full_name : full_name.substr(slash + 1);
  const NodeId parent = user_node(owner, nullptr);
  GithubNode node;
  node.parent = parent;
  node.name = std::string(name);
  node.kind = GithubKind::Repo;
  node.key = std::string(full_name);
  node.record = std::move(record);
  const NodeId id = add_node(std::move(node));
  repo_ids_.emplace(std::string(full_name), id);
  return id;
}

Record GithubAdapter::user_record(NodeId node) const {
  Record held = nodes_[node].record;
  if (forge::member(held, "created_at")) return held;
  auto path = user_path(nodes_[node].key);
  if (!path) return nullptr;
  auto fetched = runner_.run_api(*path);
  if (!fetched) return nullptr;
  nodes_[node].record = *fetched;
  return *fetched;
}

Record GithubAdapter::repo_record(NodeId node, bool require_full) const {
  Record held = nodes_[node].record;
  if (held && (!require_full || forge::member(held, "subscribers_count"))) return held;
  auto path = repo_path(nodes_[node].key);
  if (!path) return nullptr;
  auto fetched = runner_.run_api(*path);
  if (!fetched) return nullptr;
  nodes_[node].record = *fetched;
  return *fetched;
}

std::vector<NodeId> GithubAdapter::list_contents(NodeId node, const std::string& full_name,
                                                 const std::string& path) const {
  std::vector<NodeId> out;
  auto encoded = forge::encode_path(path);
  auto request = encoded ? repo_path(full_name, "/contents/" + *encoded) : std::nullopt;
  if (!request) return out;
  auto answer = runner_.run_api(*request);
  if (!answer) return out;
  simdjson::dom::array entries;
  if ((*answer)->element.get_array().get(entries) != simdjson::SUCCESS) return out;
  for (simdjson::dom::element entry : entries) {
    auto name = forge::string_of(forge::member(entry, "name"));
    auto entry_path = forge::string_of(forge::member(entry, "path"));
    auto type = forge::string_of(forge::member(entry, "type"));
    if (!name || !entry_path || !type) continue;
    GithubNode child;
    child.parent = node;
    child.name = std::string(*name);
    child.kind = *type == "dir" ? GithubKind::Dir : GithubKind::File;
    child.key = full_name;
    child.path = std::string(*entry_path);
    child.record = forge::share(*answer, entry);
    out.push_back(add_node(std::move(child)));
  }
  return out;
}

std::optional<std::vector<NodeId>> GithubAdapter::list_children(NodeId node) const {
  std::vector<NodeId> out;
  const GithubKind kind = nodes_[node].kind;
  const std::string key = nodes_[node].key;
  switch (kind) {
    case GithubKind::Root: return root_children_;
    case GithubKind::User: {
      auto path = user_path(key, "/repos");
      if (!path) return out;
      for (const Record& element : runner_.paginate(*path)) {
        if (auto full = forge::string_of(forge::member(element, "full_name"))) out.push_back(repo_node(*full, element));
      }
      return out;
    }
    case GithubKind::Repo: return add_sections(node, kSectionWords);
    case GithubKind::Section: {
      const RepoSection section = nodes_[node].section;
      if (section == RepoSection::Files) return list_contents(node, key, "");
      const std::string_view tail = section == RepoSection::Issues ? "/issues"
                                    : section == RepoSection::Pulls ? "/pulls"
                                                                    : "/releases";
      auto path = repo_path(key, tail);
      if (!path) return out;
      for (const Record& element : runner_.paginate(*path)) {
        if (section == RepoSection::Releases) {
          if (auto tag = forge::string_of(forge::member(element, "tag_name"))) {
            out.push_back(item_node(key + "@" + std::string(*tag), std::string(*tag), node, element));
          }
          continue;
        }
        // The issues listing carries pull requests too; they stand in "pulls".
        if (section == RepoSection::Issues && forge::member(element, "pull_request")) continue;
        if (auto number = forge::int_of(forge::member(element, "number"))) {
          out.push_back(item_node(key + "#" + std::to_string(*number), std::to_string(*number), node, element));
        }
      }
      return out;
    }
    case GithubKind::Dir: return list_contents(node, key, nodes_[node].path);
    case GithubKind::Item:
    case GithubKind::File: return out;
  }
  return out;
}

std::optional<std::vector<NodeId>> GithubAdapter::named_children(NodeId node, std::string_view name) const {
  using Named = std::vector<NodeId>;
  const GithubKind kind = nodes_[node].kind;
  if (kind == GithubKind::Root) {
    if (auto found = find_user(name)) return Named{*found};
    // Fetched first, so that a login that names no account leaves no node.
    auto path = user_path(name);
    if (!path) return Named{};
    auto fetched = runner_.run_api(*path);
    if (!fetched) return Named{};
    return Named{user_node(name, *fetched)};
  }
  if (kind == GithubKind::User) {
    const std::string full = nodes_[node].key + "/" + std::string(name);
    if (auto found = find_repo(full)) return Named{*found};
    auto path = repo_path(full);
    if (!path) return Named{};
    auto fetched = runner_.run_api(*path);
    if (!fetched) return Named{};
    return Named{repo_node(full, *fetched)};
  }
  if (kind == GithubKind::Section &&
      (nodes_[node].section == RepoSection::Issues || nodes_[node].section == RepoSection::Pulls)) {
    auto number = forge::parse_decimal(name);
    if (!number) return Named{};
    const std::string full = nodes_[node].key;
    const std::string item_key = full + "#" + std::to_string(*number);
    if (auto it = item_ids_.find(item_key); it != item_ids_.end()) return Named{it->second};
    const bool issues = nodes_[node].section == RepoSection::Issues;
    auto path = repo_path(full, (issues ? "/issues/" : "/pulls/") + std::to_string(*number));
    if (!path) return Named{};
    auto fetched = runner_.run_api(*path);
    if (!fetched) return Named{};
    return Named{item_node(item_key, std::to_string(*number), node, *fetched)};
  }
  return std::nullopt;
}

std::vector<AdapterText> GithubAdapter::traits(NodeId node) const {
  std::vector<AdapterText> out;
  if (!valid(node)) return out;
  const auto word = [&](std::string_view w) { out.emplace_back(std::string(w)); };
  const Record record = nodes_[node].record;
  switch (nodes_[node].kind) {
    case GithubKind::Root: return out;
    case GithubKind::User: {
      std::optional<std::string_view> type = forge::string_of(forge::member(record, "type"));
      Record full;
      if (!type) {
        if (auto found = find_user(nodes_[node].key)) {
          full = user_record(*found);
          type = forge::string_of(forge::member(full, "type"));
        }
      }
      const std::string_view t = type ? *type : std::string_view("User");
      if (t == "Organization") {
        word("organization");
        word("org");
        word("group");
      } else {
        std::string lower(t);
        for (char& c : lower) {
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        out.emplace_back(std::move(lower));
      }
      return out;
    }
    case GithubKind::Repo: {
      word("repo");
      if (!record) return out;
      static constexpr std::pair<std::string_view, std::string_view> kFlags[] = {
          {"fork", "fork"}, {"archived", "archived"}, {"private", "private"}, {"is_template", "template"}};
      for (const auto& [member, trait] : kFlags) {
        if (forge::is_true(forge::member(record, member))) word(trait);
      }
      simdjson::dom::array topics;
      if (auto t = forge::member(record, "topics"); t && t->get_array().get(topics) == simdjson::SUCCESS) {
        for (simdjson::dom::element topic : topics) {
          if (auto s = forge::string_of(topic)) word(*s);
        }
      }
      return out;
    }
    case GithubKind::Section: word("section"); return out;
    case GithubKind::Item: {
      if (!record) {
        word("issue");
        return out;
      }
      if (forge::member(record, "tag_name")) word("release");
      else if (forge::member(record, "head") || forge::member(record, "pull_request")) word("pull");
      else word("issue");
      if (auto state = forge::string_of(forge::member(record, "state"))) word(*state);
      if (auto merged = forge::member(record, "merged_at"); merged && !merged->is_null()) word("merged");
      if (forge::is_true(forge::member(record, "draft"))) word("draft");
      if (forge::is_true(forge::member(record, "prerelease"))) word("prerelease");
      simdjson::dom::array labels;
      if (auto l = forge::member(record, "labels"); l && l->get_array().get(labels) == simdjson::SUCCESS) {
        for (simdjson::dom::element label : labels) {
          if (auto s = forge::string_of(forge::member(label, "name"))) word(*s);
        }
      }
      return out;
    }
    case GithubKind::Dir: word("dir"); return out;
    case GithubKind::File: {
      auto type = forge::string_of(forge::member(record, "type"));
      word(type ? *type : std::string_view("file"));
      return out;
    }
  }
  return out;
}

}  // namespace vesko::github
