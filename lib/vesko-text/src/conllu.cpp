// The CoNLL-U line reader, the content test and the treebank listing.

#include "vesko-text/src/conllu.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "adapter/errors.hpp"
#include "platform/regular_file.hpp"
#include "vesko-html/src/whitespace.hpp"

namespace vesko::text {

namespace {

constexpr std::array<std::string_view, 10> kStandard{"ID",    "FORM", "LEMMA",  "UPOS", "XPOS",
                                                     "FEATS", "HEAD", "DEPREL", "DEPS", "MISC"};

std::string_view trim(std::string_view s) { return html::trim_unicode_space(s); }

// A line's end: "\n", with every "\r" before it dropped.
std::string_view cut_line(std::string_view text, std::size_t& at) {
  const std::size_t nl = text.find('\n', at);
  const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
  std::string_view line = text.substr(at, end - at);
  at = nl == std::string_view::npos ? text.size() : nl + 1;
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool is_blank(std::string_view line) {
  if (line.empty()) return true;
  const auto c = static_cast<unsigned char>(line.front());
  // A visible ASCII first byte settles it without a scan.
  if (c > 0x20 && c < 0x7F) return false;
  return trim(line).empty();
}

// An unsigned 32-bit decimal: an optional "+", then one or more digits.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string line_error(std::uint64_t line, std::string_view what) {
  return "CoNLL-U line " + std::to_string(line) + ": " + std::string(what);
}

// "newdoc" / "newpar" after its six letters: an id after "id" and "=", or none.
std::optional<std::string_view> marker_id(std::string_view rest) {
  rest = trim(rest);
  if (!rest.starts_with("id")) return std::nullopt;
  rest = trim(rest.substr(2));
  if (!rest.starts_with("=")) return std::nullopt;
  return trim(rest.substr(1));
}

// Fields are short: a byte loop beats a library search call per field.
void split_tabs(std::string_view line, std::vector<std::string_view>& out) {
  out.clear();
  const char* p = line.data();
  const char* end = p + line.size();
  const char* start = p;
  for (; p != end; ++p) {
    if (*p == '\t') {
      out.emplace_back(start, static_cast<std::size_t>(p - start));
      start = p + 1;
    }
  }
  out.emplace_back(start, static_cast<std::size_t>(end - start));
}

std::string_view* standard_slot(ConlluToken& t, int i) {
  switch (i) {
    case 0: return &t.id;
    case 1: return &t.form;
    case 2: return &t.lemma;
    case 3: return &t.upos;
    case 4: return &t.xpos;
    case 5: return &t.feats;
    case 6: return &t.head;
    case 7: return &t.deprel;
    case 8: return &t.deps;
    default: return &t.misc;
  }
}

}  // namespace

ConlluReader::ConlluReader(std::string_view text) : text_(text) { fields_.reserve(16); }

ConlluReader::ConlluReader(ConlluChunks chunks, std::size_t chunk_size, std::size_t first)
    : chunks_(std::move(chunks)),
      chunk_size_(std::max<std::size_t>(chunk_size, 64)),
      first_(std::max<std::size_t>(first ? first : chunk_size, 64)),
      ended_(false) {
  fields_.reserve(16);
}

std::string_view ConlluReader::kept(std::string_view s) {
  if (!chunks_) return s;
  names_.push_back(std::make_unique<std::string>(s));
  return *names_.back();
}

std::expected<std::string_view, std::string> ConlluReader::sample() {
  if (!ended_ && text_.empty()) {
    std::size_t keep = 0;
    ConlluSentence none;
    if (auto more = refill(keep, none); !more) return std::unexpected(std::move(more.error()));
  }
  return text_;
}

std::expected<bool, std::string> ConlluReader::refill(std::size_t& keep, ConlluSentence& out) {
  if (ended_) return false;
  const auto old_lo = reinterpret_cast<std::uintptr_t>(text_.data()) + keep;
  const auto old_hi = reinterpret_cast<std::uintptr_t>(text_.data()) + text_.size();
  const std::size_t held = text_.size() - keep;
  if (keep > 0 && held > 0) std::memmove(buffer_.data(), buffer_.data() + keep, held);
  // Less than half a piece of room left: a sentence that long doubles the
  // buffer, so a long one is not copied once per piece. A buffer past twice
  // what the held bytes and a piece need (the first piece read, or a long
  // sentence) shrinks to that.
  const std::size_t piece = buffer_.empty() ? first_ : chunk_size_;
  if (buffer_.size() < held + piece / 2) {
    buffer_.resize(std::max(held + piece, buffer_.size() * 2));
  } else if (buffer_.size() > 2 * (held + piece)) {
    buffer_.resize(held + piece);
    buffer_.shrink_to_fit();
  }
  const auto rebase = [&](std::string_view& v) {
    const auto p = reinterpret_cast<std::uintptr_t>(v.data());
    if (v.data() && p >= old_lo && p <= old_hi) v = std::string_view(buffer_.data() + (p - old_lo), v.size());
  };
  for (auto& [k, v] : out.metadata) {
    rebase(k);
    rebase(v);
  }
  for (ConlluToken& t : out.tokens) {
    for (int i = 0; i < 10; ++i) rebase(*standard_slot(t, i));
    for (auto& extra : t.extra_columns) rebase(extra.second);
  }
  for (ConlluMarker* m : {&out.newdoc, &out.newpar}) {
    if (*m && **m) rebase(***m);
  }
  at_ -= keep;
  keep = 0;
  text_ = std::string_view(buffer_.data(), held);
  auto got = chunks_(buffer_.data() + held, buffer_.size() - held);
  if (!got) return std::unexpected(std::move(got.error()));
  text_ = std::string_view(buffer_.data(), held + *got);
  if (*got == 0) ended_ = true;
  const void* nl = text_.empty() ? nullptr : ::memrchr(text_.data(), '\n', text_.size());
  whole_lines_ = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - text_.data()) + 1 : 0;
  return *got > 0;
}

