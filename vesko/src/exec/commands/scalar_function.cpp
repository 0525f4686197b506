/*
 * Applies one named function to one topic and gives a list of values, a single one in many cases.
 * apply_scalar_function is the way in: its guards answer table readings, renderers and refused
 * kinds of topic, then come the time and number functions. After that the topic's text form is
 * made and handed to dispatch, which picks the function by name, and then to the library
 * functions. Each function reads its own arguments from the call. A bad argument or an oversized
 * result becomes a diagnostic of the run and a Null, so the stream goes on.
 */
#include "exec/commands/scalar_function.hpp"
#include "exec/serialize/koine.hpp"
#include "exec/run/generated.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <utility>

#include "bibref/bibref.hpp"
#include "encoding/utf8.hpp"
#include "exec/commands/function_args.hpp"
#include "exec/commands/library_functions.hpp"
#include "exec/commands/time_functions.hpp"
#include "exec/run/run.hpp"
#include "exec/text/text.hpp"
#include "stdlib/render_grid.hpp"
#include "stdlib/stdlib.hpp"
#include "stdlib/table_readings.hpp"
#include "stdlib/text/text_kernels.hpp"
#include "translit/translit.hpp"
#include "exec/commands/tesk_emitter.hpp"

namespace vesko::stdlib {

namespace {

// Read by scalar_function_built alone; dispatch compares names itself, so a new text function
// needs an entry here and a branch there. The last three, csv, table and pretty, are answered in
// apply_scalar_function before dispatch is reached.
constexpr std::string_view kScalarFunctionsBuilt[] = {
    "upper",  "lower",  "title",    "trim",     "ltrim",    "rtrim",  "alpha",     "digit",    "alnum",
    "casefold", "deaccent", "stem", "s",        "split",    "substr", "pad",       "lpad",     "rpad",
    "repeat", "indent", "nfc",      "nfd",      "translit", "modernize", "vowels",  "stress",   "stress_at",
    "unstress", "accent", "tokens", "bibref", "csv", "table", "pretty"};

// The table readings and renderers, settled before the topic is looked at.
constexpr std::string_view kTableReadings[] = {"#",      "@",     "rows",   "%",     "columns",       "[]",
                                               "dim",    "types", "header", "keys",  "cell",          "values",
                                               "flatten", "row-to-header", "header-to-row", "transpose", "melt",
                                               "pivot",  "csv",   "table",  "pretty"};

// Names of the function table that the pipeline handles before this routine.
constexpr std::string_view kHandledBefore[] = {"xml", "markdown", "html", "pelta", "conllu", "sh", "record", "rec"};

// Taking the array by reference lets N be deduced from the table, so a name can be added without
// touching a count. The comparison is byte for byte: case matters.
template <std::size_t N>
bool listed(const std::string_view (&names)[N], std::string_view name) {
  return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

std::vector<Value> text_value(std::string_view text) { return one_value(Value::of_text(text)); }

std::vector<Value> not_yet_supported(const std::string& name) {
  return null_after("not yet supported: the function '" + name + "'");
}

// A refusal of a text utility becomes the run's diagnostic and a null.
Value text_or_refusal(std::expected<std::string, std::string> done) {
  if (!done) {
    run::note_diagnostic(std::move(done.error()));
    return Value::null();
  }
  return Value::of_text(*done);
}

// Keeps the parser's field order and puts genus and label after it, each only when present: three
// fields with a genus and no label make a record of four. The 2 in the reserve is room for these
// two.
Value reference_record(const bibref::Reference& reference) {
  Record fields;
  fields.reserve(reference.fields.size() + 2);
  for (const auto& [name, text] : reference.fields) fields.push_back(Field{std::string(name), Value::of_text(text)});
  if (reference.genus) fields.push_back(Field{"genus", Value::of_text(*reference.genus)});
  if (reference.label) fields.push_back(Field{"label", Value::of_text(*reference.label)});
  return Value::of_record(std::move(fields));
}

Value bibref_function(const NamedCall& call, const Value& topic) {
  const std::string_view standard = text_argument(call, 0, "");
  // The standard is checked whatever the topic, so a misspelt one is
  // reported even over a stream of non-texts.
  const std::string_view text = topic.is_text() ? topic.text() : std::string_view{};
  auto read = bibref::parse_reference(standard, text);
  if (!read) {
    run::note_diagnostic(std::move(read.error()));
    return Value::null();
  }
  // A reading can succeed and still hold no reference; that gives Null without a diagnostic,
  // unlike the error above.
  if (!topic.is_text() || !*read) return Value::null();
  return reference_record(**read);
}

// The count shown is the number the caller asked for, not the bytes it would take: pad passes its
// width, repeat its number of copies.
std::string size_message(std::string_view name, std::int64_t count) {
  return std::string(name) + "(" + std::to_string(count) + "): the result would exceed " +
         std::to_string(kRepeatLimitBytes) + " bytes";
}

// ---- The text functions that take arguments ---------------------------

std::vector<Value> deaccent_function(const NamedCall& call, std::string_view text) {
  bool ru = false;
  if (const CommandArg* arg = argument_at(call, 0)) {
    const auto* lit = arg->as<CommandArg::Literal>();
    // A null or empty text literal counts as no argument. Any other argument but ru, one that is
    // not a literal included, is refused, so a misspelt language is not taken for the plain form.
    const bool plain = lit != nullptr && (lit->value.is_null() || (lit->value.is_text() && lit->value.text().empty()));
    ru = lit != nullptr && lit->value.is_text() && lit->value.text() == "ru";
    if (!plain && !ru) return null_after("deaccent takes nothing, or ru to fold ё as well: deaccent(ru)");
  }
  return text_value(deaccent(text, ru));
}

std::vector<Value> stem_function(const NamedCall& call, std::string_view text) {
  std::optional<std::size_t> language;
  if (const CommandArg* arg = argument_at(call, 0)) {
    const auto* lit = arg->as<CommandArg::Literal>();
    if (lit != nullptr && lit->value.is_text()) language = stem_language(lit->value.text());
  }
  // Reached with no argument, with one that is not a text literal, and with a code stem_language
  // does not know. The codes are listed from the stemmer's own table, so the message follows it
  // when languages are added.
  if (!language) {
    std::string codes;
    for (std::string_view code : kStemLanguages) {
      if (!codes.empty()) codes += ", ";
      codes += code;
    }
    return null_after("stem takes a language the stemmer ships — stem(en), stem(ru); one of " + codes);
  }
  return text_value(stem(text, *language));
}

// Appends the replacement with "$1", "${1}", "${name}" and "$$" expanded.
void append_replacement(std::string& out, std::string_view replacement, std::string_view subject,
                        const Regex::Groups& groups, const std::vector<std::optional<std::string>>& names) {
  const auto append_group = [&](std::size_t g) {
    // A group that does not exist in the pattern, or that took no part in this match, adds
    // nothing. The bounds test must come first, as the number comes from the user's replacement.
    if (g < groups.size() && groups[g]) out.append(subject.substr(groups[g]->begin, groups[g]->end - groups[g]->begin));
  };
  for (std::size_t i = 0; i < replacement.size(); ++i) {
    const char c = replacement[i];
    // A '$' at the very end has nothing after it to name a group, so it stands for itself. This
    // also keeps the read of the next character in range.
    if (c != '$' || i + 1 == replacement.size()) {
      out.push_back(c);
      continue;
    }
    const char next = replacement[i + 1];
    if (next == '$') {
      out.push_back('$');
      ++i;
    } else if (next >= '0' && next <= '9') {
      // Digits are taken greedily: '$12' is group 12, never group 1 followed by '2'; '${1}2'
      // writes the latter. The cap on g ends the loop before the number can overflow, and digits
      // left over are copied as text.
      std::size_t j = i + 1;
      std::size_t g = 0;
      while (j < replacement.size() && replacement[j] >= '0' && replacement[j] <= '9' && g < 100000) {
        g = g * 10 + static_cast<std::size_t>(replacement[j] - '0');
        ++j;
      }
      append_group(g);
      // Stops on the last digit, because the loop's own ++i steps past it.
      i = j - 1;
    } else if (next == '{') {
      const std::size_t close = replacement.find('}', i + 2);
      if (close == std::string_view::npos) {
        // With no closing brace the '$' is literal, and the '{' and what follows are copied by the
        // next rounds.
        out.push_back(c);
        continue;
      }
      const std::string_view key = replacement.substr(i + 2, close - i - 2);
      const bool numeric = !key.empty() && std::all_of(key.begin(), key.end(), [](char d) { return d >= '0' && d <= '9'; });
      // Six digits at most keeps stoul from throwing out_of_range; a longer run of digits is
      // looked up as a name instead.
      if (numeric && key.size() < 7) {
        append_group(static_cast<std::size_t>(std::stoul(std::string(key))));
      } else {
        // Starts at 1 because group 0 is the whole match and has no name. The first group of that
        // name wins, and an unknown name adds nothing.
        for (std::size_t g = 1; g < names.size(); ++g) {
          if (names[g] && *names[g] == key) {
            append_group(g);
            break;
          }
        }
      }
      i = close;
    } else {
      // Only the '$' is written here; the character after it is handled by the next round.
      out.push_back(c);
    }
  }
}

// Copies the text between matches and writes the expanded replacement for each match. With pattern
// 'b+', replacement '[$0]' and modifier g, 'abba' gives 'a[bb]a'. Without g the loop ends after
// the first match, and the tail is added below.
std::vector<Value> substitute(const NamedCall& call, Value& topic, std::string_view text) {
  const std::string_view pattern = text_argument(call, 0, "");
  const std::string_view replacement = text_argument(call, 1, "");
  const std::string_view modifiers = text_argument(call, 2, "");
  const bool every = modifiers.find('g') != std::string_view::npos;
  std::optional<Regex> regex = modifiers.find('i') != std::string_view::npos
                                   ? text::compiled_pattern("(?i)" + std::string(pattern))
                                   : text::compiled_pattern(pattern);
  // The topic itself goes back, not its text form, so a number stays a number here. When the
  // pattern compiles but matches nothing, the result is the text form instead.
  if (!regex || !utf8::valid(text)) return one_value(std::move(topic));
  const std::vector<std::optional<std::string>> names = regex->group_names();
  std::string out;
  out.reserve(text.size());
  Regex::Groups groups;
  // `copied` is the end of what has been written out or replaced, `at` where the next search
  // starts. They part after an empty match, where the skipped character still has to be copied.
  std::size_t copied = 0;
  std::size_t at = 0;
  while (at <= text.size()) {
    const Regex::Outcome outcome = regex->search_trusted(text, at, &groups);
    // Hitting the limit drops what was built so far, so no half-replaced text is handed on.
    if (outcome == Regex::Outcome::LimitExceeded) return null_after(regex->limit_diagnostic("s"));
    if (outcome != Regex::Outcome::Match) break;
    const Regex::Span whole = *groups[0];
    out.append(text.substr(copied, whole.begin - copied));
    append_replacement(out, replacement, text, groups, names);
    copied = whole.end;
    if (!every) break;
    if (whole.end > whole.begin) {
      at = whole.end;
    } else {
      // An empty match moves on by one character, so the loop always ends.
      if (whole.end >= text.size()) break;
      // Steps over a whole UTF-8 character, so a search does not start inside one. For 'x*'
      // replaced by '-' with g, 'ab' matches empty at 0, 1 and 2 and gives '-a-b-': each skipped
      // character is copied when the next match is found.
      at = whole.end + std::max<std::size_t>(1, utf8::sequence_length(text, whole.end));
    }
  }
  out.append(text.substr(std::min(copied, text.size())));
  return text_value(out);
}

std::vector<Value> split_function(const NamedCall& call, std::string_view text) {
  const std::string_view separator = text_argument(call, 0, ",");
  std::vector<Value> pieces;
  // An empty separator has no occurrences: the whole text is the one piece.
  if (separator.empty()) return text_value(text);
  // A first pass counts the pieces so that the vector is allocated once; it must step over
  // separators just as the second pass does.
  std::size_t count = 1;
  for (std::size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, at + separator.size())) {
    ++count;
  }
  pieces.reserve(count);
  std::size_t start = 0;
  for (std::size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, start)) {
    pieces.push_back(Value::of_text(text.substr(start, at - start)));
    start = at + separator.size();
  }
  // The rest after the last separator is a piece even when empty: 'a,b,' gives 'a', 'b' and an
  // empty text, and a text without the separator comes back whole.
  pieces.push_back(Value::of_text(text.substr(start)));
  return pieces;
}

std::vector<Value> substr_function(const NamedCall& call, std::string_view text) {
  const std::optional<SubstrBounds> bounds = substr_bounds(call);
  if (!bounds) {
    return null_after("substr takes a range — substr(1..3), substr(..3), substr(2..), substr(-2..) — or one position");
  }
  // Zero is refused at either end, so substr(0..3) gives Null and not the first three characters.
  // substr_bounds passes the zero through so that this message can be told from the one above.
  if (bounds->start == 0 || bounds->end == 0) {
    return null_after("substr(0): positions are 1-based — 1 is the first character, -1 the last");
  }
  return text_value(substring(text, bounds->start, bounds->end));
}

enum class PadSide : std::uint8_t { Both, Left, Right };

// Appends k positions of the fill, its characters taken cyclically.
void append_fill(std::string& out, std::u32string_view fill, std::size_t k) {
  // The fill must not be empty, or the modulo divides by zero; pad_function returns before this
  // for an empty fill. Each call starts again at the fill's first character.
  for (std::size_t i = 0; i < k; ++i) utf8::append(out, fill[i % fill.size()]);
}

// The bytes that k positions of the fill take: whole rounds of the fill,
// then the bytes of its first k mod m characters.
unsigned __int128 fill_bytes(std::string_view fill, std::u32string_view chars, std::size_t k) {
  // For a fill of one 1-byte and one 2-byte character and k = 5: two whole rounds take 6 bytes,
  // the rest is 5 mod 2 = 1 character of 1 byte, so 7 in all.
  const std::size_t rest = k % chars.size();
  std::size_t rest_bytes = 0;
  for (std::size_t i = 0; i < rest; ++i) rest_bytes += utf8::encode(chars[i]).size();
  // The width can be as large as an int64, so the product is taken in 128 bits; in 64 it could
  // wrap and pass the limit.
  return static_cast<unsigned __int128>(k / chars.size()) * fill.size() + rest_bytes;
}

std::vector<Value> pad_function(const NamedCall& call, std::string_view text, PadSide side) {
  const std::int64_t given = integer_argument(call, 0).value_or(0);
  // A missing, zero or negative width becomes 0, which no text is shorter than, so the text comes
  // back unpadded.
  const std::int64_t width = given >= 1 ? given : 0;
  const std::string_view fill = text_argument(call, 1, " ");
  const auto length = static_cast<std::int64_t>(grapheme_count(text));
  // Width is measured in graphemes, so a letter with a combining mark fills one place. A text
  // already wide enough is not cut.
  if (length >= width || fill.empty()) return text_value(text);
  const auto d = static_cast<std::size_t>(width - length);
  const std::u32string chars = utf8::decode(fill);
  // For Both an odd remainder goes to the right: 'ab' padded to 7 with 'xy' has d = 5, left 2 and
  // right 3, and gives 'xyabxyx'.
  const std::size_t left = side == PadSide::Left ? d : side == PadSide::Both ? d / 2 : 0;
  const std::size_t right = d - left;
  // Padding grows with its argument, not its input: bounded like repeat.
  const unsigned __int128 bytes = fill_bytes(fill, chars, left) + fill_bytes(fill, chars, right);
  if (bytes > kRepeatLimitBytes) return null_after(size_message(call.name, width));
  // The run is charged after the size check and before anything is built, so a refused size costs
  // nothing and a refused charge allocates no result.
  if (!run::charge_generated(static_cast<std::uint64_t>(bytes), call.name)) return one_value(Value::null());
  std::string out;
  out.reserve(text.size() + static_cast<std::size_t>(bytes));
  append_fill(out, chars, left);
  out.append(text);
  append_fill(out, chars, right);
  return text_value(out);
}

std::vector<Value> indent_function(const NamedCall& call, std::string_view text) {
  std::int64_t count = 0;
  if (const std::optional<double> n = number_argument(call, 0)) {
    // The count is cut toward zero: 2.9 indents by 2 units, 0.9 by none.
    const double whole = std::trunc(*n);
    if (std::isnan(whole) || whole < 1) {
      count = 0;
    } else if (whole >= 9223372036854775807.0) {
      // The bound, as a double, is 2^63, one above the largest int64, so a cast from there up
      // would be undefined. The saturated count is left to repeat_text, which refuses it for a
      // unit that is not empty.
      count = std::numeric_limits<std::int64_t>::max();
    } else {
      count = static_cast<std::int64_t>(whole);
    }
  }
  const std::string_view unit = text_argument(call, 1, "  ");
  std::optional<std::string> prefix = repeat_text("indent", unit, count);
  if (!prefix) return one_value(Value::null());
  // The prefix goes once before the whole text, not before each of its lines.
  prefix->append(text);
  return text_value(*prefix);
}

std::vector<Value> stress_function(const NamedCall& call, const Value& topic, std::string_view text) {
  std::int64_t position = 0;
  if (const std::optional<double> n = number_argument(call, 0); n && !std::isnan(*n)) {
    // The fraction is dropped: 2.7 is position 2, -1.9 is -1, and 0.5 becomes 0 and is refused
    // below. The two bounds keep the cast within int64.
    const double whole = std::trunc(*n);
    if (whole >= 9223372036854775807.0) {
      position = std::numeric_limits<std::int64_t>::max();
    } else if (whole <= -9223372036854775808.0) {
      position = std::numeric_limits<std::int64_t>::min();
    } else {
      position = static_cast<std::int64_t>(whole);
    }
  }
  // Comes before the null test, so a missing or zero position is reported even over a stream of
  // nulls. A NaN also arrives here as 0.
  if (position == 0) {
    return null_after("stress takes a vowel position — stress(3), stress(-1); positions are 1-based, negative from the end");
  }
  if (topic.is_null()) return one_value(Value::null());
  const std::string_view vowels = text_argument(call, 1, kDefaultVowels);
  std::optional<std::string> marked = stress_mark(text, position, vowels);
  // No text from stress_mark means a Null and no further message from here.
  return one_value(marked ? Value::of_text(*marked) : Value::null());
}

std::vector<Value> tokens_function(const NamedCall& call, std::string_view text) {
  const std::string_view token_class = text_argument(call, 0, "");
  // An unknown class is refused by name, so a typing error is not mistaken for a text without such
  // tokens.
  if (!token_class.empty() && token_class != "word" && token_class != "number" && token_class != "punct") {
    return null_after("tokens takes nothing, or a class to keep: tokens(word), tokens(number), tokens(punct)");
  }
  return word_tokens(text, token_class);
}

std::vector<Value> transliteration(const NamedCall& call, std::string_view text, bool modern) {
  const std::string_view argument = text_argument(call, 0, "");
  return one_value(text_or_refusal(modern ? translit::modernize(text, argument) : translit::transliterate(text, argument)));
}

// The function of that name over the topic and its text form; none for a
// name this routine does not know.
std::optional<std::vector<Value>> dispatch(const NamedCall& call, Value& topic, std::string_view text) {
  const std::string_view name = call.name;
  // The functions that test this flag answer Null for Null. Others, such as upper, trim and pad,
  // work on whatever text form the caller wrote for it.
  const bool null = topic.is_null();
  // Matched by length first, then by bytes.
  switch (name.size()) {
    case 1:
      // Takes the topic as well as its text, since it may hand the topic back. The text can be a
      // view into that topic, so the topic may be moved only on return.
      if (name == "s") return substitute(call, topic, text);
      break;
    case 3:
      if (name == "pad") return pad_function(call, text, PadSide::Both);
      if (name == "nfc") return one_value(null ? Value::null() : Value::of_text(nfc(text)));
      if (name == "nfd") return one_value(null ? Value::null() : Value::of_text(nfd(text)));
      break;
    case 4:
      if (name == "trim") return text_value(trim(text, true, true));
      if (name == "stem") return null ? one_value(Value::null()) : stem_function(call, text);
      if (name == "lpad") return pad_function(call, text, PadSide::Left);
      if (name == "rpad") return pad_function(call, text, PadSide::Right);
      break;
    case 5:
      if (name == "upper") return text_value(upper(text));
      if (name == "lower") return text_value(lower(text));
      if (name == "title") return text_value(title(text));
      if (name == "ltrim") return text_value(trim(text, true, false));
      if (name == "rtrim") return text_value(trim(text, false, true));
      if (name == "alpha") return text_value(keep_classes(text, true, false, text_argument(call, 0, "")));
      if (name == "digit") return text_value(keep_classes(text, false, true, text_argument(call, 0, "")));
      if (name == "alnum") return text_value(keep_classes(text, true, true, text_argument(call, 0, "")));
      if (name == "split") return split_function(call, text);
      break;
    case 6:
      if (name == "substr") return substr_function(call, text);
      if (name == "repeat") {
        // A missing count is 0, which repeat_text answers with an empty text; Null is left for a
        // refusal.
        const std::int64_t count = integer_argument(call, 0).value_or(0);
        std::optional<std::string> repeated = repeat_text(name, text, count);
        return one_value(repeated ? Value::of_text(*repeated) : Value::null());
      }
      if (name == "indent") return indent_function(call, text);
      if (name == "vowels") {
        if (null) return one_value(Value::null());
        const std::string_view vowels = text_argument(call, 0, kDefaultVowels);
        return one_value(Value::of_int(static_cast<std::int64_t>(count_vowels(text, vowels))));
      }
      // Gets the topic because it checks its position argument before it answers for a null.
      if (name == "stress") return stress_function(call, topic, text);
      if (name == "accent") return accent_word(call, topic, text);
      if (name == "tokens") return null ? one_value(Value::null()) : tokens_function(call, text);
      if (name == "bibref") return one_value(bibref_function(call, topic));
      break;
    case 8:
      if (name == "casefold") return one_value(null ? Value::null() : Value::of_text(casefold(text)));
      if (name == "deaccent") return null ? one_value(Value::null()) : deaccent_function(call, text);
      if (name == "unstress") return one_value(null ? Value::null() : Value::of_text(unstress(text)));
      if (name == "translit") return null ? one_value(Value::null()) : transliteration(call, text, false);
      break;
    case 9:
      if (name == "stress_at") {
        if (null) return one_value(Value::null());
        const std::optional<std::size_t> at = stress_index(text, text_argument(call, 0, kDefaultVowels));
        return one_value(at ? Value::of_int(static_cast<std::int64_t>(*at)) : Value::null());
      }
      if (name == "modernize") return null ? one_value(Value::null()) : transliteration(call, text, true);
      break;
    default: break;
  }
  // None sends the caller on to the library functions with the same topic, so no path that ends
  // here may have moved it. A name placed under the wrong length also ends here.
  return std::nullopt;
}

}  // namespace

