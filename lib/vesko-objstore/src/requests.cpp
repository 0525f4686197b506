// URLs, authentication and listing pages of the three object stores.

#include <simdjson.h>

#include <charconv>
#include <cstdio>
#include <algorithm>

#include "encoding/binary_text.hpp"
#include "encoding/quote.hpp"
#include "encoding/utf8.hpp"
#include "vesko-aws/src/sign.hpp"
#include "vesko-http/src/agent.hpp"
#include "vesko-http/src/paging.hpp"
#include "target/target.hpp"
#include "vesko-objstore/src/objstore.hpp"
#include "vesko-xml/src/pull_reader.hpp"

namespace vesko::objstore {

namespace {

// Every trailing slash goes, so "p/logs//" becomes "p/logs", and a text of slashes alone becomes
// empty.
std::string trim_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

// A text of U+FFFD for each ill-formed sequence: decoded bytes may be anything.
std::string lossy_utf8(std::string_view bytes) {
  // Well-formed text is copied unchanged; ill-formed bytes take the decode and encode round trip,
  // so a lone 0xFF comes back as EF BF BD.
  if (utf8::valid(bytes)) return std::string(bytes);
  return utf8::encode(utf8::decode(bytes));
}

using PageResult = std::expected<std::optional<std::string>, std::string>;

// Walks an XML page, handing the text of each element, with the element's
// and its parent's names, to `on_text`, and each end tag to `on_end`. The
// name of the first element, the page's root, goes to `root`.
template <class OnText, class OnEnd>
std::expected<void, std::string> walk_xml(std::string_view body, std::string_view error_prefix, bool pop_to_match,
                                          std::string& root, OnText on_text, OnEnd on_end) {
  // `stack` holds the names of the open elements while `text` gathers character data up to the
  // next tag. A value split by a reference, such as p/a&amp;b, arrives as three events yet reaches
  // `on_text` as one string.
  xml::PullReader reader(body);
  std::vector<std::string_view> stack;
  std::string text;
  const auto flush = [&] {
    // Empty text is not reported, so <NextMarker></NextMarker> causes no call, and white space
    // outside the root is dropped.
    if (text.empty() || stack.empty()) {
      text.clear();
      return;
    }
    std::string_view parent = stack.size() >= 2 ? stack[stack.size() - 2] : std::string_view{};
    on_text(stack.back(), parent, std::move(text));
    text.clear();
  };
  for (;;) {
    auto event = reader.next();
    if (!event) return std::unexpected(std::string(error_prefix) + event.error().message);
    switch (event->kind) {
      case xml::EventKind::Start:
        // The flush has to come before the push: the pending text belongs to the element still on
        // top of the stack, not to the one now starting.
        flush();
        if (stack.empty() && root.empty()) root = std::string(event->name);
        stack.push_back(event->name);
        break;
      case xml::EventKind::Empty:
        // A self-closing element changes nothing, but may be the page's
        // root: an empty listing written <ListBucketResult/>.
        flush();
        if (stack.empty() && root.empty()) root = std::string(event->name);
        break;
      case xml::EventKind::End:
        // Here too the flush comes first, while the closing element is still on the stack and can
        // be named as the text's owner.
        flush();
        // With `pop_to_match`, entries above the matching name are dropped along with it, and an
        // end tag that matches nothing empties the stack. Without it one entry goes, whatever its
        // name.
        if (pop_to_match) {
          while (!stack.empty()) {
            const bool same = stack.back() == event->name;
            stack.pop_back();
            if (same) break;
          }
        } else if (!stack.empty()) {
          stack.pop_back();
        }
        on_end(event->name);
        break;
      case xml::EventKind::Text:
        xml::append_normalized(event->content, text);
        break;
      case xml::EventKind::CData:
        text.append(event->content);
        break;
      case xml::EventKind::Reference: {
        // A numeric reference is passed on without its "#": &#233; gives "233" and is appended as
        // the UTF-8 bytes C3 A9.
        if (!event->name.empty() && event->name[0] == '#') {
          auto c = xml::char_reference(event->name.substr(1), event->offset);
          if (!c) return std::unexpected(c.error().message);
          utf8::append(text, *c);
        } else if (auto c = xml::predefined_entity(event->name)) {
          text.push_back(*c);
        } else {
          // Names beyond XML's predefined entities fail the whole page, since dropping one would
          // silently change a key.
          return std::unexpected("undefined entity reference: &" + std::string(event->name) + ";");
        }
        break;
      }
      case xml::EventKind::Eof:
        // A reply cut short (a lost connection, a proxy's limit) ends inside
        // an element: it is no listing, and never an empty one.
        if (reader.depth() > 0) {
          // The local stack can be empty while the reader still counts an open element, so the
          // root's name stands in for the message.
          const std::string_view open = stack.empty() ? std::string_view(root) : stack.back();
          return std::unexpected(std::string(error_prefix) + "the answer is cut short inside <" + excerpt(open) + ">");
        }
        return {};
      default:
        flush();
        break;
    }
  }
}

// A page whose root is not the listing's is refused, never read as an empty
// listing: a service's <Error> answered with status 200, a proxy's page, text.
struct PageRoot {
  std::string name;
  std::string code, message;  // of an <Error> page
};

// An empty `expected` accepts any root except <Error>. The Azure parser uses that, while the S3
// parser insists on its own root name.
std::expected<void, std::string> check_root(const PageRoot& root, std::string_view expected) {
  if (!root.name.empty() && root.name != "Error" && (expected.empty() || root.name == expected)) return {};
  if (root.name == "Error") {
    std::string out = "listing: the service answered an error";
    if (!root.code.empty()) out += " " + excerpt(root.code);
    if (!root.message.empty()) out += ": " + excerpt(root.message);
    return std::unexpected(std::move(out));
  }
  if (root.name.empty()) return std::unexpected("listing: the answer is no XML document");
  return std::unexpected("listing: the answer's root element is " + excerpt(root.name) +
                         (expected.empty() ? std::string() : ", not " + std::string(expected)));
}

void note_error_text(PageRoot& root, std::string_view element, std::string_view parent, const std::string& text) {
  // Code and Message count only directly under an <Error> when the root has that name too, so
  // like-named elements of a real listing are not mistaken for a failure.
  if (parent != "Error" || parent != root.name) return;
  if (element == "Code") root.code = text;
  else if (element == "Message") root.message = text;
}

}  // namespace

// Reads a decimal integer with an optional sign. Blanks, fractions, a bare sign and values outside
// 64 bits give nullopt rather than a partial number.
std::optional<std::int64_t> parse_size(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string_view digits = text;
  bool negative = false;
  if (digits[0] == '+' || digits[0] == '-') {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // std::from_chars takes a leading minus but no plus, so "+3" is parsed as "3" while "-4" gets
  // its sign back.
  std::string whole = negative ? "-" + std::string(digits) : std::string(digits);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(whole.data(), whole.data() + whole.size(), value);
  // The digits were checked above, so what can still fail here is the range: 9223372036854775808
  // is one too many.
  if (ec != std::errc{} || end != whole.data() + whole.size()) return std::nullopt;
  return value;
}

// Encodes "/" as %2F as well, which suits query values and names that must stay one path segment;
// object_url passes true where slashes are to survive.
std::string uri_encode(std::string_view text) { return aws::uri_encode(text, false); }

// Splits a query for azure_shared_key. Values are percent-decoded but names are kept as written,
// empty pieces are skipped, and a bare word gets an empty value.
std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      pairs.emplace_back(std::string(piece), std::string());
    } else {
      pairs.emplace_back(std::string(piece.substr(0, eq)), lossy_utf8(encoding::percent_decode(piece.substr(eq + 1))));
    }
  }
  // Pairs sort by name and then by value, whatever order the URL had them in; the string to sign
  // depends on this order.
  std::stable_sort(pairs.begin(), pairs.end());
  return pairs;
}

