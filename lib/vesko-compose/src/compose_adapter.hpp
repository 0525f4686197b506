#pragma once
// ComposeAdapter: a container (a directory tree, an archive) whose parseable
// leaves answer as the roots of the documents parsed from their content, so
// one query crosses file boundaries without naming them.
//
// - `ComposeCore` does the work over a boxed base; `ComposeAdapter<Base>`
//   only carries the type name of its base kind.
// - Ids: bit 55 clear is a base id, handed to the base unchanged; bit 55 set
//   with k below the grafted table's length names (leaf slot, inner id) in
//   entry k. Any other id goes to the base, which bounds-checks it. A leaf's
//   document root has no id of its own: the leaf's base id stands for it.
// - A leaf is decided (read and parsed) on first need and the outcome, failed
//   or not, is kept for the adapter's life. Leaves live in a deque, so no
//   reference into it moves when a later call grafts another leaf.
// - A leaf whose name chose a reading (or that is an archive, or a file
//   that cannot be read) and that does not read is a warning naming it; it
//   answers as a plain file.
// - Under a text route, the route's own readers come first: a folder's file
//   by its path, an archive's member by its name and bytes, so a member
//   that is no text (a PDF, a DOCX) reads as the file would.
// - Bounds: a leaf file past 1 GiB is not grafted (one diagnostic names it);
//   only regular files are read; archives within archives (a folder's or an
//   archive's member) are read kMaxArchiveDepth deep, all levels under the
//   outer archive's bounds, and one past it is a warning naming it; the grafted table stops growing at 2^55 entries (a node past it
//   answers as its leaf would, never as another node).
//
// May call the core, the JSON, CSV, XML and HTML readers, vesko-archive,
// vesko-fs, vesko-tree-sitter (source files graft as syntax trees) and
// vesko-code (as code models under the code flag).

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "adapter/adapter.hpp"
#include "adapter/parted_adapter.hpp"
#include "adapter/warnings.hpp"
#include "platform/hash_mix.hpp"
#include "source/source.hpp"

namespace vesko::archive {
class ArchiveAdapter;
}
namespace vesko::fs {
class FsAdapter;
}
namespace vesko::json {
class JsonAdapter;
}
namespace vesko::objstore {
class ObjstoreAdapter;
}

