// BibTeX into citora: braced entries with literal values, one entry sim per
// entry and one field sim per field, in input order; or the entries handed
// one at a time to a caller's sink, without the document. String macros,
// concatenation, preambles and parenthesised entries are refused by name
// rather than guessed at.

#include "encoding/utf8.hpp"
#include "pelta/src/builders.hpp"
#include "pelta/src/endo/importers.hpp"
#include "pelta/src/endo/lightweight.hpp"
#include "pelta/src/text.hpp"

namespace vesko::pelta::endo {

namespace {

constexpr std::string_view kBibTeXPrefix = "bibtex import: ";

std::unexpected<Error> bib_fail(std::string message) {
  return fail(Error::of(ErrorKind::MissingResource, std::string(kBibTeXPrefix) + message));
}

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char c) { return c >= '0' && c <= '9'; }

class BibReader {
 public:
  BibReader(std::string_view text, const std::function<void(BibEntry&)>& sink)
      : s_(text), n_(text.size()), sink_(sink) {}

  Result<void> read();

 private:
  void skip_space() {
    while (i_ < n_) {
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c < 0x80) {
        if (c != ' ' && (c < 0x09 || c > 0x0D)) return;
        ++i_;
        continue;
      }
      std::size_t next = i_;
      if (!is_white_space(utf8::next(s_, next))) return;
      i_ = next;
    }
  }
  // Brace levels count on the importers' shared nesting depth, so a value
  // nested past the limit is refused like any nested markup.
  bool too_deep(std::size_t depth) const { return Nesting::depth() + depth > kMaxNesting; }
  static Error nesting() { return nesting_error(ErrorKind::MissingResource, kBibTeXPrefix); }

  Result<void> skip_comment();
  Result<void> entry(std::string type);
  Result<std::string> value(std::string_view name);

  std::string_view s_;
  std::size_t n_;
  std::size_t i_ = 0;
  const std::function<void(BibEntry&)>& sink_;
  BibEntry entry_;
};

Result<void> BibReader::read() {
  while (true) {
    skip_space();
    if (i_ >= n_) return {};
    if (s_[i_] != '@') {
      std::size_t next = i_;
      utf8::next(s_, next);
      return bib_fail("expected `@` at an entry, found `" + std::string(s_.substr(i_, next - i_)) + "`");
    }
    ++i_;
    std::string type;
    while (i_ < n_ && ascii_letter(s_[i_])) type.push_back(static_cast<char>(s_[i_++] | 0x20));
    if (type.empty()) return bib_fail("entry without a type");
    if (type == "comment") {
      if (auto r = skip_comment(); !r) return fail(std::move(r.error()));
      continue;
    }
    if (type == "string" || type == "preamble") return bib_fail("@" + type + " is not supported");
    if (auto r = entry(std::move(type)); !r) return fail(std::move(r.error()));
  }
}

Result<void> BibReader::skip_comment() {
  skip_space();
  if (i_ < n_ && s_[i_] == '{') {
    std::size_t depth = 0;
    for (; i_ < n_; ++i_) {
      if (s_[i_] == '{') {
        if (too_deep(++depth)) return fail(nesting());
      } else if (s_[i_] == '}' && --depth == 0) {
        ++i_;
        return {};
      }
    }
    return bib_fail("unterminated @comment");
  }
  const std::size_t at = s_.find('@', i_);
  i_ = at == std::string_view::npos ? n_ : at;
  return {};
}

Result<void> BibReader::entry(std::string type) {
  skip_space();
  if (i_ >= n_ || s_[i_] != '{') return bib_fail("expected `{` after @" + clip_quoted(type));
  ++i_;
  const std::size_t key_end = std::min(s_.find_first_of(",}", i_), n_);
  std::string key(trim(s_.substr(i_, key_end - i_)));
  replace_nul(key);
  i_ = key_end;
  if (key.empty()) return bib_fail("@" + clip_quoted(type) + " entry without a citation key");
  // The entry as messages name it, made only for one.
  auto shown = [&] { return "@" + clip_quoted(type) + "{" + clip_quoted(key) + "}"; };
  auto& fields = entry_.fields;
  fields.clear();
  fields.reserve(8);
  while (true) {
    while (true) {
      skip_space();
      if (i_ < n_ && s_[i_] == ',') {
        ++i_;
      } else {
        break;
      }
    }
    if (i_ >= n_) return bib_fail("unterminated " + shown());
    if (s_[i_] == '}') {
      ++i_;
      break;
    }
    std::string name;
    while (i_ < n_ && (ascii_letter(s_[i_]) || ascii_digit(s_[i_]) || s_[i_] == '-' || s_[i_] == '_')) {
      const char c = s_[i_++];
      name.push_back(ascii_letter(c) ? static_cast<char>(c | 0x20) : c);
    }
    if (name.empty()) return bib_fail("malformed field in " + shown());
    skip_space();
    if (i_ >= n_ || s_[i_] != '=') return bib_fail("field `" + clip_quoted(name) + "` without `=`");
    ++i_;
    skip_space();
    auto v = value(name);
    if (!v) return fail(std::move(v.error()));
    fields.emplace_back(std::move(name), std::move(*v));
  }
  entry_.type = std::move(type);
  entry_.key = std::move(key);
  sink_(entry_);
  return {};
}

Result<std::string> BibReader::value(std::string_view name) {
  if (i_ < n_ && (s_[i_] == '"' || s_[i_] == '{')) {
    const bool quoted = s_[i_] == '"';
    std::size_t depth = quoted ? 0 : 1;
    if (!quoted && too_deep(depth)) return fail(nesting());
    const std::size_t start = ++i_;
    for (; i_ < n_; ++i_) {
      const char c = s_[i_];
      if (c == '{') {
        if (too_deep(++depth)) return fail(nesting());
      } else if (c == '}') {
        if (depth > 0) --depth;
        if (!quoted && depth == 0) break;
      } else if (c == '"' && quoted && depth == 0) {
        break;
      }
    }
    if (i_ >= n_) {
      return bib_fail(std::string(quoted ? "unterminated quoted value of `" : "unterminated braced value of `") +
                      clip_quoted(name) + "`");
    }
    std::string v = collapse_space(s_.substr(start, i_ - start));
    replace_nul(v);
    ++i_;
    return v;
  }
  if (i_ < n_ && ascii_digit(s_[i_])) {
    const std::size_t start = i_;
    while (i_ < n_ && ascii_digit(s_[i_])) ++i_;
    return std::string(s_.substr(start, i_ - start));
  }
  return bib_fail("unsupported value form for `" + clip_quoted(name) +
                  "` (macros/concatenation are out of subset)");
}

}  // namespace

Result<void> read_bibtex(std::string_view text, const std::function<void(BibEntry&)>& sink) {
  return BibReader(text, sink).read();
}

Result<Document> import_bibtex(std::string_view text) {
  Blocks out;
  const std::function<void(BibEntry&)> sink = [&out](BibEntry& b) {
    Blocks fields;
    fields.reserve(b.fields.size());
    for (auto& [name, value] : b.fields) fields.push_back(field_block(std::move(name), std::move(value)));
    ParaBlock e;
    e.symbol = "&";
    e.lemma.emplace_back(TextInline{std::move(b.key)});
    e.grammata = std::move(fields);
    e.genoses.push_back(std::move(b.type));
    out.emplace_back(std::move(e));
  };
  if (auto r = read_bibtex(text, sink); !r) return fail(std::move(r.error()));
  return Document{"citora", std::move(out), std::nullopt};
}

}  // namespace vesko::pelta::endo
