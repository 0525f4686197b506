/*
 * Sends HTTP requests over libcurl and turns each exchange into either a Response or a Failure.
 * Agent::send checks the method, headers and URL, then loops once per redirect hop. In each hop
 * libcurl calls back into on_header, on_body and on_progress, which share one Transfer, and send
 * reads its flags afterwards to tell why a transfer ended. Every result that carries a response
 * leaves through status_checked, together with the secrets that request_secrets took from the
 * original request, so that quoting can hide them later. The trust store and the endpoint map are
 * shared by the whole process, while agent() gives each thread its own Agent.
 */
#include "vesko-http/src/agent.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "encoding/binary_text.hpp"
#include "encoding/quote.hpp"
#include "encoding/utf8.hpp"
#include "error/interrupt.hpp"
#include "platform/child.hpp"
#include "platform/regular_file.hpp"
#include "platform/wait.hpp"
#include "target/target.hpp"
#include "value/temporal.hpp"
#include "vesko-http/src/roots.hpp"
#include "vesko-http/src/trust.hpp"

namespace vesko::http {

namespace {

using Clock = std::chrono::steady_clock;
// The shortest gap between two stop checks. libcurl decides when on_progress runs, so the real gap
// can be longer.
constexpr std::chrono::milliseconds kStopCheck{100};
// A bundle of every public root is a few hundred kilobytes.
constexpr std::uint64_t kMaxCertificateFile = std::uint64_t{64} << 20;

// The size test comes first because std::equal reads as many characters of b as a has. The casts
// matter too: std::tolower is undefined for a negative char, which a byte above 0x7F can be.
bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

Failure failure(FailureKind kind, std::string detail) {
  Failure f;
  f.kind = kind;
  f.detail = std::move(detail);
  return f;
}

// ---- the process-wide trust store ------------------------------------------

void add_pem(X509_STORE* store, std::string_view pem) {
  // The BIO reads the caller's memory without copying it, so pem must outlive the loop below.
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (bio == nullptr) return;
  // Reading stops at the first null, whether that is the end of the data or a block that does not
  // parse; the certificates added before it stay. The store takes its own reference, so the one
  // read here is freed each time.
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_STORE_add_cert(store, cert);  // a duplicate is refused harmlessly
    X509_free(cert);
  }
  // Left in this thread's OpenSSL queue, that error could be taken for the failure of a later TLS
  // call.
  ERR_clear_error();  // the end of the data reads as an error
  BIO_free(bio);
}

}  // namespace

// Built once, on the first call from any thread, and kept until the process ends. SSL_CERT_FILE is
// therefore read only then, and a later change to it has no effect. An unreadable file is passed
// over and the embedded roots still serve.
X509_STORE* trust_store() {
  static X509_STORE* store = [] {
    X509_STORE* s = X509_STORE_new();
    add_pem(s, embedded_roots_pem());
    if (const char* path = std::getenv("SSL_CERT_FILE"); path != nullptr && *path != '\0') {
      if (auto text = platform::read_regular(path, kMaxCertificateFile)) add_pem(s, *text);
    }
    return s;
  }();
  return store;
}

namespace {

// libcurl calls this for each new TLS context, before the handshake. The set1 form takes a
// reference of its own, so freeing the context leaves the shared store alive.
CURLcode use_trust_store(CURL*, void* ssl_ctx, void*) {
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), trust_store());
  return CURLE_OK;
}

// ---- URLs ------------------------------------------------------------------

struct UrlParts {
  std::string scheme, host, port;
};

bool is_loopback_host(std::string_view host) {
  if (ascii_iequal(host, "localhost")) return true;
  if (host == "[::1]" || host == "::1") return true;
  // 127.0.0.0/8 in dotted-quad form.
  int parts = 0;
  std::size_t i = 0;
  unsigned first = 0;
  // The bound includes host.size() so that an empty last piece is seen: "127.0.0.1." comes round
  // once more with i at the end and is refused.
  while (i <= host.size()) {
    std::size_t j = host.find('.', i);
    if (j == std::string_view::npos) j = host.size();
    const auto piece = host.substr(i, j - i);
    unsigned v = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
    if (piece.empty() || piece.size() > 3 || ec != std::errc{} || end != piece.data() + piece.size() || v > 255) {
      return false;
    }
    if (parts == 0) first = v;
    ++parts;
    i = j + 1;
    if (j == host.size()) break;
  }
  return parts == 4 && first == 127;
}

