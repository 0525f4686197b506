/*
 * Table-driven checks of the mail text readers: splitting headers from body, decoding encoded
 * words, reading dates and finding the charset label. Each table row pairs an input with the exact
 * result, or with an empty optional where there is none to give, and the input is printed when a
 * row fails. The last test instead feeds generated texts to the readers and checks only that they
 * return and that their texts are valid UTF-8.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoding/utf8.hpp"
#include "value/temporal.hpp"
#include "vesko-maildir/src/message.hpp"

namespace vesko::maildir {
namespace {

// Seconds since 1970 for a UTC time: 2019-01-01 15:00 is 17897 days times 86400 plus 54000, or
// 1546354800.
std::int64_t utc(std::int64_t y, unsigned mo, unsigned d, std::int64_t h, std::int64_t mi, std::int64_t s) {
  return temporal::days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s;
}

TEST(MailMessage, SplitsHeadersFromBodyAtTheEarlierBlankLine) {
  struct Case {
    std::string text;
    HeaderList headers;
    std::string body;
  };
  // Whichever of LF LF and CR LF CR LF comes first ends the headers; a later one stays in the
  // body. A line that starts with white space joins the value before it with one space; with no
  // header before it, it counts only if it has a colon. Without a blank line the body is empty.
  const std::vector<Case> cases = {
      {"Subject: a\r\n\tb\r\n\r\nbody", {{"subject", "a b"}}, "body"},
      {"To: x\n\nline1\r\n\r\nline2", {{"to", "x"}}, "line1\r\n\r\nline2"},
      {"To: x\r\n\r\nline1\n\nline2", {{"to", "x"}}, "line1\n\nline2"},
      {"A: 1\nB: 2", {{"a", "1"}, {"b", "2"}}, ""},
      {"X-Empty:\nno colon here\nY: z\n\n", {{"x-empty", ""}, {"y", "z"}}, ""},
      {" lead\nMessage-ID:  <m1> \n\nb", {{"message-id", "<m1>"}}, "b"},
      {" lead: v\nA: 1\n\n", {{"lead", "v"}, {"a", "1"}}, ""},
      {"A: 1\n  \t two  \n\n", {{"a", "1 two"}}, ""},
      {"A: 1\r", {{"a", "1"}}, ""},
      {": empty name\n\n", {{"", "empty name"}}, ""},
  };
  for (const Case& c : cases) {
    const MailMessage m = parse_message(c.text, "id", std::nullopt);
    EXPECT_EQ(m.headers, c.headers) << c.text;
    EXPECT_EQ(m.body, c.body) << c.text;
  }
}

TEST(MailMessage, ServerRepliesLoseEveryTrailingCarriageReturn) {
  EXPECT_EQ(read_fields("A: 1\r\r\nB: 2\r", CrRule::LineEnd), (HeaderList{{"a", "1"}, {"b", "2"}}));
  // A line that is only CRs is empty; a continuation after it still joins.
  EXPECT_EQ(read_fields("A: 1\r\r\n\tmore\r\n", CrRule::LineEnd), (HeaderList{{"a", "1 more"}}));
}

TEST(MailMessage, DecodesEncodedWords) {
  // White space between two decoded words vanishes, but it stays next to plain text or a word left
  // undecoded. A word is left as written when its charset or encoding letter is unknown or its end
  // is missing. The language suffix *de is ignored.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"=?UTF-8?B?SGVsbG8=?= =?UTF-8?Q?_World?=", "Hello World"},
      {"=?ISO-8859-1*de?Q?Gr=FC=DFe?=", "Gr\xC3\xBC\xC3\x9F" "e"},
      {"=?X-NONE?Q?abc?=", "=?X-NONE?Q?abc?="},
      {"a =?UTF-8?Q?b?= c", "a b c"},
      {"=?UTF-8?Q?a=4?=", "a=4"},
      {"=?utf-8?q?a?=\r\n =?utf-8?q?b?=", "ab"},
      {"=?UTF-8?Q?a?= x =?UTF-8?Q?b?=", "a x b"},
      {"=?UTF-8?Q?=ZZ?= =?UTF-8?Q?b?=", "=?UTF-8?Q?=ZZ?= b"},
      {"=?UTF-8?X?a?=", "=?UTF-8?X?a?="},
      {"=?UTF-8?B?!!!?=", "=?UTF-8?B?!!!?="},
      {"=?koi8-r?B?8NLJ18XU?=", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"=?UTF-8?Q?=+A?=", "\n"},
      {"=?UTF-8?Q", "=?UTF-8?Q"},
      {"plain", "plain"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(decode_encoded_words(in), want) << in;
  // Words split over continuation lines decode as one value.
  const MailMessage m = parse_message("Subject: =?UTF-8?Q?a?=\n =?UTF-8?Q?b?=\n\n", "1", std::nullopt);
  // Unfolding puts one space between the two words, which decoding then drops, so decoding has to
  // see the joined value and not single lines.
  EXPECT_EQ(m.headers, (HeaderList{{"subject", "ab"}}));
}

TEST(MailMessage, ReadsDates) {
  struct Case {
    std::string text;
    bool strict;
    std::optional<std::int64_t> seconds;
    // Minutes east of UTC: -0500 is -300.
    std::int16_t offset;
  };
  // Some out-of-range parts roll over: 31 Feb 2024 is 2 March, and 25:61:61 is 02:02:01 the next
  // day. Day 32 is refused in strict mode but gives 1 February otherwise. A missing zone counts as
  // UTC, and a year of 19 is the year 19.
  const std::vector<Case> cases = {
      {"Tue, 1 Jan 2019 10:00:00 -0500", true, utc(2019, 1, 1, 15, 0, 0), -300},
      {"1 Jan 2019 10:00 GMT", true, utc(2019, 1, 1, 10, 0, 0), 0},
      {"Tue, 1 January 2019 10:00:00 +0000", true, std::nullopt, 0},
      {"Tue, 1 Jul 2003 10:52:37 +0200", false, utc(2003, 7, 1, 8, 52, 37), 120},
      {"1 Jul 2003 10:52 -0500", false, utc(2003, 7, 1, 15, 52, 0), -300},
      {"29 Feb 2024 00:00:00", true, utc(2024, 2, 29, 0, 0, 0), 0},
      {"1 jul 2003 10:52", false, std::nullopt, 0},
      {"31 Feb 2024 00:00:00 +0000", true, utc(2024, 3, 2, 0, 0, 0), 0},
      {"1 Jan 2019 25:61:61 +0000", true, utc(2019, 1, 2, 2, 2, 1), 0},
      {"1 Jan 2019 05.5:00", true, std::nullopt, 0},
      {"32 Jan 2019 10:00", true, std::nullopt, 0},
      {"32 Jan 2019 10:00", false, utc(2019, 2, 1, 10, 0, 0), 0},
      {"1 Jan 10000 10:00", true, std::nullopt, 0},
      {"1 Jan 19 10:00", true, utc(19, 1, 1, 10, 0, 0), 0},
      {"1 Jan 2019", true, std::nullopt, 0},
      {"1 Jan 2019 10", true, std::nullopt, 0},
      {"+1 Jan 2019 10:00 (EST)", true, utc(2019, 1, 1, 10, 0, 0), 0},
      {"+ Jan 2019 10:00", true, std::nullopt, 0},
      {"1 Jan 2019 10:00:00 +01x0", true, std::nullopt, 0},
      {"1 Jan 2019 99999999999999999:00", false, std::nullopt, 0},
      {"1 Jan 2019 10:00:00 +99999999", true, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    const auto d = parse_date(c.text, c.strict);
    ASSERT_EQ(d.has_value(), c.seconds.has_value()) << c.text;
    if (!d) continue;
    EXPECT_EQ(d->seconds, *c.seconds) << c.text;
    EXPECT_EQ(d->offset, c.offset) << c.text;
  }
}

TEST(MailMessage, SniffsTheCharsetOfTheFirstContentType) {
  // Only the first Content-Type counts, even if it has no charset, and only above the blank line.
  // The label loses its quotes but keeps its case, and an empty one counts as none. The FF byte
  // shows that the input is raw and need not be UTF-8 yet.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"Content-Type: text/plain; charset=ISO-8859-2; format=flowed\n\nx", "ISO-8859-2"},
      {"Content-Type: text/plain; charset=\"ISO-8859-2\"\n\nx", "ISO-8859-2"},
      {"content-type: text/plain; CHARSET=koi8-r\r\n\r\nx", "koi8-r"},
      {"Content-Type: multipart/mixed; boundary=x\nContent-Type: text/plain; charset=koi8-r\n\n", std::nullopt},
      {"Content-Type: text/plain;\n\tcharset=windows-1251\n\nx", "windows-1251"},
      {"Content-Type : text/plain; charset=koi8-r\n\n", std::nullopt},
      {"Subject: x\n\nContent-Type: text/plain; charset=koi8-r\n", std::nullopt},
      {"Content-Type: text/plain; charset=\"\"\n\n", std::nullopt},
      {"Subject: \xFF\nContent-Type: text/plain; charset=latin1", "latin1"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(sniff_charset(in), want) << in;
}

// Texts made of the pieces the readers look for, in every order: whatever
// comes, the readers end and their texts stay valid UTF-8.
TEST(MailMessage, PiecesInAnyOrderGiveValidText) {
  const std::vector<std::string> pieces = {"=?", "?=", "?", "UTF-8", "koi8-r", "*de", "B", "Q", "q", "=", "_", "+",
                                           "F", "0", "\r", "\n", "\r\n", " ", "\t", ":", "Content-Type:",
                                           "charset=", "\"", ";", "SGVsbG8", "\xFF", "\xD0", "31", "Jan", "-9999"};
  // The fixed seed gives the same 4000 texts on every run.
  std::uint64_t state = 12345;
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    const int n = 1 + static_cast<int>(state % 24);
    for (int i = 0; i < n; ++i) {
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      // The low bits of such a generator repeat in short cycles, so the piece is picked by the
      // high ones.
      text += pieces[(state >> 33) % pieces.size()];
    }
    // parse_message and decode_encoded_words get valid text only; the date and charset readers
    // below also get the broken bytes.
    const std::string valid = utf8::valid(text) ? text : std::string("x");
    const MailMessage m = parse_message(valid, "id", std::nullopt);
    for (const auto& [name, value] : m.headers) EXPECT_TRUE(utf8::valid(value)) << text;
    EXPECT_TRUE(utf8::valid(decode_encoded_words(valid))) << text;
    (void)parse_date(text, true);
    (void)parse_date(text, false);
    if (auto label = sniff_charset(text)) {
      EXPECT_TRUE(utf8::valid(*label)) << text;
    }
  }
}

}  // namespace
}  // namespace vesko::maildir
