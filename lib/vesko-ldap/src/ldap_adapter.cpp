#include "vesko-ldap/src/ldap_adapter.hpp"

#include <ldap.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <thread>
#include <unordered_map>

#include "encoding/binary_text.hpp"
#include "encoding/quote.hpp"
#include "encoding/utf8.hpp"
#include "platform/child.hpp"
#include "platform/wait.hpp"
#include "target/target.hpp"
#include "value/value.hpp"
#include "vesko-http/src/agent.hpp"

namespace vesko::ldap {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kStartTlsOid = "1.3.6.1.4.1.1466.20037";
constexpr int kConnectSeconds = 30;
constexpr long kPollMicros = 100'000;
// How many base searches `links` keeps in flight by default.
constexpr std::size_t kDefaultWindow = 64;

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Ill-formed UTF-8 sequences become U+FFFD, one per maximal bad prefix.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const std::size_t good = utf8::valid_up_to(bytes);
    out.append(bytes.substr(0, good));
    bytes.remove_prefix(good);
    if (bytes.empty()) break;
    out.append("\xEF\xBF\xBD");
    bytes.remove_prefix(1);
  }
  return out;
}

LdapError target_error(std::string_view target) { return LdapError::target(target::redact_target(target)); }

// A failure of the client or of the server, with its result code (the
// client's own codes are negative).
struct Failure {
  int code = 0;
  std::string text;
};

std::string describe(int code, const char* detail) {
  std::string text = ldap_err2string(code);
  // The library fills an empty diagnostic with this placeholder.
  if (detail != nullptr && *detail != '\0' && std::string_view(detail) != "(unknown error code)") {
    // The server wrote it: bounded and escaped.
    text += " (";
    text += server_text(detail);
    text += ")";
  }
  return text;
}

Failure handle_failure(LDAP* ld, int code) {
  char* detail = nullptr;
  ldap_get_option(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &detail);
  Failure f{code, describe(code, detail)};
  if (detail != nullptr) ldap_memfree(detail);
  return f;
}

struct SearchRequest {
  std::string base;
  int scope = LDAP_SCOPE_BASE;
  std::string filter;
};

using SearchOutcome = std::expected<std::vector<LdapEntry>, Failure>;

// One pass over the entry's encoding: the DN, then each attribute's name
// and values together (looking values up by name would rescan the entry).
LdapEntry convert_entry(LDAP* ld, LDAPMessage* message, std::uint64_t& bytes) {
  LdapEntry entry;
  BerElement* ber = nullptr;
  berval dn{0, nullptr};
  if (ldap_get_dn_ber(ld, message, &ber, &dn) != LDAP_SUCCESS) {
    if (ber != nullptr) ber_free(ber, 0);
    return entry;
  }
  entry.dn.assign(dn.bv_val, dn.bv_len);
  bytes += entry.dn.size();
  std::vector<std::pair<std::string, std::size_t>> binary;
  for (;;) {
    berval name{0, nullptr};
    berval* values = nullptr;
    if (ldap_get_attribute_ber(ld, message, ber, &name, &values) != LDAP_SUCCESS || name.bv_val == nullptr) {
      if (values != nullptr) ber_memfree(values);
      break;
    }
    std::string lower_name = lower(std::string_view(name.bv_val, name.bv_len));
    bool text = true;
    std::size_t count = 0;
    if (values != nullptr) {
      for (; values[count].bv_val != nullptr; ++count) {
        const std::string_view v(values[count].bv_val, values[count].bv_len);
        bytes += v.size();
        if (text && !utf8::valid(v)) text = false;
      }
    }
    if (text) {
      Attribute attribute{std::move(lower_name), {}};
      attribute.values.reserve(count);
      for (std::size_t i = 0; i < count; ++i) attribute.values.emplace_back(values[i].bv_val, values[i].bv_len);
      entry.attributes.push_back(std::move(attribute));
    } else {
      binary.emplace_back(std::move(lower_name), count > 0 ? values[0].bv_len : 0);
    }
    if (values != nullptr) ber_memfree(values);
  }
  if (ber != nullptr) ber_free(ber, 0);
  for (auto& [name, size] : binary) {
    if (entry.find(name) != nullptr) continue;
    entry.attributes.push_back(Attribute{std::move(name), {"<" + std::to_string(size) + " bytes>"}});
  }
  return entry;
}

}  // namespace