// None means the argument is missing or is neither an integer literal nor a range. Zero is not
// judged here; substr_function does that.
std::optional<SubstrBounds> substr_bounds(const NamedCall& call) {
  const CommandArg* arg = argument_at(call, 0);
  if (arg == nullptr) return std::nullopt;
  SubstrBounds bounds;
  if (const auto* lit = arg->as<CommandArg::Literal>(); lit != nullptr && lit->value.is_int()) {
    // One position is a range of one: substr(2) is read as 2..2.
    bounds.start = bounds.end = lit->value.int_value();
  } else if (const auto* range = arg->as<CommandArg::RangeArg>()) {
    bounds.start = range->start;
    bounds.end = range->end;
  } else {
    return std::nullopt;
  }
  return bounds;
}

bool scalar_function_built(std::string_view name) {
  return listed(kScalarFunctionsBuilt, name) || library_function_built(name) || time_function_built(name);
}

std::optional<std::string> repeat_text(std::string_view name, std::string_view text, std::int64_t count) {
  // Nothing to repeat is an empty text, not a failure. The early return also keeps the division
  // below from dividing by zero.
  if (count <= 0 || text.empty()) return std::string();
  const auto times = static_cast<std::uint64_t>(count);
  // Dividing the limit avoids the overflow that multiplying could bring. With a limit of 10 bytes
  // and a 3-byte text, 10 / 3 = 3: three copies pass and four are refused.
  if (times > kRepeatLimitBytes / text.size()) {
    run::note_diagnostic(size_message(name, count));
    return std::nullopt;
  }
  if (!run::charge_generated(text.size() * times, name)) return std::nullopt;
  std::string out;
  out.reserve(text.size() * times);
  for (std::uint64_t i = 0; i < times; ++i) out.append(text);
  return out;
}

