#include "vesko-mount/src/mount_adapter.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>
#include <unordered_set>
#include <variant>

#include <sys/stat.h>

#include "adapter/lent_adapter.hpp"
#include "lexer/lexer.hpp"
#include "target/target.hpp"
#include "value/value.hpp"
#include "vesko-json/src/json_adapter.hpp"
#include "vesko-open/src/open.hpp"

namespace vesko::mount {

namespace {

constexpr std::uint64_t kDefaultQuantifierBound = 32;

// After this many steps a climb remembers the nodes it passes, so a parent
// chain that loops ends where it comes back.
constexpr std::uint64_t kClimbRemember = 1024;

std::string_view trimmed(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

bool is_prefix_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
         c == '.';
}

bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

bool is_directory(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(path, ec);
}

// A file-system path made absolute against the working folder, its "." and
// ".." segments resolved.
std::string absolute_path(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p(path);
  if (p.is_relative()) {
    const auto cwd = std::filesystem::current_path(ec);
    if (!ec) p = cwd / p;
  }
  return p.lexically_normal().string();
}

// The root text of a mounted path, shown redacted. The redaction is made on
// the text as given, before it is made absolute: a password inside a relative
// path no longer reads as a target once a folder is put in front of it.
std::string root_text(std::string_view t) {
  if (target::is_url(t)) return open::shown(t.substr(0, t.find('#')));
  std::string candidate(t);
  if (const std::size_t colon = t.find(':'); colon != std::string_view::npos && colon > 0) {
    const std::string_view prefix = t.substr(0, colon);
    const std::string_view rest = t.substr(colon + 1);
    if (std::all_of(prefix.begin(), prefix.end(), is_prefix_char) && !rest.starts_with("//") &&
        exists(std::string(rest))) {
      candidate = std::string(rest);
    }
  }
  if (!exists(candidate)) return open::shown(t);
  std::string out = absolute_path(open::shown(candidate));
  if (is_directory(candidate) && !out.ends_with('/')) out += '/';
  return out;
}

// The file's modification time, when the path names a regular file (not a
// link) whose time is not before 1970.
std::optional<Temporal> file_time(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  Temporal t;
  t.seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  t.nanos = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  t.has_offset = 1;
  t.offset = 0;
  return t;
}

// A source whose named step below a node the mount asks straight into its
// own list, each id tagged as it passes: no list of the source's own is made
// and then copied onto the mount's.
class NamedDescent {
 public:
  virtual ~NamedDescent() = default;
  // Appends to `out` what the source selects for `request` below `node`,
  // each id tagged for `member` and its depth raised by `above`; answers how
  // many ids did not fit under a tag (left out), or none, with `out` to be
  // dropped, when the source leaves the step to the engine.
  virtual std::optional<std::size_t> append_selected(NodeId node, const StepRequest& request, std::size_t member,
                                                     NodeId member_root, std::uint64_t above,
                                                     std::vector<DepthPair>& out) const = 0;
  // The bound below which the source issues its ids; the largest id when it
  // keeps none.
  virtual NodeId issued_below() const = 0;
  // The JSON document walked, where it is one.
  virtual const json::JsonAdapter* json_document() const = 0;
  // A node's locator as the document writes it ("/" for its root).
  virtual std::string own_path(NodeId node) const = 0;
};

// An engine document owned for a mount and reached through the lent view,
// which answers a named step below a node by walking the document in its own
// code. The decoding report of its text is answered on its root here, as
// EncodingAdapter answers it, so that no second box stands between the
// mount and every node.
template <class A>
class WalkedSource final : public Forwarding<WalkedSource<A>>, public NamedDescent {
  static_assert(adapter::children_form_tree<A>, "only a tree is walked in its own code");

 public:
  WalkedSource(A doc, std::optional<open::DecodeReport> decoded)
      : doc_(std::make_unique<A>(std::move(doc))), view_(*doc_), decoded_(std::move(decoded)) {}
  WalkedSource(WalkedSource&& other) noexcept
      : doc_(std::move(other.doc_)), view_(*doc_), decoded_(std::move(other.decoded_)) {}
  WalkedSource(const WalkedSource&) = delete;
  WalkedSource& operator=(const WalkedSource&) = delete;
  WalkedSource& operator=(WalkedSource&&) = delete;
  ~WalkedSource() override = default;

