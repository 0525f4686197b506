#include "value/xml_value.hpp"

#include <unicode/uchar.h>

#include <unordered_set>
#include <vector>

#include "encoding/utf8.hpp"

namespace vesko {

namespace {

constexpr std::string_view kFallbackName = "item";

bool ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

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

bool usable_name(std::string_view name) {
  if (name.empty() || !utf8::valid(name)) return false;
  std::size_t i = 0;
  if (!name_start(utf8::next(name, i))) return false;
  while (i < name.size())
    if (!name_char(utf8::next(name, i))) return false;
  return true;
}

std::string_view checked_name(std::string_view name) { return usable_name(name) ? name : kFallbackName; }

// An attribute name taken from data, made into a usable name: each character
// that may not stand where it stands becomes "_", and a name that may not
// begin as it does gets a leading "_".
void append_attribute_name(std::string& out, std::string_view name) {
  if (usable_name(name)) {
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
      if (well_formed && name_char(c)) out.append(name.substr(start, i - start));
    } else if (well_formed && name_char(c)) {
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
      else stack_.push_back({Item::Element, &f.value, checked_name(f.name)});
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

void xml_escape_to(std::string& out, std::string_view text) {
  // The specials, then the C0 controls XML 1.0 does not allow.
  static constexpr char kStops[] =
      "&<>\"'\x00\x01\x02\x03\x04\x05\x06\x07\x08\x0B\x0C\x0E\x0F"
      "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1A\x1B\x1C\x1D\x1E\x1F";
  static constexpr std::string_view kStopSet(kStops, sizeof(kStops) - 1);
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t j = text.find_first_of(kStopSet, i);
    out.append(text.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
    if (j == std::string_view::npos) break;
    switch (text[j]) {
      case '&': out.append("&amp;"); break;
      case '<': out.append("&lt;"); break;
      case '>': out.append("&gt;"); break;
      case '"': out.append("&quot;"); break;
      case '\'': out.append("&apos;"); break;
      default: out.append("\xEF\xBF\xBD"); break;
    }
    i = j + 1;
  }
}

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  xml_escape_to(out, text);
  return out;
}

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
