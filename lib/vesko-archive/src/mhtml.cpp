// MHTML: a web page saved as one MIME message, read by a reader of our own
//: multipart nesting followed to depth 8, base64 and
// quoted-printable bodies, member names from Content-Location or Content-ID
// with the media type's extension. The whole file is read once, and only up
// to the limit.

#include <algorithm>

#include "encoding/binary_text.hpp"
#include "encoding/utf8.hpp"
#include "vesko-archive/src/archive.hpp"
#include "vesko-archive/src/io.hpp"

namespace vesko::archive {

namespace {

char mime_ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// Only A to Z change, so the UTF-8 bytes of other characters pass through untouched.
std::string mime_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = mime_ascii_lower(c);
  return out;
}
// The set is spelled out, so a byte above 0x7F, negative where char is signed, is a plain "no" and
// no locale has a say.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}
// Text as UTF-8, invalid sequences replaced.
std::string lossy(std::string_view bytes) {
  if (utf8::valid(bytes)) return std::string(bytes);
  return utf8::encode(utf8::decode(bytes));
}

using Headers = std::vector<std::pair<std::string, std::string>>;

// The first header of that name wins. Names are compared as stored, and parse_headers stores them
// in lower case, so `name` must be in lower case too.
std::optional<std::string> header(const Headers& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (n == name) return v;
  }
  return std::nullopt;
}

