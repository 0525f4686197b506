/*
 * Turns a tesk text into the flat wesk form, one annotated `path::field=value` line per value, and
 * turns wesk into besk by replacing each field reference with its value. Compiler::run lexes the
 * text and hands the lines in order to Compiler::line, which keeps directives, moves the current
 * path, stores metadata or writes data lines. Metadata waits in the pending members until the next
 * assignment or splat has written its lines. Variables, accumulators and templates have to be
 * defined above their use. denormalize reads the lines that compile made and resolves references
 * against the fields above them; read_project_config runs both in a row.
 */
#include "tesk/src/compiler.hpp"

#include <algorithm>
#include <unordered_map>

#include "tesk/src/check.hpp"
#include "tesk/src/config.hpp"
#include "tesk/src/lexer.hpp"
#include "tesk/src/schema.hpp"
#include "tesk/src/table.hpp"
#include "tesk/src/unit.hpp"
#include "tesk/src/chars.hpp"

namespace vesko::tesk {

namespace {

// Names after `$.` in a value end at the first character outside this set. '-' is outside it, so
// `$.a-b` reads as the variable a followed by the text "-b".
bool is_word_char(char c) { return is_alpha(c) || is_digit(c) || c == '_'; }

// Split at every `c`, empty pieces kept; no quoting applies.
std::vector<std::string_view> split_all(std::string_view t, char c) {
  // The result holds at least one piece: an empty text gives one empty view, and "a||b" gives "a",
  // "" and "b". The pieces are views into `t` and last as long as its storage.
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = t.find(c, start);
    if (at == std::string_view::npos) {
      out.push_back(t.substr(start));
      return out;
    }
    out.push_back(t.substr(start, at - start));
    start = at + 1;
  }
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Starts with `word`, then ends or goes on with a blank.
bool starts_with_word(std::string_view t, std::string_view word) {
  // The blank test keeps a longer word from matching its prefix: ".!wesk2" does not start with the
  // word ".!wesk".
  return t.starts_with(word) && (t.size() == word.size() || is_blank(t[word.size()]));
}

// The figures in this message are plain text, while output_limit works from kMinOutputLimit and
// kOutputGrowth. A change to those constants has to be carried over here.
TeskError limit_error(std::size_t limit) {
  return other_error("tesk output passes its limit of " + std::to_string(limit) +
                     " bytes (64 MiB or 16 times the input, whichever is larger)");
}

// A provenance id or fragment: [A-Za-z0-9_][A-Za-z0-9_-]*.
bool is_provenance_id(std::string_view t) {
  if (t.empty() || !is_word_char(t[0])) return false;
  return std::all_of(t.begin(), t.end(), [](char c) { return is_word_char(c) || c == '-'; });
}

// An entry is id, id@instant, id#fragment or id@instant#fragment. The fragment is cut off first,
// at the last '#', so an '@' inside it is not taken for the start of an instant; is_provenance_id
// then refuses it there.
bool valid_provenance_entry(std::string_view item) {
  const std::size_t hash = item.rfind('#');
  if (hash != std::string_view::npos) {
    if (!is_provenance_id(item.substr(hash + 1))) return false;
    item = item.substr(0, hash);
  }
  const std::size_t at = item.find('@');
  if (at == std::string_view::npos) return is_provenance_id(item);
  return is_provenance_id(item.substr(0, at)) && is_provenance_instant(item.substr(at + 1));
}

// Entries are joined by ';', and the last item may be a count such as "+3". "a;b;+3" passes; "+3"
// alone fails because at least one entry must precede it, and an empty text fails because its
// single empty item is no id.
bool valid_provenance_line(std::string_view p) {
  std::vector<std::string_view> items;
  std::size_t start = 0;
  while (true) {
    const std::size_t semi = p.find(';', start);
    items.push_back(p.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start));
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  // Number of items to check as entries. For "a;+2" there are two items and the trailing count is
  // left out, so one is checked. A '+' item anywhere else stays in and fails as an id.
  std::size_t checked = items.size();
  if (items.back().starts_with('+')) {
    const std::string_view digits = items.back().substr(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_digit) || items.size() < 2) return false;
    checked -= 1;
  }
  for (std::size_t i = 0; i < checked; ++i) {
    if (!valid_provenance_entry(items[i])) return false;
  }
  return true;
}

// Rewrites the instants through normalize_instant and copies ids, fragments and a '+' count as
// they stand. It does no checking; meta runs valid_provenance_line on a '?' line before storing
// it.
std::string render_provenance(std::string_view p) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t semi = p.find(';', start);
    std::string_view item = p.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
    // Past the first item `start` is at least 1, even when that item was empty, so this puts a
    // separator between items and none in front.
    if (start > 0) out += ';';
    if (item.starts_with('+')) {
      out += item;
    } else {
      std::string_view fragment;
      bool has_fragment = false;
      // Cut in the same order as in valid_provenance_entry, fragment before instant, so that both
      // functions see the same parts.
      if (const std::size_t hash = item.rfind('#'); hash != std::string_view::npos) {
        fragment = item.substr(hash + 1);
        has_fragment = true;
        item = item.substr(0, hash);
      }
      if (const std::size_t at = item.find('@'); at != std::string_view::npos) {
        out += item.substr(0, at);
        out += '@';
        out += normalize_instant(item.substr(at + 1));
      } else {
        out += item;
      }
      if (has_fragment) {
        out += '#';
        out += fragment;
      }
    }
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  return out;
}

// Order in which render_annotation writes constraint items: pattern, range, enum, length, span,
// then the rest. Items of equal rank keep their written order because the sort there is stable.
int item_rank(const ConstraintItem& item) {
  if (std::holds_alternative<PatternItem>(item)) return 0;
  if (std::holds_alternative<RangeItem>(item)) return 1;
  if (std::holds_alternative<EnumItem>(item)) return 2;
  if (std::holds_alternative<LengthItem>(item)) return 3;
  if (std::holds_alternative<SpanItem>(item)) return 4;
  return 5;
}

// An open section or namespace: its segments are the end of the compiler's
// one current path, from `base` on, so that nesting costs no copy of it.
struct Scope {
  bool section = false;
  // Length of the path before this scope added its segments. With two segments in place, opening
  // c/d stores 2, and closing cuts the path from four segments back to two.
  std::size_t base = 0;
};

// The is_transparent mark, together with std::equal_to<>, lets find take a string_view without
// building a std::string for each lookup.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
template <class V>
using TextMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

// One object serves one text: run resets neither the counters nor the variables nor the lines that
// it collects. An error from any step ends the run and is handed back as its result.
class Compiler {
 public:
  Compiler(ResolutionContext& context, std::size_t limit) : context_(context), limit_(limit) {}

  Result<std::string> run(std::string_view text);

 private:
  Result<void> line(const LexedLine& l);
  Result<void> directive(std::string_view t);
  Result<void> open_section(std::string_view payload);
  Result<void> open_namespace(std::string_view payload);
  Result<void> meta(std::string_view t);
  Result<void> assignment(std::string_view k, std::string_view v);
  Result<void> splat(std::string_view name);

