// The Bolt client: sockets with bounded waits, chunked messages, PackStream.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "encoding/quote.hpp"
#include "platform/child.hpp"
#include "platform/wait.hpp"
#include "vesko-cypher/src/json_value.hpp"
#include "target/target.hpp"
#include "vesko-http/src/agent.hpp"
#include "vesko-memgraph/src/bolt.hpp"

namespace vesko::bolt {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kUserAgent = "vesko-memgraph/1";

// Reads n bytes (at most 8) as one big-endian number: 01 2C gives 300. There is no bounds check,
// so callers make sure that at + n lies within bytes. The unsigned char cast stops bytes from 80
// up from sign-extending into the higher bits.
std::uint64_t read_be(std::string_view bytes, std::size_t at, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// ---- PackStream writing (only what the client sends: texts, ints, maps) ----

void pack_be(std::string& out, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// Picks the shortest head for the length in bytes: below 16 it sits in the marker itself, so db
// becomes 82 64 62, while a text of 300 bytes starts with D1 01 2C.
void pack_text(std::string& out, std::string_view s) {
  if (s.size() < 16) {
    out += static_cast<char>(0x80 | s.size());
  } else if (s.size() < 256) {
    out += '\xd0';
    pack_be(out, s.size(), 1);
  } else if (s.size() < 65536) {
    out += '\xd1';
    pack_be(out, s.size(), 2);
  } else {
    out += '\xd2';
    pack_be(out, s.size(), 4);
  }
  out += s;
}

// Values from -16 to 127 are their own marker byte, so -1 is FF. Everything else takes the full
// 8-byte form, which is longer than some values need but just as valid.
void pack_int(std::string& out, std::int64_t v) {
  if (v >= -16 && v < 128) {
    out += static_cast<char>(static_cast<std::int8_t>(v));
  } else {
    out += '\xcb';
    pack_be(out, static_cast<std::uint64_t>(v), 8);
  }
}

void pack_map_head(std::string& out, std::size_t n) { out += static_cast<char>(0xa0 | n); }  // n < 16 here

using Entry = std::pair<std::string_view, std::variant<std::string_view, std::int64_t>>;

// The fields must already be packed; they are only joined here. Their count goes into the low four
// bits of the first byte, so a message holds at most 15: RUN with three fields starts B3 10.
std::string message(std::uint8_t tag, std::initializer_list<std::string> fields) {
  std::string out;
  out += static_cast<char>(0xb0 | fields.size());
  out += static_cast<char>(tag);
  for (const auto& f : fields) out += f;
  return out;
}

std::string map_of(std::initializer_list<Entry> entries) {
  std::string out;
  pack_map_head(out, entries.size());
  for (const auto& [k, v] : entries) {
    pack_text(out, k);
    if (const auto* s = std::get_if<std::string_view>(&v)) {
      pack_text(out, *s);
    } else {
      pack_int(out, std::get<std::int64_t>(v));
    }
  }
  return out;
}

std::string text_of(std::string_view s) {
  std::string out;
  pack_text(out, s);
  return out;
}

// ---- PackStream reading ----

void append_json(const Value& v, std::string& out) {
  if (v.is_record()) {
    out += '{';
    bool first = true;
    for (const Field& f : v.record()) {
      if (!first) out += ',';
      first = false;
      value::append_json_quoted(f.name, out);
      out += ':';
      append_json(f.value, out);
    }
    out += '}';
  } else if (v.is_list()) {
    out += '[';
    bool first = true;
    for (const Value& item : v.list()) {
      if (!first) out += ',';
      first = false;
      append_json(item, out);
    }
    out += ']';
  } else {
    cypher::append_value_json(v, out);
  }
}

}  // namespace

// Lists stay lists, but a map at any level turns into one JSON text with all that lies below it: a
// list of 1 and {a: 2} becomes a list of 1 and the text {"a":2}. Scalars pass through unchanged.
Value answer_value(const Value& v) {
  if (v.is_record()) {
    std::string json;
    append_json(v, json);
    return Value::of_text(json);
  }
  if (v.is_list()) {
    std::vector<Value> items;
    items.reserve(v.list().size());
    for (const Value& item : v.list()) items.push_back(answer_value(item));
    return value::share_list(std::move(items));
  }
  return v;
}

namespace {

// Sorts by name so that the order does not depend on the server; the sort is stable, so a repeated
// key keeps its order of arrival. A cell that is no map is an error, which fails the whole reply.
std::expected<Properties, std::string> as_properties(Cell&& cell) {
  auto* v = std::get_if<Value>(&cell);
  if (v == nullptr || !v->is_record()) return std::unexpected("a property map was expected");
  Properties out;
  out.reserve(v->record().size());
  for (const Field& f : v->record()) out.emplace_back(f.name, answer_value(f.value));
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

std::string two_digits(int v) {
  std::string s = std::to_string(v);
  return s.size() < 2 ? "0" + s : s;
}

// Days since 1970-01-01 as YYYY-MM-DD (civil-from-days).
std::string date_text(std::int64_t days) {
  // Moves the start to 1 March of year 0, so that a leap day falls at the end of its year. An
  // input of 0 becomes 719468: era 4, year 369 of the era and day 306 of that year, which is month
  // 10 counted from March, and so 1 January 1970.
  days += 719468;
  // Division truncates towards zero, so negative days are shifted first to round down; otherwise a
  // shifted day of -1 would land in era 0.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close the March-based year, so they belong to the next calendar year.
  if (m <= 2) ++y;
  return std::to_string(y) + "-" + two_digits(m) + "-" + two_digits(d);
}

}  // namespace

const Cell* Result::cell(const std::vector<Cell>& row, std::string_view field) const {
  // The first field of that name wins. A row shorter than the field list counts as lacking the
  // field. The pointer goes into row and lives no longer than it.
  for (std::size_t i = 0; i < fields.size() && i < row.size(); ++i) {
    if (fields[i] == field) return &row[i];
  }
  return nullptr;
}

// Maps become flat [key, value, ...] lists; callers that want a map read
// pairs (values of answers keep maps as their compact JSON text).
std::expected<Cell, std::string> unpack(std::string_view b, std::size_t& at, int depth) {
  // The bytes decide how deep this recurses: without the limit, a run of one-item list markers
  // would take one call per byte and could exhaust the stack.
  if (depth > kMaxDepth) return std::unexpected("PackStream nesting deeper than 64 levels");
  if (at >= b.size()) return std::unexpected("PackStream value cut short");
  // Subtracting keeps the test from overflowing for a huge n. It relies on at never passing
  // b.size(), which holds because at moves only after a check.
  const auto need = [&](std::size_t n) { return b.size() - at >= n; };
  const unsigned char m = static_cast<unsigned char>(b[at++]);
  std::size_t size = 0;
  enum class Shape { Text, List, Map, Struct, Bytes } shape;
  if (m < 0x80) return Value::of_int(m);
  // F0 to FF are the numbers -16 to -1, read as a signed byte.
  if (m >= 0xf0) return Value::of_int(static_cast<std::int8_t>(m));
  if ((m & 0xf0) == 0x80) {
    shape = Shape::Text, size = m & 0x0f;
  } else if ((m & 0xf0) == 0x90) {
    shape = Shape::List, size = m & 0x0f;
  } else if ((m & 0xf0) == 0xa0) {
    shape = Shape::Map, size = m & 0x0f;
  } else if ((m & 0xf0) == 0xb0) {
    shape = Shape::Struct, size = m & 0x0f;
  } else {
    switch (m) {
      case 0xc0: return Value();
      case 0xc2: return Value::of_bool(false);
      case 0xc3: return Value::of_bool(true);
      case 0xc1: {
        if (!need(8)) return std::unexpected("PackStream float cut short");
        const double d = std::bit_cast<double>(read_be(b, at, 8));
        at += 8;
        return Value::of_float(d);
      }
      case 0xc8: case 0xc9: case 0xca: case 0xcb: {
        const std::size_t n = std::size_t{1} << (m - 0xc8);
        if (!need(n)) return std::unexpected("PackStream integer cut short");
        std::uint64_t raw = read_be(b, at, n);
        at += n;
        // Sign-extend from n bytes.
        const int shift = static_cast<int>(64 - 8 * n);
        // The left shift puts the sign bit of the short number on top and the right shift copies
        // it down: C8 D6 gives raw 214, a shift of 56 and the result -42.
        return Value::of_int(static_cast<std::int64_t>(raw << shift) >> shift);
      }
      case 0xcc: case 0xcd: case 0xce: shape = Shape::Bytes; break;
      case 0xd0: case 0xd1: case 0xd2: shape = Shape::Text; break;
      case 0xd4: case 0xd5: case 0xd6: shape = Shape::List; break;
      case 0xd8: case 0xd9: case 0xda: shape = Shape::Map; break;
      default: return std::unexpected("unknown PackStream marker " + std::to_string(m));
    }
    // The low two bits of these markers select a size field of 1, 2 or 4 bytes: D1 has 1 there, so
    // 2 bytes are read.
    const std::size_t n = std::size_t{1} << (m & 0x03);
    if (!need(n)) return std::unexpected("PackStream size cut short");
    size = read_be(b, at, n);
    at += n;
  }
  switch (shape) {
    case Shape::Text:
    case Shape::Bytes: {
      if (!need(size)) return std::unexpected("PackStream text cut short");
      // Byte strings come through here too and become text values with the same bytes, whether or
      // not those are UTF-8.
      Value v = Value::of_text(b.substr(at, size));
      at += size;
      return v;
    }
    case Shape::List:
    case Shape::Map: {
      // A map's size counts pairs, so 3 pairs are 6 items. The check below comes before reserve,
      // so a false size cannot claim memory.
      const std::size_t count = shape == Shape::Map ? size * 2 : size;
      // Each item takes at least one byte: a size past the rest is a lie.
      if (count > b.size() - at) return std::unexpected("PackStream list longer than its message");
      std::vector<Value> items;
      items.reserve(count);
      for (std::size_t i = 0; i < count; ++i) {
        auto item = unpack(b, at, depth + 1);
        if (!item) return item;
        if (auto* v = std::get_if<Value>(&*item)) {
          items.push_back(std::move(*v));
        } else {
          items.push_back(Value());  // graph structures inside lists are not kept
        }
      }
      if (shape == Shape::Map) {
        // Items alternate between key and value; the pairs become fields in the order sent,
        // repeated keys included.
        Record fields;
        fields.reserve(size);
        for (std::size_t i = 0; i + 1 < items.size(); i += 2) {
          if (!items[i].is_text()) return std::unexpected("a PackStream map key that is not text");
          fields.push_back(Field{std::string(items[i].text()), std::move(items[i + 1])});
        }
        return Value::of_record(std::move(fields));
      }
      return value::share_list(std::move(items));
    }
    case Shape::Struct: {
      if (!need(1)) return std::unexpected("PackStream structure cut short");
      const unsigned char tag = static_cast<unsigned char>(b[at++]);
      std::vector<Cell> fields;
      fields.reserve(size);
      // Each field is read even if the tag is not handled below, so that at ends behind the
      // structure and the next value starts in the right place.
      for (std::size_t i = 0; i < size; ++i) {
        auto f = unpack(b, at, depth + 1);
        if (!f) return f;
        fields.push_back(std::move(*f));
      }
      const auto int_at = [&](std::size_t i) -> std::optional<std::int64_t> {
        if (i >= fields.size()) return std::nullopt;
        auto* v = std::get_if<Value>(&fields[i]);
        if (v == nullptr || !v->is_int()) return std::nullopt;
        return v->int_value();
      };
      // Fields beyond the third, which newer protocol versions add, were read above and are
      // ignored. An id that is no integer becomes 0.
      if (tag == 0x4e && size >= 3) {  // Node
        Node n;
        n.id = int_at(0).value_or(0);
        if (auto* labels = std::get_if<Value>(&fields[1]); labels != nullptr && labels->is_list()) {
          for (const Value& l : labels->list()) {
            if (l.is_text()) n.labels.emplace_back(l.text());
          }
        }
        auto props = as_properties(std::move(fields[2]));
        if (!props) return std::unexpected(props.error());
        n.properties = std::move(*props);
        return n;
      }
      if (tag == 0x52 && size >= 5) {  // Relationship
        Relationship r;
        r.id = int_at(0).value_or(0);
        r.start = int_at(1).value_or(0);
        r.end = int_at(2).value_or(0);
        if (auto* t = std::get_if<Value>(&fields[3]); t != nullptr && t->is_text()) r.type = std::string(t->text());
        auto props = as_properties(std::move(fields[4]));
        if (!props) return std::unexpected(props.error());
        r.properties = std::move(*props);
        return r;
      }
      if (tag == 0x44 && size == 1) {  // Date
        if (auto days = int_at(0)) return Value::of_text(date_text(*days));
      }
      // Other structures (times, durations, points, paths) have no value here.
      return Value();
    }
  }
  return Value();
}

struct Client::Impl {
  // -1 means closed. A broken exchange sets it, and run refuses to work from then on.
  int fd = -1;
  std::uint64_t timeout_secs = http::kDefaultTimeoutSecs;
  std::string database;
  std::uint32_t version = 0;  // major << 8 | minor
  std::string inbox;          // bytes read and not yet used
  std::size_t answer_bytes = 0;  // of the current query's replies
  // The password: a server's FAILURE text may echo it.
  target::HeldSecrets secrets;
  std::string peer;  // the server, as messages name it
  // When the exchange under way (the handshake, or a query and all its
  // pages) runs out of time.
  Clock::time_point overdue = Clock::time_point::max();

  void start_exchange() { overdue = Clock::now() + platform::whole_exchange_limit(std::chrono::seconds(timeout_secs)); }

  ~Impl() {
    if (fd >= 0) {
      // GOODBYE, best effort: the server frees the session at once.
      const char goodbye[] = {0x00, 0x02, static_cast<char>(0xb0), 0x02, 0x00, 0x00};
      // The bytes are a two-byte length, the two-byte message and the empty end chunk. The flags
      // keep the call from blocking, or from raising SIGPIPE when the server is gone.
      [[maybe_unused]] auto n = ::send(fd, goodbye, sizeof goodbye, MSG_NOSIGNAL | MSG_DONTWAIT);
      ::close(fd);
    }
  }

  // Waits for the socket within the deadline, the lock released.
  std::expected<void, std::string> wait(short events, Clock::time_point deadline, std::string_view what) {
    // Two limits apply, the caller's for this step and overdue for the whole exchange. The earlier
    // one ends the wait, and the clock then tells which one the message should name.
    switch (platform::wait_for(fd, events, std::min(deadline, overdue))) {
      case platform::Waited::Ready: return {};
      case platform::Waited::TimedOut:
        if (Clock::now() >= overdue) {
          return std::unexpected(
              peer + ": the answer " +
              platform::unfinished_within(platform::whole_exchange_limit(std::chrono::seconds(timeout_secs))));
        }
        return std::unexpected(peer + ": " + platform::no_within(std::chrono::seconds(timeout_secs), what));
      // connect and run compare with this exact text to pass it on without the server's name.
      case platform::Waited::Stopped: return std::unexpected("interrupted");
      case platform::Waited::Failed: break;
    }
    return std::unexpected(std::string("waiting: ") + std::strerror(errno));
  }

  std::expected<void, std::string> send_all(std::string_view bytes) {
    // One deadline covers all the bytes, unlike fill, which starts a new one before each wait.
    const auto deadline = Clock::now() + std::chrono::seconds(timeout_secs);
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        if (auto ok = wait(POLLOUT, deadline, "room to send"); !ok) return ok;
        continue;
      }
      return std::unexpected(std::string("sending: ") + std::strerror(errno));
    }
    return {};
  }

  // At least `n` bytes in the inbox, each read waiting at most the limit.
  std::expected<void, std::string> fill(std::size_t n) {
    char buffer[65536];
    // This may read past n; what follows stays in inbox for the next call. Because every wait
    // starts a new limit, a server that sends a byte now and then is stopped only by overdue.
    while (inbox.size() < n) {
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got > 0) {
        inbox.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      if (got == 0) return std::unexpected("the server closed the connection");
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
        if (auto ok = wait(POLLIN, Clock::now() + std::chrono::seconds(timeout_secs), "answer"); !ok) return ok;
        continue;
      }
      return std::unexpected(std::string("receiving: ") + std::strerror(errno));
    }
    return {};
  }

