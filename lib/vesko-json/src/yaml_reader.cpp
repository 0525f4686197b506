#include <yaml.h>

#include <charconv>
#include <cmath>
#include <algorithm>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/lazy_library.hpp"
#include "error/interrupt.hpp"
#include "vesko-json/src/yaml_toml.hpp"

namespace vesko::json {

namespace {

// Total values made through aliases: bounds the "billion laughs" blow-up.
// A bomb's expansion grows geometrically with its text, while a file that
// writes each alias out (a list of records merging one base) grows in
// proportion to its bytes: the budget is a floor plus a share per byte.
constexpr std::size_t kMaxAliasValues = 1'000'000;
constexpr std::size_t kAliasValuesPerByte = 4;

std::size_t alias_budget(std::size_t bytes) {
  return kMaxAliasValues + std::min(bytes, std::numeric_limits<std::size_t>::max() / 8) * kAliasValuesPerByte;
}

std::string at(const yaml_mark_t& m) {
  return " at line " + std::to_string(m.line + 1) + " column " + std::to_string(m.column + 1);
}

ReadError error_at(std::string message, const yaml_mark_t& m) { return ReadError{message + at(m), 0, 0}; }

bool all_digits(std::string_view s, int base) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = base == 8 ? (c >= '0' && c <= '7')
                    : base == 10 ? (c >= '0' && c <= '9')
                                 : ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
    if (!ok) return false;
  }
  return true;
}

TreeValue float_or_text(std::string_view s) {
  std::string_view body = s;
  if (!body.empty() && body[0] == '+') body.remove_prefix(1);
  double v = 0;
  const auto r = std::from_chars(body.data(), body.data() + body.size(), v);
  if (r.ec == std::errc() && r.ptr == body.data() + body.size()) return TreeValue::floating(v);
  if (r.ec == std::errc::result_out_of_range) {
    return TreeValue::floating(std::strtod(std::string(body).c_str(), nullptr));
  }
  return TreeValue::string(std::string(s));
}

bool float_form(std::string_view s) {
  // [-+]? ( \.[0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::size_t frac = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++frac;
    if (digits == 0 && frac == 0) return false;
  } else if (digits == 0) {
    return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    std::size_t exp = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
    if (exp == 0) return false;
  }
  return i == s.size();
}

// A plain scalar typed by the core schema.
TreeValue resolve_plain(std::string_view s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return TreeValue::null();
  if (s == "true" || s == "True" || s == "TRUE") return TreeValue::boolean(true);
  if (s == "false" || s == "False" || s == "FALSE") return TreeValue::boolean(false);
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'x')) {
    const int base = s[1] == 'o' ? 8 : 16;
    std::uint64_t u = 0;
    const std::string_view digits = s.substr(2);
    if (all_digits(digits, base)) {
      const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), u, base);
      if (r.ec == std::errc()) return TreeValue::uint(u);
      return TreeValue::string(std::string(s));
    }
  }
  {
    std::string_view body = s;
    bool neg = false;
    if (body[0] == '-' || body[0] == '+') {
      neg = body[0] == '-';
      body.remove_prefix(1);
    }
    if (all_digits(body, 10)) {
      std::uint64_t u = 0;
      const auto r = std::from_chars(body.data(), body.data() + body.size(), u);
      if (r.ec == std::errc()) {
        if (!neg) return TreeValue::uint(u);
        if (u <= (std::uint64_t{1} << 63)) return TreeValue::integer(static_cast<std::int64_t>(0 - u));
      }
      // Past 64 bits: the nearest real, its text kept to be said.
      TreeValue wide = float_or_text(s);
      if (wide.kind == TreeValue::Kind::Float) {
        wide.wide_integer = true;
        wide.s = std::string(s);
      }
      return wide;
    }
  }
  if (s == ".inf" || s == ".Inf" || s == ".INF" || s == "+.inf" || s == "+.Inf" || s == "+.INF")
    return TreeValue::floating(std::numeric_limits<double>::infinity());
  if (s == "-.inf" || s == "-.Inf" || s == "-.INF") return TreeValue::floating(-std::numeric_limits<double>::infinity());
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return TreeValue::floating(std::numeric_limits<double>::quiet_NaN());
  if (float_form(s)) return float_or_text(s);
  return TreeValue::string(std::string(s));
}