  Result<std::string> variable_value(std::string_view v);
  Result<std::string> expand_value(std::string_view v);
  Result<std::vector<std::string>> item_values(std::string_view v);
  Result<std::vector<std::pair<std::string, std::string>>> record_pairs(std::string_view v);
  Result<void> emit_record(const std::vector<std::string>& path, std::string_view v);
  Result<void> emit_pair(const std::vector<std::string>& path, std::string_view key, std::string_view value);
  Result<void> write_line(const std::vector<std::string>& path, std::string_view field, std::string_view value);
  Result<void> map_entries(std::string_view k, std::string_view v);
  Result<Annotation> line_annotation(std::string_view value);
  Result<void> check_unit(const std::string& unit);
  Result<std::optional<std::string>> rewrite_unit_aliases(const std::string& unit);
  Result<void> charge(std::size_t bytes);
  std::uint64_t next_index(const std::string& path);
  std::vector<std::string> current_path() const { return path_; }
  // Needs an open scope, since back() on an empty vector is undefined; the callers test scopes_
  // first.
  void pop_scope() {
    path_.resize(scopes_.back().base);
    scopes_.pop_back();
  }
  // Called once an assignment has written everything it produces, not after each line, so that all
  // elements of a list or record carry the same metadata.
  void clear_pending() {
    pending_annotation_.reset();
    pending_provenance_.reset();
  }

  // Held by reference, so the context has to outlive the compiler.
  ResolutionContext& context_;
  std::size_t limit_;
  // Bytes charged so far. The sum does not shrink: a variable that is given a new value has paid
  // for both texts.
  std::size_t produced_ = 0;

  // Set once every import has been read, so the libraries are asked at the first unit check and
  // not again for later annotations.
  bool unit_names_loaded_ = false;
  UnitNames imported_unit_names_;
  bool unit_aliases_loaded_ = false;
  std::map<std::string, std::string, std::less<>> imported_unit_aliases_;
  // Libraries from `.!types` lines, searched when an `&name` annotation is qualified. The
  // directive itself does not reach the output.
  std::vector<std::string> type_libraries_;
  std::vector<std::string> unit_imports_;
  // Pairs from `.!registry` lines in source order, duplicates kept, passed along with each library
  // lookup.
  RegistryPairs registry_;
  // Finished output lines without their newline: kept directives and data lines, in source order.
  std::vector<std::string> lines_;
  // The `.!schema:` lines, held apart because a namespace may open after data has been written,
  // while run puts them ahead of the data.
  std::vector<std::string> header_lines_;
  std::vector<Scope> scopes_;
  // Segments of all open scopes, outermost first. It changes together with scopes_: each scope's
  // base marks where its own part begins.
  std::vector<std::string> path_;
  // At most one annotation and one provenance text wait at a time; a second one before the target
  // is an error.
  std::optional<Annotation> pending_annotation_;
  std::optional<std::string> pending_provenance_;
  // Values in plain form, with `$$` already reduced to `$`. expand_value doubles the sign again
  // when it inserts one.
  TextMap<std::string> variables_;
  // Elements already went through expand_value when they were added, so they are written without
  // another expansion.
  TextMap<std::vector<std::string>> accumulators_;
  // Key and value pairs with the values expanded at definition. A field reference in a template is
  // therefore bound to the path that was open there, not to the one where the template is used.
  TextMap<std::vector<std::pair<std::string, std::string>>> templates_;
  // Next free index by path text. Entries outlive the scope that made them, so an array continued
  // further down goes on counting.
  TextMap<std::uint64_t> counters_;
  // Union candidates' schema texts, parsed: one resolution per candidate
  // and item list in a compilation. None: the candidate accepts any value.
  TextMap<std::optional<std::vector<ConstraintItem>>> schemas_;
  std::uint64_t line_ = 0;
  // Set by `.!verbatim`: values are then copied without expansion, and variables, accumulators,
  // templates and splats are refused.
  bool verbatim_ = false;
  // Set by the first scope, data, metadata or splat line. From then on `.!verbatim` is too late.
  bool content_seen_ = false;
};

// Counts bytes before they are stored, newline included for lines, so the total stays bounded even
// for text that is kept in memory and not written out.
Result<void> Compiler::charge(std::size_t bytes) {
  produced_ += bytes;
  if (produced_ > limit_) return std::unexpected(limit_error(limit_));
  return {};
}

// The first call for a path gives 0, the next 1. Repeated sections, appended values and list
// elements all draw from the same map, so two forms that add to one path share one sequence.
std::uint64_t Compiler::next_index(const std::string& path) {
  auto it = counters_.find(path);
  if (it == counters_.end()) it = counters_.emplace(path, 0).first;
  return it->second++;
}

Result<std::string> Compiler::run(std::string_view text) {
  auto lexed = lex(text, LexMode::DocumentMode);
  if (!lexed) return std::unexpected(TeskError(lexed.error()));
  for (const LexedLine& l : *lexed) {
    line_ = l.line;
    if (auto r = line(l); !r) return std::unexpected(std::move(r.error()));
  }
  // Metadata on the last lines has nothing to attach to.
  if (pending_annotation_ || pending_provenance_) return std::unexpected(app_error(AppCode::MetadataWithoutTarget));
  std::size_t at = 0;
  // Counts the directives that lead lines_, so that the schema lines can go after them and before
  // the first data line. With ".!units u" followed by data, `at` is 1. Without schema lines it
  // stays 0 and the order is left as collected.
  if (!header_lines_.empty()) {
    while (at < lines_.size()) {
      const std::string_view t = trim_blanks(lines_[at]);
      if (!t.starts_with(".!") && !t.starts_with(".?")) break;
      ++at;
    }
  }
  // 7 is the length of ".!wesk" with its newline; each other line adds its own newline. The sum is
  // exact, so the output is allocated once.
  std::size_t total = 7;
  for (const auto& l : lines_) total += l.size() + 1;
  for (const auto& l : header_lines_) total += l.size() + 1;
  std::string out;
  out.reserve(total);
  out += ".!wesk\n";
  auto put = [&out](const std::string& l) {
    out += l;
    out += '\n';
  };
  for (std::size_t i = 0; i < at; ++i) put(lines_[i]);
  for (const auto& h : header_lines_) put(h);
  for (std::size_t i = at; i < lines_.size(); ++i) put(lines_[i]);
  return out;
}

Result<void> Compiler::line(const LexedLine& l) {
  const LineKind& k = l.kind;
  switch (k.type) {
    case LineType::Blank:
    case LineType::Comment:
    case LineType::Doc:
      // Metadata has to stand directly above its target: a blank, comment or doc line in between
      // is an error.
      if (pending_annotation_ || pending_provenance_) return std::unexpected(app_error(AppCode::MetadataWithoutTarget));
      return {};
    case LineType::Decl: return directive(k.text);
    case LineType::SectionOpen: content_seen_ = true; return open_section(k.text);
    case LineType::SectionClose:
      // Acts when the innermost scope is a section. With a namespace innermost, or nothing open,
      // the line changes nothing; NsClose below mirrors this.
      if (!scopes_.empty() && scopes_.back().section) pop_scope();
      return {};
    case LineType::NsOpen: content_seen_ = true; return open_namespace(k.text);
    case LineType::NsClose:
      if (!scopes_.empty() && !scopes_.back().section) pop_scope();
      return {};
    case LineType::Content: content_seen_ = true; return assignment(k.text, k.value);
    case LineType::Meta: content_seen_ = true; return meta(k.text);
    case LineType::VarSplat: content_seen_ = true; return splat(k.text);
  }
  return {};
}

