#pragma once
// Archives as documents: ZIP, tar (plain, gzip, xz, bzip2, zstd), 7z, RAR, CHM
// and MHTML, listed into one tree of directories and members whose values are
// the members' texts; one compressed file that holds no tar is an archive of
// that one file. Archives are listed, never extracted: no member is ever
// written to a disk, whatever its name. An archive within an archive is read
// from its bytes held in an anonymous memory file, under the bounds of the
// archive around it.
//
// The package, file by file:
// - this header: `ArchiveAdapter`, the member tree, the bounds, the readers'
//   entry points and the small pure routines the tests reach;
// - adapter.cpp: the node interface, member texts on demand (ZIP) and paths;
// - tree.cpp: path normalisation and the member tree;
// - bounds.cpp: the bounded sink and the budget of one opening;
// - detect.cpp: `open`, detection by first bytes, name and MHTML content;
//   `open_bytes`, an archive held in memory;
// - zip_reader.cpp: the ZIP listing over the shared ZIP module `lib/vesko-zip`;
// - streams.cpp / streams.hpp: the gzip, bzip2, zstd and xz decoders as byte
//   streams, each counting what it reads and what it produces;
// - tar_reader.cpp: ustar, GNU and PAX headers over a stream; xz_index.cpp:
//   the declared size of an xz file read from its indexes;
// - libarchive_reader.cpp: 7z and RAR through libarchive (reading only);
// - chm_reader.cpp: CHM through libchm and the code page of its LCID; its
//   compressed section through lzx.hpp / lzx.cpp, an LZX decoder of our own;
// - mhtml.cpp: the MIME reader of our own; decode.cpp: member text decoding;
// - utf8_fast.cpp: member texts validated by simdjson's vector check;
// - io.hpp / io.cpp: regular files only (never a FIFO or a device), bounded reads.
//
// Fixtures: tests/make_rar.py writes the stored RAR4 and RAR5 archives,
// tests/make_fixtures.py the CHM (chmcmd) and 7z (py7zr) ones, all committed
// under tests/data/archives/.
//
// Every decompression goes through the bounds of `Budget`: per member by its
// actual output, per archive by the running total of decoded text, and by the
// ratio of output to compressed input (64 MiB and 1,000 times: a ZIP member's
// against the compressed size its directory declares, a stream's against the
// bytes read so far), each refusal naming the archive, the member and the limit.
//
// A member that does not read (damaged data, a bad checksum, a cut stream, a
// method or an encryption not read here) refuses nothing: it stays listed
// without text and the archive's warnings name it; the other members read.
// A cut or damaged stream ends the listing where it breaks, with a warning,
// once an entry was listed before it.
//
// It may call the core (`adapter/`, `source/`, `encoding/`, `value/`) and
// `lib/vesko-zip`.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "adapter/adapter.hpp"
#include "adapter/errors.hpp"
#include "adapter/warnings.hpp"
#include "source/source.hpp"

namespace vesko::zip {
class ZipArchive;
}

namespace vesko::archive {

using source::DecodeOptions;

// The bound of `open_default`: 1 GiB of decompressed bytes.
inline constexpr std::uint64_t kDefaultLimit = std::uint64_t{1} << 30;
// One ZIP member read into memory, whatever the limit.
inline constexpr std::uint64_t kMaxZipMember = std::uint64_t{1} << 30;
// A member stops once its output passes both of these.
inline constexpr std::uint64_t kRatioFloor = std::uint64_t{64} << 20;
inline constexpr std::uint64_t kMaxRatio = 1000;
// Multipart nesting of an MHTML message.
inline constexpr unsigned kMaxMimeDepth = 8;

// ---------------------------------------------------------------------------
// The member tree

struct ArchiveMember {
  std::uint64_t slot = 0;  // text and encoding slot; ZIP: also the member's name and entry
  std::optional<std::uint64_t> size;
  std::optional<std::uint64_t> compressed;  // ZIP only
};

inline constexpr std::uint32_t kNoParent = ~std::uint32_t{0};

// One node as the member table shows it: views into the table's storage,
// valid as long as the table.
struct ArchiveNode {
  std::uint32_t parent = kNoParent;     // none only for the root
  std::optional<ArchiveMember> member;  // none for the root and directories
  std::string_view name;                // the last segment of the normalised path; empty for the root
  std::span<const std::uint32_t> children;  // in the order entered
};

// The nodes of an archive in a few flat tables: a record of a few words a
// node, the names in one text, the child lists as ranges of one list and
// the members' slots and sizes beside, so an archive of many small members
// holds no string or list of its own for each. A node's id is its index. A
// ZIP's members carry no sizes here: its directory has them.
class MemberTable {
 public:
  struct Record {
    std::uint32_t parent = kNoParent;
    std::uint32_t name_at = 0;  // in names
    std::uint32_t name_size = 0;
    std::uint32_t member = 0;  // the member's ordinal + 1; 0 for none
    std::uint32_t first_child = 0;  // in children
    std::uint32_t child_count = 0;
  };
  // A size by member ordinal, kept once any member has one.
  struct Sizes {
    std::vector<std::uint64_t> value;
    std::vector<bool> present;
    void add(std::size_t ordinal, std::optional<std::uint64_t> v);
    std::optional<std::uint64_t> at(std::size_t ordinal) const {
      if (ordinal >= value.size() || !present[ordinal]) return std::nullopt;
      return value[ordinal];
    }
  };