std::vector<Value> accent_word(const NamedCall& call, const Value& topic, std::string_view text) {
  if (topic.is_null()) return one_value(Value::null());
  const std::string_view style = text_argument(call, 0, "acute");
  const std::string_view vowels = text_argument(call, 1, kDefaultVowels);
  std::string plain = plain_form(text);
  // The stress is looked for in the given text, because the plain form has lost the mark that
  // shows it.
  const std::optional<std::size_t> stressed = decomposed_stress_index(text, vowels);
  // A word without a stress comes back in its plain form, before the style is looked at.
  if (!stressed) return text_value(plain);
  const std::optional<AccentStyle> shown = accent_style(style);
  if (!shown) {
    return null_after(
        "accent takes a style — accent(\"acute\"), accent(\"upper\"), accent(\"apostrophe\"), accent(\"none\") — not '" +
        std::string(style) + "'");
  }
  return text_value(mark_vowel(plain, *stressed, vowels, *shown));
}

// Puts the function's name before the error, so the diagnostic tells which reading in a pipeline
// refused the topic.
Value apply_table_reading(const NamedCall& call, const Value& subject) {
  Reading read = table_reading(call, subject);
  if (!read) {
    run::note_diagnostic(call.name + ": " + read.error());
    return Value::null();
  }
  return std::move(*read);
}