  std::expected<void, std::string> send_message(std::string_view body) {
    std::string out;
    // Counts two bytes for each chunk's length and two for the end mark: 70000 bytes go out as
    // chunks of 65535 and 4465, 70006 bytes in all.
    out.reserve(body.size() + 4 + body.size() / 65535 * 2);
    while (!body.empty()) {
      const std::size_t n = std::min<std::size_t>(body.size(), 65535);
      pack_be(out, n, 2);
      out += body.substr(0, n);
      body.remove_prefix(n);
    }
    // The length is given because a view made from the literal alone would stop at the first zero
    // and be empty.
    out += std::string_view("\0\0", 2);
    return send_all(out);
  }

  // One message (its chunks joined), at most kMessageCap bytes.
  std::expected<std::string, std::string> read_message() {
    std::string body;
    while (true) {
      if (auto ok = fill(2); !ok) return std::unexpected(ok.error());
      const std::size_t n = read_be(inbox, 0, 2);
      if (n == 0) {
        inbox.erase(0, 2);
        if (body.empty()) continue;  // a keep-alive between messages
        return body;
      }
      // Both caps are checked before the chunk's bytes are waited for, so an oversized message is
      // never gathered in full.
      if (body.size() + n > kMessageCap) return std::unexpected("a Bolt message exceeds 268435456 bytes");
      // All the rows of one answer are kept, so they share the same cap.
      answer_bytes += n;
      if (answer_bytes > kMessageCap) return std::unexpected("a Bolt answer exceeds 268435456 bytes");
      // The chunk's length stays in inbox until the whole chunk has arrived; both are then removed
      // together.
      if (auto ok = fill(2 + n); !ok) return std::unexpected(ok.error());
      body.append(inbox, 2, n);
      inbox.erase(0, 2 + n);
    }
  }

