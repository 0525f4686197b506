/*
 * Decodes Redis protocol replies incrementally from a growing buffer and encodes commands as
 * arrays of bulk strings. A decoder is pointed at the offset of a reply by reset, then fed the
 * whole buffer again each time more bytes arrive, until it reports Done or Failed. Elements land
 * in one flat list in document order, a parent before its children, and each node's next index
 * skips its whole subtree. A stack of open aggregates counts the children still due, and the reply
 * is complete when that stack runs empty.
 */
#include "vesko-redis/src/resp.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace vesko::redis {

namespace {

// from_chars takes no leading plus sign, so it is stepped over first. The whole text must be
// consumed, so "12x" is refused, and so is a number outside 64 bits.
bool parse_signed(std::string_view s, std::int64_t& out) {
  if (s.empty()) return false;
  const char* b = s.data();
  const char* e = s.data() + s.size();
  if (*b == '+') ++b;
  auto [end, ec] = std::from_chars(b, e, out);
  return ec == std::errc{} && end == e && b != e;
}

// The infinities and NaN are matched as exact words; other text must be consumed whole by
// from_chars, and a value out of double's range is refused.
bool parse_double(std::string_view s, double& out) {
  if (s == "inf" || s == "+inf") {
    out = HUGE_VAL;
    return true;
  }
  if (s == "-inf") {
    out = -HUGE_VAL;
    return true;
  }
  if (s == "nan" || s == "-nan") {
    out = std::nan("");
    return true;
  }
  const char* b = s.data();
  const char* e = s.data() + s.size();
  if (b != e && *b == '+') ++b;
  auto [end, ec] = std::from_chars(b, e, out);
  return ec == std::errc{} && end == e && b != e;
}

std::string_view kind_word(ReplyKind k) {
  switch (k) {
    case ReplyKind::Nil: return "nil";
    case ReplyKind::Integer: return "integer";
    case ReplyKind::Bulk: return "bulk string";
    case ReplyKind::Simple: return "simple string";
    case ReplyKind::Error: return "error";
    case ReplyKind::Array: return "array";
    case ReplyKind::Double: return "double";
    case ReplyKind::Boolean: return "boolean";
    case ReplyKind::Verbatim: return "verbatim string";
    case ReplyKind::Map: return "map";
    case ReplyKind::Set: return "set";
    case ReplyKind::BigNumber: return "big number";
    case ReplyKind::Push: return "push";
  }
  return "reply";
}

}  // namespace

// Error and simple texts are cut at 200 bytes to keep messages short; for bulk strings and
// aggregates only the kind is named, not the content.
std::string Reply::describe() const {
  std::string out(kind_word(kind()));
  if (kind() == ReplyKind::Integer) out += " " + std::to_string(integer());
  if (kind() == ReplyKind::Error || kind() == ReplyKind::Simple) {
    out += " \"";
    out += text().substr(0, 200);
    out += '"';
  }
  return out;
}

// The start is an offset into the buffer later given to feed. Clearing the error matters as much
// as clearing the nodes, because feed refuses to run while one is set.
void Decoder::reset(std::uint64_t start) {
  nodes_.clear();
  stack_.clear();
  start_ = pos_ = scanned_ = start;
  wanted_ = start + 1;
  done_ = false;
  error_.clear();
}

// The fixed prefix keeps the error non-empty, which is what makes a failure stick until the next
// reset.
Decoder::Status Decoder::fail(std::string message) {
  error_ = "protocol error: " + std::move(message);
  return Status::Failed;
}

// Closing one element may complete its parent, then that parent's parent, so the loop climbs until
// an aggregate still lacks children. For "*2" holding two integers, the second integer makes the
// list three nodes long, and the array's next becomes 3.
void Decoder::finish_element() {
  while (!stack_.empty()) {
    Frame& top = stack_.back();
    if (--top.remaining != 0) return;
    nodes_[top.node].next = static_cast<std::uint32_t>(nodes_.size());
    stack_.pop_back();
  }
  done_ = true;
}