bool is_dn_attribute(std::string_view lower_name) {
  for (std::string_view a : kDnAttributes) {
    if (a == lower_name) return true;
  }
  return false;
}

std::string percent_decode(std::string_view text) { return lossy_utf8(encoding::percent_decode(text)); }

std::string escape_filter_value(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    switch (c) {
      case '(': out += "\\28"; break;
      case ')': out += "\\29"; break;
      case '*': out += "\\2a"; break;
      case '\\': out += "\\5c"; break;
      case '\0': out += "\\00"; break;
      default: out += c;
    }
  }
  return out;
}

std::string backlink_filter(std::string_view dn) {
  const std::string escaped = escape_filter_value(dn);
  std::string filter = "(|";
  for (std::string_view a : kDnAttributes) {
    filter += "(";
    filter += a;
    filter += "=";
    filter += escaped;
    filter += ")";
  }
  filter += ")";
  return filter;
}

std::string_view rdn_of(std::string_view dn) {
  for (std::size_t i = 0; i < dn.size(); ++i) {
    if (dn[i] == '\\') {
      ++i;
    } else if (dn[i] == ',') {
      return dn.substr(0, i);
    }
  }
  return dn;
}

const Attribute* LdapEntry::find(std::string_view lower_name) const {
  for (const Attribute& a : attributes) {
    if (a.name == lower_name) return &a;
  }
  return nullptr;
}

struct Node {
  std::optional<NodeId> parent;
  std::size_t entry = 0;
  std::optional<std::vector<NodeId>> children;
};

