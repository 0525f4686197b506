#include "tesk/src/builder.hpp"

#include <algorithm>
#include <charconv>
#include <deque>
#include <unordered_map>
#include <set>

#include "encoding/binary_text.hpp"
#include "encoding/utf8.hpp"
#include "tesk/src/anno.hpp"
#include "tesk/src/compiler.hpp"
#include "tesk/src/lexer.hpp"
#include "tesk/src/table.hpp"
#include "tesk/src/unit.hpp"
#include "tesk/src/chars.hpp"

namespace vesko::tesk {

namespace {

bool is_word(char c) { return is_alpha(c) || is_digit(c) || c == '_'; }

// ---- Canonical rendering --------------------------------------------------

enum class Class : std::uint8_t { ScalarList, TopLevel, ArrayElement, Namespace };

struct Classified {
  Class cls = Class::TopLevel;
  std::size_t key = 0;  // key segments: the first `key` segments
};

Classified classify(const RenderItem& e) {
  if (e.field.empty()) return {Class::ScalarList, e.segments.size()};
  if (e.segments.empty()) return {Class::TopLevel, 0};
  std::size_t digits = 0;
  std::size_t at = 0;
  for (std::size_t i = 0; i < e.segments.size(); ++i) {
    if (all_digits(e.segments[i])) {
      ++digits;
      at = i;
    }
  }
  if (digits == 1 && at > 0 && e.segments[at - 1].starts_with('@')) return {Class::ArrayElement, at};
  return {Class::Namespace, e.segments.size()};
}

bool same_class(const RenderItem& a, const Classified& ca, const RenderItem& b, const Classified& cb) {
  if (ca.cls != cb.cls || ca.key != cb.key) return false;
  return std::equal(a.segments.begin(), a.segments.begin() + static_cast<std::ptrdiff_t>(ca.key), b.segments.begin());
}

std::string path_of(const RenderItem& e, std::size_t key) {
  std::string p;
  for (std::size_t i = 0; i < key; ++i) {
    p += '/';
    p += e.segments[i];
  }
  return p;
}

bool compactable(const RenderItem& e) {
  if (!e.annotations.empty() || !is_identifier(e.field)) return false;
  const std::string& v = e.value;
  if (v.empty()) return true;
  return v.find('|') == std::string::npos && !is_blank(v.front()) && !is_blank(v.back()) && v != "{}";
}

struct Written {
  std::vector<std::string> lines;
  bool multi = false;
};

void entry_lines(const RenderItem& e, std::string line, std::vector<std::string>& out) {
  for (const auto& a : e.annotations) out.push_back(a);
  out.push_back(std::move(line));
}

Written write_run(std::vector<RenderItem>& run, const Classified& c) {
  Written w;
  const RenderItem* first = nullptr;
  bool blanks = false;
  std::size_t entries = 0;
  for (const auto& i : run) {
    if (i.kind == RenderItem::Kind::Blank) blanks = true;
    else {
      if (first == nullptr) first = &i;
      ++entries;
    }
  }
  const std::string p = path_of(*first, c.key);
  auto flat = [&](bool with_path) {
    for (auto& i : run) {
      if (i.kind == RenderItem::Kind::Blank) {
        w.lines.emplace_back();
      } else {
        entry_lines(i, (with_path ? p + "::" : std::string()) + i.field + "=" + i.value, w.lines);
      }
    }
  };
  switch (c.cls) {
    case Class::TopLevel: flat(false); return w;
    case Class::Namespace: {
      const bool digit_segment = std::any_of(first->segments.begin(), first->segments.begin() + static_cast<std::ptrdiff_t>(c.key),
                                             [](const std::string& s) { return all_digits(s); });
      if (digit_segment || run.size() == 1) {
        flat(true);
        return w;
      }
      if (!blanks && std::all_of(run.begin(), run.end(), [](const RenderItem& i) { return compactable(i); })) {
        std::string line = p + ":=";
        for (std::size_t k = 0; k < run.size(); ++k) {
          if (k > 0) line += '|';
          line += run[k].field + "=" + run[k].value;
        }
        if (line.size() <= kCompactLineLimit) {
          w.lines.push_back(std::move(line));
          return w;
        }
      }
      w.lines.push_back("(" + p + ")");
      flat(false);
      w.lines.emplace_back("()");
      w.multi = true;
      return w;
    }
    case Class::ArrayElement: {
      // Elements: runs of entries with one index; a blank joins the one before.
      std::vector<std::pair<std::size_t, std::size_t>> elements;
      for (std::size_t k = 0; k < run.size(); ++k) {
        if (run[k].kind == RenderItem::Kind::Blank) {
          elements.back().second = k + 1;
          continue;
        }
        if (elements.empty() || run[elements.back().first].segments[c.key] != run[k].segments[c.key]) {
          elements.emplace_back(k, k + 1);
        } else {
          elements.back().second = k + 1;
        }
      }
      std::vector<std::string> compact;
      bool ok = true;
      for (const auto& [from, to] : elements) {
        std::string line = p + "+:=";
        for (std::size_t k = from; k < to && ok; ++k) {
          const RenderItem& i = run[k];
          if (i.kind == RenderItem::Kind::Blank || i.segments.size() != c.key + 1 || !compactable(i)) {
            ok = false;
            break;
          }
          if (k > from) line += '|';
          line += i.field + "=" + i.value;
        }
        if (!ok || line.size() > kCompactLineLimit) {
          ok = false;
          break;
        }
        compact.push_back(std::move(line));
      }
      if (ok) {
        w.multi = compact.size() > 1;
        w.lines = std::move(compact);
        return w;
      }
      for (const auto& [from, to] : elements) {
        w.lines.push_back("[" + p + "]");
        std::optional<std::string> open;
        for (std::size_t k = from; k < to; ++k) {
          RenderItem& i = run[k];
          if (i.kind == RenderItem::Kind::Blank) {
            w.lines.emplace_back();
            continue;
          }
          std::string sub;
          for (std::size_t s = c.key + 1; s < i.segments.size(); ++s) {
            sub += '/';
            sub += i.segments[s];
          }
          const std::optional<std::string> wanted = sub.empty() ? std::nullopt : std::optional(sub);
          if (wanted != open) {
            if (open) w.lines.emplace_back("()");
            if (wanted) w.lines.push_back("(" + *wanted + ")");
            open = wanted;
          }
          entry_lines(i, i.field + "=" + i.value, w.lines);
        }
        if (open) w.lines.emplace_back("()");
      }
      w.lines.emplace_back("[]");
      w.multi = true;
      return w;
    }
    case Class::ScalarList: {
      if (!blanks && entries >= 2) {
        bool ok = true;
        std::string line = p + ";=";
        for (std::size_t k = 0; k < run.size(); ++k) {
          const RenderItem& i = run[k];
          const std::string& v = i.value;
          if (!i.annotations.empty() || v.empty() || v.find(';') != std::string::npos || is_blank(v.front()) ||
              is_blank(v.back())) {
            ok = false;
            break;
          }
          if (k > 0) line += ';';
          line += v;
        }
        if (ok && line.size() <= kCompactLineLimit) {
          w.lines.push_back(std::move(line));
          return w;
        }
      }
      for (auto& i : run) {
        if (i.kind == RenderItem::Kind::Blank) w.lines.emplace_back();
        else entry_lines(i, p + "+=" + i.value, w.lines);
      }
      w.multi = w.lines.size() > 1;
      return w;
    }
  }
  return w;
}

// An element or member written with its full path: it reads back under the
// index it was given, whatever the reader has counted for that array so far.
Written write_continued(const std::vector<RenderItem>& run) {
  Written w;
  for (const auto& i : run) {
    if (i.kind == RenderItem::Kind::Blank) {
      w.lines.emplace_back();
      continue;
    }
    entry_lines(i, path_of(i, i.segments.size()) + "::" + (i.field.empty() ? i.index : i.field) + "=" + i.value, w.lines);
  }
  return w;
}

}  // namespace

std::string render_canonical(std::vector<RenderItem> items) {
  // The reader numbers the elements of an array (sections, "+:=", "+=", ";=")
  // by counting them per path; these are its counts so far.
  std::unordered_map<std::string, std::uint64_t> counters;
  std::string out;
  bool written = false;
  bool last_directive = false;
  bool gap = false;
  auto put_lines = [&out](const std::vector<std::string>& lines) {
    for (const auto& l : lines) {
      out += l;
      out += '\n';
    }
  };
  std::size_t i = 0;
  while (i < items.size()) {
    RenderItem& item = items[i];
    if (item.kind == RenderItem::Kind::Blank) {
      gap = true;
      ++i;
      continue;
    }
    if (item.kind == RenderItem::Kind::Raw) {
      const bool directive = item.raw.starts_with(".!") || item.raw.starts_with(".?");
      if (written && (gap || (!directive && last_directive))) out += '\n';
      out += item.raw;
      out += '\n';
      written = true;
      last_directive = directive;
      gap = false;
      ++i;
      continue;
    }
    // A run: entries of one class, with the blank lines between them.
    const Classified c = classify(item);
    std::size_t end = i + 1;
    while (end < items.size()) {
      const RenderItem& next = items[end];
      if (next.kind == RenderItem::Kind::Entry) {
        if (!same_class(item, c, next, classify(next))) break;
        ++end;
        continue;
      }
      if (next.kind != RenderItem::Kind::Blank) break;
      std::size_t after = end;
      while (after < items.size() && items[after].kind == RenderItem::Kind::Blank) ++after;
      if (after < items.size() && items[after].kind == RenderItem::Kind::Entry &&
          same_class(item, c, items[after], classify(items[after]))) {
        end = after;
        continue;
      }
      break;
    }
    // Only elements whose index is the reader's next count may be written in
    // the counted forms; a run that continues an element opened before (a
    // record's fields after its list) or skips ahead is cut where that
    // changes, and the other part is written with full paths.
    bool continued = false;
    if (c.cls == Class::ArrayElement || c.cls == Class::ScalarList) {
      std::uint64_t& next = counters[path_of(item, c.key)];
      std::uint64_t counted = 0;
      auto counted_form = [&](const RenderItem& e) {
        const std::string& index = c.cls == Class::ScalarList ? e.index : e.segments[c.key];
        return index.empty() || index == std::to_string(next + counted);
      };
      const bool fresh = counted_form(item);
      std::size_t k = i;
      while (k < end) {
        std::size_t u = k + 1;
        while (u < end && (items[u].kind == RenderItem::Kind::Blank ||
                           (c.cls == Class::ArrayElement && items[u].segments[c.key] == items[k].segments[c.key]))) {
          ++u;
        }
        if (counted_form(items[k]) != fresh) break;
        if (fresh) ++counted;
        k = u;
      }
      end = k;
      next += counted;
      continued = !fresh;
    }
    std::vector<RenderItem> run(std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(i)),
                                std::make_move_iterator(items.begin() + static_cast<std::ptrdiff_t>(end)));
    const Written w = continued ? write_continued(run) : write_run(run, c);
    if (written && (gap || last_directive || w.multi)) out += '\n';
    put_lines(w.lines);
    written = true;
    last_directive = false;
    gap = w.multi;
    i = end;
  }
  if (out.empty()) out = "\n";
  return out;
}