  std::size_t size() const { return records_.size(); }
  ArchiveNode operator[](std::size_t node) const;

  std::uint32_t parent(std::size_t node) const { return records_[node].parent; }
  std::string_view name(std::size_t node) const {
    const Record& r = records_[node];
    return std::string_view(names_).substr(r.name_at, r.name_size);
  }
  std::span<const std::uint32_t> children(std::size_t node) const {
    const Record& r = records_[node];
    return std::span<const std::uint32_t>(children_).subspan(r.first_child, r.child_count);
  }
  bool is_member(std::size_t node) const { return records_[node].member != 0; }
  std::optional<ArchiveMember> member(std::size_t node) const;

 private:
  friend class MemberTree;
  std::vector<Record> records_;
  std::vector<std::uint32_t> children_;
  std::vector<std::uint32_t> slots_;  // by member ordinal
  Sizes sizes_;
  Sizes compressed_;
  std::string names_;
};

// `a//b/./c` and `x/../a/b/c` give `a/b/c`; `..` past the top is dropped; a
// backslash is an ordinary character.
std::string normalise_path(std::string_view path);

// Segments a member path may have: a deeper path refuses the opening.
inline constexpr std::size_t kMaxMemberDepth = 128;

class MemberTree {
 public:
  MemberTree();
  // The directory at the path, created with its missing ancestors.
  NodeId ensure_dir(std::string_view path);
  // A new member node; a path entered twice gives two nodes.
  NodeId add_member(std::string_view path, std::uint64_t slot, std::optional<std::uint64_t> size,
                    std::optional<std::uint64_t> compressed);
  // The table, its child lists laid out; the tree is left empty.
  MemberTable take();
  std::size_t size() const { return table_.records_.size(); }
  // Room for about n entries, so a large listing never grows by copying;
  // `nodes`, when given, bounds the nodes they make (their paths' segments),
  // room that is written only as far as the folders turn out to go.
  void reserve(std::size_t n, std::size_t nodes = 0);
  // The first path deeper than kMaxMemberDepth, which entered nothing.
  const std::optional<std::string>& too_deep() const { return too_deep_; }
  // What passed the table's 32-bit fields (slots, nodes, name bytes), which
  // entered nothing: an archive no memory holds.
  const std::optional<std::string>& overflow() const { return overflow_; }