  const LentAdapter<A>& forwarded() const { return view_; }
  std::string own_path(NodeId node) const override {
    if constexpr (requires(const A& a) { a.node_path(node); }) {
      return doc_->node_path(node);
    } else {
      return mount::node_path(*doc_, node);
    }
  }
  // Only documents whose children form a tree are walked this way.
  bool forms_tree() const { return true; }
  // The document's own children, a buffer's run at a time.
  bool child_runs(NodeId node, const ChildRuns& visit) const
    requires adapter::LendsChildren<A>
  {
    return adapter::lend_child_runs(*doc_, node, visit);
  }
  // The lent view changes no property: the document answers them itself.
  const Adapter& property_answerer() const { return *doc_; }
  // How the document writes its nodes whole, as a box of it learns it.
  WholeForm whole_form() const { return WholeForm::of(*doc_); }
  std::optional<std::pair<std::uint64_t, bool>> default_number(NodeId node) const
    requires requires(const A& a) { a.default_number(NodeId{}); }
  {
    return doc_->default_number(node);
  }

  // The engine asks a node's plain child count to size a `*` step's list;
  // a JSON document keeps it on the node, so no walk of the children runs
  // ahead of the step's own.
  std::optional<std::uint64_t> count_children(NodeId node, const StepRequest& request) const override {
    if constexpr (requires(const A& a, std::uint32_t n) {
                    { a.document().child_count(n) } -> std::convertible_to<std::uint64_t>;
                    { a.document().size() } -> std::convertible_to<std::uint64_t>;
                  }) {
      if (!request.name && !request.descendants && request.filters.empty() && node < doc_->document().size()) {
        return doc_->document().child_count(static_cast<std::uint32_t>(node));
      }
    }
    return view_.count_children(node, request);
  }

  // As the lent view selects (its document's own answer, else the walk below
  // the node), written into the mount's list.
  NodeId issued_below() const override {
    // A JSON id is the index of its record; the document takes any other
    // id for a broken invariant.
    if constexpr (std::is_same_v<A, json::JsonAdapter>) {
      return static_cast<NodeId>(doc_->document().size());
    } else {
      return ~NodeId{0};
    }
  }

  const json::JsonAdapter* json_document() const override {
    if constexpr (std::is_same_v<A, json::JsonAdapter>) {
      return doc_.get();
    } else {
      return nullptr;
    }
  }

  std::optional<std::size_t> append_selected(NodeId node, const StepRequest& request, std::size_t member,
                                             NodeId member_root, std::uint64_t above,
                                             std::vector<DepthPair>& out) const override {
    std::size_t left_out = 0;
    const auto put = [&](NodeId n, std::uint64_t depth) {
      if (!node_tag::fits(n, member_root)) {
        ++left_out;
        return;
      }
      out.push_back(DepthPair{node_tag::from_member(member, n), depth + above});
    };
    if (auto answer = doc_->select_children(node, request)) {
      for (const DepthPair& p : answer->nodes) put(p.node, p.depth);
      return left_out;
    }
    if (!request.name || !request.descendants) return std::nullopt;
    if (!adapter::walk_below(*doc_, node, request.name, put)) return std::nullopt;
    return left_out;
  }

  std::optional<Value> metadata(NodeId node, std::string_view key) const override {
    if (decoded_ && node == view_.root()) {
      if (key == "encoding") return Value::of_text(decoded_->encoding);
      if (key == "replaced") return Value::of_int(static_cast<std::int64_t>(decoded_->replaced));
    }
    return view_.metadata(node, key);
  }

