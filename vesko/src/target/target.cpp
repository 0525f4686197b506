#include "target/target.hpp"

#include <algorithm>
#include <optional>
#include <vector>

namespace vesko::target {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether an authority without "@" reads as hosts: "host", "host:port", a
// comma-separated list of them ("b1:9092,b2:9092"), or a bracketed address.
bool names_hosts(std::string_view authority) {
  if (authority.front() == '[') return true;
  while (true) {
    const std::size_t comma = authority.find(',');
    const std::string_view host = authority.substr(0, comma);
    if (const std::size_t colon = host.find(':'); colon != std::string_view::npos) {
      const std::string_view port = host.substr(colon + 1);
      if (port.empty() || !std::all_of(port.begin(), port.end(), is_digit)) return false;
    }
    if (comma == std::string_view::npos) return true;
    authority.remove_prefix(comma + 1);
  }
}

// Where the user information ends: the position of its closing "@" when it
// holds a ":" (a password), else none.
//
// A well-formed authority runs to the first "/", "?" or "#", and its last "@"
// closes the user information. When the authority has no "@" but reads
// "name:something" where "something" is no port, the target is not well
// formed: a password holding "/", "?" or "#" has cut it short. The password
// then runs on to the last "@" of the text, so that none of it is shown.
// `cuts` are the characters that end the authority.
std::optional<std::size_t> userinfo_end(std::string_view rest, std::string_view cuts = "/?#") {
  const std::size_t cut = rest.find_first_of(cuts);
  const std::string_view authority = rest.substr(0, cut);
  if (authority.empty()) return std::nullopt;
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    if (authority.substr(0, at).find(':') == std::string_view::npos) return std::nullopt;
    return at;
  }
  if (cut == std::string_view::npos || names_hosts(authority)) return std::nullopt;
  const std::size_t at = rest.rfind('@');
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' || c == '-' || c == '.';
}