 private:
  static constexpr std::uint32_t kNoNode = ~std::uint32_t{0};
  // A path: the path of its parent, its last segment (in the names) and the
  // node it names now.
  struct Path {
    std::uint32_t parent;
    std::uint32_t name_at;
    std::uint32_t name_size;
    std::uint32_t node;
  };
  NodeId append(NodeId parent, std::uint32_t name_at, std::uint32_t name_size, std::uint32_t member);
  // ensure_dir over a path already normalised: the node and the path's id.
  std::pair<NodeId, std::uint32_t> ensure_normalised_dir(std::string_view path);
  // The id of the path made of the path `parent` and one more segment.
  std::uint32_t intern(std::uint32_t parent, std::string_view segment);
  std::string_view segment(const Path& p) const {
    return std::string_view(table_.names_).substr(p.name_at, p.name_size);
  }
  std::uint64_t hash(std::uint32_t parent, std::string_view segment) const;
  void grow_slots();
  // Whether the path is shallow enough to enter, and the table has room; the
  // first that is not is kept.
  bool admit(std::string_view path, std::uint64_t slot);
  MemberTable table_;
  // Paths by id, each keyed by its parent path's id and its last segment, so
  // a path of n segments costs n lookups and its own bytes once, never its
  // every prefix whole. Path 0 is the empty path. Open addressing: path id
  // + 1, 0 empty. Dropped with the tree.
  std::vector<Path> paths_;
  std::vector<std::uint32_t> slots_;
  std::optional<std::string> too_deep_;
  std::optional<std::string> overflow_;
};

// ---------------------------------------------------------------------------
// Bounds

// The bounds of one opening. `open` takes the byte limit alone; the other
// bounds stay at their defaults outside tests.
struct Limits {
  std::uint64_t bytes = kDefaultLimit;          // the limit on decompressed bytes
  std::uint64_t ratio_floor = kRatioFloor;      // the ratio is checked past this output
  std::uint64_t max_ratio = kMaxRatio;          // output per compressed byte
  std::uint64_t zip_member = kMaxZipMember;     // one ZIP member read into memory
  // The members a reader of their own takes by name (the text routes'
  // documents): a format listed at opening keeps their bytes as they are,
  // undecoded and counted as text, for `take_member_bytes`. None keeps none.
  std::function<bool(std::string_view name)> keeps_bytes;
  // How messages name the archive, when not by its path (an archive read
  // from another archive's member).
  std::string shown;
  // The running total of bytes held, shared by an archive and the archives
  // read within it, so that `bytes` bounds all levels together; none: the
  // archive's own.
  std::shared_ptr<std::uint64_t> total;
};

// A growable buffer that refuses a write past its limit: the write appends
// nothing and sets the exceeded flag.
class BoundedSink {
 public:
  explicit BoundedSink(std::uint64_t limit) : limit_(limit) {}
  // False (and the flag set) when the buffer would pass the limit.
  bool write(std::string_view bytes);
  bool exceeded() const { return exceeded_; }
  std::uint64_t limit() const { return limit_; }
  std::string& bytes() { return bytes_; }
  std::string take() { return std::move(bytes_); }
  void reserve(std::uint64_t n);

 private:
  std::string bytes_;
  std::uint64_t limit_;
  bool exceeded_ = false;
};

// The bounds of one archive: the decoded text it holds in total, and the ratio
// of a stream's output to its input.
struct Budget {
  Limits limits;
  std::uint64_t text_total = 0;  // bytes of decoded text held

  std::uint64_t limit() const { return limits.bytes; }
  // Whether `more` bytes of text may be held beside what is held (here and,
  // with a shared total, at every level).
  bool text_fits(std::uint64_t more) const {
    const std::uint64_t held = limits.total ? *limits.total : text_total;
    return more <= limits.bytes && held <= limits.bytes - more;
  }
  // Counts `more` bytes held; false, counting nothing, when they do not fit.
  bool take(std::uint64_t more) {
    if (!text_fits(more)) return false;
    text_total += more;
    if (limits.total) *limits.total += more;
    return true;
  }
  // Whether an output of `produced` bytes from `consumed` compressed bytes is a bomb.
  bool ratio_passed(std::uint64_t produced, std::uint64_t consumed) const;
};

// ---------------------------------------------------------------------------
// Warnings

// "archive: {archive}: {member} not read, its value is null: {reason}".
std::string unread_member(std::string_view archive, std::string_view member, std::string_view reason);
// "archive: {archive}: nothing after {member} reads: {reason}": a stream
// that breaks between entries.
std::string unread_rest(std::string_view archive, std::string_view member, std::string_view reason);
// A path as the messages of an archive show it: an excerpt, bytes that are
// not UTF-8 shown by value.
std::string shown_archive(std::string_view path);

// ---------------------------------------------------------------------------
// Member text decoding

// `source::decode_bytes` with the declared label given by a provider evaluated
// at most once, after the options' label and a byte order mark.
std::expected<source::Decoded, encoding::TextDecodeError> decode_text(
    std::string_view bytes, const std::optional<std::string>& encoding,
    const std::function<std::optional<std::string>()>& declared);
encoding::TextDecodeError to_text_decode_error(const source::DecodeError& e);
// The length of the longest valid UTF-8 prefix, by a vector check first.
std::size_t utf8_valid_prefix(std::string_view bytes);

// ---------------------------------------------------------------------------
// The adapter

struct EncodingSlot {
  std::string encoding;
  std::uint64_t replaced = 0;
};

class ArchiveAdapter final : public AdapterBase<ArchiveAdapter> {
 public:
  static constexpr std::string_view type_name = "vesko_archive::ArchiveAdapter";
  static constexpr bool kChildrenFormTree = true;