 private:
  std::unique_ptr<A> doc_;  // on the heap, so the view's reference survives a move
  LentAdapter<A> view_;
  std::optional<open::DecodeReport> decoded_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Construction, ids and node paths

std::expected<MountAdapter, std::string> create(std::vector<MountSource> sources) {
  if (sources.size() > kMaxEntries) {
    return std::unexpected(std::to_string(sources.size()) + " mounts; at most " + std::to_string(kMaxEntries) +
                           " can be mounted together");
  }
  std::vector<MountAdapter::Entry> entries;
  entries.reserve(sources.size());
  for (MountSource& s : sources) {
    const NodeId root = s.source.root();
    NodeId limit = ~NodeId{0};
    const json::JsonAdapter* json = nullptr;
    if (const auto* walked = dynamic_cast<const NamedDescent*>(&s.source.held())) {
      limit = walked->issued_below();
      json = walked->json_document();
    }
    entries.push_back(
        MountAdapter::Entry{std::move(s.name), std::move(s.path), std::move(s.source), root, limit, json});
  }
  return MountAdapter(std::move(entries));
}

std::string MountAdapter::node_path(NodeId node) const {
  if (const auto a = at(node); a && !node_tag::is_mount_own(node)) {
    if (const auto* walked = dynamic_cast<const NamedDescent*>(&entry(a->i).held())) {
      std::string own = walked->own_path(a->inner);
      if (own == "/") own.clear();
      std::string out = "/";
      lexer::append_step_name(out, entries_[a->i].name);
      return out + own;
    }
  }
  return mount::node_path(*this, node);
}

std::string node_path(const Adapter& source, NodeId node) {
  std::vector<std::string> names;
  std::unordered_set<NodeId> seen;
  NodeId at = node;
  for (std::uint64_t steps = 0;; ++steps) {
    const auto p = source.parent(at);
    if (!p) break;
    if (steps >= kClimbRemember && !seen.insert(at).second) break;
    if (AdapterText n = source.name(at)) names.emplace_back(n.view());
    at = *p;
  }
  std::string out = "/";
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (it != names.rbegin()) out += '/';
    out += *it;
  }
  return out;
}

std::optional<MountAdapter::At> MountAdapter::at(NodeId id) const {
  const std::optional<std::size_t> i = node_tag::member_index(id);
  if (!i || *i >= entries_.size()) return std::nullopt;
  const NodeId inner = node_tag::to_member(id, entries_[*i].root);
  if (inner >= entries_[*i].limit) return std::nullopt;
  return At{*i, inner};
}

void MountAdapter::note_overflow(std::size_t i) const {
  value::record_diagnostic("mount: source \"" + open::shown(entries_[i].name) +
                           "\" handed out a node id past the 56 bits a mount can tag; that node is left out");
}

std::optional<NodeId> MountAdapter::tagged(std::size_t i, NodeId inner) const {
  if (!node_tag::fits(inner, entries_[i].root)) {
    note_overflow(i);
    return std::nullopt;
  }
  return node_tag::from_member(i, inner);
}

template <class List>
void MountAdapter::tag_list(std::size_t i, List& list) const {
  if (node_tag::tag_all(i, list, entries_[i].root) != 0) note_overflow(i);
}

std::optional<std::pair<std::size_t, std::string_view>> MountAdapter::scope_entry(std::string_view scope) const {
  if (!scope.starts_with('/')) return std::nullopt;
  const std::string_view after = scope.substr(1);
  const std::size_t slash = after.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view name = after.substr(0, slash);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].name == name) return std::make_pair(i, after.substr(slash));
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Tree, names and values

std::vector<NodeId> MountAdapter::children(NodeId node) const {
  if (node_tag::is_mount_own(node)) {
    std::vector<NodeId> out;
    out.reserve(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) out.push_back(mount_point(i));
    return out;
  }
  const auto a = at(node);
  if (!a) return {};
  std::vector<NodeId> kids = entry(a->i).children(a->inner);
  tag_list(a->i, kids);
  return kids;
}

bool MountAdapter::child_runs(NodeId node, const ChildRuns& visit) const {
  const auto a = at(node);
  if (!a) return false;
  const std::size_t i = a->i;
  const NodeId root = entries_[i].root;
  bool dropped = false;
  const auto tag = [&](std::span<NodeId> run) {
    std::size_t kept = 0;
    for (const NodeId id : run) {
      if (!node_tag::fits(id, root)) {
        dropped = true;
        continue;
      }
      run[kept++] = node_tag::from_member(i, id);
    }
    return kept == 0 || visit(run.first(kept));
  };
  const bool lent = entry(i).child_runs(a->inner, ChildRuns(tag));
  if (dropped) note_overflow(i);
  return lent;
}

AdapterText MountAdapter::name(NodeId node) const {
  const auto a = at(node);
  if (!a) return {};
  // Entries never move after construction, so the name can be lent.
  if (is_mount_point(*a)) return AdapterText::lend(entries_[a->i].name);
  return entry(a->i).name(a->inner);
}

std::optional<NodeId> MountAdapter::parent(NodeId node) const {
  const auto a = at(node);
  if (!a) return std::nullopt;
  if (is_mount_point(*a)) return NodeId{0};
  const auto p = entry(a->i).parent(a->inner);
  if (!p) return std::nullopt;
  return tagged(a->i, *p);
}

std::vector<AdapterText> MountAdapter::traits(NodeId node) const {
  const auto a = at(node);
  if (!a) return {};
  return entry(a->i).traits(a->inner);
}

std::optional<Value> MountAdapter::property(NodeId node, std::string_view name) const {
  const auto a = at(node);
  if (!a) return std::nullopt;
  return entry(a->i).property(a->inner, name);
}

std::vector<Property> MountAdapter::properties(NodeId node) const {
  const auto a = at(node);
  if (!a) return {};
  return entry(a->i).properties(a->inner);
}

std::vector<std::string> MountAdapter::field_names(NodeId node) const {
  const auto a = at(node);
  if (!a) return {};
  return entry(a->i).field_names(a->inner);
}

NodeId MountAdapter::child_host(NodeId node) const {
  const auto a = at(node);
  if (!a) return node;
  const NodeId host = entry(a->i).child_host(a->inner);
  return tagged(a->i, host).value_or(node);
}

std::vector<NodeId> MountAdapter::children_named(NodeId node, std::string_view name) const {
  if (node_tag::is_mount_own(node)) {
    std::vector<NodeId> out;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].name == name) out.push_back(mount_point(i));
    }
    return out;
  }
  const auto a = at(node);
  if (!a) return {};
  std::vector<NodeId> kids = entry(a->i).children_named(a->inner, name);
  tag_list(a->i, kids);
  return kids;
}