// Appends the page's entries to `into` and returns the continuation token, or nullopt on the last
// page. Entries are added while the page is walked, so a failed page may leave some behind;
// list_prefix then drops the whole listing.
PageResult parse_s3_page(std::string_view body, Listing& into) {
  std::optional<std::string> token;
  bool truncated = false;
  ListedObject current;
  bool has_key = false;
  PageRoot root;
  auto walked = walk_xml(
      body, "listing: ", false, root.name,
      [&](std::string_view element, std::string_view parent, std::string text) {
        note_error_text(root, element, parent, text);
        if (parent == "Contents") {
          if (element == "Key") {
            current.key = std::move(text);
            has_key = true;
          } else if (element == "Size") {
            // A size that is no integer, such as "big", leaves the field unset and the object
            // stays in the listing.
            current.size = parse_size(text);
          } else if (element == "LastModified") {
            current.updated = std::move(text);
          }
        } else if (parent == "CommonPrefixes" && element == "Prefix") {
          into.prefixes.push_back(trim_trailing_slashes(text));
        }
        // Moving `text` is fine here because the last test below reads it for a different element
        // name, so no single call does both.
        if (element == "NextContinuationToken") token = std::move(text);
        if (element == "IsTruncated" && parent == "ListBucketResult") truncated = text == "true";
      },
      [&](std::string_view end) {
        if (end != "Contents") return;
        // A key ending in "/" is a folder marker, not content.
        if (has_key && (current.key.empty() || current.key.back() != '/')) into.objects.push_back(std::move(current));
        // Starting afresh after each </Contents> keeps one object's size or date from showing up
        // on a following object that lacks them.
        current = ListedObject{};
        has_key = false;
      });
  // The walk's own error goes first, since the root and the flags mean little for a page that was
  // not read to its end.
  if (!walked) return std::unexpected(walked.error());
  if (auto ok = check_root(root, "ListBucketResult"); !ok) return std::unexpected(std::move(ok.error()));
  // A page that says more follows but not where would end the listing early.
  if (truncated && !token) return std::unexpected("listing: a truncated page names no continuation token");
  return token;
}

