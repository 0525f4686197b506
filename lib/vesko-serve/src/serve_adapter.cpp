#include "vesko-serve/src/serve_adapter.hpp"

#include <chrono>
#include <cstdlib>
#include <limits>
#include <unordered_map>

#include "encoding/utf8.hpp"
#include "platform/child.hpp"
#include "platform/wait.hpp"
#include "value/value.hpp"
#include "vesko-serve/src/frame.hpp"
#include "vesko-http/src/agent.hpp"

namespace vesko::serve {

namespace {

constexpr std::uint64_t kMaxInt = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
constexpr std::int64_t kMaxOffsetMinutes = 1440;
constexpr std::uint64_t kMaxNanos = 999'999'999;
constexpr std::chrono::milliseconds kShutdownGrace{500};

std::optional<NodeId> node_id(const Json* j) {
  if (j == nullptr || j->kind != Json::Kind::UInt) return std::nullopt;
  return j->unsigned_;
}

// "secs": a signed 64-bit integer, 0 otherwise.
std::int64_t seconds_of(const Json* j) {
  if (j == nullptr) return 0;
  if (j->kind == Json::Kind::Int) return j->integer;
  if (j->kind == Json::Kind::UInt && j->unsigned_ <= kMaxInt) return static_cast<std::int64_t>(j->unsigned_);
  return 0;
}

// "nanos": a non-negative integer; none when it passes a second (no valid
// time has such a part), 0 for anything else.
std::optional<std::uint32_t> nanos_of(const Json* j) {
  if (j == nullptr || j->kind != Json::Kind::UInt) return 0;
  if (j->unsigned_ > kMaxNanos) return std::nullopt;
  return static_cast<std::uint32_t>(j->unsigned_);
}

// A typed value object's value; Null for an unknown type word or no "v".
Value decode_typed(const Json& object, std::string_view type) {
  const Json* v = object.get("v");
  if (v == nullptr) return Value::null();
  const auto payload = [&](std::string_view name) -> const Json* { return v->is_object() ? v->get(name) : nullptr; };
  if (type == "int") {
    if (v->kind == Json::Kind::Int) return Value::of_int(v->integer);
    if (v->kind == Json::Kind::UInt && v->unsigned_ <= kMaxInt) return Value::of_int(static_cast<std::int64_t>(v->unsigned_));
    return Value::of_int(0);
  }
  if (type == "float") {
    switch (v->kind) {
      case Json::Kind::Int: return Value::of_float(static_cast<double>(v->integer));
      case Json::Kind::UInt: return Value::of_float(static_cast<double>(v->unsigned_));
      case Json::Kind::Float: return Value::of_float(v->number);
      default: return Value::of_float(0.0);
    }
  }
  if (type == "str") return Value::of_text(v->is_text() ? std::string_view(v->text) : std::string_view());
  if (type == "bool") return Value::of_bool(v->kind == Json::Kind::Bool && v->boolean);
  if (type == "list") {
    std::vector<Value> items;
    if (v->kind == Json::Kind::Array) {
      items.reserve(v->items.size());
      for (const Json& item : v->items) items.push_back(decode_value(item));
    }
    return value::share_list(std::move(items));
  }
  if (type == "instant") {
    Temporal t;
    t.seconds = seconds_of(payload("secs"));
    const auto nanos = nanos_of(payload("nanos"));
    if (!nanos) return Value::null();
    t.nanos = *nanos;
    if (const Json* off = payload("offset_min")) {
      std::optional<std::int64_t> minutes;
      if (off->kind == Json::Kind::Int) minutes = off->integer;
      if (off->kind == Json::Kind::UInt) {
        minutes = off->unsigned_ <= kMaxInt ? static_cast<std::int64_t>(off->unsigned_) : kMaxOffsetMinutes + 1;
      }
      if (minutes) {
        // An offset past a day is no offset any clock has.
        if (*minutes > kMaxOffsetMinutes || *minutes < -kMaxOffsetMinutes) return Value::null();
        t.has_offset = 1;
        t.offset = static_cast<std::int16_t>(*minutes);
      }
    }
    return Value::of_instant(t);
  }
  if (type == "duration") {
    Duration d;
    d.seconds = seconds_of(payload("secs"));
    const auto nanos = nanos_of(payload("nanos"));
    if (!nanos) return Value::null();
    d.nanos = *nanos;
    return Value::of_duration(d);
  }
  if (type == "quantity") {
    Quantity q;
    if (const Json* m = payload("value")) {
      if (m->kind == Json::Kind::Float) q.magnitude = m->number;
      if (m->kind == Json::Kind::Int) q.magnitude = static_cast<double>(m->integer);
      if (m->kind == Json::Kind::UInt) q.magnitude = static_cast<double>(m->unsigned_);
    }
    if (const Json* base = payload("base"); base != nullptr && base->is_text()) q.unit = base->text;
    if (const Json* written = payload("written"); written != nullptr && written->is_object()) {
      const Json* n = written->get("value");
      const Json* u = written->get("unit");
      std::optional<double> number;
      if (n != nullptr && n->kind == Json::Kind::Float) number = n->number;
      if (n != nullptr && n->kind == Json::Kind::Int) number = static_cast<double>(n->integer);
      if (n != nullptr && n->kind == Json::Kind::UInt) number = static_cast<double>(n->unsigned_);
      if (number && u != nullptr && u->is_text()) q.written = WrittenForm{*number, u->text};
    }
    return Value::of_quantity(std::move(q));
  }
  return Value::null();
}

std::chrono::seconds reply_limit() {
  return http::timeout_from_environment();
}

bool blank(std::string_view line) {
  for (char c : line) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\f' && c != '\v') return false;
  }
  return true;
}

Json request(std::string_view op) {
  Json r = Json::object();
  r.add("op", Json::of_text(op));
  return r;
}

Json request(std::string_view op, NodeId node) {
  Json r = request(op);
  r.add("node", Json::of_uint(node));
  return r;
}

Json request(std::string_view op, NodeId node, std::string_view name) {
  Json r = request(op, node);
  r.add("name", Json::of_text(name));
  return r;
}

std::vector<NodeId> node_list(const Json* reply, std::string_view member) {
  std::vector<NodeId> out;
  const Json* nodes = reply ? reply->get(member) : nullptr;
  if (nodes == nullptr || nodes->kind != Json::Kind::Array) return out;
  out.reserve(nodes->items.size());
  for (const Json& item : nodes->items) {
    if (auto id = node_id(&item)) out.push_back(*id);
  }
  return out;
}

std::optional<Value> value_member(const Json* reply) {
  const Json* v = reply ? reply->get("value") : nullptr;
  if (v == nullptr || v->kind == Json::Kind::Null) return std::nullopt;
  return decode_value(*v);
}

std::vector<Link> link_list(const Json* reply) {
  std::vector<Link> out;
  const Json* links = reply ? reply->get("links") : nullptr;
  if (links == nullptr || links->kind != Json::Kind::Array) return out;
  for (const Json& item : links->items) {
    if (!item.is_object()) continue;
    const Json* label = item.get("label");
    const auto node = node_id(item.get("node"));
    if (label == nullptr || !label->is_text() || !node) continue;
    out.push_back(Link{label->text, *node});
  }
  return out;
}

}  // namespace

