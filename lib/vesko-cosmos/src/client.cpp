// The target, the master-key signature and the three requests.

#include <chrono>
#include <cstdlib>

#include "target/target.hpp"
#include "encoding/binary_text.hpp"
#include "encoding/percent_encode.hpp"
#include "encoding/utf8.hpp"
#include "stdlib/text/text_kernels.hpp"
#include "value/value.hpp"
#include "vesko-aws/src/sign.hpp"
#include "vesko-cosmos/src/cosmos.hpp"
#include "vesko-http/src/paging.hpp"

namespace vesko::cosmos {

namespace {

// Goes out with each request as x-ms-version.
constexpr std::string_view kApiVersion = "2018-12-31";
// Deeper answers are refused with an error that names this number.
constexpr std::size_t kMaxAnswerDepth = 128;
// All pages of one collection together; each body is capped by the agent.
constexpr std::size_t kMaxListingBytes = std::size_t{1} << 30;

// The cast keeps bytes from 0x80 up, as in UTF-8 names, from turning negative where char is signed
// and so counting as control characters.
bool has_control(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Account names are DNS labels: nothing else may reach the default host.
bool account_ok(std::string_view account) {
  // The name is put in front of the default domain, so one stray character would move the host:
  // "a#b" would end it at "a".
  for (const char c : account) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return !account.empty();
}

// Text of blanks alone comes back empty, which read_key takes as no key.
std::string trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

// Encodes a name as one step of the URL path, so a slash within it does not split the path. Signed
// resource links take the raw name instead.
std::string segment(std::string_view name) { return encoding::percent_encode_unreserved(name, false); }

// The document lives on the heap because the root element points into it: an Answer can then be
// moved without its root dangling. Keep the two together.
std::expected<Answer, std::string> parse_answer(std::string_view text) {
  Answer answer;
  answer.document = std::make_unique<simdjson::dom::document>();
  simdjson::dom::parser parser;
  // The parser's limit is set one above the depth that the error below reports. The floor of 64
  // gives an empty or tiny body a usable capacity.
  if (parser.allocate(std::max<std::size_t>(text.size(), 64), kMaxAnswerDepth + 1) != simdjson::SUCCESS) {
    return std::unexpected(std::string("out of memory"));
  }
  // simdjson reads past the end of its input, hence the padded copy; the false below tells it that
  // no further copy is needed. Strings are copied into the document, so this buffer and the parser
  // may go on return.
  simdjson::padded_string padded(text);
  auto err = parser.parse_into_document(*answer.document, reinterpret_cast<const std::uint8_t*>(padded.data()),
                                        padded.size(), false)
                 .get(answer.root);
  if (err == simdjson::DEPTH_ERROR) {
    return std::unexpected("nested deeper than " + std::to_string(kMaxAnswerDepth) + " levels");
  }
  if (err != simdjson::SUCCESS) return std::unexpected(std::string(simdjson::error_message(err)));
  return answer;
}

}  // namespace

std::expected<Target, CosmosError> parse_target(std::string_view text) {
  // The scheme is 9 characters long. Control characters are refused up front, since the database
  // name later enters a signed text whose fields are parted by newlines.
  if (text.size() < 9 || !text.starts_with("cosmos://") || has_control(text)) {
    return std::unexpected(CosmosError::target(target::redact_target(text)));
  }
  std::string_view locator = text.substr(9);
  std::optional<std::string_view> options;
  if (const std::size_t q = locator.find('?'); q != std::string_view::npos) {
    options = locator.substr(q + 1);
    locator = locator.substr(0, q);
  }
  const std::size_t slash = locator.find('/');
  // Both parts must be non-empty. Only the first slash divides them, so "a/b/c" names database
  // "b/c".
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == locator.size()) {
    return std::unexpected(CosmosError::target(target::redact_target(text)));
  }
  Target target;
  target.account = std::string(locator.substr(0, slash));
  target.database = std::string(locator.substr(slash + 1));
  std::optional<std::string> endpoint;
  if (options) {
    std::string_view pieces = *options;
    // The first endpoint option wins and other options are passed over. Its value ends at the next
    // '&' and is taken as written, without percent-decoding.
    while (true) {
      const std::size_t amp = pieces.find('&');
      std::string_view piece = pieces.substr(0, amp);
      if (piece.starts_with("endpoint=")) {
        // Trailing slashes go, because request adds its own between endpoint and path.
        piece.remove_prefix(9);
        while (!piece.empty() && piece.back() == '/') piece.remove_suffix(1);
        endpoint = std::string(piece);
        break;
      }
      if (amp == std::string_view::npos) break;
      pieces = pieces.substr(amp + 1);
    }
  }
  if (endpoint) {
    target.endpoint = std::move(*endpoint);
  } else {
    if (!account_ok(target.account)) return std::unexpected(CosmosError::target(target::redact_target(text)));
    target.endpoint = "https://" + target.account + ".documents.azure.com";
  }
  // The key goes over TLS, or to a loopback host only.
  if (auto allowed = http::check_url(target.endpoint + "/"); !allowed) {
    return std::unexpected(CosmosError::api("refusing the endpoint: " + allowed.error().display()));
  }
  return target;
}

// Returns the decoded key bytes, ready for the HMAC. An unset, blank, non-UTF-8 or undecodable
// variable all give the same no_key error.
std::expected<std::string, CosmosError> read_key() {
  const char* raw = std::getenv("AZURE_COSMOS_KEY");
  if (raw == nullptr || !utf8::valid(raw)) return std::unexpected(CosmosError::no_key());
  const std::string text = trimmed(raw);
  if (text.empty()) return std::unexpected(CosmosError::no_key());
  auto key = encoding::base64_decode(text);
  if (!key) return std::unexpected(CosmosError::no_key());
  return std::move(*key);
}

std::optional<std::string> rfc1123_date(std::int64_t seconds) {
  // A negative count would give negative remainders, and with them a negative index into kDays.
  if (seconds < 0) return std::nullopt;
  // Day 0, 1 January 1970, was a Thursday, so the table starts there. Fixed tables also keep the
  // names English whatever the locale.
  static constexpr std::string_view kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::int64_t days = seconds / 86400;
  const std::int64_t rest = seconds % 86400;
  // Civil date from the day count (proleptic Gregorian).
  const std::int64_t z = days + 719468;
  // Days are now counted from 1 March of year 0, so a leap day falls at the end of its year. An
  // era is 400 years, or 146097 days. Day 0 gives z = 719468, era 4 and doe 135080.
  const std::int64_t era = z / 146097;
  const std::int64_t doe = z - era * 146097;
  // The corrections take out leap days before dividing by 365. For doe 135080 that is (135080 - 92
  // + 3 - 0) / 365 = 369, which leaves doy 306.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, and their uneven lengths fit the 153 days of each five-month
  // run. For doy 306, mp is 10 and day is 306 - 306 + 1 = 1.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  // An mp of 10 or 11 is January or February, which belongs to the next calendar year, hence the 1
  // added below: 369 + 1600 + 1 = 1970.
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s, %02d %s %lld %02d:%02d:%02d GMT", kDays[days % 7].data(),
                static_cast<int>(day), kMonths[month - 1].data(), static_cast<long long>(year),
                static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
  return std::string(buffer);
}

// Signs verb, type, link and date, each on its own line, then an empty line. The date must be the
// very one sent as x-ms-date, or the service computes another signature.
std::string authorization(std::string_view key, std::string_view verb, std::string_view resource_type,
                          std::string_view resource_link, std::string_view date) {
  std::string to_sign = stdlib::lower(verb);
  to_sign += '\n';
  to_sign += resource_type;
  to_sign += '\n';
  // Only verb and date are lowercased; the link keeps its case and is not percent-encoded.
  to_sign += resource_link;
  to_sign += '\n';
  to_sign += stdlib::lower(date);
  to_sign += "\n\n";
  const auto mac = aws::hmac_sha256(key, to_sign);
  const std::string signature = encoding::base64_encode(
      std::string_view(reinterpret_cast<const char*>(mac.data()), mac.size()), encoding::kBase64Alphabet, true);
  // The whole token is encoded, so its own '=' and '&', and any '+' or '/' of the base64, arrive
  // escaped in the header.
  return encoding::percent_encode_unreserved("type=master&ver=1.0&sig=" + signature, false);
}

// The key is the decoded bytes, not the base64 text. An empty send leaves requests to the shared
// http agent.
Client::Client(std::string key, Target target, Send send)
    : key_(std::move(key)), target_(std::move(target)), send_(std::move(send)) {}

// The path all three calls share: sign, send, then parse. The path is the encoded form for the URL
// and resource_link the raw one for the signature, so callers must build both from the same names.
std::expected<Answer, CosmosError> Client::request(std::string_view verb, std::string_view path,
                                                   std::string_view resource_type, std::string_view resource_link,
                                                   std::optional<std::string> body,
                                                   const http::Headers& extra) const {
  const std::string head = std::string(verb) + " " + std::string(path) + ": ";
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // Made afresh for each request, so every page of a long listing carries its own date and
  // signature.
  auto date = rfc1123_date(now);
  if (!date) return std::unexpected(CosmosError::api("clock before 1970"));
  http::Request request;
  request.method = verb == "POST" ? "POST" : "GET";
  request.url = target_.endpoint + "/" + std::string(path);
  request.headers.emplace_back("authorization", authorization(key_, verb, resource_type, resource_link, *date));
  request.headers.emplace_back("x-ms-date", *date);
  request.headers.emplace_back("x-ms-version", std::string(kApiVersion));
  for (const auto& header : extra) request.headers.push_back(header);
  request.body = std::move(body);
  http::Outcome outcome = send_ ? send_(request) : http::agent()->send(request);
  if (!outcome) {
    http::Failure& failure = outcome.error();
    // Without an error status there is no reply to quote, so the failure describes itself.
    if (failure.kind != http::FailureKind::Status) return std::unexpected(CosmosError::api(head + failure.display()));
    std::string text = failure.reply_text();
    std::string detail = text;
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    std::string_view message;
    // A JSON error reply is cut down to its "message"; any other reply is quoted from its full
    // text. The view points into the local parser, so it is copied.
    if (parser.parse(text).get(root) == simdjson::SUCCESS && root.at_pointer("/message").get(message) == simdjson::SUCCESS) {
      detail = std::string(message);
    }
    return std::unexpected(CosmosError::api(head + std::to_string(failure.response.status) + ": " + failure.quote(detail)));
  }
  std::optional<std::string> continuation;
  if (auto token = outcome->header("x-ms-continuation")) continuation = std::string(*token);
  auto text = http::read_body(std::move(outcome->body));
  if (!text) return std::unexpected(CosmosError::api(head + "reading: " + text.error()));
  auto answer = parse_answer(*text);
  if (!answer) return std::unexpected(CosmosError::api(head + "parsing: " + answer.error()));
  // The size of the raw body, which list_documents adds up against its bound.
  answer->bytes = text->size();
  // Only an object carries the token on, as its "__continuation" member would.
  if (answer->root.is_object()) answer->continuation = std::move(continuation);
  return std::move(*answer);
}

std::expected<std::vector<std::string>, CosmosError> Client::list_collections() const {
  const std::string link = "dbs/" + target_.database;
  auto answer = request("GET", "dbs/" + segment(target_.database) + "/colls", "colls", link, std::nullopt, {});
  if (!answer) return std::unexpected(std::move(answer.error()));
  std::vector<std::string> ids;
  simdjson::dom::array array;
  // An answer without this array gives an empty list, not an error, and entries without a string
  // id are skipped.
  if (answer->root.at_pointer("/DocumentCollections").get(array) == simdjson::SUCCESS) {
    for (simdjson::dom::element e : array) {
      std::string_view id;
      if (e.at_pointer("/id").get(id) == simdjson::SUCCESS) ids.emplace_back(id);
    }
  }
  return ids;
}

// Follows continuation tokens until none comes back. A failed request drops the pages already
// read, and the flag in ListFailure tells whether there were any. A listing cut short by a bound
// is instead a success, with the reason in stopped.
std::expected<Client::Pages, Client::ListFailure> Client::list_documents(std::string_view collection) const {
  const std::string link = "dbs/" + target_.database + "/colls/" + std::string(collection);
  const std::string path = "dbs/" + segment(target_.database) + "/colls/" + segment(collection) + "/docs";
  Pages out;
  std::vector<Answer>& pages = out.pages;
  std::optional<std::string> token;
  http::PageGuard guard;
  std::size_t bytes = 0;
  for (;;) {
    http::Headers extra;
    if (token) extra.emplace_back("x-ms-continuation", *token);
    auto page = request("GET", path, "docs", link, std::nullopt, extra);
    if (!page) return std::unexpected(ListFailure{std::move(page.error()), !pages.empty()});
    // Size and token are taken before the page is moved into the list.
    bytes += page->bytes;
    std::optional<std::string> next = std::move(page->continuation);
    pages.push_back(std::move(*page));
    if (!next) break;
    if (!guard.next(*next)) {
      out.stopped = guard.stopped();
      break;
    }
    // Checked only when another page would follow, and after the current one is kept. The total
    // may therefore pass the bound by up to one body, and a listing that ends there is not marked
    // as stopped.
    if (bytes > kMaxListingBytes) {
      out.stopped = "paging stopped past " + std::to_string(kMaxListingBytes) + " bytes";
      break;
    }
    token = std::move(next);
  }
  return out;
}

// Looks the id up by a query across partitions, as no partition key is given. No match is an empty
// optional; an error means the request itself failed.
std::expected<std::optional<Answer>, CosmosError> Client::find_document(std::string_view collection,
                                                                       std::string_view id) const {
  const std::string link = "dbs/" + target_.database + "/colls/" + std::string(collection);
  const std::string path = "dbs/" + segment(target_.database) + "/colls/" + segment(collection) + "/docs";
  std::string body = R"({"query":"SELECT * FROM c WHERE c.id = @v","parameters":[{"name":"@v","value":)";
  // The id travels as a quoted parameter, so quotes or backslashes in it cannot alter the query or
  // break the JSON.
  value::append_json_quoted(id, body);
  body += "}]}";
  const http::Headers extra{{"x-ms-documentdb-isquery", "true"},
                            {"content-type", "application/query+json"},
                            {"x-ms-documentdb-query-enablecrosspartition", "true"}};
  auto answer = request("POST", path, "docs", link, std::move(body), extra);
  if (!answer) return std::unexpected(std::move(answer.error()));
  simdjson::dom::element first;
  if (answer->root.at_pointer("/Documents/0").get(first) != simdjson::SUCCESS) return std::optional<Answer>();
  // The root narrows to the matching document but still points into the whole reply, which the
  // Answer goes on owning.
  answer->root = first;
  return std::optional<Answer>(std::move(*answer));
}

}  // namespace vesko::cosmos
