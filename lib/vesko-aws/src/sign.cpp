/*
 * Turns a request description, credentials and a clock into Signature Version 4 output. One
 * internal routine builds the canonical request, hashes it into the string to sign and keys the
 * last HMAC. One public entry hands out those intermediate texts, while the other turns the same
 * result into a header list with the authorization value. The encoding and key helpers can also be
 * called alone. The state that outlives a call is a per-thread copy of the last derived signing
 * key.
 */
#include "vesko-aws/src/sign.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "encoding/binary_text.hpp"
#include "value/temporal.hpp"

namespace vesko::aws {

namespace {

// Two tables because the outputs differ in case: percent escapes use capitals, digests and
// signatures lower case. Swapping them changes the signed text or the signature.
constexpr char kHex[] = "0123456789ABCDEF";
constexpr char kLowerHex[] = "0123456789abcdef";

std::string to_hex(const unsigned char* p, std::size_t n) {
  std::string out(n * 2, '0');
  for (std::size_t i = 0; i < n; ++i) {
    out[2 * i] = kLowerHex[p[i] >> 4];
    out[2 * i + 1] = kLowerHex[p[i] & 15];
  }
  return out;
}

// Borrows the array's storage, so the array must outlive the view.
std::string_view as_view(const std::array<unsigned char, 32>& a) {
  return {reinterpret_cast<const char*>(a.data()), a.size()};
}

// Independent of the locale: bytes from 0x80 up pass unchanged.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::int64_t system_clock_secs() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // floor rounds toward the past, so half a second before 1970 gives -1 and is rejected by sign;
  // truncation would give 0 and pass.
  return std::chrono::floor<std::chrono::seconds>(since).count();
}

// Appends without clearing out, which lets sign start the canonical URI with its "/" already in
// place.
void uri_encode_into(std::string_view bytes, bool keep_slash, std::string& out) {
  for (char ch : bytes) {
    // With a signed char, byte 0xC3 would be negative and c >> 4 would index before the table.
    // Unsigned, it gives indexes 12 and 3, so "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || (c == '/' && keep_slash)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

std::string uri_encode(std::string_view bytes, bool keep_slash) {
  std::string out;
  out.reserve(bytes.size() * 3 / 2);
  uri_encode_into(bytes, keep_slash, out);
  return out;
}

std::array<unsigned char, 32> hmac_sha256(std::string_view key, std::string_view message) {
  std::array<unsigned char, 32> out{};
  // OpenSSL writes the MAC length here. It is not read, because SHA-256 yields exactly the 32
  // bytes that out holds.
  unsigned int len = 0;
  // OpenSSL's one-shot call hashes a key longer than the block first.
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
       message.size(), out.data(), &len);
  return out;
}

// Each result is the key of the next HMAC: the date under "AWS4" plus the secret, then region,
// service and a fixed ending. date_stamp is the eight-digit day, such as "20120215", and must be
// the day named in the credential scope, or the signature will not verify.
std::array<unsigned char, 32> signing_key(std::string_view secret, std::string_view date_stamp,
                                          std::string_view region, std::string_view service) {
  std::string first = "AWS4";
  first += secret;
  auto k = hmac_sha256(first, date_stamp);
  k = hmac_sha256(as_view(k), region);
  k = hmac_sha256(as_view(k), service);
  return hmac_sha256(as_view(k), "aws4_request");
}

std::string canonical_query(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    // Empty pieces, as in "a=1&&b=2" or after a trailing "&", vanish instead of becoming a bare
    // "=".
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    // Without "=", eq is npos and the whole piece is the name. The split is at the first "=", so
    // "a=b=c" has the value "b=c", written "b%3Dc".
    const std::string_view name = piece.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
    // Decoding first keeps an existing escape from being encoded twice: "%2f" becomes "/" and then
    // "%2F", not "%252f".
    pairs.emplace_back(uri_encode(encoding::percent_decode(name), false), uri_encode(encoding::percent_decode(value), false));
  }
  // Must follow the encoding, since the order is that of the encoded bytes: "/" sorts after "-",
  // but its escape "%2F" sorts before it. Equal names are ordered by value.
  std::sort(pairs.begin(), pairs.end());
  std::string out;
  for (const auto& [n, v] : pairs) {
    if (!out.empty()) out += '&';
    out += n;
    out += '=';
    out += v;
  }
  return out;
}

namespace {

// The signing key changes once a day per secret, region and service; a
// caller signing many requests derives it once (four HMACs fewer a request).
const std::array<unsigned char, 32>& cached_signing_key(std::string_view secret, std::string_view date_stamp,
                                                        std::string_view region, std::string_view service) {
  struct Entry {
    std::string secret, date, region, service;
    std::array<unsigned char, 32> key{};
    bool set = false;
  };
  // One entry per thread needs no lock. The returned reference stays good until the same thread
  // asks with other inputs, so use it at once. A thread that alternates between two regions
  // derives the key on each call.
  thread_local Entry entry;
  // Without the set flag, four empty inputs would match a fresh entry and return a key that was
  // never derived.
  if (!entry.set || entry.secret != secret || entry.date != date_stamp || entry.region != region ||
      entry.service != service) {
    entry.key = signing_key(secret, date_stamp, region, service);
    entry.secret.assign(secret);
    entry.date.assign(date_stamp);
    entry.region.assign(region);
    entry.service.assign(service);
    entry.set = true;
  }
  return entry.key;
}

struct Signed {
  SigningParts parts;
  HeaderList headers;  // sorted, values as given
  std::string scope;
};

std::expected<Signed, VeskoError> sign(const AwsCredentials& credentials, const SignRequest& request,
                                       const SignClock& clock) {
  // Read once, so x-amz-date, the scope and the signing key agree on the day even when the call
  // runs across midnight.
  const std::int64_t now = clock();
  if (now < 0) return std::unexpected(VeskoError::unsupported("clock before 1970"));
  const CivilTime t = temporal::civil_from_secs(now);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04lld%02u%02u", static_cast<long long>(t.year), t.month, t.day);
  const std::string date_stamp = stamp;
  std::snprintf(stamp, sizeof stamp, "T%02u%02u%02uZ", t.hour, t.minute, t.second);
  const std::string request_time = date_stamp + stamp;

  std::string_view rest = request.url;
  if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
  } else if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
  }
  const std::size_t slash = rest.find('/');
  const std::string_view host = rest.substr(0, slash);
  std::string_view path, query;
  if (slash != std::string_view::npos) {
    const std::string_view after = rest.substr(slash + 1);
    const std::size_t q = after.find('?');
    path = after.substr(0, q);
    if (q != std::string_view::npos) query = after.substr(q + 1);
  }

