/*
 * Feeds hand-made git output to the parsers and compares what they read, without starting git. The
 * cases go from one commit's NUL-separated fields and its subject to streams of such records, then
 * to tree, path, ref and size output and raw tree objects. The streaming reader is held to the
 * result of the parser that takes the whole text at once. Many inputs are malformed on purpose:
 * what counts is whether a field, a record or the whole answer is given up.
 */
#include "vesko-git/src/channel.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace vesko::git {
namespace {

using namespace std::string_literals;

// Fields joined by NUL, as the commit format prints them.
std::string fields(std::initializer_list<std::string> parts) {
  std::string out;
  // A flag rather than out.empty() marks the first part, because that part may itself be empty:
  // {"", "x"} must give a NUL and then x.
  bool first = true;
  for (const std::string& p : parts) {
    if (!first) out += '\0';
    out += p;
    first = false;
  }
  return out;
}

TEST(CommitParseTest, FieldsOffsetsTimesAndParents) {
  struct Case {
    std::string text;
    bool parses;
    std::int64_t time;
    std::optional<std::int16_t> offset;
    std::vector<std::string> parents;
    std::string body;
  };
  // The ninth field ends in the offset, read into minutes: +0200 is 2 * 60 = 120, +0530 is 330,
  // -0430 is -270. Line feeds at the end of the body go, those at its start stay. A broken time or
  // offset spoils only itself, while seven fields refuse the commit.
  const Case cases[] = {
      {fields({"Ann", "a@x", "1714972089", "Cid", "subj", "subj\n\nbody\n\n", "t1", "p1 p2", "2024-05-06 07:08:09 +0200"}),
       true, 1714972089, 120, {"p1", "p2"}, "subj\n\nbody"},
      // Exactly eight fields: no offset. An empty parent field: a root commit.
      {fields({"Ann", "a@x", "5", "Cid", "s", "\n\nleading kept", "t1", ""}), true, 5, std::nullopt, {}, "\n\nleading kept"},
      {fields({"A", "e", "-12", "C", "s", "b", "t", "p", "2024-01-01 00:00:00 +0530"}), true, -12, 330, {"p"}, "b"},
      {fields({"A", "e", "+7", "C", "s", "b", "t", "p", "x -0430\n\n"}), true, 7, -270, {"p"}, "b"},
      // A time that is not a number (or overflows) reads as 0; a bad offset as none.
      {fields({"A", "e", "soon", "C", "s", "b", "t", "p", "2024-01-01 00:00:00 0200"}), true, 0, std::nullopt, {"p"}, "b"},
      {fields({"A", "e", "99999999999999999999", "C", "s", "b", "t", "p", "+02"}), true, 0, std::nullopt, {"p"}, "b"},
      {fields({"A", "e", "1", "C", "s", "b", "t", "p", "+0x00"}), true, 1, std::nullopt, {"p"}, "b"},
      {fields({"A", "e", "1", "C", "s", "b", "t"}), false, 0, std::nullopt, {}, ""},
      {"", false, 0, std::nullopt, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto info = CommitInfo::parse(c.text);
    ASSERT_EQ(info.has_value(), c.parses);
    if (!info) continue;
    EXPECT_EQ(info->time, c.time);
    EXPECT_EQ(info->offset, c.offset);
    EXPECT_EQ(info->parents, c.parents);
    EXPECT_EQ(info->body, c.body);
  }
  auto full = CommitInfo::parse(cases[0].text);
  EXPECT_EQ(full->author, "Ann");
  EXPECT_EQ(full->email, "a@x");
  EXPECT_EQ(full->committer, "Cid");
  EXPECT_EQ(full->subject, "subj");
  EXPECT_EQ(full->tree, "t1");
}

// Each message's subject as git 2.39's "%s" gives it.
TEST(CommitParseTest, SubjectsAreFormedAsGitFormsThem) {
  // Blank lines at the start are skipped, then the lines up to the next blank one are joined by a
  // space, each without the white space at its end. Vertical tab and form feed do not count as
  // blank. "\x1e" "b" is split because b would otherwise belong to the hexadecimal escape.
  const std::pair<std::string, std::string> cases[] = {
      {"s", "s"},
      {"s\n", "s"},
      {"", ""},
      {"\n", ""},
      {"\n\n  \n\t\ns1\ns2\n\nbody", "s1 s2"},
      {"  lead  \ntrail \t\r\n\n", "  lead trail"},
      {"a\r\nb\r\n\r\nc", "a b"},
      {"a\x0b\nb\x0c\n\x0b\nc", "a\x0b b\x0c \x0b c"},
      {"a\n \x0c \nb", "a  \x0c b"},
      {"one\ntwo\nthree", "one two three"},
      {"tab\there\t", "tab\there"},
      {"\t\n", ""},
      {" \n \n", ""},
      {"a\x1e" "b\nc", "a\x1e" "b c"},
      {"last no lf  ", "last no lf"},
      {"a\n\n\n", "a"},
      {"a \n b \n\nc", "a  b"},
      {"\xc2\xa0x\xc2\xa0\n", "\xc2\xa0x\xc2\xa0"},
      {"\r\rx\r\n\ry\r", "\r\rx \ry"},
  };
  for (const auto& [message, subject] : cases) {
    SCOPED_TRACE(message);
    // Filled beforehand, to show that nothing left in the buffer reaches the subject.
    std::string scratch = "left over";
    EXPECT_EQ(subject_of(message, scratch), subject);
  }
}

TEST(ChannelParseTest, CommitStreamRecordsAndSeparatorsInMessages) {
  const std::string one = fields({"A", "e", "1", "C", "s", "b", "t", "", "2024-01-01 00:00:00 +0000"});
  // Of the five pieces, aaa parses; bbb, cut after six fields, and ccc keep their ids without
  // info; the rest of bbb's message and ddd, with no line feed after its id, give no record. The s
  // suffix keeps the NULs in the literal.
  const std::string stream = "commit aaa\n" + one + "\x1e\ncommit bbb\n" + fields({"A", "e", "2", "C", "s", "cut"}) +
                             "\x1e" + "rest of the message\0t\0\0d"s + "\x1e\ncommit ccc\nunparsable\x1e\n" +
                             "commit ddd-no-line-feed\x1e\n";
  const auto records = parse_commit_stream(stream);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].oid, "aaa");
  ASSERT_TRUE(records[0].info.has_value());
  EXPECT_EQ(records[0].info->time, 1);
  // A record separator inside a message cuts the record; the piece after it is skipped.
  EXPECT_EQ(records[1].oid, "bbb");
  EXPECT_FALSE(records[1].info.has_value());
  // A record that does not parse still names its commit.
  EXPECT_EQ(records[2].oid, "ccc");
  EXPECT_FALSE(records[2].info.has_value());
}