// Positions are absolute, so the buffer must keep its earlier bytes in place between calls and
// only grow at the end. On NeedMore, wanted_ is the total buffer size worth waiting for, not the
// number of missing bytes.
Decoder::Status Decoder::feed(std::string_view buf) {
  if (!error_.empty()) return Status::Failed;
  while (!done_) {
    if (pos_ >= buf.size()) {
      wanted_ = pos_ + 1;
      return Status::NeedMore;
    }
    // A line that arrives in pieces is searched for its newline only from where the last search
    // stopped.
    const std::uint64_t from = std::max(scanned_, pos_);
    const void* found = from < buf.size() ? std::memchr(buf.data() + from, '\n', buf.size() - from) : nullptr;
    if (found == nullptr) {
      if (buf.size() - pos_ > kMaxLine) return fail("a line longer than 1 MiB");
      scanned_ = buf.size();
      wanted_ = buf.size() + 1;
      return Status::NeedMore;
    }
    const std::uint64_t nl = static_cast<std::uint64_t>(static_cast<const char*>(found) - buf.data());
    if (nl - pos_ > kMaxLine) return fail("a line longer than 1 MiB");
    if (nl == pos_ || buf[nl - 1] != '\r') return fail("a line not ended by CR LF");
    const char type = buf[pos_];
    const std::string_view line = buf.substr(pos_ + 1, nl - 1 - (pos_ + 1));
    std::uint64_t after = nl + 1;
    if (nodes_.size() >= kMaxElements) return fail("a reply of more than 16777216 elements");
    // The node stays local until the element is fully read, so returning NeedMore leaves no
    // half-built entry behind.
    ReplyNode node;
    std::uint64_t elements = 0;
    bool aggregate = false;
    // Offsets are kept relative to the reply's start, and the 256 MiB cap lets them fit in 32
    // bits.
    const auto set_text = [&](std::uint64_t offset, std::uint64_t length) {
      node.offset = static_cast<std::uint32_t>(offset - start_);
      node.length = static_cast<std::uint32_t>(length);
    };
    switch (type) {
      case '+':
        node.kind = ReplyKind::Simple;
        set_text(pos_ + 1, line.size());
        break;
      case '-':
        node.kind = ReplyKind::Error;
        set_text(pos_ + 1, line.size());
        break;
      case '(':
        node.kind = ReplyKind::BigNumber;
        set_text(pos_ + 1, line.size());
        break;
      case ':': {
        std::int64_t v = 0;
        if (!parse_signed(line, v)) return fail("an integer reply that is not a number");
        node.kind = ReplyKind::Integer;
        node.bits = std::bit_cast<std::uint64_t>(v);
        break;
      }
      case ',': {
        double v = 0;
        if (!parse_double(line, v)) return fail("a double reply that is not a number");
        node.kind = ReplyKind::Double;
        node.bits = std::bit_cast<std::uint64_t>(v);
        break;
      }
      case '#':
        if (line != "t" && line != "f") return fail("a boolean reply other than t or f");
        node.kind = ReplyKind::Boolean;
        node.boolean = line == "t";
        break;
      case '_':
        if (!line.empty()) return fail("a null reply with content");
        node.kind = ReplyKind::Nil;
        break;
      case '$':
      case '!':
      case '=': {
        std::int64_t n = 0;
        if (!parse_signed(line, n) || n < -1) return fail("a bulk length that is not a number");
        if (n == -1) {
          if (type != '$') return fail("a negative length");
          node.kind = ReplyKind::Nil;
          break;
        }
        const std::uint64_t len = static_cast<std::uint64_t>(n);
        // Testing the length alone first keeps the sum after it from overflowing.
        if (len > kReplyCap || after - start_ + len + 2 > kReplyCap) {
          return fail("a bulk of " + std::to_string(len) + " bytes, more than the reply limit of 256 MiB");
        }
        // With "$5" at offset 0 the payload starts at 4, so 4 + 5 + 2 = 11 bytes are wanted, the
        // closing CR LF included.
        if (after + len + 2 > buf.size()) {
          wanted_ = after + len + 2;
          scanned_ = pos_;  // the header is read again, the payload is not scanned
          return Status::NeedMore;
        }
        if (buf[after + len] != '\r' || buf[after + len + 1] != '\n') return fail("a bulk not ended by CR LF");
        node.kind = type == '!' ? ReplyKind::Error : type == '=' ? ReplyKind::Verbatim : ReplyKind::Bulk;
        // The three-byte format and its colon are left out of the text: a payload "txt:abcd" of
        // length 8 yields "abcd", length 4.
        if (type == '=') {
          if (len < 4 || buf[after + 3] != ':') return fail("a verbatim string without its format");
          set_text(after + 4, len - 4);
        } else {
          set_text(after, len);
        }
        after += len + 2;
        break;
      }
      case '*':
      case '%':
      case '~':
      case '>': {
        std::int64_t n = 0;
        if (!parse_signed(line, n) || n < -1) return fail("an aggregate count that is not a number");
        if (n == -1) {
          if (type != '*') return fail("a negative count");
          node.kind = ReplyKind::Nil;
          break;
        }
        if (stack_.size() >= kMaxNesting) return fail("replies nested deeper than 64 levels");
        node.kind = type == '*'   ? ReplyKind::Array
                    : type == '%' ? ReplyKind::Map
                    : type == '~' ? ReplyKind::Set
                                  : ReplyKind::Push;
        const std::uint64_t count = static_cast<std::uint64_t>(n);
        // Each element takes three bytes at least, so a count the bytes left
        // under the cap cannot hold is refused before anything is reserved.
        const std::uint64_t left = kReplyCap - std::min(kReplyCap, after - start_);
        if (count > left / 3 || (type == '%' && count > left / 6)) {
          return fail("an aggregate of " + std::to_string(count) + " elements, more than the reply limit allows");
        }
        // A map's count is in pairs, so "%2" expects four children. An empty aggregate is treated
        // as a leaf, since a frame starting at zero would wrap around when finish_element
        // decrements it.
        elements = type == '%' ? count * 2 : count;
        node.bits = elements;
        aggregate = elements != 0;
        break;
      }
      case '|': return fail("attribute replies are not read");
      default: return fail("an unknown reply type byte " + std::to_string(static_cast<unsigned char>(type)));
    }
    if (after - start_ > kReplyCap) return fail("a reply larger than 256 MiB");
    nodes_.push_back(node);
    pos_ = scanned_ = after;
    // An aggregate is not finished yet, so its next index is filled in by finish_element once its
    // last child closes.
    if (aggregate) {
      stack_.push_back(Frame{static_cast<std::uint32_t>(nodes_.size() - 1), elements});
      continue;
    }
    nodes_.back().next = static_cast<std::uint32_t>(nodes_.size());
    finish_element();
  }
  return Status::Done;
}

// Appends to the output without clearing it, so several commands can be gathered in one buffer.
// Lengths are byte counts, so an argument may itself contain CR LF or zero bytes.
void encode_command(std::span<const std::string_view> args, std::string& out) {
  out += '*';
  out += std::to_string(args.size());
  out += "\r\n";
  for (std::string_view a : args) {
    out += '$';
    out += std::to_string(a.size());
    out += "\r\n";
    out += a;
    out += "\r\n";
  }
}

}  // namespace vesko::redis