std::size_t count_values(const TreeValue& t) {
  std::size_t n = 1;
  for (const auto& e : t.items) n += count_values(e);
  for (const auto& [k, v] : t.members) n += count_values(v);
  return n;
}

std::size_t depth_of(const TreeValue& t) {
  std::size_t d = 0;
  for (const auto& e : t.items) d = std::max(d, depth_of(e));
  for (const auto& [k, v] : t.members) d = std::max(d, depth_of(v));
  const bool container = t.kind == TreeValue::Kind::Array || t.kind == TreeValue::Kind::Object;
  return d + (container ? 1 : 0);
}

// A scalar typed by its tag, its style and, when plain, the core schema.
TreeValue typed_scalar(const yaml_event_t& ev, std::string_view text) {
  const char* tag = reinterpret_cast<const char*>(ev.data.scalar.tag);
  if (tag && std::string_view(tag) == "tag:yaml.org,2002:str") return TreeValue::string(std::string(text));
  if (ev.data.scalar.style != YAML_PLAIN_SCALAR_STYLE && !(tag && std::string_view(tag).starts_with("tag:yaml.org,2002:"))) {
    return TreeValue::string(std::string(text));
  }
  return resolve_plain(text);
}

// A YAML 1.1 merge key: `<<` written plain (quoted, it is a key like any
// other), or tagged as one.
bool merge_key(const yaml_event_t& ev, std::string_view text) {
  const char* tag = reinterpret_cast<const char*>(ev.data.scalar.tag);
  if (tag != nullptr) return std::string_view(tag) == "tag:yaml.org,2002:merge";
  return text == "<<" && ev.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
}

// An alias inside the value its anchor names: that value is not complete
// yet, and copying it would never end.
ReadError self_reference(const std::string& name, const yaml_mark_t& mark) {
  return error_at("alias '*" + name + "' stands inside the value that anchor '" + name +
                      "' names: a self-reference",
                  mark);
}

ReadError nesting_error(const yaml_mark_t& mark) {
  return error_at("nesting deeper than " + std::to_string(kMaxTreeDepth) + " levels", mark);
}

// The line a byte offset of the text falls on. The parser's reader (which
// refuses control characters such as NUL) reports only the offset; read in
// pieces, the last few pieces are kept to find it in.
class LineFinder {
 public:
  explicit LineFinder(std::string_view text) : text_(text) {}
  LineFinder() = default;

  // A piece just handed to the parser.
  void piece(std::string_view bytes) {
    if (pieces_.size() == kPieces) {
      lines_ += static_cast<std::size_t>(std::count(pieces_.front().begin(), pieces_.front().end(), '\n'));
      start_ += pieces_.front().size();
      spare_ = std::move(pieces_.front());
      pieces_.erase(pieces_.begin());
    }
    spare_.assign(bytes);
    pieces_.push_back(std::move(spare_));
  }

  // 1-based; 0 when the offset lies before the pieces kept.
  std::size_t line_of(std::size_t offset) const {
    if (text_) {
      const std::string_view head = text_->substr(0, std::min(offset, text_->size()));
      return 1 + static_cast<std::size_t>(std::count(head.begin(), head.end(), '\n'));
    }
    if (offset < start_) return 0;
    std::size_t line = 1 + lines_, at = start_;
    for (const std::string& p : pieces_) {
      const std::size_t take = std::min(p.size(), offset - std::min(offset, at));
      line += static_cast<std::size_t>(std::count(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(take), '\n'));
      at += p.size();
      if (at >= offset) break;
    }
    return line;
  }

 private:
  static constexpr std::size_t kPieces = 4;
  std::optional<std::string_view> text_;
  std::vector<std::string> pieces_;
  std::string spare_;
  std::size_t start_ = 0, lines_ = 0;  // of the first piece kept
};