// Scheme and host come back in lower case and the port is always filled in for a good URL, so two
// results can be compared field by field as origins. Every path reaches the one cleanup, which is
// why an error is kept in bad instead of being returned at once.
std::expected<UrlParts, Failure> split_url(std::string_view url) {
  CURLU* u = curl_url();
  if (u == nullptr) return std::unexpected(failure(FailureKind::NetworkError, "out of memory"));
  const std::string text(url);
  UrlParts parts;
  std::optional<Failure> bad;
  const CURLUcode rc = curl_url_set(u, CURLUPART_URL, text.c_str(), 0);
  if (rc == CURLUE_UNSUPPORTED_SCHEME) {
    bad = failure(FailureKind::UnknownScheme, "");
  } else if (rc != CURLUE_OK) {
    bad = failure(FailureKind::BadUrl, curl_url_strerror(rc));
  } else {
    char* part = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) parts.scheme = lower(part);
    curl_free(part);
    part = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK) parts.host = lower(part);
    curl_free(part);
    part = nullptr;
    if (curl_url_get(u, CURLUPART_PORT, &part, CURLU_DEFAULT_PORT) == CURLUE_OK) parts.port = part;
    curl_free(part);
    // libcurl may know further schemes, such as ftp, that parse without error, so the two allowed
    // ones are tested by name.
    if (parts.scheme != "http" && parts.scheme != "https") bad = failure(FailureKind::UnknownScheme, "");
  }
  curl_url_cleanup(u);
  if (bad) return std::unexpected(std::move(*bad));
  return parts;
}

// The URL as failure texts show it: no user information, no query.
std::string shown(std::string_view url, bool origin_only = false) {
  CURLU* u = curl_url();
  std::string out;
  const std::string text(url);
  if (u != nullptr && curl_url_set(u, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
    curl_url_set(u, CURLUPART_USER, nullptr, 0);
    curl_url_set(u, CURLUPART_PASSWORD, nullptr, 0);
    curl_url_set(u, CURLUPART_OPTIONS, nullptr, 0);
    curl_url_set(u, CURLUPART_QUERY, nullptr, 0);
    curl_url_set(u, CURLUPART_FRAGMENT, nullptr, 0);
    // A reader may build a path from the target's own text: the origin alone
    // names the server without it.
    if (origin_only) curl_url_set(u, CURLUPART_PATH, "/", 0);
    char* whole = nullptr;
    if (curl_url_get(u, CURLUPART_URL, &whole, 0) == CURLUE_OK) out = whole;
    curl_free(whole);
  }
  curl_url_cleanup(u);
  return out;
}

// A response whose status says failure is handed back inside the failure,
// with what its quotes must hide.
Outcome status_checked(Response r, std::string_view url, const std::vector<std::string>& secrets) {
  if (r.status < 400) {
    r.sent_secrets = secrets;
    return r;
  }
  Failure f = failure(FailureKind::Status, "");
  f.response = std::move(r);
  f.shown_url = shown(url);
  f.sent_secrets = secrets;
  return std::unexpected(std::move(f));
}

// ---- the host's lock during a transfer -----------------------------------

using platform::LockReleased;

// The state of one hop, which the three callbacks reach through their user pointer. It must
// outlive curl_easy_perform. The flags interrupted, stalled and overdue record why on_progress
// stopped the transfer, since libcurl reports the same abort code for all three.
struct Transfer {
  Body body;
  Headers headers;
  bool head_done = false;   // the final response's head has arrived
  bool interrupted = false;
  bool stalled = false;
  // Starting at -1 makes the first report, even one of 0 bytes, count as a change.
  curl_off_t last_dl = -1, last_ul = -1;
  Clock::time_point last_progress = Clock::now();
  Clock::time_point last_stop_check = Clock::now();
  std::chrono::seconds idle_limit{kDefaultTimeoutSecs};
  Clock::time_point deadline = Clock::time_point::max();
  bool overdue = false;
  LockReleased* lock = nullptr;
  CURL* easy = nullptr;
};

// Called once per header line, with the line end still attached and no terminating zero. Any
// return value other than size * n makes libcurl abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * n);
  // A head's bytes are data too: the byte counts the idle test reads cover
  // the body only.
  t->last_progress = Clock::now();
  if (line.starts_with("HTTP/")) {
    t->headers.clear();  // a new head (after 100 Continue or a 1xx)
    t->head_done = false;
  } else if (line == "\r\n" || line == "\n") {
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    // An interim head such as 103 also ends in a blank line, but a further head follows it, so it
    // must not mark the response as arrived.
    if (code >= 200) {
      t->head_done = true;
      curl_off_t length = -1;
      curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      // A declared length is a hint only: never reserve past the cap.
      if (length > 0) t->body.bytes.reserve(static_cast<std::size_t>(std::min<curl_off_t>(length, kBodyCap + 1)));
    }
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
    t->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * n;
}

std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  // Never below 1, since what is kept stays at kBodyCap bytes or fewer, so the unsigned
  // subtraction cannot wrap. With 10 bytes left under the cap room is 11: a chunk of 10 is kept,
  // while a chunk of 11 is dropped whole and marks the body as over the cap.
  const std::size_t room = kBodyCap + 1 - t->body.bytes.size();
  if (len >= room) {
    // Past the cap: keep nothing more and stop the transfer.
    t->body.over_cap = true;
    return CURL_WRITEFUNC_ERROR;
  }
  t->body.bytes.append(data, len);
  return len;
}