// Sorts directives into those consumed here and those copied on. `.!tesk` is dropped because run
// writes its own `.!wesk` line, the names of other formats are errors, and whatever reaches the
// end is kept in the output, unknown directives included.
Result<void> Compiler::directive(std::string_view t) {
  if (starts_with_word(t, ".!tesk")) return {};
  for (std::string_view kind : {"wesk", "besk", "yesk", "xesk", "pesk", "jesk", "uesk", "oesk"}) {
    // The size test has to come first: substr(2) throws on a text shorter than two characters.
    if (t.size() >= 2 + kind.size() && t.substr(2, kind.size()) == kind && t.starts_with(".!") &&
        starts_with_word(t, std::string(".!") + std::string(kind))) {
      return std::unexpected(TeskError(LexErrorAt{LexCode::FormatKind, line_}));
    }
  }
  // Returns before the common tail, so the line is not copied. Named types are qualified during
  // compilation.
  if (t.starts_with(".!types")) {
    const std::string_view rest = trim_blanks(t.substr(7));
    if (!rest.empty()) type_libraries_.emplace_back(rest);
    return {};
  }
  if (t.starts_with(".!units")) {
    const std::string_view rest = trim_blanks(t.substr(7));
    if (!rest.empty()) unit_imports_.emplace_back(rest);
  } else if (t.starts_with(".!verbatim")) {
    // Takes no argument and may stand once, above all data, because lines handled earlier would
    // have been expanded.
    if (!trim_blanks(t.substr(10)).empty() || verbatim_ || content_seen_) {
      return std::unexpected(app_error(AppCode::VerbatimContext));
    }
    verbatim_ = true;
  } else if (t.starts_with(".!registry")) {
    const std::string_view rest = trim_blanks(t.substr(10));
    // Split at the first '=', so the value may hold more of them: "a=b=c" gives a and "b=c".
    // Without '=' no pair is added, though the line is still copied.
    if (const std::size_t eq = rest.find('='); eq != std::string_view::npos) {
      registry_.emplace_back(std::string(rest.substr(0, eq)), std::string(rest.substr(eq + 1)));
    }
  }
  if (auto c = charge(t.size() + 1); !c) return c;
  lines_.emplace_back(t);
  return {};
}

// Opens one element of a section array. An open section that is innermost is closed first, so
// sections in a row are siblings, while a section inside a namespace extends the namespace's path.
Result<void> Compiler::open_section(std::string_view payload) {
  const auto words = split_words(payload);
  const std::string_view first = words.empty() ? std::string_view{} : words[0];
  if (!scopes_.empty() && scopes_.back().section) pop_scope();
  auto segments = path_segments(first);
  if (!segments) return std::unexpected(std::move(segments.error()));
  const std::size_t base = path_.size();
  for (auto& s : *segments) path_.push_back(std::move(s));
  // The index is counted under the path that already holds the section's name but not yet the
  // number. The second section job inside namespace app gets the path /app/job/1, and `base` lies
  // before both job and 1, so closing removes the two together.
  const std::uint64_t index = next_index(path_text(path_));
  path_.push_back(std::to_string(index));
  scopes_.push_back(Scope{true, base});
  return {};
}

// Adds its segments below whatever is open, without closing anything. A second word `schema:name`
// ties the resulting path to a schema.
Result<void> Compiler::open_namespace(std::string_view payload) {
  const auto words = split_words(payload);
  const std::string_view first = words.empty() ? std::string_view{} : words[0];
  auto segments = path_segments(first);
  if (!segments) return std::unexpected(std::move(segments.error()));
  std::vector<std::string> full = std::move(*segments);
  for (std::string_view w : words) {
    if (!w.starts_with("schema:")) continue;
    const std::string_view name = w.substr(7);
    // The schema form admits exactly two words, the path and `schema:name`, and a name that is not
    // empty and holds no '|'.
    if (name.empty() || name.find('|') != std::string_view::npos || words.size() != 2) {
      return std::unexpected(app_error(AppCode::SchemaDelegation));
    }
    // The line moves to the head of the output, outside any scope, so it has to spell the whole
    // path. In scope /a, opening b with `schema:s` gives ".!schema:/a/b s".
    std::vector<std::string> whole = path_;
    whole.insert(whole.end(), full.begin(), full.end());
    std::string text = ".!schema:" + path_text(whole) + " " + std::string(name);
    // Reopening the same namespace with the same schema writes and charges the line once.
    if (std::find(header_lines_.begin(), header_lines_.end(), text) == header_lines_.end()) {
      if (auto c = charge(text.size() + 1); !c) return c;
      header_lines_.push_back(std::move(text));
    }
    break;
  }
  // Recorded before the segments are added; taken afterwards, the base would leave them in the
  // path on closing.
  scopes_.push_back(Scope{false, path_.size()});
  for (auto& s : full) path_.push_back(std::move(s));
  return {};
}

// Accepts a unit that is built in or named by an import. The names of all imports are merged into
// one set at the first call, and a library that fails to load fails the check.
Result<void> Compiler::check_unit(const std::string& unit) {
  if (!unit_names_loaded_) {
    for (const auto& lib : unit_imports_) {
      auto names = context_.unit_names(lib, registry_);
      if (!names) return std::unexpected(std::move(names.error()));
      imported_unit_names_.insert(names->begin(), names->end());
    }
    unit_names_loaded_ = true;
  }
  if (!is_known_unit(unit, &imported_unit_names_)) {
    return std::unexpected(
        other_error("unknown unit '" + message_text(unit) + "' (not built-in, not defined by any .!units import)"));
  }
  return {};
}

// An empty optional means that the unit stays as written; without imports or aliases that is
// decided before any renaming is tried.
Result<std::optional<std::string>> Compiler::rewrite_unit_aliases(const std::string& unit) {
  if (unit_imports_.empty()) return std::optional<std::string>{};
  if (!unit_aliases_loaded_) {
    for (const auto& lib : unit_imports_) {
      auto aliases = context_.unit_aliases(lib, registry_);
      if (!aliases) return std::unexpected(std::move(aliases.error()));
      // When two imports define the same alias, the later import wins.
      for (auto& [k, v] : *aliases) imported_unit_aliases_.insert_or_assign(k, v);
    }
    unit_aliases_loaded_ = true;
  }
  if (imported_unit_aliases_.empty()) return std::optional<std::string>{};
  return rename_unit_atoms(unit, imported_unit_aliases_);
}