// Separators before a parameter name: URL queries ("?", "&", ";") and
// keyword/value connection strings (whitespace).
bool starts_parameter_after(char c) {
  return c == '?' || c == '&' || c == ';' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool ends_value(char c) {
  return c == '&' || c == ';' || c == '#' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// "password", "sslpassword", "client_secret", "access_token", "apiKey", ...
bool is_secret_name(std::string_view name) {
  std::string folded;
  for (char c : name) {
    if (c == '_' || c == '-' || c == '.') continue;
    folded.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
  }
  for (std::string_view suffix : {"password", "passwd", "secret", "token"})
    if (ends_with(folded, suffix)) return true;
  for (std::string_view whole : {"pass", "pwd", "key", "sas", "sig", "apikey", "accesskey", "secretkey", "privatekey"})
    if (folded == whole) return true;
  return false;
}

// A scheme name: a letter, then letters, digits, "+", "-" and ".". A "://"
// after anything else lies inside the user information (a password holding
// "://"), not after a scheme.
bool is_scheme(std::string_view s) {
  if (s.empty() || !((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return is_name_char(c) || c == '+'; }) &&
         s.find('_') == std::string_view::npos;
}

bool is_scheme_char(char c) { return is_name_char(c) || c == '+'; }

// Where the authority of a URL that begins at `i` of `s` starts (just past
// its "://"), for a URL nested in a target's options or path
// ("?endpoint=http://u:pw@h"); none when no URL begins there.
std::optional<std::size_t> nested_authority(std::string_view s, std::size_t i) {
  if (i > 0 && is_scheme_char(s[i - 1])) return std::nullopt;
  std::size_t k = i;
  while (k < s.size() && is_scheme_char(s[k])) ++k;
  if (k == i || s.substr(k, 3) != "://" || !is_scheme(s.substr(i, k - i))) return std::nullopt;
  return k + 3;
}

// Where the user information of a nested URL ends (its closing "@"), for
// `rest` just past its "://"; none when it holds no password. The URL runs
// to the next white space; its authority to the first "/", "?", "#" or
// "&". As at the top, an authority that reads "name:something" where
// "something" is no port has been cut short by its password, which then
// runs on to the URL's last "@".
std::optional<std::size_t> nested_userinfo_end(std::string_view rest) {
  return userinfo_end(rest.substr(0, rest.find_first_of(" \t\r\n")), "/?#&");
}

int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Where in a percent-encoded parameter value that is a URL
// ("http%3A%2F%2Fu%3Apw%40h", as the readers that decode their options take
// it) the password stands: the encoded span [first, second).
std::optional<std::pair<std::size_t, std::size_t>> encoded_password(std::string_view value) {
  if (value.find('%') == std::string_view::npos) return std::nullopt;
  std::string decoded;
  std::vector<std::size_t> from;  // per decoded byte, where it starts in `value`
  decoded.reserve(value.size());
  from.reserve(value.size() + 1);
  for (std::size_t i = 0; i < value.size(); ++i) {
    from.push_back(i);
    if (value[i] == '%' && i + 2 < value.size() && hex_value(value[i + 1]) >= 0 && hex_value(value[i + 2]) >= 0) {
      decoded.push_back(static_cast<char>(hex_value(value[i + 1]) * 16 + hex_value(value[i + 2])));
      i += 2;
    } else {
      decoded.push_back(value[i]);
    }
  }
  from.push_back(value.size());
  const auto authority = nested_authority(decoded, 0);
  if (!authority) return std::nullopt;
  const auto at = nested_userinfo_end(std::string_view(decoded).substr(*authority));
  if (!at) return std::nullopt;
  const std::size_t colon = decoded.find(':', *authority);
  return std::pair{from[colon + 1], from[*authority + *at]};
}

// Copies `s`, replacing the value of every password-like parameter by "***".
// A value runs to the next separator; a value in single quotes (as connection
// strings write them, with backslash escapes) runs to its closing quote. A
// plain "key" is hidden too: an account key, an API key or a property name
// look alike, and showing a property name less costs nothing. The hidden
// values go to `hidden` when it is given.
void append_redacting_parameters(std::string& out, std::string_view s, std::vector<std::string_view>* hidden) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (i == 0 || starts_parameter_after(s[i - 1])) {
      std::size_t eq = i;
      while (eq < s.size() && is_name_char(s[eq])) ++eq;
      if (eq > i && eq < s.size() && s[eq] == '=' && is_secret_name(s.substr(i, eq - i))) {
        out.append(s.substr(i, eq + 1 - i));
        out.append("***");
        std::size_t j = eq + 1;
        if (j < s.size() && s[j] == '\'') {
          for (++j; j < s.size() && s[j] != '\''; ++j)
            if (s[j] == '\\' && j + 1 < s.size()) ++j;
          if (j < s.size()) ++j;
        } else {
          while (j < s.size() && !ends_value(s[j])) ++j;
        }
        if (hidden != nullptr && j > eq + 1) hidden->push_back(s.substr(eq + 1, j - eq - 1));
        i = j;
        continue;
      }
      if (eq > i && eq < s.size() && s[eq] == '=') {
        std::size_t j = eq + 1;
        while (j < s.size() && !ends_value(s[j])) ++j;
        const std::string_view value = s.substr(eq + 1, j - eq - 1);
        if (const auto span = encoded_password(value)) {
          out.append(s.substr(i, eq + 1 - i));
          out.append(value.substr(0, span->first));
          out.append("***");
          out.append(value.substr(span->second));
          if (hidden != nullptr && span->second > span->first) {
            hidden->push_back(value.substr(span->first, span->second - span->first));
          }
          i = j;
          continue;
        }
      }
    }
    // A URL nested in an option ("endpoint=http://u:pw@h") keeps its user
    // name; its password is hidden like the target's own.
    if (const auto authority = nested_authority(s, i)) {
      out.append(s.substr(i, *authority - i));
      i = *authority;
      if (const auto at = nested_userinfo_end(s.substr(i))) {
        const std::string_view userinfo = s.substr(i, *at);
        const std::size_t colon = userinfo.find(':');
        out.append(userinfo.substr(0, colon));
        out.append(":***@");
        if (hidden != nullptr && colon + 1 < userinfo.size()) hidden->push_back(userinfo.substr(colon + 1));
        i += *at + 1;
      }
      continue;
    }
    out.push_back(s[i]);
    ++i;
  }
}

std::string redact(std::string_view target, std::vector<std::string_view>* hidden) {
  std::string_view prefix;
  std::string_view rest = target;
  if (const std::size_t scheme = target.find("://");
      scheme != std::string_view::npos && is_scheme(target.substr(0, scheme))) {
    prefix = target.substr(0, scheme + 3);
    rest = target.substr(scheme + 3);
  }
  std::string out;
  out.reserve(target.size() + 8);
  out.append(prefix);
  if (const auto at = userinfo_end(rest)) {
    const std::string_view userinfo = rest.substr(0, *at);
    const std::size_t colon = userinfo.find(':');
    out.append(userinfo.substr(0, colon));
    out.append(":***@");
    if (hidden != nullptr && colon + 1 < userinfo.size()) hidden->push_back(userinfo.substr(colon + 1));
    rest.remove_prefix(*at + 1);
  }
  append_redacting_parameters(out, rest, hidden);
  return out;
}

bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string percent_decoded(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Whether `secret` at `at` in `text` stands on its own: a secret that begins
// or ends with a letter or digit does not count inside a longer word, so that
// a short password does not blot out every word that holds it.
bool stands_alone(std::string_view text, std::size_t at, std::string_view secret) {
  if (at > 0 && is_alnum(secret.front()) && is_alnum(text[at - 1])) return false;
  const std::size_t end = at + secret.size();
  return !(end < text.size() && is_alnum(secret.back()) && is_alnum(text[end]));
}

// Each occurrence of `secret` in `out` (anywhere, or where it stands alone)
// becomes "***".
void hide_each(std::string& out, std::string_view secret, bool anywhere) {
  std::size_t from = out.find(secret);
  if (from == std::string::npos) return;
  std::string made;
  made.reserve(out.size());
  std::size_t copied = 0;
  while (from != std::string::npos) {
    if (anywhere || stands_alone(out, from, secret)) {
      made.append(out, copied, from - copied);
      made += "***";
      copied = from + secret.size();
      from = out.find(secret, copied);
    } else {
      from = out.find(secret, from + 1);
    }
  }
  made.append(out, copied);
  out = std::move(made);
}

}  // namespace

std::string redact_target(std::string_view target) { return redact(target, nullptr); }

std::vector<std::string> hidden_parts(std::string_view target) {
  std::vector<std::string_view> found;
  redact(target, &found);
  std::vector<std::string> out;
  for (std::string_view part : found) {
    if (part.empty() || part == "***") continue;
    // What reads as a password running from a nested address
    // ("k8s:http://u:pw@h" hides "http://u:pw") is that address's own
    // password, so that a message shows "http://u:***@h".
    if (part.find("://") != std::string_view::npos) {
      std::vector<std::string> inner = hidden_parts(std::string(part) + "@h");
      if (!inner.empty()) {
        for (std::string& p : inner) out.push_back(std::move(p));
        continue;
      }
    }
    out.emplace_back(part);
    // A part read from an option that is itself decoded (a percent-encoded
    // URL's password) is decoded twice before use.
    std::string decoded = percent_decoded(part);
    for (int level = 0; level < 2 && decoded != out.back(); ++level) {
      out.push_back(decoded);
      decoded = percent_decoded(decoded);
    }
  }
  // Longest first, so that a part holding another is replaced whole.
  std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return out;
}

std::string scrub_secrets(std::string_view message, std::string_view target) {
  const std::vector<std::string> secrets = hidden_parts(target);
  if (secrets.empty()) return std::string(message);
  // The target quoted whole shows as its redacted form, whatever stands
  // around its secrets there ("u%3ASECRET%40h").
  std::string out;
  const std::string shown = redact_target(target);
  std::size_t copied = 0;
  for (std::size_t at = message.find(target); at != std::string_view::npos; at = message.find(target, copied)) {
    out.append(message.substr(copied, at - copied));
    out += shown;
    copied = at + target.size();
  }
  out.append(message.substr(copied));
  for (const std::string& secret : secrets) hide_each(out, secret, secret.size() >= HeldSecrets::kHiddenAnywhere);
  return out;
}

void HeldSecrets::add(std::string_view secret) {
  if (secret.empty()) return;
  if (std::find(secrets_.begin(), secrets_.end(), secret) != secrets_.end()) return;
  const auto at = std::find_if(secrets_.begin(), secrets_.end(), [&](const std::string& s) { return s.size() < secret.size(); });
  secrets_.emplace(at, secret);
}

void HeldSecrets::add_target(std::string_view target) {
  for (const std::string& part : hidden_parts(target)) add(part);
}

std::string HeldSecrets::hide(std::string_view message) const {
  std::string out(message);
  for (const std::string& secret : secrets_) hide_each(out, secret, secret.size() >= kHiddenAnywhere);
  return out;
}

std::string redact_target_at(std::string_view target, std::size_t at) {
  const std::size_t scheme = target.find("://");
  if (scheme == std::string_view::npos || at >= target.size() || at < scheme + 3 || target[at] != '@') {
    return redact_target(target);
  }
  const std::string_view userinfo = target.substr(scheme + 3, at - scheme - 3);
  std::string out(target.substr(0, scheme + 3));
  const std::size_t colon = userinfo.find(':');
  out.append(userinfo.substr(0, colon));
  out.append(colon == std::string_view::npos ? "@" : ":***@");
  append_redacting_parameters(out, target.substr(at + 1), nullptr);
  return out;
}

bool is_url(std::string_view text) {
  const auto scheme_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
  };
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon < 2) return false;
  const char first = text[0];
  if (!((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z'))) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    if (!scheme_char(text[i])) return false;
  }
  const std::string_view rest = text.substr(colon + 1);
  if (rest.starts_with("//")) return rest.size() > 2;
  return !rest.starts_with('/') && !rest.empty();
}

}  // namespace vesko::target