void ConlluReader::declare_columns(std::string_view value) {
  columns_.clear();
  default_columns_ = false;
  for (std::string_view word : html::split_unicode_space(value)) {
    if (word.empty()) continue;
    Column c;
    std::string upper(word);
    for (char& ch : upper) {
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    }
    for (std::size_t i = 0; i < kStandard.size(); ++i) {
      if (upper == kStandard[i]) c.standard = static_cast<std::int8_t>(i);
    }
    if (c.standard < 0) {
      auto name = std::make_unique<std::string>(word);
      std::replace(name->begin(), name->end(), ':', '-');
      c.name = *name;
      names_.push_back(std::move(name));
    }
    columns_.push_back(c);
  }
}

std::expected<void, std::string> ConlluReader::token_line(std::string_view line, ConlluSentence& out) {
  split_tabs(line, fields_);
  if (fields_.size() < 2) return std::unexpected(line_error(line_, "expected tab-separated columns"));
  ConlluToken& t = out.tokens.emplace_back();
  if (default_columns_) {
    const std::size_t n = std::min<std::size_t>(fields_.size(), kStandard.size());
    for (std::size_t i = 0; i < kStandard.size(); ++i) {
      *standard_slot(t, static_cast<int>(i)) = i < n ? fields_[i] : std::string_view("_");
    }
  } else {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      const std::string_view v = i < fields_.size() ? fields_[i] : std::string_view("_");
      if (columns_[i].standard >= 0) {
        *standard_slot(t, columns_[i].standard) = v;
      } else if (!v.empty() && v != "_") {
        t.extra_columns.emplace_back(columns_[i].name, v);
      }
    }
  }
  const std::string_view id = t.id;
  if (id.empty()) return std::unexpected(line_error(line_, "no token id"));
  if (const std::size_t dash = id.find('-'); dash != std::string_view::npos) {
    const auto first = parse_u32(id.substr(0, dash));
    const auto last = parse_u32(id.substr(dash + 1));
    if (!first || !last || *last < *first) {
      return std::unexpected(line_error(line_, "malformed multiword range " + std::string(id)));
    }
    t.range = {*first, *last};
    t.number = *first;
  } else if (const std::size_t dot = id.find('.'); dot != std::string_view::npos) {
    const auto n = parse_u32(id.substr(0, dot));
    if (!n) return std::unexpected(line_error(line_, "malformed empty-node id " + std::string(id)));
    t.empty_node = true;
    t.number = *n;
  } else {
    const auto n = parse_u32(id);
    if (!n) return std::unexpected(line_error(line_, "malformed token id " + std::string(id)));
    t.number = *n;
  }
  return {};
}

