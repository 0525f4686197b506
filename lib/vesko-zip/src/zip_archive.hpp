#pragma once
// The one ZIP module of the readers: the archive reader, the spreadsheet
// reader and the office readers open ZIP files through it.
//
// A `ZipArchive` opens a path or bytes held in memory. Its central directory
// is read at open by a parser of our own (names as raw bytes, sizes, methods,
// flags and local-header offsets, ZIP64 included), so a listing costs one
// pass over the directory, and members are read through it alone: nothing
// reads the directory a second time, so the first read of a member costs no
// table as long as the directory. Members are decompressed by decoders of
// our own over zlib, bzip2, liblzma and libzstd (stored, deflate, bzip2, LZMA, xz and Zstandard; deflate64 and encrypted
// members are refused), on demand and always through `ReadLimits`: the
// output of a member is counted as it comes, never trusted from the
// directory, and a member stops as soon as it passes its bound or its ratio
// to the compressed size the directory declares (one whose declared size
// already passes that ratio is refused before a byte is decompressed: a
// valid member whose start compresses well is not taken for a bomb). The
// CRC of a whole member is checked.
//
// Nothing here writes a member anywhere: a member's bytes come back in memory.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vesko::zip {

// One central-directory entry, in directory order.
struct ZipEntry {
  std::string name;                // the raw name bytes, no decoding applied
  std::uint64_t size = 0;          // uncompressed size as declared
  std::uint64_t compressed = 0;    // compressed size as declared
  std::uint64_t local_offset = 0;  // where the local header starts
  std::uint16_t method = 0;
  std::uint32_t crc = 0;    // CRC-32 of the uncompressed bytes
  std::uint16_t flags = 0;  // general-purpose flags (bit 0: encrypted)

  // A name ending with "/" or "\" lists a directory.
  bool is_directory() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }
  bool encrypted() const { return (flags & 1) != 0; }
};

// The same fields as the archive keeps them: the name a view into the
// names it holds, valid as long as the archive.
struct ZipEntryView {
  std::string_view name;
  std::uint64_t size = 0;
  std::uint64_t compressed = 0;
  std::uint64_t local_offset = 0;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint16_t flags = 0;

  bool is_directory() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }
  bool encrypted() const { return (flags & 1) != 0; }
};

// The central directory as read: a record of seven 32-bit words an entry
// (the few sizes and offsets past 4 GiB held beside) and the names in one
// text, where a list of entries would hold a string each.
struct ZipDirectory {
  // An entry as read.
  struct Record {
    std::uint64_t size = 0;
    std::uint64_t compressed = 0;
    std::uint64_t local_offset = 0;
    std::uint32_t crc = 0;
    std::uint32_t name_at = 0;
    std::uint16_t name_size = 0;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
  };
  struct Kept {
    std::uint32_t size = 0;
    std::uint32_t compressed = 0;
    std::uint32_t local_offset = 0;
    std::uint32_t crc = 0;
    std::uint32_t name_at = 0;
    std::uint16_t name_size = 0;
    std::uint16_t method = 0;
    std::uint16_t flags = 0;
    std::uint16_t wide = 0;  // 1: the sizes and offset are in `wide`
  };
  std::vector<Kept> kept;
  std::unordered_map<std::size_t, std::array<std::uint64_t, 3>> wide;  // size, compressed, local offset
  std::string names;
  // The end record's count of entries, when it disagrees with the entries
  // the directory holds (all of which are read).
  std::optional<std::uint64_t> declared_count;

  void add(const Record& r);
  std::size_t size() const { return kept.size(); }
  std::uint64_t local_offset(std::size_t index) const {
    const Kept& k = kept[index];
    return k.wide ? wide.at(index)[2] : k.local_offset;
  }
  ZipEntryView operator[](std::size_t index) const {
    const Kept& k = kept[index];
    ZipEntryView e{std::string_view(names).substr(k.name_at, k.name_size), k.size, k.compressed, k.local_offset,
                   k.method, k.crc, k.flags};
    if (k.wide) {
      const auto& w = wide.at(index);
      e.size = w[0];
      e.compressed = w[1];
      e.local_offset = w[2];
    }
    return e;
  }
};

// A member grows past 64 MiB only within 1,000 times its compressed size
// (the whole of it, as the directory declares it).
inline constexpr std::uint64_t kRatioFloor = std::uint64_t{64} << 20;
inline constexpr std::uint64_t kMaxRatio = 1000;
// The bound on one member read into memory.
inline constexpr std::uint64_t kMaxMemberBytes = std::uint64_t{1} << 30;

struct ReadLimits {
  std::uint64_t max_bytes = kMaxMemberBytes;  // the member's output, at most
  std::uint64_t ratio_floor = kRatioFloor;    // the ratio is checked past this output
  std::uint64_t max_ratio = kMaxRatio;
};

struct ReadFailure {
  enum class Kind : std::uint8_t {
    Refused,    // encrypted, an unsupported method, a damaged local header
    Failed,     // the data did not decompress (a read error, a bad checksum)
    TooLarge,   // the output passed `max_bytes`
    Ratio,      // the output passed the ratio floor and max_ratio times the compressed size
  };
  Kind kind = Kind::Failed;
  std::string message;        // the library's text (Refused, Failed)
  std::uint64_t produced = 0;  // bytes decompressed when it stopped (declared: the declared size)
  std::uint64_t bound = 0;     // the bound passed (TooLarge: max_bytes; Ratio: the ratio)
  bool declared = false;       // Ratio: the declared size passed it, before any output
};

