#include "vesko-redis/src/redis_adapter.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <unordered_set>

#include "encoding/quote.hpp"
#include "encoding/utf8.hpp"
#include "error/interrupt.hpp"
#include "platform/wait.hpp"
#include "target/target.hpp"
#include "vesko-redis/src/payload.hpp"

namespace vesko::redis {

namespace {

constexpr std::uint32_t kNone = UINT32_MAX;
// Node ids stay below this; a read that would pass it is refused.
constexpr std::uint64_t kMaxNodes = UINT32_MAX - 1;

enum class Kind : std::uint8_t { Root, Key, Field, Item, Member, Entry };

enum : std::uint8_t { kLoaded = 1, kChildrenSet = 2 };

// A key's type as the server named it.
enum class Type : std::uint8_t { Unknown, String, List, Set, ZSet, Hash, Stream, None, Other };

Type type_of_word(std::string_view w) {
  if (w == "string") return Type::String;
  if (w == "list") return Type::List;
  if (w == "set") return Type::Set;
  if (w == "zset") return Type::ZSet;
  if (w == "hash") return Type::Hash;
  if (w == "stream") return Type::Stream;
  if (w == "none") return Type::None;
  return Type::Other;
}

std::string_view word_of_type(Type t) {
  switch (t) {
    case Type::String: return "string";
    case Type::List: return "list";
    case Type::Set: return "set";
    case Type::ZSet: return "zset";
    case Type::Hash: return "hash";
    case Type::Stream: return "stream";
    case Type::None: return "none";
    default: return "";
  }
}

struct Node {
  const char* name = nullptr;  // null: no name
  std::uint32_t name_len = 0;
  std::uint32_t parent = kNone;
  std::uint32_t path_begin = 0;  // key-name children, in path_children
  std::uint32_t path_count = 0;
  std::uint32_t content_first = 0;  // consecutive content children
  std::uint32_t content_count = 0;
  std::uint32_t ref = kNone;  // Key: the key's index; content nodes: their ContentRef
  Kind kind = Kind::Root;
  std::uint8_t flags = 0;
  std::string_view name_view() const { return {name, name_len}; }
};

struct StreamEntry {
  std::string id;
  std::int64_t millis = 0;
  Payload fields;  // Fields, sorted by name
};

struct SortedSet {
  std::vector<std::string> members;
  std::vector<double> scores;
};

struct ContentRef {
  const Payload* payload = nullptr;     // Field, Item
  const StreamEntry* entry = nullptr;   // Entry
  double score = 0;                     // Member
};

// What one read of a key gave.
struct Content {
  Type type = Type::None;
  Payload payload;  // String (its text read), Hash (Fields), List and Set (Items)
  SortedSet zset;
  std::vector<StreamEntry> entries;
};

bool parse_i64(std::string_view s, std::int64_t& out) {
  const char* b = s.data();
  const char* e = b + s.size();
  if (b != e && *b == '+') ++b;
  if (b == e || *b == '+') return false;
  auto [end, ec] = std::from_chars(b, e, out);
  return ec == std::errc{} && end == e;
}

// A bulk or simple string as text, invalid sequences replaced.
std::optional<std::string> lossy_text(const Reply& r) {
  if (!r.is(ReplyKind::Bulk) && !r.is(ReplyKind::Simple)) return std::nullopt;
  const std::string_view t = r.text();
  if (utf8::valid(t)) return std::string(t);
  std::string out;
  out.reserve(t.size() + 8);
  for (std::size_t i = 0; i < t.size();) utf8::append(out, utf8::next(t, i));
  return out;
}

std::optional<StreamEntry> parse_stream_entry(const Reply& element) {
  if (!element.is(ReplyKind::Array) || element.size() < 1) return std::nullopt;
  auto id = lossy_text(element.at(0));
  if (!id) return std::nullopt;
  // The milliseconds end at the first "-" after a leading sign, so that ids
  // before 1970 ("-1500-0") read.
  const std::string_view head = std::string_view(*id).substr(0, id->find('-', 1));
  StreamEntry out;
  if (!parse_i64(head, out.millis)) return std::nullopt;
  if (element.size() < 2) return std::nullopt;
  const Reply list = element.at(1);
  if (!list.is(ReplyKind::Array)) return std::nullopt;
  out.id = std::move(*id);
  std::vector<std::pair<std::string, Payload>> pairs;
  std::optional<std::string> pending;
  bool pending_ok = false;
  std::uint64_t i = 0;
  list.each([&](const Reply& item) {
    if (i++ % 2 == 0) {
      pending = lossy_text(item);
      pending_ok = pending.has_value();
      return;
    }
    auto value = lossy_text(item);
    if (pending_ok && value) pairs.emplace_back(std::move(*pending), payload_from_text(*value));
    pending.reset();
    pending_ok = false;
  });
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  out.fields.kind = Payload::Kind::Fields;
  out.fields.names.reserve(pairs.size());
  out.fields.items.reserve(pairs.size());
  for (auto& [name, value] : pairs) {
    out.fields.names.push_back(std::move(name));
    out.fields.items.push_back(std::move(value));
  }
  return out;
}

}  // namespace

struct RedisAdapter::State {
  explicit State(RedisUrl url, Limits limits) : conn(std::move(url), limits) {}