// Runs during the whole transfer and ends it by returning nonzero. It applies the idle limit, then
// the deadline of the hop, then the host's stop request.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  const auto now = Clock::now();
  curl_off_t pretransfer = 0;
  curl_easy_getinfo(t->easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
  // Until the connection is ready for the request, pretransfer is 0 and the idle clock keeps
  // restarting. With a limit of 120 seconds, a server that goes silent after its last byte is cut
  // off once 120 seconds have passed without either count moving.
  if (pretransfer == 0 || dlnow != t->last_dl || ulnow != t->last_ul) {
    // Connecting is bounded by the connect limit; afterwards every byte
    // either way restarts the wait.
    t->last_dl = dlnow;
    t->last_ul = ulnow;
    t->last_progress = now;
  } else if (now - t->last_progress >= t->idle_limit) {
    t->stalled = true;
    return 1;
  }
  if (now >= t->deadline) {
    t->overdue = true;
    return 1;
  }
  if (t->lock != nullptr && now - t->last_stop_check >= kStopCheck) {
    t->last_stop_check = now;
    if (t->lock->check_stop()) {
      t->interrupted = true;
      return 1;
    }
  }
  return 0;
}

// Whatever is not listed becomes NetworkError, including a connect timeout and the aborts
// on_progress asks for; the detail text tells those apart.
FailureKind kind_of(CURLcode rc) {
  switch (rc) {
    case CURLE_URL_MALFORMAT: return FailureKind::BadUrl;
    case CURLE_UNSUPPORTED_PROTOCOL: return FailureKind::UnknownScheme;
    case CURLE_COULDNT_RESOLVE_HOST: return FailureKind::DnsFailed;
    case CURLE_COULDNT_CONNECT: return FailureKind::ConnectionFailed;
    case CURLE_WEIRD_SERVER_REPLY: return FailureKind::BadStatus;
    default: return FailureKind::NetworkError;
  }
}

// Only statuses that send the client to another address count. 304 also lies in the 3xx range but
// is an ordinary response here.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

struct Agent::Impl {
  CURL* easy = nullptr;
  Impl() : easy(curl_easy_init()) {}
  ~Impl() {
    if (easy != nullptr) curl_easy_cleanup(easy);
  }
};

// The view points into this response's own headers and is valid only while they are neither
// changed nor destroyed.
std::optional<std::string_view> Response::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (ascii_iequal(n, name)) return std::string_view(v);
  }
  return std::nullopt;
}

std::string_view kind_text(FailureKind kind) {
  switch (kind) {
    case FailureKind::BadUrl: return "Bad URL";
    case FailureKind::UnknownScheme: return "Unknown Scheme";
    case FailureKind::DnsFailed: return "Dns Failed";
    case FailureKind::Insecure: return "Insecure request attempted with https_only set";
    case FailureKind::ConnectionFailed: return "Connection Failed";
    case FailureKind::TooManyRedirects: return "Too Many Redirects";
    case FailureKind::BadStatus: return "Bad Status";
    case FailureKind::BadHeader: return "Bad Header";
    case FailureKind::NetworkError: return "Network Error";
    case FailureKind::Status: return "HTTP status error";
  }
  return "Network Error";
}

