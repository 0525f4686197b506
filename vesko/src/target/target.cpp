#include "target/target.hpp"

#include <algorithm>
#include <cstdint>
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

bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '_' || c == '-' || c == '.';
}

// Separators before a parameter name: URL queries ("?", "&", ";"),
// fragments ("#"), and keyword/value connection strings (whitespace).
bool starts_parameter_after(char c) {
  return c == '?' || c == '&' || c == ';' || c == '#' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool ends_value(char c) {
  return c == '&' || c == ';' || c == '#' || c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// A parameter name without "_", "-" and "." and in lower case.
std::string folded_name(std::string_view name) {
  std::string folded;
  for (char c : name) {
    if (c == '_' || c == '-' || c == '.') continue;
    folded.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return folded;
}

// "password", "sslpassword", "passphrase", "client_secret", "access_token",
// "apiKey", "x-api-key", "AccountKey", "SharedAccessKey", "X-Amz-Signature",
// "authorization", "x-auth", "credentials", "cookie", "sessionid", ...
bool is_secret_name(std::string_view name) {
  const std::string folded = folded_name(name);
  for (std::string_view suffix : {"password", "passwd", "passphrase", "secret", "token", "signature", "credential",
                                  "credentials", "key", "auth", "authorization", "cookie", "sessionid", "bearer", "jwt",
                                  "otp", "pincode"})
    if (ends_with(folded, suffix)) return true;
  for (std::string_view whole : {"pass", "pwd", "sas", "sig", "session", "pin"})
    if (folded == whole) return true;
  return false;
}

// A cookie header or parameter holds pairs of its own ("sid=a; csrf=b"):
// its value runs on to the end of the option.
bool is_cookie_name(std::string_view name) { return ends_with(folded_name(name), "cookie"); }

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

// A stretch [begin, end) of a text that is shown as "***".
struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// How many times a parameter value is percent-decoded in search of a
// secret: readers decode their options, and an option may hold a URL that
// is itself encoded once more.
constexpr int kMaxDecodings = 3;

bool has_escape(std::string_view s) {
  for (std::size_t i = s.find('%'); i != std::string_view::npos; i = s.find('%', i + 1)) {
    if (i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) return true;
  }
  return false;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

// The word before an authorization's credentials ("Bearer T", "Basic P").
bool is_auth_scheme(std::string_view word) {
  for (std::string_view scheme : {"bearer", "basic", "digest", "token", "bot", "negotiate", "ntlm", "aws4-hmac-sha256"})
    if (iequal(word, scheme)) return true;
  return false;
}

// Where the credentials of an authorization value that begins at `j` of `s`
// begin: past its scheme word ("Bearer", "Basic", ...) and the space after
// it, written, as "+" or percent-encoded; none when no scheme word and
// space begin there.
std::optional<std::size_t> credentials_start(std::string_view s, std::size_t j) {
  std::size_t k = j;
  while (k < s.size() && (is_alnum(s[k]) || s[k] == '-')) ++k;
  if (k == j || !is_auth_scheme(s.substr(j, k - j))) return std::nullopt;
  const std::size_t word_end = k;
  for (;;) {
    if (k < s.size() && (s[k] == ' ' || s[k] == '+')) {
      ++k;
    } else if (s.substr(k, 3) == "%20") {
      k += 3;
    } else {
      break;
    }
  }
  if (k == word_end || k >= s.size() || ends_value(s[k])) return std::nullopt;
  return k;
}

// Where an option that begins at `j` of `s` ends: at the next "&" or "#",
// or a line end.
std::size_t option_end(std::string_view s, std::size_t j) {
  while (j < s.size() && s[j] != '&' && s[j] != '#' && s[j] != '\r' && s[j] != '\n') ++j;
  return j;
}

std::size_t name_end(std::string_view s, std::size_t i);

// Where the credentials after an authorization's scheme word end: at the
// end of the option. A scheme's credentials may hold spaces of their own
// (Digest's `username="a", response="…"`, quoted strings), so a space ends
// them only where a new `name=` follows it and no "," stands before it, as
// the next keyword of a connection string ("… dbname=d") does.
std::size_t credentials_end(std::string_view s, std::size_t credentials) {
  std::size_t j = credentials;
  while (j < s.size()) {
    const char c = s[j];
    if (c == '&' || c == '#' || c == ';' || c == '\r' || c == '\n') break;
    if (c == '"') {
      for (++j; j < s.size() && s[j] != '"' && s[j] != '\r' && s[j] != '\n'; ++j)
        if (s[j] == '\\' && j + 1 < s.size()) ++j;
      if (j < s.size() && s[j] == '"') ++j;
      continue;
    }
    if (c == ' ' || c == '\t') {
      std::size_t k = j;
      while (k < s.size() && (s[k] == ' ' || s[k] == '\t')) ++k;
      const std::size_t eq = name_end(s, k);
      if (j > credentials && s[j - 1] != ',' && eq > k && eq < s.size() && s[eq] == '=') break;
      j = k;
      continue;
    }
    ++j;
  }
  return j;
}

// Where a password-like parameter's value that begins at `j` of `s` ends.
// A value in single quotes (as connection strings write them, with
// backslash escapes) runs to its closing quote; a cookie's to the end of
// the option; an authorization's scheme word takes the credentials after
// its space with it; any other value runs to the next separator.
std::size_t secret_value_end(std::string_view s, std::size_t j, bool cookie) {
  if (j < s.size() && s[j] == '\'') {
    for (++j; j < s.size() && s[j] != '\''; ++j)
      if (s[j] == '\\' && j + 1 < s.size()) ++j;
    return j < s.size() ? j + 1 : j;
  }
  if (cookie) return option_end(s, j);
  if (const auto credentials = credentials_start(s, j)) return credentials_end(s, *credentials);
  while (j < s.size() && !ends_value(s[j])) ++j;
  return j;
}

void find_in_rest(std::string_view s, std::size_t base, int decodings, std::vector<Span>& out);

std::string percent_decoded(std::string_view s);

// Where a parameter name that begins at `i` of `s` ends: name characters,
// and escapes ("t%6Fken"), which the readers decode as they read the name.
std::size_t name_end(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    if (is_name_char(s[i])) {
      ++i;
    } else if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      i += 3;
    } else {
      break;
    }
  }
  return i;
}

// A name as the readers take it: its escapes decoded.
std::string read_name(std::string_view name) {
  return name.find('%') == std::string_view::npos ? std::string(name) : percent_decoded(name);
}


// The secrets of a percent-encoded parameter value (a URL as the readers
// that decode their options take it: "http%3A%2F%2Fu%3Apw%40h",
// "http%3A%2F%2Fh%2F%3Ftoken%3DT", or encoded twice), as spans of the
// encoded value at `base`. Whether any was found.
bool find_in_encoded(std::string_view value, std::size_t base, int decodings, std::vector<Span>& out) {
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
  std::vector<Span> inner;
  if (decodings + 1 < kMaxDecodings && has_escape(decoded)) find_in_encoded(decoded, 0, decodings + 1, inner);
  if (inner.empty()) find_in_rest(decoded, 0, decodings + 1, inner);
  for (const Span& span : inner) out.push_back({base + from[span.begin], base + from[span.end]});
  return !inner.empty();
}

// The secrets in what follows a target's authority (or in a decoded
// option), as spans of `s` placed at `base`: the values of password-like
// parameters, wherever a query, fragment or connection string puts them;
// a value that begins with a secret's name and ":" or "="
// ("AWS_SESSION_TOKEN:T", "Authorization: Basic B"); the credentials of a
// value that carries them after an authorization's scheme word
// ("h=Bearer%20T"), whatever the parameter's name; and the passwords of
// URLs nested in options, scheme-relative ("//u:pw@h") ones too. A plain
// "key" is hidden as well: an account key, an API key or a property name
// look alike, and showing a property name less costs nothing.
void find_in_rest(std::string_view s, std::size_t base, int decodings, std::vector<Span>& out) {
  const auto hide = [&](std::size_t b, std::size_t e) {
    if (e > b) out.push_back({base + b, base + e});
  };
  std::size_t i = 0;
  while (i < s.size()) {
    if (i == 0 || starts_parameter_after(s[i - 1])) {
      const std::size_t eq = name_end(s, i);
      if (eq > i && eq < s.size() && s[eq] == '=') {
        const std::string name = read_name(s.substr(i, eq - i));
        if (is_secret_name(name)) {
          const std::size_t j = secret_value_end(s, eq + 1, is_cookie_name(name));
          hide(eq + 1, j);
          i = j;
          continue;
        }
        std::size_t j = eq + 1;
        while (j < s.size() && !ends_value(s[j])) ++j;
        if (const auto credentials = credentials_start(s, eq + 1)) {
          // "Bearer T" with a raw space: the credentials run past it.
          j = credentials_end(s, *credentials);
          hide(*credentials, j);
          i = j;
          continue;
        }
        const std::string_view value = s.substr(eq + 1, j - eq - 1);
        if (decodings < kMaxDecodings && has_escape(value) && find_in_encoded(value, base + eq + 1, decodings, out)) {
          i = j;
          continue;
        }
      }
    }
    std::optional<std::size_t> authority = nested_authority(s, i);
    // A value begins here: after "=" or ",", or at the start of a decoded
    // option.
    if (i > 0 ? (s[i - 1] == '=' || s[i - 1] == ',') : decodings > 0) {
      if (const auto credentials = credentials_start(s, i)) {
        const std::size_t j = credentials_end(s, *credentials);
        hide(*credentials, j);
        i = j;
        continue;
      }
      const std::size_t k = name_end(s, i);
      if (k > i && k < s.size() && (s[k] == ':' || s[k] == '=')) {
        // "NAME:value", "NAME=value" or a header line "Name: value".
        const std::string name = read_name(s.substr(i, k - i));
        std::size_t v = k + 1;
        if (s[k] == ':') {
          while (v < s.size() && s[v] == ' ') ++v;
        }
        const auto credentials = credentials_start(s, v);
        if (is_secret_name(name) || credentials) {
          std::size_t j = credentials && !is_secret_name(name) ? *credentials : v;
          if (is_cookie_name(name)) {
            j = option_end(s, j);
          } else {
            if (credentials) j = std::max(j, *credentials);
            while (j < s.size() && !ends_value(s[j]) && s[j] != ',') ++j;
          }
          hide(credentials && !is_secret_name(name) ? *credentials : v, j);
          i = std::max(j, i + 1);
          continue;
        }
      }
      if (i > 0 && s[i - 1] == '=' && s.substr(i, 2) == "//") authority = i + 2;
    }
    // A URL nested in an option ("endpoint=http://u:pw@h") keeps its user
    // name; its password is hidden like the target's own.
    if (authority) {
      i = *authority;
      if (const auto at = nested_userinfo_end(s.substr(i))) {
        const std::size_t colon = s.substr(i, *at).find(':');
        hide(i + colon + 1, i + *at);
        i += *at + 1;
      }
      continue;
    }
    ++i;
  }
}

// What a target hides, in order: the spans, and the user name and password
// of its own user information when it holds one.
struct Hidden {
  std::vector<Span> spans;
  std::optional<std::pair<std::string_view, std::string_view>> login;
};

// Where the user information begins: after "scheme://", after a
// scheme-relative "//", else at the start.
std::size_t authority_start(std::string_view target) {
  if (const std::size_t scheme = target.find("://");
      scheme != std::string_view::npos && is_scheme(target.substr(0, scheme))) {
    return scheme + 3;
  }
  return target.starts_with("//") ? 2 : 0;
}

Hidden find_hidden(std::string_view target) {
  Hidden found;
  std::size_t start = authority_start(target);
  if (const auto at = userinfo_end(target.substr(start))) {
    const std::string_view userinfo = target.substr(start, *at);
    const std::size_t colon = userinfo.find(':');
    found.spans.push_back({start + colon + 1, start + *at});
    found.login.emplace(userinfo.substr(0, colon), userinfo.substr(colon + 1));
    start += *at + 1;
  }
  find_in_rest(target.substr(start), start, 0, found.spans);
  return found;
}

// `text` with each span shown as "***"; spans that overlap show once.
std::string shown_without(std::string_view text, std::vector<Span> spans) {
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t copied = 0;
  bool any = false;
  for (const Span& span : spans) {
    if (any && span.begin < copied) {
      copied = std::max(copied, span.end);
      continue;
    }
    out.append(text.substr(copied, span.begin - copied));
    out += "***";
    copied = span.end;
    any = true;
  }
  out.append(text.substr(copied));
  return out;
}

std::string redact(std::string_view target, std::vector<std::string_view>* hidden) {
  const Hidden found = find_hidden(target);
  if (hidden != nullptr) {
    for (const Span& span : found.spans) hidden->push_back(target.substr(span.begin, span.end - span.begin));
  }
  return shown_without(target, found.spans);
}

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

// Where `secret` next occurs in `text` from `from`, in any ASCII case: a
// server may echo a password upper-cased.
std::size_t find_folded(std::string_view text, std::string_view secret, std::size_t from) {
  if (secret.size() > text.size()) return std::string_view::npos;
  const char first = ascii_lower(secret.front());
  for (std::size_t at = from; at + secret.size() <= text.size(); ++at) {
    if (ascii_lower(text[at]) == first && iequal(text.substr(at, secret.size()), secret)) return at;
  }
  return std::string_view::npos;
}

// Each occurrence of `secret` in `out` (anywhere, or where it stands alone),
// in any case, becomes "***".
void hide_each(std::string& out, std::string_view secret, bool anywhere) {
  std::size_t from = find_folded(out, secret, 0);
  if (from == std::string::npos) return;
  std::string made;
  made.reserve(out.size());
  std::size_t copied = 0;
  while (from != std::string::npos) {
    if (anywhere || stands_alone(out, from, secret)) {
      made.append(out, copied, from - copied);
      made += "***";
      copied = from + secret.size();
      from = find_folded(out, secret, copied);
    } else {
      from = find_folded(out, secret, from + 1);
    }
  }
  made.append(out, copied);
  out = std::move(made);
}

// Standard base64 with padding: what HTTP Basic and SASL PLAIN send.
std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 3; ++k) v = (v << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0U);
    for (std::size_t k = 0; k < 4; ++k) out.push_back(k <= n ? kAlphabet[(v >> (18 - 6 * k)) & 63] : '=');
  }
  return out;
}

