/*
 * Presents the topics of a Kafka cluster as a tree of numbered nodes: a root, its topics, their
 * messages in time order, and the fields inside message values. Opening turns a target string into
 * client settings and a time window, connects and lists the topics. Records are fetched when a
 * topic's children are first asked for, and a value is parsed when its message is first entered.
 * One State holds it all: nodes carry indices into its stores, and the queries for names,
 * properties, metadata and locators go through them. Message and field ids come into being only
 * through children of their parent, so a walk starts at the top.
 */
#include "vesko-kafka/src/kafka_adapter.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <deque>
#include <unordered_map>

#include "encoding/binary_text.hpp"
#include "encoding/utf8.hpp"
#include "value/temporal.hpp"
#include "vesko-http/src/agent.hpp"
#include "vesko-redis/src/payload.hpp"

namespace vesko::kafka {

using redis::Payload;

namespace {

// Marks the root, which has no parent. Parents are stored in 32 bits, so this value can never
// serve as a node's id.
constexpr std::uint32_t kNoParent = UINT32_MAX;

// Returns valid UTF-8 unchanged and otherwise rebuilds the text one code point at a time. The loop
// has no step of its own: utf8::next moves i forward.
std::string kafka_lossy(std::string_view bytes) {
  if (utf8::valid(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) utf8::append(out, utf8::next(bytes, i));
  return out;
}

// The first "KEY=" piece of the options, as written.
std::optional<std::string_view> query_value(std::optional<std::string_view> options, std::string_view key) {
  if (!options) return std::nullopt;
  std::string_view rest = *options;
  for (;;) {
    const std::size_t amp = rest.find('&');
    const std::string_view piece = rest.substr(0, amp);
    // The character after the key must be '=', so a longer option name that merely begins with the
    // key does not match. A bare "tls" without '=' counts as absent. When an option is repeated,
    // the first one wins.
    if (piece.size() > key.size() && piece.starts_with(key) && piece[key.size()] == '=') {
      return piece.substr(key.size() + 1);
    }
    if (piece.size() == key.size() + 1 && piece.starts_with(key) && piece.back() == '=') return std::string_view();
    if (amp == std::string_view::npos) return std::nullopt;
    rest = rest.substr(amp + 1);
  }
}

// Three outcomes: an absent option gives an empty optional, a readable one gives seconds and
// nanoseconds, and anything else is an error that quotes the option. Instants are tried first, and
// epoch millis only when parse_instant refuses the text.
std::expected<std::optional<std::pair<std::int64_t, std::uint32_t>>, KafkaError> parse_bound(
    std::optional<std::string_view> options, std::string_view key) {
  auto value = query_value(options, key);
  if (!value) return std::nullopt;
  if (auto t = temporal::parse_instant(*value)) return std::pair{t->seconds, t->nanos};
  std::string_view digits = *value;
  // Just one sign is removed before the digit check, so "-5" and "+5" pass while "+-5" is refused.
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  const bool all_digits = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (all_digits) {
    std::int64_t ms = 0;
    const std::string_view v = *value;
    // std::from_chars accepts a leading minus but no plus, so the plus has to be skipped here.
    const char* begin = v.data() + (v[0] == '+' ? 1 : 0);
    auto [end, ec] = std::from_chars(begin, v.data() + v.size(), ms);
    // Digits too large for 64 bits set ec and fall through to the error below instead of being
    // clamped.
    if (ec == std::errc{} && end == v.data() + v.size()) {
      std::int64_t secs = ms / 1000;
      std::int64_t rem = ms % 1000;
      // Division truncates toward zero, so times before 1970 need a borrow to keep the nanoseconds
      // non-negative: -1 ms gives 0 and -1, which becomes -1 s and 999000000 ns. Bounds must be
      // split the same way as record timestamps in split_millis, because read_topic compares the
      // two as pairs.
      if (rem < 0) {
        rem += 1000;
        secs -= 1;
      }
      return std::pair{secs, static_cast<std::uint32_t>(rem * 1000000)};
    }
  }
  return std::unexpected(KafkaError::target(std::string(key) + "=" + std::string(*value) + ": not an instant or epoch millis"));
}

// Any value other than exactly "0" switches the option on, an empty one included; an absent option
// is off.
bool switched_on(std::optional<std::string_view> v) { return v && *v != "0"; }

// One arena entry: its kind, its parent and an index into the kind's store.
enum class NKind : std::uint8_t { Root, Topic, Message, Field };

// A node's id is its index in State::nodes. Nodes are only ever appended, which keeps ids valid
// but lets the vector reallocate, so a reference to a node must not be held across a call that
// adds some.
struct KNode {
  std::uint32_t parent = kNoParent;
  std::uint32_t ref = 0;   // Topic: its index; Message: the record in its part; Field: the field
  std::uint32_t part = 0;  // Message: the index of its partition's records
  NKind kind = NKind::Root;
  // Unset means not listed yet, while an empty vector means listed and found to have no children.
  // KafkaAdapter::children relies on the difference to avoid a second fetch or duplicate nodes.
  std::optional<std::vector<NodeId>> children;
};

struct Topic {
  std::string name;
  std::vector<std::int32_t> partitions;
};

// A topic as read: the records of each partition where the fetch left them,
// and the bytes they point into. Message nodes name their record here.
struct TopicRead {
  // Entry i belongs to entry i of the topic's partition list. State::message uses that to recover
  // the partition number, so a partition without records still needs its empty entry.
  std::vector<std::vector<KafkaRecord>> parts;
  Buffers buffers;
};

// A message's fields as the operations read them.
struct MessageView {
  // A reference into TopicRead, not a copy; it holds as long as the State keeps that topic's read.
  const KafkaRecord& record;
  std::int64_t seconds;
  std::uint32_t nanos;
  std::int32_t partition;
  std::uint32_t topic;
};

// Rounds the seconds down so that the nanoseconds stay within 0 to 999000000: 1500 gives 1 and
// 500000000, and -1500 gives -2 and 500000000. Comparing the pairs therefore orders times
// correctly on both sides of 1970.
std::pair<std::int64_t, std::uint32_t> split_millis(std::int64_t ms) {
  std::int64_t secs = ms / 1000;
  std::int64_t rem = ms % 1000;
  if (rem < 0) {
    rem += 1000;
    secs -= 1;
  }
  return {secs, static_cast<std::uint32_t>(rem * 1000000)};
}

// Both pointers borrow from a Payload owned by State::parsed, either directly or deeper inside it.
// A parsed payload must therefore not be changed or dropped once fields have been made from it.
struct Field {
  const Payload* value = nullptr;
  const std::string* name = nullptr;  // none for an array element
};

}  // namespace

struct KafkaAdapter::State {
  // The time window as seconds and nanoseconds: from is inclusive, until is exclusive, and an
  // unset bound leaves that side open.
  std::optional<std::pair<std::int64_t, std::uint32_t>> from, until;
  Client client;
  std::vector<KNode> nodes;
  std::vector<Topic> topics;
  std::vector<std::unique_ptr<TopicRead>> reads;  // by topic index, once read
  std::deque<Field> fields;
  // Message values, parsed when a query first enters them.
  std::unordered_map<NodeId, std::unique_ptr<Payload>> parsed;

