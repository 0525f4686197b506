/*
 * Turns URL text into one serialised form for http and https, and reports other inputs by status:
 * no scheme, another scheme, or a failure. parse_absolute does the work: it trims, cuts the text
 * into scheme, authority, path, query and fragment, sends the host through parse_host, and writes
 * the parts back with escapes. parse_with_base adds no second parser: it joins a reference to the
 * base's parts as text and runs parse_absolute on the result. prepare_base and components cut up
 * text already in serialised form, where escaping leaves each delimiter one meaning. The state
 * kept between calls is the ICU handle in domain_to_ascii, opened on first use.
 */
#include "vesko-html/src/url.hpp"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "encoding/utf8.hpp"

namespace vesko::html::url {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// The caller must have checked is_hex first: any other byte falls through to the last line and
// gives a meaningless number.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The URL part being written, which decides the bytes that must be escaped there.
enum class Set { Fragment, SpecialQuery, Path, Userinfo };

// True when the byte must be escaped in that part. '%' is in none of the sets, so escapes already
// in the input pass unchanged and parsing a serialised URL again does not escape it twice. This is
// what lets parse_with_base feed a base's text back through the parser.
bool in_set(unsigned char c, Set set) {
  if (c < 0x20 || c > 0x7E) return true;  // C0 controls, DEL and every non-ASCII byte
  switch (set) {
    case Set::Fragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case Set::SpecialQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
    case Set::Path:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '^' || c == '`' ||
             c == '{' || c == '}';
    case Set::Userinfo:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '^' || c == '`' ||
             c == '{' || c == '}' || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' ||
             c == '\\' || c == ']' || c == '|';
  }
  return false;
}

// Appends to `out` without clearing it, escaping byte by byte: a space becomes "%20", and a
// two-byte character C3 A9 becomes "%C3%A9".
void encode_into(std::string& out, std::string_view s, Set set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Runs that need no escape are appended whole.
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Unsigned, so that a byte above 0x7F gives table indexes from 0 to 15 below; a negative char
    // would index outside kHex.
    const auto c = static_cast<unsigned char>(s[i]);
    if (!in_set(c, set)) continue;
    out.append(s.data() + run, i - run);
    const char escaped[3] = {'%', kHex[c >> 4], kHex[c & 15]};
    out.append(escaped, 3);
    run = i + 1;
  }
  out.append(s.data() + run, s.size() - run);
}

// The first position at or past `from` that holds one of the bytes of
// `set`: a plain scan, where `find_first_of` searches the set once per byte.
std::size_t find_any(std::string_view s, std::size_t from, std::string_view set) {
  for (std::size_t i = from; i < s.size(); ++i) {
    for (char c : set) {
      if (s[i] == c) return i;
    }
  }
  return std::string_view::npos;
}

// The text with tabs and newlines dropped, as the parser reads it.
std::string without_tabs_and_newlines(std::string_view raw) {
  std::string input;
  if (find_any(raw, 0, "\t\n\r") == std::string_view::npos) {
    input.assign(raw);
    return input;
  }
  input.reserve(raw.size());
  for (char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  }
  return input;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A '%' not followed by two hex digits is kept as it stands. The test on i + 2 makes sure both
    // digits are inside the text: "%41" decodes to "A", while "%4" stays "%4".
    if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// An IPv4 number part: 0x hex, leading-zero octal, or decimal.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
  // An empty part is no number, unlike "0x", whose digits are empty only after the prefix is cut
  // and which counts as 0 below.
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  if (s.empty()) return 0;
  std::uint64_t v = 0;
  for (char c : s) {
    unsigned d;
    if (is_digit(c)) {
      d = static_cast<unsigned>(c - '0');
    } else if (radix == 16 && is_hex(c)) {
      d = static_cast<unsigned>(hex_value(c));
    } else {
      return std::nullopt;
    }
    // Reached by 8 and 9 in an octal part: "010" gives 8, "08" gives nothing.
    if (d >= radix) return std::nullopt;
    v = v * radix + d;
    // The cap is above 2^32, the largest limit ipv4 tests against, so a capped value is still
    // rejected there, and v * radix + d cannot overflow 64 bits however long the part is.
    if (v > 0xFFFFFFFFFFull) v = 0xFFFFFFFFFFull;  // saturate: large enough to fail later
  }
  return v;
}