namespace vesko::compose {

inline constexpr NodeId kGraftBit = NodeId{1} << 55;
// How many archives may enclose a grafted leaf, the outermost counted.
inline constexpr unsigned kMaxArchiveDepth = 8;
// The largest leaf file read whole for grafting.
inline constexpr std::uint64_t kMaxLeafBytes = std::uint64_t{1} << 30;

// The CSV options of the open, handed to csv and tsv leaves.
struct CsvOptions {
  std::optional<std::uint8_t> delimiter;
  bool decimal_comma = false;
};

// A parsed leaf: the document boxed, and the path of one of its nodes.
struct LeafDocument {
  BoxedAdapter doc;
  std::function<std::string(NodeId)> node_path;
  // What the leaf's reader said of what it read (integers past 64 bits).
  std::shared_ptr<const Warnings> said = {};
  // The JSON document the box holds, where it holds one: its nodes are read
  // there, and numbered from its root up.
  const json::JsonAdapter* json = nullptr;
};

// Whether grafting reads the leaf at all (by its name alone).
bool is_graftable_name(std::string_view name);
// Whether the leaf is opened as a nested archive.
bool is_archive_name(std::string_view name);
// The leaf's document by its extension, else by its content; none when no
// reader applies or the reader fails.
// With `code`, a source file with a grammar answers as its code model.
// With `owner` keeping the text alive, a JSON leaf reads it in place.
std::optional<LeafDocument> parse_leaf(std::string_view name, std::string_view text, const CsvOptions& csv,
                                       bool code = false, std::shared_ptr<const void> owner = {});

// The prose side of leaf parsing, handed in by the text routes: a text
// leaf's document by its name and decoded text; none leaves the leaf to the
// extension table.
using ProseLeafReader = std::function<std::optional<LeafDocument>(std::string_view name, std::string_view text)>;

// Whether a name is read at all on the prose side (the graftable names and
// plain text).
bool is_prose_name(std::string_view name);

// A route's own reading of an archive's members by name and bytes, asked
// before the extension table for the names it takes: the documents that
// are no text (PDF, DOCX) as well as those it decodes itself. `shown` is how
// a warning names the member. It may take the bytes only when it answers a
// document.
struct MemberReader {
  std::function<bool(std::string_view name)> takes;
  std::function<std::optional<LeafDocument>(std::string_view name, std::string_view shown, std::string& bytes)> read;
};

struct ComposeSettings {
  source::DecodeOptions decode;
  CsvOptions csv;
  bool prose = false;   // set by routes of the text model
  ProseLeafReader prose_leaf;  // with `prose`: text leaves into the text model
  bool code = false;    // set by the code route: source files graft as code models
  // How many archives enclose the base's members (a folder: none).
  unsigned archive_depth = 0;
  // An archive base's member that is an archive, opened from its bytes with
  // the members that inner archive keeps as bytes.
  std::function<std::expected<archive::ArchiveAdapter, std::string>(NodeId,
                                                                    std::function<bool(std::string_view)>)>
      member_archive;
  // Whether the base's children form a tree (a walked directory, an archive).
  bool base_tree = false;
  // Where a leaf's bytes can be read from disk (directories only), or why
  // they cannot (empty: a folder, with nothing to read).
  std::function<std::expected<std::string, std::string>(NodeId)> leaf_path;
  // A leaf's text read in place of its value, for a base whose value reads
  // report their failures: grafting is only a try and reports nothing.
  std::function<std::optional<std::string>(NodeId)> leaf_text;
  // Told of a leaf whose text, read through the base's value, a document of
  // ours has copied: a base that keeps its texts may let that one go.
  std::function<void(NodeId)> text_copied;
  // A route's own reading of a leaf file, tried before the extension table.
  std::shared_ptr<std::function<std::optional<LeafDocument>(const std::string&)>> leaf_reader;
  // With `prose`: a route's own reading of an archive's members, which are
  // then read as their bytes (`leaf_bytes`), decoded here, not as the
  // base's texts.
  std::shared_ptr<MemberReader> member_reader;
  std::function<std::optional<std::string>(NodeId)> leaf_bytes;
  // What did not read below: an archive's members, a nested archive's too,
  // the folders a walk could not list, and leaves whose reading failed.
  std::shared_ptr<Warnings> warnings;
  // How a leaf's warning names it; none names it by its locator.
  std::function<std::string(NodeId)> leaf_name;
};

class ComposeCore : public PartedAdapter<ComposeCore> {
 public:
  ComposeCore(BoxedAdapter base, std::function<std::string(NodeId)> base_locator, ComposeSettings settings);
  ComposeCore(ComposeCore&&) noexcept;
  ~ComposeCore() override;

  // (grafted, leaf slot) of a base node; decides it on first call.
  std::pair<bool, std::uint64_t> graft(NodeId id) const;
  // The outer id of node `inner` of leaf `slot`'s document.
  NodeId grafted_id(std::uint64_t slot, NodeId inner) const;
  std::string locator(NodeId node) const;
  std::string node_path(NodeId node) const { return locator(node); }
  // How many leaves were parsed (a test's counter of reads).
  std::size_t leaves_grafted() const { return leaves_.size(); }
  // Leaves left ungrafted because of a bound, each with its message.
  const std::vector<std::string>& diagnostics() const { return diagnostics_; }
  // The members of its archives that did not read, as they are met.
  const std::shared_ptr<Warnings>& warnings() const { return settings_.warnings; }
  const Adapter& base() const { return base_; }
  // A tree when the base is one and every leaf is read by the extension
  // table, whose documents are all trees: a leaf stands for its document's
  // root and its nodes take ids of their own. A route's own readers may
  // give any document, so they answer no.
  bool forms_tree() const {
    return settings_.base_tree && !settings_.prose && !(settings_.leaf_reader && *settings_.leaf_reader);
  }
  // Sets the prose flag with its leaf reader and, for a directory, the
  // route's own reader of a leaf file, for an archive that of its members
  // (none keeps the one set).
  void set_prose(ProseLeafReader leaf,
                 std::shared_ptr<std::function<std::optional<LeafDocument>(const std::string&)>> file_reader = {},
                 std::shared_ptr<MemberReader> members = {});