ReadError parse_error(const yaml_parser_t& parser, const LineFinder& lines) {
  // libyaml reports a failed allocation as an error of its own, with no
  // problem text: memory running out, as anywhere, not a malformed text.
  if (parser.error == YAML_MEMORY_ERROR) throw std::bad_alloc();
  std::string msg = parser.problem ? parser.problem : "malformed YAML";
  if (parser.error == YAML_READER_ERROR) {
    // No mark: the reader stopped at a byte before the scanner reached it.
    const std::size_t offset = parser.problem_offset;
    if (const std::size_t line = lines.line_of(offset); line > 0) msg += " at line " + std::to_string(line);
    msg += " (byte " + std::to_string(offset) + ")";
    return ReadError{msg, 0, 0};
  }
  msg += at(parser.problem_mark);
  if (parser.context) msg += std::string(", ") + parser.context + at(parser.context_mark);
  return ReadError{msg, 0, 0};
}

struct Anchor {
  TreeValue value;
  std::size_t values = 0;
  std::size_t depth = 0;
};

struct Frame {
  TreeValue value;
  std::string anchor;
  std::optional<std::string> key;  // mappings: the key waiting for its value
  std::unordered_set<std::string> keys;
  // Mappings: the mappings its merge key names, in order, and where among
  // the written members the merge key stood.
  bool merge_waiting = false;
  std::vector<TreeValue> merges;
  std::size_t merge_at = 0;
};

// What a value that is no mapping is, for the refusal of a merge.
std::string_view kind_phrase(const TreeValue& v) {
  return v.kind == TreeValue::Kind::Array ? "a sequence" : v.kind == TreeValue::Kind::Object ? "a mapping" : "a scalar";
}

// The members of the merged mappings that the mapping does not write, put
// where its merge key stood: written keys win, then the merged mappings in
// the order they are named (the first naming a key gives its value).
void apply_merges(Frame& f) {
  if (f.merges.empty()) return;
  std::vector<std::pair<std::string, TreeValue>> merged;
  std::unordered_set<std::string> taken;
  for (TreeValue& m : f.merges) {
    for (auto& [k, v] : m.members) {
      if (f.keys.contains(k) || !taken.insert(k).second) continue;
      merged.emplace_back(k, std::move(v));
    }
  }
  auto& members = f.value.members;
  members.insert(members.begin() + static_cast<std::ptrdiff_t>(f.merge_at), std::make_move_iterator(merged.begin()),
                 std::make_move_iterator(merged.end()));
  f.merges.clear();
}

class YamlReader {
 public:
  explicit YamlReader(std::string_view text) : alias_budget_(alias_budget(text.size())), lines_(text) {
    // Its buffers are allocated here: a failure is memory running out.
    initialized_ = yaml_parser_initialize(&parser_) != 0;
    if (initialized_) {
      yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    }
  }
  ~YamlReader() {
    if (initialized_) yaml_parser_delete(&parser_);
  }
  YamlReader(const YamlReader&) = delete;
  YamlReader& operator=(const YamlReader&) = delete;