// Same contract as parse_s3_page, with two differences: any root but <Error> passes, and names
// ending in "/" are kept as objects.
PageResult parse_azure_page(std::string_view body, Listing& into) {
  std::optional<std::string> marker;
  ListedObject current;
  PageRoot root;
  auto walked = walk_xml(
      body, "listing XML: ", true, root.name,
      [&](std::string_view element, std::string_view parent, std::string text) {
        note_error_text(root, element, parent, text);
        if (element == "Name" && parent == "Blob") {
          current.key = std::move(text);
        } else if (parent == "Properties" && element == "Content-Length") {
          current.size = parse_size(text);
        } else if (parent == "Properties" && element == "Last-Modified") {
          current.updated = std::move(text);
        } else if (element == "Name" && parent == "BlobPrefix") {
          into.prefixes.push_back(trim_trailing_slashes(text));
        } else if (element == "NextMarker" && !text.empty()) {
          // An empty <NextMarker/> on the last page yields no text, so `marker` stays nullopt and
          // the listing ends.
          marker = std::move(text);
        }
      },
      [&](std::string_view end) {
        if (end != "Blob") return;
        into.objects.push_back(std::move(current));
        current = ListedObject{};
      });
  if (!walked) return std::unexpected(walked.error());
  if (auto ok = check_root(root, ""); !ok) return std::unexpected(std::move(ok.error()));
  return marker;
}