  NodeId root() const override { return base_.root(); }
  std::vector<NodeId> children(NodeId node) const override;
  // A JSON leaf's nodes' children, a buffer's run at a time, as grafted ids;
  // false for every other node, whose children `children` lists.
  bool child_runs(NodeId node, const ChildRuns& visit) const;
  // Every node below a JSON leaf, or below a node of one, in pre-order with
  // its depth, as grafted ids, a buffer's run at a time; false for every
  // other node.
  bool below_runs(NodeId node, const BelowRuns& visit) const;
  // The JSON document of a node below a JSON leaf's root, and its id there:
  // every read of such a node is that document's, unchanged.
  const json::JsonAdapter* json_part(NodeId node, NodeId& inner) const;
  AdapterText name(NodeId node) const override;
  std::optional<NodeId> parent(NodeId node) const override;
  std::vector<AdapterText> traits(NodeId node) const override;
  std::optional<Value> property(NodeId node, std::string_view name) const override;
  bool walks_for_references() const override { return base_.walks_for_references(); }
  std::optional<bool> may_refer_to(NodeId referrer, NodeId target) const override;
  std::vector<std::string> reference_properties_to(NodeId referrer, NodeId target) const override;
  std::vector<SourceRoot> source_roots() const override { return base_.source_roots(); }
  bool defines_references() const override;
  std::optional<std::vector<NodeId>> referrers_in(std::string_view scope_path, std::string_view property,
                                                  std::optional<std::string_view> label,
                                                  NodeId target) const override;
  std::vector<NodeId> non_tree_nodes() const override;
  std::vector<NodeId> children_named(NodeId node, std::string_view name) const override;
  bool has_name(NodeId node, std::string_view name) const override;
  bool has_trait(NodeId node, std::string_view trait) const override;
  std::optional<Value> default_value(NodeId node) const override;
  std::optional<Value> metadata(NodeId node, std::string_view key) const override;
  std::optional<ExternalTarget> external_target(NodeId node, std::string_view property,
                                                std::optional<std::string_view> hint) const override;
  std::optional<NodeId> resolve_fragment(NodeId node, std::string_view fragment) const override;
  AdapterText reference_property(NodeId node) const override;
  AdapterText reference_label(NodeId node, std::string_view property) const override;
  std::optional<Value> link_property(NodeId source, std::string_view label, NodeId target,
                                     std::string_view name) const override;
  std::optional<std::vector<DepthPair>> descendants_with_trait(NodeId scope, std::string_view name) const override;
  std::optional<std::vector<DepthPair>> descendants_where(NodeId scope, std::string_view name,
                                                          std::string_view property,
                                                          const Value& value) const override;
  std::optional<Selection> select_children(NodeId node, const StepRequest& request) const override;
  std::optional<std::uint64_t> count_children(NodeId node, const StepRequest& request) const override;
  std::optional<std::vector<bool>> select_path(std::span<const std::string> path,
                                               const StepRequest& request) const override {
    return base_.select_path(path, request);
  }
  Estimate estimate(std::span<const std::string> path, const StepRequest& request) const override {
    return base_.estimate(path, request);
  }
  void prefetch_links(std::span<const NodeId> nodes, bool incoming) const override;
  Provenance provenance(NodeId node) const override;
  bool contains_node(NodeId node) const override;
  ProvenanceChain provenance_chain(NodeId node) const override;

 private:
  friend class PartedAdapter<ComposeCore>;
  // A node's part: a grafted leaf's document (its slot), else the base.
  static constexpr std::uint64_t kBasePart = ~std::uint64_t{0};
  std::optional<Part> part(NodeId node) const;
  std::optional<NodeId> outward(const Part& part, NodeId inner) const;
  void outward_list(std::uint64_t key, std::vector<NodeId>& ids) const;
  void outward_list(std::uint64_t key, std::vector<Link>& links) const;
  void outward_list(std::uint64_t key, std::vector<DepthPair>& pairs) const;