Value decode_value(const Json& v) {
  switch (v.kind) {
    case Json::Kind::Null: return Value::null();
    case Json::Kind::Bool: return Value::of_bool(v.boolean);
    case Json::Kind::Int: return Value::of_int(v.integer);
    case Json::Kind::UInt:
      if (v.unsigned_ <= kMaxInt) return Value::of_int(static_cast<std::int64_t>(v.unsigned_));
      return Value::of_float(static_cast<double>(v.unsigned_));
    case Json::Kind::Float: return Value::of_float(v.number);
    case Json::Kind::Text: return Value::of_text(v.text);
    case Json::Kind::Array: {
      std::vector<Value> items;
      items.reserve(v.items.size());
      for (const Json& item : v.items) items.push_back(decode_value(item));
      return value::share_list(std::move(items));
    }
    case Json::Kind::Object: {
      const Json* t = v.get("t");
      if (t == nullptr || !t->is_text()) return Value::null();
      return decode_typed(v, t->text);
    }
  }
  return Value::null();
}

struct ServeAdapter::State {
  std::string server_name = "served";
  std::chrono::seconds limit{120};
  // Set by the first failed exchange that leaves the pipes in an unknown
  // state; every later request fails with it at once.
  std::optional<std::string> broken;
  std::unordered_map<std::string, std::shared_ptr<const Json>> cache;
  std::string line;  // the request being written, reused
  bool frame_mode = false;  // settled by the handshake, never changed after
  platform::PipedChild child;

