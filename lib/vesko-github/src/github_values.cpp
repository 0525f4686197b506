// Properties, metadata, links, references and default values.

#include "encoding/binary_text.hpp"
#include "encoding/utf8.hpp"
#include "vesko-github/src/forge_json.hpp"
#include "vesko-github/src/github_adapter.hpp"

namespace vesko::github {

using forge::Record;

namespace {

struct Field {
  std::string_view name;
  std::string_view pointer;
};

constexpr Field kUserFields[] = {
    {"login", "/login"},        {"name", "/name"},           {"type", "/type"},
    {"bio", "/bio"},            {"blog", "/blog"},           {"email", "/email"},
    {"company", "/company"},    {"location", "/location"},   {"repos", "/public_repos"},
    {"gists", "/public_gists"}, {"followers", "/followers"}, {"following", "/following"},
    {"created", "/created_at"}, {"updated", "/updated_at"},
};

constexpr Field kRepoFields[] = {
    {"name", "/name"},
    {"full-name", "/full_name"},
    {"owner", "/owner/login"},
    {"description", "/description"},
    {"homepage", "/homepage"},
    {"language", "/language"},
    {"default-branch", "/default_branch"},
    {"license", "/license/spdx_id"},
    {"size", "/size"},
    {"stars", "/stargazers_count"},
    {"forks", "/forks_count"},
    {"watchers", "/subscribers_count"},
    {"open-issues", "/open_issues_count"},
    {"created", "/created_at"},
    {"updated", "/updated_at"},
    {"pushed", "/pushed_at"},
};

constexpr Field kItemFields[] = {
    {"number", "/number"},   {"title", "/title"},         {"state", "/state"},
    {"comments", "/comments"}, {"milestone", "/milestone/title"}, {"created", "/created_at"},
    {"updated", "/updated_at"}, {"closed", "/closed_at"},   {"merged", "/merged_at"},
    {"head", "/head/ref"},   {"base", "/base/ref"},       {"tag", "/tag_name"},
    {"name", "/name"},       {"published", "/published_at"},
};

constexpr Field kEntryFields[] = {{"size", "/size"}, {"type", "/type"}};

template <std::size_t N>
std::optional<std::string_view> pointer_of(const Field (&table)[N], std::string_view name) {
  for (const Field& f : table) {
    if (f.name.size() == name.size() && f.name == name) return f.pointer;
  }
  return std::nullopt;
}

// The texts of an array member: strings themselves, or the string `field` of
// each object element; none when the member is not an array.
std::optional<Value> text_list(const Record& record, std::string_view key, std::string_view field) {
  auto m = forge::member(record, key);
  simdjson::dom::array items;
  if (!m || m->get_array().get(items) != simdjson::SUCCESS) return std::nullopt;
  std::vector<Value> out;
  for (simdjson::dom::element item : items) {
    auto s = field.empty() ? forge::string_of(item) : forge::string_of(forge::member(item, field));
    if (s) out.push_back(Value::of_text(*s));
  }
  return value::share_list(std::move(out));
}

// An item's author object: "user", or "author" only when there is no "user".
std::optional<simdjson::dom::element> author_of(const Record& record) {
  if (auto user = forge::member(record, "user")) return user;
  return forge::member(record, "author");
}

}  // namespace

std::optional<Value> GithubAdapter::property(NodeId node, std::string_view name) const {
  if (!valid(node)) return std::nullopt;
  switch (nodes_[node].kind) {
    case GithubKind::Root:
    case GithubKind::Section: return std::nullopt;
    case GithubKind::User: {
      // The full account object first: a listing's abridged one lacks most fields.
      const Record record = user_record(node);
      auto pointer = pointer_of(kUserFields, name);
      if (!pointer || !record) return std::nullopt;
      return forge::to_value(forge::at_pointer(record, *pointer));
    }
    case GithubKind::Repo: {
      const bool full = name == "license" || name == "watchers";
      Record record = repo_record(node, full);
      if (!record) return std::nullopt;
      if (name == "topics") return text_list(record, "topics", "");
      if (name == "parent") {
        if (!forge::member(record, "parent")) {
          if (!forge::is_true(forge::member(record, "fork"))) return std::nullopt;
          record = repo_record(node, true);
        }
        auto parent = forge::string_of(forge::at_pointer(record, "/parent/full_name"));
        if (!parent) return std::nullopt;
        return Value::of_text(*parent);
      }
      auto pointer = pointer_of(kRepoFields, name);
      if (!pointer) return std::nullopt;
      return forge::to_value(forge::at_pointer(record, *pointer));
    }
    case GithubKind::Item: {
      const Record record = nodes_[node].record;
      if (!record) return std::nullopt;
      if (name == "labels") return text_list(record, "labels", "name");
      if (name == "author") {
        auto v = forge::to_value(forge::at_pointer(record, "/user/login"));
        if (!v) v = forge::to_value(forge::at_pointer(record, "/author/login"));
        return v;
      }
      auto pointer = pointer_of(kItemFields, name);
      if (!pointer) return std::nullopt;
      return forge::to_value(forge::at_pointer(record, *pointer));
    }
    case GithubKind::Dir:
    case GithubKind::File: {
      auto pointer = pointer_of(kEntryFields, name);
      if (!pointer) return std::nullopt;
      return forge::to_value(forge::at_pointer(nodes_[node].record, *pointer));
    }
  }
  return std::nullopt;
}

std::optional<Value> GithubAdapter::metadata(NodeId node, std::string_view key) const {
  if (!valid(node)) return std::nullopt;
  if (key == "path") return Value::of_text(locator(node));
  if (key == "url") {
    if (auto url = forge::string_of(forge::member(nodes_[node].record, "html_url"))) return Value::of_text(*url);
  }
  return std::nullopt;
}

std::optional<NodeId> GithubAdapter::resolve(NodeId node, std::string_view property,
                                             std::optional<std::string_view>) const {
  if (!valid(node)) return std::nullopt;
  const GithubKind kind = nodes_[node].kind;
  if (kind == GithubKind::Repo && (property == "owner" || property == "parent")) {
    Record record = repo_record(node, false);
    if (!record) return std::nullopt;
    if (property == "owner") {
      auto login = forge::string_of(forge::at_pointer(record, "/owner/login"));
      if (!login) return std::nullopt;
      return user_node(*login, forge::share(record, *forge::member(record, "owner")));
    }
    if (!forge::member(record, "parent") && forge::is_true(forge::member(record, "fork"))) {
      record = repo_record(node, true);
      if (!record) return std::nullopt;
    }
    auto full = forge::string_of(forge::at_pointer(record, "/parent/full_name"));
    if (!full) return std::nullopt;
    return repo_node(*full, forge::share(record, *forge::member(record, "parent")));
  }
  if (kind == GithubKind::Item && property == "author") {
    const Record record = nodes_[node].record;
    auto author = author_of(record);
    auto login = author ? forge::string_of(forge::member(*author, "login")) : std::nullopt;
    if (!login) return std::nullopt;
    return user_node(*login, forge::share(record, *author));
  }
  return std::nullopt;
}

std::vector<Link> GithubAdapter::links(NodeId node) const {
  std::vector<Link> out;
  if (!valid(node)) return out;
  const GithubKind kind = nodes_[node].kind;
  const std::string key = nodes_[node].key;
  const auto listing = [&](std::optional<std::string> path, std::string_view field, std::string_view label,
                           bool repos) {
    if (!path) return;
    for (const Record& element : runner_.paginate(*path)) {
      auto name = forge::string_of(forge::member(element, field));
      if (!name) continue;
      out.push_back({std::string(label), repos ? repo_node(*name, element) : user_node(*name, element)});
    }
  };
  if (kind == GithubKind::User) {
    listing(user_path(key, "/following"), "login", "follows", false);
    listing(user_path(key, "/starred"), "full_name", "starred", true);
    listing(user_path(key, "/orgs"), "login", "org", false);
  } else if (kind == GithubKind::Repo) {
    if (auto owner = resolve(node, "owner", std::nullopt)) out.push_back({"owner", *owner});
    if (auto parent = resolve(node, "parent", std::nullopt)) out.push_back({"parent", *parent});
    if (auto path = repo_path(key, "/contributors")) {
      for (const Record& element : runner_.paginate(*path)) {
        auto login = forge::string_of(forge::member(element, "login"));
        if (!login) continue;
        if (auto count = forge::int_of(forge::member(element, "contributions"))) {
          contributions_[key + "@" + std::string(*login)] = *count;
        }
        out.push_back({"contributor", user_node(*login, element)});
      }
    }
  } else if (kind == GithubKind::Item) {
    const Record record = nodes_[node].record;
    if (!record) return out;
    if (auto author = author_of(record)) {
      if (auto login = forge::string_of(forge::member(*author, "login"))) {
        out.push_back({"author", user_node(*login, forge::share(record, *author))});
      }
    }
    simdjson::dom::array assignees;
    if (auto a = forge::member(record, "assignees"); a && a->get_array().get(assignees) == simdjson::SUCCESS) {
      for (simdjson::dom::element person : assignees) {
        if (auto login = forge::string_of(forge::member(person, "login"))) {
          out.push_back({"assignee", user_node(*login, forge::share(record, person))});
        }
      }
    }
  }
  return out;
}

std::vector<Link> GithubAdapter::backlinks(NodeId node) const {
  std::vector<Link> out;
  if (!valid(node)) return out;
  const GithubKind kind = nodes_[node].kind;
  const std::string key = nodes_[node].key;
  const auto listing = [&](std::optional<std::string> path, std::string_view field, std::string_view label,
                           bool repos) {
    if (!path) return;
    for (const Record& element : runner_.paginate(*path)) {
      auto name = forge::string_of(forge::member(element, field));
      if (!name) continue;
      out.push_back({std::string(label), repos ? repo_node(*name, element) : user_node(*name, element)});
    }
  };
  if (kind == GithubKind::User) {
    listing(user_path(key, "/followers"), "login", "follows", false);
    bool organization = false;
    for (const AdapterText& t : traits(node)) organization = organization || t.view() == "organization";
    if (organization) {
      auto seg = forge::segment(key);
      listing(seg ? std::optional<std::string>("/orgs/" + *seg + "/members") : std::nullopt, "login", "org", false);
    }
  } else if (kind == GithubKind::Repo) {
    listing(repo_path(key, "/stargazers"), "login", "starred", false);
    listing(repo_path(key, "/forks"), "full_name", "parent", true);
  }
  return out;
}

std::optional<Value> GithubAdapter::link_property(NodeId source, std::string_view label, NodeId target,
                                                  std::string_view name) const {
  if (!valid(source) || !valid(target) || label != "contributor" || name != "contributions") return std::nullopt;
  if (nodes_[source].kind != GithubKind::Repo || nodes_[target].kind != GithubKind::User) return std::nullopt;
  auto it = contributions_.find(nodes_[source].key + "@" + nodes_[target].key);
  if (it == contributions_.end()) return std::nullopt;
  return Value::of_int(it->second);
}

std::optional<Value> GithubAdapter::file_text(NodeId node) const {
  const GithubNode& file = nodes_[node];
  const std::string* text = file_texts_.text(file.key + ":" + file.path, [&]() -> std::optional<Record> {
    auto encoded = forge::encode_path(file.path);
    auto path = encoded ? repo_path(file.key, "/contents/" + *encoded) : std::nullopt;
    if (!path) return std::nullopt;
    auto answer = runner_.run_api(*path);
    if (!answer) return std::nullopt;
    return *answer;
  });
  if (text == nullptr) return std::nullopt;
  return Value::of_text(*text);
}

}  // namespace vesko::github