  explicit State(Client c) : client(std::move(c)) {}

  // Valid for Message nodes only: the parent must be a topic whose read is already stored. The
  // timestamp is split anew on each call.
  MessageView message(NodeId id) const {
    const KNode& n = nodes[id];
    const std::uint32_t topic = nodes[n.parent].ref;
    const KafkaRecord& r = reads[topic]->parts[n.part][n.ref];
    const auto [secs, nanos] = split_millis(r.timestamp_ms);
    return MessageView{r, secs, nanos, topics[topic].partitions[n.part], topic};
  }

  // Parses on first use and returns the kept payload afterwards. The payload sits behind a
  // unique_ptr, so its address stays the same while the map grows, and Field pointers into it stay
  // good.
  const Payload& value_of(NodeId id) {
    auto& slot = parsed[id];
    if (!slot) {
      const KafkaRecord& r = message(id).record;
      // A record without a value becomes a plain null. A value that is present but empty is a
      // different case and still goes through payload_from_bytes.
      slot = std::make_unique<Payload>(r.has_value ? redis::payload_from_bytes(r.value) : Payload::plain(Value::null()));
    }
    return *slot;
  }

  // The value of a message or field node; none for the root and topics.
  const Payload* payload_of(NodeId id) {
    const KNode& n = nodes[id];
    if (n.kind == NKind::Message) return &value_of(id);
    if (n.kind == NKind::Field) return fields[n.ref].value;
    return nullptr;
  }

