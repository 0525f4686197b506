#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "vesko-ldap/src/ldap_adapter.hpp"

namespace vesko::ldap {
namespace {

TEST(LdapText, PercentDecodingKeepsWhatIsNoEscape) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a%2Cb%2cc", "a,b,c"},     {"%G1", "%G1"},           {"x%4", "x%4"},
      {"%", "%"},                 {"a+b", "a+b"},           {"%C3%A9", "\xC3\xA9"},
      {"%FFz", "\xEF\xBF\xBDz"},  {"dc%3Dx", "dc=x"},       {"p%3Aw%40d", "p:w@d"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;
}

TEST(LdapText, FilterValuesEscapeTheFilterCharactersAndNul) {
  EXPECT_EQ(escape_filter_value("cn=a(b),dc=x"), "cn=a\\28b\\29,dc=x");
  EXPECT_EQ(escape_filter_value("a*\\b"), "a\\2a\\5cb");
  EXPECT_EQ(escape_filter_value(std::string("a\0b", 3)), "a\\00b");
  EXPECT_EQ(escape_filter_value("\xC3\xA9"), "\xC3\xA9");
  EXPECT_EQ(backlink_filter("cn=a(b),dc=x"),
            "(|(member=cn=a\\28b\\29,dc=x)(uniquemember=cn=a\\28b\\29,dc=x)(manager=cn=a\\28b\\29,dc=x)"
            "(secretary=cn=a\\28b\\29,dc=x)(seealso=cn=a\\28b\\29,dc=x)(owner=cn=a\\28b\\29,dc=x)"
            "(memberof=cn=a\\28b\\29,dc=x))");
}

TEST(LdapText, RdnEndsAtTheFirstUnescapedComma) {
  EXPECT_EQ(rdn_of("uid=jdoe,ou=people,dc=corp"), "uid=jdoe");
  EXPECT_EQ(rdn_of("cn=Smith\\, J,ou=people"), "cn=Smith\\, J");
  EXPECT_EQ(rdn_of("dc=org"), "dc=org");
  EXPECT_EQ(rdn_of("cn=a\\\\,dc=x"), "cn=a\\\\");
  EXPECT_TRUE(is_dn_attribute("memberof"));
  EXPECT_FALSE(is_dn_attribute("memberOf"));
  EXPECT_FALSE(is_dn_attribute("cn"));
}

constexpr std::string_view kExpected = " (expected ldap://[USER:PASS@]HOST[:PORT]/BASE_DN)";

// Refused before any connection is tried; the password never shows.
TEST(LdapOpen, MalformedTargetsAreRefusedBeforeConnecting) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"LDAP://h/dc=x", "LDAP://h/dc=x"},
      {"ldap://h", "ldap://h"},
      {"ldap://h/", "ldap://h/"},
      {"ldap://user@h/dc=x", "ldap://user@h/dc=x"},
      {"ldaps://u:s3cret@h/", "ldaps://u:***@h/"},
      {"ldap://u:s3cret@h ldap://evil/dc=x", "ldap://u:***@h ldap://evil/dc=x"},
      {"ldap://h?x/dc=x", "ldap://h?x/dc=x"},
  };
  for (const auto& [target, shown] : cases) {
    auto opened = LdapAdapter::open(target);
    ASSERT_FALSE(opened.has_value()) << target;
    EXPECT_EQ(opened.error().variant_index(), LdapError::Target) << target;
    EXPECT_EQ(opened.error().display(), "ldap target: " + shown + std::string(kExpected));
  }
}

TEST(LdapOpen, ABindNameWithoutPasswordIsRefused) {
  auto opened = LdapAdapter::open("ldap://cn=admin:@127.0.0.1:1/dc=x");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().variant_index(), LdapError::Bind);
  EXPECT_EQ(opened.error().display(), "ldap: bind failed: empty password for cn=admin (an unauthenticated bind is refused)");
}

TEST(LdapOpen, NoServerIsAClientFailure) {
  auto opened = LdapAdapter::open("ldap://127.0.0.1:1/dc=x");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().variant_index(), LdapError::Ldap);
  // Named by the server it failed with.
  EXPECT_TRUE(opened.error().display().starts_with("ldap: ldap://127.0.0.1:1: Can't contact LDAP server"))
      << opened.error().display();
}

}  // namespace
}  // namespace vesko::ldap