namespace {

// ---- Unbuilding --------------------------------------------------------------

// The length of a Unicode White_Space character at the start of `t`, or 0.
std::size_t white_space_at(std::string_view t) {
  if (t.empty()) return 0;
  const auto b = static_cast<unsigned char>(t[0]);
  if (b == ' ' || (b >= 0x09 && b <= 0x0D)) return 1;
  if (t.size() >= 2 && b == 0xC2) {
    const auto c = static_cast<unsigned char>(t[1]);
    if (c == 0x85 || c == 0xA0) return 2;
  }
  if (t.size() >= 3) {
    const auto c = static_cast<unsigned char>(t[1]);
    const auto d = static_cast<unsigned char>(t[2]);
    if (b == 0xE1 && c == 0x9A && d == 0x80) return 3;                     // U+1680
    if (b == 0xE2 && c == 0x80 && (d <= 0x8A || d == 0xA8 || d == 0xA9 || d == 0xAF)) return 3;  // U+2000..200A, 2028, 2029, 202F
    if (b == 0xE2 && c == 0x81 && d == 0x9F) return 3;                     // U+205F
    if (b == 0xE3 && c == 0x80 && d == 0x80) return 3;                    // U+3000
  }
  return 0;
}

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

std::string normalized_directive(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && ascii_space(line[i])) ++i;
    const std::size_t from = i;
    while (i < line.size() && !ascii_space(line[i])) ++i;
    if (i > from) words.push_back(line.substr(from, i - from));
  }
  static constexpr std::string_view kDeclarations[] = {".!tesk", ".!wesk", ".!besk", ".!uesk", ".!yesk",
                                                       ".!pesk", ".!jesk", ".!xesk", ".!oesk"};
  if (words.size() >= 2 && std::find(std::begin(kDeclarations), std::end(kDeclarations), words[0]) != std::end(kDeclarations) &&
      is_version_one(words[1])) {
    words.erase(words.begin() + 1);
  }
  std::string out;
  for (std::size_t k = 0; k < words.size(); ++k) {
    if (k > 0) out += ' ';
    out += words[k];
  }
  return out;
}