  // Reads the whole topic and makes one node for each record inside the window. All partitions are
  // fetched before the first node is added, so a failure leaves the tree as it was. No value means
  // the read failed or was not tried; an empty vector means there was nothing to show.
  std::optional<std::vector<NodeId>> read_topic(NodeId id) {
    // A run already refused (a broker that timed out or failed a moment
    // ago) gains nothing from another read: each would cost its own wait.
    if (value::run_refused()) return std::nullopt;
    const Topic& topic = topics[nodes[id].ref];
    const std::uint32_t topic_index = nodes[id].ref;
    // One sort key per kept record; the records stay where the fetch put them.
    struct Row {
      std::int64_t seconds;
      std::uint32_t nanos;
      std::int32_t partition;
      std::int64_t offset;
      std::uint32_t part;   // index into `read`
      std::uint32_t index;  // index into read[part]
    };
    auto read = std::make_unique<TopicRead>();
    std::vector<Row> rows;
    // One budget serves all partitions of the topic: what the first uses up is no longer there for
    // the next. Each topic read starts again with the full amount.
    Budget budget{kTopicBudget, kTopicBudget};
    for (std::int32_t p : topic.partitions) {
      auto records = client.fetch_partition(topic.name, p, budget, read->buffers);
      if (!records) {
        // One failing partition gives up the whole topic; records already fetched from the others
        // are dropped along with `read`.
        const KafkaError e = KafkaError::api(topic.name + "/" + std::to_string(p) + ": " + records.error());
        value::record_diagnostic("kafka: reading topic " + topic.name + ": " + e.display());
        return std::nullopt;
      }
      rows.reserve(rows.size() + records->size());
      const auto part = static_cast<std::uint32_t>(read->parts.size());
      for (std::size_t i = 0; i < records->size(); ++i) {
        KafkaRecord& r = (*records)[i];
        const auto ts = split_millis(r.timestamp_ms);
        // The window is half open: with from=1000 and until=2000, a record at 1000 ms is kept and
        // one at 2000 ms is left out.
        if (from && ts < *from) continue;
        if (until && ts >= *until) continue;
        // A key that is not UTF-8 counts as none; header values are read
        // with replacement characters.
        if (r.has_key && !utf8::valid(r.key)) r.has_key = false;
        for (auto& header : r.headers) header.second = kafka_lossy(header.second);
        rows.push_back(Row{ts.first, ts.second, p, r.offset, part, static_cast<std::uint32_t>(i)});
      }
      // The vector moves in whole, with the records outside the window still in it, so that the
      // indices stored in the rows keep pointing at the right records. Dropping the unwanted ones
      // here would shift them.
      read->parts.push_back(std::move(*records));
    }
    // Orders by time, then partition, then offset, so records with equal timestamps still come out
    // in a fixed order. KafkaAdapter::resolve depends on this when it searches from the back for
    // the latest message.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
      if (a.seconds != b.seconds) return a.seconds < b.seconds;
      if (a.nanos != b.nanos) return a.nanos < b.nanos;
      if (a.partition != b.partition) return a.partition < b.partition;
      return a.offset < b.offset;
    });
    std::vector<NodeId> out;
    out.reserve(rows.size());
    nodes.reserve(nodes.size() + rows.size());
    for (const Row& row : rows) {
      KNode node;
      node.parent = static_cast<std::uint32_t>(id);
      node.kind = NKind::Message;
      node.part = row.part;
      node.ref = row.index;
      nodes.push_back(std::move(node));
      out.push_back(nodes.size() - 1);
    }
    // Records and buffers move together. The key and value views point into strings held by
    // shared_ptr, so the move does not disturb them.
    reads[topic_index] = std::move(read);
    return out;
  }