PageResult parse_gcs_page(std::string_view body, Listing& into) {
  // The parser is reused per thread to save its buffers. Elements and string views point into its
  // current document and turn stale at the next parse, so whatever outlives this call is copied
  // into a std::string.
  thread_local simdjson::dom::parser parser;
  simdjson::dom::element root;
  // simdjson reads past the end of its input in blocks, hence a copy with padding.
  const simdjson::padded_string padded(body);
  if (auto err = parser.parse(padded).get(root); err != simdjson::SUCCESS) {
    return std::unexpected("listing: " + std::string(simdjson::error_message(err)));
  }
  std::string_view text;
  // The service's own message is tried first, being the most useful. An "error" member without a
  // string message is caught below, before the page could pass for an empty listing.
  if (root.at_pointer("/error/message").get(text) == simdjson::SUCCESS) return std::unexpected(excerpt(text));
  if (!root.is_object()) return std::unexpected("listing: the answer is no JSON object");
  if (root.at_key("error").error() == simdjson::SUCCESS) return std::unexpected("listing: the service answered an error");
  simdjson::dom::array array;
  if (root.at_pointer("/prefixes").get(array) == simdjson::SUCCESS) {
    // `text` is overwritten by each string found; an element of another type, like the 3 in
    // ["a/","b//",3], is passed over.
    for (auto e : array) {
      if (e.get(text) == simdjson::SUCCESS) into.prefixes.push_back(trim_trailing_slashes(text));
    }
  }
  if (root.at_pointer("/items").get(array) == simdjson::SUCCESS) {
    for (auto e : array) {
      std::string_view name;
      // An item without a string name cannot be addressed and is skipped, as is a folder marker
      // such as "d/".
      if (e.at_pointer("/name").get(name) != simdjson::SUCCESS) continue;
      if (!name.empty() && name.back() == '/') continue;
      ListedObject object{std::string(name), std::nullopt, std::nullopt};
      // The size is read as a JSON string: "5" gives 5, while a bare number 5 leaves the size
      // unset.
      if (e.at_pointer("/size").get(text) == simdjson::SUCCESS) object.size = parse_size(text);
      if (e.at_pointer("/updated").get(text) == simdjson::SUCCESS) object.updated = std::string(text);
      into.objects.push_back(std::move(object));
    }
  }
  if (root.at_pointer("/nextPageToken").get(text) == simdjson::SUCCESS) return std::string(text);
  return std::optional<std::string>{};
}

std::string Bucket::s3_root() const {
  // A custom endpoint takes the bucket as first path segment (endpoint/b); otherwise it becomes
  // part of the host name, as in b.s3.eu-west-1.amazonaws.com.
  if (backend.s3.endpoint) return *backend.s3.endpoint + "/" + bucket;
  if (backend.s3.region == "us-east-1") return "https://" + bucket + ".s3.amazonaws.com";
  return "https://" + bucket + ".s3." + backend.s3.region + ".amazonaws.com";
}

std::string Bucket::azure_root() const {
  const AzureBackend& az = backend.azure;
  // A custom endpoint carries the account in its path, whereas the public service has it in the
  // host name.
  if (az.endpoint) return *az.endpoint + "/" + az.account + "/" + bucket;
  return "https://" + az.account + ".blob.core.windows.net/" + bucket;
}

std::string Bucket::gcs_root() const {
  std::string base = http::service_endpoint("storage").value_or("https://storage.googleapis.com");
  return base + "/storage/v1/b/" + bucket;
}

std::string Bucket::with_sas(std::string url) const {
  if (backend.service != Service::Azure || !backend.azure.sas) return url;
  // The signature is itself a run of query pieces, so it joins with "?" on a plain object URL and
  // with "&" on a listing URL that already has a query.
  url += url.find('?') == std::string::npos ? '?' : '&';
  url += *backend.azure.sas;
  return url;
}

std::string Bucket::listing_url(std::string_view key, const std::optional<std::string>& token) const {
  // The closing slash limits the listing to what lies inside the folder: "a/b" becomes a%2Fb%2F
  // and cannot match "a/bc". An empty key stays empty, since a lone "/" would hide the top level.
  const std::string p = key.empty() ? std::string() : uri_encode(std::string(key) + "/");
  switch (backend.service) {
    case Service::S3: {
      std::string url = s3_root() + "/?list-type=2&delimiter=/&prefix=" + p;
      // Tokens are opaque and may hold reserved characters, so "t/+" has to travel as t%2F%2B.
      if (token) url += "&continuation-token=" + uri_encode(*token);
      return url;
    }
    case Service::Azure: {
      std::string url = azure_root() + "?restype=container&comp=list&delimiter=/&prefix=" + p;
      if (token) url += "&marker=" + uri_encode(*token);
      return with_sas(std::move(url));
    }
    case Service::Gcs: {
      std::string url = gcs_root() + "/o?delimiter=/&prefix=" + p;
      if (token) url += "&pageToken=" + uri_encode(*token);
      return url;
    }
  }
  return {};
}