bool MountAdapter::has_name(NodeId node, std::string_view name) const {
  const auto a = at(node);
  if (!a) return false;
  if (is_mount_point(*a)) return entries_[a->i].name == name;
  return entry(a->i).has_name(a->inner, name);
}

bool MountAdapter::has_trait(NodeId node, std::string_view trait) const {
  const auto a = at(node);
  if (!a) return false;
  return entry(a->i).has_trait(a->inner, trait);
}

std::optional<Value> MountAdapter::default_value(NodeId node) const {
  const auto a = at(node);
  if (!a) return std::nullopt;
  return entry(a->i).default_value(a->inner);
}

std::optional<Value> MountAdapter::metadata(NodeId node, std::string_view key) const {
  const auto a = at(node);
  if (!a) return std::nullopt;
  return entry(a->i).metadata(a->inner, key);
}

MetadataKeys MountAdapter::metadata_keys(NodeId node) const {
  const auto a = at(node);
  if (!a) return {};
  return entry(a->i).metadata_keys(a->inner);
}

std::vector<NodeId> MountAdapter::non_tree_nodes() const {
  std::vector<NodeId> out;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    std::vector<NodeId> part = entry(i).non_tree_nodes();
    tag_list(i, part);
    if (out.empty()) {
      out = std::move(part);
    } else {
      out.insert(out.end(), part.begin(), part.end());
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// References, links and lookups

bool MountAdapter::walks_for_references() const {
  return std::all_of(entries_.begin(), entries_.end(), [](const Entry& e) { return e.source.walks_for_references(); });
}

bool MountAdapter::defines_references() const {
  return std::any_of(entries_.begin(), entries_.end(), [](const Entry& e) { return e.source.defines_references(); });
}

std::optional<bool> MountAdapter::may_refer_to(NodeId referrer, NodeId target) const {
  const auto a = at(referrer);
  if (!a) return std::nullopt;
  const auto b = at(target);
  if (b && b->i == a->i) return entry(a->i).may_refer_to(a->inner, b->inner);
  if (entry(a->i).reference_property(a->inner)) return true;
  return std::nullopt;
}

std::vector<std::string> MountAdapter::reference_properties_to(NodeId referrer, NodeId target) const {
  const auto a = at(referrer);
  if (!a) return {};
  const auto b = at(target);
  if (b && b->i == a->i) return entry(a->i).reference_properties_to(a->inner, b->inner);
  std::vector<std::string> out;
  if (AdapterText ref = entry(a->i).reference_property(a->inner)) out.emplace_back(ref.view());
  return out;
}

bool MountAdapter::reference_lacks_target(NodeId node, std::string_view property) const {
  const auto a = at(node);
  if (!a) return false;
  return entry(a->i).reference_lacks_target(a->inner, property);
}

AdapterText MountAdapter::container_label(NodeId node) const {
  const auto a = at(node);
  if (!a) return {};
  return entry(a->i).container_label(a->inner);
}

std::optional<std::vector<NodeId>> MountAdapter::find_by_value(std::string_view scope_path, std::string_view property,
                                                               const Value& value) const {
  const auto scope = scope_entry(scope_path);
  if (!scope) return std::nullopt;
  auto found = entry(scope->first).find_by_value(scope->second, property, value);
  if (found) tag_list(scope->first, *found);
  return found;
}

std::optional<std::vector<NodeId>> MountAdapter::referrers_in(std::string_view scope_path, std::string_view property,
                                                              std::optional<std::string_view> label,
                                                              NodeId target) const {
  const auto a = at(target);
  if (!a) return std::nullopt;
  const auto scope = scope_entry(scope_path);
  if (!scope || scope->first != a->i) return std::nullopt;
  auto found = entry(a->i).referrers_in(scope->second, property, label, a->inner);
  if (found) tag_list(a->i, *found);
  return found;
}

std::vector<Link> MountAdapter::links(NodeId node) const {
  const auto a = at(node);
  if (!a) return {};
  std::vector<Link> out = entry(a->i).links(a->inner);
  tag_list(a->i, out);
  return out;
}

std::vector<Link> MountAdapter::backlinks(NodeId node) const {
  const auto a = at(node);
  if (!a) return {};
  std::vector<Link> out = entry(a->i).backlinks(a->inner);
  tag_list(a->i, out);
  return out;
}

std::optional<NodeId> MountAdapter::resolve(NodeId node, std::string_view property,
                                            std::optional<std::string_view> hint) const {
  const auto a = at(node);
  if (!a) return std::nullopt;
  const auto r = entry(a->i).resolve(a->inner, property, hint);
  if (!r) return std::nullopt;
  return tagged(a->i, *r);
}

std::optional<ExternalTarget> MountAdapter::external_target(NodeId node, std::string_view property,
                                                            std::optional<std::string_view> hint) const {
  const auto a = at(node);
  if (!a) return std::nullopt;
  return entry(a->i).external_target(a->inner, property, hint);
}

std::optional<NodeId> MountAdapter::resolve_fragment(NodeId node, std::string_view fragment) const {
  const auto a = at(node);
  if (!a) return std::nullopt;
  const auto r = entry(a->i).resolve_fragment(a->inner, fragment);
  if (!r) return std::nullopt;
  return tagged(a->i, *r);
}

AdapterText MountAdapter::reference_property(NodeId node) const {
  const auto a = at(node);
  if (!a) return {};
  return entry(a->i).reference_property(a->inner);
}

AdapterText MountAdapter::reference_label(NodeId node, std::string_view property) const {
  const auto a = at(node);
  if (!a) return {};
  return entry(a->i).reference_label(a->inner, property);
}

std::optional<Value> MountAdapter::link_property(NodeId source, std::string_view label, NodeId target,
                                                 std::string_view name) const {
  const auto a = at(source);
  const auto b = at(target);
  if (!a || !b || a->i != b->i) return std::nullopt;
  return entry(a->i).link_property(a->inner, label, b->inner, name);
}

std::optional<NodeId> MountAdapter::locate(std::string_view locator) const {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (const auto found = entry(i).locate(locator)) {
      if (const auto id = tagged(i, *found)) return id;
    }
  }
  return std::nullopt;
}

std::optional<std::vector<NodeId>> MountAdapter::referrers(NodeId target, std::optional<std::string_view> property,
                                                           std::optional<std::string_view> label) const {
  const auto a = at(target);
  if (!a) return std::nullopt;
  auto found = entry(a->i).referrers(a->inner, property, label);
  if (found) tag_list(a->i, *found);
  return found;
}

std::optional<std::vector<DepthPair>> MountAdapter::descendants_with_trait(NodeId scope, std::string_view name) const {
  const auto a = at(scope);
  if (!a) return std::nullopt;
  auto found = entry(a->i).descendants_with_trait(a->inner, name);
  if (found) tag_list(a->i, *found);
  return found;
}

std::optional<std::vector<DepthPair>> MountAdapter::descendants_where(NodeId scope, std::string_view name,
                                                                      std::string_view property,
                                                                      const Value& value) const {
  const auto a = at(scope);
  if (!a) return std::nullopt;
  auto found = entry(a->i).descendants_where(a->inner, name, property, value);
  if (found) tag_list(a->i, *found);
  return found;
}

// ---------------------------------------------------------------------------
// Steps, estimates and prefetching

std::optional<Selection> MountAdapter::select_children(NodeId node, const StepRequest& request) const {
  if (node_tag::is_mount_own(node)) {
    if (!request.descendants) return adapter::select_children_default(*this, node, request);
    // A named step to every node below the root: each mount point of that
    // name, then what its source selects below it, one call per source (a
    // walked document writes straight into this list). A source that cannot
    // answer leaves the whole walk to the engine.
    if (!request.name || !request.filters.empty()) return std::nullopt;
    Selection out;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].name == *request.name) out.nodes.push_back(DepthPair{mount_point(i), 1});
      if (const auto* walked = dynamic_cast<const NamedDescent*>(&entry(i).held())) {
        const auto left_out = walked->append_selected(entries_[i].root, request, i, entries_[i].root, 1, out.nodes);
        if (!left_out) return std::nullopt;
        if (*left_out != 0) note_overflow(i);
        continue;
      }
      auto part = entry(i).select_children(entries_[i].root, request);
      if (!part) return std::nullopt;
      tag_list(i, part->nodes);
      for (DepthPair& p : part->nodes) ++p.depth;
      if (out.nodes.empty()) {
        out.nodes = std::move(part->nodes);
      } else {
        out.nodes.insert(out.nodes.end(), part->nodes.begin(), part->nodes.end());
      }
    }
    return out;
  }
  const auto a = at(node);
  if (!a) return std::nullopt;
  auto selected = entry(a->i).select_children(a->inner, request);
  if (selected) tag_list(a->i, *selected);
  return selected;
}