TEST(ChannelParseTest, TheStreamReadsAlikeWhateverItsChunks) {
  std::string stream;
  // Bodies of 0, 7, 14 and so on up to 273 bytes shift the records, so that chunk borders fall in
  // different places of header, fields and separator.
  for (int i = 0; i < 40; ++i) {
    stream += "commit " + std::to_string(1000 + i) + "\n" +
              fields({"A", "e", std::to_string(i), "C", "s", std::string(i * 7, 'm'), "t", "", "x +0100"}) + "\x1e\n";
  }
  stream += "commit 99\n" + fields({"caf\xe9", "e", "1", "C", "s", "b", "t", ""});  // no separator after the last
  // The whole text is repaired before it is parsed, while the reader below gets the raw bytes, so
  // equal authors show that it repairs them itself.
  const auto whole = parse_commit_stream(repaired_utf8(stream));
  ASSERT_EQ(whole.size(), 41u);
  EXPECT_EQ(whole.back().info->author, "caf\xEF\xBF\xBD");
  // One byte at a time splits every token; 100000 is more than the stream holds and gives it in
  // one chunk.
  for (std::size_t size : {1u, 3u, 7u, 64u, 100000u}) {
    SCOPED_TRACE(size);
    std::vector<CommitRecord> got;
    CommitStreamReader reader([&](CommitRecord r) { got.push_back(std::move(r)); });
    for (std::size_t at = 0; at < stream.size(); at += size) reader.feed(std::string_view(stream).substr(at, size));
    // Needed for the last record, which has no separator to end it.
    reader.finish();
    ASSERT_EQ(got.size(), whole.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].oid, whole[i].oid);
      ASSERT_TRUE(got[i].info.has_value());
      EXPECT_EQ(got[i].info->author, whole[i].info->author);
      EXPECT_EQ(got[i].info->body, whole[i].info->body);
      EXPECT_EQ(got[i].info->offset, whole[i].info->offset);
    }
  }
}

TEST(ChannelParseTest, TreesPathsRefsAndSizes) {
  // The name starts after the first tab and may hold more of them. A record without a tab, or with
  // too few words before it, is dropped alone; an extra word after the id does no harm.
  const auto entries = parse_tree_records(
      "100644 blob aaa\tplain\0"s + "040000 tree bbb\twith space\tand tab\0"s + "100644 blob ccc no tab\0"s +
      "100644blob\tfew spaces\0"s + "160000 commit ddd extra\tsub\0"s);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "plain");
  EXPECT_EQ(entries[0].mode, "100644");
  EXPECT_EQ(entries[0].type, "blob");
  EXPECT_EQ(entries[0].oid, "aaa");
  EXPECT_EQ(entries[1].name, "with space\tand tab");
  EXPECT_EQ(entries[1].type, "tree");
  EXPECT_EQ(entries[2].oid, "ddd");
  EXPECT_EQ(entries[2].type, "commit");

  EXPECT_EQ(parse_path_list("a\0b/c\0\0"s), (std::vector<std::string>{"a", "b/c"}));
  EXPECT_TRUE(parse_path_list("").empty());

  const auto refs = parse_ref_lines("v1\0tagobj\0commit1\r\nlight\0commit2\0\nno-nul-line\nmain\0c3\n"s);
  ASSERT_EQ(refs.size(), 3u);
  EXPECT_EQ(refs[0].name, "v1");
  EXPECT_EQ(refs[0].target, "commit1");  // an annotated tag points through to what it tags
  EXPECT_EQ(refs[1].target, "commit2");
  EXPECT_EQ(refs[2].name, "main");
  EXPECT_EQ(refs[2].target, "c3");

  // The largest 64-bit value still reads; one more overflows and gives none, not a wrapped 0.
  const struct {
    const char* word;
    std::optional<std::uint64_t> size;
  } sizes[] = {{"12", 12}, {"+12", 12}, {"", std::nullopt}, {"+", std::nullopt}, {"1x", std::nullopt},
               {"-1", std::nullopt}, {"18446744073709551615", UINT64_MAX}, {"18446744073709551616", std::nullopt}};
  for (const auto& s : sizes) EXPECT_EQ(parse_size(s.word), s.size) << s.word;

  EXPECT_TRUE(is_object_id("0123456789abcdef"));
  for (const char* bad : {"", "HEAD", "-n", "abc\n", "ABC", "a b"}) EXPECT_FALSE(is_object_id(bad)) << bad;
}

