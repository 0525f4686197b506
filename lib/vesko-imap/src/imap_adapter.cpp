#include "vesko-imap/src/imap_adapter.hpp"

#include <curl/curl.h>

#include <sys/socket.h>

#include <charconv>
#include <chrono>
#include <cstdlib>

#include "encoding/binary_text.hpp"
#include "error/interrupt.hpp"
#include "platform/child.hpp"
#include "target/target.hpp"
#include "value/value.hpp"
#include "vesko-aws/src/sign.hpp"
#include "vesko-http/src/agent.hpp"
#include "vesko-http/src/trust.hpp"

namespace vesko::imap {

namespace {

using Clock = std::chrono::steady_clock;

using platform::LockReleased;

struct Transfer {
  std::string bytes;
  bool over_cap = false;
  bool interrupted = false;
  LockReleased* lock = nullptr;
  Clock::time_point last_check = Clock::now();
};

std::size_t on_data(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  if (t->bytes.size() + len > kResponseCap) {
    t->over_cap = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t->bytes.append(data, len);
  return len;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  const auto now = Clock::now();
  if (now - t->last_check >= std::chrono::milliseconds(100)) {
    t->last_check = now;
    if (t->lock->check_stop()) {
      t->interrupted = true;
      return 1;
    }
  }
  return 0;
}

std::string_view trim(std::string_view s) { return trim_white(s); }

// Lines split at LF, a CR before the LF removed.
template <class F>
void each_line(std::string_view text, F&& f) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t lf = text.find('\n', pos);
    if (lf == std::string_view::npos) lf = text.size();
    std::string_view line = text.substr(pos, lf - pos);
    if (lf < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line);
    pos = lf + 1;
  }
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string cache_key(std::string_view folder, std::uint64_t uid) {
  std::string key(folder);
  key += '\0';
  key += std::to_string(uid);
  return key;
}

// The text of a failed request, without the "imap: " its display puts first.
std::string message_of(const ImapError& e) {
  std::string text = e.display();
  if (text.starts_with("imap: ")) text.erase(0, 6);
  return text;
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

}  // namespace

struct ImapAdapter::Curl {
  CURL* easy = curl_easy_init();
  // Dropping a document never waits on the server (the interpreter lock may
  // be held): the connection is shut first, so the goodbye fails at once.
  ~Curl() {
    if (easy == nullptr) return;
    curl_socket_t sock = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &sock) == CURLE_OK && sock != CURL_SOCKET_BAD) {
      ::shutdown(sock, SHUT_RDWR);
    }
    curl_easy_cleanup(easy);
  }
};

ImapAdapter::ImapAdapter(ImapAdapter&&) noexcept = default;
ImapAdapter& ImapAdapter::operator=(ImapAdapter&&) noexcept = default;
ImapAdapter::~ImapAdapter() = default;

std::string percent_encode(std::string_view text) { return aws::uri_encode(text, true); }

std::optional<std::string> parse_list_line(std::string_view line) {
  while (!line.empty() && is_space(line.back())) line.remove_suffix(1);
  if (line.size() < 6 || !(line.starts_with("* LIST") || line.starts_with("* LSUB"))) return std::nullopt;
  std::string_view rest = line.substr(6);
  while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  if (rest.back() == '"') {
    std::size_t open = std::string_view::npos;
    bool inside = false;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      const char c = rest[i];
      if (!inside) {
        if (c == '"') {
          inside = true;
          open = i;
        }
      } else if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inside = false;
      }
    }
    const std::size_t last = rest.size() - 1;
    if (open == std::string_view::npos || open == last) return std::string();
    std::string name;
    for (std::size_t i = open + 1; i < last; ++i) {
      if (rest[i] == '\\') {
        if (i + 1 < last) name += rest[++i];
        continue;
      }
      name += rest[i];
    }
    return name;
  }
  std::size_t start = rest.size();
  while (start > 0 && !is_space(rest[start - 1])) --start;
  return std::string(rest.substr(start));
}

