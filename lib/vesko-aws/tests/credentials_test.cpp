/*
 * Checks the order in which credentials and region are looked up, and the reader of profile files.
 * Each table row describes variables and file texts; the fixture applies them to the real process
 * environment and a temporary HOME, then the resolver's answer is compared with the expected one.
 * The environment belongs to the whole process, so these cases cannot run side by side in threads.
 * The reader's own test works on text in memory and needs no fixture.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "vesko-aws/src/credentials.hpp"

namespace vesko::aws {
namespace {

namespace fs = std::filesystem;

// Cleared before each case. A variable the resolvers consult but this list lacks would leak in
// from the developer's shell and change results.
constexpr const char* kVars[] = {"AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "AWS_PROFILE",
                                 "AWS_REGION",        "AWS_DEFAULT_REGION",    "HOME"};

// Each case runs with only the variables it names and, when it gives files,
// a fresh HOME holding them; the process's own values come back afterwards.
class AwsEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : kVars) {
      if (const char* s = std::getenv(v)) saved_.emplace_back(v, s);
    }
    // The process id keeps test processes running at the same time out of each other's directory.
    // Cases in one process share the path, so apply empties it first.
    home_ = fs::temp_directory_path() / ("vesko-aws-" + std::to_string(::getpid()));
  }
  void TearDown() override {
    // Comes before the restore, so that a variable set by a case but absent at the start does not
    // survive.
    clear();
    for (const auto& [k, v] : saved_) ::setenv(k.c_str(), v.c_str(), 1);
    fs::remove_all(home_);
  }
  void clear() {
    for (const char* v : kVars) ::unsetenv(v);
  }
  // An aggregate: rows fill it by position, so reordering the members changes what the tables
  // mean.
  struct Setup {
    std::vector<std::pair<const char*, const char*>> env;
    const char* credentials = nullptr;  // file texts; null: no file
    const char* config = nullptr;
    bool home = true;
  };
  void apply(const Setup& s) {
    clear();
    fs::remove_all(home_);
    if (s.home) {
      fs::create_directories(home_ / ".aws");
      // Binary mode keeps "\r\n" as written. The temporary stream closes at the end of the
      // statement, so the file is complete before a resolver reads it.
      if (s.credentials) std::ofstream(home_ / ".aws/credentials", std::ios::binary) << s.credentials;
      if (s.config) std::ofstream(home_ / ".aws/config", std::ios::binary) << s.config;
      ::setenv("HOME", home_.c_str(), 1);
    }
    for (const auto& [k, v] : s.env) ::setenv(k, v, 1);
  }
  std::vector<std::pair<std::string, std::string>> saved_;
  fs::path home_;
};

// One string per result makes a row easy to compare. "none" means no credentials, "-" no token,
// and "[|b|-]" an empty key id that still counts as found.
std::string show(const std::optional<AwsCredentials>& c) {
  if (!c) return "none";
  return "[" + c->access_key_id + "|" + c->secret_access_key + "|" + (c->session_token ? *c->session_token : "-") + "]";
}

// The environment pair counts only when both halves are non-blank. Key and secret come back
// trimmed, the token as given (" tok "), and a blank token counts as absent.
TEST_F(AwsEnv, CredentialChain) {
  // The first section has blanks around "=", the second upper-case names and "\r\n" endings, so
  // one text covers both spellings.
  const char* file = "[default]\naws_access_key_id = FILEKEY\naws_secret_access_key = filesecret\n"
                     "aws_session_token = filetoken\n[prod]\nAWS_ACCESS_KEY_ID=PRODKEY\r\nAWS_SECRET_ACCESS_KEY=prodsecret\r\n";
  struct Case {
    Setup setup;
    std::string expected;
  };
  // Profile names match by exact case, key names in either case. Sections with the same name merge
  // and the last value wins, which is why "z" replaces "a". Keys above the first section are
  // ignored.
  const Case cases[] = {
      {{{{"AWS_ACCESS_KEY_ID", " EK "}, {"AWS_SECRET_ACCESS_KEY", "\tes "}, {"AWS_SESSION_TOKEN", " tok "}}, file},
       "[EK|es| tok ]"},
      {{{{"AWS_ACCESS_KEY_ID", "EK"}, {"AWS_SECRET_ACCESS_KEY", "es"}, {"AWS_SESSION_TOKEN", "  "}}}, "[EK|es|-]"},
      // One variable unset or blank: the file decides, with its own token.
      {{{{"AWS_ACCESS_KEY_ID", "EK"}, {"AWS_SESSION_TOKEN", "envtok"}}, file}, "[FILEKEY|filesecret|filetoken]"},
      {{{{"AWS_ACCESS_KEY_ID", "EK"}, {"AWS_SECRET_ACCESS_KEY", " "}}, file}, "[FILEKEY|filesecret|filetoken]"},
      {{{{"AWS_PROFILE", "prod"}}, file}, "[PRODKEY|prodsecret|-]"},
      {{{{"AWS_PROFILE", "Prod"}}, file}, "none"},
      {{{{"AWS_PROFILE", "default"}}, "[Default]\naws_access_key_id=a\naws_secret_access_key=b\n"}, "none"},
      {{{}, "[default]\naws_access_key_id=a\n"}, "none"},
      {{{}, "[default]\naws_access_key_id=a\n[x]\nk=v\n[default]\naws_secret_access_key=\"q\" ; c\naws_access_key_id=z\n"},
       "[z|\"q\" ; c|-]"},
      {{{}, "aws_access_key_id=a\naws_secret_access_key=b\n"}, "none"},
      {{{}, "[default]\naws_access_key_id=\naws_secret_access_key=b\n"}, "[|b|-]"},
      {{{}, "[default]\naws_access_key_id=a\naws_secret_access_key=\xFF\n"}, "none"},  // not UTF-8
      {{{}, nullptr}, "none"},
      {{{{"AWS_ACCESS_KEY_ID", "EK"}, {"AWS_SECRET_ACCESS_KEY", "es"}}, nullptr, nullptr, false}, "[EK|es|-]"},
      {{{}, nullptr, nullptr, false}, "none"},
  };
  int i = 0;
  for (const auto& c : cases) {
    apply(c.setup);
    // Rows have no names, so the index tells which one failed; EXPECT lets the remaining rows run.
    EXPECT_EQ(show(resolve_credentials()), c.expected) << "case " << i;
    ++i;
  }
}

// A region given by the caller wins untouched, even "" or " x ". Then come AWS_REGION,
// AWS_DEFAULT_REGION, the profile in the config file and finally "us-east-1". Blank variables are
// passed over, but an empty "region=" in the file is an answer and stops the search.
TEST_F(AwsEnv, RegionChain) {
  const char* config = "[default]\nregion = eu-west-1\n[profile prod]\nregion=ap-east-1\n[profile blank]\nregion=\n";
  struct Case {
    // nullopt means that the caller gave nothing, which differs from giving an empty region.
    std::optional<std::string_view> given;
    Setup setup;
    std::string expected;
  };
  const Case cases[] = {
      {"", {{{"AWS_REGION", "us-west-2"}}, nullptr, config}, ""},
      {" x ", {{}, nullptr, config}, " x "},
      {std::nullopt, {{{"AWS_REGION", " us-west-2 "}, {"AWS_DEFAULT_REGION", "sa-east-1"}}, nullptr, config}, "us-west-2"},
      {std::nullopt, {{{"AWS_REGION", "  "}, {"AWS_DEFAULT_REGION", "sa-east-1"}}, nullptr, config}, "sa-east-1"},
      {std::nullopt, {{}, nullptr, config}, "eu-west-1"},
      {std::nullopt, {{{"AWS_PROFILE", "prod"}}, nullptr, config}, "ap-east-1"},
      {std::nullopt, {{{"AWS_PROFILE", "blank"}}, nullptr, config}, ""},
      {std::nullopt, {{{"AWS_PROFILE", "default"}}, nullptr, config}, "eu-west-1"},
      {std::nullopt, {{{"AWS_PROFILE", "other"}}, nullptr, config}, "us-east-1"},
      // The credentials file's section names are bare; the config file's are not.
      {std::nullopt, {{{"AWS_PROFILE", "prod"}}, nullptr, "[prod]\nregion=eu-north-1\n"}, "us-east-1"},
      {std::nullopt, {{}, nullptr, nullptr, false}, "us-east-1"},
      {std::nullopt, {{{"AWS_DEFAULT_REGION", "me-south-1"}}, nullptr, nullptr, false}, "me-south-1"},
  };
  int i = 0;
  for (const auto& c : cases) {
    apply(c.setup);
    EXPECT_EQ(resolve_region(c.given), c.expected) << "case " << i;
    ++i;
  }
}

TEST(ReadProfile, FileFormat) {
  const char* text = "top=1\n  [ s ]  \r\n Key = v1 \nnoequals\nkey=v2\n#c=keeps\n[t]\nk=x\n[s]\nq='quoted' # not a comment\n";
  auto s = read_profile(text, "s");
  ASSERT_TRUE(s.has_value());
  // Both [s] sections merge, so "key" ends as "v2". Names are trimmed and lowered, a line without
  // "=" is dropped, and neither "#" nor quotes have a special meaning.
  EXPECT_EQ(*s, (std::map<std::string, std::string>{{"key", "v2"}, {"#c", "keeps"}, {"q", "'quoted' # not a comment"}}));
  EXPECT_FALSE(read_profile(text, "S").has_value());
  EXPECT_FALSE(read_profile(text, "missing").has_value());
  // A section without a single pair reads the same as a missing one.
  EXPECT_FALSE(read_profile("[e]\nnothing here\n", "e").has_value());
}

}  // namespace
}  // namespace vesko::aws
