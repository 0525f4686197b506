// The values and links of the git adapter: commit properties, metadata of
// commits and entries, blob contents, parent links both ways, and
// provenance; with the two reads through the long-lived cat-file children.

#include <algorithm>
#include <array>

#include "value/value.hpp"
#include "vesko-git/src/git_adapter.hpp"

namespace vesko::git {

namespace {

using Clock = std::chrono::steady_clock;

// Commits and tree entries share this one list, so a key in it may give no value for a given node.
// The array's length has to grow with the list.
constexpr std::array<std::string_view, 9> kMetadataKeys = {"short", "hash", "n-parents", "n-changed", "tags",
                                                           "n-tags", "type", "mode", "size"};

Value text_list(const std::vector<std::string>& items) {
  std::vector<Value> values;
  values.reserve(items.size());
  for (const std::string& s : items) values.push_back(Value::of_text(s));
  return value::share_list(std::move(values));
}

Temporal author_instant(const CommitView& c) {
  Temporal t;
  t.seconds = c.time;
  t.nanos = 0;
  if (c.offset) {
    t.has_offset = 1;
    t.offset = *c.offset;
  }
  return t;
}

// Nothing is rounded: 3145728 gives "3 MiB", while 1048577 and 10 stay in bytes, so the limit
// shown is the exact one.
std::string size_text(std::uint64_t bytes) {
  if (bytes % (std::uint64_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

// ---- Reads through the cat-file children --------------------------------------

std::optional<std::optional<std::uint64_t>> GitAdapter::size_from_child(std::string_view oid) const {
  // The result has two levels: an empty outer optional means the child could not be started or
  // failed, an empty inner one that it answered "no such object". The child starts on the first
  // request and is kept.
  if (!batch_check_) {
    auto started = BatchPipe::spawn(runner_.repo(), true, runner_.limits());
    if (!started) return std::nullopt;
    batch_check_.emplace(std::move(*started));
  }
  auto answer = batch_check_->request(oid, Clock::now() + runner_.limits().request_wall);
  if (!answer) {
    batch_check_.reset();  // killed and reaped; the next request starts another
    return std::nullopt;
  }
  return *answer;
}

std::optional<std::uint64_t> GitAdapter::object_size(std::string_view oid) const {
  // Only lowercase hexadecimal ids get past here. The child takes one request a line, so a line
  // feed in the text could pass as a second request, and a name such as HEAD would be resolved.
  if (!is_object_id(oid)) return std::nullopt;
  // "No object" is the child's answer and stands; only a failed child falls back.
  if (auto from_child = size_from_child(oid)) return *from_child;
  auto out = runner_.run({"cat-file", "-s", "--end-of-options", std::string(oid)});
  if (!out) {
    if (out.error().diagnostic) value::record_diagnostic(*out.error().diagnostic);
    return std::nullopt;
  }
  std::string_view t = *out;
  while (!t.empty() && (t.back() == '\n' || t.back() == ' ' || t.back() == '\r' || t.back() == '\t')) t.remove_suffix(1);
  while (!t.empty() && (t.front() == '\n' || t.front() == ' ' || t.front() == '\r' || t.front() == '\t')) t.remove_prefix(1);
  return parse_size(t);
}

// Three outcomes: no value when the child itself failed, which sends read_blob on to the one-shot
// command; a failure when the blob is missing or too large, which is final; otherwise the bytes.
std::optional<GitResult<std::string>> GitAdapter::batch_read(std::string_view oid, std::string& type) const {
  const std::uint64_t cap = runner_.limits().blob_cap;
  if (!batch_) {
    auto started = BatchPipe::spawn(runner_.repo(), false, runner_.limits());
    if (!started) return std::nullopt;
    batch_.emplace(std::move(*started));
  }
  // One deadline covers header and content, so a child that stalls in the middle of the bytes is
  // also given up.
  const auto deadline = Clock::now() + runner_.limits().request_wall;
  auto answer = batch_->request(oid, deadline, &type);
  if (answer && !*answer) {
    // A missing object has no content to consume: the child stays.
    return GitResult<std::string>(
        std::unexpected(GitFailure{GitError::git("blob " + std::string(oid) + ": missing"), false, {}}));
  }
  // A blob of exactly the cap still passes: with a cap of 10, a size of 10 is read and 21 is
  // refused. Unread content would stand in the pipe ahead of the next answer, which is why this
  // child cannot be kept.
  if (answer && **answer > cap) {
    batch_.reset();  // its content is never read: the child goes with it
    return GitResult<std::string>(too_large(oid, **answer));
  }
  if (answer) {
    std::string bytes;
    if (batch_->read_content(**answer, bytes, deadline)) return GitResult<std::string>(std::move(bytes));
  }
  batch_.reset();  // killed and reaped; the next read starts another
  return std::nullopt;
}

// Unlike a missing blob, this failure carries a diagnostic, so default_value reports it. For 21
// bytes under a cap of 10 it names both numbers.
std::unexpected<GitFailure> GitAdapter::too_large(std::string_view oid, std::uint64_t size) const {
  std::string text = "blob " + std::string(oid) + ": " + std::to_string(size) + " bytes, more than the " +
                     size_text(runner_.limits().blob_cap) + " a blob's value is read to";
  std::string diagnostic = "git: " + text;
  return std::unexpected(GitFailure{GitError::git(std::move(text)), false, std::move(diagnostic)});
}

GitResult<std::string> GitAdapter::read_blob(std::string_view oid) const {
  if (!is_object_id(oid)) return std::unexpected(GitFailure{GitError::git("blob " + std::string(oid) + ": missing"), false, {}});
  std::string type;
  if (auto read = batch_read(oid, type)) return std::move(*read);
  const std::uint64_t cap = runner_.limits().blob_cap;
  auto out = runner_.run_bytes({"cat-file", "blob", "--end-of-options", std::string(oid)},
                               static_cast<std::size_t>(cap));
  // Here a blob shows itself as too large by its output passing the cap, recognised by the words
  // in the runner's diagnostic, so the two must stay in step. The real size is unknown; cap + 1,
  // the least size over the cap, is given instead.
  if (!out && out.error().transient && out.error().diagnostic &&
      out.error().diagnostic->find("output passed") != std::string::npos) {
    return too_large(oid, cap + 1);
  }
  return out;
}

std::vector<int> GitAdapter::batch_pids() const {
  std::vector<int> out;
  if (batch_) out.push_back(batch_->pid());
  if (batch_check_) out.push_back(batch_check_->pid());
  return out;
}

// ---- Indexes -------------------------------------------------------------------

std::vector<std::string> GitAdapter::tags_of(std::string_view oid) const {
  // The index is built once for all commits. A transient failure returns without storing it, so
  // the next call asks git again; another failure stores an empty index, and no commit has tags
  // from then on.
  if (!tag_index_) {
    // The third field is empty for a lightweight tag; for an annotated one it is the tagged
    // object, under whose id the tag must be filed.
    auto out = runner_.run({"for-each-ref", "refs/tags", "--format=%(refname:short)%00%(objectname)%00%(*objectname)"});
    std::unordered_map<std::string, std::vector<std::string>> index;
    if (out) {
      for (RefLine& r : parse_ref_lines(*out)) index[std::move(r.target)].push_back(std::move(r.name));
    } else {
      if (out.error().diagnostic) value::record_diagnostic(*out.error().diagnostic);
      if (out.error().transient) return {};
    }
    tag_index_ = std::move(index);
  }
  if (auto it = tag_index_->find(std::string(oid)); it != tag_index_->end()) return it->second;
  return {};
}

std::vector<std::string> GitAdapter::child_commits(std::string_view oid) const {
  // Git records parents only, so children are found by turning the commit list round once.
  // commit_list must run first, since the loop reads commits_; a child that is not in that store
  // is not found.
  if (!child_index_) {
    commit_list();
    std::unordered_map<std::string, std::vector<std::string>> index;
    index.reserve(commits_.size());
    for (CommitStore::Index at = 0; at < commits_.size(); ++at) {
      if (!commits_.has_info(at)) continue;
      const std::string_view id = commits_.oid(at);
      commits_.info(at).each_parent([&](std::string_view p) { index[std::string(p)].emplace_back(id); });
    }
    for (auto& [id, kids] : index) {
      // Sorting by id makes the order independent of the order of the listing.
      if (kids.size() > 1) std::sort(kids.begin(), kids.end());
    }
    child_index_ = std::move(index);
  }
  if (auto it = child_index_->find(std::string(oid)); it != child_index_->end()) return it->second;
  return {};
}

// ---- Values ----------------------------------------------------------------------

std::optional<Value> GitAdapter::property(NodeId node, std::string_view name) const {
  auto oid = commit_oid(node);
  if (!oid) return std::nullopt;
  auto c = commit(*oid);
  if (!c) return std::nullopt;
  if (name == "author") return Value::of_text(c->author);
  if (name == "email") return Value::of_text(c->email);
  if (name == "committer") return Value::of_text(c->committer);
  if (name == "subject") return Value::of_text(c->subject);
  if (name == "message") return Value::of_text(c->body);
  if (name == "tree") return Value::of_text(c->tree);
  if (name == "hash") return Value::of_text(*oid);
  // A merge shows its first parent here, as in resolve; links gives them all. A root commit has no
  // value.
  if (name == "parent") {
    auto first = c->first_parent();
    if (!first) return std::nullopt;
    return Value::of_text(*first);
  }
  if (name == "date") return Value::of_instant(author_instant(*c));
  if (name == "changed") return text_list(changed_paths(*oid));
  return std::nullopt;
}

std::optional<Value> GitAdapter::metadata(NodeId node, std::string_view key) const {
  if (!valid(node)) return std::nullopt;
  if (auto oid = commit_oid(node)) {
    if (key == "tags") return text_list(tags_of(*oid));
    if (key == "short") return Value::of_text(std::string_view(*oid).substr(0, 7));
    if (key == "n-tags") return Value::of_int(static_cast<std::int64_t>(tags_of(*oid).size()));
    if (key == "n-parents") {
      auto c = commit(*oid);
      if (!c) return std::nullopt;
      return Value::of_int(static_cast<std::int64_t>(c->parent_count()));
    }
    if (key == "n-changed") return Value::of_int(static_cast<std::int64_t>(changed_paths(*oid).size()));
    return std::nullopt;
  }
  if (nodes_[node].kind != GitKind::Entry) return std::nullopt;
  if (key == "type") return Value::of_text(nodes_[node].type);
  if (key == "mode") return Value::of_text(nodes_[node].mode);
  if (key == "hash") return Value::of_text(nodes_[node].oid);
  if (key == "size") {
    auto size = object_size(std::string(nodes_[node].oid));
    if (!size) return std::nullopt;
    // An unreadable size gives no value rather than 0. The double holds byte counts up to 2^53
    // exactly.
    return Value::of_quantity(Quantity{"B", static_cast<double>(*size), std::nullopt});
  }
  return std::nullopt;
}

MetadataKeys GitAdapter::metadata_keys(NodeId) const { return MetadataKeys(kMetadataKeys); }

std::optional<Value> GitAdapter::default_value(NodeId node) const {
  if (!valid(node) || nodes_[node].kind != GitKind::Entry || nodes_[node].type != "blob") return std::nullopt;
  const std::string oid = nodes_[node].oid;
  auto bytes = read_blob(oid);
  if (!bytes) {
    if (bytes.error().diagnostic) value::record_diagnostic(*bytes.error().diagnostic);
    return std::nullopt;
  }
  auto decoded = source::decode_bytes(decoding_, oid, *bytes);
  if (!decoded) return std::nullopt;
  return Value::of_text(decoded->text);
}

// ---- Links ------------------------------------------------------------------------

std::vector<Link> GitAdapter::links(NodeId node) const {
  auto oid = commit_oid(node);
  if (!oid) return {};
  auto c = commit(*oid);
  if (!c) return {};
  std::vector<Link> out;
  out.reserve(c->parent_count());
  // The views stay valid while commit_node adds records.
  c->each_parent([&](std::string_view p) { out.push_back(Link{"parent", commit_node(p)}); });
  return out;
}

std::vector<Link> GitAdapter::backlinks(NodeId node) const {
  auto oid = commit_oid(node);
  if (!oid) return {};
  std::vector<Link> out;
  // A child counts whichever of its parents this commit is, which is wider than referrers: for a
  // merge M of A and B, the backlinks of B include M, its referrers do not.
  for (const std::string& child : child_commits(*oid)) out.push_back(Link{"parent", commit_node(child)});
  return out;
}

std::optional<NodeId> GitAdapter::resolve(NodeId node, std::string_view property,
                                          std::optional<std::string_view>) const {
  if (property != "parent") return std::nullopt;
  auto oid = commit_oid(node);
  if (!oid) return std::nullopt;
  auto c = commit(*oid);
  if (!c) return std::nullopt;
  auto first = c->first_parent();
  if (!first) return std::nullopt;
  return commit_node(*first);
}

AdapterText GitAdapter::reference_property(NodeId node) const {
  if (!commit_oid(node)) return {};
  return AdapterText::lend("parent");
}

std::optional<std::vector<NodeId>> GitAdapter::referrers(NodeId target, std::optional<std::string_view> property,
                                                         std::optional<std::string_view>) const {
  auto oid = commit_oid(target);
  if (!oid) return std::nullopt;
  // No value means the target is not a commit; an empty list means nothing refers to it by this
  // property.
  if (property && *property != "parent") return std::vector<NodeId>{};
  std::vector<NodeId> out;
  for (const std::string& child : child_commits(*oid)) {
    auto c = commit(child);
    // The child index covers all parents, so each child's record is read to keep those whose first
    // parent is the target.
    if (c && c->first_parent() == std::string_view(*oid)) out.push_back(commit_node(child));
  }
  return out;
}

Provenance GitAdapter::provenance(NodeId node) const {
  Provenance p;
  p.source = runner_.repo();
  // Climbs from the node to the nearest commit at or above it, so an entry takes the author date
  // of the commit it hangs under. If that commit cannot be read the climb still stops, without an
  // instant.
  std::optional<NodeId> at = node;
  std::size_t steps = 0;
  // The step count bounds the walk by the number of nodes, so even a loop in the parent links
  // would end.
  while (at && valid(*at) && steps++ < nodes_.size()) {
    if (auto oid = commit_oid(*at)) {
      if (auto c = commit(*oid)) {
        p.instant = author_instant(*c);
        p.instant_from = InstantFrom::Node;
      }
      break;
    }
    at = nodes_[*at].parent;
  }
  return p;
}

}  // namespace vesko::git