  // Makes one level of Field nodes; deeper levels follow when those nodes are entered in turn.
  // Each call appends new nodes, so the caller has to store the result and not call again for the
  // same id.
  std::vector<NodeId> value_children(NodeId id) {
    const Payload* p = payload_of(id);
    std::vector<NodeId> out;
    if (p == nullptr || p->kind == Payload::Kind::Plain) return out;
    out.reserve(p->items.size());
    for (std::size_t i = 0; i < p->items.size(); ++i) {
      // Only a payload of kind Fields has names running parallel to its items; elements of other
      // containers get no name.
      fields.push_back(Field{&p->items[i], p->kind == Payload::Kind::Fields ? &p->names[i] : nullptr});
      KNode node;
      node.parent = static_cast<std::uint32_t>(id);
      node.kind = NKind::Field;
      node.ref = static_cast<std::uint32_t>(fields.size() - 1);
      nodes.push_back(std::move(node));
      out.push_back(nodes.size() - 1);
    }
    return out;
  }

  // The view points into the State, at a topic name, a key's buffer or a payload's name. Messages
  // without a usable key and array elements have no name.
  std::optional<std::string_view> name_of(NodeId id) const {
    const KNode& n = nodes[id];
    switch (n.kind) {
      case NKind::Root: return std::nullopt;
      case NKind::Topic: return topics[n.ref].name;
      case NKind::Message: {
        const KafkaRecord& r = message(id).record;
        if (!r.has_key) return std::nullopt;
        return r.key;
      }
      case NKind::Field: {
        const Field& f = fields[n.ref];
        if (f.name == nullptr) return std::nullopt;
        return std::string_view(*f.name);
      }
    }
    return std::nullopt;
  }
};

std::string mask_target(std::string_view target) {
  std::string_view prefix;
  if (target.starts_with("kafka://")) {
    prefix = target.substr(0, 8);
  } else if (target.starts_with("kafka:")) {
    prefix = target.substr(0, 6);
  }
  const std::string_view rest = target.substr(prefix.size());
  // The options are cut off before the search for '@', so that an '@' in an option value is not
  // taken for the end of the credentials. parse_target splits in the same order.
  const std::string_view address = rest.substr(0, rest.find('?'));
  const std::size_t at = address.rfind('@');
  if (at == std::string_view::npos) return std::string(target);
  const std::string_view user_part = address.substr(0, at);
  const std::size_t colon = user_part.find(':');
  if (colon == std::string_view::npos) return std::string(target);
  return std::string(prefix) + std::string(user_part.substr(0, colon)) + ":***@" + std::string(rest.substr(at + 1));
}