bool segment_ok(std::string_view s) {
  if (all_digits(s)) return true;
  if (s.starts_with('@')) s.remove_prefix(1);
  return is_identifier(s);
}

}  // namespace

Result<std::string> unbuild(std::string_view text) {
  bool besk = true;
  if (!check_format_declaration(text, "besk")) {
    if (!check_format_declaration(text, "wesk")) {
      return std::unexpected(
          other_error("unbuild expects a canonical .besk or .wesk stream (with its format declaration)"));
    }
    besk = false;
  }
  std::vector<RenderItem> items;
  auto raw = [&items](std::string line) {
    RenderItem r;
    r.kind = RenderItem::Kind::Raw;
    r.raw = std::move(line);
    items.push_back(std::move(r));
  };
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    start = lf == std::string_view::npos ? text.size() : lf + 1;
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    while (std::size_t n = white_space_at(line)) line.remove_prefix(n);

    if (line.empty()) {
      if (!items.empty() && items.back().kind != RenderItem::Kind::Blank) {
        RenderItem b;
        b.kind = RenderItem::Kind::Blank;
        items.push_back(std::move(b));
      }
      continue;
    }
    if (line.starts_with("#!") && items.empty()) continue;
    if (line == ".!besk" || line == ".!wesk") {
      raw(".!tesk");
      continue;
    }
    if (line.starts_with(".!") || line.starts_with(".?")) {
      raw(normalized_directive(line));
      continue;
    }
    std::optional<std::string> annotation;
    std::string_view content = line;
    if (line.starts_with('!')) {
      const std::size_t apostrophe = find_outside_quotes(line, '\'');
      if (apostrophe == std::string_view::npos) {
        raw(std::string(line));
        continue;
      }
      const std::string_view p = line.substr(1, apostrophe - 1);
      if (p == "str") annotation.reset();
      else if (p.starts_with("str?")) annotation = "?" + std::string(p.substr(4));
      else annotation = "!" + std::string(p);
      content = line.substr(apostrophe + 1);
    }
    // The namepath ends at the first "=" outside its quoted names, where the
    // lexer ends a key.
    const std::size_t eq = find_outside_quotes(content, '=');
    if (eq == std::string_view::npos) {
      raw(std::string(line));
      continue;
    }
    const std::string_view namepath = content.substr(0, eq);
    const std::string_view written = content.substr(eq + 1);
    std::string value;
    if (besk) {
      value.reserve(written.size());
      for (char ch : written) {
        value += ch;
        if (ch == '$') value += '$';
      }
    } else {
      if (written.find('$') != std::string_view::npos) {
        if (annotation) raw(*annotation);
        raw(std::string(content));
        continue;
      }
      value = written;
    }
    auto fallback = [&] {
      if (annotation) raw(*annotation);
      raw(std::string(namepath) + "=" + value);
    };
    const std::size_t sep = namepath.rfind("::");
    if (sep == std::string_view::npos) {
      fallback();
      continue;
    }
    std::string_view path = namepath.substr(0, sep);
    const std::string_view field = namepath.substr(sep + 2);
    if (path.find('"') != std::string_view::npos) {
      fallback();
      continue;
    }
    if (path.starts_with('/')) path.remove_prefix(1);
    RenderItem e;
    e.kind = RenderItem::Kind::Entry;
    bool ok = true;
    if (!path.empty()) {
      std::size_t from = 0;
      while (true) {
        const std::size_t slash = path.find('/', from);
        const std::string_view seg = path.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from);
        if (!segment_ok(seg)) {
          ok = false;
          break;
        }
        e.segments.emplace_back(seg);
        if (slash == std::string_view::npos) break;
        from = slash + 1;
      }
    }
    if (ok) {
      if (all_digits(field) && !e.segments.empty() && e.segments.back().starts_with('@')) {
        e.field.clear();
        e.index = field;
      } else if (is_identifier(field)) {
        e.field = field;
      } else {
        ok = false;
      }
    }
    if (!ok) {
      fallback();
      continue;
    }
    if (annotation) e.annotations.push_back(std::move(*annotation));
    e.value = std::move(value);
    items.push_back(std::move(e));
  }
  return render_canonical(std::move(items));
}

