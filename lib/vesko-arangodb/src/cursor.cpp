// The ArangoDB target and the cursor client.

#include <string>
#include <string_view>

#include "encoding/binary_text.hpp"
#include "encoding/percent_encode.hpp"
#include "platform/wait.hpp"
#include "target/target.hpp"
#include "value/value.hpp"
#include "vesko-arangodb/src/arangodb.hpp"
#include "vesko-http/src/agent.hpp"
#include "vesko-http/src/body.hpp"

namespace vesko::arangodb {

std::expected<Connection, ArangoError> parse_target(std::string_view target,
                                                    std::optional<std::string_view> environment_password) {
  std::string_view scheme;
  std::size_t prefix = 0;
  if (target.starts_with("arango://")) {
    scheme = "http";
    prefix = 9;
  } else if (target.starts_with("arango+s://")) {
    scheme = "https";
    prefix = 11;
  } else {
    return std::unexpected(ArangoError::target(target::redact_target(target)));
  }
  const std::string_view rest = target.substr(prefix);
  const auto at = rest.rfind('@');
  // Masked by this reader's own split: the user part ends at the last "@".
  const auto bad = [&] {
    return std::unexpected(ArangoError::target(at == std::string_view::npos ? target::redact_target(target)
                                                                            : target::redact_target_at(target, prefix + at)));
  };
  std::optional<std::string_view> user_part;
  std::string_view remainder = rest;
  if (at != std::string_view::npos) {
    user_part = rest.substr(0, at);
    remainder = rest.substr(at + 1);
  }
  const auto slash = remainder.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == remainder.size()) return bad();
  std::string host(remainder.substr(0, slash));
  const std::string_view database = remainder.substr(slash + 1);
  if (host.find(':') == std::string::npos) host += ":8529";
  Connection c;
  // The database name is one path segment whatever it holds.
  c.base = std::string(scheme) + "://" + host + "/_db/" + encoding::percent_encode_unreserved(database, false);
  if (user_part) {
    std::string pair(*user_part);
    if (pair.find(':') == std::string::npos) {
      pair += ':';
      pair += environment_password.value_or("");
      // A password from the environment goes only over TLS or to loopback.
      c.plain_as_written = !environment_password || environment_password->empty();
    }
    c.authorization = "Basic " + encoding::base64_encode(pair, encoding::kBase64Alphabet, true);
  }
  return c;
}

namespace {

http::Headers arango_headers(const Connection& c) {
  http::Headers h;
  if (c.authorization) h.emplace_back("Authorization", *c.authorization);
  return h;
}

// A successful answer's body as a kept document.
std::expected<simdjson::dom::element, std::string> keep_page(const Connection& c, http::Response&& response,
                                                             Answer& answer, std::uint64_t& read) {
  auto text = http::read_body(std::move(response.body));
  if (!text) return std::unexpected(std::move(text.error()));
  read += text->size();
  if (read > kQueryCap) {
    return std::unexpected(target::redact_target(c.base) + ": the answer exceeds " + std::to_string(kQueryCap) +
                           " bytes");
  }
  auto doc = std::make_unique<simdjson::dom::document>();
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (auto err = parser.parse_into_document(*doc, *text).get(root); err != simdjson::SUCCESS) {
    return std::unexpected(target::redact_target(c.base) + ": decoding the answer: " + simdjson::error_message(err));
  }
  answer.pages.push_back(std::move(doc));
  return root;
}

std::size_t take_results(simdjson::dom::element page, Answer& answer) {
  simdjson::dom::array results;
  if (page.at_pointer("/result").get(results) != simdjson::SUCCESS) return 0;
  for (auto r : results) answer.results.push_back(r);
  return results.size();
}

bool has_more(simdjson::dom::element page) {
  bool more = false;
  return page.at_pointer("/hasMore").get(more) == simdjson::SUCCESS && more;
}

}  // namespace

std::expected<Answer, std::string> list_collections(const Connection& c) {
  http::Request get;
  get.url = c.base + "/_api/collection?excludeSystem=true";
  get.headers = arango_headers(c);
  get.plain_as_written = c.plain_as_written;
  auto outcome = http::agent()->send(get);
  if (!outcome) return std::unexpected(outcome.error().display());
  Answer answer;
  std::uint64_t read = 0;
  auto root = keep_page(c, std::move(*outcome), answer, read);
  if (!root) return std::unexpected(std::move(root.error()));
  answer.results.push_back(*root);
  return answer;
}

std::expected<Answer, std::string> cursor_query(const Connection& c, std::string_view aql,
                                                std::string_view bind_vars) {
  std::string body = "{\"query\":";
  value::append_json_quoted(aql, body);
  body += ",\"bindVars\":";
  body += bind_vars;
  body += ",\"batchSize\":" + std::to_string(kBatchSize) + "}";
  http::Request post;
  post.method = "POST";
  post.url = c.base + "/_api/cursor";
  post.headers = arango_headers(c);
  post.body = std::move(body);
  post.json = true;
  post.plain_as_written = c.plain_as_written;
  auto outcome = http::agent()->send(post);
  if (!outcome) {
    http::Failure& f = outcome.error();
    if (f.kind != http::FailureKind::Status) return std::unexpected(f.display());
    const long status = f.response.status;
    std::string text = f.reply_text();
    std::string message = text;
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    std::string_view error_message;
    if (parser.parse(text).get(root) == simdjson::SUCCESS &&
        root.at_pointer("/errorMessage").get(error_message) == simdjson::SUCCESS) {
      message = std::string(error_message);
    }
    return std::unexpected(std::to_string(status) + ": " + f.quote(message));
  }
  Answer answer;
  std::uint64_t read = 0;
  auto page = keep_page(c, std::move(*outcome), answer, read);
  if (!page) return std::unexpected(std::move(page.error()));
  take_results(*page, answer);
  // A page may bring nothing and still say there is more (the server had
  // nothing ready yet): it is followed as any other. The cursor id stays
  // the same across pages, so a server that says there is more without end
  // is held to the whole exchange's limit.
  const auto limit = platform::whole_exchange_limit(http::timeout_from_environment());
  const auto overdue = platform::WaitClock::now() + limit;
  while (has_more(*page)) {
    if (platform::WaitClock::now() >= overdue) {
      return std::unexpected(target::redact_target(c.base) + ": the cursor's pages " + platform::unfinished_within(limit));
    }
    std::string_view id;
    if (page->at_pointer("/id").get(id) != simdjson::SUCCESS || id.empty()) {
      return std::unexpected(target::redact_target(c.base) + ": a cursor page says there is more but names no cursor");
    }
    http::Request put;
    put.method = "PUT";
    put.url = c.base + "/_api/cursor/" + std::string(id);
    put.headers = arango_headers(c);
    put.plain_as_written = c.plain_as_written;
    auto next = http::agent()->send(put);
    if (!next) return std::unexpected(next.error().display());
    page = keep_page(c, std::move(*next), answer, read);
    if (!page) return std::unexpected(std::move(page.error()));
    take_results(*page, answer);
  }
  return answer;
}

}  // namespace vesko::arangodb