  ArchiveAdapter(ArchiveAdapter&&) noexcept;
  ArchiveAdapter& operator=(ArchiveAdapter&&) noexcept;
  ~ArchiveAdapter() override;

  // The member table, fixed after opening (grafting reads it).
  const MemberTable& nodes() const { return nodes_; }
  std::optional<ArchiveNode> node(NodeId id) const {
    if (id >= nodes_.size()) return std::nullopt;
    return nodes_[id];
  }
  // The member's name as listed, decoded (ZIP only).
  std::string_view member_name(std::uint64_t slot) const;
  const DecodeOptions& options() const { return options_; }
  bool zip_backed() const { return zip_ != nullptr; }

  // The member's text: cached, or (ZIP) read, bounded and decoded now; none
  // when it has none. Never fails; an oversized ZIP member leaves a diagnostic.
  std::optional<std::string> read_member(std::uint64_t slot) const;
  // The same text as a shared text value (no copy of the text).
  std::optional<Value> member_value(std::uint64_t slot) const;
  // The member's bytes as stored: a ZIP's read now, within the bounds its
  // text is read within; a member the opening kept (`Limits::keeps_bytes`)
  // handed over, so asked once. None when it does not read (its warning
  // given) or was not kept.
  std::optional<std::string> take_member_bytes(std::uint64_t slot) const;
  // A member that is itself an archive, read from its bytes (taken as
  // `take_member_bytes` takes them) under this archive's bounds: one
  // running total for both, and messages naming it "{archive}: {member}".
  // `keeps_bytes` is the inner archive's own.
  std::expected<ArchiveAdapter, ArchiveError> open_member_archive(
      NodeId node, std::function<bool(std::string_view name)> keeps_bytes) const;
  // Lets go of a ZIP member's kept text (a node that is no such member is
  // ignored): for a reader that has copied it. A later read decodes the
  // member again; the text budget counts a member once.
  void release_text(NodeId node) const;
  // How many member texts are kept (a test's measure).
  std::size_t texts_kept() const;
  // The encoding slot of a member, making its text first when needed.
  std::optional<EncodingSlot> member_encoding(std::uint64_t slot) const;
  // "/a/b/c"; "/" for the root.
  std::string node_path(NodeId node) const;
  // The archive as its messages name it.
  const std::string& source() const { return source_; }
  // What did not read: members at opening and (ZIP) as they are read, each
  // member once.
  const std::shared_ptr<Warnings>& warnings() const { return warnings_; }
  // From now on the warnings go to `sink` (a folder's, the document's), the
  // ones kept so far first.
  void report_to(std::shared_ptr<Warnings> sink) const;
  // The warning of a member that did not read (damaged, cut, encrypted),
  // once its text was asked for (a ZIP's) or at opening (any other); none
  // for one that read or that has no text only because of its encoding.
  std::optional<std::string> unread_reason(NodeId node) const;
  // The node's member with its sizes (a ZIP's from its directory).
  std::optional<ArchiveMember> member_of(NodeId node) const;
  // (path without its leading "/", text) for every member with a text, in node
  // order; a ZIP member's kept text is let go once copied.
  std::vector<std::pair<std::string, std::string>> member_texts() const;
  // The paths of the members without text, in node order.
  std::vector<std::string> unreadable_members() const;

  template <class F>
  void each_child(NodeId node, F&& f) const {
    if (node >= nodes_.size()) return;
    for (std::uint32_t c : nodes_.children(node)) {
      if (!f(NodeId{c})) return;
    }
  }

