#pragma once
// The shared HTTP agent: one per thread, over libcurl. It fixes the time
// limits of all HTTP traffic, keeps idle connections for reuse between the
// requests of its thread, follows redirects itself (so that credentials never
// follow a request to another origin) and sends plain http to loopback hosts
// only. TLS trusts the embedded public roots plus the PEM file named by
// SSL_CERT_FILE; verification is never off.
//
// Time limits: VESKO_HTTP_TIMEOUT (T seconds, 120 by default) bounds each
// wait for data either way; the whole exchange of one request (each
// redirect's hop counted afresh) is bounded by kWholeRequestFactor * T, so
// that a server trickling a byte at a time cannot hold a caller for ever.
// Five waits' worth is room for a full-size body (256 MiB) at under 0.5 MB/s
// with the default limit.
//
// A refused response's text reaches a message only through
// Failure::quote: a bounded excerpt, with every credential the request
// carried (secret headers, a password or key in the URL) replaced by "***".

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/wait.hpp"
#include "vesko-http/src/body.hpp"

namespace vesko::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::uint64_t kDefaultTimeoutSecs = 120;
inline constexpr std::uint64_t kConnectTimeoutSecs = 30;
// The largest read or write limit: larger settings are taken as one day, so
// that no value wraps to 0 ("no limit" to the client).
inline constexpr std::uint64_t kMaxTimeoutSecs = 86'400;
inline constexpr int kMaxRedirects = 5;
inline constexpr std::uint64_t kWholeRequestFactor = platform::kWholeExchangeWaits;

struct Request {
  std::string method = "GET";  // sent as written: GET, POST, PUT, ...
  std::string url{};
  Headers headers{};
  std::optional<std::string> body{};
  // The body is JSON text: sent with Content-Type "application/json".
  bool json = false;
  // The caller's own target named this plain http address (and any
  // credentials it carries): it is sent to a host that is not loopback too.
  // A redirect is checked as always.
  bool plain_as_written = false;
};

struct Response {
  long status = 0;
  Headers headers{};  // as received, names as the server wrote them
  Body body{};
  // The credentials the request carried, longest first: what quote() hides.
  std::vector<std::string> sent_secrets{};
  // The first header of that name, compared without case.
  std::optional<std::string_view> header(std::string_view name) const;
  // A server's text from this response (an error a service reports with
  // status 200) as a message quotes it: the sent credentials hidden, then
  // bounded and escaped as server_text gives it.
  std::string quote(std::string_view text) const;
};

enum class FailureKind : std::uint8_t {
  BadUrl,
  UnknownScheme,
  DnsFailed,
  Insecure,
  ConnectionFailed,
  TooManyRedirects,
  BadStatus,
  BadHeader,
  NetworkError,
  Status,  // a response with a status of 400 or above
};

// The kind's display text ("Bad URL", "Dns Failed", ..., "HTTP status error").
std::string_view kind_text(FailureKind kind);

struct Failure {
  FailureKind kind = FailureKind::NetworkError;
  std::string detail;  // the transport's own text; never a header or a secret
  // For Status: the refused response, its status and body still readable.
  Response response;
  // The request URL without user information or query, for status failures.
  std::string shown_url;
  // The credentials the request carried, longest first: what quote() hides.
  std::vector<std::string> sent_secrets;
  // The kind's text and ": detail"; for a status failure, the URL and the code.
  std::string display() const;
  // The refused response's body as text (consumed): bytes that are not UTF-8
  // become U+FFFD, so that a reply can always be quoted.
  std::string reply_text();
  // A server's text as a message quotes it: the sent credentials hidden,
  // then bounded and escaped as server_text gives it.
  std::string quote(std::string_view text) const;
};

using Outcome = std::expected<Response, Failure>;

class Agent {
 public:
  explicit Agent(std::uint64_t timeout_secs);
  ~Agent();
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  // Sends the request and reads the response, its body bounded as Body says.
  // Blocks the calling thread; the host's other threads run meanwhile.
  Outcome send(const Request& request);

  Outcome get(std::string url, Headers headers = {});
  Outcome send_json(std::string method, std::string url, Headers headers, std::string json_body);

  std::uint64_t timeout_secs() const { return timeout_secs_; }
  // TCP connections opened by this agent so far (reuse shows as fewer).
  std::uint64_t connects() const { return connects_; }

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
  std::uint64_t timeout_secs_;
  std::uint64_t connects_ = 0;
};

// The calling thread's agent, built on the thread's first call; every call
// on one thread hands the same agent.
std::shared_ptr<Agent> agent();
// Reads VESKO_HTTP_TIMEOUT and builds an agent; called by agent().
std::shared_ptr<Agent> build_agent();

// The read and write limit a VESKO_HTTP_TIMEOUT value gives: trimmed, an
// optional "+", decimal digits; unset, invalid or 0 gives 120; more than
// a day gives a day.
std::uint64_t timeout_from_text(std::optional<std::string_view> text);
// The same of VESKO_HTTP_TIMEOUT as the environment holds it: the one read
// and write limit of every networked source, through the agent or not.
std::chrono::seconds timeout_from_environment();

// Whether the URL may be sent: https anywhere, http to a loopback host only
// (127.0.0.0/8, ::1, localhost). The failure says why not.
std::expected<void, Failure> check_url(std::string_view url);

// The test seam of services whose host is fixed: a loopback http base URL
// that replaces the service's own. Set only by the module's private testing
// hook, never from the environment or a target. An empty url clears it.
std::expected<void, std::string> set_service_endpoint(std::string_view service, std::string_view url);
std::optional<std::string> service_endpoint(std::string_view service);

// A header value that may be sent: no control characters but tab.
bool header_value_ok(std::string_view value);

// What of a request must never show in a message: the values of headers that
// carry credentials (and their space-, comma- or "="-separated parts, and
// the decoded pair and password of a Basic one) and the secrets of the URL,
// longest first.
std::vector<std::string> request_secrets(const Request& request);
// `text` with every occurrence of each secret replaced by "***".
std::string hide_secrets(std::string_view text, const std::vector<std::string>& secrets);

}  // namespace vesko::http