std::optional<std::uint64_t> MountAdapter::count_children(NodeId node, const StepRequest& request) const {
  if (node_tag::is_mount_own(node)) {
    // As select_children: a named step to every node below the root counts
    // the mount points of that name and asks each source for the rest.
    if (!request.descendants || !request.name || !request.filters.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].name == *request.name) ++n;
      const auto part = entry(i).count_children(entries_[i].root, request);
      if (!part) return std::nullopt;
      n += *part;
    }
    return n;
  }
  const auto a = at(node);
  if (!a) return std::nullopt;
  return entry(a->i).count_children(a->inner, request);
}

std::optional<std::vector<bool>> MountAdapter::select_path(std::span<const std::string> path,
                                                           const StepRequest& request) const {
  if (path.empty()) return std::nullopt;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].name == path.front()) return entry(i).select_path(path.subspan(1), request);
  }
  return std::nullopt;
}

Estimate MountAdapter::estimate(std::span<const std::string> path, const StepRequest& request) const {
  if (!path.empty()) {
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].name == path.front()) return entry(i).estimate(path.subspan(1), request);
    }
    return Estimate::unknown();
  }
  if (!request.descendants) {
    Estimate e;
    e.known = true;
    const std::uint64_t n = entries_.size();
    e.nodes = request.name ? Estimate::Range{0, 1} : Estimate::Range{n, n};
    e.bytes = Estimate::Range{0, 0};
    e.requests = 0;
    e.latency = Estimate::Latency::Memory;
    e.confidence = Estimate::Confidence::Exact;
    return e;
  }
  if (entries_.empty()) return Estimate::unknown();
  Estimate sum;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Estimate part = entry(i).estimate({}, request);
    if (!part.known) return Estimate::unknown();
    sum = i == 0 ? part : Estimate::add(sum, part);
  }
  return sum;
}