std::expected<KafkaTarget, KafkaError> parse_target(std::string_view target) {
  std::string_view rest;
  if (target.starts_with("kafka://")) {
    rest = target.substr(8);
  } else if (target.starts_with("kafka:")) {
    rest = target.substr(6);
  } else {
    return std::unexpected(KafkaError::target(mask_target(target)));
  }
  std::optional<std::string_view> options;
  std::string_view address = rest;
  if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
    options = rest.substr(q + 1);
    address = rest.substr(0, q);
  }
  while (address.ends_with('/')) address.remove_suffix(1);
  KafkaTarget out;
  std::string_view brokers = address;
  bool credentials = false;
  // The last '@' ends the user part, so an unescaped '@' in a password stays with the password.
  if (const std::size_t at = address.rfind('@'); at != std::string_view::npos) {
    const std::string_view user_part = address.substr(0, at);
    brokers = address.substr(at + 1);
    if (const std::size_t colon = user_part.find(':'); colon != std::string_view::npos) {
      credentials = true;
      // Decoding comes after the split, so an escaped separator does not split: a%3Ab:pw gives the
      // user "a:b".
      out.settings.user = kafka_lossy(encoding::percent_decode(user_part.substr(0, colon)));
      out.settings.password = kafka_lossy(encoding::percent_decode(user_part.substr(colon + 1)));
    }
  }
  if (brokers.empty()) return std::unexpected(KafkaError::target(mask_target(target)));
  auto from = parse_bound(options, "from");
  if (!from) return std::unexpected(std::move(from.error()));
  auto until = parse_bound(options, "until");
  if (!until) return std::unexpected(std::move(until.error()));
  out.from = *from;
  out.until = *until;
  if (auto topics = query_value(options, "topics")) {
    std::vector<std::string> names;
    std::string_view t = *topics;
    for (;;) {
      const std::size_t comma = t.find(',');
      names.emplace_back(t.substr(0, comma));
      if (comma == std::string_view::npos) break;
      t = t.substr(comma + 1);
    }
    out.topics = std::move(names);
  }
  out.internal = switched_on(query_value(options, "internal"));
  for (std::string_view b = brokers;;) {
    const std::size_t comma = b.find(',');
    out.settings.bootstrap.emplace_back(b.substr(0, comma));
    if (comma == std::string_view::npos) break;
    b = b.substr(comma + 1);
  }
  // The sasl option is looked at only when the target has a user and password separated by a
  // colon; otherwise sasl stays unset.
  if (credentials) {
    const std::string_view mech = query_value(options, "sasl").value_or("scram-sha-256");
    if (mech == "plain") {
      out.settings.sasl = Mechanism::Plain;
    } else if (mech == "scram-sha-256") {
      out.settings.sasl = Mechanism::ScramSha256;
    } else if (mech == "scram-sha-512") {
      out.settings.sasl = Mechanism::ScramSha512;
    } else {
      return std::unexpected(
          KafkaError::target("sasl=" + std::string(mech) + ": expected scram-sha-256, scram-sha-512, or plain"));
    }
  }
  out.settings.tls = switched_on(query_value(options, "tls"));
  // Must be set before the two limits below, which are taken from it: 5 s here lowers both to 5 s,
  // while 120 s leaves them at their default of 30 s.
  out.settings.read = http::timeout_from_environment();
  // A shorter limit than the defaults bounds connecting and retrying too:
  // brokers that refuse or never answer fail within it.
  out.settings.connect = std::min(out.settings.connect, out.settings.read);
  out.settings.retry_deadline = std::min(out.settings.retry_deadline, out.settings.read);
  return out;
}

KafkaAdapter::KafkaAdapter(std::unique_ptr<State> state) : state_(std::move(state)) {}
KafkaAdapter::KafkaAdapter(KafkaAdapter&&) noexcept = default;
KafkaAdapter& KafkaAdapter::operator=(KafkaAdapter&&) noexcept = default;
// The destructor and the moves are defaulted here, not in the class, because unique_ptr needs the
// complete State to delete it.
KafkaAdapter::~KafkaAdapter() = default;