// The "user:password" text that `text` holds as standard base64, when it
// is such a pair of printable ASCII.
std::optional<std::string> basic_pair(std::string_view text) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  if (text.size() < 4) return std::nullopt;
  std::string out;
  std::uint32_t bits = 0;
  int held = 0;
  for (char c : text) {
    const std::size_t v = kAlphabet.find(c);
    if (v == std::string_view::npos) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    held += 6;
    if (held >= 8) {
      held -= 8;
      const char byte = static_cast<char>((bits >> held) & 0xFF);
      if (byte < 0x20 || byte > 0x7E) return std::nullopt;
      out.push_back(byte);
    }
  }
  if (out.find(':') == std::string::npos) return std::nullopt;
  return out;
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
    // A password holding a raw "/", "?", "#" or "@" is cut there by a
    // reader that splits the target first; a message may quote any piece.
    if (part.find("://") == std::string_view::npos && part.find_first_of("/?#@&;") != std::string_view::npos) {
      for (std::size_t b = 0; b < part.size();) {
        const std::size_t e = std::min(part.find_first_of("/?#@&;", b), part.size());
        if (e > b && e - b < part.size()) out.emplace_back(part.substr(b, e - b));
        b = e + 1;
      }
    }
    // A Digest credential's fields are quoted; a message that quotes the
    // value escapes those quotes, and its response may be shown alone.
    if (part.find('"') != std::string_view::npos) {
      std::string escaped;
      for (char c : part) {
        if (c == '"' || c == '\\') escaped += '\\';
        escaped += c;
      }
      out.push_back(std::move(escaped));
      std::string folded(part);
      for (char& c : folded) c = ascii_lower(c);
      for (std::size_t at = folded.find("response=\""); at != std::string::npos; at = folded.find("response=\"", at + 1)) {
        const std::size_t b = at + 10;
        const std::size_t e = part.find('"', b);
        if (e != std::string_view::npos && e > b) out.emplace_back(part.substr(b, e - b));
      }
    }
    // A part read from an option that is itself decoded (a percent-encoded
    // URL's password) is decoded twice before use.
    std::string decoded = percent_decoded(part);
    for (int level = 0; level < 2 && decoded != out.back(); ++level) {
      out.push_back(decoded);
      decoded = percent_decoded(decoded);
    }
    // A Basic credential travels as base64 of "user:password"; a program
    // may echo the pair or the password decoded.
    if (auto pair = basic_pair(out.back())) {
      if (const std::size_t colon = pair->find(':'); colon + 1 < pair->size()) out.push_back(pair->substr(colon + 1));
      out.push_back(std::move(*pair));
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

void HeldSecrets::add_login(std::string_view user, std::string_view password) {
  if (password.empty()) return;
  add(password);
  add(base64(password));
  std::string pair(user);
  pair += ':';
  pair += password;
  add(base64(pair));
}

void HeldSecrets::add_target(std::string_view target) {
  for (const std::string& part : hidden_parts(target)) add(part);
  // The target's own user and password as a client sends them on: decoded,
  // then encoded as a login.
  if (const auto login = find_hidden(target).login) add_login(percent_decoded(login->first), percent_decoded(login->second));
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
  std::vector<Span> spans;
  if (const std::size_t colon = userinfo.find(':'); colon != std::string_view::npos) {
    spans.push_back({scheme + 3 + colon + 1, at});
  }
  find_in_rest(target.substr(at + 1), at + 1, 0, spans);
  return shown_without(target, std::move(spans));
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
