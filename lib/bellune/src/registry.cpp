/*
 * Indexes the files linked into the library and resolves a locale name to one of them. The first
 * call of any accessor fills one shared static index, and later calls only read it. find_locale
 * searches its rows through match, shortening the name until a row fits, then takes the
 * tailoring's text from the same index. Names and contents are views into the linked bytes, so no
 * text is copied.
 */
#include "bellune/src/registry.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

namespace vesko::bellune {

namespace {

std::string_view blob_text(const EmbeddedBlob& b) {
  return {reinterpret_cast<const char*>(b.begin), static_cast<std::size_t>(b.end - b.begin)};
}

struct Embedded {
  std::span<const unsigned char> base;
  std::span<const unsigned char> fold;
  std::vector<RegistryRow> rows;
  std::vector<EmbeddedFile> files;
};

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Concurrent first callers wait in call_once until e is filled. It does not change afterwards, so
// spans over its vectors stay valid.
const Embedded& embedded() {
  static std::once_flag once;
  static Embedded e;
  std::call_once(once, [] {
    for (const EmbeddedBlob& b : embedded_blobs()) {
      std::string_view name = b.name;
      std::span<const unsigned char> bytes(b.begin, b.end);
      if (name == "base.bin") {
        e.base = bytes;
      } else if (name == "fold.bin") {
        e.fold = bytes;
      } else if (name == "registry.tsv") {
        std::string_view text = blob_text(b);
        while (!text.empty()) {
          std::size_t nl = text.find('\n');
          std::string_view line = text.substr(0, nl);
          text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
          std::size_t tab = line.find('\t');
          // A line without a tab is skipped, but one that ends in its tab is a row with an empty
          // file, which means root.
          if (line.empty() || tab == std::string_view::npos) continue;
          e.rows.push_back({line.substr(0, tab), line.substr(tab + 1)});
        }
        // The lookup bisects: keep the byte order even if the file lost it.
        std::sort(e.rows.begin(), e.rows.end(), [](const RegistryRow& a, const RegistryRow& b) { return a.name < b.name; });
      } else if (ends_with(name, ".txt") || ends_with(name, ".json")) {
        // The suffix alone decides the format; blobs with other names are ignored.
        e.files.push_back({name, blob_text(b), ends_with(name, ".txt") ? TailoringFormat::Buckets : TailoringFormat::Json});
      }
    }
  });
  return e;
}

// Folds only A to Z, so the bytes of other characters must be equal.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The bisection relies on rows being in byte order. The scan after it returns the first row in
// that order that differs only in ASCII case.
const RegistryRow* match(std::span<const RegistryRow> rows, std::string_view name) {
  auto it = std::lower_bound(rows.begin(), rows.end(), name,
                             [](const RegistryRow& r, std::string_view n) { return r.name < n; });
  if (it != rows.end() && it->name == name) return &*it;
  for (const RegistryRow& r : rows)
    if (ascii_iequal(r.name, name)) return &r;
  return nullptr;
}

}  // namespace

std::span<const unsigned char> embedded_base_bytes() { return embedded().base; }
std::span<const unsigned char> embedded_fold_bytes() { return embedded().fold; }
std::span<const RegistryRow> registry_rows() { return embedded().rows; }
std::span<const EmbeddedFile> tailoring_files() { return embedded().files; }

// Tries "sv-Latn-SE", then "sv-Latn", then "sv". Both passes of match run on each length, so a
// longer row that differs in case wins over an exact shorter one. Only "-" separates subtags:
// "sv_SE" is not shortened.
std::expected<std::optional<LocaleSource>, CollatorError> find_locale(std::string_view name) {
  const Embedded& e = embedded();
  for (;;) {
    if (const RegistryRow* row = match(e.rows, name)) {
      LocaleSource src;
      if (row->file.empty()) {
        src.kind = LocaleSource::Kind::Root;
      } else if (row->file == "!") {
        // The search ends here, so an unsupported name does not fall back to the row of its
        // shorter form.
        src.kind = LocaleSource::Kind::Unsupported;
      } else {
        auto f = std::find_if(e.files.begin(), e.files.end(), [&](const EmbeddedFile& f) { return f.name == row->file; });
        if (f == e.files.end()) return std::unexpected(CollatorError::internal("registry names an unembedded file"));
        src.kind = LocaleSource::Kind::File;
        src.format = f->format;
        src.file = f->name;
        src.contents = f->contents;
      }
      return src;
    }
    std::size_t dash = name.rfind('-');
    if (dash == std::string_view::npos) return std::nullopt;
    name = name.substr(0, dash);
  }
}

}  // namespace vesko::bellune