struct LdapAdapter::State {
  LDAP* ld = nullptr;
  std::string base_dn;
  // The bind password: a server's diagnostic may echo it.
  target::HeldSecrets secrets;
  std::chrono::seconds op_limit{120};
  // While opening: when the whole open (bind and the base entry's read) is
  // due, so that a server flooding other answers holds it one limit only.
  std::optional<Clock::time_point> open_due;
  std::string server;  // "ldap://host:port", as messages name it
  std::size_t window = kDefaultWindow;
  // Deques: a lent name stays where it is while the tables grow.
  std::deque<Node> nodes;
  std::deque<LdapEntry> entries;
  std::unordered_map<std::string, NodeId> index;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (ld != nullptr) ldap_destroy(ld);
  }

  // The socket's count of bytes taken in, once the connection is made.
  std::optional<std::uint64_t> received() const {
    int fd = -1;
    if (ld == nullptr || ldap_get_option(ld, LDAP_OPT_DESC, &fd) != LDAP_OPT_SUCCESS) return std::nullopt;
    return platform::bytes_received(fd);
  }

  // Whether more than the answer cap came in since `since` was counted.
  bool past_cap(const std::optional<std::uint64_t>& since) const {
    if (!since) return false;
    const auto now = received();
    return now && *now - *since > platform::kAnswerByteCap;
  }

  Failure cap_failure() const {
    return Failure{LDAP_SIZELIMIT_EXCEEDED, server + ": the server's answer " + platform::past_answer_cap()};
  }

  // The answer to `id` while opening, taken one message at a time: what
  // else the server sends is let go as it comes (the library would keep
  // it until the answer came), within the open's limit and the answer cap.
  std::expected<LDAPMessage*, Failure> await(int id) {
    const auto since = received();
    for (;;) {
      if (open_due && Clock::now() >= *open_due) {
        ldap_abandon_ext(ld, id, nullptr, nullptr);
        return std::unexpected(Failure{LDAP_TIMEOUT, server + ": " + platform::no_within(op_limit)});
      }
      LDAPMessage* message = nullptr;
      timeval wait{0, kPollMicros};
      errno = 0;
      const int type = ldap_result(ld, id, LDAP_MSG_ONE, &wait, &message);
      if (type == -1) {
        // The library refuses a message past the cap as a lost connection.
        if (errno == ERANGE) return std::unexpected(cap_failure());
        int code = LDAP_OTHER;
        ldap_get_option(ld, LDAP_OPT_RESULT_CODE, &code);
        Failure f = handle_failure(ld, code);
        f.text = server + ": " + secrets.hide(f.text);
        return std::unexpected(std::move(f));
      }
      if (type != 0 && type != LDAP_RES_SEARCH_ENTRY && type != LDAP_RES_SEARCH_REFERENCE &&
          type != LDAP_RES_INTERMEDIATE) {
        return message;
      }
      if (message != nullptr) ldap_msgfree(message);
      if (past_cap(since)) {
        ldap_abandon_ext(ld, id, nullptr, nullptr);
        return std::unexpected(cap_failure());
      }
    }
  }

  const Node* node(NodeId id) const { return id < nodes.size() ? &nodes[id] : nullptr; }
  const LdapEntry* entry_of(NodeId id) const {
    const Node* n = node(id);
    return n == nullptr ? nullptr : &entries[n->entry];
  }

  NodeId add(LdapEntry entry, std::optional<NodeId> parent, std::string key) {
    entries.push_back(std::move(entry));
    const NodeId id = nodes.size();
    nodes.push_back(Node{parent, entries.size() - 1, std::nullopt});
    index.emplace(std::move(key), id);
    return id;
  }

  // Runs the searches with at most `width` in flight, each under its own
  // limits (the operation limit without a message, five times that for the
  // whole search) and the entry and byte caps; the outcomes in request
  // order.
  std::vector<SearchOutcome> run(std::span<const SearchRequest> requests, char** attributes, std::size_t width) {
    struct Pending {
      std::size_t index;
      Clock::time_point overdue;  // the whole search's end
      Clock::time_point last;     // when its last message came (or it was sent)
      std::uint64_t bytes = 0;
    };
    std::vector<SearchOutcome> out(requests.size());
    // A run already refused (a server that timed out or failed a moment
    // ago) gains nothing from more searches: each would cost its own wait.
    if (value::run_refused()) {
      for (auto& o : out) o = std::unexpected(Failure{LDAP_OTHER, "the run is already refused"});
      return out;
    }
    std::unordered_map<int, Pending> flight;
    std::size_t next = 0;
    std::size_t done = 0;
    width = std::max<std::size_t>(1, width);
    platform::LockReleased unlocked;
    const auto finish = [&](std::size_t i, std::optional<Failure> failure) {
      if (failure) {
        failure->text = secrets.hide(failure->text);
        out[i] = std::unexpected(std::move(*failure));
      }
      ++done;
    };
    const auto abandon = [&](int id) { ldap_abandon_ext(ld, id, nullptr, nullptr); };
    Clock::time_point last_stop_check = Clock::now();
    std::optional<std::uint64_t> since;
    while (done < requests.size()) {
      while (flight.size() < width && next < requests.size()) {
        const SearchRequest& r = requests[next];
        int id = -1;
        const int rc = ldap_search_ext(ld, r.base.c_str(), r.scope, r.filter.c_str(), attributes, 0, nullptr,
                                       nullptr, nullptr, LDAP_NO_LIMIT, &id);
        if (rc != LDAP_SUCCESS) {
          finish(next, handle_failure(ld, rc));
        } else {
          out[next] = std::vector<LdapEntry>{};
          const auto now = Clock::now();
          auto overdue = now + platform::whole_exchange_limit(op_limit);
          if (open_due) overdue = std::min(overdue, *open_due);
          flight.emplace(id, Pending{next, overdue, now});
        }
        ++next;
      }
      if (flight.empty()) continue;
      // Each pass checks the limits, whether or not a message came: a
      // server sending one entry at a time must not hold a search for ever.
      {
        const auto now = Clock::now();
        // The host is asked whether to stop once a poll's length at most.
        bool stop = false;
        if (now - last_stop_check >= std::chrono::microseconds(kPollMicros)) {
          last_stop_check = now;
          stop = unlocked.check_stop();
        }
        for (auto it = flight.begin(); it != flight.end();) {
          const Pending& p = it->second;
          if (stop || now >= p.overdue || now - p.last >= op_limit) {
            abandon(it->first);
            // An open past its one limit got no answer within it.
            const bool whole = now >= p.overdue && !(open_due && now >= *open_due);
            const std::string why = stop    ? std::string("interrupted")
                                    : whole ? "the search " + platform::unfinished_within(
                                                                  platform::whole_exchange_limit(op_limit))
                                            : platform::no_within(op_limit);
            finish(p.index, Failure{LDAP_TIMEOUT, stop ? why : server + ": " + why});
            it = flight.erase(it);
          } else {
            ++it;
          }
        }
        if (stop) {
          for (; next < requests.size(); ++next) finish(next, Failure{LDAP_TIMEOUT, "interrupted"});
        }
        if (flight.empty()) continue;
      }
      // Messages to no search of ours are let go, but what they cost counts.
      if (!since) since = received();
      if (past_cap(since)) {
        const Failure f = cap_failure();
        for (auto& [id, p] : flight) {
          abandon(id);
          finish(p.index, f);
        }
        flight.clear();
        for (; next < requests.size(); ++next) finish(next, f);
        continue;
      }
      LDAPMessage* message = nullptr;
      timeval wait{0, kPollMicros};
      errno = 0;
      const int type = ldap_result(ld, LDAP_RES_ANY, LDAP_MSG_ONE, &wait, &message);
      if (type == -1) {
        const bool past = errno == ERANGE;
        int code = LDAP_OTHER;
        ldap_get_option(ld, LDAP_OPT_RESULT_CODE, &code);
        const Failure f = past ? cap_failure() : handle_failure(ld, code);
        for (auto& [id, p] : flight) finish(p.index, f);
        flight.clear();
        // The connection is gone: what was not started fails the same way.
        for (; next < requests.size(); ++next) finish(next, f);
        continue;
      }
      if (type == 0) continue;
      const int id = ldap_msgid(message);
      auto it = flight.find(id);
      if (it == flight.end()) {
        ldap_msgfree(message);
        continue;
      }
      Pending& p = it->second;
      p.last = Clock::now();
      if (type == LDAP_RES_SEARCH_ENTRY) {
        auto& entries_so_far = *out[p.index];
        entries_so_far.push_back(convert_entry(ld, message, p.bytes));
        if (entries_so_far.size() > kSearchEntryCap || p.bytes > kSearchByteCap) {
          abandon(id);
          finish(p.index, Failure{LDAP_SIZELIMIT_EXCEEDED,
                                  entries_so_far.size() > kSearchEntryCap
                                      ? "more than " + std::to_string(kSearchEntryCap) + " entries in one search"
                                      : "more than " + std::to_string(kSearchByteCap) + " bytes in one search"});
          flight.erase(it);
        }
      } else if (type == LDAP_RES_SEARCH_RESULT) {
        int code = LDAP_OTHER;
        char* detail = nullptr;
        const int rc = ldap_parse_result(ld, message, &code, nullptr, &detail, nullptr, nullptr, 0);
        if (rc != LDAP_SUCCESS) code = rc;
        if (code != LDAP_SUCCESS) {
          finish(p.index, Failure{code, describe(code, detail)});
        } else {
          finish(p.index, std::nullopt);
        }
        if (detail != nullptr) ldap_memfree(detail);
        flight.erase(it);
      }
      // Search references (referrals) are not followed.
      ldap_msgfree(message);
    }
    return out;
  }

  SearchOutcome search(SearchRequest request) {
    static char star[] = "*";
    static char plus[] = "+";
    char* attributes[] = {star, plus, nullptr};
    return std::move(run(std::span<const SearchRequest>(&request, 1), attributes, 1).front());
  }

  // The entries of several DNs by base searches; none where a DN has no
  // entry, a failure where the read failed.
  std::vector<std::expected<std::optional<LdapEntry>, Failure>> read_entries(std::span<const std::string> dns) {
    std::vector<SearchRequest> requests;
    requests.reserve(dns.size());
    for (const std::string& dn : dns) requests.push_back(SearchRequest{dn, LDAP_SCOPE_BASE, "(objectClass=*)"});
    static char star[] = "*";
    static char plus[] = "+";
    char* attributes[] = {star, plus, nullptr};
    auto outcomes = run(requests, attributes, window);
    std::vector<std::expected<std::optional<LdapEntry>, Failure>> out;
    out.reserve(outcomes.size());
    for (auto& o : outcomes) {
      if (!o) {
        out.emplace_back(std::unexpected(std::move(o.error())));
      } else if (o->empty()) {
        out.emplace_back(std::nullopt);
      } else {
        out.emplace_back(std::move(o->front()));
      }
    }
    return out;
  }

  // The nodes of DNs, reading those not yet indexed together. A DN that
  // names no entry gives none quietly; a failed read is a diagnostic and is
  // not remembered.
  std::vector<std::optional<NodeId>> nodes_for(std::span<const std::string_view> dns) {
    std::vector<std::optional<NodeId>> out(dns.size());
    std::vector<std::string> unknown;
    std::vector<std::string> unknown_keys;
    std::unordered_map<std::string, std::size_t> asked;
    for (std::size_t i = 0; i < dns.size(); ++i) {
      std::string key = lower(dns[i]);
      if (auto it = index.find(key); it != index.end()) {
        out[i] = it->second;
      } else if (!asked.contains(key)) {
        asked.emplace(key, unknown.size());
        unknown.emplace_back(dns[i]);
        unknown_keys.push_back(std::move(key));
      }
    }
    if (unknown.empty()) return out;
    auto read = read_entries(unknown);
    for (std::size_t j = 0; j < unknown.size(); ++j) {
      auto& r = read[j];
      if (!r) {
        if (r.error().code != LDAP_NO_SUCH_OBJECT) {
          value::record_diagnostic("ldap: reading " + unknown[j] + ": " + r.error().text);
        }
        continue;
      }
      if (!*r) continue;
      add(std::move(**r), std::nullopt, unknown_keys[j]);
    }
    for (std::size_t i = 0; i < dns.size(); ++i) {
      if (out[i]) continue;
      if (auto it = index.find(lower(dns[i])); it != index.end()) out[i] = it->second;
    }
    return out;
  }
};