  ReadResult<TreeValue> run() {
    if (!initialized_) {
      // No parser without the library: the failed load, named.
      if (auto missing = platform::library_missing(platform::LazyLibrary::Yaml)) {
        throw platform::LibraryMissing(std::move(*missing));
      }
      throw std::bad_alloc();
    }
    bool have_document = false;
    std::optional<TreeValue> result;
    for (;;) {
      yaml_event_t ev;
      // An event stands for a few bytes of text: counted as eight units, a
      // pending signal is seen within a few hundred kilobytes.
      if (interrupt::poll(8)) return std::unexpected(ReadError{interrupt::kInterruptedMessage, 0, 0});
      if (!yaml_parser_parse(&parser_, &ev)) return std::unexpected(parse_error(parser_, lines_));
      struct Guard {
        yaml_event_t* e;
        ~Guard() { yaml_event_delete(e); }
      } guard{&ev};
      // A parser left in an error state (memory ran out where libyaml does
      // not say so) answers every later call with no event: not a loop.
      if (ev.type == YAML_NO_EVENT) return std::unexpected(parse_error(parser_, lines_));
      switch (ev.type) {
        case YAML_STREAM_END_EVENT:
          return result ? std::move(*result) : TreeValue::null();
        case YAML_DOCUMENT_START_EVENT:
          if (have_document) {
            return std::unexpected(
                error_at("deserializing from YAML containing more than one document is not supported", ev.start_mark));
          }
          have_document = true;
          break;
        case YAML_SCALAR_EVENT: {
          const std::string_view text(reinterpret_cast<const char*>(ev.data.scalar.value), ev.data.scalar.length);
          if (!stack_.empty() && stack_.back().value.kind == TreeValue::Kind::Object && !stack_.back().key) {
            if (auto e = take_key(std::string(text), merge_key(ev, text), ev.start_mark)) {
              return std::unexpected(std::move(*e));
            }
            break;
          }
          TreeValue v = typed_scalar(ev, text);
          if (ev.data.scalar.anchor) remember(reinterpret_cast<const char*>(ev.data.scalar.anchor), v);
          if (auto e = place(std::move(v), result, ev.start_mark)) return std::unexpected(std::move(*e));
          break;
        }
        case YAML_ALIAS_EVENT: {
          const std::string name(reinterpret_cast<const char*>(ev.data.alias.anchor));
          if (expecting_key()) {
            return std::unexpected(error_at("mapping keys must be scalars, not aliases", ev.start_mark));
          }
          const auto it = anchors_.find(name);
          if (it == anchors_.end()) {
            // Not yet defined, only begun: the alias stands inside it.
            if (open_anchor(name)) return std::unexpected(self_reference(name, ev.start_mark));
            return std::unexpected(error_at("unknown anchor '" + name + "'", ev.start_mark));
          }
          if (stack_.size() + it->second.depth > kMaxTreeDepth) return std::unexpected(nesting_error(ev.start_mark));
          alias_values_ += it->second.values;
          if (alias_values_ > alias_budget_) {
            return std::unexpected(error_at("aliases expand to too many values", ev.start_mark));
          }
          if (auto e = place(TreeValue(it->second.value), result, ev.start_mark, "*" + name)) {
            return std::unexpected(std::move(*e));
          }
          break;
        }
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT: {
          if (expecting_key()) return std::unexpected(error_at("mapping keys must be scalars", ev.start_mark));
          if (stack_.size() >= kMaxTreeDepth) return std::unexpected(nesting_error(ev.start_mark));
          starts_.push_back(ev.start_mark);
          Frame f;
          const bool seq = ev.type == YAML_SEQUENCE_START_EVENT;
          f.value = seq ? TreeValue::array() : TreeValue::object();
          const yaml_char_t* anchor = seq ? ev.data.sequence_start.anchor : ev.data.mapping_start.anchor;
          if (anchor) f.anchor = reinterpret_cast<const char*>(anchor);
          stack_.push_back(std::move(f));
          break;
        }
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT: {
          Frame f = std::move(stack_.back());
          stack_.pop_back();
          const yaml_mark_t start = starts_.back();
          starts_.pop_back();
          apply_merges(f);
          if (!f.anchor.empty()) remember(f.anchor, f.value);
          if (auto e = place(std::move(f.value), result, start)) return std::unexpected(std::move(*e));
          break;
        }
        default:
          break;
      }
    }
  }

 private:
  bool expecting_key() const {
    return !stack_.empty() && stack_.back().value.kind == TreeValue::Kind::Object && !stack_.back().key;
  }

  std::optional<ReadError> take_key(std::string key, bool merge, const yaml_mark_t& mark) {
    Frame& f = stack_.back();
    if (!f.keys.insert(key).second) return error_at("duplicate key '" + key + "'", mark);
    f.merge_waiting = merge;
    f.key = std::move(key);
    return std::nullopt;
  }