  // A document that answers for one leaf or more: small JSON leaves share
  // one forest document (as roots of their own), every other leaf owns its
  // document.
  struct Owner {
    LeafDocument document;
    std::uint64_t slot = 0;  // the first leaf it answers for
    // The table index + 1 of the grafted id by inner id (0: none yet); an
    // index past 32 bits goes to the hashed index instead. Inner ids are the
    // owner's, so one index serves all its leaves.
    std::vector<std::uint32_t> dense;
  };
  struct Leaf {
    std::uint32_t owner;  // in owners_
    NodeId leaf;          // the base id of the node whose content it is
    NodeId doc_root;      // the document's root, stood for by `leaf`
    // Its owner's document, asked on every step through the leaf: an owner
    // never moves once made.
    const BoxedAdapter* box = nullptr;
  };
  // What a lookup reads of a leaf by its slot, beside the deque, which a
  // vector indexes in one load: its JSON document, and where a leaf whose
  // nodes are numbered from its root up (a JSON document of the full
  // layout, a root of the forest) has them: from past its root's id to
  // `end`, packed, the slot and the inner id in one word, with no table
  // entry. Both 0 for a leaf of tabled ids.
  struct Span {
    std::uint32_t root;
    std::uint32_t end;
    const json::JsonAdapter* json;
  };
  static constexpr NodeId kDenseInner = NodeId{1} << 28;
  struct Entry {
    std::uint64_t slot;
    NodeId inner;
  };
  // A run of table entries of one leaf, from its first index on.
  struct Run {
    std::uint64_t start;
    std::uint64_t slot;
  };
  struct Cached {
    bool grafted;
    std::uint64_t slot;
  };
  struct PairHash {
    std::size_t operator()(const std::pair<std::uint64_t, NodeId>& p) const noexcept {
      return static_cast<std::size_t>(platform::hash_mix(p.second, p.first));
    }
  };

  // The table entry an id names, none for a base id.
  std::optional<Entry> entry(NodeId id) const;
  const Leaf& leaf(std::uint64_t slot) const { return leaves_[slot]; }
  const Owner& owner(const Leaf& l) const { return owners_[l.owner]; }
  const BoxedAdapter& doc(const Leaf& l) const { return *l.box; }
  const BoxedAdapter& doc(std::uint64_t slot) const { return doc(leaves_[slot]); }
  // A decided leaf: its owner and its document's root.
  struct Decided {
    std::uint32_t owner;
    NodeId root;
    std::uint32_t end = 0;  // see Span
  };
  // Packed grafted ids: the graft bit, the slot above kInnerBits, the inner
  // id below; the slot field all ones marks an id of the table, its index
  // below.
  static constexpr unsigned kInnerBits = 32;
  static constexpr std::uint64_t kTabledSlot = (std::uint64_t{1} << (55 - kInnerBits)) - 1;
  static constexpr NodeId kInnerMask = (NodeId{1} << kInnerBits) - 1;
  std::optional<Decided> owned(std::optional<LeafDocument> doc, std::uint64_t slot) const;
  // A small JSON text as one more root of the forest; none when it does not
  // read as JSON.
  std::optional<Decided> forest_root(std::string_view text, std::uint64_t slot) const;
  // The slot of a grafted leaf, none when the node does not graft.
  std::optional<std::uint64_t> grafted_slot(NodeId base_id) const;
  std::vector<NodeId> mapped(std::uint64_t slot, std::vector<NodeId> ids) const;
  std::optional<std::vector<DepthPair>> mapped(std::uint64_t slot, std::optional<std::vector<DepthPair>> pairs) const;
  std::vector<Link> mapped(std::uint64_t slot, std::vector<Link> links) const;
  std::optional<Decided> decide(NodeId id, std::optional<source::Decoded>& report) const;
  std::optional<std::string> read_leaf_file(NodeId id, const std::string& path) const;
  // A leaf that was to be grafted and does not read: "graft: {leaf} {what},
  // it stands ungrafted: {reason}", once for each leaf.
  void warn_leaf(NodeId id, std::string_view what, std::string_view reason) const;
  // What a grafted leaf's reader said, under the leaf's name.
  void say_of_leaf(NodeId id, std::string_view text) const;
  Provenance leaf_record(const Entry& e) const;
  // The nodes below a base node in pre-order, handed to `named` when they
  // bear the name (any name when none); a grafted leaf's document is first
  // asked through `below(slot, depth)` to answer for all its nodes. False
  // when the walk was stopped.
  template <class Named, class Below>
  bool walk_grafted(NodeId start, std::optional<std::string_view> name, Named&& named, Below&& below) const;