// The body is moved out, so this should be called once per failure. The explicit move on return is
// needed because a member of a local is otherwise copied.
std::string Failure::reply_text() {
  Body taken = std::move(response.body);
  if (utf8::valid(taken.bytes)) return std::move(taken.bytes);
  return utf8::encode(utf8::decode(taken.bytes));
}

// Hiding comes before bounding and escaping: a secret cut short by the bound or altered by an
// escape would no longer match.
std::string Failure::quote(std::string_view text) const { return server_text(hide_secrets(text, sent_secrets)); }

std::string Response::quote(std::string_view text) const { return server_text(hide_secrets(text, sent_secrets)); }

namespace {

// Header names whose values are credentials.
bool is_secret_header(std::string_view name) {
  const std::string n = lower(name);
  for (std::string_view word : {"auth", "token", "key", "secret", "password", "signature", "session", "cookie"}) {
    if (n.find(word) != std::string::npos) return true;
  }
  return false;
}

// Shorter parts would blot out ordinary words of a reply.
constexpr std::size_t kShortestSecret = 6;

void add_secret(std::vector<std::string>& out, std::string_view part) {
  if (part.size() >= kShortestSecret) out.emplace_back(part);
}

}  // namespace

// Takes secrets from the headers first, then from the URL. A value is added whole and in pieces,
// because a server may echo only a part of it: "Credential=K/abcdef, Signature=12345678" also
// yields "Signature=12345678" and "12345678". The comma followed by a space leaves an empty piece,
// which add_secret drops.
std::vector<std::string> request_secrets(const Request& request) {
  std::vector<std::string> out;
  for (const auto& [name, value] : request.headers) {
    if (!is_secret_header(name)) continue;
    add_secret(out, value);
    // "Bearer T", "AWS4-HMAC-SHA256 Credential=K/…, SignedHeaders=…, Signature=S".
    std::size_t i = 0;
    while (i < value.size()) {
      const std::size_t end = std::min(value.find_first_of(" ,", i), value.size());
      std::string_view piece = std::string_view(value).substr(i, end - i);
      add_secret(out, piece);
      if (const std::size_t eq = piece.find('='); eq != std::string_view::npos) add_secret(out, piece.substr(eq + 1));
      i = end + 1;
    }
    // A Basic pair travels encoded; a server may echo it decoded.
    if (value.size() > 6 && ascii_iequal(std::string_view(value).substr(0, 6), "Basic ")) {
      if (auto pair = encoding::base64_decode(std::string_view(value).substr(6))) {
        const std::string_view text(pair->data(), pair->size());
        // The first colon ends the user name, so a password may contain colons. The pair and
        // password bypass add_secret and its minimum of 6, since a short password is still one:
        // "u:abc" adds the pair, "abc" and the encoded form of "abc", while "u:ab" adds the pair
        // alone.
        if (const std::size_t colon = text.find(':'); colon != std::string_view::npos) {
          out.emplace_back(text);
          if (text.size() - colon - 1 >= 3) {
            out.emplace_back(text.substr(colon + 1));
            out.push_back(encoding::base64_encode(text.substr(colon + 1), encoding::kBase64Alphabet, true));
          }
        }
      }
    }
  }
  for (std::string& part : target::hidden_parts(request.url)) {
    if (part.size() >= 3) out.push_back(std::move(part));
  }
  // Longest first keeps a short secret from breaking up a longer one that contains it. If "abcdef"
  // were replaced before "abcdef-ghi", the text would keep "***-ghi" and show the tail.
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

namespace {

// Where `secret` next occurs in `text` from `from`, in any ASCII case: a
// server may echo a credential upper-cased.
std::size_t find_any_case(std::string_view text, std::string_view secret, std::size_t from) {
  // Adding on the left avoids text.size() - secret.size(), which would wrap when the secret is the
  // longer of the two.
  for (std::size_t at = from; at + secret.size() <= text.size(); ++at) {
    if (ascii_iequal(text.substr(at, secret.size()), secret)) return at;
  }
  return std::string_view::npos;
}

}  // namespace

// Relies on the order of secrets as request_secrets gives it.
std::string hide_secrets(std::string_view text, const std::vector<std::string>& secrets) {
  std::string out(text);
  for (const std::string& secret : secrets) {
    // An empty secret would match at every position, and the loop would insert stars without end.
    if (secret.empty()) continue;
    // The search resumes after the three stars just written, so a replacement is never matched
    // again by the same secret.
    for (std::size_t at = find_any_case(out, secret, 0); at != std::string::npos;
         at = find_any_case(out, secret, at + 3)) {
      out.replace(at, secret.size(), "***");
    }
  }
  return out;
}

std::string Failure::display() const {
  if (kind == FailureKind::Status) return shown_url + ": status code " + std::to_string(response.status);
  std::string out(kind_text(kind));
  if (!detail.empty()) out += ": " + detail;
  return out;
}

// A CR or LF in a value would end the header line early and let the rest be sent as further
// headers. Bytes from 0x80 up are allowed.
bool header_value_ok(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t') || b == 0x7F;
  });
}