// Fails on a bad target, a failed connection or a failed topic listing. No records are fetched
// yet, so trouble reading a single topic shows up later, in children.
std::expected<KafkaAdapter, KafkaError> KafkaAdapter::open(std::string_view target) {
  auto parsed = parse_target(target);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  auto client = Client::connect(std::move(parsed->settings));
  if (!client) return std::unexpected(KafkaError::api(std::move(client.error())));
  auto listed = client->topics();
  if (!listed) return std::unexpected(KafkaError::api(std::move(listed.error())));
  auto state = std::make_unique<State>(std::move(*client));
  state->from = parsed->from;
  state->until = parsed->until;
  for (TopicInfo& t : *listed) {
    // This test comes before the topics filter, so a name starting with "__" is left out even when
    // topics lists it, unless internal is on.
    if (!parsed->internal && t.name.starts_with("__")) continue;
    // Names must match exactly. A requested name that the cluster does not list is passed over
    // without an error.
    if (parsed->topics && std::find(parsed->topics->begin(), parsed->topics->end(), t.name) == parsed->topics->end()) {
      continue;
    }
    state->topics.push_back(Topic{std::move(t.name), std::move(t.partitions)});
  }
  // Sorting has to come before the nodes are made, since each topic node and each slot in reads
  // goes by the topic's final index.
  std::sort(state->topics.begin(), state->topics.end(), [](const Topic& a, const Topic& b) { return a.name < b.name; });
  state->reads.resize(state->topics.size());
  state->nodes.emplace_back();
  std::vector<NodeId> roots;
  for (std::size_t i = 0; i < state->topics.size(); ++i) {
    KNode node;
    node.parent = 0;
    node.kind = NKind::Topic;
    node.ref = static_cast<std::uint32_t>(i);
    state->nodes.push_back(std::move(node));
    // The root takes id 0, so the topic at index i has id i + 1.
    roots.push_back(i + 1);
  }
  state->nodes[0].children = std::move(roots);
  return KafkaAdapter(std::move(state));
}

// The method is const but may fetch, parse and append nodes in the State behind the pointer. There
// is no lock, so calls on one adapter must not overlap.
std::vector<NodeId> KafkaAdapter::children(NodeId node) const {
  State& s = *state_;
  if (node >= s.nodes.size()) return {};
  if (s.nodes[node].children) return *s.nodes[node].children;
  std::vector<NodeId> out;
  switch (s.nodes[node].kind) {
    case NKind::Root: break;
    case NKind::Topic: {
      auto read = s.read_topic(node);
      // A failed read is not stored as an empty list, so a later call may try the topic again.
      if (!read) return {};
      out = std::move(*read);
      break;
    }
    case NKind::Message:
    case NKind::Field: out = s.value_children(node); break;
  }
  // Indexed afresh because the calls above append to nodes and may have moved it. Storing the list
  // also keeps the ids of the children the same on every later call.
  s.nodes[node].children = out;
  return out;
}

AdapterText KafkaAdapter::name(NodeId node) const {
  if (node >= state_->nodes.size()) return std::nullopt;
  auto n = state_->name_of(node);
  if (!n) return std::nullopt;
  return AdapterText(std::string(*n));
}

std::optional<NodeId> KafkaAdapter::parent(NodeId node) const {
  if (node >= state_->nodes.size() || state_->nodes[node].parent == kNoParent) return std::nullopt;
  return state_->nodes[node].parent;
}

std::vector<AdapterText> KafkaAdapter::traits(NodeId node) const {
  if (node >= state_->nodes.size()) return {};
  switch (state_->nodes[node].kind) {
    case NKind::Topic: return {AdapterText(std::string("topic"))};
    case NKind::Message: return {AdapterText(std::string("message"))};
    default: return {};
  }
}

// Answers for messages and fields whose payload has named fields, and parses a message's value if
// needed. With repeated names the first one wins.
std::optional<Value> KafkaAdapter::property(NodeId node, std::string_view name) const {
  if (node >= state_->nodes.size()) return std::nullopt;
  const Payload* p = state_->payload_of(node);
  if (p == nullptr || p->kind != Payload::Kind::Fields) return std::nullopt;
  for (std::size_t i = 0; i < p->names.size(); ++i) {
    if (p->names[i] == name) return p->items[i].plain_value();
  }
  return std::nullopt;
}

AdapterText KafkaAdapter::container_label(NodeId node) const {
  auto up = parent(node);
  if (!up) return std::nullopt;
  return name(*up);
}