// ---- The document builder ------------------------------------------------------

namespace {

bool is_source_id(std::string_view t) {
  if (t.empty() || !is_word(t[0])) return false;
  return std::all_of(t.begin(), t.end(), [](char c) { return is_word(c) || c == '-'; });
}

bool is_library_chars(std::string_view t) {
  return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return is_word(c) || c == '-' || c == '/'; });
}

TeskError namepath_error(std::string_view namepath, std::string_view reason) {
  return other_error("namepath '" + message_text(namepath) + "' " + std::string(reason));
}

}  // namespace

Result<void> add_type_library(DocumentBuilder& b, std::string_view path) {
  if (!is_library_chars(path)) return std::unexpected(other_error("'" + message_text(path) + "' is not a valid type-library path"));
  if (std::find(b.type_libraries_.begin(), b.type_libraries_.end(), path) == b.type_libraries_.end()) {
    b.type_libraries_.emplace_back(path);
  }
  return {};
}

Result<void> declare_source(DocumentBuilder& b, std::string_view id, std::string_view description) {
  if (!is_source_id(id)) {
    return std::unexpected(other_error("provenance source id '" + message_text(id) +
                                       "' is not a valid identifier ([A-Za-z0-9_][A-Za-z0-9_-]*)"));
  }
  if (description.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos) {
    return std::unexpected(other_error("the description of source '" + std::string(id) +
                                       "' contains a line break or NUL"));
  }
  b.sources_.emplace_back(std::string(id), std::string(description));
  return {};
}

