/*
 * Checks how MaildirAdapter turns an mbox file or a Maildir directory into a tree of messages.
 * Each test writes a mailbox as raw bytes into a fresh temporary directory, opens it and asks the
 * adapter for names, properties, metadata and links. Node 0 is the mailbox and the messages are
 * numbered from 1 in reading order, so the numbers in the assertions depend on that order. Failed
 * opens are judged by their error text.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vesko-maildir/src/maildir_adapter.hpp"

namespace vesko::maildir {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the XXXXXX in place, so the template must be a writable string. The result
    // points into that string, and path_ copies the characters before it goes away.
    std::string tmpl = (fs::temp_directory_path() / "vesko-maildir-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  // Binary mode keeps CR LF pairs and raw charset bytes as the test wrote them. The stream is a
  // temporary that closes at the end of its statement, so the file is complete when write returns.
  void write(const fs::path& rel, std::string_view bytes) const {
    fs::create_directories((path_ / rel).parent_path());
    std::ofstream(path_ / rel, std::ios::binary) << bytes;
  }

 private:
  fs::path path_;
};

source::DecodeOptions options() {
  source::DecodeOptions o;
  o.sniffer = mail_sniffer();
  return o;
}

std::vector<std::string> names(const MaildirAdapter& a) {
  std::vector<std::string> out;
  for (NodeId id : a.children(0)) out.emplace_back(a.name(id).view());
  return out;
}

// A missing value gets a marker text, which keeps it apart from a value that is present but empty.
std::string text_of(const std::optional<Value>& v) { return v ? std::string(v->text()) : std::string("<none>"); }

TEST(MaildirAdapter, SplitsAnMboxAtEveryFromLine) {
  TempDir dir;
  dir.write("box",
            "From a@b Mon Jan  1 00:00:00 2019\nSubject: one\nMessage-ID: <m1>\n\nbody\n>From here\n\n"
            "From c@d Mon Jan  1 00:00:00 2019\r\nSubject: two\r\nIn-Reply-To: <zz> <m1>\r\n\r\nx\r\n"
            "From only-a-line\n"
            "From e\nSubject: =?koi8-r?B?8NLJ18XU?=\n\n");
  auto a = MaildirAdapter::open((dir.path() / "box").string(), options());
  ASSERT_TRUE(a.has_value()) << a.error().display();
  EXPECT_EQ(names(*a), (std::vector<std::string>{"1", "2", "3", "4"}));
  // The last newline before the next From line belongs to the separator and is dropped; the quoted
  // >From line stays as written. In the CR LF message only the LF goes, which leaves x CR.
  EXPECT_EQ(text_of(a->default_value(1)), "body\n>From here\n");
  EXPECT_EQ(text_of(a->property(1, "subject")), "one");
  EXPECT_FALSE(a->property(1, "Subject").has_value());
  EXPECT_EQ(text_of(a->default_value(2)), "x\r");
  EXPECT_EQ(text_of(a->default_value(3)), "");
  EXPECT_EQ(a->metadata(3, "n-headers")->int_value(), 0);
  EXPECT_EQ(text_of(a->property(4, "subject")), "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82");
  EXPECT_EQ(a->metadata(0, "n-messages")->int_value(), 4);
  // No message has the id zz, so the lookup moves on to m1, which is message 1.
  EXPECT_EQ(a->resolve(2, "in-reply-to", std::nullopt), NodeId{1});
  EXPECT_EQ(a->links(2), (std::vector<Link>{{"in-reply-to", 1}}));
  EXPECT_EQ(a->backlinks(1), (std::vector<Link>{{"in-reply-to", 2}}));
  EXPECT_TRUE(a->backlinks(2).empty());
  EXPECT_EQ(a->reference_property(2).view(), "in-reply-to");
  EXPECT_FALSE(a->reference_property(1).has_value());
  EXPECT_FALSE(a->referrers(1, std::string_view("references"), std::nullopt).has_value());
  EXPECT_EQ(a->locator(2), "/2");
  EXPECT_EQ(a->locator(0), "/");
}

TEST(MaildirAdapter, ReadsRegularFilesOfCurThenNewOnly) {
  TempDir dir;
  TempDir outside;
  outside.write("secret", "Subject: secret\n\nkey");
  dir.write("m/cur/b:2,S", "Subject: b\nMessage-ID: <dup>\nDate: Tue, 1 Jan 2019 10:00:00 -0500\n\nB");
  dir.write("m/cur/a", "Subject: a\nMessage-ID: <dup>\n\nA");
  dir.write("m/new/c", "Subject: c\nIn-Reply-To: <dup>\n\nC");
  dir.write("m/tmp/t", "Subject: t\n\nT");
  fs::create_directories(dir.path() / "m/cur/sub");
  fs::create_symlink(outside.path() / "secret", dir.path() / "m/cur/link");
  // Opening a FIFO for reading normally blocks until a writer appears, so an adapter that opened
  // it plainly would hang here.
  ASSERT_EQ(::mkfifo((dir.path() / "m/cur/fifo").c_str(), 0600), 0);
  auto a = MaildirAdapter::open((dir.path() / "m").string(), options());
  ASSERT_TRUE(a.has_value()) << a.error().display();
  // Files of cur come sorted by name, then those of new, and the part from the colon on is cut:
  // b:2,S becomes b.
  EXPECT_EQ(names(*a), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_FALSE(a->metadata(1, "new")->bool_value());
  EXPECT_TRUE(a->metadata(3, "new")->bool_value());
  // The later message owns a repeated id; both list the reply.
  EXPECT_EQ(a->resolve(3, "in-reply-to", std::nullopt), NodeId{2});
  EXPECT_EQ(a->backlinks(1), (std::vector<Link>{{"in-reply-to", 3}}));
  EXPECT_EQ(a->backlinks(2), (std::vector<Link>{{"in-reply-to", 3}}));
  const auto date = a->metadata(2, "date");
  ASSERT_TRUE(date.has_value());
  // 10:00 at -0500 is 15:00 UTC: 1546300800 for midnight plus 54000 seconds.
  EXPECT_EQ(a->metadata(2, "epoch")->int_value(), 1546354800);
  EXPECT_FALSE(a->metadata(1, "date").has_value());
  EXPECT_EQ(text_of(a->metadata(1, "encoding")), "UTF-8");
}

TEST(MaildirAdapter, FollowsNoLinkOutOfTheMaildir) {
  TempDir dir;
  TempDir outside;
  outside.write("cur/secret", "Subject: secret\n\nkey");
  fs::create_directories(dir.path() / "m/new");
  dir.write("m/new/a", "Subject: a\n\nA");
  // Here cur itself is the link. The mailbox still opens, and only the message in new is listed.
  fs::create_directory_symlink(outside.path() / "cur", dir.path() / "m/cur");
  auto a = MaildirAdapter::open((dir.path() / "m").string(), options());
  ASSERT_TRUE(a.has_value()) << a.error().display();
  EXPECT_EQ(names(*a), (std::vector<std::string>{"a"}));
}

TEST(MaildirAdapter, RefusesWhatIsNoMailbox) {
  TempDir dir;
  dir.write("from-header", "From: someone\n\nx");
  dir.write("short", "From");
  fs::create_directories(dir.path() / "plain");
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  for (const char* name : {"from-header", "short", "plain"}) {
    const std::string path = (dir.path() / name).string();
    auto a = MaildirAdapter::open(path, options());
    ASSERT_FALSE(a.has_value()) << name;
    EXPECT_EQ(a.error().display(), "maildir: " + path + " is neither a Maildir (cur/ + new/) nor an mbox file");
  }
  // A FIFO is refused by its kind, never waited on for a writer.
  const std::string fifo = (dir.path() / "fifo").string();
  auto piped = MaildirAdapter::open(fifo, options());
  ASSERT_FALSE(piped.has_value());
  EXPECT_EQ(piped.error().display(), "maildir: " + fifo + ": not a regular file");
  const std::string gone = (dir.path() / "missing").string();
  auto missing = MaildirAdapter::open(gone, options());
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(), "maildir: " + gone + ": No such file or directory");
}

TEST(MaildirAdapter, DecodesEachMessageByItsCharsetOrFailsNamingIt) {
  TempDir dir;
  dir.write("box",
            "From a\nContent-Type: text/plain; charset=koi8-r\n\n\xF0\xD2\xC9\n"
            "From b\nSubject: plain\n\nok\n");
  const std::string path = (dir.path() / "box").string();
  auto a = MaildirAdapter::open(path, options());
  ASSERT_TRUE(a.has_value()) << a.error().display();
  EXPECT_EQ(text_of(a->default_value(1)), "\xD0\x9F\xD1\x80\xD0\xB8");
  EXPECT_EQ(text_of(a->metadata(1, "encoding")), "KOI8-R");
  EXPECT_EQ(text_of(a->metadata(2, "encoding")), "UTF-8");

  dir.write("bad", "From a\nSubject: x\n\nok\nFrom b\nSubject: y\n\n\xFF\n");
  const std::string bad = (dir.path() / "bad").string();
  auto b = MaildirAdapter::open(bad, options());
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error().display(), "maildir: " + bad +
                                     ":2: not valid UTF-8 at line 3 (byte 12) (no byte-order mark, no declaration); say its "
                                     "encoding with ?encoding=LABEL");
  auto declared = options();
  // The same file opens once an encoding is declared: byte FF is U+00FF in windows-1252, which is
  // C3 BF in UTF-8.
  declared.declared = "windows-1252";
  auto c = MaildirAdapter::open(bad, declared);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(text_of(c->default_value(2)), "\xC3\xBF");
  EXPECT_EQ(text_of(c->metadata(2, "encoding")), "windows-1252");

  // An unknown label is an error, not a reason to fall back to UTF-8, even though this body is
  // plain ASCII.
  dir.write("unknown", "From a\nContent-Type: text/plain; charset=x-none\n\nok\n");
  auto u = MaildirAdapter::open((dir.path() / "unknown").string(), options());
  ASSERT_FALSE(u.has_value());
  EXPECT_NE(u.error().display().find("unknown encoding label x-none"), std::string::npos);
}

}  // namespace
}  // namespace vesko::maildir