  explicit State(platform::PipedChild c) : child(std::move(c)) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  // The server gets the end of its input and a moment to go; nothing of it
  // outlives the document.
  ~State() { child.shut_down(kShutdownGrace); }

  std::expected<std::shared_ptr<const Json>, ServeError> exchange(const Json& request) {
    line = write_json(request);
    if (auto hit = cache.find(line); hit != cache.end()) return hit->second;
    if (broken) return std::unexpected(ServeError::protocol(*broken));
    std::string key = line;
    if (frame_mode) {
      line = write_frame(request);
    } else {
      line += '\n';
    }
    const auto deadline = platform::PipedChild::Deadline::clock::now() + limit;
    if (auto w = child.write(line, deadline); !w) return std::unexpected(fail(w.error(), true));
    if (frame_mode) return read_reply_frame(std::move(key), deadline);
    for (;;) {
      auto got = child.read_line(kReplyLineCap, deadline);
      if (!got) return std::unexpected(fail(got.error(), false));
      if (got->empty()) {
        broken = "server closed the stream";
        return std::unexpected(ServeError::protocol(*broken));
      }
      if (blank(*got)) continue;
      if (!utf8::valid(*got)) {
        broken = "the reply is not valid UTF-8";
        return std::unexpected(ServeError::io(ForeignError{*broken}));
      }
      auto parsed = parse_json(*got);
      if (!parsed) return std::unexpected(ServeError::protocol("bad message: " + parsed.error()));
      if (const Json* error = parsed->get("error"); error != nullptr && error->is_text()) {
        return std::unexpected(ServeError::protocol(error->text));
      }
      auto reply = std::make_shared<const Json>(std::move(*parsed));
      cache.emplace(std::move(key), reply);
      return reply;
    }
  }

  // Lines up to the empty line (or the end of the stream) that ends a frame
  // with content; the frame's whole text is held to the line cap.
  std::expected<std::shared_ptr<const Json>, ServeError> read_reply_frame(std::string key,
                                                                          platform::PipedChild::Deadline deadline) {
    std::string frame;
    bool content = false;
    for (;;) {
      auto got = child.read_line(kReplyLineCap, deadline);
      if (!got) return std::unexpected(fail(got.error(), false));
      if (got->empty()) {
        if (content) break;
        broken = "server closed the stream";
        return std::unexpected(ServeError::protocol(*broken));
      }
      if (blank(*got)) {
        if (content) break;
        continue;
      }
      if (!utf8::valid(*got)) {
        broken = "the reply is not valid UTF-8";
        return std::unexpected(ServeError::io(ForeignError{*broken}));
      }
      frame += *got;
      content = true;
      if (frame.size() > kReplyLineCap) {
        broken = "a reply frame longer than " + std::to_string(kReplyLineCap) + " bytes";
        return std::unexpected(ServeError::protocol(*broken));
      }
    }
    auto parsed = read_frame(frame);
    if (!parsed) return std::unexpected(ServeError::protocol(std::move(parsed.error())));
    if (const Json* error = parsed->get("error"); error != nullptr && error->is_text()) {
      return std::unexpected(ServeError::protocol(error->text));
    }
    auto reply = std::make_shared<const Json>(std::move(*parsed));
    cache.emplace(std::move(key), reply);
    return reply;
  }