// Stores metadata for the next target, chosen by the first character: '!' is a full annotation,
// '&' a named type with optional constraints, '?' a provenance list. Nothing is written here.
Result<void> Compiler::meta(std::string_view t) {
  if (t.empty()) return {};
  const char c = t[0];
  if (c == '!') {
    if (pending_annotation_) return std::unexpected(app_error(AppCode::MetadataWithoutTarget));
    auto a = parse_annotation(t);
    if (!a) return std::unexpected(other_error("bad annotation: " + message_text(t)));
    // Provenance may come inside the annotation or on its own '?' line, but not both. This covers
    // the '?' line coming first; the test in the '?' branch covers the other order.
    if (a->provenance && pending_provenance_) return std::unexpected(app_error(AppCode::MetadataWithoutTarget));
    if (a->unit) {
      // The unit is checked as the document spells it and renamed afterwards. The alternatives of
      // a union go through the same two steps.
      if (auto r = check_unit(*a->unit); !r) return r;
      auto renamed = rewrite_unit_aliases(*a->unit);
      if (!renamed) return std::unexpected(std::move(renamed.error()));
      if (*renamed) a->unit = std::move(**renamed);
    }
    for (Alternative& alt : a->alternatives) {
      if (!alt.unit) continue;
      if (auto r = check_unit(*alt.unit); !r) return r;
      auto renamed = rewrite_unit_aliases(*alt.unit);
      if (!renamed) return std::unexpected(std::move(renamed.error()));
      if (*renamed) alt.unit = std::move(**renamed);
    }
    pending_annotation_ = std::move(*a);
    return {};
  }
  // The name runs to the first blank and the rest is read as constraints. `.!types` lines count
  // for the lookup only when they stand above this line.
  if (c == '&') {
    if (pending_annotation_) return std::unexpected(app_error(AppCode::MetadataWithoutTarget));
    std::size_t end = 1;
    while (end < t.size() && !is_blank(t[end])) ++end;
    const std::string_view name = t.substr(1, end - 1);
    auto type = qualify_named_type(name, type_libraries_, context_, registry_);
    if (!type) return std::unexpected(std::move(type.error()));
    Annotation a;
    a.type_name = std::move(*type);
    const std::string_view rest = trim_blanks(t.substr(end));
    if (!rest.empty()) {
      auto items = parse_constraints(rest);
      if (!items) return std::unexpected(other_error("bad annotation items: " + message_text(t)));
      for (auto& item : *items) {
        // What follows the name can narrow the type but not replace it, so span, base and type
        // reference items are refused.
        if (std::holds_alternative<SpanItem>(item)) {
          return std::unexpected(other_error("span constraints are not valid in a data annotation: " + message_text(t)));
        }
        if (std::holds_alternative<BaseItem>(item) || std::holds_alternative<TypeRefItem>(item)) {
          return std::unexpected(
              other_error("only constraint items may follow &" + message_text(name) + ": " + message_text(t)));
        }
        a.constraints.push_back(std::move(item));
      }
    }
    pending_annotation_ = std::move(a);
    return {};
  }
  if (c == '?') {
    if (pending_provenance_ || (pending_annotation_ && pending_annotation_->provenance)) {
      return std::unexpected(app_error(AppCode::MetadataWithoutTarget));
    }
    // Stored without the leading '?', which render_annotation puts back.
    const std::string_view p = t.substr(1);
    if (!valid_provenance_line(p)) return std::unexpected(other_error("invalid provenance annotation: " + message_text(t)));
    pending_provenance_ = std::string(p);
    return {};
  }
  return {};
}

// Picks the annotation for one value. Without a union the pending one is returned unchanged, or an
// empty one that renders as "!str". For a union the candidates are tried in written order, the
// first that accepts the value wins, and none accepting is a TypeMismatch.
Result<Annotation> Compiler::line_annotation(std::string_view value) {
  if (!pending_annotation_) return Annotation{};
  const Annotation& pending = *pending_annotation_;
  if (pending.alternatives.empty()) return pending;
  auto accepts = [&](const std::string& name, const std::vector<ConstraintItem>& items) -> Result<bool> {
    // The cache key is the name and each rendered item, closed by a NUL each, so that neighbouring
    // parts cannot run together into the key of another candidate.
    std::string key = name;
    key += '\0';
    for (const auto& item : items) {
      key += render_item(item);
      key += '\0';
    }
    auto it = schemas_.find(key);
    if (it == schemas_.end()) {
      auto e = alternative_schema(name, items, context_, registry_);
      if (!e) return std::unexpected(std::move(e.error()));
      std::optional<std::vector<ConstraintItem>> parsed;
      const std::string& s = *e;
      // A schema text counts as a list when it reads name(items) with something between the
      // parentheses. For the name int, "int(x)" has 6 characters, more than 3 + 2, and substr(4,
      // 1) gives "x"; "int()" has 5 and is left as accepting any value.
      if (s.size() > name.size() + 2 && s.starts_with(name) && s[name.size()] == '(' && s.back() == ')') {
        auto items_parsed = parse_constraints(std::string_view(s).substr(name.size() + 1, s.size() - name.size() - 2));
        if (!items_parsed) return std::unexpected(other_error("unloadable union alternative: " + message_text(name)));
        parsed = std::move(*items_parsed);
      }
      // The earlier find gave end(), so the iterator is taken from emplace. The key is moved here,
      // after its last use.
      it = schemas_.emplace(std::move(key), std::move(parsed)).first;
    }
    if (!it->second) return true;
    return check_list(*it->second, value, context_.patterns());
  };
  auto chosen = [&](const std::string& name, const std::vector<ConstraintItem>& items,
                    const std::optional<std::string>& unit) {
    Annotation a;
    a.type_name = name;
    a.constraints = items;
    a.unit = unit;
    // Provenance belongs to the whole union and passes to whichever candidate wins.
    a.provenance = pending.provenance;
    return a;
  };
  auto first = accepts(pending.type_name, pending.constraints);
  if (!first) return std::unexpected(std::move(first.error()));
  if (*first) return chosen(pending.type_name, pending.constraints, pending.unit);
  for (const Alternative& alt : pending.alternatives) {
    auto ok = accepts(alt.type_name, alt.constraints);
    if (!ok) return std::unexpected(std::move(ok.error()));
    if (*ok) return chosen(alt.type_name, alt.constraints, alt.unit);
  }
  return std::unexpected(app_error(AppCode::TypeMismatch));
}

// Writes one data line. With the annotation int, path {app}, field port and value 80 it is
// "!int'/app::port=80"; with an empty path it is "!int'::port=80". denormalize cuts lines at these
// same marks and uses "/app::port" as the key.
Result<void> Compiler::write_line(const std::vector<std::string>& path, std::string_view field, std::string_view value) {
  // Asked for each value, so elements of one list under a union may end up with different types.
  auto a = line_annotation(value);
  if (!a) return std::unexpected(std::move(a.error()));
  std::string out = render_annotation(*a, pending_provenance_);
  out += '\'';
  out += path_text(path);
  out += "::";
  out += field;
  out += '=';
  out += value;
  if (auto c = charge(out.size() + 1); !c) return c;
  lines_.push_back(std::move(out));
  return {};
}

// Expands a variable's own definition, where `$$` and `$.name` are allowed. Since names are
// replaced at once by their current text, a variable cannot contain itself, and changing one later
// leaves those built from it as they were.
Result<std::string> Compiler::variable_value(std::string_view v) {
  std::string out;
  std::size_t i = 0;
  while (i < v.size()) {
    const std::size_t dollar = v.find('$', i);
    if (dollar == std::string_view::npos) {
      out += v.substr(i);
      break;
    }
    out += v.substr(i, dollar - i);
    if (dollar + 1 < v.size() && v[dollar + 1] == '$') {
      out += '$';
      i = dollar + 2;
    } else if (dollar + 1 < v.size() && v[dollar + 1] == '.') {
      std::size_t end = dollar + 2;
      while (end < v.size() && is_word_char(v[end])) ++end;
      const std::string_view name = v.substr(dollar + 2, end - dollar - 2);
      const auto it = variables_.find(name);
      if (name.empty() || it == variables_.end()) return std::unexpected(app_error(AppCode::UndefinedReference));
      out += it->second;
      i = end;
    } else {
      return std::unexpected(
          other_error("field references are not allowed in a variable definition: " + message_text(v)));
    }
    // Tested in every round, because definitions that use the previous one twice double in size
    // from line to line.
    if (out.size() > limit_) return std::unexpected(limit_error(limit_));
  }
  return out;
}

