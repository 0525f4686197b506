#pragma once
// The Redis serialization protocol: commands written as arrays of bulk
// strings, and replies (RESP2, and the RESP3 shapes a server may send)
// decoded in place from the connection's read buffer.
//
// A reply is decoded into a flat list of nodes in depth-first order; a text
// is an offset and a length into the buffer, so nothing is copied. Decoding
// resumes where it stopped when a reply arrives in pieces, so a large reply
// costs its own length once. Every length is checked before anything is
// allocated: a bulk longer than the reply cap, an aggregate count that the
// bytes left under the cap cannot hold, and nesting past kMaxNesting are
// protocol errors.

#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesko::redis {

inline constexpr std::uint64_t kReplyCap = std::uint64_t{256} << 20;
inline constexpr std::size_t kMaxNesting = 64;
// A header or a line reply longer than this is no reply of a server.
inline constexpr std::size_t kMaxLine = std::size_t{1} << 20;

enum class ReplyKind : std::uint8_t {
  Nil,
  Integer,
  Bulk,
  Simple,
  Error,  // a simple or bulk error
  Array,
  Double,
  Boolean,
  Verbatim,  // text without its format tag
  Map,       // 2 × count elements, key then value
  Set,
  BigNumber,  // its digits as text
  Push,
};

// 24 bytes: a reply holds at most kMaxElements of them.
struct ReplyNode {
  ReplyKind kind = ReplyKind::Nil;
  bool boolean = false;
  std::uint32_t next = 0;    // the index after this node's subtree
  std::uint32_t offset = 0;  // texts: from the reply's first byte
  std::uint32_t length = 0;
  // Integer: the value; Double: its bits; aggregates: their element count
  // (a map: 2 × its pairs).
  std::uint64_t bits = 0;
};

inline constexpr std::uint64_t kMaxElements = std::uint64_t{1} << 24;

// One decoded reply, valid while its decoder and buffer are untouched.
class Reply {
 public:
  Reply(const ReplyNode* nodes, const char* base, std::uint32_t index) : nodes_(nodes), base_(base), index_(index) {}

  ReplyKind kind() const { return node().kind; }
  bool is(ReplyKind k) const { return node().kind == k; }
  bool is_aggregate() const {
    const ReplyKind k = kind();
    return k == ReplyKind::Array || k == ReplyKind::Map || k == ReplyKind::Set || k == ReplyKind::Push;
  }
  // Bulk, simple, error, verbatim and big-number texts; empty otherwise.
  std::string_view text() const { return {base_ + node().offset, static_cast<std::size_t>(node().length)}; }
  bool is_text() const {
    const ReplyKind k = kind();
    return k == ReplyKind::Bulk || k == ReplyKind::Simple || k == ReplyKind::Verbatim;
  }
  std::int64_t integer() const { return std::bit_cast<std::int64_t>(node().bits); }
  double number() const { return std::bit_cast<double>(node().bits); }
  bool boolean() const { return node().boolean; }
  std::uint64_t size() const { return is_aggregate() ? node().bits : 0; }

  // The elements of an aggregate in order: f(Reply) for each.
  template <class F>
  void each(F&& f) const {
    if (!is_aggregate()) return;
    std::uint32_t i = index_ + 1;
    for (std::uint64_t n = 0; n < node().bits; ++n) {
      f(Reply(nodes_, base_, i));
      i = nodes_[i].next;
    }
  }
  // Element i of an aggregate (walks the elements before it).
  Reply at(std::uint64_t k) const {
    std::uint32_t i = index_ + 1;
    for (std::uint64_t n = 0; n < k; ++n) i = nodes_[i].next;
    return Reply(nodes_, base_, i);
  }
  // Whether an error reply sits anywhere inside (or is) this reply.
  bool holds_error() const {
    for (std::uint32_t i = index_; i < node().next; ++i) {
      if (nodes_[i].kind == ReplyKind::Error) return true;
    }
    return false;
  }
  // A short rendering for messages: the kind, and the text of a text reply.
  std::string describe() const;

 private:
  const ReplyNode& node() const { return nodes_[index_]; }
  const ReplyNode* nodes_;
  const char* base_;
  std::uint32_t index_;
};

// Resumable decoding of one reply at a time from a growing buffer.
class Decoder {
 public:
  enum class Status : std::uint8_t { Done, NeedMore, Failed };

  // Starts a reply at `start` of the buffer.
  void reset(std::uint64_t start);
  // Goes on over buf (the whole buffer, of which bytes up to buf.size() have
  // arrived). Done: the reply is whole, `end()` is where it ends. Failed:
  // `error()` says why; the connection cannot be trusted after it.
  Status feed(std::string_view buf);
  std::uint64_t end() const { return pos_; }
  const std::string& error() const { return error_; }
  // Bytes the decoder needs in the buffer before it can go on (at least).
  std::uint64_t wanted() const { return wanted_; }
  // The decoded reply; `buffer` is the buffer's first byte.
  Reply reply(const char* buffer) const { return Reply(nodes_.data(), buffer + start_, 0); }

 private:
  struct Frame {
    std::uint32_t node;
    std::uint64_t remaining;
  };
  Status fail(std::string message);
  // Closes the aggregates that the element just finished completes.
  void finish_element();

  std::vector<ReplyNode> nodes_;
  std::vector<Frame> stack_;
  std::uint64_t start_ = 0;
  std::uint64_t pos_ = 0;
  std::uint64_t scanned_ = 0;  // where the search for the next line end goes on
  std::uint64_t wanted_ = 0;
  bool done_ = false;
  std::string error_;
};

// A command as RESP: an array of bulk strings, appended to out.
void encode_command(std::span<const std::string_view> args, std::string& out);

}  // namespace vesko::redis