// A message without a value yields a null Value, whereas the root and topics yield no value at
// all.
std::optional<Value> KafkaAdapter::default_value(NodeId node) const {
  if (node >= state_->nodes.size()) return std::nullopt;
  const Payload* p = state_->payload_of(node);
  if (p == nullptr) return std::nullopt;
  return p->plain_value();
}

std::optional<Value> KafkaAdapter::metadata(NodeId node, std::string_view key) const {
  if (node >= state_->nodes.size()) return std::nullopt;
  const KNode& n = state_->nodes[node];
  if (n.kind == NKind::Topic) {
    if (key == "partitions") return Value::of_int(static_cast<std::int64_t>(state_->topics[n.ref].partitions.size()));
    return std::nullopt;
  }
  if (n.kind != NKind::Message) return std::nullopt;
  const MessageView m = state_->message(node);
  if (key == "ts") {
    Temporal t;
    t.seconds = m.seconds;
    t.nanos = m.nanos;
    return Value::of_instant(t);
  }
  // The fixed names are tested before the headers, so a header called "key" or "offset" cannot be
  // reached here, not even when the message has no key.
  if (key == "key") {
    if (!m.record.has_key) return std::nullopt;
    return Value::of_text(m.record.key);
  }
  if (key == "topic") return Value::of_text(state_->topics[m.topic].name);
  if (key == "offset") return Value::of_int(m.record.offset);
  if (key == "partition") return Value::of_int(m.partition);
  for (const auto& [hname, hvalue] : m.record.headers) {
    if (hname == key) return Value::of_text(hvalue);
  }
  return std::nullopt;
}

// Follows a reference by name: the property's text is looked up as a message key in a topic named
// by the label or, without one, derived from the property. For user_id holding 42 that is key "42"
// in "users", then in "user". This can fetch a whole topic that has not been read yet.
std::optional<NodeId> KafkaAdapter::resolve(NodeId node, std::string_view prop, std::optional<std::string_view> label) const {
  auto v = property(node, prop);
  if (!v) return std::nullopt;
  std::string wanted;
  value::write_text(*v, wanted);
  std::vector<std::string> candidates;
  if (label) {
    candidates.emplace_back(*label);
  } else {
    std::string_view base = prop;
    if (base.size() >= 3 && base.ends_with("_id")) base.remove_suffix(3);
    candidates.push_back(std::string(base) + "s");
    candidates.emplace_back(base);
  }
  const std::vector<NodeId> topics = children(0);
  for (const std::string& candidate : candidates) {
    for (NodeId t : topics) {
      if (state_->name_of(t) != std::optional<std::string_view>(candidate)) continue;
      const std::vector<NodeId> messages = children(t);
      // Searches from the back so that the latest message wins when a key occurs several times.
      for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        if (state_->name_of(*it) == std::optional<std::string_view>(wanted)) return *it;
      }
      // No other topic is tried for this candidate; without a match the search goes on with the
      // next candidate.
      break;
    }
  }
  return std::nullopt;
}

// Collects the segments from the node up to the root and joins them in reverse. A field id in a
// message without a key, at offset 17 of partition 2 in topic orders, gives /orders/@p2:17/id. The
// root adds no segment and is written as "/".
std::string KafkaAdapter::locator(NodeId node) const {
  std::vector<std::string> segments;
  std::uint32_t at = static_cast<std::uint32_t>(node);
  for (std::size_t guard = 0; at != kNoParent && at < state_->nodes.size() && guard <= state_->nodes.size(); ++guard) {
    const KNode& n = state_->nodes[at];
    if (auto name = state_->name_of(at)) {
      segments.emplace_back(*name);
    } else if (n.kind == NKind::Message) {
      // Partition and offset together identify a record within its topic, so they stand in for the
      // missing key.
      const MessageView m = state_->message(at);
      segments.push_back("@p" + std::to_string(m.partition) + ":" + std::to_string(m.record.offset));
    }
    at = n.parent;
  }
  std::string out;
  for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
    out += '/';
    out += *it;
  }
  return out.empty() ? "/" : out;
}

}  // namespace vesko::kafka