TEST(ChannelParseTest, TreeObjectsReadAsTheListingReadsThem) {
  const std::string id1(20, '\x01');
  const std::string id2 = "\xab\xcd" + std::string(18, '\0');
  // No separator follows an id, and id2 holds NUL bytes, so the id has to be taken by its length
  // of 20, not by a search for the next NUL. The type comes from the mode, and 40000 is padded to
  // 040000.
  const std::string bytes = "100644 a file\0"s + id1 + "40000 dir\0"s + id2 + "160000 sub\0"s + id1 + "120000 link\0"s + id2;
  auto entries = parse_tree_object(bytes, 20);
  ASSERT_TRUE(entries.has_value());
  ASSERT_EQ(entries->size(), 4u);
  const struct {
    const char* name;
    const char* mode;
    const char* type;
  } expected[] = {{"a file", "100644", "blob"}, {"dir", "040000", "tree"}, {"sub", "160000", "commit"},
                  {"link", "120000", "blob"}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ((*entries)[i].name, expected[i].name);
    EXPECT_EQ((*entries)[i].mode, expected[i].mode);
    EXPECT_EQ((*entries)[i].type, expected[i].type);
  }
  EXPECT_EQ((*entries)[0].oid, "0101010101010101010101010101010101010101");
  EXPECT_EQ((*entries)[1].oid, "abcd000000000000000000000000000000000000");
  EXPECT_TRUE(parse_tree_object("", 20).value().empty());
  // Anything malformed leaves the answer to the listing command.
  for (const std::string& bad : {"100644 short\0"s + std::string(19, 'x'), "100644 noid"s, "1006449 long-mode\0"s + id1,
                                 "10x644 bad-mode\0"s + id1, " no-mode\0"s + id1, "100644 \0"s + id1}) {
    EXPECT_FALSE(parse_tree_object(bad, 20).has_value()) << bad;
  }
  // A name that is not UTF-8 is read by its bytes, shown escaped, beside its siblings.
  auto odd = parse_tree_object("100644 caf\xe9\0"s + id1 + "100644 ok\0"s + id2, 20);
  ASSERT_TRUE(odd.has_value());
  ASSERT_EQ(odd->size(), 2u);
  EXPECT_EQ((*odd)[0].name, "caf\\xe9");
  EXPECT_EQ((*odd)[1].name, "ok");
  EXPECT_EQ(parse_path_list("a\xff\0ok\0"s), (std::vector<std::string>{"a\\xff", "ok"}));
  // The lone \xef becomes four characters; the three bytes at the end are valid UTF-8 and stay.
  EXPECT_EQ(escaped_name("na\xefve \xe2\x82\xac"), "na\\xefve \xe2\x82\xac");
}

TEST(ChannelParseTest, TheChildSeesNoGitVariableOfTheHost) {
  ::setenv("GIT_DIR", "/elsewhere/.git", 1);
  ::setenv("GIT_CONFIG_COUNT", "1", 1);
  ::setenv("VESKO_KEPT", "yes", 1);
  // Taken while the variables are set; they are removed before the checks, so that no later test
  // sees them.
  const auto env = child_environment();
  ::unsetenv("GIT_DIR");
  ::unsetenv("GIT_CONFIG_COUNT");
  ::unsetenv("VESKO_KEPT");
  std::vector<std::string> git_vars;
  for (const std::string& e : env) {
    if (e.starts_with("GIT_")) git_vars.push_back(e);
  }
  EXPECT_EQ(git_vars,
            (std::vector<std::string>{"GIT_TERMINAL_PROMPT=0", "GIT_CONFIG_NOSYSTEM=1", "GIT_OPTIONAL_LOCKS=0"}));
  EXPECT_NE(std::find(env.begin(), env.end(), "VESKO_KEPT=yes"), env.end());
}

}  // namespace
}  // namespace vesko::git