// Brings a value into its wesk form: `$.name` is replaced, `$$` stays escaped, and field
// references stay references but are spelled from the root. denormalize undoes the escapes and
// resolves the references later.
Result<std::string> Compiler::expand_value(std::string_view v) {
  if (verbatim_) return std::string(v);
  // A whole accumulator or template is not a single text. item_values and record_pairs take these
  // forms before calling here, so what still arrives stands in the wrong place.
  if (v.size() > 2 && (v.starts_with("$@.") || v.starts_with("$/."))) {
    return std::unexpected(app_error(AppCode::VariableContext));
  }
  std::string out;
  std::size_t i = 0;
  while (i < v.size()) {
    const std::size_t dollar = v.find('$', i);
    if (dollar == std::string_view::npos) {
      out += v.substr(i);
      break;
    }
    out += v.substr(i, dollar - i);
    const std::string_view after = v.substr(dollar + 1);
    if (after.starts_with('$')) {
      out += "$$";
      i = dollar + 2;
    } else if (after.starts_with('.')) {
      std::size_t end = 1;
      while (end < after.size() && is_word_char(after[end])) ++end;
      const std::string_view name = after.substr(1, end - 1);
      const auto it = variables_.find(name);
      if (name.empty() || it == variables_.end()) return std::unexpected(app_error(AppCode::UndefinedReference));
      // A `$` from the variable is ordinary text and has to be doubled: "a$b" is inserted as
      // "a$$b", which denormalize turns back into "a$b". Left single, it would be read as a
      // reference to b.
      for (char c : it->second) {
        out += c;
        if (c == '$') out += '$';
      }
      i = dollar + 1 + end;
    } else if (after.starts_with("/.") || after.starts_with("@.")) {
      return std::unexpected(app_error(AppCode::VariableContext));
    } else {
      // Finds how far the reference reaches: word characters, '/', a "::" pair, and '@' where a
      // segment begins. A single ':' ends it, so `$host:80` refers to host and keeps ":80" as
      // text.
      std::size_t end = 0;
      while (end < after.size()) {
        const char c = after[end];
        if (is_alpha(c) || is_digit(c) || c == '_' || c == '/') {
          ++end;
        } else if (c == ':' && end + 1 < after.size() && after[end + 1] == ':') {
          end += 2;
        } else if (c == '@' && (end == 0 || after[end - 1] == '/')) {
          ++end;
        } else {
          break;
        }
      }
      std::size_t kept = end;
      while (kept > 0 && (after[kept - 1] == '/' || after[kept - 1] == ':' || after[kept - 1] == '@')) --kept;
      // Trailing '/', ':' and '@' have been given back to the text, so "$a/b/." refers to a/b. If
      // nothing is left, the `$` stands for no name and is an error.
      if (kept == 0) return std::unexpected(app_error(AppCode::UndefinedReference));
      const std::string_view ref = after.substr(0, kept);
      out += '$';
      // Inside scopes the reference is prefixed with the open path: under app, `$port` becomes
      // `$app::port` and `$db::host` becomes `$app/db::host`. With no scope open it is already
      // complete.
      if (path_.empty()) {
        out += ref;
      } else {
        auto [segments, field] = split_key(ref);
        bool first = true;
        for (const auto& s : path_) {
          if (!first) out += '/';
          out += s;
          first = false;
        }
        for (const auto& s : segments) {
          out += '/';
          out += s;
        }
        out += "::";
        out += field;
      }
      i = dollar + 1 + kept;
    }
    if (out.size() > limit_) return std::unexpected(limit_error(limit_));
  }
  return out;
}

// Gives the values that one written item stands for: all elements of an accumulator when the whole
// item is `$@.name`, otherwise a single expanded text. In verbatim mode such a reference is an
// error, while a text that merely begins like one is kept.
Result<std::vector<std::string>> Compiler::item_values(std::string_view v) {
  if (v.size() > 2 && v.starts_with("$@.")) {
    const std::string_view rest = v.substr(3);
    const bool plain = !rest.empty() && std::all_of(rest.begin(), rest.end(), is_word_char);
    if (verbatim_) {
      if (plain) return std::unexpected(app_error(AppCode::VerbatimContext));
    } else {
      const auto it = accumulators_.find(rest);
      if (it == accumulators_.end()) return std::unexpected(app_error(AppCode::UndefinedReference));
      // Returned as a copy, so a line that appends an accumulator to itself does not read from the
      // vector it is growing.
      return it->second;
    }
  }
  auto one = expand_value(v);
  if (!one) return std::unexpected(std::move(one.error()));
  return std::vector<std::string>{std::move(*one)};
}

// Reads a record either from a template named by `$/.name` or from pairs written as "k=v|k=v". The
// keys stay as written and are quoted later by emit_pair.
Result<std::vector<std::pair<std::string, std::string>>> Compiler::record_pairs(std::string_view v) {
  if (v.size() > 2 && v.starts_with("$/.")) {
    const std::string_view rest = v.substr(3);
    const bool plain = !rest.empty() && std::all_of(rest.begin(), rest.end(), is_word_char);
    if (verbatim_) {
      if (plain) return std::unexpected(app_error(AppCode::VerbatimContext));
    } else {
      const auto it = templates_.find(rest);
      if (it == templates_.end()) return std::unexpected(app_error(AppCode::UndefinedReference));
      return it->second;
    }
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  // The text is split before expansion, so a '|' coming from a variable's value does not start a
  // new pair. An empty piece has no '=' and is an error, which also rules out an empty record and
  // a trailing '|'.
  for (std::string_view piece : split_all(v, '|')) {
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) return std::unexpected(app_error(AppCode::DelimiterCollision));
    auto value = expand_value(piece.substr(eq + 1));
    if (!value) return std::unexpected(std::move(value.error()));
    pairs.emplace_back(std::string(piece.substr(0, eq)), std::move(*value));
  }
  return pairs;
}

// Writes one record pair. A plain key is a field; "@name" or "@name+" appends one element to the
// array @name under the path; "@name;" appends one per ';' piece. Under srv, "@port;" with
// "80;443" gives /srv/@port::0=80 and /srv/@port::1=443.
Result<void> Compiler::emit_pair(const std::vector<std::string>& path, std::string_view key, std::string_view value) {
  if (!key.starts_with('@')) return write_line(path, quoted_field(key), value);
  std::string_view name = key.substr(1);
  bool list = false;
  if (name.ends_with('+') || name.ends_with(';')) {
    list = name.back() == ';';
    name.remove_suffix(1);
  }
  std::vector<std::string> array = path;
  array.push_back("@" + quoted_field(name));
  const std::string text = path_text(array);
  if (!list) return write_line(array, std::to_string(next_index(text)), value);
  // The value was expanded when the record was read, so here the split sees the expanded text. An
  // empty value still yields one empty element.
  std::size_t start = 0;
  while (true) {
    const std::size_t semi = value.find(';', start);
    const std::string_view piece = value.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
    if (auto r = write_line(array, std::to_string(next_index(text)), piece); !r) return r;
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  return {};
}

Result<void> Compiler::emit_record(const std::vector<std::string>& path, std::string_view v) {
  auto pairs = record_pairs(v);
  if (!pairs) return std::unexpected(std::move(pairs.error()));
  for (const auto& [k, value] : *pairs) {
    if (auto r = emit_pair(path, k, value); !r) return r;
  }
  clear_pending();
  return {};
}

// Needs a pending annotation, which it reads without a test; assignment calls it when the pending
// type is map. Entries are "key:value" joined by ';', and each gets its own line with the map's
// value type, str if none is given.
Result<void> Compiler::map_entries(std::string_view k, std::string_view v) {
  const Annotation& a = *pending_annotation_;
  if (a.unit || !a.constraints.empty()) {
    return std::unexpected(other_error("a map annotation admits neither a unit nor inline constraints"));
  }
  const std::string et = a.map_value_type.value_or("str");
  std::string pr;
  if (pending_provenance_) pr = "?" + *pending_provenance_;
  else if (a.provenance) pr = "?" + *a.provenance;
  auto segments = path_segments(k);
  if (!segments) return std::unexpected(std::move(segments.error()));
  std::vector<std::string> full = current_path();
  for (auto& s : *segments) full.push_back(std::move(s));
  const std::string path = path_text(full);
  // "{}" is the empty map: it writes no line but still uses up the metadata.
  if (v != "{}") {
    std::size_t start = 0;
    while (true) {
      const std::size_t semi = v.find(';', start);
      const std::string_view entry = v.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start);
      // The first ':' ends the key, so "a:b:c" is key a with value "b:c".
      const std::size_t colon = entry.find(':');
      if (colon == std::string_view::npos) return std::unexpected(app_error(AppCode::DelimiterCollision));
      if (colon == 0) return std::unexpected(TeskError(LexErrorAt{LexCode::InvalidKey, line_}));
      auto value = expand_value(entry.substr(colon + 1));
      if (!value) return std::unexpected(std::move(value.error()));
      std::string out = "!" + et + pr + "'" + path + "::" + quoted_field(entry.substr(0, colon)) + "=" + *value;
      if (auto c = charge(out.size() + 1); !c) return c;
      lines_.push_back(std::move(out));
      if (semi == std::string_view::npos) break;
      start = semi + 1;
    }
  }
  clear_pending();
  return {};
}