void MountAdapter::prefetch_links(std::span<const NodeId> nodes, bool incoming) const {
  // Grouped by entry in one pass over the ids: a group per entry, each the
  // source's own ids in the order given.
  std::vector<std::vector<NodeId>> groups(entries_.size());
  for (NodeId id : nodes) {
    if (const auto a = at(id)) groups[a->i].push_back(a->inner);
  }
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (!groups[i].empty()) entry(i).prefetch_links(groups[i], incoming);
  }
}

std::uint64_t MountAdapter::quantifier_bound() const {
  if (entries_.empty()) return kDefaultQuantifierBound;
  std::uint64_t bound = 0;
  for (const Entry& e : entries_) bound = std::max(bound, e.source.quantifier_bound());
  return bound;
}

std::optional<UnitDef> MountAdapter::unit(std::string_view name) const {
  for (const Entry& e : entries_) {
    if (auto u = e.source.unit(name)) return u;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Provenance and membership

Provenance MountAdapter::entry_provenance(std::size_t i, NodeId inner) const {
  const Entry& e = entries_[i];
  Provenance p;
  if (e.path) {
    if (auto t = file_time(*e.path)) {
      p.instant = *t;
      p.instant_from = InstantFrom::Source;
    }
  }
  // The path as the caller gave it may be a target holding a password.
  p.source = open::shown(e.path ? *e.path : e.name);
  p.path = mount::node_path(e.source, inner);
  return p;
}

Provenance MountAdapter::provenance(NodeId node) const {
  const auto a = at(node);
  if (!a) return {};
  return Provenance::merge(entry(a->i).provenance(a->inner), entry_provenance(a->i, a->inner));
}

ProvenanceChain MountAdapter::provenance_chain(NodeId node) const {
  const auto a = at(node);
  if (!a) return {};
  return merge_chain(entry(a->i).provenance_chain(a->inner), entry_provenance(a->i, a->inner));
}

bool MountAdapter::contains_node(NodeId node) const {
  if (node == 0) return true;
  const auto a = at(node);
  if (!a) return false;
  return entry(a->i).contains_node(a->inner);
}

std::vector<SourceRoot> MountAdapter::source_roots() const {
  std::vector<SourceRoot> out;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const Entry& e = entries_[i];
    if (e.path) {
      const std::string_view t = trimmed(*e.path);
      if (!t.empty()) out.push_back(SourceRoot{root_text(t), mount_point(i)});
    }
    for (SourceRoot& r : e.source.source_roots()) {
      if (const auto id = tagged(i, r.node)) out.push_back(SourceRoot{std::move(r.path), *id});
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Boxing an opened source

BoxedAdapter boxed_source(open::OpenedSource source) {
  std::optional<BoxedAdapter> walked = std::visit(
      [&](auto& doc) -> std::optional<BoxedAdapter> {
        using D = std::remove_cvref_t<decltype(doc)>;
        if constexpr (adapter::children_form_tree<D> && !std::is_same_v<D, open::BoxedSource>) {
          return BoxedAdapter::of(WalkedSource<D>(std::move(doc), std::move(source.decoded)));
        } else {
          return std::nullopt;
        }
      },
      source.document);
  if (!walked) return open::to_boxed(std::move(source));
  return std::move(*walked);
}

}  // namespace vesko::mount