LdapAdapter::LdapAdapter(std::unique_ptr<State> state) : state_(std::move(state)) {}
LdapAdapter::LdapAdapter(LdapAdapter&&) noexcept = default;
LdapAdapter& LdapAdapter::operator=(LdapAdapter&&) noexcept = default;
LdapAdapter::~LdapAdapter() = default;

std::expected<LdapAdapter, LdapError> LdapAdapter::open(std::string_view target) {
  bool tls = false;
  std::string_view rest;
  if (target.starts_with("ldaps://")) {
    tls = true;
    rest = target.substr(8);
  } else if (target.starts_with("ldap://")) {
    rest = target.substr(7);
  } else {
    return std::unexpected(target_error(target));
  }
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::unexpected(target_error(target));
  const std::string_view authority = rest.substr(0, slash);
  const std::string_view base_text = rest.substr(slash + 1);
  std::optional<std::pair<std::string, std::string>> credentials;
  std::string_view host = authority;
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view info = authority.substr(0, at);
    const std::size_t colon = info.find(':');
    if (colon == std::string_view::npos) return std::unexpected(target_error(target));
    credentials.emplace(percent_decode(info.substr(0, colon)), percent_decode(info.substr(colon + 1)));
    host = authority.substr(at + 1);
  }
  // The host part becomes a URL of its own: nothing in it may add a second
  // URL, a query or an escape to it.
  for (char c : host) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F || c == '?' || c == '#' || c == '%' || c == ',') {
      return std::unexpected(target_error(target));
    }
  }
  if (base_text.empty()) return std::unexpected(target_error(target));
  if (credentials && !credentials->first.empty() && credentials->second.empty()) {
    return std::unexpected(LdapError::bind("empty password for " + credentials->first +
                                           " (an unauthenticated bind is refused)"));
  }

  auto state = std::make_unique<State>();
  state->base_dn = percent_decode(base_text);
  if (credentials) state->secrets.add_login(credentials->first, credentials->second);
  std::string url = tls ? "ldaps://" : "ldap://";
  url += host;
  if (host.find(':') == std::string_view::npos) url += tls ? ":636" : ":389";
  state->op_limit = http::timeout_from_environment();
  state->server = excerpt(url);

  int rc = ldap_initialize(&state->ld, url.c_str());
  if (rc != LDAP_SUCCESS) {
    state->ld = nullptr;
    return std::unexpected(LdapError::ldap(ForeignError{describe(rc, nullptr)}));
  }
  LDAP* ld = state->ld;
  const int version = LDAP_VERSION3;
  ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  // One message is read whole before it is handed over: the library
  // refuses one declared longer than the answer cap before reading it.
  Sockbuf* sb = nullptr;
  if (ldap_get_option(ld, LDAP_OPT_SOCKBUF, &sb) == LDAP_OPT_SUCCESS && sb != nullptr) {
    ber_len_t most = platform::kAnswerByteCap;
    ber_sockbuf_ctrl(sb, LBER_SB_OPT_SET_MAX_INCOMING, &most);
  }
  ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  const timeval connect_limit{kConnectSeconds, 0};
  ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &connect_limit);
  const timeval op_limit{static_cast<time_t>(state->op_limit.count()), 0};
  ldap_set_option(ld, LDAP_OPT_TIMEOUT, &op_limit);
  // The certificate is always checked, whatever a user's LDAP settings say.
  // The handle's own TLS context is built from its own options, so the trust
  // the library read from its settings (LDAPTLS_CACERT, ldap.conf) is copied
  // onto the handle first.
  for (const int option : {LDAP_OPT_X_TLS_CACERTFILE, LDAP_OPT_X_TLS_CACERTDIR}) {
    char* value = nullptr;
    if (ldap_get_option(nullptr, option, &value) == LDAP_OPT_SUCCESS && value != nullptr) {
      ldap_set_option(ld, option, value);
      ldap_memfree(value);
    }
  }
  const int demand = LDAP_OPT_X_TLS_DEMAND;
  ldap_set_option(ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
  const int client = 0;
  ldap_set_option(ld, LDAP_OPT_X_TLS_NEWCTX, &client);

  // The bind, StartTLS and the base entry's read are one exchange, under
  // one limit however the server answers: each synchronous call gets what
  // is left of it.
  state->open_due = Clock::now() + state->op_limit;
  const auto time_left = [&] {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(*state->open_due - Clock::now());
    const auto us = std::max<std::int64_t>(left.count(), 1000);
    const timeval limit{static_cast<time_t>(us / 1'000'000), static_cast<suseconds_t>(us % 1'000'000)};
    ldap_set_option(ld, LDAP_OPT_TIMEOUT, &limit);
  };
  // A failure names the server it failed with, once.
  const auto named = [&](std::string text) {
    return text.starts_with(state->server) || text == "interrupted" ? text : state->server + ": " + text;
  };
  const auto foreign = [&](int code) {
    // The library's limit on a synchronous request (LDAP_OPT_TIMEOUT) passed.
    if (code == LDAP_TIMEOUT) {
      return LdapError::ldap(ForeignError{state->server + ": " + platform::no_within(state->op_limit)});
    }
    // A failure names the server it failed with.
    return LdapError::ldap(ForeignError{state->server + ": " + state->secrets.hide(handle_failure(ld, code).text)});
  };

  // One request of the open and its result code: the request sent, its
  // answer awaited one message at a time (a client failure as its own
  // negative code, a limit or the cap passed as a failure).
  const auto ask = [&](const auto& send) -> std::expected<int, Failure> {
    int id = -1;
    time_left();
    const int sent = send(&id);
    if (sent != LDAP_SUCCESS) return sent;
    auto answer = state->await(id);
    if (!answer) return std::unexpected(std::move(answer.error()));
    int code = LDAP_OTHER;
    const int parsed = ldap_parse_result(ld, *answer, &code, nullptr, nullptr, nullptr, nullptr, 1);
    return parsed != LDAP_SUCCESS ? parsed : code;
  };

  if (credentials) {
    if (!tls) {
      // A password written into a plain target takes StartTLS when the
      // server offers it.
      static char extension[] = "supportedExtension";
      char* attributes[] = {extension, nullptr};
      SearchRequest dse{"", LDAP_SCOPE_BASE, "(objectClass=*)"};
      auto found = state->run(std::span<const SearchRequest>(&dse, 1), attributes, 1);
      bool offered = false;
      if (!found.front()) {
        if (found.front().error().code < 0) {
          return std::unexpected(LdapError::ldap(ForeignError{named(found.front().error().text)}));
        }
      } else if (!found.front()->empty()) {
        if (const Attribute* a = found.front()->front().find("supportedextension")) {
          for (const std::string& v : a->values) offered = offered || v == kStartTlsOid;
        }
      }
      if (offered) {
        platform::LockReleased unlocked;
        // slapd answers the root DSE read before it has retired that
        // operation, and refuses StartTLS while one is outstanding
        // (operationsError): a short wait lets it catch up.
        auto started = ask([&](int* id) { return ldap_start_tls(ld, nullptr, nullptr, id); });
        for (int attempt = 0; started && *started == LDAP_OPERATIONS_ERROR && attempt < 10; ++attempt) {
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
          started = ask([&](int* id) { return ldap_start_tls(ld, nullptr, nullptr, id); });
        }
        if (!started) return std::unexpected(LdapError::ldap(ForeignError{std::move(started.error().text)}));
        rc = *started;
        if (rc == LDAP_SUCCESS) {
          time_left();
          rc = ldap_install_tls(ld);
        }
        if (rc != LDAP_SUCCESS) return std::unexpected(foreign(rc));
      }
    }
    berval password{static_cast<ber_len_t>(credentials->second.size()), credentials->second.data()};
    std::expected<int, Failure> bound;
    {
      platform::LockReleased unlocked;
      bound = ask([&](int* id) {
        return ldap_sasl_bind(ld, credentials->first.c_str(), LDAP_SASL_SIMPLE, &password, nullptr, nullptr, id);
      });
    }
    if (!bound) return std::unexpected(LdapError::ldap(ForeignError{std::move(bound.error().text)}));
    rc = *bound;
    if (rc < 0) return std::unexpected(foreign(rc));
    if (rc != LDAP_SUCCESS) {
      return std::unexpected(LdapError::bind(state->server + ": " + state->secrets.hide(describe(rc, nullptr))));
    }
  } else {
    berval empty{0, nullptr};
    platform::LockReleased unlocked;
    // Whatever an anonymous bind answers, the base read below decides; a
    // failure to reach the server at all is said here.
    auto bound = ask([&](int* id) { return ldap_sasl_bind(ld, "", LDAP_SASL_SIMPLE, &empty, nullptr, nullptr, id); });
    if (!bound && (bound.error().code == LDAP_TIMEOUT || bound.error().code == LDAP_SIZELIMIT_EXCEEDED)) {
      return std::unexpected(LdapError::ldap(ForeignError{std::move(bound.error().text)}));
    }
  }
  // A bind that used up the open's limit leaves nothing for the base read.
  if (Clock::now() >= *state->open_due) {
    return std::unexpected(LdapError::ldap(ForeignError{state->server + ": " + platform::no_within(state->op_limit)}));
  }

  auto base = state->search(SearchRequest{state->base_dn, LDAP_SCOPE_BASE, "(objectClass=*)"});
  state->open_due.reset();
  ldap_set_option(ld, LDAP_OPT_TIMEOUT, &op_limit);
  if (!base) return std::unexpected(LdapError::ldap(ForeignError{named(base.error().text)}));
  if (base->empty()) {
    return std::unexpected(LdapError::bind("base DN not found or not readable: " + state->base_dn));
  }
  state->add(std::move(base->front()), std::nullopt, lower(state->base_dn));
  return LdapAdapter(std::move(state));
}