// Keeps empty parts and returns at least one, so callers may use back() unchecked: "a." gives "a"
// and "", and an empty text gives one empty part. The parts are views into `s`, which must outlive
// them.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// Decides whether a host must be read as an IPv4 address, by its last label alone; one trailing
// dot is ignored. A true result commits the host: "foo.0x1" is then refused by ipv4 and does not
// fall back to being a name.
bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_digit(c);
    if (digits) return true;
  }
  return ipv4_number(last).has_value();
}

std::optional<std::string> ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::size_t n = numbers.size();
  // With n parts the last one covers 5 - n bytes, so its limit is 256^(5 - n): 256 for four parts,
  // 2^32 for one.
  std::uint64_t limit = 1;
  for (std::size_t i = 0; i < 5 - n; ++i) limit *= 256;
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < n; ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((address >> (8 * i)) & 255);
    if (i) out += '.';
  }
  return out;
}

// Takes the address without its brackets and returns it with them, in lower-case hex and
// shortened. `index` is the next of the eight pieces to fill; `compress` is the piece index just
// past the "::", or -1 while none was met.
std::optional<std::string> ipv6(std::string_view s) {
  std::array<std::uint16_t, 8> pieces{};
  int index = 0;
  int compress = -1;
  std::size_t p = 0;
  // Reads past the end as a zero byte, which is neither a hex digit, a colon nor a dot, so the
  // tests below may look ahead without a bounds check.
  auto at = [&](std::size_t i) -> char { return i < s.size() ? s[i] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++index;
  }
  while (p < s.size()) {
    if (index == 8) return std::nullopt;
    if (at(p) == ':') {
      // A second "::" would leave the number of zeros in each gap open, so it is refused.
      if (compress != -1) return std::nullopt;
      ++p;
      // The "::" itself takes up one zero piece, hence the increment before the index is stored.
      // Another colon of a "::" was already consumed after the piece before it.
      compress = ++index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits read as hex were the first decimal number of an embedded IPv4 address, so the
      // reading goes back to their start.
      p -= static_cast<std::size_t>(length);
      // The four decimal numbers fill two pieces, so at least two must be free.
      if (index > 6) return std::nullopt;
      int seen = 0;
      while (p < s.size()) {
        int piece = -1;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          const int n = at(p) - '0';
          if (piece == -1) {
            piece = n;
          } else if (piece == 0) {
            // A number that began with 0 may have no further digit: "01" is refused here, not read
            // as octal.
            return std::nullopt;
          } else {
            piece = piece * 10 + n;
          }
          if (piece > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share a piece, the first as the high byte: 1 then 2 gives 0x0102.
        // The index moves on after the second and the fourth.
        pieces[static_cast<std::size_t>(index)] = static_cast<std::uint16_t>(pieces[static_cast<std::size_t>(index)] * 0x100 + piece);
        ++seen;
        if (seen == 2 || seen == 4) ++index;
      }
      if (seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon must be followed by something: "1:" fails, while in "1::" the second colon
      // is still there to be read as the compression.
      if (p >= s.size()) return std::nullopt;
    } else if (p < s.size()) {
      return std::nullopt;
    }
    pieces[static_cast<std::size_t>(index)] = static_cast<std::uint16_t>(value);
    ++index;
  }
  if (compress != -1) {
    // Moves the pieces read after the "::" to the end, leaving zeros in the gap. For "1::2" the
    // loop ends with index 3 and compress 2, so one swap exchanges pieces 2 and 7 and gives 1, six
    // zeros, 2.
    int swaps = index - compress;
    index = 7;
    while (index != 0 && swaps > 0) {
      std::swap(pieces[static_cast<std::size_t>(index)], pieces[static_cast<std::size_t>(compress + swaps - 1)]);
      --index;
      --swaps;
    }
  } else if (index != 8) {
    return std::nullopt;
  }
  // Serialise: the first longest run of two or more zero pieces becomes "::".
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (pieces[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && pieces[static_cast<std::size_t>(j)] == 0) ++j;
    // Strictly greater, so that the first of two equal runs wins; best_len starting at 1 keeps a
    // single zero piece written as "0".
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && pieces[static_cast<std::size_t>(i)] == 0) continue;
    ignore0 = false;
    if (i == best) {
      // A piece before the run has already written its own ':', so one more completes the "::"; a
      // run at the start has none before it and writes both.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    const unsigned v = pieces[static_cast<std::size_t>(i)];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned d = (v >> shift) & 15;
      // Leading zeros are dropped, but the last digit is written even when it is zero, so a zero
      // piece outside the run gives "0".
      if (d || started || shift == 0) {
        out += kHex[d];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// Run on the host after percent-decoding and domain mapping, so that a delimiter hidden in an
// escape, such as "%2F" for '/', cannot enter the serialised URL. A '%' left after the decoding is
// refused too.
bool forbidden_domain_byte(unsigned char c) {
  return c <= 0x20 || c == '#' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' || c == '@' ||
         c == '[' || c == '\\' || c == ']' || c == '^' || c == '|' || c == '%' || c == 0x7F;
}

// A name of ASCII letters, digits, hyphens and dots with no label in the
// ACE form ("xn--") maps to itself lowercased under UTS 46, the errors this
// reader ignores aside: such names, nearly every host met, skip the tables.
std::optional<std::string> plain_ascii_domain(std::string_view domain) {
  // Nothing returned means "not plain", not "invalid": the caller then goes through ICU.
  if (domain.empty()) return std::nullopt;
  std::string out(domain);
  bool label_start = true;
  for (std::size_t i = 0; i < out.size(); ++i) {
    char& c = out[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (label_start && out.size() - i >= 4) {
      // The bytes ahead are not lowercased yet, so setting bit 0x20 compares the two letters
      // without regard to case. "XN--" at the start of a label thus leaves the fast path too.
      const auto low = [&](std::size_t k) { return static_cast<char>(out[k] | 0x20); };
      if (low(i) == 'x' && low(i + 1) == 'n' && out[i + 2] == '-' && out[i + 3] == '-') return std::nullopt;
    }
    if (c == '.') {
      label_start = true;
      continue;
    }
    label_start = false;
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return std::nullopt;
  }
  return out;
}

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  if (auto plain = plain_ascii_domain(domain)) return plain;
  UErrorCode err = U_ZERO_ERROR;
  // Opened once and kept for the life of the process; if the opening failed, every later name that
  // is not plain fails as well.
  static UIDNA* idna = uidna_openUTS46(
      UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE, &err);
  if (idna == nullptr) return std::nullopt;
  err = U_ZERO_ERROR;
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  std::string out(domain.size() * 4 + 64, '\0');
  int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                     static_cast<int32_t>(out.size()), &info, &err);
  // On overflow ICU returns the length it needs, so the second call gets a buffer of that size.
  // The error code and the info must be reset first, since ICU does nothing when handed a failing
  // code.
  if (err == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(n), '\0');
    err = U_ZERO_ERROR;
    info = UIDNA_INFO_INITIALIZER;
    n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(), n, &info, &err);
  }
  if (U_FAILURE(err)) return std::nullopt;
  // Lengths and hyphens are not checked (not strict).
  const std::uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
                                UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // ICU reports faults in the name through info.errors, apart from the status code tested above,
  // so both tests are needed. Any error bit outside the ignored ones refuses the name.
  if ((info.errors & ~ignored) != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  if (out.empty()) return std::nullopt;
  return out;
}

// The order matters: the percent escapes are decoded before the domain mapping, and the forbidden
// bytes and the IPv4 form are looked for in the mapped name, since the mapping can turn other
// characters into ASCII ones. Full-width digits, for instance, become plain digits and are then
// read as an address.
std::optional<std::string> parse_host(std::string_view input) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return std::nullopt;
    return ipv6(input.substr(1, input.size() - 2));
  }
  std::string decoded = input.find('%') == std::string_view::npos ? std::string(input) : percent_decode(input);
  // UTF-8 decode without failure: malformed sequences become U+FFFD.
  std::string text;
  if (utf8::valid(decoded)) {
    text = std::move(decoded);
  } else {
    text = utf8::encode(utf8::decode(decoded));
  }
  auto ascii = domain_to_ascii(text);
  if (!ascii) return std::nullopt;
  for (unsigned char c : *ascii) {
    if (forbidden_domain_byte(c)) return std::nullopt;
  }
  if (ends_in_number(*ascii)) return ipv4(*ascii);
  return ascii;
}

bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
bool double_dot(std::string_view s) {
  if (s == "..") return true;
  if (s.size() == 4 && (s.starts_with(".%") || s.ends_with("%2e") || s.ends_with("%2E"))) {
    return s == ".%2e" || s == ".%2E" || s == "%2e." || s == "%2E.";
  }
  return s.size() == 6 && (s == "%2e%2e" || s == "%2E%2E" || s == "%2e%2E" || s == "%2E%2e");
}

}  // namespace