  // `named`: the alias the value came through, for a refusal to name.
  std::optional<ReadError> place(TreeValue v, std::optional<TreeValue>& result, const yaml_mark_t& mark,
                                 std::string_view named = {}) {
    if (stack_.empty()) {
      result = std::move(v);
      return std::nullopt;
    }
    Frame& f = stack_.back();
    if (f.value.kind == TreeValue::Kind::Array) {
      f.value.items.push_back(std::move(v));
    } else if (f.merge_waiting) {
      f.merge_waiting = false;
      f.key.reset();
      f.merge_at = f.value.members.size();
      const std::string what = !named.empty() ? std::string(named) : v.kind == TreeValue::Kind::Array ? std::string("the list") : std::string("the value");
      const std::string refusal = "a merge key '<<' takes a mapping or a list of mappings, and ";
      if (v.kind == TreeValue::Kind::Object) {
        f.merges.push_back(std::move(v));
      } else if (v.kind == TreeValue::Kind::Array) {
        for (std::size_t i = 0; i < v.items.size(); ++i) {
          if (v.items[i].kind != TreeValue::Kind::Object) {
            return error_at(refusal + "item " + std::to_string(i + 1) + " of " + what + " is " +
                                std::string(kind_phrase(v.items[i])),
                            mark);
          }
          f.merges.push_back(std::move(v.items[i]));
        }
      } else {
        return error_at(refusal + what + " is " + std::string(kind_phrase(v)), mark);
      }
    } else {
      f.value.members.emplace_back(std::move(*f.key), std::move(v));
      f.key.reset();
    }
    return std::nullopt;
  }

  void remember(const std::string& name, const TreeValue& v) {
    Anchor a{v, count_values(v), depth_of(v)};
    anchors_[name] = std::move(a);
  }

  yaml_parser_t parser_;
  bool initialized_ = false;
  std::vector<Frame> stack_;
  std::vector<yaml_mark_t> starts_;  // where each open sequence or mapping began
  std::unordered_map<std::string, Anchor> anchors_;
  std::size_t alias_values_ = 0;
  std::size_t alias_budget_;
  LineFinder lines_;

  // Whether a sequence or mapping still open carries the anchor.
  bool open_anchor(std::string_view name) const {
    return std::any_of(stack_.begin(), stack_.end(), [&](const Frame& f) { return f.anchor == name; });
  }
};

// The same reading as YamlReader, with every value going straight into the
// document's records as its event arrives: no value tree is made, and an
// alias copies its anchor's records. Same refusals, same messages. A merge
// key's value is read as a member like any other; at the mapping's end,
// once its own keys are known, the merged members take that member's place.
class YamlDocumentReader {
 public:
  explicit YamlDocumentReader(std::string_view text) : alias_budget_(alias_budget(text.size())), lines_(text) {
    out_.reserve(text.size());
    // Its buffers are allocated here: a failure is memory running out.
    initialized_ = yaml_parser_initialize(&parser_) != 0;
    if (initialized_) {
      yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    }
  }
  YamlDocumentReader(const TextPieces& pieces, std::size_t size) : alias_budget_(alias_budget(size)), pieces_(&pieces) {
    out_.reserve(size);
    initialized_ = yaml_parser_initialize(&parser_) != 0;
    if (initialized_) yaml_parser_set_input(&parser_, &read_piece, this);
  }
  ~YamlDocumentReader() {
    if (initialized_) yaml_parser_delete(&parser_);
  }
  YamlDocumentReader(const YamlDocumentReader&) = delete;
  YamlDocumentReader& operator=(const YamlDocumentReader&) = delete;

  // Whether the reading stopped at an alias of a value that a merge took
  // apart, which only the value tree still holds.
  bool needs_tree() const { return needs_tree_; }