  Connection conn;
  // Key names: the bytes as received, and sorted, distinct views into them.
  std::string key_bytes;
  std::vector<std::string_view> keys;
  std::vector<std::uint32_t> key_nodes;  // per key: its node
  std::vector<Type> types;               // per key; Unknown until asked
  std::unordered_map<std::uint32_t, std::string> other_types;

  std::vector<Node> nodes;
  std::vector<std::uint32_t> path_children;
  std::vector<ContentRef> refs;
  std::deque<Payload> payloads;
  std::deque<SortedSet> zsets;
  std::deque<std::vector<StreamEntry>> streams;

  const Node* node(NodeId id) const { return id < nodes.size() ? &nodes[id] : nullptr; }
  std::uint32_t key_index(NodeId id) const {
    const Node* n = node(id);
    return n != nullptr && n->kind == Kind::Key ? n->ref : kNone;
  }

  void diagnostic(std::string_view command, std::uint32_t key, std::string_view message) const {
    std::string text = "redis: ";
    text += command;
    text += ' ';
    text += keys[key];
    text += ": ";
    text += message;
    value::record_diagnostic(conn.hide(text));
  }

  // Sends the command (its first word names it in messages) for key k: the
  // reply when it is of one of the kinds; otherwise none, and the diagnostic
  // "redis: {COMMAND} {key}: {why}".
  std::optional<Reply> ask(std::uint32_t k, std::initializer_list<std::string_view> args,
                           std::initializer_list<ReplyKind> kinds) {
    // A run already refused (a server that timed out or failed a moment
    // ago) gains nothing from another command: each would cost its own wait.
    if (value::run_refused()) return std::nullopt;
    const std::string_view command = *args.begin();
    auto r = conn.command(args);
    if (!r) {
      diagnostic(command, k, r.error());
      return std::nullopt;
    }
    if (std::find(kinds.begin(), kinds.end(), r->kind()) == kinds.end()) {
      diagnostic(command, k, "a reply of another shape: " + r->describe());
      return std::nullopt;
    }
    return *r;
  }

  // The type word, asked once and kept; none (with a diagnostic) when the
  // server could not say, and then nothing is kept.
  std::optional<Type> key_type(std::uint32_t k) {
    if (types[k] != Type::Unknown) return types[k];
    auto r = ask(k, {"TYPE", keys[k]}, {ReplyKind::Simple, ReplyKind::Bulk});
    if (!r) return std::nullopt;
    const std::string_view word = r->text();
    const Type t = type_of_word(word);
    if (t == Type::Other) other_types.emplace(k, std::string(word));
    types[k] = t;
    return t;
  }

  std::string type_word(std::uint32_t k, Type t) const {
    if (t == Type::Other) {
      auto it = other_types.find(k);
      return it == other_types.end() ? std::string() : it->second;
    }
    return std::string(word_of_type(t));
  }

  // The string key's value, read now. A key gone since its type was read
  // reads as the empty text.
  std::optional<Payload> read_string(std::uint32_t k) {
    auto r = ask(k, {"GET", keys[k]}, {ReplyKind::Bulk, ReplyKind::Simple, ReplyKind::Nil});
    if (!r) return std::nullopt;
    if (r->is(ReplyKind::Nil)) return Payload::plain(Value::of_text(""));
    return payload_from_bytes(r->text());
  }

  // The texts of an aggregate reply, or the reason one is not a text.
  static std::expected<std::vector<std::string_view>, std::string> texts(const Reply& r) {
    std::vector<std::string_view> out;
    out.reserve(r.size());
    bool ok = true;
    r.each([&](const Reply& item) {
      ok = ok && (item.is(ReplyKind::Bulk) || item.is(ReplyKind::Simple));
      out.push_back(item.text());
    });
    if (!ok) return std::unexpected(std::string("an element that is not a string"));
    return out;
  }