  std::string canonical_uri = "/";
  // path was cut behind its first slash, which canonical_uri already supplies. Dot segments and
  // doubled slashes are left as they are.
  if (!path.empty()) uri_encode_into(encoding::percent_decode(path), true, canonical_uri);

  // Used twice, as a header value and as the last line of the canonical request; the two must be
  // equal.
  const std::string payload_hash = encoding::sha256_hex(request.body);

  HeaderList headers;
  headers.reserve(4 + request.extra_headers.size());
  headers.emplace_back("host", std::string(host));
  headers.emplace_back("x-amz-content-sha256", payload_hash);
  headers.emplace_back("x-amz-date", request_time);
  if (credentials.session_token) headers.emplace_back("x-amz-security-token", *credentials.session_token);
  // Lowered before the sort, because capitals order ahead of small letters: "X-Amz-Target" would
  // otherwise land before "host".
  for (const auto& [n, v] : request.extra_headers) headers.emplace_back(ascii_lower(n), v);
  std::sort(headers.begin(), headers.end());

  std::string canonical_headers, signed_headers;
  for (const auto& [n, v] : headers) {
    canonical_headers += n;
    canonical_headers += ':';
    // Trimmed in the signed text alone; the header list keeps the value as given.
    canonical_headers += trim_white(v);
    canonical_headers += '\n';
    if (!signed_headers.empty()) signed_headers += ';';
    signed_headers += n;
  }

  Signed out;
  SigningParts& parts = out.parts;
  parts.canonical_request.reserve(256 + canonical_headers.size());
  parts.canonical_request += request.method;
  parts.canonical_request += '\n';
  parts.canonical_request += canonical_uri;
  parts.canonical_request += '\n';
  parts.canonical_request += canonical_query(query);
  parts.canonical_request += '\n';
  parts.canonical_request += canonical_headers;
  // canonical_headers already ends in a newline, so this one makes the empty line between the
  // headers and the list of their names.
  parts.canonical_request += '\n';
  parts.canonical_request += signed_headers;
  parts.canonical_request += '\n';
  parts.canonical_request += payload_hash;

  const std::string scope = date_stamp + "/" + std::string(request.region) + "/" + std::string(request.service) +
                            "/aws4_request";
  parts.string_to_sign = "AWS4-HMAC-SHA256\n" + request_time + "\n" + scope + "\n" +
                         encoding::sha256_hex(parts.canonical_request);
  const auto sig = hmac_sha256(as_view(cached_signing_key(credentials.secret_access_key, date_stamp, request.region,
                                                         request.service)),
                               parts.string_to_sign);
  parts.signature = to_hex(sig.data(), sig.size());
  parts.signed_headers = std::move(signed_headers);
  out.headers = std::move(headers);
  out.scope = scope;
  return out;
}

}  // namespace

std::expected<SigningParts, VeskoError> signing_parts(const AwsCredentials& credentials, const SignRequest& request,
                                                      const SignClock& clock) {
  auto s = sign(credentials, request, clock);
  if (!s) return std::unexpected(std::move(s.error()));
  return std::move(s->parts);
}

std::expected<HeaderList, VeskoError> sign_request(const AwsCredentials& credentials, const SignRequest& request,
                                                   const SignClock& clock) {
  auto s = sign(credentials, request, clock);
  if (!s) return std::unexpected(std::move(s.error()));
  // Takes the headers out of the result; scope and parts stay intact and are read below.
  HeaderList out = std::move(s->headers);
  std::string auth = "AWS4-HMAC-SHA256 Credential=";
  auth += credentials.access_key_id;
  auth += '/';
  auth += s->scope;
  auth += ", SignedHeaders=";
  auth += s->parts.signed_headers;
  auth += ", Signature=";
  auth += s->parts.signature;
  // Added after signing, since it cannot cover itself. It is therefore last and outside the sorted
  // order.
  out.emplace_back("authorization", std::move(auth));
  return out;
}

}  // namespace vesko::aws