// The lines are views into the local `text`, so names and values are copied into the result before
// it goes away.
Headers parse_headers(std::string_view block) {
  Headers headers;
  const std::string text = lossy(block);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    if (lf == std::string::npos) lf = text.size();
    std::string_view line(text.data() + start, lf - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    start = lf + 1;
    // A folded header: a line opening with white space continues the value before it, joined by
    // one space. "Content-Type: multipart/related;" followed by a tab and "boundary=x" reads as
    // "multipart/related; boundary=x".
    if (!headers.empty() && !line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      headers.back().second += ' ';
      headers.back().second += trim(line);
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // The split is at the first colon, so a value may hold colons of its own, as a location does.
    headers.emplace_back(mime_lower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }
  return headers;
}

}  // namespace

// Never fails: an escape that does not parse stays in the output as written. No step writes more
// bytes than it reads, so the one reserve suffices.
std::string decode_quoted_printable(std::string_view body) {
  std::string out;
  out.reserve(body.size());
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::size_t i = 0;
  while (i < body.size()) {
    const char c = body[i];
    if (c == '=') {
      // A soft line break: "=" at the end of a line joins it to the next, so neither the "=" nor
      // the break reaches the output.
      if (i + 1 < body.size() && body[i + 1] == '\n') {
        i += 2;
        continue;
      }
      if (i + 2 < body.size() && body[i + 1] == '\r' && body[i + 2] == '\n') {
        i += 3;
        continue;
      }
      // Both digits must be hex, in either case: "=3D" gives 3 * 16 + 13 = 61, which is "=".
      if (i + 2 < body.size() && hex(body[i + 1]) >= 0 && hex(body[i + 2]) >= 0) {
        out += static_cast<char>(hex(body[i + 1]) * 16 + hex(body[i + 2]));
        i += 3;
        continue;
      }
      // Only the "=" is consumed, so the characters after it are still read by the rules above and
      // below.
      out += '=';
      ++i;
      continue;
    }
    if (c == ' ' || c == '\t') {
      // Literal white space right before a line break is dropped.
      std::size_t j = i;
      while (j < body.size() && (body[j] == ' ' || body[j] == '\t')) ++j;
      // A run that ends the body, with no break after it, is kept. White space written as "=20"
      // never reaches this branch and so survives before a break.
      if (j < body.size() && (body[j] == '\r' || body[j] == '\n')) {
        i = j;
        continue;
      }
      out.append(body.substr(i, j - i));
      i = j;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

// The search starts after the first ";", so the media type itself is never taken for a parameter.
// Names match in any case, the value keeps its own, and the first match wins: "text/html;
// Charset="UTF-8"" asked for "charset" gives UTF-8.
std::optional<std::string> mime_param(std::string_view value, std::string_view name) {
  std::size_t start = value.find(';');
  if (start == std::string_view::npos) return std::nullopt;
  const std::string wanted = mime_lower(name);
  while (start != std::string_view::npos) {
    const std::size_t next = value.find(';', start + 1);
    const std::string_view piece =
        value.substr(start + 1, next == std::string_view::npos ? std::string_view::npos : next - start - 1);
    const std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos && mime_lower(trim(piece.substr(0, eq))) == wanted) {
      std::string_view v = trim(piece.substr(eq + 1));
      while (!v.empty() && v.front() == '"') v.remove_prefix(1);
      while (!v.empty() && v.back() == '"') v.remove_suffix(1);
      return std::string(v);
    }
    start = next;
  }
  return std::nullopt;
}

// A base64 body as mail readers decode it: characters outside the alphabet
// (a stray "*" or "~" a writer or a relay left) are skipped, the body ends
// at padding that closes a group, a lone sextet at the end makes no byte and
// missing padding is supplied, so that one such character costs nothing of
// the page.
std::string lenient_base64(std::string_view body) {
  std::string kept;
  kept.reserve(body.size());
  std::size_t pads = 0;  // "=" since the last character of the alphabet
  for (char c : body) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/') {
      kept.push_back(c);
      pads = 0;
    } else if (c == '=' && kept.size() % 4 >= 2 && kept.size() % 4 + ++pads >= 4) {
      // After "QQ" two sextets are kept: the first "=" makes 2 + 1 = 3 and reading goes on, the
      // second makes 4 and ends the body. With fewer than two sextets in the open group an "="
      // closes nothing and is skipped like any stray character.
      break;
    }
  }
  // A lone sextet carries 6 bits, less than a byte. It has to go before the padding loop, which
  // would otherwise give it three "=".
  if (kept.size() % 4 == 1) kept.pop_back();
  while (kept.size() % 4 != 0) kept.push_back('=');
  return encoding::base64_decode(kept).value_or(std::string());
}

// Appends the leaves of the MIME tree to `parts` in document order; an entity that is split adds
// no part of its own. Segments are views into the caller's bytes, and a body is copied or decoded
// only at a leaf, so those bytes must outlive the call.
void split_multipart(std::string_view entity, std::vector<MimePart>& parts, unsigned depth) {
  std::size_t s = 0;
  while (s < entity.size() && (entity[s] == '\r' || entity[s] == '\n')) ++s;
  entity.remove_prefix(s);
  if (entity.empty()) return;
  // The header block ends at the first LF followed by LF or CR LF.
  std::size_t end = std::string_view::npos;
  for (std::size_t i = entity.find('\n'); i != std::string_view::npos; i = entity.find('\n', i + 1)) {
    if (i + 1 < entity.size() && entity[i + 1] == '\n') {
      end = i;
      break;
    }
    if (i + 2 < entity.size() && entity[i + 1] == '\r' && entity[i + 2] == '\n') {
      end = i;
      break;
    }
  }
  if (end == std::string_view::npos) return;
  // `end` is the LF of the last header line; the blank line after it, LF or CR LF, is stepped over
  // here. In "A: b\n\nxy" `end` is 4 and the body starts at 6.
  std::size_t body_start = end + 1;
  if (body_start < entity.size() && entity[body_start] == '\r') ++body_start;
  if (body_start < entity.size() && entity[body_start] == '\n') ++body_start;
  const Headers headers = parse_headers(entity.substr(0, end));
  const std::string_view body = entity.substr(body_start);
  const auto content_type = header(headers, "content-type");

  // The depth test bounds the recursion: at the limit a multipart entity falls through and becomes
  // one part with its body undivided. What makes an entity a container is the boundary parameter,
  // not a "multipart/" type.
  if (content_type && depth < kMaxMimeDepth) {
    if (auto boundary = mime_param(*content_type, "boundary")) {
      const std::string delimiter = "--" + *boundary;
      std::vector<std::string_view> segments;
      std::size_t seg_start = 0;
      std::size_t pos = 0;
      bool closed = false;
      // `pos` stands at the start of a line on each pass, so a delimiter in the middle of a line
      // is not seen.
      while (pos <= body.size()) {
        if (body.substr(pos).starts_with(delimiter)) {
          // The line break before the delimiter belongs to it.
          std::size_t seg_end = pos;
          // Comparing with `seg_start` keeps an empty segment from giving up the break that ends
          // the delimiter line before it.
          if (seg_end > seg_start && body[seg_end - 1] == '\n') {
            --seg_end;
            if (seg_end > seg_start && body[seg_end - 1] == '\r') --seg_end;
          }
          segments.push_back(body.substr(seg_start, seg_end - seg_start));
          const std::size_t after = pos + delimiter.size();
          // The closing delimiter: whatever follows it is ignored.
          if (body.substr(after).starts_with("--")) {
            closed = true;
            break;
          }
          const std::size_t lf = body.find('\n', after);
          // A delimiter with no line after it opens a segment without content; the empty view adds
          // no part when split.
          if (lf == std::string_view::npos) {
            seg_start = body.size();
            pos = body.size() + 1;
            segments.push_back(std::string_view());
            closed = true;
            break;
          }
          seg_start = lf + 1;
          pos = lf + 1;
          continue;
        }
        const std::size_t lf = body.find('\n', pos);
        if (lf == std::string_view::npos) break;
        pos = lf + 1;
      }
      // Without a closing delimiter, as in a file cut short, the rest of the body still counts as
      // the last segment.
      if (!closed) segments.push_back(body.substr(seg_start));
      // Segment 0 is the text before the first delimiter, which is no part. A body where no
      // delimiter is found has only that segment and yields nothing.
      for (std::size_t i = 1; i < segments.size(); ++i) split_multipart(segments[i], parts, depth + 1);
      return;
    }
  }

  MimePart part;
  // A missing or other encoding, such as "7bit" or "binary", leaves the body as it stands.
  const std::string transfer = mime_lower(trim(header(headers, "content-transfer-encoding").value_or("")));
  if (transfer == "base64") {
    part.body = lenient_base64(body);
  } else if (transfer == "quoted-printable") {
    part.body = decode_quoted_printable(body);
  } else {
    part.body = std::string(body);
  }
  if (content_type) {
    // Parameters are cut off and the case lowered, as entry_name compares the type exactly.
    part.media_type = mime_lower(trim(std::string_view(*content_type).substr(0, content_type->find(';'))));
    part.charset = mime_param(*content_type, "charset");
  }
  if (auto v = header(headers, "content-location")) part.content_location = std::string(trim(*v));
  if (auto v = header(headers, "content-id")) part.content_id = std::string(trim(*v));
  parts.push_back(std::move(part));
}

// The location is preferred, then the content id, then a number counted from 1: position 0 gives
// "part-1".
std::string entry_name(const MimePart& part, std::size_t position) {
  std::string name;
  bool from_location = false;
  if (part.content_location && !part.content_location->empty()) {
    std::string_view loc = *part.content_location;
    // Query and fragment go first, so a "://" inside a query is not mistaken for the end of the
    // scheme. What follows a scheme's "://" stays whole, host included, while "cid:pic" becomes
    // "pic".
    loc = loc.substr(0, loc.find_first_of("?#"));
    if (const std::size_t scheme = loc.find("://"); scheme != std::string_view::npos) {
      loc = loc.substr(scheme + 3);
    } else if (const std::size_t colon = loc.find(':'); colon != std::string_view::npos) {
      loc = loc.substr(colon + 1);
    }
    while (!loc.empty() && loc.front() == '/') loc.remove_prefix(1);
    name = std::string(loc);
    from_location = true;
  } else if (part.content_id && !part.content_id->empty()) {
    std::string_view id = *part.content_id;
    while (!id.empty() && (id.front() == '<' || id.front() == '>')) id.remove_prefix(1);
    while (!id.empty() && (id.back() == '<' || id.back() == '>')) id.remove_suffix(1);
    name = std::string(id);
  } else {
    name = "part-" + std::to_string(position + 1);
  }
  // A location that names a directory gets a file name: "a/b/" becomes "a/b/index", and with the
  // type text/html "a/b/index.html" below.
  if (name.empty() || name.ends_with('/')) name += "index";
  // A dot in the last segment of a location counts as an extension, and dots in earlier segments,
  // such as the host's, do not. A content id is left out of this test, so its dots never stop the
  // extension from being added.
  if (from_location) {
    const std::size_t slash = name.rfind('/');
    const std::string_view last = slash == std::string::npos ? std::string_view(name) : std::string_view(name).substr(slash + 1);
    if (last.find('.') != std::string_view::npos) return name;
  }
  static constexpr std::pair<std::string_view, std::string_view> kExtensions[] = {
      {"text/html", "html"},       {"application/xhtml+xml", "html"}, {"text/css", "css"},
      {"text/javascript", "js"},   {"application/javascript", "js"},  {"text/xml", "xml"},
      {"application/xml", "xml"},  {"application/json", "json"},      {"text/plain", "txt"},
      {"image/png", "png"},        {"image/gif", "gif"},              {"image/jpeg", "jpg"},
      {"image/svg+xml", "svg"},
  };
  if (part.media_type) {
    for (const auto& [type, ext] : kExtensions) {
      if (*part.media_type == type) {
        name += '.';
        name += ext;
        break;
      }
    }
  }
  return name;
}

OpenResult open_mhtml(const std::string& path, const DecodeOptions& options, const Limits& limits) {
  const std::uint64_t limit = limits.bytes;
  bool too_large = false;
  auto bytes = read_all(path, limit, too_large);
  if (!bytes) return std::unexpected(ArchiveError::io(ForeignError{std::move(bytes.error())}));
  if (too_large) return std::unexpected(ArchiveError::too_large("(mhtml file)", limit));
  std::vector<MimePart> parts;
  split_multipart(*bytes, parts, 0);
  // No header block followed by a blank line, or a container without parts: the file is not taken
  // for MHTML.
  if (parts.empty()) return std::unexpected(ArchiveError::format());
  Assembly assembly(path, limits);
  assembly.options = options;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    MimePart& part = parts[i];
    const std::string name = entry_name(part, i);
    // The body must still be in place here: it is decoded, and the sniffer may look at it. The
    // part's own charset goes before the sniffer's guess.
    auto decoded = decode_text(part.body, options.declared, [&]() -> std::optional<std::string> {
      if (part.charset) return part.charset;
      if (options.sniffer) return options.sniffer(name, part.body);
      return std::nullopt;
    });
    // Taken before the body is moved or released; it counts the bytes after transfer decoding, not
    // those of the text.
    const std::uint64_t size = part.body.size();
    bool added = false;
    if (limits.keeps_bytes && limits.keeps_bytes(name)) {
      // Its reader decodes the bytes; those of another charset go to it as
      // UTF-8 behind a byte order mark, which no declaration overrides.
      std::string kept = decoded && decoded->encoding != "UTF-8" ? "\xEF\xBB\xBF" + std::move(decoded->text)
                                                                 : std::move(part.body);
      std::string().swap(part.body);
      added = assembly.add_kept(name, std::move(kept), size);
    } else {
      // Swapping with a temporary frees the buffer, which clear() need not do, so raw bytes and
      // text are not both held while the member is added.
      std::string().swap(part.body);
      added = assembly.add_text(name, std::move(decoded), size);
    }
    // One refused member fails the whole open, and the error carries that member's name.
    if (!added) {
      return std::unexpected(ArchiveError::too_large(name, limit));
    }
  }
  return assembly.finish();
}

}  // namespace vesko::archive
