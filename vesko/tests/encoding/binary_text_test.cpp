#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "encoding/binary_text.hpp"

namespace vesko {
namespace {

using encoding::decode_scheme;

TEST(BinaryText, Encoders) {
  EXPECT_EQ(encoding::base64_encode("hello", encoding::kBase64Alphabet, true), "aGVsbG8=");
  EXPECT_EQ(encoding::base64_encode("a", encoding::kBase64Alphabet, true), "YQ==");
  EXPECT_EQ(encoding::base64_encode("\xfb\xff", encoding::kBase64Alphabet, true), "+/8=");
  EXPECT_EQ(encoding::base64_encode("\xfb\xff", encoding::kBase64UrlAlphabet, false), "-_8");
  EXPECT_EQ(encoding::base64_encode("hello", encoding::kBase64UrlAlphabet, false), "aGVsbG8");
  EXPECT_EQ(encoding::base32_encode("hello", encoding::kBase32Alphabet, true), "NBSWY3DP");
  EXPECT_EQ(encoding::base32_encode("a", encoding::kBase32Alphabet, true), "ME======");
  EXPECT_EQ(encoding::base32_encode("a", encoding::kCrockfordAlphabet, false), "C4");
  EXPECT_EQ(encoding::hex_encode("hello"), "68656c6c6f");
  EXPECT_EQ(encoding::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(encoding::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// One buffer carried from text to text, longer and shorter by turns, holds
// exactly what each encoding of the text alone gives.
TEST(BinaryText, EncodersOverAReusedBufferLeaveNothingBehind) {
  const std::string texts[] = {"a much longer text than the ones after it, to leave bytes behind", "", "a", "ab",
                               "abc", "abcd", "\xfb\xff\x00\x80", std::string(1000, 'z'), "hello"};
  std::string buffer = "left over";
  for (const std::string& t : texts) {
    encoding::base64_encode_into(t, encoding::kBase64Alphabet, true, buffer);
    EXPECT_EQ(buffer, encoding::base64_encode(t, encoding::kBase64Alphabet, true)) << t;
    encoding::base64_encode_into(t, encoding::kBase64UrlAlphabet, false, buffer);
    EXPECT_EQ(buffer, encoding::base64_encode(t, encoding::kBase64UrlAlphabet, false)) << t;
    encoding::base32_encode_into(t, encoding::kBase32Alphabet, true, buffer);
    EXPECT_EQ(buffer, encoding::base32_encode(t, encoding::kBase32Alphabet, true)) << t;
    encoding::hex_encode_into(t, buffer);
    EXPECT_EQ(buffer, encoding::hex_encode(t)) << t;
    encoding::sha256_hex_into(t, buffer);
    EXPECT_EQ(buffer, encoding::sha256_hex(t)) << t;
    EXPECT_EQ(buffer.size(), 64u);
    // Each against its own decoder as well.
    encoding::base64_encode_into(t, encoding::kBase64Alphabet, true, buffer);
    EXPECT_EQ(decode_scheme("base64", buffer), std::optional<std::string>(t)) << t;
    encoding::hex_encode_into(t, buffer);
    EXPECT_EQ(decode_scheme("hex", buffer), std::optional<std::string>(t)) << t;
  }
  // The FIPS 180-2 two-block message.
  encoding::sha256_hex_into("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", buffer);
  EXPECT_EQ(buffer, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(BinaryText, DecodersAreLenientWhereTheyShouldBe) {
  const struct {
    const char* scheme;
    const char* text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"hex", "6869", "hi"},
      {"hex", "68 6A", "hj"},
      {"hex", "686", std::nullopt},
      {"hex", "zz", std::nullopt},
      {"hex", "", ""},
      {"base64", "aGVs\nbG8=", "hello"},
      {"base64", "aGVsbG8", "hello"},
      {"base64", "a", std::nullopt},
      {"base64", "aG!s", std::nullopt},
      {"base64url", "-_8", "\xfb\xff"},
      {"base64url", "+/8=", "\xfb\xff"},
      {"base32", "nbswy3dp", "hello"},
      {"base32", "ME", "a"},
      {"base32", "MEA", std::nullopt},
      {"crockford32", "c4", "a"},
      {"crockford32", "C-4", "a"},
      {"crockford32", "OI", decode_scheme("crockford32", "01")},
      {"crockford32", "CU", std::nullopt},
      {"rot13", "abc", std::nullopt},
      {"", "abc", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_scheme(c.scheme, c.text), c.bytes) << c.scheme << " " << c.text;
  EXPECT_EQ(encoding::base64_decode("aGVs bG8="), "hello");
  EXPECT_FALSE(encoding::base64_decode("-_8"));
}

TEST(BinaryText, PercentDecode) {
  const std::pair<const char*, std::string> cases[] = {
      {"a%20b", "a b"}, {"%2f%2F", "//"}, {"a+b", "a+b"}, {"%", "%"}, {"%4", "%4"}, {"%zz%41", "%zzA"},
      {"%C3%A9", "\xC3\xA9"}, {"%00x", std::string("\0x", 2)}, {"", ""},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(encoding::percent_decode(text), bytes) << text;
}

}  // namespace
}  // namespace vesko