std::expected<bool, std::string> ConlluReader::next(ConlluSentence& out) {
  out.clear();
  std::size_t start = at_;  // the sentence's first line: kept when more is read
  for (;;) {
    // In chunked reading, a whole line in the buffer, or the end of the text.
    while (!ended_ && at_ >= whole_lines_) {
      auto more = refill(start, out);
      if (!more) return std::unexpected(std::move(more.error()));
    }
    if (at_ >= text_.size()) break;
    const std::string_view line = cut_line(text_, at_);
    ++line_;
    if (is_blank(line)) {
      if (!out.tokens.empty()) return true;
      continue;
    }
    if (line.front() == '#') {
      const std::string_view body = trim(line.substr(1));
      if (body.starts_with("newdoc")) {
        out.newdoc = marker_id(body.substr(6));
        continue;
      }
      if (body.starts_with("newpar")) {
        out.newpar = marker_id(body.substr(6));
        continue;
      }
      const std::size_t eq = body.find('=');
      if (eq == std::string_view::npos) continue;
      const std::string_view key = trim(body.substr(0, eq));
      const std::string_view value = trim(body.substr(eq + 1));
      if (key.starts_with("global.")) {
        if (key == "global.columns") declare_columns(value);
        document_metadata_.emplace_back(kept(key.substr(7)), kept(value));
      } else {
        out.metadata.emplace_back(key, value);
      }
      continue;
    }
    if (auto ok = token_line(line, out); !ok) return std::unexpected(std::move(ok.error()));
  }
  // A sentence without tokens at the end is dropped with its comments.
  if (out.tokens.empty()) {
    out.clear();
    return false;
  }
  return true;
}

std::expected<ConlluDocument, std::string> read_conllu(std::string_view text) {
  ConlluDocument doc;
  doc.reader = std::make_shared<ConlluReader>(text);
  ConlluSentence s;
  for (;;) {
    auto more = doc.reader->next(s);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    doc.sentences.push_back(std::move(s));
    s = ConlluSentence();
  }
  doc.document_metadata = doc.reader->document_metadata();
  return doc;
}

bool looks_like_conllu(std::string_view text) {
  std::size_t at = 0;
  std::size_t expected = 10;
  for (int n = 0; n < 200 && at < text.size(); ++n) {
    const std::string_view line = cut_line(text, at);
    if (is_blank(line)) continue;
    if (line.front() == '#') {
      const std::size_t eq = line.find('=');
      if (eq != std::string_view::npos && trim(line.substr(1, eq - 1)) == "global.columns") {
        std::size_t words = 0;
        for (std::string_view w : html::split_unicode_space(line.substr(eq + 1))) words += !w.empty();
        expected = std::max<std::size_t>(words, 2);
      }
      continue;
    }
    const std::size_t fields = static_cast<std::size_t>(std::count(line.begin(), line.end(), '\t')) + 1;
    if (fields != expected) return false;
    const std::string_view first = line.substr(0, line.find('\t'));
    const std::size_t sep = first.find_first_of("-.");
    if (sep == std::string_view::npos) return parse_u32(first).has_value();
    const std::string_view before = first.substr(0, sep), after = first.substr(sep + 1);
    return !before.empty() && !after.empty() && parse_u32(before) && parse_u32(after);
  }
  return false;
}

// ---------------------------------------------------------------------------
// The treebank listing

namespace {

bool conllu_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext == "conllu" || ext == "conllup";
}

std::string reason(int err) { return std::strerror(err); }

std::optional<std::string> real_path(const std::string& p) {
  char* r = ::realpath(p.c_str(), nullptr);
  if (!r) return std::nullopt;
  std::string out(r);
  std::free(r);
  return out;
}

bool inside(const std::string& path, const std::string& root) {
  if (path == root) return true;
  if (root == "/") return true;
  return path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/';
}

// The whole file, refused past the bound; read from the descriptor opened,
// so what was checked is what is read.
// `err` is the system's error of a file that could not be read, 0 else.
std::expected<std::string, std::string> read_bounded(const std::string& path, int& err) {
  err = 0;
  auto bytes = platform::read_regular(path, kMaxTreebankFile);
  if (!bytes && bytes.error().err == EFBIG) {
    return std::unexpected("reading " + path + ": larger than the limit of 1 GiB (1073741824 bytes) for one file");
  }
  if (!bytes) {
    err = bytes.error().err;
    return std::unexpected("reading " + path + ": " + bytes.error().reason());
  }
  return std::move(*bytes);
}

}  // namespace