  // A hash: its fields sorted by name (stable), values read as texts.
  std::optional<Payload> read_hash(std::uint32_t k) {
    auto r = ask(k, {"HGETALL", keys[k]}, {ReplyKind::Array, ReplyKind::Map});
    if (!r) return std::nullopt;
    auto items = texts(*r);
    std::string why = !items ? items.error() : items->size() % 2 != 0 ? "an odd number of elements" : "";
    std::vector<std::pair<std::string_view, std::string_view>> pairs;
    if (why.empty()) {
      pairs.reserve(items->size() / 2);
      for (std::size_t i = 0; i + 1 < items->size(); i += 2) {
        if (!utf8::valid((*items)[i])) why = "a field name that is not valid UTF-8";
        pairs.emplace_back((*items)[i], (*items)[i + 1]);
      }
    }
    if (!why.empty()) {
      diagnostic("HGETALL", k, why);
      return std::nullopt;
    }
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Payload out;
    out.kind = Payload::Kind::Fields;
    out.names.reserve(pairs.size());
    out.items.reserve(pairs.size());
    for (const auto& [n, v] : pairs) {
      out.names.emplace_back(n);
      out.items.push_back(payload_from_bytes(v));
    }
    return out;
  }

  // A list in its order, or a set sorted by member bytes.
  std::optional<Payload> read_elements(std::uint32_t k, Type type) {
    const bool list = type == Type::List;
    const std::string_view command = list ? "LRANGE" : "SMEMBERS";
    auto r = list ? ask(k, {"LRANGE", keys[k], "0", "-1"}, {ReplyKind::Array})
                  : ask(k, {"SMEMBERS", keys[k]}, {ReplyKind::Array, ReplyKind::Set});
    if (!r) return std::nullopt;
    auto items = texts(*r);
    if (!items) {
      diagnostic(command, k, items.error());
      return std::nullopt;
    }
    if (!list) std::sort(items->begin(), items->end());
    Payload out;
    out.kind = Payload::Kind::Items;
    out.items.reserve(items->size());
    for (std::string_view item : *items) out.items.push_back(payload_from_bytes(item));
    return out;
  }