std::string Bucket::object_url(std::string_view key) const {
  // This API expects the whole object name as one path segment, so "a b/c" becomes a%20b%2Fc; the
  // other two services keep the slash as a separator.
  if (backend.service == Service::Gcs) return gcs_root() + "/o/" + uri_encode(key) + "?alt=media";
  const std::string path = aws::uri_encode(key, true);
  if (backend.service == Service::S3) return s3_root() + "/" + path;
  return with_sas(azure_root() + "/" + path);
}

// Formats seconds since 1970 as an HTTP date with fixed English names, independent of the process
// locale. The arithmetic is written for times from 1970 on.
std::string rfc1123_date(std::int64_t secs) {
  static constexpr const char* kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::int64_t days = secs / 86400;
  const std::int64_t rem = secs % 86400;
  // Civil date from days since 1970 (Howard Hinnant's algorithm).
  std::int64_t z = days + 719468;
  // Years are counted from March here, which puts the leap day last. For 951782400 seconds, days
  // is 11016 and z 730484, giving era 4, doe 146096, yoe 399, doy 365, mp 11, d 29 and m 2.
  const std::int64_t era = z / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the next calendar year: in the example above y goes from 1999
  // to 2000.
  if (m <= 2) ++y;
  char buf[64];
  // Day 0 was a Thursday, which is why kDays starts there; 11016 % 7 is 5, "Tue".
  std::snprintf(buf, sizeof buf, "%s, %02lld %s %lld %02lld:%02lld:%02lld GMT", kDays[days % 7],
                static_cast<long long>(d), kMonths[m - 1], static_cast<long long>(y),
                static_cast<long long>(rem / 3600), static_cast<long long>(rem % 3600 / 60),
                static_cast<long long>(rem % 60));
  return buf;
}

// Builds the three headers of a Shared Key GET request. `azure.key` must be set, because it is
// dereferenced unchecked; auth_headers tests it first. The time is a parameter, so a fixed clock
// gives a fixed signature.
std::vector<std::pair<std::string, std::string>> azure_shared_key(const AzureBackend& azure, std::string_view url,
                                                                  std::int64_t now_secs) {
  const std::string date = rfc1123_date(now_secs);
  std::string_view rest = url;
  if (rest.starts_with("https://")) rest.remove_prefix(8);
  else if (rest.starts_with("http://")) rest.remove_prefix(7);
  std::string_view path;
  std::string_view query;
  if (const std::size_t slash = rest.find('/'); slash != std::string_view::npos) {
    std::string_view after = rest.substr(slash + 1);
    const std::size_t q = after.find('?');
    path = after.substr(0, q);
    if (q != std::string_view::npos) query = after.substr(q + 1);
  }
  // With a custom endpoint the account appears twice, since the path has it as well: /acct/acct/c,
  // followed by the lines comp:list and restype:container.
  std::string resource = "/" + azure.account + "/" + lossy_utf8(encoding::percent_decode(path));
  for (const auto& [name, value] : query_pairs(query)) resource += "\n" + name + ":" + value;
  // One newline ends the verb and eleven stand for standard headers left empty. The date and
  // version signed here must equal those returned below, or the service rejects the signature.
  std::string to_sign = "GET" + std::string(12, '\n') + "x-ms-date:" + date + "\nx-ms-version:2020-10-02\n" + resource;
  const auto mac = aws::hmac_sha256(*azure.key, to_sign);
  const std::string signature =
      encoding::base64_encode(std::string_view(reinterpret_cast<const char*>(mac.data()), mac.size()),
                              encoding::kBase64Alphabet, true);
  return {{"x-ms-date", date}, {"x-ms-version", "2020-10-02"},
          {"authorization", "SharedKey " + azure.account + ":" + signature}};
}