// Chooses the action from the form of the key. The order of the tests matters: `@.name+` and
// `/.name:` also end like the general forms below them, and "+:" has to be seen before ":".
Result<void> Compiler::assignment(std::string_view k, std::string_view v) {
  {
    // An apostrophe outside quotes is refused because the output line sets one before the path as
    // a mark. A doubled quote inside a quoted name flips the flag twice and leaves it as it was.
    bool quoted = false;
    for (char c : k) {
      if (c == '"') quoted = !quoted;
      else if (c == '\'' && !quoted) return std::unexpected(TeskError(LexErrorAt{LexCode::InvalidKey, line_}));
    }
  }
  auto done = [this](Result<void> r) {
    if (r) clear_pending();
    return r;
  };
  // Creates the accumulator if it is new. The reference `acc` stays valid through the loop, since
  // nothing is inserted into the map there.
  auto append_to = [this](std::string name, std::vector<std::string> values) -> Result<void> {
    auto& acc = accumulators_[std::move(name)];
    for (auto& value : values) {
      // An element costs its text and its string.
      if (auto c = charge(value.size() + sizeof(std::string)); !c) return c;
      acc.push_back(std::move(value));
    }
    return {};
  };
  // Gives the absolute path of a key that names a container: the open scopes followed by the key's
  // own segments.
  auto under = [this](std::string_view p) -> Result<std::vector<std::string>> {
    auto segments = path_segments(p);
    if (!segments) return std::unexpected(std::move(segments.error()));
    std::vector<std::string> full = current_path();
    for (auto& s : *segments) full.push_back(std::move(s));
    return full;
  };
  if (k.size() >= 4 && k.starts_with("@.") && (k.back() == '+' || k.back() == ';')) {
    if (verbatim_) return std::unexpected(app_error(AppCode::VerbatimContext));
    // Strips the "@." in front and the one-character suffix: "@.ab+" has 5 characters, and
    // substr(2, 2) is "ab".
    std::string name(k.substr(2, k.size() - 3));
    if (k.back() == '+') {
      auto values = item_values(v);
      if (!values) return std::unexpected(std::move(values.error()));
      return done(append_to(std::move(name), std::move(*values)));
    }
    // Created before the values are read, so that a `$@.` reference to this same name finds a
    // list, empty the first time, and not an undefined name.
    accumulators_.try_emplace(name);
    std::size_t start = 0;
    while (true) {
      const std::size_t semi = v.find(';', start);
      // Pieces are cut before expansion, so a ';' inside a variable's value does not split. A
      // piece that is an accumulator reference contributes all of its elements.
      auto values = item_values(v.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start));
      if (!values) return std::unexpected(std::move(values.error()));
      if (auto r = append_to(name, std::move(*values)); !r) return r;
      if (semi == std::string_view::npos) break;
      start = semi + 1;
    }
    return done({});
  }
  // One leading '.' defines a variable. A key with two goes on to the forms below.
  if (k.starts_with('.') && !k.substr(1).starts_with('.')) {
    if (verbatim_) return std::unexpected(app_error(AppCode::VerbatimContext));
    auto value = variable_value(v);
    if (!value) return std::unexpected(std::move(value.error()));
    if (auto c = charge(value->size()); !c) return c;
    // A second definition replaces the first for the lines that follow.
    variables_.insert_or_assign(std::string(k.substr(1)), std::move(*value));
    return done({});
  }
  if (k.size() >= 3 && k.starts_with("/.") && k.back() == ':') {
    if (verbatim_) return std::unexpected(app_error(AppCode::VerbatimContext));
    auto pairs = record_pairs(v);
    if (!pairs) return std::unexpected(std::move(pairs.error()));
    templates_.insert_or_assign(std::string(k.substr(2, k.size() - 3)), std::move(*pairs));
    return done({});
  }
  // Appends a record: the next index becomes a path segment and the pairs its fields. The first
  // "srv+:" with "h=a|p=1" writes /srv/0::h=a and /srv/0::p=1.
  if (k.ends_with("+:")) {
    auto s = under(k.substr(0, k.size() - 2));
    if (!s) return std::unexpected(std::move(s.error()));
    s->push_back(std::to_string(next_index(path_text(*s))));
    return done(emit_record(*s, v));
  }
  // Appends bare values, with the index as the field: /srv::0, /srv::1. An accumulator reference
  // writes one line per element.
  if (k.ends_with('+')) {
    auto s = under(k.substr(0, k.size() - 1));
    if (!s) return std::unexpected(std::move(s.error()));
    auto values = item_values(v);
    if (!values) return std::unexpected(std::move(values.error()));
    const std::string text = path_text(*s);
    for (const auto& value : *values) {
      if (auto r = write_line(*s, std::to_string(next_index(text)), value); !r) return r;
    }
    return done({});
  }
  if (k.ends_with(':')) {
    auto s = under(k.substr(0, k.size() - 1));
    if (!s) return std::unexpected(std::move(s.error()));
    return done(emit_record(*s, v));
  }
  if (k.ends_with(';')) {
    auto s = under(k.substr(0, k.size() - 1));
    if (!s) return std::unexpected(std::move(s.error()));
    const std::string text = path_text(*s);
    std::size_t start = 0;
    while (true) {
      const std::size_t semi = v.find(';', start);
      auto values = item_values(v.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start));
      if (!values) return std::unexpected(std::move(values.error()));
      for (const auto& value : *values) {
        if (auto r = write_line(*s, std::to_string(next_index(text)), value); !r) return r;
      }
      if (semi == std::string_view::npos) break;
      start = semi + 1;
    }
    return done({});
  }
  // Tested after the suffix forms, so a map annotation is treated as a map on plain keys alone.
  if (pending_annotation_ && pending_annotation_->type_name == "map") return map_entries(k, v);
  auto [segments, field] = split_key(k);
  std::vector<std::string> full = current_path();
  for (auto& s : segments) full.push_back(std::move(s));
  auto value = expand_value(v);
  if (!value) return std::unexpected(std::move(value.error()));
  return done(write_line(full, field, *value));
}