  // A sorted set: (member, score) pairs in the server's order.
  std::optional<SortedSet> read_zset(std::uint32_t k) {
    auto r = ask(k, {"ZRANGE", keys[k], "0", "-1", "WITHSCORES"}, {ReplyKind::Array});
    if (!r) return std::nullopt;
    SortedSet out;
    std::string why = r->size() % 2 != 0 ? "an odd number of elements" : "";
    std::uint64_t i = 0;
    r->each([&](const Reply& item) {
      if (!why.empty()) return;
      if (i++ % 2 == 0) {
        if (!item.is(ReplyKind::Bulk) && !item.is(ReplyKind::Simple)) {
          why = "a member that is not a string";
        } else if (!utf8::valid(item.text())) {
          why = "a member that is not valid UTF-8";
        } else {
          out.members.emplace_back(item.text());
        }
        return;
      }
      double score = 0;
      if (item.is(ReplyKind::Double)) {
        score = item.number();
      } else {
        const std::string_view t = item.text();
        auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), score);
        if (!item.is(ReplyKind::Bulk) || ec != std::errc{} || end != t.data() + t.size()) {
          why = "a score that is not a number";
          return;
        }
      }
      out.scores.push_back(score);
    });
    if (!why.empty()) {
      diagnostic("ZRANGE", k, why);
      return std::nullopt;
    }
    return out;
  }

  // A stream's entries in the server's order; an entry of another shape is
  // passed over.
  std::optional<std::vector<StreamEntry>> read_stream(std::uint32_t k) {
    auto r = ask(k, {"XRANGE", keys[k], "-", "+"}, {ReplyKind::Array});
    if (!r) return std::nullopt;
    std::vector<StreamEntry> out;
    out.reserve(r->size());
    r->each([&](const Reply& element) {
      if (auto e = parse_stream_entry(element)) out.push_back(std::move(*e));
    });
    return out;
  }

  // The key's content, read now; none (with a diagnostic) on failure.
  std::optional<Content> read_content(std::uint32_t k) {
    const auto type = key_type(k);
    if (!type) return std::nullopt;
    Content c;
    c.type = *type;
    switch (*type) {
      case Type::String:
      case Type::Hash:
      case Type::List:
      case Type::Set: {
        auto p = *type == Type::String ? read_string(k) : *type == Type::Hash ? read_hash(k) : read_elements(k, *type);
        if (!p) return std::nullopt;
        c.payload = std::move(*p);
        return c;
      }
      case Type::ZSet: {
        auto z = read_zset(k);
        if (!z) return std::nullopt;
        c.zset = std::move(*z);
        return c;
      }
      case Type::Stream: {
        auto e = read_stream(k);
        if (!e) return std::nullopt;
        c.entries = std::move(*e);
        return c;
      }
      default: return c;  // none, or a type not read: no content
    }
  }

  // Appends one content node; false (with a diagnostic) past the id space.
  bool room_for(std::uint64_t more, std::uint32_t k) {
    if (nodes.size() + more <= kMaxNodes) return true;
    diagnostic("reading", k, "the document passes 4294967294 nodes");
    return false;
  }

  std::uint32_t append(Kind kind, std::uint32_t parent, std::string_view name, bool named, ContentRef ref) {
    Node n;
    n.kind = kind;
    n.parent = parent;
    if (named) {
      n.name = name.data();
      n.name_len = static_cast<std::uint32_t>(name.size());
    }
    n.ref = static_cast<std::uint32_t>(refs.size());
    refs.push_back(ref);
    nodes.push_back(n);
    return static_cast<std::uint32_t>(nodes.size() - 1);
  }

  // Appends one node per member or element of a Fields or Items payload.
  void append_payload_children(std::uint32_t parent, const Payload& p) {
    const std::uint32_t first = static_cast<std::uint32_t>(nodes.size());
    if (p.kind == Payload::Kind::Fields) {
      for (std::size_t i = 0; i < p.items.size(); ++i) {
        append(Kind::Field, parent, p.names[i], true, ContentRef{&p.items[i], nullptr, 0});
      }
    } else if (p.kind == Payload::Kind::Items) {
      for (const Payload& item : p.items) append(Kind::Item, parent, {}, false, ContentRef{&item, nullptr, 0});
    }
    nodes[parent].content_first = first;
    nodes[parent].content_count = static_cast<std::uint32_t>(nodes.size() - first);
  }

  // Reads a key node's content once; when the read fails nothing is kept,
  // and the next call reads again.
  void load(std::uint32_t id) {
    const std::uint32_t k = nodes[id].ref;
    auto content = read_content(k);
    if (!content) return;
    std::uint64_t count = content->payload.items.size() + content->zset.members.size() + content->entries.size();
    if (!room_for(count, k)) return;
    const std::uint32_t first = static_cast<std::uint32_t>(nodes.size());
    switch (content->type) {
      case Type::String:
      case Type::Hash:
      case Type::List:
      case Type::Set:
        if (content->payload.kind != Payload::Kind::Plain) {
          payloads.push_back(std::move(content->payload));
          append_payload_children(id, payloads.back());
        }
        break;
      case Type::ZSet: {
        zsets.push_back(std::move(content->zset));
        const SortedSet& z = zsets.back();
        for (std::size_t i = 0; i < z.members.size(); ++i) {
          append(Kind::Member, id, z.members[i], true, ContentRef{nullptr, nullptr, z.scores[i]});
        }
        break;
      }
      case Type::Stream: {
        streams.push_back(std::move(content->entries));
        for (const StreamEntry& e : streams.back()) append(Kind::Entry, id, e.id, true, ContentRef{nullptr, &e, 0});
        break;
      }
      default: break;
    }
    nodes[id].content_first = first;
    nodes[id].content_count = static_cast<std::uint32_t>(nodes.size() - first);
    nodes[id].flags |= kLoaded;
  }

  const Payload* payload_of(const Node& n) const {
    if ((n.kind != Kind::Field && n.kind != Kind::Item) || n.ref == kNone) return nullptr;
    return refs[n.ref].payload;
  }

  // Makes the children of a Field, Item or Entry node once.
  void expand(std::uint32_t id) {
    const Node& n = nodes[id];
    if (n.flags & kChildrenSet) return;
    const Payload* p = nullptr;
    if (n.kind == Kind::Entry) {
      p = &refs[n.ref].entry->fields;
    } else {
      p = payload_of(n);
    }
    if (p != nullptr && p->kind != Payload::Kind::Plain) {
      if (nodes.size() + p->items.size() > kMaxNodes) return;
      append_payload_children(id, *p);
    }
    nodes[id].flags |= kChildrenSet;
  }

  std::optional<std::uint32_t> find_key(std::string_view key) const {
    auto it = std::lower_bound(keys.begin(), keys.end(), key);
    if (it == keys.end() || *it != key) return std::nullopt;
    return static_cast<std::uint32_t>(it - keys.begin());
  }
};

