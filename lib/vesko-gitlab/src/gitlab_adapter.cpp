#include "target/target.hpp"
#include "vesko-gitlab/src/gitlab_adapter.hpp"

#include <algorithm>

#include "vesko-github/src/forge_json.hpp"

namespace vesko::gitlab {

using forge::Record;

namespace {

constexpr std::string_view kSectionWords[] = {"files", "issues", "mrs", "releases", "pipelines"};

// Sorted by key bytes, stably: equal keys keep listing order.
void sort_pairs(std::vector<std::pair<std::string_view, Record>>& pairs) {
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

}  // namespace

std::optional<std::string> encode_id(std::string_view path) {
  if (!forge::encode_path(path)) return std::nullopt;
  return forge::encode_component(path);
}

std::expected<GitlabAdapter, GitlabError> GitlabAdapter::open(std::string_view target, forge::ForgeLimits limits) {
  if (!target.starts_with("gitlab:")) return std::unexpected(GitlabError::target(target::redact_target(target)));
  GitlabAdapter out(forge::Runner{forge::program_from_env("VESKO_GLAB", "glab"), "gitlab", limits});
  const std::string_view path = target.substr(7);
  if (path.empty()) {
    auto probe = out.runner_.run_api("version");
    if (!probe) return std::unexpected(GitlabError::glab(probe.error() + " (is `glab auth login` done?)"));
    return out;
  }
  std::optional<NodeId> found = out.resolve_project(path);
  if (!found) found = out.resolve_group(path);
  if (!found && path.find('/') == std::string_view::npos) {
    const NodeId user = out.user_node(path, nullptr);
    if (out.user_record(user)) found = user;
  }
  if (!found) return std::unexpected(GitlabError::glab("no such project, group, or user: " + std::string(path)));
  out.root_children_ = {*found};
  return out;
}

NodeId GitlabAdapter::group_node(std::string_view full_path, Record record) const {
  if (auto it = group_ids_.find(std::string(full_path)); it != group_ids_.end()) return it->second;
  const std::size_t slash = full_path.rfind('/');
  GitlabNode node;
  // Ancestors first, outermost first: a path has finitely many slashes.
  node.parent = slash == std::string_view::npos ? NodeId{0} : group_node(full_path.substr(0, slash), nullptr);
  node.name = std::string(slash == std::string_view::npos ? full_path : full_path.substr(slash + 1));
  node.kind = GitlabKind::Group;
  node.key = std::string(full_path);
  node.record = std::move(record);
  const NodeId id = add_node(std::move(node));
  group_ids_.emplace(std::string(full_path), id);
  return id;
}

NodeId GitlabAdapter::project_node(std::string_view path, Record record) const {
  if (auto it = project_ids_.find(std::string(path)); it != project_ids_.end()) return it->second;
  GitlabNode node;
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    node.parent = 0;
    node.name = std::string(path);
  } else {
    const std::string_view prefix = path.substr(0, slash);
    node.name = std::string(path.substr(slash + 1));
    const bool user = forge::string_of(forge::at_pointer(record, "/namespace/kind")) == std::optional<std::string_view>("user");
    node.parent = user && prefix.find('/') == std::string_view::npos ? user_node(prefix, nullptr)
                                                                     : group_node(prefix, nullptr);
  }
  node.kind = GitlabKind::Project;
  node.key = std::string(path);
  node.record = std::move(record);
  const NodeId id = add_node(std::move(node));
  project_ids_.emplace(std::string(path), id);
  return id;
}

NodeId GitlabAdapter::user_node(std::string_view name, Record record) const {
  if (auto it = user_ids_.find(std::string(name)); it != user_ids_.end()) return it->second;
  GitlabNode node;
  node.parent = 0;
  node.name = std::string(name);
  node.kind = GitlabKind::User;
  node.key = std::string(name);
  node.record = std::move(record);
  const NodeId id = add_node(std::move(node));
  user_ids_.emplace(std::string(name), id);
  return id;
}

std::optional<NodeId> GitlabAdapter::resolve_group(std::string_view path) const {
  auto id = encode_id(path);
  if (!id) return std::nullopt;
  auto answer = runner_.run_api("groups/" + *id);
  if (!answer) return std::nullopt;
  auto full = forge::string_of(forge::member(*answer, "full_path"));
  if (!full) return std::nullopt;
  const NodeId node = group_node(*full, *answer);
  nodes_[node].record = *answer;
  return node;
}

std::optional<NodeId> GitlabAdapter::resolve_project(std::string_view path) const {
  if (path.find('/') == std::string_view::npos) return std::nullopt;
  auto id = encode_id(path);
  if (!id) return std::nullopt;
  auto answer = runner_.run_api("projects/" + *id);
  if (!answer) return std::nullopt;
  auto full = forge::string_of(forge::member(*answer, "path_with_namespace"));
  if (!full) return std::nullopt;
  const NodeId node = project_node(*full, *answer);
  nodes_[node].record = *answer;
  full_projects_.insert(std::string(*full));
  return node;
}

Record GitlabAdapter::project_record(NodeId node, bool full) const {
  const std::string path = nodes_[node].key;
  Record held = nodes_[node].record;
  if (held && (!full || full_projects_.contains(path))) return held;
  auto id = encode_id(path);
  if (!id) return nullptr;
  auto answer = runner_.run_api("projects/" + *id);
  if (!answer) return nullptr;
  full_projects_.insert(path);
  nodes_[node].record = *answer;
  return *answer;
}

Record GitlabAdapter::user_record(NodeId node) const {
  Record held = nodes_[node].record;
  if (forge::member(held, "id")) return held;
  auto answer = runner_.run_api("users?username=" + forge::encode_component(nodes_[node].key));
  if (!answer) return nullptr;
  simdjson::dom::array users;
  if ((*answer)->element.get_array().get(users) != simdjson::SUCCESS || users.size() == 0) return nullptr;
  Record first = forge::share(*answer, users.at(0).value_unsafe());
  nodes_[node].record = first;
  return first;
}

Record GitlabAdapter::group_record(NodeId node) const {
  Record held = nodes_[node].record;
  if (held) return held;
  auto id = encode_id(nodes_[node].key);
  if (!id) return nullptr;
  auto answer = runner_.run_api("groups/" + *id);
  if (!answer) return nullptr;
  nodes_[node].record = *answer;
  return *answer;
}

std::vector<Link> GitlabAdapter::list_members(std::string_view collection, const std::string& path) const {
  std::vector<Link> out;
  auto id = encode_id(path);
  if (!id) return out;
  for (const Record& element : runner_.paginate(std::string(collection) + "/" + *id + "/members")) {
    auto name = forge::string_of(forge::member(element, "username"));
    if (!name) continue;
    if (auto level = forge::int_of(forge::member(element, "access_level"))) {
      member_access_[path + "@" + std::string(*name)] = *level;
    }
    out.push_back({"member", user_node(*name, element)});
  }
  return out;
}

std::vector<NodeId> GitlabAdapter::list_tree(NodeId parent, const std::string& project, const std::string& dir) const {
  std::vector<NodeId> out;
  auto id = encode_id(project);
  auto dir_id = encode_id(dir);
  if (!id || !dir_id) return out;
  std::string listing = "projects/" + *id + "/repository/tree";
  if (!dir.empty()) listing += "?path=" + *dir_id;
  for (const Record& entry : runner_.paginate(listing)) {
    auto name = forge::string_of(forge::member(entry, "name"));
    auto entry_path = forge::string_of(forge::member(entry, "path"));
    auto type = forge::string_of(forge::member(entry, "type"));
    if (!name || !entry_path || !type) continue;
    GitlabNode node;
    node.parent = parent;
    node.name = std::string(*name);
    node.kind = *type == "tree" ? GitlabKind::Dir : GitlabKind::File;
    node.key = project;
    node.path = std::string(*entry_path);
    node.record = entry;
    out.push_back(add_node(std::move(node)));
  }
  return out;
}

std::optional<std::vector<NodeId>> GitlabAdapter::list_children(NodeId node) const {
  std::vector<NodeId> out;
  const GitlabKind kind = nodes_[node].kind;
  const std::string key = nodes_[node].key;
  switch (kind) {
    case GitlabKind::Root: return root_children_;
    case GitlabKind::User: {
      auto record = user_record(node);
      auto id = forge::int_of(forge::member(record, "id"));
      // Tried again on the next call: the user may be had later.
      if (!id) return std::nullopt;
      std::vector<std::pair<std::string_view, Record>> pairs;
      for (const Record& element : runner_.paginate("users/" + std::to_string(*id) + "/projects")) {
        if (auto path = forge::string_of(forge::member(element, "path_with_namespace"))) pairs.emplace_back(*path, element);
      }
      sort_pairs(pairs);
      for (const auto& [path, element] : pairs) out.push_back(project_node(path, element));
      return out;
    }
    case GitlabKind::Group: {
      auto id = encode_id(key);
      if (!id) return out;
      std::vector<std::pair<std::string_view, Record>> groups;
      for (const Record& element : runner_.paginate("groups/" + *id + "/subgroups?all_available=true")) {
        if (auto path = forge::string_of(forge::member(element, "full_path"))) groups.emplace_back(*path, element);
      }
      std::vector<std::pair<std::string_view, Record>> projects;
      for (const Record& element : runner_.paginate("groups/" + *id + "/projects")) {
        if (auto path = forge::string_of(forge::member(element, "path_with_namespace"))) projects.emplace_back(*path, element);
      }
      sort_pairs(groups);
      sort_pairs(projects);
      for (const auto& [path, element] : groups) {
        const NodeId group = group_node(path, element);
        nodes_[group].record = element;
        out.push_back(group);
      }
      for (const auto& [path, element] : projects) out.push_back(project_node(path, element));
      return out;
    }
    case GitlabKind::Project: return add_sections(node, kSectionWords);
    case GitlabKind::Section: {
      const SectionKind section = nodes_[node].section;
      if (section == SectionKind::Files) return list_tree(node, key, "");
      auto id = encode_id(key);
      if (!id) return out;
      const std::string base = "projects/" + *id;
      switch (section) {
        case SectionKind::Issues:
        case SectionKind::Mrs: {
          const bool issues = section == SectionKind::Issues;
          for (const Record& element :
               runner_.paginate(base + (issues ? "/issues?state=opened" : "/merge_requests?state=opened"))) {
            if (auto iid = forge::int_of(forge::member(element, "iid"))) {
              out.push_back(item_node(key + (issues ? "!i!" : "!m!") + std::to_string(*iid), std::to_string(*iid), node,
                                      element));
            }
          }
          return out;
        }
        case SectionKind::Releases:
          for (const Record& element : runner_.paginate(base + "/releases")) {
            if (auto tag = forge::string_of(forge::member(element, "tag_name"))) {
              out.push_back(item_node(key + "!r!" + std::string(*tag), std::string(*tag), node, element));
            }
          }
          return out;
        case SectionKind::Pipelines:
          for (const Record& element : runner_.paginate(base + "/pipelines")) {
            auto pid = forge::int_of(forge::member(element, "id"));
            if (!pid) continue;
            GitlabNode pipeline;
            pipeline.parent = node;
            pipeline.name = std::to_string(*pid);
            pipeline.kind = GitlabKind::Pipeline;
            pipeline.key = key;
            pipeline.pipeline = *pid;
            pipeline.record = element;
            out.push_back(add_node(std::move(pipeline)));
          }
          return out;
        case SectionKind::Files: return out;
      }
      return out;
    }
    case GitlabKind::Pipeline: {
      auto id = encode_id(key);
      if (!id) return out;
      for (const Record& element :
           runner_.paginate("projects/" + *id + "/pipelines/" + std::to_string(nodes_[node].pipeline) + "/jobs")) {
        auto name = forge::string_of(forge::member(element, "name"));
        if (!name) continue;
        GitlabNode job;
        job.parent = node;
        job.name = std::string(*name);
        job.kind = GitlabKind::Job;
        job.key = key;
        job.record = element;
        out.push_back(add_node(std::move(job)));
      }
      return out;
    }
    case GitlabKind::Dir: return list_tree(node, key, nodes_[node].path);
    case GitlabKind::Item:
    case GitlabKind::Job:
    case GitlabKind::File: return out;
  }
  return out;
}

std::optional<std::vector<NodeId>> GitlabAdapter::named_children(NodeId node, std::string_view name) const {
  using Named = std::vector<NodeId>;
  const GitlabKind kind = nodes_[node].kind;
  const auto found = [](const auto& map, const std::string& key) -> std::optional<NodeId> {
    auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    return it->second;
  };
  if (kind == GitlabKind::Root) {
    const std::string key(name);
    if (auto g = found(group_ids_, key)) return Named{*g};
    if (auto u = found(user_ids_, key)) return Named{*u};
    if (auto g = resolve_group(name)) return Named{*g};
    if (name.find('/') != std::string_view::npos) return Named{};
    // Asked first, so that a name that is no user leaves no node behind.
    auto answer = runner_.run_api("users?username=" + forge::encode_component(name));
    if (!answer) return Named{};
    simdjson::dom::array users;
    if ((*answer)->element.get_array().get(users) != simdjson::SUCCESS || users.size() == 0) return Named{};
    return Named{user_node(name, forge::share(*answer, users.at(0).value_unsafe()))};
  }
  if (kind == GitlabKind::Group || kind == GitlabKind::User) {
    const std::string key = nodes_[node].key + "/" + std::string(name);
    if (auto p = found(project_ids_, key)) return Named{*p};
    if (kind == GitlabKind::Group) {
      if (auto g = found(group_ids_, key)) return Named{*g};
    }
    if (auto p = resolve_project(key)) return Named{*p};
    if (kind == GitlabKind::Group) {
      if (auto g = resolve_group(key)) return Named{*g};
    }
    return Named{};
  }
  if (kind == GitlabKind::Section && nodes_[node].section != SectionKind::Files &&
      nodes_[node].section != SectionKind::Releases) {
    auto number = forge::parse_decimal(name);
    if (!number) return Named{};
    const std::string project = nodes_[node].key;
    auto id = encode_id(project);
    if (!id) return Named{};
    const std::string n = std::to_string(*number);
    if (nodes_[node].section == SectionKind::Pipelines) {
      auto answer = runner_.run_api("projects/" + *id + "/pipelines/" + n);
      if (!answer) return Named{};
      GitlabNode pipeline;
      pipeline.parent = node;
      pipeline.name = n;
      pipeline.kind = GitlabKind::Pipeline;
      pipeline.key = project;
      pipeline.pipeline = *number;
      pipeline.record = *answer;
      return Named{add_node(std::move(pipeline))};
    }
    const bool issues = nodes_[node].section == SectionKind::Issues;
    const std::string item_key = project + (issues ? "!i!" : "!m!") + n;
    if (auto it = found(item_ids_, item_key)) return Named{*it};
    auto answer = runner_.run_api("projects/" + *id + (issues ? "/issues/" : "/merge_requests/") + n);
    if (!answer) return Named{};
    return Named{item_node(item_key, n, node, *answer)};
  }
  return std::nullopt;
}

std::vector<AdapterText> GitlabAdapter::traits(NodeId node) const {
  std::vector<AdapterText> out;
  if (!valid(node)) return out;
  const auto word = [&](std::string_view w) { out.emplace_back(std::string(w)); };
  const Record record = nodes_[node].record;
  const auto text = [&](std::string_view member) {
    if (auto s = forge::string_of(forge::member(record, member))) word(*s);
  };
  const auto texts = [&](std::string_view member) {
    simdjson::dom::array items;
    if (auto m = forge::member(record, member); m && m->get_array().get(items) == simdjson::SUCCESS) {
      for (simdjson::dom::element item : items) {
        if (auto s = forge::string_of(item)) word(*s);
      }
    }
  };
  switch (nodes_[node].kind) {
    case GitlabKind::Root: return out;
    case GitlabKind::Group: word("group"); text("visibility"); return out;
    case GitlabKind::Project: {
      word("project");
      word("repo");
      text("visibility");
      if (forge::is_true(forge::member(record, "archived"))) word("archived");
      if (auto fork = forge::member(record, "forked_from_project"); fork && !fork->is_null()) word("fork");
      texts("topics");
      return out;
    }
    case GitlabKind::User: word("user"); return out;
    case GitlabKind::Section: word("section"); return out;
    case GitlabKind::Item:
      if (forge::member(record, "tag_name")) word("release");
      else if (forge::member(record, "source_branch")) word("mr");
      else word("issue");
      text("state");
      if (forge::is_true(forge::member(record, "draft"))) word("draft");
      if (forge::is_true(forge::member(record, "confidential"))) word("confidential");
      if (forge::is_true(forge::member(record, "upcoming_release"))) word("upcoming");
      texts("labels");
      return out;
    case GitlabKind::Pipeline: word("pipeline"); text("status"); return out;
    case GitlabKind::Job: word("job"); text("status"); return out;
    case GitlabKind::Dir: word("dir"); return out;
    case GitlabKind::File:
      word(forge::string_of(forge::member(record, "type")) == std::optional<std::string_view>("commit") ? "submodule"
                                                                                                       : "file");
      return out;
  }
  return out;
}

}  // namespace vesko::gitlab
