/*
 * Checks the signer from the bottom up: the HMAC, the key derivation and the canonical texts
 * against known answers, then whole requests, and finally complete authorization values against
 * included vectors. The signer takes its clock as an argument, so a frozen one makes each
 * signature here repeatable. Small helpers turn digests into hex and split the canonical request
 * into lines, so that a test can look at one part of it.
 */
#include <gtest/gtest.h>

#include "encoding/binary_text.hpp"
#include "vesko-aws/src/sign.hpp"

namespace vesko::aws {
namespace {

// A null token means a request without a session token. The headers are passed to the signer as
// extra headers.
struct BotocoreVector {
  const char* method;
  const char* url;
  const char* region;
  const char* service;
  const char* body;
  const char* token;
  std::vector<std::pair<std::string, std::string>> headers;
  const char* authorization;
};
#include "vesko-aws/tests/botocore_vectors.inc"

// n counts bytes, not digits: 16 gives 32 digits, which is what the truncated HMAC case needs.
std::string hex(const std::array<unsigned char, 32>& a, std::size_t n = 32) {
  static constexpr char k[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += k[a[i] >> 4];
    out += k[a[i] & 15];
  }
  return out;
}

std::string bytes(unsigned char b, std::size_t n) { return std::string(n, static_cast<char>(b)); }

// The lambda holds its own copy of secs, so the clock stays valid after this call returns.
SignClock frozen(std::int64_t secs) {
  return [secs] { return secs; };
}

// Has no session token. Tests that need a token or another secret change a copy, so that they
// cannot affect each other.
const AwsCredentials kCreds{"AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", std::nullopt};

TEST(HmacSha256, Rfc4231Cases) {
  std::string key4;
  // Builds the 25 bytes 0x01 to 0x19.
  for (int i = 1; i <= 25; ++i) key4 += static_cast<char>(i);
  struct Case {
    std::string key, data, mac;
  };
  // The 131-byte keys are longer than SHA-256's 64-byte block, so they exercise the path where the
  // key itself is hashed first.
  const Case cases[] = {
      {bytes(0x0b, 20), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {bytes(0xaa, 20), bytes(0xdd, 50), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {key4, bytes(0xcd, 50), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      // Case 5 compares the first 128 bits only.
      {bytes(0x0c, 20), "Test With Truncation", "a3b6167473100ee06e0c796c2955552b"},
      {bytes(0xaa, 131), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {bytes(0xaa, 131),
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const auto& c : cases) {
    // The length of the expected text sets how much is compared: 64 digits check 32 bytes, 32
    // digits check 16.
    EXPECT_EQ(hex(hmac_sha256(c.key, c.data), c.mac.size() / 2), c.mac) << c.data;
  }
}

TEST(SigningKey, PublishedExamples) {
  // The IAM example of the signing-key derivation.
  EXPECT_EQ(hex(signing_key(kCreds.secret_access_key, "20120215", "us-east-1", "iam")),
            "f4780e2d9f65fa895f9c67b32ce1baf0b0d8a43505a000a1a9e090d414db404d");
  // The test suite's "get-vanilla" request, step by step: its canonical
  // request (which signs no content hash), the string to sign, the signature.
  const std::string canonical =
      "GET\n/\n\nhost:example.amazonaws.com\nx-amz-date:20150830T123600Z\n\nhost;x-amz-date\n" +
      encoding::sha256_hex("");
  // Put together by hand because signing_parts adds x-amz-content-sha256 to each request and so
  // cannot produce this text.
  const std::string to_sign = "AWS4-HMAC-SHA256\n20150830T123600Z\n20150830/us-east-1/service/aws4_request\n" +
                              encoding::sha256_hex(canonical);
  // Checked ahead of the signature, so that a failure shows whether the canonical text or the
  // keying is at fault.
  EXPECT_EQ(encoding::sha256_hex(canonical), "bb579772317eb040ac9ed261061d46c1f17a8133879d6129b6e1c25292927e63");
  const auto key = signing_key(kCreds.secret_access_key, "20150830", "us-east-1", "service");
  // The length is passed explicitly because a key is raw bytes and may contain a zero, where a C
  // string would end.
  EXPECT_EQ(hex(hmac_sha256({reinterpret_cast<const char*>(key.data()), key.size()}, to_sign)),
            "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31");
}

// Besides the suite: a name without "=" gets one and sorts before "a=1", since the empty value is
// smaller. "+" is a literal plus and not a blank. In "%zz" and the cut-off "%4" there is no valid
// escape, so the percent sign is itself encoded as "%25".
TEST(CanonicalQuery, SuiteAndEdgeCases) {
  // The order is by byte, so "Value1" comes before "value2": "V" is 0x56 and "v" is 0x76.
  const std::pair<const char*, const char*> cases[] = {
      {"Param2=value2&Param1=value1", "Param1=value1&Param2=value2"},  // get-vanilla-query-order-key-case
      {"Param1=value2&Param1=Value1", "Param1=Value1&Param1=value2"},  // get-vanilla-query-order-value
      {"-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz=-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
       "abcdefghijklmnopqrstuvwxyz",
       "-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz=-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
       "abcdefghijklmnopqrstuvwxyz"},                               // get-vanilla-query-unreserved
      {"\xE1\x88\xB4=bar", "%E1%88%B4=bar"},                          // get-vanilla-utf8-query
      {"b=2&a=1&a", "a=&a=1&b=2"},
      {"x=a+b", "x=a%2Bb"},
      {"&&&", ""},
      {"", ""},
      {"p=a/b", "p=a%2Fb"},
      {"p=%2f%zz%4", "p=%2F%25zz%254"},
      {"k=%41", "k=A"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(canonical_query(in), out) << in;
}

TEST(UriEncode, KeepsUnreservedAndOptionallySlash) {
  // The lone "%" turns into "%25": this function does not decode, so callers that may hold escaped
  // text decode it first.
  EXPECT_EQ(uri_encode("a b/c+%=&~._-Z9", true), "a%20b/c%2B%25%3D%26~._-Z9");
  EXPECT_EQ(uri_encode("a/b", false), "a%2Fb");
  EXPECT_EQ(uri_encode("\xC3\xA9", false), "%C3%A9");
}

// Keeps empty lines and the text after the last newline, so positions in a canonical request are
// fixed: 0 is the method, 1 the URI, 2 the query, and the headers start at 3.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  for (;;) {
    const std::size_t j = s.find('\n', i);
    // On the last line j is npos; j - i is then still larger than what is left, and substr stops
    // at the end.
    out.push_back(s.substr(i, j - i));
    if (j == std::string::npos) return out;
    i = j + 1;
  }
}

TEST(SignRequest, CanonicalUriOfPaths) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://h.example/", "/"},
      {"https://h.example", "/"},
      {"h.example", "/"},
      {"https://h.example/a b/c", "/a%20b/c"},
      {"https://h.example/a%20b", "/a%20b"},
      {"https://h.example/x%2Fy", "/x/y"},
      {"https://h.example/./a/../b//c", "/./a/../b//c"},
      {"https://h.example/k+v?x=1", "/k%2Bv"},
      {"HTTPS://h.example/a", "//h.example/a"},  // only a lower-case scheme is dropped
  };
  for (const auto& [url, uri] : cases) {
    auto parts = signing_parts(kCreds, {.method = "GET", .url = url, .region = "r", .service = "s"}, frozen(0));
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(lines(parts->canonical_request)[1], uri) << url;
  }
}

TEST(SignRequest, HeadersDatesAndOrder) {
  const SignRequest logs{.method = "POST",
                         .url = "https://logs.us-east-1.amazonaws.com/",
                         .region = "us-east-1",
                         .service = "logs",
                         .body = "",
                         .extra_headers = {{"X-Amz-Target", "Logs_20140328.FilterLogEvents"},
                                           {"Content-Type", "  application/x-amz-json-1.1 "}}};
  auto plain = sign_request(kCreds, logs, frozen(0));
  ASSERT_TRUE(plain.has_value());
  std::vector<std::string> names;
  for (const auto& [n, v] : *plain) names.push_back(n);
  // content-type is added after the built-in headers yet comes first, which shows the sort;
  // authorization stands at the end although it would sort ahead of them all.
  EXPECT_EQ(names, (std::vector<std::string>{"content-type", "host", "x-amz-content-sha256", "x-amz-date",
                                             "x-amz-target", "authorization"}));
  EXPECT_EQ((*plain)[0].second, "  application/x-amz-json-1.1 ");  // returned as given
  EXPECT_EQ((*plain)[1].second, "logs.us-east-1.amazonaws.com");
  EXPECT_EQ((*plain)[2].second, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ((*plain)[3].second, "19700101T000000Z");
  // The closing comma in the searched text proves that no further name follows x-amz-target.
  EXPECT_NE(plain->back().second.find("SignedHeaders=content-type;host;x-amz-content-sha256;x-amz-date;x-amz-target,"),
            std::string::npos);
  auto parts = signing_parts(kCreds, logs, frozen(0));
  ASSERT_TRUE(parts.has_value());
  const auto cr = lines(parts->canonical_request);
  EXPECT_EQ(cr[3], "content-type:application/x-amz-json-1.1");  // signed trimmed
  EXPECT_EQ(cr.back(), encoding::sha256_hex(""));
  EXPECT_EQ(lines(parts->string_to_sign)[2], "19700101/us-east-1/logs/aws4_request");

  // The token has to be among the signed names, and its header sorts between x-amz-date and
  // x-amz-target.
  AwsCredentials with_token = kCreds;
  with_token.session_token = "tok";
  auto token = sign_request(with_token, logs, frozen(0));
  ASSERT_TRUE(token.has_value());
  EXPECT_NE(token->back().second.find(
                "SignedHeaders=content-type;host;x-amz-content-sha256;x-amz-date;x-amz-security-token;x-amz-target,"),
            std::string::npos);

  // Single digits are padded: 2001-02-03T04:05:06Z.
  auto padded = sign_request(kCreds, logs, frozen(981173106));
  ASSERT_TRUE(padded.has_value());
  EXPECT_EQ((*padded)[3].second, "20010203T040506Z");

  // The method is signed exactly as given, without a change to capitals. Both calls use the same
  // instant, so the signatures can differ only because of it.
  SignRequest lower = logs;
  lower.method = "post";
  auto a = signing_parts(kCreds, logs, frozen(5));
  auto b = signing_parts(kCreds, lower, frozen(5));
  EXPECT_NE(a->signature, b->signature);
  EXPECT_TRUE(b->canonical_request.starts_with("post\n"));
}

// Aimed at the signer's per-thread key cache. Only the secret changes between the first two calls,
// so a cache that ignored it would make them equal; going back to the first secret must then give
// the first signature again.
TEST(SignRequest, KeyFollowsTheSecretAndTheDay) {
  const SignRequest r{.method = "GET", .url = "https://h/", .region = "r", .service = "s"};
  AwsCredentials other = kCreds;
  other.secret_access_key = "another secret";
  auto sig = [&](const AwsCredentials& c, std::int64_t t) { return signing_parts(c, r, frozen(t))->signature; };
  const std::string a = sig(kCreds, 0);
  const std::string b = sig(other, 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(sig(kCreds, 0), a);
  // The same second of the next day needs the next day's key: recomputed
  // by hand from the derivation, the signatures agree.
  auto parts = signing_parts(kCreds, r, frozen(86400));
  // 86400 seconds is the first instant of 1970-01-02, hence this date stamp.
  const auto key = signing_key(kCreds.secret_access_key, "19700102", "r", "s");
  EXPECT_EQ(parts->signature, hex(hmac_sha256({reinterpret_cast<const char*>(key.data()), key.size()}, parts->string_to_sign)));
}

TEST(SignRequest, ClockBefore1970Stops) {
  // Region and service are left empty, which does not matter: the clock is tested before either is
  // used.
  auto got = sign_request(kCreds, {.method = "GET", .url = "https://h/"}, frozen(-1));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, "clock before 1970");
}

TEST(SignRequest, SameAuthorizationAsBotocore) {
  for (const auto& v : kBotocoreVectors) {
    AwsCredentials creds = kCreds;
    if (v.token != nullptr) creds.session_token = v.token;
    SignRequest r{.method = v.method, .url = v.url, .region = v.region, .service = v.service, .body = v.body,
                  .extra_headers = v.headers};
    auto got = sign_request(creds, r, frozen(kBotocoreInstant));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->back().first, "authorization");
    // The signature depends on each earlier step, so this one comparison covers the canonical
    // request, the scope and the key together.
    EXPECT_EQ(got->back().second, v.authorization) << v.method << " " << v.url;
    // The last element is authorization, which is appended after the sort and so left out.
    EXPECT_TRUE(std::is_sorted(got->begin(), got->end() - 1));
  }
}

}  // namespace
}  // namespace vesko::aws