namespace {

std::unexpected<RedisError> target_error(std::string_view target) {
  return std::unexpected(RedisError::target(target::redact_target(target)));
}

// Lists the key names with SCAN into state.key_bytes (views in `found`).
std::expected<void, std::string> scan_keys(RedisAdapter::State& s, const std::optional<std::string>& pattern,
                                           std::vector<std::pair<std::uint64_t, std::uint32_t>>& found) {
  std::string cursor = "0";
  std::vector<std::string_view> args;
  std::uint64_t charged = 0;
  // A scan ends when the cursor comes back to 0, and a server's cursors
  // only move on through its table: one met again would start a loop.
  std::unordered_set<std::uint64_t> seen{0};
  // Cursors that rise for ever never repeat: the listing as a whole is one
  // exchange, bounded as a command's reply is, however the server answers.
  const auto limit = platform::whole_exchange_limit(s.conn.limits().read);
  const auto overdue = platform::WaitClock::now() + limit;
  for (;;) {
    if (platform::WaitClock::now() >= overdue) {
      return std::unexpected("SCAN: listing the keys of " + s.conn.peer() + ": the scan " +
                             platform::unfinished_within(limit));
    }
    args.assign({"SCAN", cursor, "COUNT", "1000"});
    if (pattern) {
      args.push_back("MATCH");
      args.push_back(*pattern);
    }
    auto r = s.conn.command(args);
    if (!r) return std::unexpected("SCAN: " + r.error());
    const std::string where = "SCAN: listing the keys of " + s.conn.peer() + ": ";
    if (!r->is(ReplyKind::Array) || r->size() != 2 || !r->at(0).is_text() || !r->at(1).is(ReplyKind::Array)) {
      return std::unexpected(where + "a reply of another shape: " + r->describe());
    }
    std::string next(r->at(0).text());
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(next.data(), next.data() + next.size(), n);
    if (ec != std::errc{} || end != next.data() + next.size() || next.empty()) {
      return std::unexpected(where + "a cursor that is not a number: \"" + server_text(next) + "\"");
    }
    std::string why;
    r->at(1).each([&](const Reply& key) {
      if (!why.empty()) return;
      if (!key.is_text()) {
        why = where + "a key name that is not a string";
        return;
      }
      const std::string_view k = key.text();
      if (!utf8::valid(k)) {
        why = where + "a key name that is not valid UTF-8";
        return;
      }
      // Each name counts one byte more than its length, so that a server
      // repeating the empty name cannot grow the list without end.
      charged += k.size() + 1;
      if (charged > kKeySpaceCap) {
        why = where + "the key space exceeds " + std::to_string(kKeySpaceCap) + " bytes of names (narrow it with ?scan=)";
        return;
      }
      found.emplace_back(s.key_bytes.size(), static_cast<std::uint32_t>(k.size()));
      s.key_bytes.append(k);
    });
    if (!why.empty()) return std::unexpected(std::move(why));
    if (n == 0) return {};
    if (!seen.insert(n).second) {
      return std::unexpected(where + "the server gave cursor " + next + " again without ending the scan at 0 (a loop)");
    }
    // A server may hand out cursors without end: the host may stop it.
    if (interrupt::poll(interrupt::kInterruptInterval)) {
      return std::unexpected(std::string(interrupt::kInterruptedMessage));
    }
    cursor = std::move(next);
  }
}

// Sorts the key names (views into bytes) byte-wise and drops repeats. Names often share a long
// prefix ("order:…"), so each is first ordered by the 8 bytes that follow
// the prefix all of them share, compared as one number; only ties compare
// the rest.
void sort_unique(std::string& bytes, std::vector<std::string_view>& keys) {
  if (keys.size() < 2) return;
  const auto [lo, hi] = std::minmax_element(keys.begin(), keys.end());
  const std::size_t shared =
      static_cast<std::size_t>(std::mismatch(lo->begin(), lo->end(), hi->begin(), hi->end()).first - lo->begin());
  struct Keyed {
    std::uint64_t head;
    std::string_view key;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(keys.size());
  for (std::string_view k : keys) {
    unsigned char bytes[8] = {};
    const std::size_t n = std::min<std::size_t>(8, k.size() - shared);
    std::memcpy(bytes, k.data() + shared, n);
    std::uint64_t head = 0;
    for (unsigned char b : bytes) head = (head << 8) | b;
    keyed.push_back(Keyed{head, k});
  }
  // Equal heads: the texts agree on their first shared + 8 bytes, unless one
  // ended inside them (its missing bytes read as 0, like a real 0 byte).
  std::sort(keyed.begin(), keyed.end(), [shared](const Keyed& a, const Keyed& b) {
    if (a.head != b.head) return a.head < b.head;
    const std::size_t skip = std::min({shared + 8, a.key.size(), b.key.size()});
    return a.key.substr(skip) < b.key.substr(skip);
  });
  // The names are copied into one buffer in their sorted order, so that
  // every later pass reads them front to back; repeats are dropped.
  std::string sorted;
  sorted.reserve(bytes.size());
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  spans.reserve(keyed.size());
  std::string_view last;
  for (const Keyed& k : keyed) {
    if (!spans.empty() && k.key == last) continue;
    last = k.key;
    spans.emplace_back(sorted.size(), k.key.size());
    sorted.append(k.key);
  }
  bytes = std::move(sorted);
  keys.clear();
  for (const auto& [offset, length] : spans) keys.emplace_back(bytes.data() + offset, length);
}

// The key-name tree: one node per distinct path, children sorted by name.
void build_tree(RedisAdapter::State& s) {
  const std::size_t n = s.keys.size();
  s.nodes.reserve(n + n / 4 + 1);
  s.nodes.push_back(Node{});  // the root
  s.key_nodes.assign(n, kNone);
  s.types.assign(n, Type::Unknown);
  // The keys come sorted, so the keys that begin with a given text stand
  // together. `open` holds the nodes made so far whose path is a prefix of
  // the key before (by length, shortest first): a path of this key either is
  // one of them, found by its length alone, or is new, longer than all of
  // them, and no later key can meet it again once a key does not begin
  // with it.
  struct Open {
    std::size_t length;
    std::uint32_t node;
  };
  std::vector<Open> open;
  std::string_view prev;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view key = s.keys[i];
    const std::size_t common =
        static_cast<std::size_t>(std::mismatch(key.begin(), key.end(), prev.begin(), prev.end()).first - key.begin());
    while (!open.empty() && open.back().length > common) open.pop_back();
    std::uint32_t at = 0;
    std::size_t j = 0;
    std::size_t start = 0;
    for (;;) {
      const std::size_t colon = key.find(':', start);
      const std::size_t stop = colon == std::string_view::npos ? key.size() : colon;
      while (j < open.size() && open[j].length < stop) ++j;
      if (j < open.size() && open[j].length == stop) {
        at = open[j].node;
      } else {
        Node made;
        made.kind = Kind::Key;
        made.parent = at;
        made.name = key.data() + start;
        made.name_len = static_cast<std::uint32_t>(stop - start);
        at = static_cast<std::uint32_t>(s.nodes.size());
        s.nodes.push_back(made);
        open.push_back(Open{stop, at});
        j = open.size();
      }
      if (colon == std::string_view::npos) break;
      start = colon + 1;
    }
    s.nodes[at].ref = static_cast<std::uint32_t>(i);
    s.key_nodes[i] = at;
    prev = key;
  }
  // Children grouped by parent (one counting pass), each group sorted once.
  const std::size_t count = s.nodes.size();
  for (std::size_t id = 1; id < count; ++id) ++s.nodes[s.nodes[id].parent].path_count;
  std::uint32_t offset = 0;
  for (Node& node : s.nodes) {
    node.path_begin = offset;
    offset += node.path_count;
    node.path_count = 0;
  }
  s.path_children.resize(offset);
  for (std::size_t id = 1; id < count; ++id) {
    Node& p = s.nodes[s.nodes[id].parent];
    s.path_children[p.path_begin + p.path_count++] = static_cast<std::uint32_t>(id);
  }
  const auto by_name = [&](std::uint32_t a, std::uint32_t b) {
    return s.nodes[a].name_view() < s.nodes[b].name_view();
  };
  for (const Node& node : s.nodes) {
    if (node.path_count < 2) continue;
    auto b = s.path_children.begin() + node.path_begin;
    auto e = b + node.path_count;
    if (!std::is_sorted(b, e, by_name)) std::sort(b, e, by_name);
  }
}

}  // namespace