Result<void> add_schema(DocumentBuilder& b, std::string_view schema) {
  if (schema.empty() || schema.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos) {
    return std::unexpected(other_error("schema text '" + message_text(schema) + "' is empty or spans lines"));
  }
  b.schemas_.emplace_back(schema);
  return {};
}

Result<void> build_line(DocumentBuilder& b, std::string_view namepath, std::string_view type,
                        std::optional<std::string_view> unit, std::string_view value, const LineProvenance* provenance) {
  if (!check_key("!x'" + std::string(namepath), 0, LexMode::DocumentMode)) {
    return std::unexpected(namepath_error(namepath, "is not a valid canonical namepath"));
  }
  if (namepath.empty()) return std::unexpected(namepath_error(namepath, "needs exactly one terminal ::field"));
  if (const char last = namepath.back(); last == '+' || last == ':' || last == ';') {
    return std::unexpected(namepath_error(namepath, "ends with an assignment-operator sigil"));
  }
  std::size_t count = 0;
  std::size_t sep = 0;
  {
    bool quoted = false;
    for (std::size_t i = 0; i < namepath.size(); ++i) {
      if (namepath[i] == '"') {
        quoted = !quoted;
      } else if (!quoted && namepath[i] == ':' && i + 1 < namepath.size() && namepath[i + 1] == ':') {
        ++count;
        sep = i;
        ++i;
      }
    }
  }
  if (count != 1) return std::unexpected(namepath_error(namepath, "needs exactly one terminal ::field"));
  if (sep > 0 && namepath[0] != '/') {
    return std::unexpected(namepath_error(namepath, "has a namespace part that does not start with '/'"));
  }
  const bool type_ok = !type.empty() && std::all_of(type.begin(), type.end(), [](char c) {
    return is_word(c) || c == '-' || c == '/' || c == '|';
  });
  if (!type_ok) return std::unexpected(other_error("type annotation '" + message_text(type) + "' is not a valid type name"));
  if (unit && !canonical_unit(*unit)) {
    return std::unexpected(other_error("'" + message_text(*unit) + "' is not a well-formed unit expression"));
  }
  if (value.starts_with('$')) {
    return std::unexpected(other_error("value for '" + message_text(namepath) +
                                       "' starts with '$' (reserved); embed it via std/enc"));
  }
  if (value.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos) {
    return std::unexpected(other_error("value for '" + message_text(namepath) +
                                       "' contains a line break or NUL; embed it via std/enc"));
  }
  std::string line = "!";
  line += type;
  if (unit) {
    line += ':';
    line += *unit;
  }
  if (provenance) {
    if (provenance->entries.empty()) {
      if (provenance->elided != 0) {
        return std::unexpected(other_error("an elision marker (+" + std::to_string(provenance->elided) +
                                           ") needs at least one listed provenance entry"));
      }
    } else {
      line += '?';
      bool first = true;
      for (const ProvenanceEntry& e : provenance->entries) {
        if (!is_source_id(e.source)) {
          return std::unexpected(other_error("provenance source id '" + message_text(e.source) +
                                             "' is not a valid identifier ([A-Za-z0-9_][A-Za-z0-9_-]*)"));
        }
        const bool declared = std::any_of(b.sources_.begin(), b.sources_.end(),
                                          [&](const auto& s) { return s.first == e.source; });
        if (!declared) {
          return std::unexpected(other_error("provenance source '" + e.source +
                                             "' is not declared (declare_source first)"));
        }
        if (!first) line += ';';
        first = false;
        line += e.source;
        if (e.instant) {
          if (!is_provenance_instant(*e.instant)) {
            return std::unexpected(other_error("provenance instant '" + message_text(*e.instant) +
                                               "' is not YYYY-MM-DDTHH:MM:SSZ"));
          }
          line += '@';
          line += normalize_instant(*e.instant);
        }
        if (e.dpid) {
          if (!is_source_id(*e.dpid)) {
            return std::unexpected(other_error("data point identifier '" + message_text(*e.dpid) +
                                               "' is not a valid identifier ([A-Za-z0-9_][A-Za-z0-9_-]*)"));
          }
          line += '#';
          line += *e.dpid;
        }
      }
      if (provenance->elided != 0) line += ";+" + std::to_string(provenance->elided);
    }
  }
  line += '\'';
  line += namepath;
  line += '=';
  line += value;
  b.lines_.push_back(std::move(line));
  return {};
}