  // For a record, fields holds the cells of one row; for other replies, the fields of the
  // structure itself.
  struct Reply {
    std::uint8_t tag = 0;
    std::vector<Cell> fields;
  };

  std::expected<Reply, std::string> read_reply() {
    auto body = read_message();
    if (!body) return std::unexpected(body.error());
    std::size_t at = 0;
    if (body->size() < 2 || (static_cast<unsigned char>((*body)[0]) & 0xf0) != 0xb0) {
      return std::unexpected("a Bolt reply that is not a structure");
    }
    const std::size_t n = static_cast<unsigned char>((*body)[0]) & 0x0f;
    Reply r;
    r.tag = static_cast<unsigned char>((*body)[1]);
    at = 2;
    if (r.tag == 0x71 && n == 1 && at < body->size()) {
      // A record's one field is the list of its cells, read as cells so that
      // nodes and relationships stay whole.
      const unsigned char m = static_cast<unsigned char>((*body)[at++]);
      std::size_t count = 0;
      if ((m & 0xf0) == 0x90) {
        count = m & 0x0f;
      } else if ((m == 0xd4 || m == 0xd5 || m == 0xd6) && body->size() - at >= (std::size_t{1} << (m & 3))) {
        const std::size_t w = std::size_t{1} << (m & 3);
        count = read_be(*body, at, w);
        at += w;
      } else {
        return std::unexpected("a Bolt record that is not a list");
      }
      if (count > body->size() - at) return std::unexpected("a Bolt record longer than its message");
      r.fields.reserve(count);
      for (std::size_t i = 0; i < count; ++i) {
        // Starts at depth 2, as the cell already lies in a structure and a list; the fields of
        // other replies start at 1. Map values become JSON text here, while nodes and
        // relationships stay as they are.
        auto f = unpack(*body, at, 2);
        if (!f) return std::unexpected(f.error());
        if (auto* v = std::get_if<Value>(&*f)) *f = answer_value(*v);
        r.fields.push_back(std::move(*f));
      }
      return r;
    }
    for (std::size_t i = 0; i < n; ++i) {
      auto f = unpack(*body, at, 1);
      if (!f) return std::unexpected(f.error());
      r.fields.push_back(std::move(*f));
    }
    return r;
  }