RedisAdapter::RedisAdapter(std::unique_ptr<State> state) : state_(std::move(state)) {}
RedisAdapter::RedisAdapter(RedisAdapter&&) noexcept = default;
RedisAdapter& RedisAdapter::operator=(RedisAdapter&&) noexcept = default;
RedisAdapter::~RedisAdapter() = default;

std::expected<RedisAdapter, RedisError> RedisAdapter::open(std::string_view target) {
  return open(target, limits_from_environment());
}

std::expected<RedisAdapter, RedisError> RedisAdapter::open(std::string_view target, Limits limits) {
  if (!target.starts_with("redis://") && !target.starts_with("rediss://")) return target_error(target);
  const std::size_t q = target.find('?');
  const std::string_view url_text = target.substr(0, q);
  std::optional<std::string> pattern;
  if (q != std::string_view::npos) {
    std::string_view options = target.substr(q + 1);
    while (true) {
      const std::size_t amp = options.find('&');
      const std::string_view piece = options.substr(0, amp);
      if (piece.starts_with("scan=")) {
        pattern = std::string(piece.substr(5));
        break;
      }
      if (amp == std::string_view::npos) break;
      options.remove_prefix(amp + 1);
    }
  }
  auto url = parse_url(url_text);
  if (!url) return target_error(target);
  auto state = std::make_unique<State>(std::move(*url), limits);
  if (auto opened = state->conn.open(); !opened) return std::unexpected(RedisError::api(std::move(opened.error())));
  std::vector<std::pair<std::uint64_t, std::uint32_t>> found;
  if (auto listed = scan_keys(*state, pattern, found); !listed) {
    return std::unexpected(RedisError::api(std::move(listed.error())));
  }
  state->key_bytes.shrink_to_fit();
  state->keys.reserve(found.size());
  for (const auto& [offset, length] : found) state->keys.emplace_back(state->key_bytes.data() + offset, length);
  std::vector<std::pair<std::uint64_t, std::uint32_t>>().swap(found);
  sort_unique(state->key_bytes, state->keys);
  build_tree(*state);
  return RedisAdapter(std::move(state));
}


