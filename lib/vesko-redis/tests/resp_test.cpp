/*
 * Runs Decoder and encode_command on literal bytes. A decoder is used in a fixed order: reset to a
 * start offset, feed until Done or Failed, then reply and end. feed gets the buffer from its first
 * byte at every call, and a Reply points into that buffer and into the decoder's nodes, so both
 * must outlive it. shape flattens a Reply to a string, which lets one table of replies drive the
 * whole-buffer and the split-buffer tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vesko-redis/src/resp.hpp"

namespace vesko::redis {
namespace {

// A reply written back in a short form: kinds and texts, aggregates in [].
std::string shape(const Reply& r) {
  // The leading mark keeps kinds apart that carry the same text, such as "$OK" and "+OK". Simple
  // and bulk errors share "-", since both decode to Error.
  switch (r.kind()) {
    case ReplyKind::Nil: return "nil";
    case ReplyKind::Integer: return std::to_string(r.integer());
    case ReplyKind::Bulk: return "$" + std::string(r.text());
    case ReplyKind::Simple: return "+" + std::string(r.text());
    case ReplyKind::Error: return "-" + std::string(r.text());
    // std::to_string writes six decimals, so 1.5 is expected as ",1.500000".
    case ReplyKind::Double: return "," + std::to_string(r.number());
    case ReplyKind::Boolean: return r.boolean() ? "#t" : "#f";
    case ReplyKind::Verbatim: return "=" + std::string(r.text());
    case ReplyKind::BigNumber: return "(" + std::string(r.text());
    // The four aggregates land here. A map's pairs come out flat, key then value: one pair of a
    // and 1 gives "%[+a 1]".
    default: {
      std::string out = r.is(ReplyKind::Map) ? "%[" : r.is(ReplyKind::Set) ? "~[" : r.is(ReplyKind::Push) ? ">[" : "[";
      bool first = true;
      r.each([&](const Reply& e) {
        if (!first) out += " ";
        first = false;
        out += shape(e);
      });
      return out + "]";
    }
  }
}

struct Decoded {
  Decoder::Status status;
  std::string text;  // the shape when done, the error when failed
  std::uint64_t end = 0;
};

// Feeds the bytes once. Input that is cut short comes back as NeedMore, not as a failure, with end
// left at 0.
Decoded decode_whole(std::string_view bytes) {
  Decoder d;
  d.reset(0);
  const auto st = d.feed(bytes);
  // The shape is built as a string before d is destroyed, because the Reply reads d's nodes.
  if (st == Decoder::Status::Done) return {st, shape(d.reply(bytes.data())), d.end()};
  return {st, d.error(), 0};
}

struct Case {
  std::string bytes;
  std::string expected;
};

// Each entry must be exactly one reply with nothing after it: the tests compare end() with the
// size of the bytes and expect NeedMore for every shorter prefix.
const std::vector<Case> kReplies = {
    {"+OK\r\n", "+OK"},
    {"-ERR wrong\r\n", "-ERR wrong"},
    {":-42\r\n", "-42"},
    {"$5\r\nhe\r\no\r\n", "$he\r\no"},  // a bulk holds CR LF as bytes
    {"$0\r\n\r\n", "$"},
    {"$-1\r\n", "nil"},
    {"*-1\r\n", "nil"},
    {"*0\r\n", "[]"},
    {"*2\r\n$1\r\n0\r\n*3\r\n$3\r\nk:1\r\n$0\r\n\r\n$1\r\nx\r\n", "[$0 [$k:1 $ $x]]"},
    {"*3\r\n*1\r\n*0\r\n:1\r\n-E\r\n", "[[[]] 1 -E]"},
    {",1.5\r\n", ",1.500000"},
    {",inf\r\n", ",inf"},
    {"#t\r\n", "#t"},
    {"_\r\n", "nil"},
    {"=8\r\ntxt:abcd\r\n", "=abcd"},
    {"%1\r\n+a\r\n:1\r\n", "%[+a 1]"},
    {"~2\r\n+a\r\n+b\r\n", "~[+a +b]"},
    {">1\r\n+m\r\n", ">[+m]"},
    {"(123456789012345678901234567890\r\n", "(123456789012345678901234567890"},
    {"!3\r\nbad\r\n", "-bad"},
};

TEST(Resp, DecodesEveryShape) {
  for (const Case& c : kReplies) {
    const Decoded d = decode_whole(c.bytes);
    ASSERT_EQ(d.status, Decoder::Status::Done) << c.bytes << ": " << d.text;
    EXPECT_EQ(d.text, c.expected) << c.bytes;
    EXPECT_EQ(d.end, c.bytes.size()) << c.bytes;
  }
}

// Fed in two pieces cut at every byte, and one byte at a time, each reply
// decodes to the same shape and ends at the same byte.
TEST(Resp, RepliesSplitAtEveryByteBoundary) {
  for (const Case& c : kReplies) {
    // Cut 0 feeds an empty buffer first, and the last cut feeds everything at once, so the second
    // feed is left out there.
    for (std::size_t cut = 0; cut <= c.bytes.size(); ++cut) {
      Decoder d;
      d.reset(0);
      auto st = d.feed(std::string_view(c.bytes).substr(0, cut));
      if (cut < c.bytes.size()) {
        ASSERT_EQ(st, Decoder::Status::NeedMore) << c.bytes << " cut at " << cut;
        // Were wanted() no larger than what has arrived, a reader waiting for that many bytes
        // would make no progress.
        EXPECT_GT(d.wanted(), cut);
        // The second call gets the whole buffer again, not just the rest, because the decoder's
        // positions count from the buffer's first byte.
        st = d.feed(c.bytes);
      }
      ASSERT_EQ(st, Decoder::Status::Done) << c.bytes << " cut at " << cut;
      EXPECT_EQ(shape(d.reply(c.bytes.data())), c.expected);
      EXPECT_EQ(d.end(), c.bytes.size());
    }
    // One decoder sees all the prefixes, so a state that is lost or counted twice between calls
    // shows up here.
    Decoder d;
    d.reset(0);
    for (std::size_t n = 1; n <= c.bytes.size(); ++n) {
      const auto st = d.feed(std::string_view(c.bytes).substr(0, n));
      ASSERT_EQ(st, n == c.bytes.size() ? Decoder::Status::Done : Decoder::Status::NeedMore) << c.bytes << " at " << n;
    }
    EXPECT_EQ(shape(d.reply(c.bytes.data())), c.expected);
  }
}

// Replies one after another in one buffer: each starts where the last ended,
// and its texts are read from its own first byte.
TEST(Resp, PipelinedRepliesShareOneBuffer) {
  const std::string bytes = "+PONG\r\n$3\r\nabc\r\n*1\r\n$1\r\nz\r\n";
  Decoder d;
  std::uint64_t at = 0;
  std::vector<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    d.reset(at);
    ASSERT_EQ(d.feed(bytes), Decoder::Status::Done);
    // The text is taken before the next reset, which ends the life of this Reply. The replies end
    // at bytes 7, 16 and 27.
    seen.push_back(shape(d.reply(bytes.data())));
    at = d.end();
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"+PONG", "$abc", "[$z]"}));
  EXPECT_EQ(at, bytes.size());
}

// Hostile lengths and shapes are refused before anything is reserved.
TEST(Resp, RefusesWhatNoServerSends) {
  std::string nested;
  for (int i = 0; i < 10000; ++i) nested += "*1\r\n";
  nested += ":1\r\n";
  std::string deep_ok;
  // Exactly kMaxNesting arrays around an integer: the deepest reply that must still decode.
  for (int i = 0; i < 64; ++i) deep_ok += "*1\r\n";
  deep_ok += ":1\r\n";
  // 268435457 is one byte over the cap of 256 MiB. A length of -1 means nil, so -2 is the first
  // negative one refused, and 63 is the code of the character "?".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"$1099511627776\r\n", "a bulk of 1099511627776 bytes, more than the reply limit of 256 MiB"},
      {"$268435457\r\n", "a bulk of 268435457 bytes, more than the reply limit of 256 MiB"},
      {"*999999999999\r\n", "an aggregate of 999999999999 elements, more than the reply limit allows"},
      {"%99999999999\r\n", "an aggregate of 99999999999 elements, more than the reply limit allows"},
      {nested, "replies nested deeper than 64 levels"},
      {"$x\r\n", "a bulk length that is not a number"},
      {"$-2\r\n", "a bulk length that is not a number"},
      {":1x\r\n", "an integer reply that is not a number"},
      {"+OK\n", "a line not ended by CR LF"},
      {"$2\r\nabXY", "a bulk not ended by CR LF"},
      {"#x\r\n", "a boolean reply other than t or f"},
      {"|1\r\n+a\r\n+b\r\n+c\r\n", "attribute replies are not read"},
      {"?\r\n", "an unknown reply type byte 63"},
      {"=2\r\nab\r\n", "a verbatim string without its format"},
  };
  for (const auto& [bytes, message] : cases) {
    const Decoded d = decode_whole(bytes);
    // The nested case is about 40000 bytes long, so only its start goes into the failure message.
    ASSERT_EQ(d.status, Decoder::Status::Failed) << bytes.substr(0, 40);
    EXPECT_EQ(d.text, "protocol error: " + message);
  }
  EXPECT_EQ(decode_whole(deep_ok).status, Decoder::Status::Done);
  // A header line that never ends is refused once it passes the line bound.
  EXPECT_EQ(decode_whole("+" + std::string(kMaxLine + 8, 'a')).status, Decoder::Status::Failed);
}

TEST(Resp, ErrorsInsideAggregatesAreFound) {
  const std::string bytes = "*2\r\n*1\r\n-ERR deep\r\n:1\r\n";
  Decoder d;
  d.reset(0);
  ASSERT_EQ(d.feed(bytes), Decoder::Status::Done);
  const Reply r = d.reply(bytes.data());
  // The nodes are 0 the outer array, 1 the inner array, 2 the error, 3 the integer. The scan from
  // 0 to its next, 4, meets the error at any depth.
  EXPECT_TRUE(r.holds_error());
  // at(1) steps over the inner array by its next, 3, and scans node 3 alone.
  EXPECT_FALSE(r.at(1).holds_error());
  EXPECT_EQ(r.at(1).integer(), 1);
}

TEST(Resp, CommandsAreArraysOfBulkStrings) {
  std::string out;
  // The last argument holds CR LF itself. Its length prefix of 4 makes the two bytes plain data,
  // so nothing is escaped.
  const std::vector<std::string_view> args{"SCAN", "0", "MATCH", "a\r\nb"};
  encode_command(args, out);
  EXPECT_EQ(out, "*4\r\n$4\r\nSCAN\r\n$1\r\n0\r\n$5\r\nMATCH\r\n$4\r\na\r\nb\r\n");
}

}  // namespace
}  // namespace vesko::redis