std::string LdapAdapter::locator(NodeId node) const {
  const LdapEntry* e = state_->entry_of(node);
  return e == nullptr ? std::string() : e->dn;
}

std::vector<NodeId> LdapAdapter::children(NodeId node) const {
  State& s = *state_;
  const Node* n = s.node(node);
  if (n == nullptr) return {};
  if (n->children) return *n->children;
  // A leaf says so in its operational attributes (read with the entry): a
  // walk over a subtree then costs no search per leaf.
  if (const Attribute* below = s.entries[n->entry].find("hassubordinates");
      below != nullptr && below->values.size() == 1 && equals_ignoring_ascii_case(below->values.front(), "FALSE")) {
    s.nodes[node].children.emplace();
    return {};
  }
  const std::string dn = s.entries[n->entry].dn;
  auto listed = s.search(SearchRequest{dn, LDAP_SCOPE_ONELEVEL, "(objectClass=*)"});
  std::vector<NodeId> kids;
  if (!listed) {
    const int code = listed.error().code;
    if (code != LDAP_NO_SUCH_OBJECT && code != LDAP_INSUFFICIENT_ACCESS) {
      value::record_diagnostic("ldap: listing under " + dn + ": " + listed.error().text);
      return {};
    }
  } else {
    kids.reserve(listed->size());
    for (LdapEntry& e : *listed) {
      std::string key = lower(e.dn);
      if (auto it = s.index.find(key); it != s.index.end()) {
        kids.push_back(it->second);
      } else {
        kids.push_back(s.add(std::move(e), node, std::move(key)));
      }
    }
  }
  s.nodes[node].children = kids;
  return kids;
}