namespace {
// Stricter than the value test: a space, a colon or a non-ASCII byte is refused too. send also
// uses it for the method, so "GET /x" cannot slip a second word into the request line.
bool header_name_ok(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b > 0x20 && b < 0x7F && c != ':';
  });
}
}  // namespace

std::expected<void, Failure> check_url(std::string_view url) {
  auto parts = split_url(url);
  if (!parts) return std::unexpected(std::move(parts.error()));
  if (parts->scheme == "http" && !is_loopback_host(parts->host)) {
    return std::unexpected(failure(FailureKind::Insecure, "plain http is allowed to loopback hosts only"));
  }
  return {};
}

// "+30" gives 30, "0" and "5s" give the default, and "90000" is lowered to 86400. A number too
// large for 64 bits does not parse and gives the default as well.
std::uint64_t timeout_from_text(std::optional<std::string_view> text) {
  if (!text) return kDefaultTimeoutSecs;
  std::string_view s = trim_white(*text);
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return kDefaultTimeoutSecs;
  }
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size() || v == 0) return kDefaultTimeoutSecs;
  return std::min(v, kMaxTimeoutSecs);
}

std::chrono::seconds timeout_from_environment() {
  const char* env = std::getenv("VESKO_HTTP_TIMEOUT");
  return std::chrono::seconds(timeout_from_text(env != nullptr ? std::optional<std::string_view>(env) : std::nullopt));
}

// The lower bound of 1 keeps a zero from making every wait count as stalled at once.
Agent::Agent(std::uint64_t timeout_secs)
    : impl_(std::make_unique<Impl>()), timeout_secs_(std::clamp<std::uint64_t>(timeout_secs, 1, kMaxTimeoutSecs)) {}

Agent::~Agent() = default;

Outcome Agent::get(std::string url, Headers headers) {
  Request r;
  r.url = std::move(url);
  r.headers = std::move(headers);
  return send(r);
}

Outcome Agent::send_json(std::string method, std::string url, Headers headers, std::string json_body) {
  Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.headers = std::move(headers);
  r.body = std::move(json_body);
  r.json = true;
  return send(r);
}