  ServeError fail(const platform::ChildError& e, bool writing) {
    std::string text;
    switch (e.kind) {
      case platform::ChildFailure::TimedOut: text = platform::no_within(limit, "reply"); break;
      case platform::ChildFailure::TooMuchOutput:
        text = "a reply line longer than " + std::to_string(kReplyLineCap) + " bytes";
        break;
      case platform::ChildFailure::Interrupted: text = "interrupted"; break;
      default: text = e.detail.empty() ? std::string(writing ? "writing failed" : "reading failed") : e.detail;
    }
    broken = text;
    if (e.kind == platform::ChildFailure::WaitFailed) return ServeError::io(ForeignError{text});
    return ServeError::protocol(text);
  }
};

ServeAdapter::ServeAdapter(std::unique_ptr<State> state) : state_(std::move(state)) {}
ServeAdapter::ServeAdapter(ServeAdapter&&) noexcept = default;
ServeAdapter& ServeAdapter::operator=(ServeAdapter&&) noexcept = default;
ServeAdapter::~ServeAdapter() = default;

std::expected<ServeAdapter, ServeError> ServeAdapter::open(std::string_view command) {
  platform::ChildSpec spec;
  spec.program = "sh";
  spec.args = {"-c", std::string(command)};
  spec.limits.output_cap = kReplyLineCap;
  auto child = platform::PipedChild::start(spec, /*error_to_host=*/true);
  if (!child) {
    const std::string detail = child.error().detail.empty() ? "sh cannot be started" : "sh: " + child.error().detail;
    return std::unexpected(ServeError::io(ForeignError{detail}));
  }
  auto state = std::make_unique<State>(std::move(*child));
  state->limit = reply_limit();
  Json hello = request("hello");
  hello.add("typed", Json::of_bool(true));
  auto reply = state->exchange(hello);
  if (!reply) return std::unexpected(std::move(reply.error()));
  const Json* serve = (*reply)->get("serve");
  if (serve == nullptr || serve->kind != Json::Kind::UInt || serve->unsigned_ != 1) {
    return std::unexpected(ServeError::protocol("handshake failed (no {\"serve\":1})"));
  }
  if (const Json* name = (*reply)->get("name"); name != nullptr && name->is_text()) state->server_name = name->text;
  bool offers_frames = false;
  if (const Json* formats = (*reply)->get("formats"); formats != nullptr && formats->kind == Json::Kind::Array) {
    for (const Json& f : formats->items) offers_frames = offers_frames || (f.is_text() && f.text == "besk");
  }
  if (offers_frames) {
    Json format = request("format");
    format.add("format", Json::of_text("besk"));
    auto accepted = state->exchange(format);
    if (!accepted) return std::unexpected(std::move(accepted.error()));
    const Json* ok = (*accepted)->get("ok");
    state->frame_mode = ok != nullptr && ok->kind == Json::Kind::Bool && ok->boolean;
  }
  return ServeAdapter(std::move(state));
}

std::expected<std::shared_ptr<const Json>, ServeError> ServeAdapter::call(const Json& request) const {
  return state_->exchange(request);
}

std::shared_ptr<const Json> ServeAdapter::ask(const Json& request) const {
  auto reply = state_->exchange(request);
  if (!reply) return nullptr;
  return std::move(*reply);
}

const std::string& ServeAdapter::server_name() const { return state_->server_name; }
int ServeAdapter::server_pid() const { return state_->child.pid(); }

std::string ServeAdapter::locator(NodeId node) const {
  auto reply = ask(request("locator", node));
  const Json* loc = reply ? reply->get("locator") : nullptr;
  if (loc == nullptr || !loc->is_text()) return "/";
  return loc->text;
}

NodeId ServeAdapter::root() const {
  auto reply = ask(request("root"));
  return node_id(reply ? reply->get("node") : nullptr).value_or(0);
}

std::vector<NodeId> ServeAdapter::children(NodeId node) const {
  auto reply = ask(request("children", node));
  return node_list(reply.get(), "nodes");
}