std::vector<std::uint64_t> parse_search_reply(std::string_view text) {
  std::vector<std::uint64_t> out;
  each_line(text, [&](std::string_view line) {
    if (line.size() < 8 || !line.starts_with("* SEARCH")) return;
    std::string_view rest = line.substr(8);
    std::size_t i = 0;
    while (i < rest.size()) {
      while (i < rest.size() && is_space(rest[i])) ++i;
      std::size_t j = i;
      while (j < rest.size() && !is_space(rest[j])) ++j;
      std::string_view word = rest.substr(i, j - i);
      i = j;
      if (word.empty()) continue;
      if (word.front() == '+') word.remove_prefix(1);
      if (word.empty() || word.find_first_not_of("0123456789") != std::string_view::npos) continue;
      std::uint64_t v = 0;
      auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
      if (ec == std::errc{} && end == word.data() + word.size()) out.push_back(v);
    }
  });
  return out;
}

std::expected<ImapAdapter, ImapError> ImapAdapter::open(std::string_view target, source::DecodeOptions options) {
  const bool tls = target.starts_with("imaps://");
  const auto malformed = [&] { return std::unexpected(ImapError::target(target::redact_target(target))); };
  if (!tls && !target.starts_with("imap://")) return malformed();
  const std::size_t sep = target.find("://");
  const std::string_view scheme = target.substr(0, sep);
  const std::string_view rest = target.substr(sep + 3);
  const std::size_t slash = rest.find('/');
  std::string_view host = rest.substr(0, slash);
  const std::string_view folder = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  if (host.empty()) return malformed();
  ImapAdapter a;
  // A user and password the caller wrote into the target are taken out of
  // it: they go to the login only, never into a URL or a message.
  bool from_target = false;
  if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) {
    const std::string_view info = host.substr(0, at);
    host = host.substr(at + 1);
    if (host.empty()) return malformed();
    const std::size_t colon = info.find(':');
    a.user_ = encoding::percent_decode(info.substr(0, colon));
    a.password_ = colon == std::string_view::npos ? std::string() : encoding::percent_decode(info.substr(colon + 1));
    from_target = true;
  } else {
    a.user_ = env("VESKO_IMAP_USER");
    a.password_ = env("VESKO_IMAP_PASS");
    if (!a.user_ || !a.password_) {
      a.user_.reset();
      a.password_.reset();
    }
  }
  a.base_url_ = std::string(scheme) + "://" + std::string(host);
  a.host_ = std::string(host);
  // Credentials taken from the environment or a netrc file travel only over
  // TLS or to loopback: a plain target toward another host must upgrade.
  a.use_ssl_all_ = !tls && !from_target && !http::check_url("http://" + a.host_ + "/").has_value();
  a.decode_options_ = std::move(options);
  a.curl_ = std::make_unique<Curl>();
  if (a.curl_->easy == nullptr) return std::unexpected(ImapError::curl("curl exit 2: the transfer handle could not be made"));
  a.nodes_.push_back(Node{});

  auto listing = a.request(a.base_url_ + "/", "LIST \"\" \"*\"");
  if (!listing) return std::unexpected(std::move(listing.error()));
  std::vector<std::string> names;
  each_line(*listing, [&](std::string_view line) {
    if (auto name = parse_list_line(line); name && !name->empty()) names.push_back(std::move(*name));
  });
  if (!folder.empty()) {
    bool found = false;
    for (const std::string& n : names) found = found || n == folder;
    if (!found) return std::unexpected(ImapError::curl("no such folder: " + std::string(folder)));
    names = {std::string(folder)};
  }
  std::vector<NodeId> kids;
  for (std::string& n : names) {
    std::string copy = n;
    kids.push_back(a.push_node(0, std::move(n), Kind::Folder, std::move(copy), 0));
  }
  a.nodes_[0].children = std::move(kids);
  return a;
}

