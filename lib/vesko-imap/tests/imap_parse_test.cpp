#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "vesko-imap/src/imap_adapter.hpp"
#include "vesko-maildir/src/message.hpp"

namespace vesko::imap {
namespace {

TEST(ImapParse, ListLinesGiveTheLastQuotedNameOrTheLastWord) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"* LIST (\\HasNoChildren) \"/\" \"INBOX\"", "INBOX"},
      {"* LIST (\\HasNoChildren) \"/\" INBOX\r\n", "INBOX"},
      {"* LIST () \"/\" \"with \\\"quotes\\\" and \\\\ slash\"", "with \"quotes\" and \\ slash"},
      {"* LSUB () \".\" \"Sent Items\"", "Sent Items"},
      {"* LIST (\\Noselect) \"/\" \"\"", ""},
      {"* LIST () \"/\" \"", ""},
      {"* LIST () \"/\" &BB4EQQQ9BD4EMgQ9BEsENQ-", "&BB4EQQQ9BD4EMgQ9BEsENQ-"},
      {"* LIST", std::nullopt},
      {"* STATUS x", std::nullopt},
      {"A1 OK LIST completed", std::nullopt},
      {"* list () \"/\" x", std::nullopt},
  };
  for (const auto& [line, want] : cases) EXPECT_EQ(parse_list_line(line), want) << line;
}

TEST(ImapParse, SearchRepliesGiveEveryNumberInOrder) {
  EXPECT_EQ(parse_search_reply("* SEARCH 1 2 +3 -4 5x 18446744073709551616 + 18446744073709551615\r\n"
                               "* OK noise 9\r\n* SEARCH 2\r\n* SEARCH\r\n"),
            (std::vector<std::uint64_t>{1, 2, 3, 18446744073709551615ull, 2}));
  EXPECT_TRUE(parse_search_reply("* SEARCH\r\n").empty());
  EXPECT_TRUE(parse_search_reply("").empty());
}

TEST(ImapParse, FolderNamesAreEncodedForUrls) {
  EXPECT_EQ(percent_encode("INBOX/Sent Items"), "INBOX/Sent%20Items");
  EXPECT_EQ(percent_encode("a\r\nb"), "a%0D%0Ab");
  EXPECT_EQ(percent_encode("\xD0\x9F-._~"), "%D0%9F-._~");
}

TEST(ImapParse, HeaderRepliesLoseTheirCarriageReturnsAndStayEncoded) {
  EXPECT_EQ(maildir::read_fields("Subject: =?UTF-8?Q?a?=\r\n\tb\r\nX: 1\r\r\n\r\n", maildir::CrRule::LineEnd),
            (maildir::HeaderList{{"subject", "=?UTF-8?Q?a?= b"}, {"x", "1"}}));
}

TEST(ImapAdapter, MalformedTargetsAndUnreachableServers) {
  for (const char* target : {"IMAP://h", "imap:/h", "imap://", "imap:///INBOX", "pop://h", "imap://u:secret@/x"}) {
    auto a = ImapAdapter::open(target, {});
    ASSERT_FALSE(a.has_value()) << target;
    EXPECT_EQ(a.error().variant(), ImapError::Target) << target;
    EXPECT_EQ(a.error().display().find("secret"), std::string::npos);
  }
  auto a = ImapAdapter::open("imap://127.0.0.1:1/", {});
  ASSERT_FALSE(a.has_value());
  // The refusal names the server it could not reach.
  EXPECT_TRUE(a.error().display().starts_with("imap: imap://127.0.0.1:1: curl exit 7: ")) << a.error().display();
  auto b = ImapAdapter::open("imap://user:hidden-pw@127.0.0.1:1/", {});
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error().display().find("hidden-pw"), std::string::npos) << b.error().display();
}

}  // namespace
}  // namespace vesko::imap