std::string render_document(const DocumentBuilder& b, std::string_view declaration) {
  std::size_t total = declaration.size() + 1;
  for (const auto& l : b.lines()) total += l.size() + 1;
  std::string out;
  out.reserve(total + 64);
  out += declaration;
  out += '\n';
  for (const auto& s : b.schemas()) out += ".!schema:" + s + "\n";
  for (const auto& t : b.type_libraries()) out += ".!types " + t + "\n";
  for (const auto& [id, description] : b.sources()) out += ".?" + id + " " + description + "\n";
  for (const auto& l : b.lines()) {
    out += l;
    out += '\n';
  }
  return out;
}

std::string finish_text(const DocumentBuilder& b) { return render_document(b, ".!tesk"); }

Result<std::string> finish_canonical(const DocumentBuilder& b) {
  std::string text = render_document(b, ".!tesk");
  // The declaration line, so that the text reads as a besk data stream.
  if (const std::size_t at = text.find(".!tesk\n"); at != std::string::npos) text.replace(at, 7, ".!besk\n");
  return unbuild(text);
}

// ---- Results as tesk -------------------------------------------------------------

namespace {

using Emitted = std::expected<void, std::string>;

std::unexpected<std::string> refused(std::string why) { return std::unexpected("emitting tesk: " + std::move(why)); }

// A record's key as one piece of a namepath: bare where it is an
// identifier, else quoted, so that every key reads back as it was (a key
// "@x" quoted is that key, not the array x).
std::string name_piece(std::string_view name) {
  if (is_identifier(name)) return std::string(name);
  return quoted_name(name);
}

// The namespace of a list under a key: the array mark and the key as a
// piece ("@tags", "@\"a b\"", a list inside a list "@\"0\"").
std::string array_piece(std::string_view key) { return "@" + name_piece(key); }

// A record's key as a tesk name, or why it cannot be one: a quoted name is
// never empty, and no name holds a line break, a NUL or broken UTF-8.
std::optional<std::string> bad_key(std::string_view key) {
  if (key.empty()) return "a tesk name is never empty";
  if (key.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos) {
    return "a tesk name holds no line break or NUL";
  }
  if (!utf8::valid(key)) return "a tesk name is UTF-8";
  return std::nullopt;
}

// Shortest round-trip digits in fixed notation: 2 as "2", 0.1 as "0.1".
std::string fixed_float(double v) {
  char buf[400];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  if (ec != std::errc()) return value::float_text(v);
  return std::string(buf, end);
}

// A duration's seconds as an exact decimal ("90", "1.5", "-0.000000001"):
// the reader takes the digits as written, so no nanosecond is lost.
std::string duration_text(const Duration& d) {
  std::uint64_t whole = 0;
  std::uint32_t fraction = d.nanos;
  bool negative = d.seconds < 0;
  if (negative && fraction != 0) {
    // -2 s + 0.5 s is -1.5 s.
    whole = static_cast<std::uint64_t>(-(d.seconds + 1));
    fraction = 1'000'000'000u - fraction;
  } else {
    whole = negative ? static_cast<std::uint64_t>(-(d.seconds + 1)) + 1 : static_cast<std::uint64_t>(d.seconds);
  }
  std::string out = negative ? "-" : "";
  out += std::to_string(whole);
  if (fraction != 0) {
    std::string digits = std::to_string(fraction);
    digits.insert(0, 9 - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    out += '.';
    out += digits;
  }
  return out;
}

std::string written(const Value& v) {
  std::string out;
  value::write_text(v, out);
  return out;
}

std::string_view instant_type(const Temporal& t) {
  if (t.has_offset) return "std/time/datetime";
  std::int64_t r = t.seconds % 86400;
  if (r < 0) r += 86400;
  if (t.nanos != 0 || r != 0) return "std/time/localdatetime";
  return "std/time/date";
}

// Whether "{number} {unit}" reads back as the quantity: the unit resolves
// to the quantity's own base units and the number to its magnitude.
bool reads_as(double number, std::string_view unit, const Quantity& q) {
  static const UnitTable kNoUnits;
  const auto resolved = resolve_unit(unit, kNoUnits);
  if (!resolved || !canonical_unit(unit)) return false;
  const UnitDef def = engine_unit(*resolved);
  return def.expansion == q.unit && number * def.factor == q.magnitude;
}

// A library, table or period reads back as no such value: refused by name.
std::optional<std::string> no_form(const Value& v) {
  if (v.is_table() || v.is_period() || v.is_library()) return value::kind_phrase(v);
  if (v.is_quantity() && (v.quantity().unit.empty() || v.quantity().unit == "1")) return "a quantity without a unit";
  return std::nullopt;
}

Emitted write_leaf(DocumentBuilder& b, const std::string& namepath, const Value& v) {
  std::string_view type;
  std::optional<std::string> unit;
  std::string text;
  if (auto none = no_form(v)) {
    return refused(*none + " at '" + message_text(namepath) + "' has no tesk form that reads back as it");
  }
  if (v.is_instant()) {
    if (auto r = add_type_library(b, "std/time"); !r) return refused(printed(r.error()));
    type = instant_type(v.instant());
    text = written(v);
  } else if (v.is_duration()) {
    type = "float";
    unit = "s";
    text = duration_text(v.duration());
  } else if (v.is_quantity()) {
    const Quantity& q = v.quantity();
    type = "float";
    if (q.written && reads_as(q.written->number, q.written->unit, q)) {
      unit = q.written->unit;
      text = fixed_float(q.written->number);
    } else if (reads_as(q.magnitude, q.unit, q)) {
      // Read back in its base units: the same magnitude and unit.
      unit = q.unit;
      text = fixed_float(q.magnitude);
    } else {
      return refused("the unit '" + message_text(q.written ? q.written->unit : q.unit) + "' at '" +
                     message_text(namepath) + "' is no unit the tesk reader resolves");
    }
  } else if (v.is_list() || v.is_record()) {
    // Only empty ones come here: a JSON document ("[]" or "{}") embedded.
    if (auto r = add_type_library(b, "std/enc"); !r) return refused(printed(r.error()));
    type = "std/enc/json";
    text = v.is_list() ? "W10" : "e30";
  } else if (v.is_text()) {
    const std::string_view t = v.text();
    const bool plain = !t.starts_with('$') && t.find_first_of(std::string_view("\n\r\0", 3)) == std::string_view::npos;
    if (plain && utf8::valid(t)) {
      type = "str";
      text = t;
    } else {
      // A text no line carries travels base64url-embedded: as UTF-8 text, or
      // as the bytes it holds.
      if (auto r = add_type_library(b, "std/enc"); !r) return refused(printed(r.error()));
      type = utf8::valid(t) ? "std/enc/plain" : "std/enc/bin";
      text = encoding::base64_encode(t, encoding::kBase64UrlAlphabet, false);
    }
  } else {
    switch (v.kind()) {
      case ValueKind::Null: type = "null"; break;
      case ValueKind::Bool:
        type = "bool";
        text = v.bool_value() ? "true" : "false";
        break;
      case ValueKind::Int:
        type = "int";
        text = std::to_string(v.int_value());
        break;
      case ValueKind::Float:
        type = "float";
        text = value::float_text(v.float_value());
        break;
      default: return refused(value::kind_phrase(v) + " at '" + message_text(namepath) + "' has no tesk form");
    }
  }
  auto r = unit ? build_line(b, namepath, type, std::string_view(*unit), text) : build_line(b, namepath, type, std::nullopt, text);
  if (!r) return refused(printed(r.error()));
  return {};
}

bool non_empty_container(const Value& v) {
  return (v.is_list() && !v.list().empty()) || (v.is_record() && !v.record().empty());
}

// Walks the results with an explicit stack, so nesting of any depth writes
// without recursion. A record's field "k" is the namespace or field "k", a
// list the array "@k", which reads back as the list under the key "k"; list
// members are under their indexes, a record member as the namespace of its
// index, a list member as the array of its index. Non-empty records and
// lists are namespaces; everything else is one typed line.
class ResultWriter {
 public:
  explicit ResultWriter(DocumentBuilder& b) : b_(b) {}

  Emitted result(std::size_t n, const Value& v) {
    if (v.is_record() && !v.record().empty()) {
      push("/@results/" + std::to_string(n), v);
    } else if (v.is_record()) {
      if (auto r = write_leaf(b_, "/@results::" + std::to_string(n), v); !r) return r;
    } else {
      std::set<std::string, std::less<>> names;
      if (auto r = field("/@results/" + std::to_string(n), "value", v, names); !r) return r;
    }
    return drain();
  }

 private:
  struct Task {
    std::string path;
    const Value* value;
    std::size_t next = 0;
    std::set<std::string, std::less<>> names;  // a record's names so far
  };

  void push(std::string path, const Value& v) { stack_.push_back(Task{std::move(path), &v, 0, {}}); }

  Emitted field(const std::string& path, std::string_view key, const Value& v, std::set<std::string, std::less<>>& names) {
    if (auto why = bad_key(key)) return refused("the key '" + message_text(key) + "' in '" + message_text(path) + "': " + *why);
    if (!names.insert(std::string(key)).second) {
      return refused("two fields of '" + message_text(path) + "' read back as the one name '" + message_text(key) + "'");
    }
    if (non_empty_container(v)) {
      push(path + "/" + (v.is_list() ? array_piece(key) : name_piece(key)), v);
      return {};
    }
    // An empty list or record is a leaf whose value says which it is.
    return write_leaf(b_, path + "::" + name_piece(key), v);
  }

  Emitted drain() {
    while (!stack_.empty()) {
      Task& t = stack_.back();
      const std::size_t i = t.next++;
      if (t.value->is_list()) {
        const auto items = t.value->list();
        if (i >= items.size()) {
          stack_.pop_back();
          continue;
        }
        const Value& item = items[i];
        if (non_empty_container(item)) {
          const std::string index = std::to_string(i);
          push(t.path + "/" + (item.is_list() ? array_piece(index) : index), item);
        } else if (auto r = write_leaf(b_, t.path + "::" + std::to_string(i), item); !r) {
          return r;
        }
        continue;
      }
      const Record& fields = t.value->record();
      if (i >= fields.size()) {
        stack_.pop_back();
        continue;
      }
      // A deque keeps `t` in place while `field` pushes behind it.
      if (auto r = field(t.path, fields[i].name, fields[i].value, t.names); !r) return r;
    }
    return {};
  }

  DocumentBuilder& b_;
  std::deque<Task> stack_;
};

}  // namespace

std::expected<std::string, std::string> emit_results(const std::vector<Value>& results) {
  DocumentBuilder b;
  ResultWriter writer(b);
  for (std::size_t n = 0; n < results.size(); ++n) {
    if (auto r = writer.result(n, results[n]); !r) return std::unexpected(std::move(r.error()));
  }
  auto text = finish_canonical(b);
  if (!text) return std::unexpected("emitting tesk: " + printed(text.error()));
  return std::move(*text);
}

}  // namespace vesko::tesk
