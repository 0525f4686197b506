/*
 * Presents a repository as a tree of nodes by running git commands on demand and remembering their
 * answers. A call to children goes by node kind to ref_children, commit_list or tree_children,
 * which append to nodes_ and then save the new ids in the parent's child_ids. Commit records live
 * in commits_, where a record leads to at most one node, and changed paths live in changed_. A
 * transient git failure is never stored as a result, so the next call asks again. Node ids are
 * indices into nodes_, so nodes must not be removed or reordered.
 */
#include "vesko-git/src/git_adapter.hpp"

#include <algorithm>

#include "target/target.hpp"
#include "value/value.hpp"

namespace vesko::git {

namespace {

// git ends a printed id with a newline, which has to go before the text is checked and used as an
// id.
std::string_view trim_line_space(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\r' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}

void keep_diagnostic(const GitFailure& failure) {
  if (failure.diagnostic) value::record_diagnostic(*failure.diagnostic);
}

}  // namespace

GitAdapter::GitAdapter(std::string repo, source::DecodeOptions decoding, GitLimits limits)
    : runner_(std::move(repo), limits), decoding_(std::move(decoding)) {
  nodes_.reserve(4);
  nodes_.push_back(GitNode{std::nullopt, GitKind::Root, {}, {}, {}, {}, std::nullopt});
  // The order fixes the ids: after the root at 0 these become 1, 2 and 3, which kBranches, kTags
  // and kCommits rely on.
  for (const char* group : {"branches", "tags", "commits"}) {
    nodes_.push_back(GitNode{NodeId{0}, GitKind::Group, group, {}, {}, {}, std::nullopt});
  }
}

std::expected<GitAdapter, GitError> GitAdapter::open(std::string path, source::DecodeOptions decoding,
                                                     GitLimits limits) {
  GitAdapter adapter(std::move(path), std::move(decoding), limits);
  auto checked = adapter.runner_.run({"rev-parse", "--git-dir"});
  if (checked) return adapter;
  // git names the path it could not use; a password written into it is
  // never shown.
  const std::string& repo = adapter.runner_.repo();
  const std::string shown = target::redact_target(repo);
  // When nothing was redacted, the original error goes out unchanged. The empty check also
  // protects the loop below, since an empty search text would match at every position.
  if (shown == repo || repo.empty()) return std::unexpected(std::move(checked.error().error));
  std::string text = checked.error().error.display();
  if (text.find(repo) == std::string::npos) return std::unexpected(std::move(checked.error().error));
  // The search resumes behind the inserted text, so the loop ends even if the redacted form
  // contains the original path.
  for (std::size_t at = text.find(repo); at != std::string::npos; at = text.find(repo, at + shown.size())) {
    text.replace(at, repo.size(), shown);
  }
  constexpr std::string_view kPrefix = "git: ";
  if (text.starts_with(kPrefix)) text.erase(0, kPrefix.size());
  return std::unexpected(GitError::git(std::move(text)));
}

// Appending may move the whole vector, so a reference into nodes_ must not be used after this
// call; the returned index stays good.
NodeId GitAdapter::push_node(GitNode node) const {
  nodes_.push_back(std::move(node));
  return nodes_.size() - 1;
}

// Resolves HEAD to an object id. The failure is handed on whole, because children needs its
// transient flag to decide whether the root's list may be kept.
GitResult<std::string> GitAdapter::head_target() const {
  auto out = runner_.run({"rev-parse", "HEAD"});
  if (!out) {
    keep_diagnostic(out.error());
    return out;
  }
  const std::string_view oid = trim_line_space(*out);
  if (!is_object_id(oid)) return std::unexpected(GitFailure{GitError::git("HEAD names no object"), false, {}});
  return std::string(oid);
}

std::vector<NodeId> GitAdapter::children(NodeId node) const {
  if (!valid(node)) return {};
  // A stored list is final, even an empty one: an engaged optional with no ids means that git was
  // asked, or need not be, and there is nothing below.
  if (nodes_[node].child_ids) return *nodes_[node].child_ids;
  switch (nodes_[node].kind) {
    case GitKind::Root: {
      std::vector<NodeId> out{kBranches, kTags, kCommits};
      auto head = head_target();
      if (head) {
        // Moving the string out leaves head still holding a value, so the test that follows sees
        // success. The list is stored there, which keeps a second call from adding another HEAD
        // node.
        out.push_back(push_node(GitNode{NodeId{0}, GitKind::Ref, "HEAD", std::move(*head), {}, {}, std::nullopt}));
      }
      // A repository without commits has no HEAD; a limit that cut the
      // answer short is not remembered.
      if (head || !head.error().transient) nodes_[0].child_ids = out;
      return out;
    }
    case GitKind::Group:
      if (node == kBranches) return ref_children(node, "refs/heads");
      if (node == kTags) return ref_children(node, "refs/tags");
      return commit_list();
    case GitKind::Ref:
    case GitKind::Commit: {
      const std::string oid(nodes_[node].kind == GitKind::Ref ? std::string_view(nodes_[node].oid)
                                                              : commits_.oid(nodes_[node].commit));
      auto info = commit(oid);
      // No record: nothing is stored, so a later request asks again.
      if (!info) return {};
      return tree_children(node, std::string(info->tree));
    }
    case GitKind::Entry:
      // The id is copied because tree_children takes a view and appends to nodes_, which may move
      // the string it would point into.
      if (nodes_[node].type == "tree") return tree_children(node, std::string(nodes_[node].oid));
      // Other entries have nothing to open, so an empty list is stored and the type is not looked
      // at again.
      nodes_[node].child_ids.emplace();
      return {};
  }
  return {};
}

std::vector<NodeId> GitAdapter::ref_children(NodeId group, std::string_view prefix) const {
  // The NUL bytes split the fields, as a ref name cannot contain one. The last field is the object
  // an annotated tag points at; it is empty for a ref that is not a tag object.
  auto out = runner_.run(
      {"for-each-ref", std::string(prefix), "--format=%(refname:short)%00%(objectname)%00%(*objectname)"});
  std::vector<NodeId> kids;
  if (!out) {
    keep_diagnostic(out.error());
    // A lasting failure is stored as an empty list, so git is not run again for this group.
    if (!out.error().transient) nodes_[group].child_ids.emplace();
    return kids;
  }
  auto refs = parse_ref_lines(*out);
  kids.reserve(refs.size());
  for (RefLine& r : refs) {
    kids.push_back(push_node(GitNode{group, GitKind::Ref, std::move(r.name), std::move(r.target), {}, {}, std::nullopt}));
  }
  nodes_[group].child_ids = kids;
  return kids;
}

std::vector<NodeId> GitAdapter::tree_children(NodeId node, std::string_view tree) const {
  std::vector<NodeId> kids;
  if (!is_object_id(tree)) {
    nodes_[node].child_ids.emplace();
    return kids;
  }
  // The tree object through the content child, one request line; the
  // listing command when the child cannot answer or the bytes do not read.
  std::optional<std::vector<TreeEntry>> read;
  std::string type;
  if (auto object = batch_read(tree, type); object && *object && type == "tree") {
    // The binary tree format holds raw ids, half as long as their hex text: 40 digits stand for 20
    // bytes, 64 digits for 32.
    read = parse_tree_object(**object, tree.size() / 2);
  }
  if (!read) {
    // With -z the names come unquoted and end in NUL, so a newline or quote in a file name does
    // not break the parsing.
    auto out = runner_.run_bytes({"ls-tree", "-z", "--end-of-options", std::string(tree)});
    if (!out) {
      keep_diagnostic(out.error());
      if (!out.error().transient) nodes_[node].child_ids.emplace();
      return kids;
    }
    read = parse_tree_records(*out);
  }
  std::vector<TreeEntry>& entries = *read;
  kids.reserve(entries.size());
  nodes_.reserve(nodes_.size() + entries.size());
  for (TreeEntry& e : entries) {
    kids.push_back(push_node(GitNode{node, GitKind::Entry, std::move(e.name), std::move(e.oid), std::move(e.type),
                                     std::move(e.mode), std::nullopt}));
  }
  nodes_[node].child_ids = kids;
  return kids;
}

std::vector<NodeId> GitAdapter::commit_list() const {
  const auto truncation = [&] {
    return "git: the commit list stops at " + std::to_string(runner_.limits().max_commits) +
           " commits; the repository has more";
  };
  if (nodes_[kCommits].child_ids) {
    // The warning is recorded on each call, so a caller served from the stored list also learns
    // that it is cut.
    if (commits_truncated_) value::record_diagnostic(truncation());
    return *nodes_[kCommits].child_ids;
  }
  const std::size_t max = runner_.limits().max_commits;
  std::vector<NodeId> list;
  bool over = false;
  bool inexact = false;
  // Records are stored as they arrive; the list stands only when git ends well.
  const auto listing = [&](bool listed, CommitStreamReader& reader) {
    // This may run twice, and the second run must not add to the list of the first.
    list.clear();
    over = false;
    std::string format = "--format=";
    format += listed ? kListingFormat : kCommitFormat;
    format += "%x1e";
    // One commit more than the limit is requested to tell a full list from a cut one. With a limit
    // of 100, git is asked for 101, and the 101st only sets over.
    std::vector<std::string> args{"rev-list", "--encoding=UTF-8", "--all", "--max-count=" + std::to_string(max + 1)};
    if (listed) args.emplace_back("--date=raw");
    args.push_back(std::move(format));
    return runner_.run_streamed(args, runner_.limits().commit_list_cap,
                                [&](std::string_view chunk) { reader.feed(chunk); });
  };
  // Called by the reader for each commit. Without fields the commit still gets its record and
  // node, and its texts can be read later through commit.
  const auto store = [&](std::string_view oid, const CommitFields* fields) {
    if (inexact || !is_object_id(oid)) return;
    // Also past the cap: git formats that one record too, and may fail on it.
    if (fields && !fields->exact) {
      // Nothing from here on is stored; the records before it read the same either way.
      inexact = true;
      return;
    }
    if (list.size() >= max) {
      over = true;
      return;
    }
    // An id already known keeps its record and node, so ids handed out earlier, by commit_node or
    // by a first pass that was given up, remain the ones listed.
    const CommitStore::Index at = commits_.intern(oid);
    list.push_back(node_of(at));
    if (fields) commits_.set_info(at, *fields);
  };
  CommitStreamReader reader(store, true);
  auto out = listing(true, reader);
  if (inexact) {
    // The flag must be cleared before the second pass, or store would drop every commit. The new
    // reader also discards input left over from the first pass.
    inexact = false;
    reader = CommitStreamReader(store);
    out = listing(false, reader);
  }
  // Records and nodes stored so far stay usable by id; only the list is withheld, since it may be
  // incomplete.
  if (!out) {
    keep_diagnostic(out.error());
    if (!out.error().transient) nodes_[kCommits].child_ids.emplace();
    return {};
  }
  reader.finish();
  if (over) {
    // Later calls return the stored list and no longer have over, so the fact is kept in the
    // adapter.
    commits_truncated_ = true;
    value::record_diagnostic(truncation());
  }
  nodes_[kCommits].child_ids = list;
  return list;
}

NodeId GitAdapter::node_of(CommitStore::Index at) const {
  if (auto node = commits_.node(at)) return *node;
  // The node has no name or oid of its own; both are read through the record index, its last
  // field. Its parent is the commits group, however the commit was reached.
  const NodeId node = push_node(GitNode{kCommits, GitKind::Commit, {}, {}, {}, {}, std::nullopt, at});
  commits_.set_node(at, node);
  return node;
}

NodeId GitAdapter::commit_node(std::string_view oid) const { return node_of(commits_.intern(oid)); }

// Answers from the store when the record has its texts, otherwise runs git show for this one
// commit. The id is checked first, so arbitrary text does not reach the command.
std::optional<CommitView> GitAdapter::commit(std::string_view oid) const {
  if (auto at = commits_.find(oid); at && commits_.has_info(*at)) return commits_.info(*at);
  if (!is_object_id(oid)) return std::nullopt;
  std::string format = "--format=";
  format += kCommitFormat;
  auto out = runner_.run_bytes({"show", "-s", "--encoding=UTF-8", std::move(format), "--end-of-options", std::string(oid)});
  if (!out) {
    keep_diagnostic(out.error());
    return std::nullopt;
  }
  const std::string text = repaired_utf8(std::move(*out));
  auto fields = CommitFields::cut(text);
  if (!fields) return std::nullopt;
  // The id is interned only after the output was cut into fields, so a failed read adds no record.
  // The returned view points into the store and not into the local text, which ends with this
  // call.
  const CommitStore::Index at = commits_.intern(oid);
  commits_.set_info(at, *fields);
  return commits_.info(at);
}

std::optional<std::string> GitAdapter::commit_oid(NodeId node) const {
  if (!valid(node)) return std::nullopt;
  const GitNode& n = nodes_[node];
  if (n.kind == GitKind::Ref) return n.oid;
  if (n.kind == GitKind::Commit) return std::string(commits_.oid(n.commit));
  return std::nullopt;
}

// The changed paths of the commit and of those listed after it, one
// `diff-tree --stdin` for the lot: a walk over the commits asks each in turn.
void GitAdapter::read_changed_batch(std::string_view oid) const {
  const auto at = commits_.find(oid);
  if (!at) return;
  std::vector<std::string_view> batch;
  std::string input;
  // Store order stands in for the order of the walk: commits interned by the listing follow each
  // other, so the next ones are likely to be asked for soon. Those with known paths are passed
  // over.
  for (CommitStore::Index k = *at; k < commits_.size() && batch.size() < kChangedBatch; ++k) {
    const std::string_view o = commits_.oid(k);
    if (!is_object_id(o) || changed_.contains(std::string(o))) continue;
    batch.push_back(o);
    input.append(o).append(1, '\n');
  }
  // A batch of one saves nothing, so changed_paths runs its own command for it.
  if (batch.size() < 2) return;
  // With --always git prints the id even of a commit without changes, which keeps the output in
  // step with the batch. With --root a first commit lists its files as changed.
  auto out = runner_.run_input({"diff-tree", "--stdin", "--root", "--always", "-r", "--name-only", "-z"}, input);
  if (!out) return;  // each commit is then asked alone, with its own diagnostic
  // "oid NUL path NUL path NUL ..." per commit, in the order asked; the next
  // commit's id ends the paths of the one before.
  std::vector<Changed> found(batch.size());
  std::size_t next = 0;
  bool whole = true;
  std::string_view rest(*out);
  while (!rest.empty()) {
    const std::size_t nul = rest.find('\0');
    const std::string_view piece = rest.substr(0, nul);
    rest.remove_prefix(nul == std::string_view::npos ? rest.size() : nul + 1);
    // Suppose the batch is A, B and the output is A, x, B. A raises next to 1, x goes to found[0],
    // and B raises next to 2, leaving found[1] empty.
    if (next < batch.size() && piece == batch[next]) {
      ++next;
    } else if (next == 0) {
      // Text ahead of the first id belongs to no commit, so the whole answer is dropped.
      whole = false;
      break;
    } else if (!piece.empty()) {
      found[next - 1].in_order.push_back(escaped_name(piece));
    }
  }
  if (!whole) return;
  // Only commits whose id appeared are stored. The others stay unknown and are asked again when
  // needed, instead of passing for commits without changes.
  for (std::size_t k = 0; k < next; ++k) {
    Changed& c = found[k];
    c.sorted = c.in_order;
    std::sort(c.sorted.begin(), c.sorted.end());
    changed_.emplace(std::string(batch[k]), std::move(c));
  }
}

// Looks in changed_, then tries a batch that also fills in the commits after this one, then asks
// git for this commit alone. The paths come back in git's order.
std::vector<std::string> GitAdapter::changed_paths(std::string_view oid) const {
  if (auto it = changed_.find(std::string(oid)); it != changed_.end()) return it->second.in_order;
  if (!is_object_id(oid)) return {};
  read_changed_batch(oid);
  if (auto it = changed_.find(std::string(oid)); it != changed_.end()) return it->second.in_order;
  auto out = runner_.run_bytes(
      {"diff-tree", "--root", "--no-commit-id", "--name-only", "-z", "-r", "--end-of-options", std::string(oid)});
  Changed c;
  if (out) {
    c.in_order = parse_path_list(*out);
  } else {
    keep_diagnostic(out.error());
    // A transient failure leaves no entry. After a lasting one, the empty lists are stored below
    // and the command is not repeated.
    if (out.error().transient) return {};
  }
  c.sorted = c.in_order;
  std::sort(c.sorted.begin(), c.sorted.end());
  auto stored = changed_.emplace(std::string(oid), std::move(c));
  return stored.first->second.in_order;
}

bool GitAdapter::changed_below(std::string_view oid, std::string_view path) const {
  auto it = changed_.find(std::string(oid));
  if (it == changed_.end()) {
    // Called for its effect on changed_. The entry can still be missing, after a transient failure
    // or for text that is no object id, and the answer is then false.
    changed_paths(oid);
    it = changed_.find(std::string(oid));
    if (it == changed_.end()) return false;
  }
  const std::vector<std::string>& sorted = it->second.sorted;
  // The path itself, then the first path below it ("path/" sorts after
  // siblings such as "path-x", so it needs its own search).
  auto at = std::lower_bound(sorted.begin(), sorted.end(), path);
  if (at != sorted.end() && *at == path) return true;
  std::string below(path);
  below += '/';
  // Take the path src with src-old/a and src/b in the list. The first search stops at src-old/a,
  // because '-' sorts before '/', while searching for src/ lands on src/b.
  at = std::lower_bound(sorted.begin(), sorted.end(), below);
  return at != sorted.end() && std::string_view(*at).starts_with(below);
}

std::vector<NodeId> GitAdapter::children_named(NodeId node, std::string_view name) const {
  if (node == kCommits) {
    // A full id that already has a node needs no git call. An abbreviated id is not found here and
    // goes on to rev-parse.
    if (auto at = commits_.find(name)) {
      if (auto node = commits_.node(*at)) return {*node};
    }
    // A name that begins with "-" would read as an option anywhere git
    // allows one; it names no commit.
    if (name.empty() || name.front() == '-' || name.find('\0') != std::string_view::npos) return {};
    std::string spec(name);
    // The suffix makes git follow an annotated tag to its commit and refuse a name that leads to a
    // blob or tree.
    spec += "^{commit}";
    auto out = runner_.run({"rev-parse", "--verify", "--quiet", "--end-of-options", std::move(spec)});
    if (!out) {
      keep_diagnostic(out.error());
      return {};
    }
    const std::string_view oid = trim_line_space(*out);
    if (!is_object_id(oid)) return {};
    // The commit may lie outside the stored list, for instance past the limit; it gets a node
    // without being added to that list.
    return {commit_node(oid)};
  }
  // The root's groups are its first three children whatever HEAD says, and
  // HEAD is named "HEAD": a step to a group needs no listing of the root.
  if (node == 0) {
    for (NodeId group : {kBranches, kTags, kCommits}) {
      if (nodes_[group].name == name) return {group};
    }
  }
  std::vector<NodeId> out;
  for (NodeId k : children(node)) {
    if (nodes_[k].kind != GitKind::Root && node_name(nodes_[k]) == name) out.push_back(k);
  }
  return out;
}

AdapterText GitAdapter::name(NodeId node) const {
  if (!valid(node) || nodes_[node].kind == GitKind::Root) return {};
  // A commit's id stays put in the store; other names live in nodes that may move.
  if (nodes_[node].kind == GitKind::Commit) return AdapterText::lend(commits_.oid(nodes_[node].commit));
  return AdapterText(nodes_[node].name);
}

std::optional<NodeId> GitAdapter::parent(NodeId node) const {
  if (!valid(node)) return std::nullopt;
  return nodes_[node].parent;
}

// Climbs from the entry to the first node that is not an entry, then joins the names from the top
// down. For lib.rs in src on branch main this gives src/lib.rs and the node of main.
std::pair<std::string, std::optional<NodeId>> GitAdapter::entry_path(NodeId node) const {
  std::vector<NodeId> chain;
  std::optional<NodeId> at = node;
  while (at && valid(*at) && nodes_[*at].kind == GitKind::Entry) {
    chain.push_back(*at);
    at = nodes_[*at].parent;
  }
  std::string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!path.empty()) path += '/';
    path += nodes_[*it].name;
  }
  if (at && valid(*at) && (nodes_[*at].kind == GitKind::Ref || nodes_[*at].kind == GitKind::Commit)) {
    return {std::move(path), at};
  }
  return {std::move(path), std::nullopt};
}

