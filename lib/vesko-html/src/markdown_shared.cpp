#include "vesko-html/src/markdown_shared.hpp"

#include <cmark-gfm.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "encoding/utf8.hpp"
#include "vesko-html/src/html_adapter.hpp"
#include "vesko-html/src/markdown_pieces.hpp"

namespace vesko::html {

namespace {

// Whether the byte at `i` is escaped by a backslash (an odd run before it).
bool escaped(std::string_view t, std::size_t i) {
  std::size_t n = 0;
  while (n < i && t[i - n - 1] == '\\') ++n;
  return n % 2 == 1;
}


// Each bracketed text of `t` that can be a label: between an unescaped "["
// and the next unescaped "]", with no other unescaped "[" or blank line
// inside, at most 999 bytes; `f(open, close)` with the brackets' places.
template <class F>
void each_label(std::string_view t, F&& f) {
  std::size_t open = std::string_view::npos;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (c != '[' && c != ']' && c != '\n') continue;
    if (c == '\n') {
      std::size_t j = i + 1;
      while (j < t.size() && (t[j] == ' ' || t[j] == '\t' || t[j] == '\r')) ++j;
      if (j < t.size() && t[j] == '\n') open = std::string_view::npos;
      continue;
    }
    if (escaped(t, i)) continue;
    if (t[i] == '[') {
      open = i;
    } else if (open != std::string_view::npos) {
      if (i - open <= 1000) f(open, i);
      open = std::string_view::npos;
    }
  }
}


// A destination written so that the parser reads it back unchanged: every
// ASCII punctuation escaped (and nothing else: a backslash before any other
// character is a backslash), between angle brackets.
std::string written_destination(std::string_view url) {
  std::string out = "<";
  for (char c : url) {
    if ((c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~')) {
      out.push_back('\\');
    }
    out.push_back(c);
  }
  return out + ">";
}

// A title written so that the parser reads it back unchanged: between
// double quotes, its backslashes and quotes escaped, its ampersands written
// as the entity (a title's entities are read).
std::string written_title(std::string_view title) {
  std::string out = "\"";
  for (char c : title) {
    if (c == '\\' || c == '"') out.push_back('\\');
    if (c == '&') {
      out.append("&amp;");
      continue;
    }
    out.push_back(c);
  }
  return out + "\"";
}

// Where each line of `t` starts, and one past its end.
std::vector<std::size_t> line_starts(std::string_view t) {
  std::vector<std::size_t> starts{0};
  for (std::size_t at = t.find('\n'); at != std::string_view::npos; at = t.find('\n', at + 1)) starts.push_back(at + 1);
  if (starts.back() != t.size()) starts.push_back(t.size());
  return starts;
}

// The text of lines `first` to `last` (from 1) of `t`, with its line feeds.
std::optional<std::string_view> lines_of(std::string_view t, const std::vector<std::size_t>& starts, std::size_t first,
                                         std::size_t last) {
  if (first == 0 || first >= starts.size()) return std::nullopt;
  const std::size_t end = starts[std::min(last, starts.size() - 1)];
  return t.substr(starts[first - 1], end - starts[first - 1]);
}


}  // namespace

std::size_t line_count(std::string_view t) { return static_cast<std::size_t>(std::count(t.begin(), t.end(), '\n')); }

// A label as the parser matches definitions and references: case folded,
// each run of white space one space, trimmed.
std::string label_key(std::string_view label) {
  std::string spaced;
  spaced.reserve(label.size());
  for (char c : label) {
    const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (space) {
      if (!spaced.empty() && spaced.back() != ' ') spaced.push_back(' ');
    } else {
      spaced.push_back(c);
    }
  }
  if (!spaced.empty() && spaced.back() == ' ') spaced.pop_back();
  bool ascii = true;
  for (char& c : spaced) {
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (ascii) return spaced;
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = 0;
  u_strFromUTF8(nullptr, 0, &n, spaced.data(), static_cast<int32_t>(spaced.size()), &status);
  std::vector<UChar> wide(static_cast<std::size_t>(n) + 1);
  status = U_ZERO_ERROR;
  u_strFromUTF8(wide.data(), n + 1, &n, spaced.data(), static_cast<int32_t>(spaced.size()), &status);
  std::vector<UChar> folded(static_cast<std::size_t>(n) * 3 + 1);
  status = U_ZERO_ERROR;
  const int32_t f = u_strFoldCase(folded.data(), static_cast<int32_t>(folded.size()), wide.data(), n,
                                  U_FOLD_CASE_DEFAULT, &status);
  if (U_FAILURE(status)) return spaced;
  std::string out;
  for (int32_t i = 0; i < f;) {
    UChar32 c;
    U16_NEXT(folded.data(), i, f, c);
    utf8::append(out, static_cast<char32_t>(c));
  }
  return out;
}


std::vector<std::string_view> definition_labels(std::string_view source) {
  std::vector<std::string_view> labels;
  std::unordered_set<std::string_view> seen;
  each_definition_label(source, [&](std::string_view label) {
    if (seen.insert(label).second) labels.push_back(label);
  });
  return labels;
}

std::string definition_lead(std::string_view source) {
  std::string lead;
  for (std::string_view label : definition_labels(source)) lead.append("[^").append(label).append("] ");
  if (!lead.empty()) lead.append("\n\n");
  return lead;
}


std::pair<std::uint32_t, bool> KeyTable::add(std::string_view key, std::string_view value) {
  if ((count_ + 1) * 4 > slots_.size() * 3) grow();
  std::size_t i = slot_of(key);
  if (slots_[i]) return {slots_[i] - 1, false};
  const auto at = static_cast<std::uint32_t>(arena_.size());
  const bool same = value == key;
  const auto size16 = [](std::size_t n) { return n < kSame ? static_cast<std::uint16_t>(n) : kLong; };
  const std::uint16_t sizes[2] = {size16(key.size()), same ? kSame : size16(value.size())};
  const std::uint32_t number = 0;
  arena_.append(reinterpret_cast<const char*>(&number), sizeof number).append(reinterpret_cast<const char*>(sizes), sizeof sizes);
  for (const std::size_t n : {key.size(), same ? std::size_t{0} : value.size()}) {
    if (n >= kSame) {
      const auto wide = static_cast<std::uint32_t>(n);
      arena_.append(reinterpret_cast<const char*>(&wide), sizeof wide);
    }
  }
  arena_.append(key);
  if (!same) arena_.append(value);
  slots_[i] = at + 1;
  ++count_;
  return {at, true};
}

std::optional<std::uint32_t> KeyTable::find(std::string_view key) const {
  if (slots_.empty()) return std::nullopt;
  const std::uint32_t s = slots_[slot_of(key)];
  return s ? std::optional<std::uint32_t>(s - 1) : std::nullopt;
}

std::uint32_t KeyTable::number(std::uint32_t e) const {
  std::uint32_t n;
  std::memcpy(&n, arena_.data() + e, sizeof n);
  return n;
}

void KeyTable::set_number(std::uint32_t e, std::uint32_t n) { std::memcpy(arena_.data() + e, &n, sizeof n); }

KeyTable::Entry KeyTable::entry(std::uint32_t e) const {
  std::uint16_t sizes[2];
  std::memcpy(sizes, arena_.data() + e + 4, sizeof sizes);
  std::size_t at = e + 8;
  const auto size_of = [&](std::uint16_t n) -> std::size_t {
    if (n != kLong) return n;
    std::uint32_t wide;
    std::memcpy(&wide, arena_.data() + at, sizeof wide);
    at += sizeof wide;
    return wide;
  };
  const std::size_t key_size = size_of(sizes[0]);
  const std::size_t value_size = sizes[1] == kSame ? key_size : size_of(sizes[1]);
  return Entry{at, key_size, sizes[1] == kSame ? at : at + key_size, value_size};
}

std::size_t KeyTable::slot_of(std::string_view key) const {
  // The hash scaled to the table rather than masked: a table sized to its
  // entries need not be a power of two.
  const std::size_t n = slots_.size();
  std::size_t i = static_cast<std::size_t>((static_cast<unsigned __int128>(std::hash<std::string_view>{}(key)) * n) >> 64);
  while (slots_[i] && this->key(slots_[i] - 1) != key) i = i + 1 == n ? 0 : i + 1;
  return i;
}

void KeyTable::reserve(std::size_t entries, std::size_t bytes) {
  if (count_ != 0) return;
  // Three quarters full at most, as `grow` keeps it, and no more room: a
  // power of two would leave up to half the slots more.
  const std::size_t n = std::max<std::size_t>(16, (entries + 1) * 4 / 3 + 1);
  if (n > slots_.size()) slots_.assign(n, 0);
  arena_.reserve(bytes);
}

void KeyTable::grow() {
  std::vector<std::uint32_t> old(std::max<std::size_t>(16, slots_.size() * 2), 0);
  old.swap(slots_);
  for (const std::uint32_t s : old) {
    if (s) slots_[slot_of(key(s - 1))] = s;
  }
}

std::optional<Shared> gather_shared(std::string_view markdown, std::size_t piece_bytes) {
  Shared shared;
  // The notes' lists are sized first from the lines that open with "[^"
  // (every definition read apart opens its line), so that they fill in
  // place: grown by doubling, each held its old and new rooms both, at the
  // text's peak. A definition of several lines still grows its lines.
  std::size_t opening = 0, label_bytes = 0, line_bytes = 0;
  for (std::size_t at = markdown.starts_with("[^") ? 0 : markdown.find("\n[^"); at != std::string_view::npos;
       at = markdown.find("\n[^", at + 1)) {
    const std::size_t begin = markdown[at] == '\n' ? at + 1 : at;
    const std::size_t end = std::min(markdown.find('\n', begin), markdown.size());
    const std::size_t close = markdown.substr(0, end).find(']', begin + 2);
    ++opening;
    line_bytes += end - begin + 3;  // its end, the blank line that ends it and the end it is kept with
    if (close != std::string_view::npos) label_bytes += close - begin - 2;
  }
  if (opening) {
    shared.definitions.reserve(opening);
    // An entry: its counts, the key and the label (mostly the key again).
    shared.notes.reserve(opening, opening * 8 + 2 * label_bytes);
    shared.note_lines.reserve(line_bytes);
  }
  bool fits = true;
  const auto learn = [&](std::string_view piece) {
    std::string lead;
    std::size_t lead_lines = 0;  // counted as the probes are written: recounting is quadratic
    std::unordered_map<std::size_t, std::string_view> probes;  // by the probe's line
    each_label(piece, [&](std::size_t open, std::size_t close) {
      const std::string_view label = piece.substr(open + 1, close - open - 1);
      if (close + 1 >= piece.size() || piece[close + 1] != ':' || label.starts_with('^') || is_blank(label)) return;
      probes.emplace(lead_lines + 1, label);
      lead.append("[").append(label).append("]\n\n");
      lead_lines += line_count(label) + 2;
    });
    const std::string notes = definition_lead(piece);
    lead += notes;
    lead_lines += line_count(notes);
    std::vector<std::size_t> starts;  // the piece's lines, found once a definition needs them
    const bool done = with_markdown_tree(
        piece,
        [&](cmark_node* root) {
          for (cmark_node* n = cmark_node_first_child(root); n; n = cmark_node_next(n)) {
            const auto line = static_cast<std::size_t>(std::max(0, cmark_node_get_start_line(n)));
            if (cmark_node_get_type(n) == CMARK_NODE_FOOTNOTE_DEFINITION) {
              const int end = cmark_node_get_end_line(n);
              if (line <= lead_lines || end < static_cast<int>(line)) {
                fits = false;
                return;
              }
              if (starts.empty()) starts = line_starts(piece);
              const auto text = lines_of(piece, starts, line - lead_lines, static_cast<std::size_t>(end) - lead_lines);
              // A definition that opens its line; one inside another
              // block would not read alone as it reads there.
              if (!text || !text->starts_with("[^")) {
                fits = false;
                return;
              }
              const std::string_view label = text->substr(2, text->find(']') - 2);
              const NoteDefinition d{shared.notes.add(label_key(label), label).first,
                                     static_cast<std::uint32_t>(shared.note_lines.size()),
                                     static_cast<std::uint32_t>(text->size() + 1)};
              if (shared.note_lines.size() + d.size > 0xFFFFFFFFu) {
                fits = false;
                return;
              }
              shared.note_lines.append(*text).append("\n");
              shared.definitions.push_back(d);
              continue;
            }
            if (line > lead_lines || cmark_node_get_type(n) != CMARK_NODE_PARAGRAPH) continue;
            const auto probe = probes.find(line);
            cmark_node* link = cmark_node_first_child(n);
            if (probe == probes.end() || !link || cmark_node_get_type(link) != CMARK_NODE_LINK) continue;
            const char* url = cmark_node_get_url(link);
            const char* title = cmark_node_get_title(link);
            std::string value = std::string(probe->second).append(1, '\0').append(url ? url : "");
            if (title && *title) value.append(1, '\0').append(title);
            shared.links.add(label_key(probe->second), value);
          }
        },
        kMaxNestingDepth, lead);
    return done && fits;
  };
  // Only the blocks that may hold a definition are parsed here: the text is
  // cut wherever it can be, and each run of blocks holding "]:" (up to a
  // piece's size) is parsed alone, so a text of notes is not parsed twice.
  std::size_t from = 0, run = 0;  // the run of blocks to parse is [run, from)
  bool learnt = true;
  each_cut(markdown, 1, [&](const Cut& cut) {
    if (cut.head) return true;
    const bool holds = markdown.substr(from, cut.at - from).find("]:") != std::string_view::npos;
    if ((!holds && run < from) || (holds && from - run >= piece_bytes)) {
      if (!(learnt = learn(markdown.substr(run, from - run)))) return false;
      run = from;
    }
    if (!holds) run = cut.at;
    from = cut.at;
    return true;
  });
  if (!learnt) return std::nullopt;
  if (run < from && !learn(markdown.substr(run, from - run))) return std::nullopt;
  // Every note defined has its label written as a definition: number it
  // where it first comes (0: not yet). The numbers only order the notes, so
  // a label written again counts too, and no set of the labels seen (some
  // sixty bytes a note, at the start of the model's growth) is kept.
  std::uint32_t position = 0;
  each_definition_label(markdown, [&](std::string_view label) {
    ++position;
    if (const auto e = shared.notes.find(label_key(label)); e && !shared.notes.number(*e)) shared.notes.set_number(*e, position);
  });
  for (const NoteDefinition& d : shared.definitions) {
    if (!shared.notes.number(d.key)) return std::nullopt;
  }
  return shared;
}

std::string shared_lead(const Shared& shared, std::string_view piece, const std::unordered_set<std::uint32_t>& except,
                        bool numbered_notes) {
  std::string lead;
  std::unordered_set<std::uint32_t> seen_notes, seen_links;
  each_label(piece, [&](std::size_t open, std::size_t close) {
    std::string_view label = piece.substr(open + 1, close - open - 1);
    const bool note = label.starts_with('^');
    if (note) label.remove_prefix(1);
    const std::string key = label_key(label);
    if (note) {
      const auto e = shared.notes.find(key);
      if (!e || except.contains(*e) || !seen_notes.insert(*e).second) return;
      lead.append("[^").append(shared.notes.value(*e)).append("]: ");
      lead.append(numbered_notes ? std::to_string(*e) : std::string(".")).append("\n\n");
    } else {
      const auto e = shared.links.find(key);
      if (!e || !seen_links.insert(*e).second) return;
      const std::string_view def = shared.links.value(*e);
      const std::size_t nul = def.find('\0'), title = def.find('\0', nul + 1);
      lead.append("[").append(def.substr(0, nul)).append("]: ");
      lead.append(written_destination(def.substr(nul + 1, title == std::string_view::npos ? title : title - nul - 1)));
      if (title != std::string_view::npos) lead.append(" ").append(written_title(def.substr(title + 1)));
      lead.append("\n\n");
    }
  });
  return lead;
}

}  // namespace vesko::html
