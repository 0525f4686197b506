// Properties, metadata, links, references and default values.

#include "encoding/binary_text.hpp"
#include "encoding/utf8.hpp"
#include "vesko-github/src/forge_json.hpp"
#include "vesko-gitlab/src/gitlab_adapter.hpp"

namespace vesko::gitlab {

using forge::Record;

namespace {

struct Field {
  std::string_view name;
  std::string_view pointer;
};

constexpr Field kGroupFields[] = {
    {"name", "/name"},          {"path", "/path"},             {"full-path", "/full_path"},
    {"created", "/created_at"}, {"visibility", "/visibility"}, {"description", "/description"},
};

constexpr Field kProjectFields[] = {
    {"name", "/name"},
    {"path", "/path"},
    {"full-path", "/path_with_namespace"},
    {"description", "/description"},
    {"visibility", "/visibility"},
    {"default-branch", "/default_branch"},
    {"created", "/created_at"},
    {"activity", "/last_activity_at"},
    {"stars", "/star_count"},
    {"forks", "/forks_count"},
    {"open-issues", "/open_issues_count"},
    {"parent", "/forked_from_project/path_with_namespace"},
};

constexpr Field kUserFields[] = {{"name", "/name"}, {"username", "/username"}, {"state", "/state"}};

constexpr Field kItemFields[] = {
    {"iid", "/iid"},
    {"title", "/title"},
    {"state", "/state"},
    {"author", "/author/username"},
    {"milestone", "/milestone/title"},
    {"weight", "/weight"},
    {"upvotes", "/upvotes"},
    {"comments", "/user_notes_count"},
    {"created", "/created_at"},
    {"updated", "/updated_at"},
    {"closed", "/closed_at"},
    {"merged", "/merged_at"},
    {"source-branch", "/source_branch"},
    {"target-branch", "/target_branch"},
    {"tag", "/tag_name"},
    {"released", "/released_at"},
    {"name", "/name"},
    {"sha", "/sha"},
    {"ref", "/ref"},
    {"status", "/status"},
    {"source", "/source"},
    {"duration", "/duration"},
    {"command", "/command"},
    {"size", "/size"},
};

template <std::size_t N>
std::optional<std::string_view> pointer_of(const Field (&table)[N], std::string_view name) {
  for (const Field& f : table) {
    if (f.name.size() == name.size() && f.name == name) return f.pointer;
  }
  return std::nullopt;
}

std::optional<Value> string_list(const Record& record, std::string_view key) {
  auto m = forge::member(record, key);
  simdjson::dom::array items;
  if (!m || m->get_array().get(items) != simdjson::SUCCESS) return std::nullopt;
  std::vector<Value> out;
  for (simdjson::dom::element item : items) {
    if (auto s = forge::string_of(item)) out.push_back(Value::of_text(*s));
  }
  return value::share_list(std::move(out));
}

template <std::size_t N>
std::optional<Value> read(const Field (&table)[N], const Record& record, std::string_view name) {
  if (!record) return std::nullopt;
  auto pointer = pointer_of(table, name);
  if (!pointer) return std::nullopt;
  return forge::to_value(forge::at_pointer(record, *pointer));
}

std::string_view role_of(std::int64_t level) {
  if (level >= 50) return "owner";
  if (level >= 40) return "maintainer";
  if (level >= 30) return "developer";
  if (level >= 20) return "reporter";
  if (level >= 10) return "guest";
  return "minimal";
}

}  // namespace

std::optional<Value> GitlabAdapter::property(NodeId node, std::string_view name) const {
  if (!valid(node)) return std::nullopt;
  switch (nodes_[node].kind) {
    case GitlabKind::Root:
    case GitlabKind::Section:
    case GitlabKind::Dir: return std::nullopt;
    case GitlabKind::Group: return read(kGroupFields, group_record(node), name);
    case GitlabKind::Project: {
      const bool full = name == "stars" || name == "forks" || name == "parent" || name == "open-issues";
      const Record record = project_record(node, full);
      if (name == "topics") return string_list(record, "topics");
      return read(kProjectFields, record, name);
    }
    case GitlabKind::User: return read(kUserFields, user_record(node), name);
    case GitlabKind::Item:
    case GitlabKind::Pipeline:
    case GitlabKind::Job:
    case GitlabKind::File: {
      const Record record = nodes_[node].record;
      if (name == "labels") return string_list(record, "labels");
      return read(kItemFields, record, name);
    }
  }
  return std::nullopt;
}

std::optional<Value> GitlabAdapter::metadata(NodeId node, std::string_view key) const {
  if (!valid(node)) return std::nullopt;
  if (key == "path") return Value::of_text(locator(node));
  if (key == "url") {
    if (auto url = forge::string_of(forge::member(nodes_[node].record, "web_url"))) return Value::of_text(*url);
  }
  return std::nullopt;
}

std::optional<NodeId> GitlabAdapter::resolve(NodeId node, std::string_view property,
                                             std::optional<std::string_view>) const {
  if (!valid(node)) return std::nullopt;
  if (nodes_[node].kind == GitlabKind::Project && property == "parent") {
    const Record record = project_record(node, true);
    auto path = forge::string_of(forge::at_pointer(record, "/forked_from_project/path_with_namespace"));
    if (!path) return std::nullopt;
    return project_node(*path, forge::share(record, *forge::member(record, "forked_from_project")));
  }
  if (nodes_[node].kind == GitlabKind::Item && property == "author") {
    const Record record = nodes_[node].record;
    auto author = forge::member(record, "author");
    auto name = author ? forge::string_of(forge::member(*author, "username")) : std::nullopt;
    if (!name) return std::nullopt;
    return user_node(*name, forge::share(record, *author));
  }
  return std::nullopt;
}

std::vector<Link> GitlabAdapter::links(NodeId node) const {
  std::vector<Link> out;
  if (!valid(node)) return out;
  const std::string key = nodes_[node].key;
  switch (nodes_[node].kind) {
    case GitlabKind::Group: return list_members("groups", key);
    case GitlabKind::Project: {
      if (auto parent = resolve(node, "parent", std::nullopt)) out.push_back({"parent", *parent});
      auto members = list_members("projects", key);
      out.insert(out.end(), members.begin(), members.end());
      return out;
    }
    case GitlabKind::Item: {
      const Record record = nodes_[node].record;
      if (!record) return out;
      if (auto author = resolve(node, "author", std::nullopt)) out.push_back({"author", *author});
      for (const auto& [member, label] : {std::pair{"assignees", "assignee"}, std::pair{"reviewers", "reviewer"}}) {
        simdjson::dom::array people;
        auto m = forge::member(record, member);
        if (!m || m->get_array().get(people) != simdjson::SUCCESS) continue;
        for (simdjson::dom::element person : people) {
          if (auto name = forge::string_of(forge::member(person, "username"))) {
            out.push_back({label, user_node(*name, forge::share(record, person))});
          }
        }
      }
      return out;
    }
    default: return out;
  }
}

std::vector<Link> GitlabAdapter::backlinks(NodeId node) const {
  std::vector<Link> out;
  if (!valid(node) || nodes_[node].kind != GitlabKind::Project) return out;
  auto id = encode_id(nodes_[node].key);
  if (!id) return out;
  for (const Record& element : runner_.paginate("projects/" + *id + "/forks")) {
    if (auto path = forge::string_of(forge::member(element, "path_with_namespace"))) {
      out.push_back({"parent", project_node(*path, element)});
    }
  }
  return out;
}

std::optional<Value> GitlabAdapter::link_property(NodeId source, std::string_view label, NodeId target,
                                                  std::string_view name) const {
  if (!valid(source) || !valid(target) || label != "member" || (name != "role" && name != "access")) {
    return std::nullopt;
  }
  const GitlabKind kind = nodes_[source].kind;
  if ((kind != GitlabKind::Group && kind != GitlabKind::Project) || nodes_[target].kind != GitlabKind::User) {
    return std::nullopt;
  }
  auto it = member_access_.find(nodes_[source].key + "@" + nodes_[target].key);
  if (it == member_access_.end()) return std::nullopt;
  if (name == "access") return Value::of_int(it->second);
  return Value::of_text(role_of(it->second));
}

std::optional<Value> GitlabAdapter::file_text(NodeId node) const {
  const std::string project = nodes_[node].key;
  const std::string* text = file_texts_.text(project + ":" + nodes_[node].path, [&]() -> std::optional<Record> {
    std::string ref = "HEAD";
    if (auto it = project_ids_.find(project); it != project_ids_.end()) {
      if (auto branch = forge::string_of(forge::member(nodes_[it->second].record, "default_branch"))) ref = *branch;
    }
    auto id = encode_id(project);
    auto file = encode_id(nodes_[node].path);
    if (!id || !file) return std::nullopt;
    auto answer = runner_.run_api("projects/" + *id + "/repository/files/" + *file +
                                  "?ref=" + forge::encode_component(ref));
    if (!answer) return std::nullopt;
    return *answer;
  });
  if (text == nullptr) return std::nullopt;
  return Value::of_text(*text);
}

}  // namespace vesko::gitlab
