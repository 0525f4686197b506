#include "vesko-aws/src/credentials.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "encoding/utf8.hpp"
#include "platform/regular_file.hpp"
#include "value/temporal.hpp"

namespace vesko::aws {

namespace {

// Settings and credentials files are small; a larger one is not read.
constexpr std::uint64_t kMaxSettingsFile = std::uint64_t{1} << 20;

// A variable that is set and valid UTF-8.
std::optional<std::string_view> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  std::string_view text(v);
  if (!utf8::valid(text)) return std::nullopt;
  return text;
}

// A variable that is set, valid and not blank, trimmed.
std::optional<std::string_view> env_nonblank(const char* name) {
  auto v = env_text(name);
  if (!v) return std::nullopt;
  auto t = trim_white(*v);
  if (t.empty()) return std::nullopt;
  return t;
}

// A file under HOME read as UTF-8 text; none when HOME is unset or the file
// is missing, unreadable or not UTF-8.
std::optional<std::string> home_file(std::string_view relative) {
  auto home = env_text("HOME");
  if (!home) return std::nullopt;
  std::string path(*home);
  path += '/';
  path += relative;
  auto read = platform::read_regular(path, kMaxSettingsFile);
  if (!read) return std::nullopt;
  std::string s = std::move(*read);
  if (!utf8::valid(s)) return std::nullopt;
  return s;
}

std::string profile_name() {
  auto p = env_text("AWS_PROFILE");
  return p ? std::string(*p) : std::string("default");
}

}  // namespace

std::optional<std::map<std::string, std::string>> read_profile(std::string_view text, std::string_view section) {
  std::map<std::string, std::string> settings;
  bool any = false;
  std::optional<std::string_view> current;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    line = trim_white(line);  // a carriage return before the line feed goes too
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      current = trim_white(line.substr(1, line.size() - 2));
      continue;
    }
    if (!current || *current != section) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key(trim_white(line.substr(0, eq)));
    // Lower case as Unicode would have it for the ASCII keys that matter;
    // other letters are left as they are.
    for (char& c : key) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    settings.insert_or_assign(std::move(key), std::string(trim_white(line.substr(eq + 1))));
    any = true;
  }
  if (!any) return std::nullopt;
  return settings;
}

std::optional<AwsCredentials> resolve_credentials() {
  auto key = env_nonblank("AWS_ACCESS_KEY_ID");
  auto secret = env_nonblank("AWS_SECRET_ACCESS_KEY");
  if (key && secret) {
    AwsCredentials c{std::string(*key), std::string(*secret), std::nullopt};
    if (auto token = env_text("AWS_SESSION_TOKEN"); token && !trim_white(*token).empty()) {
      c.session_token = std::string(*token);  // kept as written
    }
    return c;
  }
  auto text = home_file(".aws/credentials");
  if (!text) return std::nullopt;
  auto settings = read_profile(*text, profile_name());
  if (!settings) return std::nullopt;
  auto id = settings->find("aws_access_key_id");
  auto sec = settings->find("aws_secret_access_key");
  if (id == settings->end() || sec == settings->end()) return std::nullopt;
  AwsCredentials c{id->second, sec->second, std::nullopt};
  if (auto tok = settings->find("aws_session_token"); tok != settings->end()) c.session_token = tok->second;
  return c;
}

bool region_name_ok(std::string_view region) {
  return !region.empty() && std::all_of(region.begin(), region.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
  });
}

std::string resolve_region(std::optional<std::string_view> explicit_region) {
  if (explicit_region) return std::string(*explicit_region);
  for (const char* name : {"AWS_REGION", "AWS_DEFAULT_REGION"}) {
    if (auto v = env_nonblank(name)) return std::string(*v);
  }
  if (auto text = home_file(".aws/config")) {
    const std::string profile = profile_name();
    const std::string section = profile == "default" ? profile : "profile " + profile;
    if (auto settings = read_profile(*text, section)) {
      if (auto it = settings->find("region"); it != settings->end()) return it->second;
    }
  }
  return "us-east-1";
}

}  // namespace vesko::aws