AdapterText LdapAdapter::name(NodeId node) const {
  if (node == 0) return {};
  const LdapEntry* e = state_->entry_of(node);
  if (e == nullptr) return {};
  return AdapterText::lend(rdn_of(e->dn));
}

std::optional<NodeId> LdapAdapter::parent(NodeId node) const {
  const Node* n = state_->node(node);
  return n == nullptr ? std::nullopt : n->parent;
}

std::vector<AdapterText> LdapAdapter::traits(NodeId node) const {
  const LdapEntry* e = state_->entry_of(node);
  if (e == nullptr) return {};
  const Attribute* classes = e->find("objectclass");
  if (classes == nullptr) return {};
  std::vector<AdapterText> out;
  out.reserve(classes->values.size());
  for (const std::string& v : classes->values) out.emplace_back(lower(v));
  return out;
}

std::optional<Value> LdapAdapter::property(NodeId node, std::string_view name) const {
  const LdapEntry* e = state_->entry_of(node);
  if (e == nullptr) return std::nullopt;
  const Attribute* a = nullptr;
  for (const Attribute& candidate : e->attributes) {
    if (equals_ignoring_ascii_case(candidate.name, name)) {
      a = &candidate;
      break;
    }
  }
  if (a == nullptr || a->values.empty()) return std::nullopt;
  if (a->values.size() == 1) return Value::of_text(a->values.front());
  std::vector<Value> items;
  items.reserve(a->values.size());
  for (const std::string& v : a->values) items.push_back(Value::of_text(v));
  return value::share_list(std::move(items));
}

