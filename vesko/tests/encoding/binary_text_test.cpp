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

}  // namespace
}  // namespace vesko