std::expected<std::string, ImapError> ImapAdapter::request(const std::string& url, std::string_view command,
                                                           const std::optional<std::string>& charset) const {
  CURL* easy = curl_->easy;
  curl_easy_reset(easy);
  Transfer t;
  char error_text[CURL_ERROR_SIZE] = {};
  const std::string custom(command);
  const std::uint64_t idle = http::timeout_from_text(env("VESKO_HTTP_TIMEOUT"));
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "imap,imaps");
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(http::kConnectTimeoutSecs));
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(idle));
  curl_easy_setopt(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(idle));
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(easy, CURLOPT_USE_SSL, static_cast<long>(use_ssl_all_ ? CURLUSESSL_ALL : CURLUSESSL_TRY));
  http::use_trust_rule(easy);
  if (user_ && password_) {
    curl_easy_setopt(easy, CURLOPT_USERNAME, user_->c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, password_->c_str());
  } else {
    curl_easy_setopt(easy, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_OPTIONAL));
  }
  if (!custom.empty()) curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, custom.c_str());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_data);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
  CURLcode rc = CURLE_OK;
  {
    LockReleased lock;
    t.lock = &lock;
    rc = curl_easy_perform(easy);
    t.lock = nullptr;
  }
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
  if (rc != CURLE_OK) {
    std::string detail = t.interrupted ? std::string(interrupt::kInterruptedMessage)
                         : t.over_cap  ? "the response exceeds " + std::to_string(kResponseCap) + " bytes"
                         : error_text[0] != '\0' ? std::string(trim(error_text))
                                                 : std::string(curl_easy_strerror(rc));
    return std::unexpected(ImapError::curl("curl exit " + std::to_string(static_cast<int>(rc)) + ": " + detail));
  }
  std::optional<source::DecodeOptions> by_header;
  if (charset) {
    by_header = decode_options_;
    by_header->sniffer = [label = *charset](std::string_view, std::string_view) { return std::optional(label); };
  }
  auto decoded = source::decode_bytes(by_header ? *by_header : decode_options_, url, t.bytes);
  if (!decoded) {
    const auto& e = decoded.error();
    const auto text = e.kind == source::DecodeError::Kind::UnknownLabel
                          ? encoding::TextDecodeError::unknown_label(e.label).display()
                          : encoding::TextDecodeError::not_utf8(e.valid_up_to).display();
    return std::unexpected(ImapError::curl(url + ": " + text));
  }
  return std::move(decoded->text);
}

NodeId ImapAdapter::push_node(NodeId parent, std::string name, Kind kind, std::string folder, std::uint64_t uid) const {
  nodes_.push_back(Node{parent, std::move(name), kind, std::move(folder), uid, std::nullopt});
  return nodes_.size() - 1;
}

std::optional<std::vector<NodeId>> ImapAdapter::folder_children(NodeId folder) const {
  const Node* n = node(folder);
  if (n == nullptr || n->kind != Kind::Folder) return std::nullopt;
  if (n->children) return n->children;
  const std::string name = n->folder;
  auto reply = request(base_url_ + "/" + percent_encode(name), "UID SEARCH ALL");
  if (!reply) {
    value::record_diagnostic("imap: reading " + name + ": " + message_of(reply.error()));
    return std::nullopt;
  }
  std::vector<NodeId> kids;
  for (std::uint64_t uid : parse_search_reply(*reply)) {
    kids.push_back(push_node(folder, std::to_string(uid), Kind::Message, name, uid));
  }
  nodes_[folder].children = kids;
  return kids;
}

std::string ImapAdapter::message_url(const Node& n, std::string_view section) const {
  return base_url_ + "/" + percent_encode(n.folder) + ";UID=" + std::to_string(n.uid) + ";SECTION=" +
         std::string(section);
}

const maildir::HeaderList* ImapAdapter::headers(NodeId message) const {
  const Node* n = node(message);
  if (n == nullptr || n->kind != Kind::Message) return nullptr;
  std::string key = cache_key(n->folder, n->uid);
  if (auto it = header_cache_.find(key); it != header_cache_.end()) return &it->second;
  const std::string folder = n->folder;
  const std::uint64_t uid = n->uid;
  auto reply = request(message_url(*n, "HEADER"), "");
  if (!reply) {
    value::record_diagnostic("imap: reading " + folder + ";UID=" + std::to_string(uid) + ": " +
                             message_of(reply.error()));
    return nullptr;
  }
  auto [it, _] = header_cache_.emplace(std::move(key), maildir::read_fields(*reply, maildir::CrRule::LineEnd));
  return &it->second;
}