  // The value under `key` in a reply's metadata map (a flat list here).
  static const Value* meta(const Reply& r, std::string_view key) {
    // Null covers a reply without fields, a first field that is no map and a missing key alike.
    // The pointer goes into r, which must outlive it.
    if (r.fields.empty()) return nullptr;
    const auto* v = std::get_if<Value>(&r.fields[0]);
    if (v == nullptr || !v->is_record()) return nullptr;
    for (const Field& f : v->record()) {
      if (f.name == key) return &f.value;
    }
    return nullptr;
  }

  std::string failure_text(const Reply& r) const {
    // Without a code the text starts with the colon. Hiding comes before escaping and shortening,
    // which could alter a secret so that it no longer matches.
    const Value* code = meta(r, "code");
    const Value* msg = meta(r, "message");
    std::string out = code != nullptr && code->is_text() ? std::string(code->text()) : std::string();
    out += ": ";
    out += msg != nullptr && msg->is_text() ? std::string(msg->text()) : std::string("unknown error");
    // The server wrote it: bounded and escaped once its secrets are hidden.
    return server_text(secrets.hide(out));
  }

  // Expects SUCCESS; a FAILURE is reported with the server's words.
  std::expected<Reply, std::string> expect_success() {
    auto r = read_reply();
    if (!r) return r;
    if (r->tag == 0x70) return r;
    if (r->tag == 0x7f) return std::unexpected(failure_text(*r));
    return std::unexpected("unexpected Bolt reply " + std::to_string(r->tag));
  }
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// These are defaulted here, where Impl is complete, because unique_ptr needs the full type to
// destroy it. A moved-from Client has no Impl, so run must not be called on it.
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

// Resolves the name, tries the addresses in turn until one connects, agrees on a version and logs
// in; a Client exists only once all of this worked. On an early return the Impl closes the socket
// it holds.
std::expected<Client, std::string> Client::connect(Settings s) {
  auto impl = std::make_unique<Impl>();
  impl->timeout_secs = static_cast<std::uint64_t>(http::timeout_from_environment().count());
  impl->database = s.database;
  impl->secrets.add_login(s.user, s.password);
  impl->peer = platform::peer_name(excerpt(s.host), std::to_string(s.port));
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(s.port);
  int rc = 0;
  {
    // Name lookup can block for long, so the lock is given up for this block only.
    platform::LockReleased unlocked;
    rc = ::getaddrinfo(s.host.c_str(), port.c_str(), &hints, &found);
  }
  if (rc != 0) return std::unexpected("resolving " + s.host + ": " + ::gai_strerror(rc));
  std::string last = "no address for " + s.host;
  // All addresses share this deadline, so a slow first one leaves less time for the rest.
  const auto deadline = Clock::now() + std::chrono::seconds(http::kConnectTimeoutSecs);
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    impl->fd = fd;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    if (errno == EINPROGRESS) {
      // wait builds its message from timeout_secs, so the connect limit is put there for the
      // moment to make the text name the right number of seconds.
      const auto saved = impl->timeout_secs;
      impl->timeout_secs = http::kConnectTimeoutSecs;
      auto ok = impl->wait(POLLOUT, deadline, "connection");
      impl->timeout_secs = saved;
      int err = 0;
      socklen_t len = sizeof err;
      // Being writable only means that the attempt is over; SO_ERROR tells whether it worked.
      if (ok && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) break;
      last = ok ? "connecting to " + impl->peer + ": " + std::strerror(err) : ok.error();
    } else {
      last = "connecting to " + impl->peer + ": " + std::strerror(errno);
    }
    ::close(fd);
    // Keeps the destructor from closing the same descriptor again and lets the check after the
    // loop see that no address worked.
    impl->fd = -1;
  }
  ::freeaddrinfo(found);
  if (impl->fd < 0) return std::unexpected(last);
  // A failure of the handshake names the server it failed with.
  const auto failed = [&](std::string error) {
    // Errors from a timed-out wait already start with the server's name and must not get it twice.
    if (!error.starts_with(impl->peer) && error != "interrupted") error = impl->peer + ": " + error;
    return std::unexpected(std::move(error));
  };
  // RUN and PULL are small writes answered at once: without this, delayed
  // acknowledgements hold each PULL back.
  const int one = 1;
  ::setsockopt(impl->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // Handshake: 5.1 (LOGON), 5.0, 4.4.
  impl->start_exchange();
  std::string hello;
  pack_be(hello, 0x6060B017, 4);
  // Each offer is four bytes with the minor version before the major: 01 05 at the end is 5.1. The
  // handshake has four places, so the last one is filled with zero.
  pack_be(hello, 0x00000105, 4);
  pack_be(hello, 0x00000005, 4);
  pack_be(hello, 0x00000404, 4);
  pack_be(hello, 0, 4);
  if (auto ok = impl->send_all(hello); !ok) return failed(ok.error());
  if (auto ok = impl->fill(4); !ok) return failed(ok.error());
  const std::uint32_t v = static_cast<std::uint32_t>(read_be(impl->inbox, 0, 4));
  impl->inbox.erase(0, 4);
  // Swaps the low two bytes: an answer of 00 00 01 05 becomes 0501, that is 5.1. An answer of
  // zero, meaning no common version, fails the next check.
  impl->version = ((v & 0xff) << 8) | ((v >> 8) & 0xff);
  if (impl->version != 0x0501 && impl->version != 0x0500 && impl->version != 0x0404) {
    return failed("the server offers no Bolt version this client speaks");
  }
  const bool named = !s.user.empty();
  const std::string_view scheme = named ? "basic" : "none";
  std::string hello_msg;
  // From 5.1 on the credentials travel in a separate LOGON after HELLO; before that, HELLO carries
  // them itself.
  if (impl->version >= 0x0501) {
    hello_msg = message(0x01, {map_of({{"user_agent", kUserAgent}})});
  } else if (named) {
    hello_msg = message(0x01, {map_of({{"user_agent", kUserAgent}, {"scheme", scheme}, {"principal", s.user},
                                       {"credentials", s.password}})});
  } else {
    hello_msg = message(0x01, {map_of({{"user_agent", kUserAgent}, {"scheme", scheme}})});
  }
  if (auto ok = impl->send_message(hello_msg); !ok) return failed(ok.error());
  if (auto ok = impl->expect_success(); !ok) return failed(ok.error());
  if (impl->version >= 0x0501) {
    const std::string logon =
        named ? message(0x6a, {map_of({{"scheme", scheme}, {"principal", s.user}, {"credentials", s.password}})})
              : message(0x6a, {map_of({{"scheme", scheme}})});
    if (auto ok = impl->send_message(logon); !ok) return failed(ok.error());
    if (auto ok = impl->expect_success(); !ok) return failed(ok.error());
  }
  return Client(std::move(impl));
}

std::expected<Result, std::string> Client::run(std::string_view query) {
  Impl& c = *impl_;
  if (c.fd < 0) return std::unexpected("the connection is closed");
  const std::string run = message(0x10, {text_of(query), map_of({}), map_of({{"db", c.database}})});
  const std::string pull = message(0x3f, {map_of({{"n", kPullSize}})});
  // After such an error, replies may still be under way and the next query would take them for its
  // own, so the connection is given up.
  const auto broken = [&](std::string error) -> std::expected<Result, std::string> {
    ::close(c.fd);
    c.fd = -1;
    // A failure of the exchange names the server it failed with.
    if (!error.starts_with(c.peer) && error != "interrupted") error = c.peer + ": " + error;
    return std::unexpected(std::move(error));
  };
  c.answer_bytes = 0;
  c.start_exchange();
  // RUN and the first PULL go out before any reply is read, which saves a round trip. The reply to
  // PULL must therefore be read even if RUN failed.
  if (auto ok = c.send_message(run); !ok) return broken(ok.error());
  if (auto ok = c.send_message(pull); !ok) return broken(ok.error());
  Result result;
  std::optional<std::string> failure;
  auto head = c.read_reply();
  if (!head) return broken(head.error());
  if (head->tag == 0x7f) {
    failure = c.failure_text(*head);
  } else if (head->tag == 0x70) {
    if (const Value* fields = Impl::meta(*head, "fields"); fields != nullptr && fields->is_list()) {
      // A name that is no text becomes empty instead of being skipped, so that names and cells
      // stay at matching positions.
      for (const Value& f : fields->list()) result.fields.emplace_back(f.is_text() ? f.text() : "");
    }
  } else {
    return broken("unexpected Bolt reply " + std::to_string(head->tag));
  }
  while (true) {
    auto r = c.read_reply();
    if (!r) return broken(r.error());
    if (r->tag == 0x7e) break;  // IGNORED: the PULL after a failed RUN
    // A failure may also come after some rows; those are then dropped, as only the failure is
    // returned.
    if (r->tag == 0x7f) {
      failure = c.failure_text(*r);
      break;
    }
    if (r->tag == 0x71) {
      if (!failure) result.rows.push_back(std::move(r->fields));
      continue;
    }
    if (r->tag == 0x70) {
      // The rows of one page are followed by a SUCCESS; only a has_more that is true asks for the
      // next page, and a missing one ends the answer.
      const Value* more = Impl::meta(*r, "has_more");
      if (more != nullptr && more->is_bool() && more->bool_value()) {
        if (auto ok = c.send_message(pull); !ok) return broken(ok.error());
        continue;
      }
      break;
    }
    return broken("unexpected Bolt reply " + std::to_string(r->tag));
  }
  if (failure) {
    // RESET clears the failed state so the connection serves the next query.
    if (auto ok = c.send_message(message(0x0f, {})); !ok) return broken(*failure);
    // Skips whatever arrives before the answer to RESET. If the connection breaks meanwhile, the
    // caller still gets the query's own failure and not the read error.
    while (true) {
      auto r = c.read_reply();
      if (!r) return broken(*failure);
      if (r->tag == 0x70 || r->tag == 0x7f) break;
    }
    return std::unexpected(*failure);
  }
  return result;
}

}  // namespace vesko::bolt