// How a raw deflate stream read through ISA-L's inflate ended. Unfinished:
// corrupt, cut short, unreadable or past a bound; the caller's zlib road
// reads it again and its verdict, with its message, stands.
enum class FastInflate : std::uint8_t { Done, Unfinished, Interrupted };

// What a reader gives the fast inflate: its compressed bytes a piece at a
// time, its room policy and its bounds.
struct FastInflateSteps {
  // The next piece of compressed bytes, `last` set with the final one; false
  // when it cannot be read. Not called again once `last` is set.
  std::function<bool(std::string_view& piece, bool& last)> feed;
  // Makes room in `out` and says how many bytes the next call may write.
  std::function<std::size_t(std::string& out)> room;
  // Whether the output passes the reader's bounds, given the compressed
  // bytes taken so far (a few read ahead already discounted).
  std::function<bool(std::uint64_t produced, std::uint64_t taken)> past_limits;
  // Each piece of output as it comes (to check a CRC), when set.
  std::function<void(std::string_view piece)> produced;
};

// Inflates a raw deflate stream onto the end of `out` through ISA-L (several
// times zlib's speed), the bounds checked and interrupts polled after each call.
FastInflate inflate_fast(std::string& out, const FastInflateSteps& steps);

// Whether members packed with the method are read (encryption aside).
bool method_supported(std::uint16_t method);

// A member's output a piece at a time, under the limits and checks of a
// whole read: the output counted against the bounds as it comes (by the same
// steps, so a member refused whole is refused here) and the CRC checked once
// the last piece is out. The archive must outlive it.
class MemberStream {
 public:
  MemberStream(MemberStream&&) noexcept;
  MemberStream& operator=(MemberStream&&) noexcept;
  ~MemberStream();
  // Appends at most `room` more bytes of the output to `out` (at least one
  // while any is left; `room` is not 0): the count, 0 once the member has
  // ended sound.
  std::expected<std::size_t, ReadFailure> read(std::string& out, std::size_t room);

  struct State;

 private:
  friend class ZipArchive;
  explicit MemberStream(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

class ZipArchive {
 public:
  // The file at the path; the failure is the library's message.
  static std::expected<ZipArchive, std::string> open(const std::string& path);
  // An archive held in memory; the archive keeps the bytes.
  static std::expected<ZipArchive, std::string> from_bytes(std::string bytes);
  // An archive over bytes the caller keeps alive and unchanged for as long
  // as the archive: a reader done with the archive before it returns need
  // not copy its input.
  static std::expected<ZipArchive, std::string> lending(std::string_view bytes);

  ZipArchive(ZipArchive&&) noexcept;
  ZipArchive& operator=(ZipArchive&&) noexcept;
  ~ZipArchive();

  // Every entry with a name of its own, made on the first call: a reader
  // that lists many entries asks for them one at a time instead.
  const std::vector<ZipEntry>& entries() const;
  std::size_t size() const;
  // The count the end record declares, when it is not the number of entries
  // its central directory holds.
  std::optional<std::uint64_t> miscounted() const;
  ZipEntryView entry(std::size_t index) const;

  // Whether the entry's local header is there with its signature 50 4B 03 04;
  // the failure is a message naming the entry.
  std::expected<void, std::string> check_local_header(std::size_t index) const;
  // Lets go of the window the checks read through, once they are done.
  void checks_done() const;

  // The entry's decompressed bytes, counted against the limits as they come.
  std::expected<std::string, ReadFailure> read(std::size_t index, const ReadLimits& limits = {}) const;

  // At most the first `max_bytes` of the entry's output: decompression stops
  // there, so detection pays for a prefix only (fewer bytes: the whole entry).
  std::expected<std::string, ReadFailure> read_prefix(std::size_t index, std::uint64_t max_bytes) const;

  // The entry's output in pieces (a reader that works through a member as
  // it comes holds a piece of it, not the whole); the failures of `read`
  // that come before any output come here.
  std::expected<MemberStream, ReadFailure> stream(std::size_t index, const ReadLimits& limits = {}) const;

  // By name (exact bytes): the index of the first entry so named.
  std::optional<std::size_t> find(std::string_view name) const;
  bool has(std::string_view name) const { return find(name).has_value(); }
  // The member's bytes under the default limits; nothing when there is no
  // such member or it cannot be read within them.
  std::optional<std::string> read(std::string_view name) const;

 private:
  struct State;
  explicit ZipArchive(std::unique_ptr<State> state);
  static std::expected<ZipArchive, std::string> in_memory(std::unique_ptr<State> state, std::string_view bytes);
  // The entry's bytes, at most `prefix` of them (a prefix is not checked
  // against the entry's CRC).
  std::expected<std::string, ReadFailure> decode(std::size_t index, const ReadLimits& limits,
                                                 std::uint64_t prefix) const;
  const ZipDirectory& directory() const;
  std::unique_ptr<State> state_;
};

// The central directory of a ZIP held in `bytes` (the whole file), or of a
// file read through `read_at(offset, length)`; the failure is a message.
// Exposed for tests.
std::expected<std::vector<ZipEntry>, std::string> read_central_directory(std::string_view bytes);

}  // namespace vesko::zip