std::string ImapAdapter::locator(NodeId id) const {
  std::vector<std::string_view> names;
  for (const Node* n = node(id); n != nullptr && n->parent; n = node(*n->parent)) names.push_back(n->name);
  std::string out;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    out += '/';
    out += *it;
  }
  return out.empty() ? std::string("/") : out;
}

std::vector<NodeId> ImapAdapter::children(NodeId id) const {
  const Node* n = node(id);
  if (n == nullptr) return {};
  if (n->kind == Kind::Root) return n->children.value_or(std::vector<NodeId>{});
  if (n->kind == Kind::Folder) return folder_children(id).value_or(std::vector<NodeId>{});
  return {};
}

AdapterText ImapAdapter::name(NodeId id) const {
  const Node* n = node(id);
  if (n == nullptr || n->kind == Kind::Root) return {};
  return AdapterText(n->name);
}

bool ImapAdapter::has_name(NodeId id, std::string_view name) const {
  const Node* n = node(id);
  return n != nullptr && n->kind != Kind::Root && n->name == name;
}

std::optional<NodeId> ImapAdapter::parent(NodeId id) const {
  const Node* n = node(id);
  return n == nullptr ? std::nullopt : n->parent;
}

std::vector<AdapterText> ImapAdapter::traits(NodeId id) const {
  const Node* n = node(id);
  if (n == nullptr || n->kind == Kind::Root) return {};
  return {AdapterText::lend(n->kind == Kind::Folder ? "folder" : "message")};
}

std::optional<Value> ImapAdapter::property(NodeId id, std::string_view name) const {
  const maildir::HeaderList* list = headers(id);
  if (list == nullptr) return std::nullopt;
  for (const auto& [field, value] : *list) {
    if (field == name) return Value::of_text(value);
  }
  return std::nullopt;
}

std::optional<Value> ImapAdapter::default_value(NodeId id) const {
  const Node* n = node(id);
  if (n == nullptr || n->kind != Kind::Message) return std::nullopt;
  std::string key = cache_key(n->folder, n->uid);
  if (auto it = body_cache_.find(key); it != body_cache_.end()) return Value::of_text(it->second);
  const std::string folder = n->folder;
  const std::uint64_t uid = n->uid;
  const std::string url = message_url(*n, "TEXT");
  // The body is decoded by the charset its header declares.
  std::optional<std::string> charset;
  if (const maildir::HeaderList* list = headers(id)) {
    for (const auto& [field, value] : *list) {
      if (field != "content-type") continue;
      charset = maildir::sniff_charset("Content-Type: " + value);
      break;
    }
  }
  auto reply = request(url, "", charset);
  if (!reply) {
    value::record_diagnostic("imap: reading " + folder + ";UID=" + std::to_string(uid) + ": " +
                             message_of(reply.error()));
    return std::nullopt;
  }
  std::string body;
  body.reserve(reply->size());
  for (std::size_t i = 0; i < reply->size(); ++i) {
    if ((*reply)[i] == '\r' && i + 1 < reply->size() && (*reply)[i + 1] == '\n') continue;
    body += (*reply)[i];
  }
  auto [it, _] = body_cache_.emplace(std::move(key), std::move(body));
  return Value::of_text(it->second);
}

std::optional<Value> ImapAdapter::metadata(NodeId id, std::string_view key) const {
  const Node* n = node(id);
  if (n == nullptr) return std::nullopt;
  if (n->kind == Kind::Message && key == "uid") {
    if (n->uid > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return Value::of_int(static_cast<std::int64_t>(n->uid));
  }
  if (n->kind == Kind::Folder && key == "n-messages") {
    auto kids = folder_children(id);
    if (!kids) return std::nullopt;
    return Value::of_int(static_cast<std::int64_t>(kids->size()));
  }
  if (n->kind == Kind::Message && key == "epoch") {
    const maildir::HeaderList* list = headers(id);
    if (list == nullptr) return std::nullopt;
    for (const auto& [field, value] : *list) {
      if (field != "date") continue;
      auto date = maildir::parse_date(value, false);
      if (!date) return std::nullopt;
      return Value::of_int(date->seconds);
    }
  }
  return std::nullopt;
}

}  // namespace vesko::imap