// Needs no base. Relative means that no scheme was found, Other that the scheme is neither http
// nor https, and in both cases nothing is serialised. The same holds for Failure.
Parsed parse_absolute(std::string_view raw) {
  // Leading and trailing C0 controls and spaces go; tabs and newlines go everywhere.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  const std::string input = without_tabs_and_newlines(raw);
  Parsed result;
  if (input.empty() || !is_alpha(input[0])) {
    result.status = Parsed::Status::Relative;
    return result;
  }
  std::size_t i = 1;
  while (i < input.size() && (is_alpha(input[i]) || is_digit(input[i]) || input[i] == '+' || input[i] == '-' ||
                              input[i] == '.')) {
    ++i;
  }
  if (i >= input.size() || input[i] != ':') {
    result.status = Parsed::Status::Relative;
    return result;
  }
  std::string scheme(input, 0, i);
  for (char& c : scheme) c = lower(c);
  if (scheme != "http" && scheme != "https") {
    result.status = Parsed::Status::Other;
    return result;
  }
  // Set ahead of the parsing, so that each early return below reports a failure; only the end of
  // the function changes it to Http.
  result.status = Parsed::Status::Failure;
  std::string_view rest = std::string_view(input).substr(i + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  std::size_t auth_end = 0;
  // A backslash ends the authority just as '/' does, and the path loop below also splits at both.
  while (auth_end < rest.size() && rest[auth_end] != '/' && rest[auth_end] != '\\' && rest[auth_end] != '?' &&
         rest[auth_end] != '#') {
    ++auth_end;
  }
  std::string_view authority = rest.substr(0, auth_end);
  rest.remove_prefix(auth_end);

  std::string userinfo;
  // The last '@' ends the user information; earlier ones belong to it and are escaped, so
  // "a@b@host" gives "a%40b@host".
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view info = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    const std::size_t colon = info.find(':');
    std::string user, pass;
    encode_into(user, info.substr(0, colon), Set::Userinfo);
    if (colon != std::string_view::npos) encode_into(pass, info.substr(colon + 1), Set::Userinfo);
    if (!user.empty() || !pass.empty()) {
      userinfo = user;
      if (!pass.empty()) userinfo += ":" + pass;
      userinfo += "@";
    }
  }
  // The port starts at the last ':' outside brackets.
  std::string_view host_text = authority;
  std::string_view port_text;
  bool has_port = false;
  {
    bool in_brackets = false;
    for (std::size_t k = 0; k < authority.size(); ++k) {
      if (authority[k] == '[') in_brackets = true;
      if (authority[k] == ']') in_brackets = false;
      if (authority[k] == ':' && !in_brackets) {
        host_text = authority.substr(0, k);
        port_text = authority.substr(k + 1);
        has_port = true;
        // Stops at the first colon outside brackets: "h:1:2" leaves the port text "1:2", whose
        // colon fails the digit test below. The colons of "[::1]:81" inside the brackets are
        // passed over.
        break;
      }
    }
  }
  if (host_text.empty()) return result;
  auto host = parse_host(host_text);
  if (!host) return result;
  std::string port;
  if (has_port && !port_text.empty()) {
    std::uint32_t value = 0;
    for (char c : port_text) {
      if (!is_digit(c)) return result;
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      // Tested after each digit, so the value cannot overflow however long the text is, and
      // leading zeros do no harm: "00080" is 80.
      if (value > 65535) return result;
    }
    const bool is_default = (scheme == "http" && value == 80) || (scheme == "https" && value == 443);
    if (!is_default) port = ":" + std::to_string(value);
  }

  // Path, query and fragment.
  std::string_view path_text = rest;
  std::string_view query_text;
  std::string_view fragment_text;
  bool has_query = false, has_fragment = false;
  // The fragment is cut off before the query is looked for, because a '?' after the '#' belongs to
  // the fragment.
  if (const std::size_t hash = path_text.find('#'); hash != std::string_view::npos) {
    fragment_text = path_text.substr(hash + 1);
    path_text = path_text.substr(0, hash);
    has_fragment = true;
  }
  if (const std::size_t q = path_text.find('?'); q != std::string_view::npos) {
    query_text = path_text.substr(q + 1);
    path_text = path_text.substr(0, q);
    has_query = true;
  }
  // The path's segments, each written after its '/': a ".." takes the last
  // one back (no segment holds a '/').
  std::string segments;
  const auto pop_segment = [&] {
    // Cuts back to the last '/', which goes with its segment: "/a/b" becomes "/a". With nothing
    // left to take back it does nothing, so ".." cannot climb above the root.
    if (!segments.empty()) segments.resize(segments.rfind('/'));
  };
  if (!path_text.empty()) {
    // path_text starts with a separator; each segment follows one.
    std::size_t k = 1;
    while (true) {
      std::size_t end = k;
      while (end < path_text.size() && path_text[end] != '/' && path_text[end] != '\\') ++end;
      const std::string_view seg = path_text.substr(k, end - k);
      const bool last = end >= path_text.size();
      if (double_dot(seg)) {
        pop_segment();
        // A dot segment at the end still names a directory, so its slash is kept: "/a/b/.." gives
        // "/a/" and "/a/." gives "/a/".
        if (last) segments += '/';
      } else if (single_dot(seg)) {
        if (last) segments += '/';
      } else {
        // Empty segments are written too, which keeps doubled and trailing slashes: "/a//" stays
        // as it is.
        segments += '/';
        encode_into(segments, seg, Set::Path);
      }
      if (last) break;
      k = end + 1;
    }
  }
  std::string& out = result.serialized;
  out.reserve(scheme.size() + 3 + userinfo.size() + host->size() + port.size() + segments.size() + 1 +
              query_text.size() + fragment_text.size() + 2);
  out += scheme;
  out += "://";
  out += userinfo;
  out += *host;
  out += port;
  // Happens only when the input has no path at all; the serialised form then gets "/", so
  // prepare_base finds a slash after each authority.
  if (segments.empty()) {
    out += '/';
  } else {
    out += segments;
  }
  // Tested by the flag and not by the text, so that an empty query keeps its '?'; the fragment is
  // treated alike.
  if (has_query) {
    out += '?';
    encode_into(out, query_text, Set::SpecialQuery);
  }
  if (has_fragment) {
    out += '#';
    encode_into(out, fragment_text, Set::Fragment);
  }
  result.status = Parsed::Status::Http;
  return result;
}

}  // namespace vesko::html::url