// Writes a template's pairs into the scope now open, and is an error with none open. The values
// were expanded at definition and are not expanded again.
Result<void> Compiler::splat(std::string_view name) {
  if (verbatim_) return std::unexpected(app_error(AppCode::VerbatimContext));
  if (scopes_.empty()) return std::unexpected(app_error(AppCode::VariableContext));
  const auto it = templates_.find(name);
  if (it == templates_.end()) return std::unexpected(app_error(AppCode::UndefinedReference));
  const auto path = current_path();
  for (const auto& [k, v] : it->second) {
    if (auto r = emit_pair(path, k, v); !r) return r;
  }
  clear_pending();
  return {};
}

}  // namespace

// Dividing first keeps the product from wrapping: an input above SIZE_MAX / kOutputGrowth gets
// SIZE_MAX. Small inputs get kMinOutputLimit.
std::size_t output_limit(std::size_t input_bytes) {
  const std::size_t grown = input_bytes > SIZE_MAX / kOutputGrowth ? SIZE_MAX : input_bytes * kOutputGrowth;
  return std::max(kMinOutputLimit, grown);
}

// Splits at the last "::" outside quotes, or gives nothing when there is none. `a::b::c` gives
// `a::b` and `c`, and `a::"x::y"` splits after a. Both parts are views into `t`.
std::optional<std::pair<std::string_view, std::string_view>> split_last_namespace(std::string_view t) {
  std::optional<std::size_t> last;
  bool quoted = false;
  std::size_t i = 0;
  while (i < t.size()) {
    const char c = t[i];
    if (c == '"') {
      // A doubled quote inside a quoted name is a literal quote and does not end it, so both
      // characters are skipped.
      if (quoted && i + 1 < t.size() && t[i + 1] == '"') {
        i += 2;
        continue;
      }
      quoted = !quoted;
      ++i;
    } else if (!quoted && c == ':' && i + 1 < t.size() && t[i + 1] == ':') {
      last = i;
      quoted = false;
      i += 2;
    } else {
      ++i;
    }
  }
  if (!last) return std::nullopt;
  return std::pair{t.substr(0, *last), t.substr(*last + 2)};
}

namespace {

std::vector<std::string> split_segments(std::string_view t) {
  std::vector<std::string> out;
  for (std::string_view piece : split_path(t)) {
    // Empty pieces add no segment. The others take their canonical form, so that a name with
    // needless quotes reaches the same counter and the same output path as the bare one.
    if (!piece.empty()) out.push_back(canonical_field(piece));
  }
  return out;
}

}  // namespace

// For keys that name a container and have no field part, hence the error on an unquoted "::". All
// leading '/' are dropped.
Result<std::vector<std::string>> path_segments(std::string_view t) {
  while (t.starts_with('/')) t.remove_prefix(1);
  if (split_last_namespace(t)) {
    return std::unexpected(other_error("'::' is not allowed in a path (namespace/array/map-assign) position"));
  }
  return split_segments(t);
}

// Separates a plain key into its path and its field: `db/pool::size` gives {db, pool} and size.
// Without "::" the path is empty and the whole key is the field.
std::pair<std::vector<std::string>, std::string> split_key(std::string_view key) {
  std::string_view ns;
  std::string_view field = key;
  if (auto split = split_last_namespace(key)) {
    ns = split->first;
    if (ns.starts_with('/')) ns.remove_prefix(1);
    field = split->second;
  }
  return {split_segments(ns), canonical_field(field)};
}

// The empty path gives an empty text, {a, b} gives "/a/b". This text is both the counter key and
// what data lines contain, so a change here alters both.
std::string path_text(const std::vector<std::string>& path) {
  std::string out;
  for (const auto& s : path) {
    out += '/';
    out += s;
  }
  return out;
}

// Removes quotes that an identifier does not need, leaving an '@' or '.' prefix in place: `@"ab"`
// becomes `@ab`, while `"a b"` keeps its quotes. A lone '@' or '.' is returned as it is.
std::string canonical_field(std::string_view t) {
  if (t.empty()) return {};
  std::string_view rest = t;
  std::string prefix;
  if (rest.starts_with('@')) {
    if (rest.size() == 1) return std::string(t);
    prefix += '@';
    rest.remove_prefix(1);
  }
  if (rest.starts_with('.')) {
    if (rest.size() == 1) return std::string(t);
    prefix += '.';
    rest.remove_prefix(1);
  }
  if (rest.size() >= 3 && rest.front() == '"' && rest.back() == '"' && is_identifier(rest.substr(1, rest.size() - 2))) {
    return prefix + std::string(rest.substr(1, rest.size() - 2));
  }
  return std::string(t);
}

// Prepares a key from a record or map for output. An identifier stays bare, a correctly quoted
// name goes through canonical_field, and anything else is quoted: `a b` becomes `"a b"`.
std::string quoted_field(std::string_view t) {
  if (t.size() > 2 && t.front() == '"' && t.back() == '"') {
    const std::string_view inner = t.substr(1, t.size() - 2);
    bool ok = true;
    // Each quote inside has to be doubled for the text to count as quoted. In `"a"b"` the inner
    // one stands alone, so the whole text, outer quotes included, is taken as a raw name.
    for (std::size_t i = 0; i < inner.size(); ++i) {
      if (inner[i] != '"') continue;
      if (i + 1 < inner.size() && inner[i + 1] == '"') {
        ++i;
      } else {
        ok = false;
        break;
      }
    }
    if (ok) return canonical_field(t);
  }
  if (is_identifier(t)) return std::string(t);
  return quoted_name(t);
}

std::string quoted_name(std::string_view t) {
  std::string out = "\"";
  for (char c : t) {
    out += c;
    if (c == '"') out += '"';
  }
  out += '"';
  return out;
}

// Writes the type, constraints, ":unit" and "?provenance" in that order. With neither type nor
// unit the type is str; with a unit alone the type is left out, giving "!:unit".
std::string render_annotation(const Annotation& a, const std::optional<std::string>& provenance) {
  std::string out = "!";
  if (!a.type_name.empty()) out += a.type_name;
  else if (!a.unit) out += "str";
  // Pointers are sorted in place of the items, so the annotation itself keeps its order.
  std::vector<const ConstraintItem*> items;
  items.reserve(a.constraints.size());
  for (const auto& item : a.constraints) items.push_back(&item);
  std::stable_sort(items.begin(), items.end(),
                   [](const ConstraintItem* x, const ConstraintItem* y) { return item_rank(*x) < item_rank(*y); });
  for (const ConstraintItem* item : items) out += render_item(*item);
  if (a.unit) {
    out += ':';
    // A unit for which canonical_unit gives nothing is written as it stands.
    if (auto canonical = canonical_unit(*a.unit)) out += *canonical;
    else out += *a.unit;
  }
  // The argument, taken from a separate '?' line, goes before the annotation's own provenance.
  const std::optional<std::string>& p = provenance ? provenance : a.provenance;
  if (p) {
    out += '?';
    out += render_provenance(*p);
  }
  return out;
}

// The output limit is fixed from the input's size before anything is read.
Result<std::string> compile(std::string_view text, ResolutionContext& context) {
  Compiler compiler(context, output_limit(text.size()));
  return compiler.run(text);
}

