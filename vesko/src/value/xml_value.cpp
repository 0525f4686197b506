#include "value/xml_value.hpp"

#include <unicode/uchar.h>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include <array>
#include <cstdint>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "encoding/byte_scan.hpp"
#include "encoding/utf8.hpp"

namespace vesko {

namespace {

constexpr std::string_view kFallbackName = "item";

constexpr bool ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

// XML 1.0 (fifth edition) NameStartChar and NameChar beyond ASCII. A name
// must pass these as well as the alphabetic and numeric tests, or the
// document would not be well formed ("ª", "µ" and "²" are alphabetic or
// numeric, yet no XML name characters).
bool xml_name_start_non_ascii(char32_t c) {
  return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}
bool xml_name_char_non_ascii(char32_t c) {
  return xml_name_start_non_ascii(c) || c == 0xB7 || (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

bool alphabetic(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }
bool numeric(char32_t c) {
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool name_start(char32_t c) {
  if (c < 0x80) return ascii_letter(c) || c == '_';
  return alphabetic(c) && xml_name_start_non_ascii(c);
}
bool name_char(char32_t c) {
  if (c < 0x80) return ascii_letter(c) || ascii_digit(c) || c == '-' || c == '.' || c == ':' || c == '_';
  return (alphabetic(c) || numeric(c)) && xml_name_char_non_ascii(c);
}

// ASCII name characters: 1 may begin a name, 2 may follow.
constexpr std::array<std::uint8_t, 128> kAsciiName = [] {
  std::array<std::uint8_t, 128> t{};
  for (unsigned c = 0; c < 128; ++c) {
    if (ascii_letter(c) || c == '_') t[c] = 3;
    else if (ascii_digit(c) || c == '-' || c == '.' || c == ':') t[c] = 2;
  }
  return t;
}();

bool usable_name(std::string_view name) {
  if (name.empty()) return false;
  // Names are mostly ASCII: checked by table, without decoding.
  std::size_t k = 0;
  while (k < name.size() && static_cast<unsigned char>(name[k]) < 0x80 &&
         (kAsciiName[static_cast<unsigned char>(name[k])] & (k == 0 ? 1 : 2)) != 0) {
    ++k;
  }
  if (k == name.size()) return true;
  if (static_cast<unsigned char>(name[k]) < 0x80) return false;
  if (!utf8::valid(name)) return false;
  std::size_t i = 0;
  if (!name_start(utf8::next(name, i))) return false;
  while (i < name.size())
    if (!name_char(utf8::next(name, i))) return false;
  return true;
}

std::string_view checked_name(std::string_view name) { return usable_name(name) ? name : kFallbackName; }

// A field's name as a value's element: a prefix there would be bound by no
// declaration, so a name with a colon is not one either.
std::string_view field_element_name(std::string_view name) {
  return usable_name(name) && name.find(':') == std::string_view::npos ? name : kFallbackName;
}

// An attribute name taken from data, made into a usable name: each character
// that may not stand where it stands becomes "_", and a name that may not
// begin as it does gets a leading "_". A colon, whose prefix nothing would
// declare, is one of them.
void append_attribute_name(std::string& out, std::string_view name) {
  if (usable_name(name) && name.find(':') == std::string_view::npos) {
    out.append(name);
    return;
  }
  std::size_t i = 0;
  bool first = true;
  while (i < name.size()) {
    const bool well_formed = utf8::sequence_length(name, i) != 0;
    const std::size_t start = i;
    const char32_t c = utf8::next(name, i);
    if (first && !(well_formed && name_start(c))) {
      out.push_back('_');
      if (well_formed && name_char(c) && c != ':') out.append(name.substr(start, i - start));
    } else if (well_formed && name_char(c) && c != ':') {
      out.append(name.substr(start, i - start));
    } else {
      out.push_back('_');
    }
    first = false;
  }
  if (name.empty()) out.push_back('_');
}

struct Item {
  enum Kind : std::uint8_t { Element, Content, Close } kind;
  const Value* value;
  std::string_view name;
};

class XmlWriter {
 public:
  explicit XmlWriter(std::string& out) : out_(out) {}

  void write(const Value& root, std::string_view name) {
    stack_.push_back({Item::Element, &root, name});
    while (!stack_.empty()) {
      const Item item = stack_.back();
      stack_.pop_back();
      switch (item.kind) {
        case Item::Close:
          out_.append("</").append(item.name).push_back('>');
          break;
        case Item::Content:
          append_escaped_text(*item.value);
          break;
        case Item::Element:
          element(*item.value, item.name);
          break;
      }
    }
  }

 private:
  void append_escaped_text(const Value& v) {
    scratch_.clear();
    value::write_text(v, scratch_);
    xml_escape_to(out_, scratch_);
  }

  void element(const Value& v, std::string_view name) {
    if (v.is_list()) {
      const auto items = v.list();
      for (std::size_t k = items.size(); k-- > 0;) stack_.push_back({Item::Element, &items[k], name});
      return;
    }
    out_.push_back('<');
    out_.append(name);
    if (!v.is_record()) {
      out_.push_back('>');
      append_escaped_text(v);
      out_.append("</").append(name).push_back('>');
      return;
    }
    const Record& fields = v.record();
    attribute_names_.clear();
    for (const Field& f : fields) {
      if (f.name.empty() || f.name.front() != '@') continue;
      out_.push_back(' ');
      const std::size_t name_at = out_.size();
      append_attribute_name(out_, std::string_view(f.name).substr(1));
      make_unique(name_at);
      out_.append("=\"");
      append_escaped_text(f.value);
      out_.push_back('"');
    }
    out_.push_back('>');
    stack_.push_back({Item::Close, nullptr, name});
    for (std::size_t k = fields.size(); k-- > 0;) {
      const Field& f = fields[k];
      if (!f.name.empty() && f.name.front() == '@') continue;
      if (f.name == "#text") stack_.push_back({Item::Content, &f.value, {}});
      else stack_.push_back({Item::Element, &f.value, field_element_name(f.name)});
    }
  }

  // A repeated attribute name makes the element malformed: a later repeat
  // gets "_2", "_3", ... appended.
  void make_unique(std::size_t name_at) {
    const std::string base = out_.substr(name_at);
    std::string candidate = base;
    for (int n = 2; attribute_names_.contains(candidate); ++n) candidate = base + "_" + std::to_string(n);
    if (candidate.size() != base.size()) out_.replace(name_at, std::string::npos, candidate);
    attribute_names_.insert(std::move(candidate));
  }

  std::string& out_;
  std::vector<Item> stack_;
  std::string scratch_;
  std::unordered_set<std::string> attribute_names_;
};

}  // namespace

namespace {

// The bytes written otherwise: the specials, then the C0 controls XML 1.0
// does not allow.
constexpr std::array<bool, 256> kEscaped = [] {
  std::array<bool, 256> t{};
  for (unsigned c = 0; c < 0x20; ++c) t[c] = c != '\t' && c != '\n' && c != '\r';
  for (const char c : std::string_view("&<>\"'")) t[static_cast<unsigned char>(c)] = true;
  return t;
}();

#if !defined(__x86_64__)
// Whether any byte of the word may be written otherwise: below 0x20, '"',
// '&' or '\'' (one bit apart), '<' or '>' (one bit apart). Exact for "none",
// so plain text is passed eight bytes at a time.
constexpr bool may_need_escape(std::uint64_t w) {
  using encoding::kWordOnes;
  return ((w - kWordOnes * 0x20) & ~w & (kWordOnes * 0x80)) != 0 || encoding::word_has_byte(w, '"') ||
         encoding::word_has_zero((w | kWordOnes) ^ (kWordOnes * '\'')) ||
         encoding::word_has_zero((w | (kWordOnes * 0x02)) ^ (kWordOnes * '>'));
}

const char* next_escaped(const char* p, const char* end) {
  return encoding::next_marked(p, end, kEscaped, may_need_escape);
}
#endif

// The replacement of a byte kEscaped marks.
std::string_view escaped_form(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    case '\'': return "&apos;";
    default: return "\xEF\xBF\xBD";
  }
}

}  // namespace

// Written in slices, each with room for its worst case (every byte
// "&quot;"), straight into the string's storage: no append checks its
// capacity, and a long text reserves no more than a slice's worst case
// beyond its answer.
void xml_escape_to(std::string& out, std::string_view text) {
  constexpr std::size_t kSlice = 16 * 1024;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p != end) {
    const char* const stop = end - p > static_cast<std::ptrdiff_t>(kSlice) ? p + kSlice : end;
    const std::size_t at = out.size();
    out.resize_and_overwrite(at + 6 * static_cast<std::size_t>(stop - p), [&](char* buf, std::size_t) {
      char* w = buf + at;
#if defined(__x86_64__)
      // Sixteen bytes at a time, stored whole: the room for every byte's
      // worst case covers the bytes stored past the first one replaced.
      const __m128i amp = _mm_set1_epi8('&'), lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>');
      const __m128i quot = _mm_set1_epi8('"'), apos = _mm_set1_epi8('\'');
      const __m128i below_space = _mm_set1_epi8(0x1F), tab = _mm_set1_epi8('\t'), lf = _mm_set1_epi8('\n'),
                    cr = _mm_set1_epi8('\r');
      while (stop - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(w), v);
        const __m128i specials = _mm_or_si128(
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, lt)), _mm_cmpeq_epi8(v, gt)),
            _mm_or_si128(_mm_cmpeq_epi8(v, quot), _mm_cmpeq_epi8(v, apos)));
        // Bytes up to 0x1F, less the three controls XML allows.
        const __m128i controls = _mm_cmpeq_epi8(_mm_min_epu8(v, below_space), v);
        const __m128i allowed =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, lf)), _mm_cmpeq_epi8(v, cr));
        const auto hits =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(specials, _mm_andnot_si128(allowed, controls))));
        if (hits == 0) {
          p += 16;
          w += 16;
          continue;
        }
        const auto n = static_cast<unsigned>(__builtin_ctz(hits));
        p += n;
        w += n;
        const std::string_view form = escaped_form(*p++);
        std::memcpy(w, form.data(), form.size());
        w += form.size();
      }
      // Fewer than sixteen bytes left, most texts whole: one at a time, as
      // a padded copy would wait on its own stores.
      for (; p != stop; ++p) {
        if (!kEscaped[static_cast<unsigned char>(*p)]) {
          *w++ = *p;
          continue;
        }
        const std::string_view form = escaped_form(*p);
        std::memcpy(w, form.data(), form.size());
        w += form.size();
      }
#else
      while (p != stop) {
        const char* const run = p;
        p = next_escaped(p, stop);
        std::memcpy(w, run, static_cast<std::size_t>(p - run));
        w += p - run;
        if (p == stop) break;
        const std::string_view form = escaped_form(*p++);
        std::memcpy(w, form.data(), form.size());
        w += form.size();
      }
#endif
      return static_cast<std::size_t>(w - buf);
    });
  }
}

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  xml_escape_to(out, text);
  return out;
}

void append_xml_attribute_name(std::string& out, std::string_view name) { append_attribute_name(out, name); }

std::string xml_element_name(std::string_view name) { return std::string(checked_name(name)); }

std::string_view xml_element_name_view(std::string_view name) { return checked_name(name); }

std::string value_to_xml(const Value& value, std::string_view name) {
  std::string out;
  // Callers pass names from data through xml_element_name; checking again here
  // keeps a careless caller from writing markup through the name.
  XmlWriter(out).write(value, checked_name(name));
  return out;
}

}  // namespace vesko