  BoxedAdapter base_;
  std::function<std::string(NodeId)> base_locator_;
  ComposeSettings settings_;
  mutable std::deque<Owner> owners_;  // mutable for the dense index
  mutable std::deque<Leaf> leaves_;
  mutable std::vector<Span> spans_;  // by slot, as leaves_
  // The forest that small JSON leaves are appended to (in owners_, the last
  // one made), and how many were made.
  mutable json::JsonAdapter* forest_ = nullptr;
  mutable std::uint32_t forest_owner_ = 0;
  mutable unsigned forests_ = 0;
  // The decoding of each leaf read from a file, text dropped: only a
  // directory's leaves have one.
  mutable std::unordered_map<std::uint64_t, source::Decoded> reports_;
  mutable std::vector<std::uint32_t> decided_;  // by dense base id, see graft
  mutable std::unordered_map<NodeId, Cached> cache_;
  // The grafted table: each entry's inner id, and its leaves as runs, since
  // a leaf's nodes are mapped together: four bytes a node (documents number
  // their nodes in 32 bits), a run a leaf. A wider id (a nested archive's)
  // is kept aside by its entry, the entry marked kWideInner.
  static constexpr std::uint32_t kWideInner = ~std::uint32_t{0};
  mutable std::vector<std::uint32_t> table_;
  mutable std::unordered_map<std::uint64_t, NodeId> wide_;
  mutable std::vector<Run> runs_;
  mutable std::size_t last_run_ = 0;  // the run `entry` found last
  mutable std::unordered_map<std::pair<std::uint64_t, NodeId>, NodeId, PairHash> index_;
  mutable std::vector<std::string> diagnostics_;
  mutable std::unordered_set<NodeId> warned_;  // the leaves `warn_leaf` named
};

}  // namespace vesko::compose

// Instantiated in compose_adapter.cpp alone.
namespace vesko {
extern template class PartedAdapter<compose::ComposeCore>;
}  // namespace vesko

namespace vesko::compose {

template <class Base>
struct ComposeName;
template <>
struct ComposeName<fs::FsAdapter> {
  static constexpr std::string_view value = "vesko_compose::ComposeAdapter<vesko_fs::FsAdapter>";
};
template <>
struct ComposeName<archive::ArchiveAdapter> {
  static constexpr std::string_view value = "vesko_compose::ComposeAdapter<vesko_archive::ArchiveAdapter>";
};

template <>
struct ComposeName<objstore::ObjstoreAdapter> {
  static constexpr std::string_view value = "vesko_compose::ComposeAdapter<vesko_objstore::ObjstoreAdapter>";
};

template <class Base>
class ComposeAdapter final : public ComposeCore {
 public:
  static constexpr std::string_view type_name = ComposeName<Base>::value;
  using ComposeCore::ComposeCore;
};

// A directory walked by the fs reader, grafted; the decode options and the
// CSV options of the open; `code` grafts source files as code models. The
// folders the walk could not list and its archives' warnings go to
// `warnings`, else to the walk's own list.
ComposeAdapter<fs::FsAdapter> over_directory(fs::FsAdapter dir, source::DecodeOptions decode, CsvOptions csv,
                                             bool code = false, std::shared_ptr<Warnings> warnings = {});
// An opened archive, grafted; its warnings are the archive's. `depth`: the
// archives that enclose its members, itself counted. It is to be opened
// keeping its archives' bytes (`keeps_archive_bytes`), so that they read.
ComposeAdapter<archive::ArchiveAdapter> over_archive(archive::ArchiveAdapter arc, source::DecodeOptions decode,
                                                    CsvOptions csv, unsigned depth = 1);
// The members an archive keeps as bytes when grafted: the archives in it.
bool keeps_archive_bytes(std::string_view name);

// The text routes' forms: the prose flag set with its leaf reader, and for a
// directory the route's own reader of a leaf file, asked first.
struct ProseReading {
  ProseLeafReader leaf;
  std::shared_ptr<std::function<std::optional<LeafDocument>(const std::string&)>> file_reader;
  std::shared_ptr<Warnings> warnings;  // the route's own, when it keeps some
  std::shared_ptr<MemberReader> members;  // the members of the archives in it
};
ComposeAdapter<fs::FsAdapter> over_prose_directory(fs::FsAdapter dir, source::DecodeOptions decode, CsvOptions csv,
                                                   ProseReading prose);
// The archive is to be opened keeping the bytes `prose_keeps_bytes(reader)`
// names (`archive::Limits::keeps_bytes`), so that its members read as
// their bytes.
ComposeAdapter<archive::ArchiveAdapter> over_prose_archive(archive::ArchiveAdapter arc, source::DecodeOptions decode,
                                                          CsvOptions csv, ProseLeafReader leaf,
                                                          std::shared_ptr<MemberReader> reader);
// Which members an archive read on the prose side keeps as bytes: every
// name read there, and the archives in it.
std::function<bool(std::string_view)> prose_keeps_bytes(std::shared_ptr<MemberReader> reader);

}  // namespace vesko::compose