// Headers are computed for one exact URL: the S3 and Azure signatures cover its path and query, so
// changing the URL afterwards invalidates them.
std::vector<std::pair<std::string, std::string>> Bucket::auth_headers(std::string_view url) const {
  switch (backend.service) {
    case Service::Gcs:
      if (backend.gcs.token) return {{"Authorization", "Bearer " + *backend.gcs.token}};
      return {};
    case Service::S3: {
      if (!backend.s3.credentials) return {};
      aws::SignRequest request{"GET", url, backend.s3.region, "s3", "", {}};
      auto signed_headers = aws::sign_request(*backend.s3.credentials, request);
      if (!signed_headers) return {};
      std::vector<std::pair<std::string, std::string>> out;
      for (auto& [name, value] : *signed_headers) {
        // The host is part of what SigV4 signs, but it is filtered out of the headers handed on.
        if (name != "host") out.emplace_back(std::move(name), std::move(value));
      }
      return out;
    }
    case Service::Azure:
      // Without an account key nothing is added; a shared access signature travels in the URL
      // through with_sas instead.
      if (!backend.azure.key) return {};
      return azure_shared_key(backend.azure, url, aws::system_clock_secs());
  }
  return {};
}

std::expected<std::string, std::string> Bucket::send_request(const std::string& url,
                                                             std::vector<std::string>* sent_secrets) const {
  auto outcome = http::agent()->get(url, auth_headers(url));
  if (!outcome) return std::unexpected(outcome.error().display());
  // Filled once a request got an answer; after a failed request the caller's list keeps its former
  // content.
  if (sent_secrets != nullptr) *sent_secrets = std::move(outcome->sent_secrets);
  return http::read_body(std::move(outcome->body));
}

// Lists one level below `key`, following tokens until a page has none. A failure on any page fails
// the call, so a partial listing is not passed off as complete.
std::expected<Listing, std::string> Bucket::list_prefix(std::string_view key, bool first_page_only) const {
  Listing listing;
  std::optional<std::string> token;
  http::PageGuard guard;
  std::vector<std::string> sent_secrets;
  const std::string named = "bucket " + excerpt(bucket) + ": ";
  for (;;) {
    auto body = send_request(listing_url(key, token), &sent_secrets);
    if (!body) return std::unexpected(named + body.error());
    PageResult next;
    switch (backend.service) {
      case Service::S3: next = parse_s3_page(*body, listing); break;
      case Service::Azure: next = parse_azure_page(*body, listing); break;
      case Service::Gcs: next = parse_gcs_page(*body, listing); break;
    }
    // Named by its bucket: a probe's or a folder's listing may fail.
    // A service's error page may echo the credentials it was sent.
    if (!next) return std::unexpected(named + http::hide_secrets(next.error(), sent_secrets));
    // The page has been checked by now, so a one-page probe still reports a refusal or a malformed
    // answer.
    if (first_page_only) break;
    // The guard sees the token before it is moved into `token` below. When it returns false,
    // stopped() tells a paging fault from the normal end of the listing.
    if (!guard.next(*next ? std::optional<std::string_view>(**next) : std::nullopt)) {
      if (guard.stopped()) {
        // Where the listing was asked: the endpoint, without credentials or query.
        std::string root = listing_url("", std::nullopt);
        // Cutting at "?" also removes an Azure signature, which listing_url puts in the query.
        root = target::redact_target(root.substr(0, root.find_first_of("?#")));
        return std::unexpected(named + "listing " + (key.empty() ? std::string("its root") : "prefix " + excerpt(key)) +
                               " at " + excerpt(root) + ": " + *guard.stopped());
      }
      break;
    }
    // The next round sends this token: after "t+1", the S3 URL ends in &continuation-token=t%2B1.
    token = std::move(*next);
  }
  return listing;
}

}  // namespace vesko::objstore