Outcome Agent::send(const Request& request) {
  // libcurl's global setup has to come before any transfer; the static makes it run once per
  // process even when several threads arrive together.
  static const bool global_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!global_ready || impl_->easy == nullptr) return std::unexpected(failure(FailureKind::NetworkError, "the HTTP client did not start"));
  if (request.method.empty() || !header_name_ok(request.method)) return std::unexpected(failure(FailureKind::BadUrl, "bad method"));
  for (const auto& [name, value] : request.headers) {
    // The text names neither the header nor its value: either may be a secret.
    if (!header_name_ok(name) || !header_value_ok(value)) {
      return std::unexpected(failure(FailureKind::BadHeader, "a request header holds a control character"));
    }
  }

  std::string url = request.url;
  std::string method = request.method;
  const std::string* body = request.body ? &*request.body : nullptr;
  bool keep_headers = true;
  // Parsed even when plain_as_written skips the check below, since each redirect is compared with
  // this origin.
  auto origin = split_url(url);
  if (!origin) return std::unexpected(std::move(origin.error()));
  if (!request.plain_as_written) {
    if (auto ok = check_url(url); !ok) return std::unexpected(std::move(ok.error()));
  }

  // Taken from the original request and kept for every hop: a later server may still echo a
  // credential that an earlier URL or header carried.
  const std::vector<std::string> secrets = request_secrets(request);
  const std::chrono::seconds whole_limit(timeout_secs_ * kWholeRequestFactor);
  CURL* easy = impl_->easy;
  LockReleased lock;
  for (int hop = 0;; ++hop) {
    // Clears all options, among them the pointers to the previous hop's Transfer, but keeps open
    // connections for reuse. Everything a hop needs must therefore be set again below.
    curl_easy_reset(easy);
    Transfer t;
    t.easy = easy;
    t.lock = &lock;
    t.idle_limit = std::chrono::seconds(timeout_secs_);
    t.deadline = Clock::now() + whole_limit;
    char error_text[CURL_ERROR_SIZE] = {};

    curl_slist* list = nullptr;
    if (keep_headers) {
      for (const auto& [name, value] : request.headers) {
        // libcurl reads "Name:" as an order to leave the header out; "Name;" is its way of sending
        // one with an empty value.
        list = curl_slist_append(list, (name + (value.empty() ? ";" : ": " + value)).c_str());
      }
    }
    // Once the caller's headers have been dropped, its Content-Type is gone as well, so a JSON
    // body then gets the default type.
    const bool own_type = keep_headers && std::any_of(request.headers.begin(), request.headers.end(), [](const auto& h) {
      return ascii_iequal(h.first, "Content-Type");
    });
    if (body != nullptr && request.json && !own_type) {
      list = curl_slist_append(list, "Content-Type: application/json");
    }
    // An empty Expect stops libcurl from asking for 100 Continue and holding back a larger body
    // while it waits for the answer.
    list = curl_slist_append(list, "Expect:");

    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are left to this loop, which checks each new URL and decides whether the headers
    // may go along.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // An empty string, unlike null, also turns off proxies named in the environment.
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TCP_NODELAY, 1L);
    // Large reads: a big body arrives in few calls.
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 512L * 1024);
    curl_easy_setopt(easy, CURLOPT_MAXCONNECTS, 100L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, static_cast<long>(kConnectTimeoutSecs));
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
    // Null paths keep libcurl from loading its built-in default bundle; use_trust_store supplies
    // the roots instead.
    curl_easy_setopt(easy, CURLOPT_CAINFO, static_cast<char*>(nullptr));
    curl_easy_setopt(easy, CURLOPT_CAPATH, static_cast<char*>(nullptr));
    curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &use_trust_store);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    // Without this libcurl never calls on_progress, and the idle limit, the deadline and the stop
    // check would all be lost.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
    if (method == "GET" && body == nullptr) {
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
      curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
      if (body != nullptr) {
        // libcurl keeps this pointer without copying, so the request's body must stay unchanged
        // until the transfer ends. The explicit size lets the body contain zero bytes.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
      }
      // Setting the body already implies POST. Other methods, and a POST without a body, only
      // replace the method word in the request line.
      if (method != "POST" || body == nullptr) curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    const CURLcode rc = curl_easy_perform(easy);
    // The buffer and the header list live on this frame only.
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    curl_slist_free_all(list);
    long connects = 0;
    // Counts the connections opened by this hop alone, 0 when one was reused, so it is added up
    // each time round.
    curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects);
    connects_ += static_cast<std::uint64_t>(connects);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);

    // A write error caused by the cap is not a failure: it goes on as a response whose over_cap
    // flag tells the reader.
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t.body.over_cap)) {
      // A limit passed names the URL it was waiting on, any other failure
      // the server, as every client's does.
      const auto limit_passed = [&](std::string text) { return shown(url) + ": " + text; };
      // The flags are asked first because they are more exact than the result code. No overall
      // libcurl timeout is set, so CURLE_OPERATION_TIMEDOUT here stands for the connect limit.
      std::string detail =
          t.interrupted ? std::string(interrupt::kInterruptedMessage)
          : t.stalled   ? limit_passed(platform::no_within(std::chrono::seconds(timeout_secs_)))
          : t.overdue   ? limit_passed(platform::unfinished_within(whole_limit))
          : rc == CURLE_OPERATION_TIMEDOUT
              ? limit_passed(platform::no_within(std::chrono::seconds(kConnectTimeoutSecs), "connection"))
          : error_text[0] != '\0' ? shown(url, true) + ": " + error_text
                                  : shown(url, true) + ": " + curl_easy_strerror(rc);
      // A 200 whose body broke off becomes a Response with body.error set and none of the partial
      // bytes; a 500 becomes a Status failure in the same way. A broken redirect stays a transport
      // failure, since there is no complete answer to hand on.
      if (t.head_done && !t.interrupted && !is_redirect(status)) {
        // The response came; its body did not: the body reader reports it.
        Response r;
        r.status = status;
        r.headers = std::move(t.headers);
        r.body.error = std::move(detail);
        return status_checked(std::move(r), url, secrets);
      }
      return std::unexpected(failure(kind_of(rc), std::move(detail)));
    }

    if (is_redirect(status)) {
      char* location = nullptr;
      // libcurl resolves a relative Location against the current URL. The string belongs to the
      // handle, so it is copied into next before the handle is used again.
      curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
      if (location != nullptr) {
        // hop starts at 0, so five redirects are followed and the sixth is refused: at hop 5 the
        // test is 6 > 5.
        if (hop + 1 > kMaxRedirects) return std::unexpected(failure(FailureKind::TooManyRedirects, ""));
        std::string next = location;
        auto next_origin = split_url(next);
        if (!next_origin) return std::unexpected(std::move(next_origin.error()));
        // check_url alone would let a redirect from https to http on a loopback host pass.
        if (origin->scheme == "https" && next_origin->scheme == "http") {
          return std::unexpected(failure(FailureKind::Insecure, "a redirect from https to http is refused"));
        }
        if (auto ok = check_url(next); !ok) return std::unexpected(std::move(ok.error()));
        // Another scheme, host or port: nothing the caller set goes along.
        if (next_origin->scheme != origin->scheme || next_origin->host != origin->host ||
            next_origin->port != origin->port) {
          // Never set back to true: a chain that leaves an origin and then returns to it goes on
          // without the caller's headers.
          keep_headers = false;
        }
        // The other redirects, 307 and 308 among them, repeat the method and the body unchanged.
        if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
          method = "GET";
          body = nullptr;
        }
        url = std::move(next);
        origin = std::move(next_origin);
        continue;
      }
    }

    Response r;
    r.status = status;
    r.headers = std::move(t.headers);
    r.body = std::move(t.body);
    r.body.origin = shown(url, true);
    return status_checked(std::move(r), url, secrets);
  }
}