std::vector<NodeId> RedisAdapter::children(NodeId id) const {
  State& s = *state_;
  if (id >= s.nodes.size()) return {};
  const std::uint32_t i = static_cast<std::uint32_t>(id);
  switch (s.nodes[i].kind) {
    case Kind::Root: break;
    case Kind::Member: return {};
    case Kind::Key:
      if (s.nodes[i].ref != kNone && !(s.nodes[i].flags & kLoaded)) s.load(i);
      break;
    default: s.expand(i); break;
  }
  const Node& n = s.nodes[i];
  std::vector<NodeId> out;
  out.reserve(n.path_count + n.content_count);
  for (std::uint32_t c = 0; c < n.path_count; ++c) out.push_back(s.path_children[n.path_begin + c]);
  for (std::uint32_t c = 0; c < n.content_count; ++c) out.push_back(n.content_first + c);
  return out;
}

AdapterText RedisAdapter::name(NodeId id) const {
  const Node* n = state_->node(id);
  if (n == nullptr || n->name == nullptr) return {};
  return AdapterText::lend(n->name_view());
}

std::optional<NodeId> RedisAdapter::parent(NodeId id) const {
  const Node* n = state_->node(id);
  if (n == nullptr || n->parent == kNone) return std::nullopt;
  return NodeId{n->parent};
}

std::vector<AdapterText> RedisAdapter::traits(NodeId id) const {
  State& s = *state_;
  const Node* n = s.node(id);
  if (n == nullptr) return {};
  if (n->kind == Kind::Entry) return {AdapterText::lend("entry")};
  const std::uint32_t k = s.key_index(id);
  if (k == kNone) return {};
  const auto t = s.key_type(k);
  if (!t) return {};
  std::vector<AdapterText> out{AdapterText(s.type_word(k, *t))};
  if (*t == Type::String) {
    // A string holding a JSON array is an array too, as its items are
    // written; its type stays the store's word.
    if (!(n->flags & kLoaded)) s.load(static_cast<std::uint32_t>(id));
    const Node& key = s.nodes[id];
    if (key.content_count > 0 && s.nodes[key.content_first].kind == Kind::Item) out.emplace_back(AdapterText::lend("array"));
  }
  return out;
}