// Gives the number of the line that holds the declaration: 1, or 2 when the text opens with a "#!"
// line. An error carries the same number, and a "#!" line with nothing after it is reported at 2.
std::expected<std::uint64_t, LexErrorAt> check_format_declaration(std::string_view text, std::string_view kind) {
  std::uint64_t number = 1;
  std::string_view line = text;
  if (text.starts_with("#!")) {
    number = 2;
    const std::size_t lf = text.find('\n');
    if (lf == std::string_view::npos) return std::unexpected(LexErrorAt{LexCode::FormatKind, 2});
    line = text.substr(lf + 1);
  }
  if (const std::size_t lf = line.find('\n'); lf != std::string_view::npos) line = line.substr(0, lf);
  if (line.ends_with('\r')) line.remove_suffix(1);
  while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
  if (line.starts_with(".!") && starts_with_word(line.substr(2), kind)) return number;
  return std::unexpected(LexErrorAt{LexCode::FormatKind, number});
}

// Turns "  !:ms" into "  !float:ms", keeping the indent. Nothing is returned for a line that does
// not begin this way, so the caller can copy it unchanged.
std::optional<std::string> expand_float_shorthand(std::string_view line) {
  std::size_t indent = 0;
  while (indent < line.size() && is_blank(line[indent])) ++indent;
  if (!line.substr(indent).starts_with("!:")) return std::nullopt;
  std::string out(line.substr(0, indent));
  out += "!float:";
  out += line.substr(indent + 2);
  return out;
}

// One pass from wesk to besk. Values are stored as they are written out, already resolved, so a
// later reference copies finished text. A reference to a field further down is an error, which
// also means that references cannot form a circle.
Result<std::string> denormalize(std::string_view text) {
  if (auto d = check_format_declaration(text, "wesk"); !d) return std::unexpected(TeskError(d.error()));
  const std::size_t limit = output_limit(text.size());
  std::string out;
  out.reserve(text.size() + 16);
  // Key (a view into the input) to its value's place in the output: the
  // output may move as it grows, offsets stay true.
  std::unordered_map<std::string_view, std::pair<std::size_t, std::size_t>, StringHash, std::equal_to<>> fields;
  // One entry per data line at most: sized once.
  fields.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  bool verbatim = false;
  bool data_seen = false;
  std::string rewritten;  // one line's value, reused
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    const std::string_view whole = text.substr(start, end - start);
    start = end;
    // The line ending is kept apart and put back after the value, so both "\n" and "\r\n" survive
    // and a stored value does not contain one.
    std::size_t content_end = whole.size();
    while (content_end > 0 && (whole[content_end - 1] == '\n' || whole[content_end - 1] == '\r')) --content_end;
    const std::string_view content = whole.substr(0, content_end);
    const std::string_view ending = whole.substr(content_end);
    std::size_t indent = 0;
    while (indent < content.size() && is_blank(content[indent])) ++indent;
    const std::string_view rest = content.substr(indent);
    if (starts_with_word(rest, ".!wesk")) {
      out += ".!besk";
      out += ending;
      continue;
    }
    // The line is dropped because besk values hold no references or escapes to protect. It is
    // accepted once, without an argument and above all data.
    if (starts_with_word(rest, ".!verbatim")) {
      if (!trim_blanks(rest.substr(10)).empty() || data_seen || verbatim) {
        return std::unexpected(app_error(AppCode::VerbatimContext));
      }
      verbatim = true;
      continue;
    }
    const std::size_t apostrophe = content.find('\'');
    // The key ends at the first "=" outside its quoted names, as the lexer
    // reads it: a name may hold "=" (and "$" after it).
    const std::size_t eq = apostrophe == std::string_view::npos ? apostrophe : find_outside_quotes(content, '=', apostrophe + 1);
    if (rest.empty() || rest.starts_with('#') || rest.starts_with("//") || rest.starts_with(".!") ||
        rest.starts_with(".?") || eq == std::string_view::npos) {
      if (auto expanded = expand_float_shorthand(whole)) out += *expanded;
      else out += whole;
      continue;
    }
    // The key keeps its leading '/', as in "/app::port", or starts with "::" at the top level. The
    // lookup text below has to be built in the same shape.
    const std::string_view key = content.substr(apostrophe + 1, eq - apostrophe - 1);
    const std::string_view value = content.substr(eq + 1);
    rewritten.clear();
    if (verbatim) {
      rewritten = value;
    } else {
      std::size_t i = 0;
      while (i < value.size()) {
        const std::size_t dollar = value.find('$', i);
        if (dollar == std::string_view::npos) {
          rewritten += value.substr(i);
          break;
        }
        rewritten += value.substr(i, dollar - i);
        const std::string_view after = value.substr(dollar + 1);
        if (after.starts_with('$')) {
          rewritten += '$';
          i = dollar + 2;
          continue;
        }
        // compile replaces variables, so one that is left in wesk input cannot be resolved here.
        if (after.starts_with('.')) {
          return std::unexpected(other_error("unresolved variable in .wesk: " + message_text(value)));
        }
        // Has to find the same end of a reference as Compiler::expand_value, trailing marks given
        // back included. If the two differed, a reference accepted there would be looked up under
        // another name here.
        std::size_t run = 0;
        while (run < after.size()) {
          const char c = after[run];
          if (is_alpha(c) || is_digit(c) || c == '_' || c == '/') {
            ++run;
          } else if (c == ':' && run + 1 < after.size() && after[run + 1] == ':') {
            run += 2;
          } else if (c == '@' && (run == 0 || after[run - 1] == '/')) {
            ++run;
          } else {
            break;
          }
        }
        while (run > 0 && (after[run - 1] == '/' || after[run - 1] == ':' || after[run - 1] == '@')) --run;
        if (run == 0) return std::unexpected(app_error(AppCode::UndefinedReference));
        const std::string_view ref = after.substr(0, run);
        // Rebuilds the key as data lines spell it: "app::port" becomes "/app::port", and "port"
        // becomes "::port".
        std::string lookup;
        if (ref.find("::") != std::string_view::npos) {
          if (!ref.starts_with('/')) lookup += '/';
          lookup += ref;
        } else {
          lookup = "::";
          lookup += ref;
        }
        const auto it = fields.find(std::string_view(lookup));
        if (it == fields.end()) return std::unexpected(app_error(AppCode::UndefinedReference));
        // Copies the stored value by offset out of the output. The text goes to a separate buffer,
        // so `out` does not move while it is being read. After a=1, the value "$a$a" becomes "11".
        rewritten.append(out, it->second.first, it->second.second);
        // Tested after each reference, since lines that use the one before twice double in size
        // every time.
        if (rewritten.size() > limit) return std::unexpected(limit_error(limit));
        i = dollar + 1 + run;
      }
    }
    out += content.substr(0, eq + 1);
    // Taken after the key and '=' are in place, so it marks the first byte of the value.
    const std::size_t at = out.size();
    out += rewritten;
    out += ending;
    if (out.size() > limit) return std::unexpected(limit_error(limit));
    // A repeated key replaces the earlier entry, so a reference gets the nearest value above it.
    fields.insert_or_assign(key, std::pair{at, rewritten.size()});
    data_seen = true;
  }
  return out;
}

// Uses a resolution context of its own, so nothing loaded for other documents affects the
// configuration. The first step that fails ends the reading with its error.
Result<ProjectConfig> read_project_config(std::string_view text, const std::filesystem::path& directory) {
  ResolutionContext fresh;
  auto compiled = compile(text, fresh);
  if (!compiled) return std::unexpected(std::move(compiled.error()));
  auto data = denormalize(*compiled);
  if (!data) return std::unexpected(std::move(data.error()));
  return project_config_from_stream(*data, directory);
}

}  // namespace vesko::tesk