  NodeId root() const override { return 0; }
  std::vector<NodeId> children(NodeId node) const override;
  AdapterText name(NodeId node) const override;
  std::optional<NodeId> parent(NodeId node) const override;
  std::vector<AdapterText> traits(NodeId node) const override;
  bool walks_for_references() const override { return true; }
  bool defines_references() const override { return false; }
  std::optional<Value> default_value(NodeId node) const override;
  std::optional<Value> metadata(NodeId node, std::string_view key) const override;
  Estimate estimate(std::span<const std::string> path, const StepRequest& request) const override;

 private:
  friend struct Assembly;
  ArchiveAdapter();

  std::unique_ptr<zip::ZipArchive> zip_;  // the Zip backing; null for Memory
  MemberTable nodes_;
  // ZIP only: each member's directory entry, and the decoded names that
  // differ from the entry's own bytes (most names decode to themselves).
  std::vector<std::uint32_t> zip_entries_;
  std::unordered_map<std::uint64_t, std::string> renamed_;
  DecodeOptions options_;
  // Each text as a shared text value (Null: none made), so answering a
  // member's value lends it without a copy. A ZIP archive makes the list on
  // its first text: a listing holds none.
  mutable std::vector<Value> texts_;
  // The members kept as bytes at opening, by slot, until they are taken.
  mutable std::unordered_map<std::uint64_t, std::string> kept_bytes_;
  // A ZIP member's bytes within the bounds, its failures told once.
  std::optional<std::string> read_zip_bytes(std::uint64_t slot) const;
  std::uint64_t slots_ = 0;  // the members' slots
  // Each member's encoding as an index + 1 into the few names met (0: none
  // made yet; made beside the texts), and the replaced counts that are not
  // zero: four bytes a member, where a slot of its own would take twelve
  // times that.
  mutable std::vector<std::uint32_t> encodings_;
  mutable std::vector<std::string> encoding_names_;
  mutable std::unordered_map<std::uint64_t, std::uint64_t> replaced_;
  void set_encoding(std::uint64_t slot, EncodingSlot e) const;
  // A ZIP member that did not read, warned of once.
  void warn_unread(std::uint64_t slot, std::string_view reason) const;
  mutable Budget budget_;
  std::string source_;
  mutable std::shared_ptr<Warnings> warnings_ = std::make_shared<Warnings>();
  mutable std::unordered_map<std::uint64_t, std::string> unread_;  // by slot: its warning
};

// What a reader builds while it lists an archive: the tree, the slots and the
// budget; `finish` turns it into the adapter.
struct Assembly {
  MemberTree tree;
  std::vector<std::optional<Value>> texts;
  std::vector<std::optional<EncodingSlot>> encodings;
  Budget budget;
  DecodeOptions options;
  std::string source;  // the archive as messages name it (`shown_archive`)
  std::vector<std::string> warnings;
  std::unordered_map<std::uint64_t, std::string> unread;  // by slot: the warning of a member that did not read
  std::unordered_map<std::uint64_t, std::string> kept_bytes;  // by slot: the bytes `Limits::keeps_bytes` kept

  explicit Assembly(std::string_view path = {}) : source(shown_archive(path)) {}
  Assembly(std::string_view path, const Limits& limits)
      : source(limits.shown.empty() ? shown_archive(path) : limits.shown) {
    budget.limits = limits;
  }
  // A member whose bytes did not read: listed without text, and a warning.
  void add_unread(std::string_view name, std::optional<std::uint64_t> size, std::string_view reason);