std::optional<Value> RedisAdapter::property(NodeId id, std::string_view wanted) const {
  State& s = *state_;
  const Node* n = s.node(id);
  if (n == nullptr) return std::nullopt;
  const auto member = [&](const Payload& p) -> std::optional<Value> {
    if (p.kind != Payload::Kind::Fields) return std::nullopt;
    for (std::size_t i = 0; i < p.names.size(); ++i) {
      if (p.names[i] == wanted) return p.items[i].plain_value();
    }
    return std::nullopt;
  };
  switch (n->kind) {
    case Kind::Field:
    case Kind::Item: return member(*s.payload_of(*n));
    case Kind::Entry: return member(s.refs[n->ref].entry->fields);
    case Kind::Key: {
      if (n->ref != kNone && !(n->flags & kLoaded)) s.load(static_cast<std::uint32_t>(id));
      const Node& k = s.nodes[id];
      for (std::uint32_t c = 0; c < k.content_count; ++c) {
        const Node& child = s.nodes[k.content_first + c];
        if (child.kind != Kind::Field || child.name_view() != wanted) continue;
        const Payload* p = s.payload_of(child);
        if (p != nullptr && p->kind == Payload::Kind::Plain) return p->value;
      }
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

AdapterText RedisAdapter::container_label(NodeId id) const {
  const Node* n = state_->node(id);
  if (n == nullptr || n->parent == kNone) return {};
  const Node& p = state_->nodes[n->parent];
  if (p.name == nullptr) return {};
  return AdapterText::lend(p.name_view());
}

std::optional<Value> RedisAdapter::default_value(NodeId id) const {
  State& s = *state_;
  const Node* n = s.node(id);
  if (n == nullptr) return std::nullopt;
  switch (n->kind) {
    case Kind::Field:
    case Kind::Item: return s.payload_of(*n)->plain_value();
    case Kind::Member: return Value::of_text(n->name_view());
    case Kind::Key: {
      const std::uint32_t k = n->ref;
      if (k == kNone) return std::nullopt;
      const auto t = s.key_type(k);
      // Only a string key has a value of its own; read anew on each call.
      if (!t || *t != Type::String) return std::nullopt;
      auto p = s.read_string(k);
      if (!p) return std::nullopt;
      return p->plain_value();
    }
    default: return std::nullopt;
  }
}

std::optional<Value> RedisAdapter::metadata(NodeId id, std::string_view key) const {
  State& s = *state_;
  const Node* n = s.node(id);
  if (n == nullptr) return std::nullopt;
  if (n->kind == Kind::Member) {
    if (key == "score") return Value::of_float(s.refs[n->ref].score);
    return std::nullopt;
  }
  if (n->kind == Kind::Entry) {
    if (key != "ts") return std::nullopt;
    const std::int64_t ms = s.refs[n->ref].entry->millis;
    std::int64_t secs = ms / 1000;
    std::int64_t rem = ms % 1000;
    if (rem < 0) {
      rem += 1000;
      secs -= 1;
    }
    Temporal t;
    t.seconds = secs;
    t.nanos = static_cast<std::uint32_t>(rem * 1'000'000);
    return Value::of_instant(t);
  }
  const std::uint32_t k = s.key_index(id);
  if (k == kNone) {
    // A JSON value inside a string or a field says what it is, as a JSON
    // document's nodes do.
    const Payload* p = key == "type" ? s.payload_of(*n) : nullptr;
    if (p == nullptr || p->kind == Payload::Kind::Plain) return std::nullopt;
    return Value::of_text(p->kind == Payload::Kind::Items ? "array" : "object");
  }
  if (key == "key") return Value::of_text(s.keys[k]);
  if (key == "type") {
    const auto t = s.key_type(k);
    if (!t) return std::nullopt;
    return Value::of_text(s.type_word(k, *t));
  }
  if (key == "ttl") {
    const auto r = s.ask(k, {"TTL", s.keys[k]}, {ReplyKind::Integer});
    // A key without expiry, or gone, answers a negative count.
    if (!r || r->integer() < 0) return std::nullopt;
    return Value::of_duration(Duration{r->integer(), 0});
  }
  return std::nullopt;
}

std::optional<NodeId> RedisAdapter::resolve(NodeId id, std::string_view prop,
                                            std::optional<std::string_view> label) const {
  auto v = property(id, prop);
  if (!v) v = default_value(id);
  if (!v) return std::nullopt;
  std::string text;
  value::write_text(*v, text);
  const State& s = *state_;
  if (label) {
    std::string labelled(*label);
    labelled += ':';
    labelled += text;
    if (auto k = s.find_key(labelled)) return NodeId{s.key_nodes[*k]};
  }
  if (auto k = s.find_key(text)) return NodeId{s.key_nodes[*k]};
  return std::nullopt;
}

std::string RedisAdapter::locator(NodeId id) const {
  const State& s = *state_;
  std::vector<std::string_view> names;
  for (const Node* n = s.node(id); n != nullptr && n->kind != Kind::Root;
       n = n->parent == kNone ? nullptr : &s.nodes[n->parent]) {
    if (n->name != nullptr) names.push_back(n->name_view());
  }
  std::string out;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    out += '/';
    out += *it;
  }
  return out.empty() ? "/" : out;
}

}  // namespace vesko::redis