  ReadResult<JsonDocument> run() {
    if (!initialized_) {
      // No parser without the library: the failed load, named.
      if (auto missing = platform::library_missing(platform::LazyLibrary::Yaml)) {
        throw platform::LibraryMissing(std::move(*missing));
      }
      throw std::bad_alloc();
    }
    bool have_document = false;
    for (;;) {
      yaml_event_t ev;
      // An event stands for a few bytes of text: counted as eight units, a
      // pending signal is seen within a few hundred kilobytes.
      if (interrupt::poll(8)) return std::unexpected(ReadError{interrupt::kInterruptedMessage, 0, 0});
      if (!yaml_parser_parse(&parser_, &ev)) return std::unexpected(parse_error(parser_, lines_));
      struct Guard {
        yaml_event_t* e;
        ~Guard() { yaml_event_delete(e); }
      } guard{&ev};
      // A parser left in an error state (memory ran out where libyaml does
      // not say so) answers every later call with no event: not a loop.
      if (ev.type == YAML_NO_EVENT) return std::unexpected(parse_error(parser_, lines_));
      switch (ev.type) {
        case YAML_STREAM_END_EVENT:
          return out_.finish();
        case YAML_DOCUMENT_START_EVENT:
          if (have_document) {
            return std::unexpected(
                error_at("deserializing from YAML containing more than one document is not supported", ev.start_mark));
          }
          have_document = true;
          break;
        case YAML_SCALAR_EVENT: {
          const std::string_view text(reinterpret_cast<const char*>(ev.data.scalar.value), ev.data.scalar.length);
          if (expecting_key()) {
            const Symbol key = out_.intern(text);
            if (!take_new_key(key)) {
              return std::unexpected(error_at("duplicate key '" + std::string(text) + "'", ev.start_mark));
            }
            Frame& f = stack_.back();
            f.key = key;
            if (merge_key(ev, text)) {
              f.merge_waiting = true;
              f.anchors_mark = recent_anchors_.size();
              ++merging_;
            }
            break;
          }
          if (!stack_.empty() && stack_.back().merge_waiting) {
            return std::unexpected(scalar_merge_refusal(ev.start_mark));
          }
          TreeValue v = typed_scalar(ev, text);
          const std::uint32_t rec = out_.scalar(v, take_key());
          if (ev.data.scalar.anchor) define(reinterpret_cast<const char*>(ev.data.scalar.anchor), Anchor{rec, 1, 0});
          placed(0);
          break;
        }
        case YAML_ALIAS_EVENT: {
          const std::string name(reinterpret_cast<const char*>(ev.data.alias.anchor));
          if (expecting_key()) {
            return std::unexpected(error_at("mapping keys must be scalars, not aliases", ev.start_mark));
          }
          const auto it = anchors_.find(name);
          if (it == anchors_.end()) {
            // Not yet defined, only begun: the alias stands inside it.
            if (open_anchor(name)) return std::unexpected(self_reference(name, ev.start_mark));
            return std::unexpected(error_at("unknown anchor '" + name + "'", ev.start_mark));
          }
          if (it->second.gone) {
            needs_tree_ = true;
            return std::unexpected(ReadError{"an alias of a merged value", 0, 0});
          }
          if (stack_.size() + it->second.depth > kMaxTreeDepth) return std::unexpected(nesting_error(ev.start_mark));
          alias_values_ += it->second.values;
          if (alias_values_ > alias_budget_) {
            return std::unexpected(error_at("aliases expand to too many values", ev.start_mark));
          }
          if (auto e = take_merge(it->second.rec, "*" + name, ev.start_mark)) return std::unexpected(std::move(*e));
          const std::uint32_t rec = out_.copy(it->second.rec, take_key());
          merged_value(rec);
          placed(it->second.depth);
          break;
        }
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT: {
          if (expecting_key()) return std::unexpected(error_at("mapping keys must be scalars", ev.start_mark));
          if (stack_.size() >= kMaxTreeDepth) return std::unexpected(nesting_error(ev.start_mark));
          const bool seq = ev.type == YAML_SEQUENCE_START_EVENT;
          Frame f;
          f.mapping = !seq;
          f.start = ev.start_mark;
          f.rec = out_.open(seq, take_key());
          f.keys_base = keys_.size();
          const yaml_char_t* anchor = seq ? ev.data.sequence_start.anchor : ev.data.mapping_start.anchor;
          if (anchor) f.anchor = reinterpret_cast<const char*>(anchor);
          stack_.push_back(std::move(f));
          break;
        }
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT: {
          const bool merges = stack_.back().merge_value != kNoNode;
          if (merges) apply_merge();
          Frame f = std::move(stack_.back());
          stack_.pop_back();
          keys_.resize(f.keys_base);
          out_.close();
          // What it holds now, the merge value taken apart.
          if (merges) f.depth = out_.depth_below(f.rec);
          const std::size_t depth = f.depth + 1;
          if (!f.anchor.empty()) define(f.anchor, Anchor{f.rec, out_.size_of(f.rec), depth});
          const std::string_view what = f.mapping ? "the value" : "the list";
          if (auto e = take_merge(f.rec, what, f.start)) return std::unexpected(std::move(*e));
          merged_value(f.rec);
          placed(depth);
          break;
        }
        default:
          break;
      }
    }
  }