  // A member decoded at opening (every format but ZIP): its bytes decoded by
  // `source::decode_bytes` with the options and its name, stored when the
  // text budget allows. False when the text would pass the limit.
  bool add_decoded(std::string_view name, std::string bytes, std::optional<std::uint64_t> size);
  // A member whose reader decodes it (`Limits::keeps_bytes`): its bytes kept.
  bool add_kept(std::string_view name, std::string bytes, std::optional<std::uint64_t> size);
  // The same with a decoding already made (CHM, MHTML).
  bool add_text(std::string_view name, std::expected<source::Decoded, encoding::TextDecodeError> decoded,
                std::optional<std::uint64_t> size);
  // Memory backing: every text was made at opening. A member path past the
  // depth bound refuses the opening.
  std::expected<ArchiveAdapter, ArchiveError> finish();
  // Zip backing: texts made on demand from the open archive.
  // `zip_entries`: each member's entry; `renamed`: by slot, the decoded
  // names that differ from their entry's bytes.
  std::expected<ArchiveAdapter, ArchiveError> finish_zip(std::unique_ptr<zip::ZipArchive> zip,
                                                         std::vector<std::uint32_t> zip_entries,
                                                         std::unordered_map<std::uint64_t, std::string> renamed);
};

// ---------------------------------------------------------------------------
// Opening

enum class TarCompression : std::uint8_t { Plain, Gzip, Xz, Bzip2, Zstd };

using OpenResult = std::expected<ArchiveAdapter, ArchiveError>;

OpenResult open(const std::string& path, const DecodeOptions& options, std::uint64_t limit);
OpenResult open(const std::string& path, const DecodeOptions& options, const Limits& limits);
OpenResult open_default(const std::string& path, const DecodeOptions& options);
// An archive held in memory, its format found by its first bytes and then
// by `name`'s extension; `limits.shown` names it in messages.
OpenResult open_bytes(std::string_view bytes, std::string_view name, const DecodeOptions& options,
                      const Limits& limits);

bool is_archive_extension(std::string_view ext);
bool is_container_extension(std::string_view ext);

// The format detection alone: which reader `open` would run.
enum class Format : std::uint8_t { Zip, Tar, SevenZ, Rar, Chm, Mhtml };
struct Detected {
  Format format;
  TarCompression compression = TarCompression::Plain;
};
std::expected<Detected, ArchiveError> detect(const std::string& path);
// The same, the extension taken from `name` in place of the path's.
std::expected<Detected, ArchiveError> detect(const std::string& path, std::string_view name);
bool sniff_mhtml(std::string_view head);

OpenResult open_zip(const std::string& path, const DecodeOptions& options, const Limits& limits);
// A ZIP held in memory, read without a descriptor of its own: an archive of
// many inner archives keeps none of them open while it lives.
OpenResult open_zip_bytes(std::string bytes, std::string_view name, const DecodeOptions& options,
                          const Limits& limits);
// A compressed stream that holds no tar, one compressed file (`sys.log.gz`),
// reads as an archive of that one file, named as gunzip names it: `name`
// (the path when empty) less its compression's extension.
OpenResult open_tar(const std::string& path, const DecodeOptions& options, TarCompression compression,
                    const Limits& limits, std::string_view name = {});
// The member a single compressed file holds: its name less ".gz", ".bz2",
// ".xz", ".zst" (".tgz" and its kin give ".tar"), else the name itself.
std::string single_member_name(std::string_view name);
OpenResult open_7z(const std::string& path, const DecodeOptions& options, const Limits& limits);
OpenResult open_rar(const std::string& path, const DecodeOptions& options, const Limits& limits);
OpenResult open_chm(const std::string& path, const DecodeOptions& options, const Limits& limits);
OpenResult open_mhtml(const std::string& path, const DecodeOptions& options, const Limits& limits);

// The sum of the uncompressed sizes that an xz file's indexes declare, read
// from its end through `read_at(offset, length, out)`; none when no index
// reads.
using ReadAt = std::function<bool(std::uint64_t offset, std::size_t length, std::string& out)>;
std::optional<std::uint64_t> xz_uncompressed_size(std::uint64_t file_size, const ReadAt& read_at);
std::optional<std::uint64_t> xz_uncompressed_size(std::string_view bytes);

// The label of a CHM's code page from its /#SYSTEM object, by the LCID.
std::optional<std::string> chm_code_page(std::string_view system);
std::string_view lcid_label(std::uint32_t lcid);

// MHTML.
struct MimePart {
  std::string body;
  std::optional<std::string> content_location;
  std::optional<std::string> content_id;
  std::optional<std::string> media_type;
  std::optional<std::string> charset;
};
void split_multipart(std::string_view entity, std::vector<MimePart>& parts, unsigned depth);
std::optional<std::string> mime_param(std::string_view value, std::string_view name);
std::string entry_name(const MimePart& part, std::size_t position);
std::string decode_quoted_printable(std::string_view body);

}  // namespace vesko::archive