std::optional<Value> LdapAdapter::metadata(NodeId node, std::string_view key) const {
  const LdapEntry* e = state_->entry_of(node);
  if (e == nullptr) return std::nullopt;
  if (key == "n-attrs") return Value::of_int(static_cast<std::int64_t>(e->attributes.size()));
  if (key == "dn") return Value::of_text(e->dn);
  return std::nullopt;
}

std::vector<Link> LdapAdapter::links(NodeId node) const {
  State& s = *state_;
  const Node* n = s.node(node);
  if (n == nullptr) return {};
  // The entry stays where it is while nodes are added (a deque).
  const LdapEntry& e = s.entries[n->entry];
  std::vector<std::string_view> labels;
  std::vector<std::string_view> dns;
  for (const Attribute& a : e.attributes) {
    if (!is_dn_attribute(a.name)) continue;
    for (const std::string& v : a.values) {
      labels.push_back(a.name);
      dns.push_back(v);
    }
  }
  auto found = s.nodes_for(dns);
  std::vector<Link> out;
  out.reserve(dns.size());
  for (std::size_t i = 0; i < dns.size(); ++i) {
    if (found[i]) out.push_back(Link{std::string(labels[i]), *found[i]});
  }
  return out;
}

std::vector<Link> LdapAdapter::backlinks(NodeId node) const {
  State& s = *state_;
  const LdapEntry* target = s.entry_of(node);
  if (target == nullptr) return {};
  const std::string dn = target->dn;
  const std::string filter = backlink_filter(dn);
  auto found = s.search(SearchRequest{s.base_dn, LDAP_SCOPE_SUBTREE, filter});
  if (!found) {
    const int code = found.error().code;
    if (code != LDAP_NO_SUCH_OBJECT && code != LDAP_INSUFFICIENT_ACCESS) {
      value::record_diagnostic("ldap: searching " + filter + ": " + found.error().text);
    }
    return {};
  }
  std::vector<Link> out;
  out.reserve(found->size());
  for (LdapEntry& e : *found) {
    std::string label = "ref";
    for (std::string_view a : kDnAttributes) {
      const Attribute* values = e.find(a);
      if (values == nullptr) continue;
      bool match = false;
      for (const std::string& v : values->values) match = match || equals_ignoring_ascii_case(v, dn);
      if (match) {
        label = std::string(a);
        break;
      }
    }
    std::string key = lower(e.dn);
    NodeId id = 0;
    if (auto it = s.index.find(key); it != s.index.end()) {
      id = it->second;
    } else {
      id = s.add(std::move(e), std::nullopt, std::move(key));
    }
    out.push_back(Link{std::move(label), id});
  }
  return out;
}

std::optional<NodeId> LdapAdapter::resolve(NodeId node, std::string_view property,
                                           std::optional<std::string_view> /*label*/) const {
  State& s = *state_;
  const LdapEntry* e = s.entry_of(node);
  if (e == nullptr) return std::nullopt;
  const std::string name = lower(property);
  if (!is_dn_attribute(name)) return std::nullopt;
  const Attribute* a = e->find(name);
  if (a == nullptr || a->values.empty()) return std::nullopt;
  const std::string_view first = a->values.front();
  return s.nodes_for(std::span<const std::string_view>(&first, 1)).front();
}

bool LdapAdapter::contains_node(NodeId node) const { return node < state_->nodes.size(); }

void LdapAdapter::set_read_window(std::size_t window) const { state_->window = std::max<std::size_t>(1, window); }

}  // namespace vesko::ldap