std::vector<AdapterText> GitAdapter::traits(NodeId node) const {
  if (!valid(node)) return {};
  switch (nodes_[node].kind) {
    case GitKind::Root:
    case GitKind::Group: return {};
    case GitKind::Ref:
      // A ref's trait comes from the group it stands under. HEAD hangs directly below the root, so
      // it matches neither group and reads as a commit.
      if (nodes_[node].parent == kBranches) return {AdapterText::lend("branch")};
      if (nodes_[node].parent == kTags) return {AdapterText::lend("tag")};
      return {AdapterText::lend("commit")};
    case GitKind::Commit: return {AdapterText::lend("commit")};
    case GitKind::Entry: break;
  }
  std::vector<AdapterText> out;
  out.push_back(AdapterText::lend(nodes_[node].type == "tree" ? "tree" : "blob"));
  auto [path, top] = entry_path(node);
  if (top) {
    // This may run git, since changed_below loads the commit's paths when they are not known yet.
    // The comparison is with the commit the entry was reached through, not with the last one that
    // touched the file.
    if (auto oid = commit_oid(*top); oid && changed_below(*oid, path)) out.push_back(AdapterText::lend("changed"));
  }
  return out;
}

std::string GitAdapter::locator(NodeId node) const {
  if (!valid(node)) return "/";
  // The pieces are views into node names and stored ids, so nothing in this function may append to
  // nodes_ while they are held.
  std::vector<std::string_view> pieces;
  std::optional<NodeId> at = node;
  while (at && valid(*at) && nodes_[*at].kind != GitKind::Root) {
    const GitNode& n = nodes_[*at];
    pieces.push_back(n.kind == GitKind::Commit ? node_name(n).substr(0, 7) : std::string_view(n.name));
    at = n.parent;
  }
  std::string out;
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) {
    out += '/';
    out += *it;
  }
  // The root contributes no piece, so its empty result becomes a single slash.
  return out.empty() ? "/" : out;
}

}  // namespace vesko::git