namespace vesko::html::url {

// Cuts the base once, for use with many references. A base that does not parse as http or https
// comes back without its parts and without the http flag, which parse_with_base reads as having no
// base.
Base prepare_base(std::string_view base_text) {
  Base base;
  const Parsed parsed = parse_absolute(base_text);
  if (parsed.status != Parsed::Status::Http) return base;
  // The base's parts: scheme, authority, path, query (its serialised form).
  const std::string& b = parsed.serialized;
  const std::size_t colon = b.find(':');
  base.scheme = b.substr(0, colon);
  // Skips "://", which parse_absolute has written after the scheme.
  const std::size_t auth_start = colon + 3;
  std::size_t path_start = b.find('/', auth_start);
  if (path_start == std::string::npos) path_start = b.size();
  std::size_t path_end = find_any(b, path_start, "?#");
  if (path_end == std::string::npos) path_end = b.size();
  std::size_t query_end = b.find('#', path_end);
  if (query_end == std::string::npos) query_end = b.size();
  // The origin here is all that stands before the path, user information and port included, so
  // that it can be put in front of a path as it is.
  base.origin = b.substr(0, path_start);
  base.path = b.substr(path_start, path_end - path_start);
  // Keeps its leading '?', so it can be appended directly, and is empty when there is no query.
  // The base's fragment is left out, since no reference takes it over.
  base.query = b.substr(path_end, query_end - path_end);
  base.http = true;
  return base;
}

// Parses the base anew at each call; for many references against one base, prepare it once and
// call the other overload.
Parsed parse_with_base(std::string_view raw, std::string_view base_text) {
  return parse_with_base(raw, prepare_base(base_text));
}

// Resolves by the first characters of the reference: they tell how much of the base is put before
// it, and the joined text is then parsed as an absolute URL. An input with a scheme of its own is
// returned as parsed alone, but for the case treated below.
Parsed parse_with_base(std::string_view raw, const Base& base) {
  Parsed alone = parse_absolute(raw);
  if (!base.http) return alone;
  const std::string& scheme = base.scheme;
  const std::string& origin = base.origin;
  const std::string& path = base.path;
  const std::string& query = base.query;

  // The input as the parser sees it: outer controls and spaces trimmed, tabs
  // and newlines dropped.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  const std::string input = without_tabs_and_newlines(raw);
  std::string_view rest = input;
  if (alone.status != Parsed::Status::Relative) {
    // The base's own special scheme without slashes ("http:x") is relative.
    std::size_t k = 0;
    while (k < rest.size() && rest[k] != ':') ++k;
    std::string word;
    for (std::size_t i = 0; i < k; ++i) word += lower(rest[i]);
    const bool special = word == "http" || word == "https";
    if (!special || word != scheme || k + 1 >= rest.size() || rest[k + 1] == '/' || rest[k + 1] == '\\') {
      return alone;
    }
    rest.remove_prefix(k + 1);
  }
  const auto slash = [](char c) { return c == '/' || c == '\\'; };
  std::string joined;
  if (rest.empty()) {
    joined = origin + path + query;
  } else if (rest.size() >= 2 && slash(rest[0]) && slash(rest[1])) {
    // Two slashes bring a new authority, so only the scheme is taken from the base.
    joined = scheme + ":" + std::string(rest);
  } else if (slash(rest[0])) {
    joined = origin + std::string(rest);
  } else if (rest[0] == '?') {
    joined = origin + path + std::string(rest);
  } else if (rest[0] == '#') {
    joined = origin + path + query + std::string(rest);
  } else {
    // A path relative to the base's directory: its last segment goes.
    const std::size_t last = path.rfind('/');
    // The directory keeps its final slash, and dot segments are left for the parser: "../c"
    // against the path "/a/b" is joined as "/a/../c" and comes out as "/c".
    joined = origin + path.substr(0, last == std::string::npos ? 0 : last + 1) + std::string(rest);
  }
  return parse_absolute(joined);
}

// Cuts at delimiters only, without decoding or checking, so it expects a URL already serialised. A
// text without a ':' leaves every part as it was initialised.
Components components(std::string_view s) {
  Components c;
  const std::size_t colon = s.find(':');
  if (colon == std::string_view::npos) return c;
  c.scheme = s.substr(0, colon);
  // Without "://" there is no authority to cut, and the scheme alone is filled in.
  if (s.substr(colon, 3) != "://") return c;
  const std::size_t auth = colon + 3;
  std::size_t path_start = find_any(s, auth, "/?#");
  if (path_start == std::string_view::npos) path_start = s.size();
  std::string_view authority = s.substr(auth, path_start - auth);
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    c.userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
  }
  // The port follows the last ":" that is not inside an IPv6 address.
  const std::size_t close = authority.rfind(']');
  const std::size_t port_colon = authority.rfind(':');
  // A colon before the ']' is part of the IPv6 address: "[::1]" has no port, "[::1]:81" has port
  // 81.
  if (port_colon != std::string_view::npos && (close == std::string_view::npos || port_colon > close)) {
    c.port = authority.substr(port_colon + 1);
    authority = authority.substr(0, port_colon);
  }
  c.host = authority;
  std::string_view rest = s.substr(path_start);
  if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    c.fragment = rest.substr(hash + 1);
    c.has_fragment = true;
    rest = rest.substr(0, hash);
  }
  if (const std::size_t q = rest.find('?'); q != std::string_view::npos) {
    c.query = rest.substr(q + 1);
    c.has_query = true;
    rest = rest.substr(0, q);
  }
  c.path = rest;
  return c;
}

// The first '#' is the right place to cut in a serialised URL, since one in the user information,
// path or query is escaped as "%23"; further ones can stand only inside the fragment. The result
// is a view into the argument, which must outlive it.
std::string_view without_fragment(std::string_view serialized) {
  const std::size_t hash = serialized.find('#');
  return hash == std::string_view::npos ? serialized : serialized.substr(0, hash);
}

}  // namespace vesko::html::url