AdapterText ServeAdapter::name(NodeId node) const {
  auto reply = ask(request("name", node));
  const Json* n = reply ? reply->get("name") : nullptr;
  if (n == nullptr || !n->is_text()) return {};
  // The cache holds the reply for the adapter's life: the text may be lent.
  return AdapterText::lend(n->text);
}

bool ServeAdapter::has_name(NodeId node, std::string_view name) const { return this->name(node).is(name); }

std::optional<NodeId> ServeAdapter::parent(NodeId node) const {
  auto reply = ask(request("parent", node));
  return node_id(reply ? reply->get("node") : nullptr);
}

std::vector<AdapterText> ServeAdapter::traits(NodeId node) const {
  auto reply = ask(request("traits", node));
  std::vector<AdapterText> out;
  const Json* traits = reply ? reply->get("traits") : nullptr;
  if (traits == nullptr || traits->kind != Json::Kind::Array) return out;
  for (const Json& t : traits->items) {
    if (t.is_text()) out.push_back(AdapterText::lend(t.text));
  }
  return out;
}

std::optional<Value> ServeAdapter::property(NodeId node, std::string_view name) const {
  auto reply = ask(request("property", node, name));
  return value_member(reply.get());
}

std::vector<Property> ServeAdapter::properties(NodeId node) const {
  auto reply = ask(request("properties", node));
  std::vector<Property> out;
  const Json* list = reply ? reply->get("properties") : nullptr;
  if (list == nullptr || list->kind != Json::Kind::Array) return out;
  for (const Json& item : list->items) {
    if (!item.is_object()) continue;
    const Json* name = item.get("name");
    const Json* value = item.get("value");
    if (name == nullptr || !name->is_text() || value == nullptr) continue;
    out.push_back(Property{name->text, decode_value(*value)});
  }
  return out;
}

bool ServeAdapter::walks_for_references() const {
  auto reply = ask(request("walks_for_references"));
  const Json* v = reply ? reply->get("value") : nullptr;
  return v != nullptr && v->kind == Json::Kind::Bool && v->boolean;
}

std::vector<NodeId> ServeAdapter::non_tree_nodes() const {
  auto reply = ask(request("non_tree_nodes"));
  return node_list(reply.get(), "nodes");
}

NodeId ServeAdapter::child_host(NodeId node) const {
  auto reply = ask(request("child_host", node));
  return node_id(reply ? reply->get("node") : nullptr).value_or(node);
}

std::vector<NodeId> ServeAdapter::children_named(NodeId node, std::string_view name) const {
  auto reply = ask(request("children_named", node, name));
  return node_list(reply.get(), "nodes");
}

std::optional<Value> ServeAdapter::default_value(NodeId node) const {
  auto reply = ask(request("default_value", node));
  return value_member(reply.get());
}

std::optional<Value> ServeAdapter::metadata(NodeId node, std::string_view key) const {
  auto reply = ask(request("metadata", node, key));
  return value_member(reply.get());
}

std::vector<Link> ServeAdapter::links(NodeId node) const {
  auto reply = ask(request("links", node));
  return link_list(reply.get());
}

std::vector<Link> ServeAdapter::backlinks(NodeId node) const {
  auto reply = ask(request("backlinks", node));
  return link_list(reply.get());
}

std::optional<NodeId> ServeAdapter::resolve(NodeId node, std::string_view property,
                                            std::optional<std::string_view> label) const {
  Json r = request("resolve", node, property);
  if (label) r.add("hint", Json::of_text(*label));
  auto reply = ask(r);
  return node_id(reply ? reply->get("node") : nullptr);
}

std::optional<Value> ServeAdapter::link_property(NodeId source, std::string_view label, NodeId target,
                                                 std::string_view name) const {
  Json r = request("link_property");
  r.add("source", Json::of_uint(source));
  r.add("label", Json::of_text(label));
  r.add("target", Json::of_uint(target));
  r.add("name", Json::of_text(name));
  auto reply = ask(r);
  return value_member(reply.get());
}

bool ServeAdapter::contains_node(NodeId node) const {
  if (node == root()) return true;
  return parent(node).has_value() || name(node).has_value();
}

}  // namespace vesko::serve