 private:
  struct Anchor {
    std::uint32_t rec = 0;
    std::size_t values = 0;
    std::size_t depth = 0;
    bool gone = false;  // its records went in a merge
  };
  struct Frame {
    bool mapping = false;
    std::uint32_t rec = 0;
    std::size_t depth = 0;  // the deepest nesting of the values placed in it
    std::string anchor;
    yaml_mark_t start{};
    std::optional<Symbol> key;  // mappings: the key waiting for its value
    // Mappings: the key waiting is a merge key; the record of its value once
    // read; how many anchors were defined before the merge key.
    bool merge_waiting = false;
    std::uint32_t merge_value = kNoNode;
    std::size_t anchors_mark = 0;
    // Its keys so far: keys_ from keys_base on, and once there are more than
    // a few of them, also this set.
    std::size_t keys_base = 0;
    std::unordered_set<Symbol> many_keys;
  };

  // A mapping's keys are few as a rule: a scan of them beats hashing, and a
  // set takes over for the long ones.
  static constexpr std::size_t kScannedKeys = 16;
  static constexpr std::string_view kMergeRefusal = "a merge key '<<' takes a mapping or a list of mappings, and ";

  // Whether the innermost mapping wrote `key` itself.
  bool wrote(const Frame& f, Symbol key) const {
    if (!f.many_keys.empty()) return f.many_keys.contains(key);
    for (std::size_t i = f.keys_base; i < keys_.size(); ++i)
      if (keys_[i] == key) return true;
    return false;
  }

  void define(const std::string& name, Anchor a) {
    anchors_[name] = a;
    if (merging_ > 0) recent_anchors_.push_back(name);
  }

  // When the innermost mapping waits for its merge key's value, the value
  // at `rec` (just read, or the anchor's that an alias copies) must be a
  // mapping or a list of mappings.
  std::optional<ReadError> take_merge(std::uint32_t rec, std::string_view what, const yaml_mark_t& mark) const {
    if (stack_.empty() || !stack_.back().merge_waiting) return std::nullopt;
    const auto phrase = [](JsonKind k) -> std::string_view {
      return k == JsonKind::Array ? "a sequence" : k == JsonKind::Object ? "a mapping" : "a scalar";
    };
    const auto refuse = [&](std::string_view item, JsonKind k) {
      std::string m(kMergeRefusal);
      m.append(item).append(what).append(" is ").append(phrase(k));
      return error_at(std::move(m), mark);
    };
    const JsonKind kind = out_.kind(rec);
    if (kind == JsonKind::Object) return std::nullopt;
    if (kind != JsonKind::Array) return refuse("", kind);
    const std::vector<std::uint32_t> items = out_.children(rec);
    for (std::size_t i = 0; i < items.size(); ++i) {
      const JsonKind k = out_.kind(items[i]);
      if (k != JsonKind::Object) return refuse("item " + std::to_string(i + 1) + " of ", k);
    }
    return std::nullopt;
  }
  static ReadError scalar_merge_refusal(const yaml_mark_t& mark) {
    return error_at("a merge key '<<' takes a mapping or a list of mappings, and the value is a scalar", mark);
  }
  void merged_value(std::uint32_t rec) {
    if (stack_.empty() || !stack_.back().merge_waiting) return;
    stack_.back().merge_waiting = false;
    stack_.back().merge_value = rec;
  }