// Names the functions that refuse a record or a list. One not named here, such as pad or repeat,
// works on the written form of such a topic, so adding a name changes what its callers get.
bool reads_a_text(std::string_view name) {
  static constexpr std::string_view kTextFunctions[] = {
      "upper", "lower", "title", "casefold", "trim", "ltrim", "rtrim", "deaccent", "nfc",   "nfd",       "s",
      "substr", "split", "translit", "modernize", "cc", "bc", "gc",       "wc",    "lc",    "sc",        "lines",
      "words", "sentences"};
  return listed(kTextFunctions, name);
}

std::vector<Value> apply_scalar_function(const NamedCall& call, Value topic) {
  return apply_scalar_function(call, std::move(topic), UnitLookup{});
}

// The order of the tests matters: readings and renderers that accept tables come before the
// refusal of tables, and all refusals of a kind of topic come before a text form is written. A
// function added too late in the chain meets a refusal meant for others.
std::vector<Value> apply_scalar_function(const NamedCall& call, Value topic, const UnitLookup& units) {
  const std::string& name = call.name;
  // The table readings and renderers answer for any topic.
  if (is_table_reading(name)) return one_value(apply_table_reading(call, topic));
  if (name == "csv" || name == "table" || name == "pretty") {
    // A table is rendered for all three names; csv alone sets the flag, and the other two share
    // the remaining form.
    if (topic.is_table()) {
      const RenderOptions options = render_options(call);
      return text_value(render_table(topic, name == "csv", render_columns(options.rest), options.delimiter));
    }
    // pretty takes any topic, while csv and table need a table value and are refused without one.
    if (name == "pretty") return text_value(pretty_text(topic));
    return null_after(name + ": on the plain pipe '" + name + "' renders a table value, not " +
                      value::kind_phrase(topic) + "; over a stream of records write '@| " + name + "'");
  }
  // Catches the names in the list that is_table_reading did not claim, so they are reported as
  // unsupported and not applied to the topic's text.
  if (listed(kTableReadings, name)) return not_yet_supported(name);
  // These three can write a table or library value, so they pass both refusals below. The markup
  // renderers are not among them, so markdown over a table is refused.
  const bool renders = name == "json" || name == "jsonl" || name == "tesk";
  if (topic.is_table() && !renders) {
    return null_after(name + ": " + value::kind_phrase(topic) + " is a table; '| @' reads its rows, '| %' its columns");
  }
  if (topic.is_library() && !renders) {
    return null_after(name + ": " + topic.library()->kind_phrase() +
                      " is a library value; '| @' exports its rows, '| %' its columns");
  }
  // A value given to a renderer's name is written from its text form, as the
  // stage writes a value capsa.
  if (name == "markdown" || name == "html" || name == "pelta" || name == "conllu") {
    // The result of output_format is dereferenced at once, so a name added to the test above must
    // be one it knows.
    return one_value(Value::of_text(koine::render_all(std::span<const Value>(&topic, 1), *koine::output_format(name))));
  }
  // Moving the topic is fine because this returns. Without an emitter the topic is untouched and
  // the name goes on down the chain.
  if (name == "tesk" && commands::tesk_emitter() != nullptr) return one_value(commands::tesk_text({std::move(topic)}));
  // A text function edits a text, never the literal form of a record or a list.
  if ((topic.is_record() || topic.is_list()) && reads_a_text(name)) {
    return null_after(name + ": " + value::kind_phrase(topic) + " is no text; read a field of it ('::name') or " +
                      "write it out first ('| json')");
  }
  // The time functions read the value alone.
  if (std::optional<std::vector<Value>> done = dispatch_time_function(call, topic, units)) return std::move(*done);
  // The number functions read the value alone: no text form to write.
  if (!topic.is_text() && library_function_built(name) && !library_function_reads_text(name)) {
    // The empty text argument is never read by these functions, as the test above leaves out those
    // that read a text.
    if (std::optional<std::vector<Value>> done = dispatch_library_function(call, topic, {})) return std::move(*done);
  }
  // A text topic lends its text; any other is written once.
  std::string written;
  // `written` must outlive `text`, which is a view into it for a topic that is not a text: the
  // integer 42 is seen by the text functions as '42'.
  if (!topic.is_text()) value::write_text(topic, written);
  const std::string_view text = topic.is_text() ? topic.text() : std::string_view(written);
  if (std::optional<std::vector<Value>> done = dispatch(call, topic, text)) return std::move(*done);
  if (std::optional<std::vector<Value>> done = dispatch_library_function(call, topic, text)) return std::move(*done);
  // A name the function table knows but nobody answered gives a Null. Names handled earlier in the
  // pipeline are left out and get the message below.
  if (find_function(name) != nullptr && !listed(kHandledBefore, name)) return not_yet_supported(name);
  run::note_diagnostic("command '" + name + "' has no implementation");
  // An unknown name lets the topic through unchanged, with the diagnostic as the only trace. This
  // relies on the dispatchers above leaving the topic whole when they give none.
  return one_value(std::move(topic));
}

}  // namespace vesko::stdlib