std::expected<std::vector<std::pair<std::string, std::string>>, std::string> list_conllu_files(
    std::string_view dir, const source::DecodeOptions& options, std::vector<std::string>* skipped) {
  const std::string given(dir);
  const auto root = real_path(given);
  if (!root) return std::unexpected("reading " + given + ": " + reason(errno));
  std::string prefix = given;
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();

  std::vector<std::pair<std::string, std::string>> out;
  std::set<std::pair<dev_t, ino_t>> walked;  // a directory reached twice through links is walked once
  // Each stack entry is a path relative to the directory given ("" for it).
  std::vector<std::pair<std::string, bool>> stack{{"", true}};
  while (!stack.empty()) {
    auto [rel, is_dir] = std::move(stack.back());
    stack.pop_back();
    const std::string full = rel.empty() ? prefix : prefix + "/" + rel;
    if (!is_dir) {
      int err = 0;
      auto bytes = read_bounded(full, err);
      if (!bytes && err != 0 && skipped) {
        skipped->push_back("file: " + full + " not read, the treebank stands without it: " + reason(err));
        continue;
      }
      if (!bytes) return std::unexpected(std::move(bytes.error()));
      auto decoded = source::decode_bytes(options, full, *bytes);
      if (!decoded) {
        encoding::TextDecodeError e = decoded.error().kind == source::DecodeError::Kind::UnknownLabel
                                          ? encoding::TextDecodeError::unknown_label(decoded.error().label)
                                          : encoding::TextDecodeError::not_utf8(decoded.error().valid_up_to, decoded.error().line);
        return std::unexpected("reading " + full + ": " + e.display());
      }
      std::string text = std::move(decoded->text);
      if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
      out.emplace_back(rel, std::move(text));
      continue;
    }
    // The top folder must list; one below it that does not is left out,
    // when the caller takes warnings.
    const auto unlisted = [&](int err) -> std::optional<std::string> {
      if (rel.empty() || !skipped) return "reading " + full + ": " + reason(err);
      skipped->push_back("directory: " + full + " not read, the treebank stands without its files: " + reason(err));
      return std::nullopt;
    };
    struct stat self {};
    if (::stat(full.c_str(), &self) != 0) {
      if (auto failure = unlisted(errno)) return std::unexpected(std::move(*failure));
      continue;
    }
    if (!walked.insert({self.st_dev, self.st_ino}).second) continue;
    DIR* d = ::opendir(full.c_str());
    if (!d) {
      if (auto failure = unlisted(errno)) return std::unexpected(std::move(*failure));
      continue;
    }
    std::vector<std::pair<std::string, bool>> entries;
    while (const dirent* e = ::readdir(d)) {
      const std::string_view name = e->d_name;
      if (name.empty() || name.front() == '.') continue;
      // A regular file of another kind is passed over without a system call:
      // most entries of a prose tree are.
      if (e->d_type == DT_REG && !conllu_extension(name)) continue;
      const std::string path = full + "/" + std::string(name);
      // A treebank file that cannot be read is named with why, when the
      // caller takes warnings; any other entry that fails is left out.
      const auto left_out = [&](std::string why) {
        if (skipped && conllu_extension(name)) {
          skipped->push_back("file: " + path + " not read, the treebank stands without it: " + why);
        }
      };
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) {
        left_out(reason(errno));
        continue;
      }
      if (S_ISLNK(st.st_mode)) {
        // A link is followed only when its target stays inside the walked root.
        const auto target = real_path(path);
        if (!target) {
          left_out(reason(errno));
          continue;
        }
        if (!inside(*target, *root)) {
          left_out("its link leads out of the folder");
          continue;
        }
        if (::stat(target->c_str(), &st) != 0) {
          left_out(reason(errno));
          continue;
        }
      }
      const std::string child = rel.empty() ? std::string(name) : rel + "/" + std::string(name);
      if (S_ISDIR(st.st_mode)) {
        entries.emplace_back(child, true);
      } else if (S_ISREG(st.st_mode) && conllu_extension(name)) {
        entries.emplace_back(child, false);
      } else if (!S_ISREG(st.st_mode)) {
        // FIFOs, devices and sockets are never opened.
        left_out(std::string(platform::kNotRegularFile));
      }
    }
    ::closedir(d);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) stack.push_back(std::move(*it));
  }
  if (out.empty()) return std::unexpected(given + " holds no .conllu file");
  return out;
}

}  // namespace vesko::text