std::shared_ptr<Agent> build_agent() {
  return std::make_shared<Agent>(static_cast<std::uint64_t>(timeout_from_environment().count()));
}

// An easy handle must not be used by two threads at once, hence one agent per thread. The timeout
// is fixed when the agent is built, so a later change to the environment reaches only threads that
// have not called this yet.
std::shared_ptr<Agent> agent() {
  thread_local std::shared_ptr<Agent> slot = build_agent();
  return slot;
}

namespace {
// Must be held around every use of endpoints(), which does no locking itself.
std::mutex g_endpoints_mutex;
std::map<std::string, std::string, std::less<>>& endpoints() {
  static std::map<std::string, std::string, std::less<>> m;
  return m;
}
}  // namespace

std::expected<void, std::string> set_service_endpoint(std::string_view service, std::string_view url) {
  std::lock_guard lock(g_endpoints_mutex);
  if (url.empty()) {
    if (auto it = endpoints().find(service); it != endpoints().end()) endpoints().erase(it);
    return {};
  }
  auto parts = split_url(url);
  if (!parts || parts->scheme != "http" || !is_loopback_host(parts->host)) {
    return std::unexpected("an endpoint must be an http URL of a loopback host (127.0.0.0/8, ::1, localhost)");
  }
  std::string base(url);
  while (base.ends_with('/')) base.pop_back();
  endpoints().insert_or_assign(std::string(service), std::move(base));
  return {};
}

// Returns a copy made under the lock, so another thread may replace the entry without touching the
// caller's string.
std::optional<std::string> service_endpoint(std::string_view service) {
  std::lock_guard lock(g_endpoints_mutex);
  if (auto it = endpoints().find(service); it != endpoints().end()) return it->second;
  return std::nullopt;
}

}  // namespace vesko::http

namespace vesko::http {

// Gives a handle driven outside Agent the same TLS rule that send applies; the two lists of
// options must stay in step. curl_easy_reset undoes these settings, so call this again after a
// reset.
void use_trust_rule(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_CAINFO, static_cast<char*>(nullptr));
  curl_easy_setopt(easy, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  curl_easy_setopt(easy, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &use_trust_store);
}

}  // namespace vesko::http