  // The innermost mapping, at its end, takes the members its merge key
  // names: anchors defined since then follow their records, or are gone
  // with them.
  void apply_merge() {
    Frame& f = stack_.back();
    const auto moved = out_.merge(f.merge_value, [&](Symbol key) { return wrote(f, key); });
    std::unordered_set<std::string_view> seen;
    for (std::size_t i = f.anchors_mark; i < recent_anchors_.size(); ++i) {
      if (!seen.insert(recent_anchors_[i]).second) continue;
      Anchor& a = anchors_[recent_anchors_[i]];
      if (a.rec < f.merge_value) continue;
      const auto run = std::upper_bound(moved.begin(), moved.end(), a.rec,
                                        [](std::uint32_t r, const JsonEventBuilder::Moved& m) { return r < m.from; });
      if (run != moved.begin() && a.rec < std::prev(run)->from + std::prev(run)->length) {
        a.rec = a.rec - std::prev(run)->from + std::prev(run)->to;
      } else {
        a.gone = true;
      }
    }
    f.merge_value = kNoNode;
    if (--merging_ == 0) recent_anchors_.clear();
  }

  bool expecting_key() const { return !stack_.empty() && stack_.back().mapping && !stack_.back().key; }

  static int read_piece(void* data, unsigned char* buffer, std::size_t size, std::size_t* size_read) {
    auto& self = *static_cast<YamlDocumentReader*>(data);
    const auto got = (*self.pieces_)(reinterpret_cast<char*>(buffer), size);
    if (!got) return 0;
    self.lines_.piece(std::string_view(reinterpret_cast<const char*>(buffer), *got));
    *size_read = *got;
    return 1;
  }

  // Whether `key` is new in the innermost mapping; records it.
  bool take_new_key(Symbol key) {
    Frame& f = stack_.back();
    const std::size_t count = keys_.size() - f.keys_base;
    if (count < kScannedKeys) {
      for (std::size_t i = f.keys_base; i < keys_.size(); ++i)
        if (keys_[i] == key) return false;
    } else {
      if (f.many_keys.empty()) f.many_keys.insert(keys_.begin() + static_cast<std::ptrdiff_t>(f.keys_base), keys_.end());
      if (!f.many_keys.insert(key).second) return false;
    }
    keys_.push_back(key);
    return true;
  }

  // The key the next value goes under (ignored in a sequence or at the root),
  // no longer waiting once taken.
  Symbol take_key() {
    if (stack_.empty() || !stack_.back().key) return 0;
    const Symbol key = *stack_.back().key;
    stack_.back().key.reset();
    return key;
  }

  void placed(std::size_t depth) {
    if (!stack_.empty()) stack_.back().depth = std::max(stack_.back().depth, depth);
  }

  yaml_parser_t parser_;
  bool initialized_ = false;
  JsonEventBuilder out_;
  bool needs_tree_ = false;
  // Mappings waiting for their merge's end, and the anchors defined since
  // the first of them began (their records may move).
  std::size_t merging_ = 0;
  std::vector<std::string> recent_anchors_;
  std::vector<Frame> stack_;
  std::vector<Symbol> keys_;
  std::unordered_map<std::string, Anchor> anchors_;
  std::size_t alias_values_ = 0;
  std::size_t alias_budget_;
  LineFinder lines_;
  const TextPieces* pieces_ = nullptr;

  // Whether a sequence or mapping still open carries the anchor.
  bool open_anchor(std::string_view name) const {
    return std::any_of(stack_.begin(), stack_.end(), [&](const Frame& f) { return f.anchor == name; });
  }
};

}  // namespace

ReadResult<TreeValue> read_yaml(std::string_view text) {
  YamlReader reader(text);
  return reader.run();
}

ReadResult<JsonDocument> read_yaml_document(std::string_view text) {
  {
    YamlDocumentReader reader(text);
    auto doc = reader.run();
    if (doc || !reader.needs_tree()) return doc;
  }
  auto tree = read_yaml(text);
  if (!tree) return std::unexpected(std::move(tree.error()));
  return build_from_tree(std::move(*tree), false);
}

std::optional<ReadResult<JsonDocument>> read_yaml_document(const TextPieces& pieces, std::size_t size) {
  YamlDocumentReader reader(pieces, size);
  auto doc = reader.run();
  if (!doc && reader.needs_tree()) return std::nullopt;
  return doc;
}

}  // namespace vesko::json
