// Loading dialektoi by name: the folder's files first, then the library; the
// glossai after the definition. One context loads each name once, so a
// dialektos reached along many import paths costs one read and one parse.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>

#include "encoding/utf8.hpp"
#include "platform/regular_file.hpp"
#include "pelta/src/dialektos/dialektos.hpp"
#include "pelta/src/text.hpp"
#include "translit/bodies.hpp"

namespace vesko::pelta::dialektos {

namespace fs = std::filesystem;

namespace {

// A plain file name: no separator, not "." or "..", no NUL.
bool plain_file_name(std::string_view name) {
  // The explicit length 3 keeps the NUL in the search set; a view built from the literal alone
  // would end before it.
  return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// Whether `target` lies inside the folder `root` (both canonical).
bool inside(const fs::path& root, const fs::path& target) {
  // Compares whole path components, so with root /a/lib the target /a/lib2/x fails at the second
  // component, where a plain string prefix test would accept it.
  auto r = root.begin();
  auto t = target.begin();
  for (; r != root.end(); ++r, ++t) {
    if (t == target.end() || *r != *t) return false;
  }
  // The root itself does not count as inside: at least one component must be left, as x is for
  // /a/lib/x.
  return t != target.end();
}

std::string system_error_text(int err) { return std::strerror(err); }

}  // namespace

Result<std::optional<std::string>> DirLoader::read(std::string_view file_name) const {
  if (!plain_file_name(file_name)) return std::optional<std::string>{};
  const fs::path dir = dir_.empty() ? fs::path(".") : fs::path(dir_);
  const fs::path joined = dir / fs::path(std::string(file_name));
  std::error_code ec;
  // status follows symbolic links, so st describes the target and the link itself has to be
  // examined separately below.
  const fs::file_status st = fs::status(joined, ec);
  // A FIFO, socket or device of that name is refused before it is read (a
  // FIFO would wait for a writer), never taken for a missing file; a folder
  // of that name is no file, and the search goes on.
  const auto not_regular = [&] {
    return fail(Error::of(ErrorKind::MissingResource,
                          fmt::format("{}: {}", joined.string(), platform::kNotRegularFile)));
  };
  if (!ec && fs::exists(st) && !fs::is_regular_file(st) && !fs::is_directory(st)) return not_regular();
  // A failed status also counts as no such file, so load_shared goes on to its next extension or
  // to the library instead of stopping.
  if (ec || !fs::is_regular_file(st)) return std::optional<std::string>{};
  if (fs::is_symlink(fs::symlink_status(joined, ec))) {
    // Both sides are resolved before they are compared, since the folder may itself be reached
    // through a link. The target is resolved only if the root was, because a second successful
    // call would clear the first error in ec.
    const fs::path root = fs::canonical(dir, ec);
    const fs::path target = ec ? fs::path() : fs::canonical(joined, ec);
    if (ec || !inside(root, target)) {
      return fail(Error::of(ErrorKind::MissingResource,
                            fmt::format("{}: symbolic link leads outside its folder", joined.string())));
    }
  }
  auto read = platform::read_regular(joined.string(), UINT64_MAX);
  // An err of 0 marks a refusal because of the kind of file, not a system error. The name may have
  // come to mean something else since status looked at it, so the same answers are given again
  // here: a folder finds nothing, other kinds are an error.
  if (!read && read.error().err == 0) {
    if (read.error().is_directory()) return std::optional<std::string>{};
    return not_regular();
  }
  if (!read) {
    return fail(Error::of(ErrorKind::MissingResource,
                          fmt::format("{}: {}", joined.string(), system_error_text(read.error().err))));
  }
  std::string text = std::move(*read);
  if (!utf8::valid(text)) return fail(Error::of(ErrorKind::InvalidUtf8));
  return std::optional<std::string>(std::move(text));
}

// A folder that cannot be opened or resolved gives an empty list, not an error. Entries that read
// would refuse for their kind or their link target are left out, and so are names that are not
// valid UTF-8.
std::vector<std::string> DirLoader::list() const {
  std::vector<std::string> out;
  const fs::path dir = dir_.empty() ? fs::path(".") : fs::path(dir_);
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return out;
  const fs::path root = fs::canonical(dir, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    std::error_code e2;
    // For a link this tests the target, so a link to a regular file passes here and has its
    // target's place checked next.
    if (!entry.is_regular_file(e2) || e2) continue;
    if (entry.is_symlink(e2)) {
      const fs::path target = fs::canonical(entry.path(), e2);
      if (e2 || !inside(root, target)) continue;
    }
    std::string name = entry.path().filename().string();
    if (!utf8::valid(name)) continue;
    out.push_back(std::move(name));
  }
  // Directory order is unspecified; sorting makes the glossai load, and the first error appear, in
  // the same order on each run.
  std::sort(out.begin(), out.end());
  return out;
}

Result<std::optional<std::string>> MemoryLoader::read(std::string_view file_name) const {
  auto it = files_.find(file_name);
  if (it == files_.end()) return std::optional<std::string>{};
  return std::optional<std::string>(it->second);
}

std::vector<std::string> MemoryLoader::list() const {
  std::vector<std::string> out;
  out.reserve(files_.size());
  // The map iterates in key order, which already is the ascending byte order that list promises.
  for (const auto& [name, text] : files_) out.push_back(name);
  return out;
}

std::string library_label(std::string_view name) {
  return (fs::path("std:") / fs::path(std::string(name) + ".dia")).string();
}

Result<std::optional<std::string>> read_normalized(const Loader& loader, std::string_view file_name) {
  auto text = loader.read(file_name);
  if (!text || !*text) return text;
  std::string storage;
  // The view may point into the input or into storage. Storage dies on return, so a changed text
  // is copied out, while an unchanged one, recognised by its address and size, is handed back
  // without a copy.
  const std::string_view nfc = translit::detail::to_nfc(**text, storage);
  if (nfc.data() == (*text)->data() && nfc.size() == (*text)->size()) return text;
  return std::optional<std::string>(std::string(nfc));
}

Result<void> load_glossa_files(const Loader& loader, Dialektos& d) {
  const std::string prefix = d.name + ".";
  for (const std::string& file : loader.list()) {
    // The suffix .glossa has 7 bytes, and the size test keeps the subtraction below from wrapping.
    // For koine, the name koine.glossa has 12 bytes, not more than 6 + 6, and is skipped.
    if (!file.starts_with(prefix) || file.size() <= prefix.size() + 6 || !file.ends_with(".glossa")) continue;
    // With d.name koine, the file koine.en.glossa has 15 bytes and a 6-byte prefix, so 15 - 6 - 7
    // = 2 bytes remain: en.
    const std::string_view lang = std::string_view(file).substr(prefix.size(), file.size() - prefix.size() - 7);
    // A dot in the middle means the file belongs to another dialektos: koine.x.en.glossa also
    // starts with koine. but is the glossa of koine.x or of none.
    if (lang.empty() || lang.find('.') != std::string_view::npos) continue;
    auto text = read_normalized(loader, file);
    if (!text) return fail(std::move(text.error()));
    if (!*text) continue;
    auto map = parse_glossa(**text, d, lang);
    if (!map) return fail(std::move(map.error()));
    d.glossa_table.assign(lang, std::move(*map));
  }
  return {};
}

namespace {

// Keeps a name on the loading stack for the length of one parse.
class StackEntry {
 public:
  StackEntry(std::vector<std::string>& stack, std::string_view name) : stack_(stack) { stack_.emplace_back(name); }
  ~StackEntry() { stack_.pop_back(); }
  // A copy would pop the stack a second time and remove the name of an outer parse.
  StackEntry(const StackEntry&) = delete;
  StackEntry& operator=(const StackEntry&) = delete;

 private:
  std::vector<std::string>& stack_;
};

}  // namespace

Result<std::shared_ptr<const Dialektos>> load_shared(const Loader& loader, std::string_view name, LoadContext& ctx) {
  // A name enters ctx.loaded after its parse has ended, so a name still on the stack is a cycle.
  // If a imports b and b imports a, the stack is a, b when a is asked for again.
  for (const std::string& entry : ctx.stack) {
    if (entry == name) {
      return fail(Error::of(ErrorKind::TransclusionCycle, fmt::format("dialektos inheritance cycle through `{}`", name)));
    }
  }
  // Looked up before the depth test, so a dialektos that is already loaded can be imported at any
  // depth.
  if (auto it = ctx.loaded.find(name); it != ctx.loaded.end()) return it->second;
  // Each import nests one definition parse inside another: a chain of files
  // must end in an error, never in a stack overflow.
  if (ctx.stack.size() >= kMaxImportDepth) {
    return fail(Error::of(ErrorKind::InvalidLektos,
                          fmt::format("imports nest deeper than {} levels at `{}`", kMaxImportDepth, name)));
  }
  // A name chooses a file: never let a path through to the loader.
  if (!is_valid_name(name)) return fail(Error::of(ErrorKind::UnresolvableDialektos, std::string(name)));

  // Empty means that no file was found; a held error means that a file was found but did not
  // parse. The library is consulted in the first case only, so a broken file is reported and not
  // hidden by a library text of the same name.
  std::optional<Result<Dialektos>> parsed;
  for (const char* ext : {".lektos", ".dia"}) {
    const std::string file = std::string(name) + ext;
    auto text = read_normalized(loader, file);
    if (!text) return fail(std::move(text.error()));
    if (*text) {
      // The guard covers the parse, during which imports call back into load_shared with the same
      // ctx, and takes the name off again on success and failure alike.
      StackEntry guard(ctx.stack, name);
      parsed = parse_definition(**text, file, name, loader, ctx);
      break;
    }
  }
  if (!parsed) {
    const Library& lib = ctx.library != nullptr ? *ctx.library : standard_library();
    const LibraryDefinition* record = nullptr;
    for (const LibraryDefinition& def : lib.definitions) {
      if (def.name == name) {
        record = &def;
        break;
      }
    }
    if (record == nullptr) return fail(Error::of(ErrorKind::UnresolvableDialektos, std::string(name)));
    {
      StackEntry guard(ctx.stack, name);
      // The loader is passed on here too, so an import inside a library text is looked for in the
      // folder before the library.
      parsed = parse_definition(record->text, library_label(name), name, loader, ctx);
    }
    // The glossai below are checked against the parsed definition, so a failed parse has to leave
    // first.
    if (!*parsed) return fail(std::move(parsed->error()));
    for (const LibraryGlossa& g : lib.glossai) {
      if (g.dialektos != name) continue;
      auto map = parse_glossa(g.text, **parsed, g.lang);
      if (!map) return fail(std::move(map.error()));
      (*parsed)->glossa_table.assign(g.lang, std::move(*map));
    }
  }
  if (!*parsed) return fail(std::move(parsed->error()));
  Dialektos d = std::move(**parsed);
  // Runs for library definitions as well, so a folder can supply glossa files for a dialektos it
  // does not define.
  if (auto r = load_glossa_files(loader, d); !r) return fail(std::move(r.error()));
  auto shared = std::make_shared<const Dialektos>(std::move(d));
  // Stored only once the glossai are in: a failure on the way leaves nothing in the context, and a
  // later request tries again.
  ctx.loaded.emplace(std::string(name), shared);
  return shared;
}

Result<Dialektos> load(const Loader& loader, std::string_view name, LoadContext& ctx) {
  auto d = load_shared(loader, name, ctx);
  if (!d) return fail(std::move(d.error()));
  // Copies the dialektos, so changes made by the caller do not reach the one kept in ctx.loaded.
  return **d;
}

Result<Dialektos> resolve(std::string_view dir, std::string_view name, const Library& library) {
  const DirLoader loader(dir.empty() ? std::string(".") : std::string(dir));
  LoadContext ctx;
  ctx.library = &library;
  return load(loader, name, ctx);
}

Resolver::Resolver(std::string dir, const Library& library) : loader_(dir.empty() ? std::string(".") : std::move(dir)) {
  // Only the address is kept, so the library must outlive the Resolver.
  ctx_.library = &library;
}

Result<std::shared_ptr<const Dialektos>> Resolver::get(std::string_view name) {
  // The context lasts as long as the Resolver, so a file changed after its first successful load
  // is not read again. The stack is empty between calls because each entry is popped when its
  // parse ends.
  return load_shared(loader_, name, ctx_);
}

// ---- Glossa files and lookups ----------------------------------------------

Result<GlossaMap> parse_glossa(std::string_view text, const Dialektos& d, std::string_view lang) {
  auto bad = [](std::string msg) { return fail(Error::of(ErrorKind::InvalidLektos, "glossa: " + std::move(msg))); };
  const auto lines = split_crlf_lines(text);
  std::size_t i = 0;
  if (!lines.empty() && lines[0].size() >= 2 && lines[0].starts_with("#!")) i = 1;
  // The declaration must be the first line, or the second after a #! line; blank lines and
  // comments are skipped only after it.
  if (i >= lines.size() || trim(lines[i]) != "@@@!pelta-glossa") return bad("missing `@@@!pelta-glossa` declaration");
  std::vector<GlossaMap::Entry> entries;
  std::unordered_set<std::string> named;
  std::unordered_map<std::string, std::string> by_name;
  bool pair_seen = false;
  for (++i; i < lines.size(); ++i) {
    const std::string_view t = trim(lines[i]);
    // Tested before the name lines, which also begin with @ and would otherwise take a comment for
    // an entry.
    if (t.empty() || t.starts_with("@@/")) continue;
    if (!pair_seen) {
      if (t.size() == 1 || !t.starts_with("@=")) {
        return bad(fmt::format("expected the `@=<dialektos>=><lang>` pair, found `{}`", t));
      }
      const std::string_view body = t.substr(2);
      const std::size_t arrow = body.find("=>");
      if (arrow == std::string_view::npos) return bad(fmt::format("malformed pair `{}` (expected `=>`)", t));
      // For @=koine=>en the body is koine=>en and arrow is 5, giving koine and en. Both must agree
      // with the caller's values, so a glossa stored under the wrong file name is refused.
      if (trim(body.substr(0, arrow)) != d.name || trim(body.substr(arrow + 2)) != lang) {
        return bad(fmt::format("pair `{}` does not match `{}.{}`", t, d.name, lang));
      }
      pair_seen = true;
      continue;
    }
    if (!t.starts_with("@")) return bad(fmt::format("unexpected line: `{}`", t));
    std::size_t k = 1;
    std::size_t sep = std::string_view::npos;
    std::size_t after = 0;
    // Finds the first white space character by whole code points. sep is where it starts and after
    // is where it ends; they differ by more than 1 when it takes several bytes. In @* bold, sep is
    // 2 and after is 3, so the symbol is * and the name is bold.
    while (k < t.size()) {
      std::size_t n = k;
      if (is_white_space(utf8::next(t, n))) {
        sep = k;
        after = n;
        break;
      }
      k = n;
    }
    if (t.size() == 1 || sep == std::string_view::npos) return bad(fmt::format("malformed name line: `{}`", t));
    const std::string symbol(t.substr(1, sep - 1));
    const std::string name(trim(t.substr(after)));
    if (name.empty()) return bad(fmt::format("empty name for `{}`", symbol));
    if (!is_valid_name(name)) {
      return bad(fmt::format(
          "name `{}` for `{}`: letters, digits, and hyphens only, beginning and ending alphanumeric", name, symbol));
    }
    // The definition must be fully parsed before its glossai, since each symbol is checked against
    // its sims.
    if (!d.sims.contains(symbol)) return bad(fmt::format("`{}` is not defined in dialektos `{}`", symbol, d.name));
    // Together with the next test this keeps the mapping one to one within a glossa: a symbol has
    // one name, and a name stands for one symbol.
    if (named.contains(symbol)) return bad(fmt::format("duplicate entry for `{}`", symbol));
    if (auto it = by_name.find(name); it != by_name.end()) {
      return bad(fmt::format("name `{}` is shared by `{}` and `{}`", name, it->second, symbol));
    }
    by_name.emplace(name, symbol);
    named.insert(symbol);
    entries.emplace_back(symbol, name);
  }
  // A glossa with the pair but no names is accepted and gives a map built from no entries.
  if (!pair_seen) return bad("missing pair declaration");
  return GlossaMap::from_entries(std::move(entries));
}

// Finds the longest defined symbol at the start of text, or null when there is none.
const Sim* Dialektos::sim_by_symbol_prefix(std::u32string_view text) const {
  std::size_t n = 0;
  while (n < text.size() && is_symbol_char(text[n])) ++n;
  std::string run;
  // The byte length after each character; a symbol is most often a few
  // characters, kept without a heap list.
  std::array<std::size_t, 16> few;
  std::vector<std::size_t> many;
  if (n > few.size()) many.resize(n);
  std::size_t* ends = n > few.size() ? many.data() : few.data();
  for (std::size_t k = 0; k < n; ++k) {
    utf8::append(run, text[k]);
    // Recording byte ends keeps each cut on a character boundary: characters of 1, 2 and 1 bytes
    // give the ends 1, 3 and 4.
    ends[k] = run.size();
  }
  // Goes from the longest prefix to the shortest, so a symbol that begins with another one wins
  // over it. With the ends 1, 3 and 4, the prefixes tried have 4, 3 and 1 bytes.
  for (std::size_t k = n; k > 0; --k) {
    if (const Sim* sim = sims.find(std::string_view(run).substr(0, ends[k - 1]))) return sim;
  }
  return nullptr;
}

const Sim* Dialektos::sim_by_symbol_prefix(std::string_view text) const {
  std::u32string chars;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = utf8::next(text, i);
    // Stops decoding at the first other character, so the cost depends on the leading run and not
    // on the length of text.
    if (!is_symbol_char(c)) break;
    chars.push_back(c);
  }
  return sim_by_symbol_prefix(std::u32string_view(chars));
}

// Searches the sims' own names and then the glossai of all languages. It cannot stop at the first
// hit, because a later one may belong to another symbol.
NameLookup Dialektos::sim_by_name(std::string_view name) const {
  const std::string* first = nullptr;
  for (const auto& [symbol, sim] : sims) {
    if (sim.name != name) continue;
    if (first == nullptr) {
      // Holds the address of a key in sims or in a glossa map; nothing is changed during the
      // search, so it stays valid.
      first = &symbol;
    } else if (*first != symbol) {
      return {LookupOutcome::Ambiguous, nullptr};
    }
  }
  for (const auto& [lang, map] : glossa_table) {
    for (const auto& [symbol, translated] : map) {
      if (translated != name) continue;
      // The same name for the same symbol in several languages is still one match; parse_glossa
      // rules out a shared name only within one glossa, so clashes between languages, or with a
      // sim's own name, show up here.
      if (first == nullptr) {
        first = &symbol;
      } else if (*first != symbol) {
        return {LookupOutcome::Ambiguous, nullptr};
      }
    }
  }
  if (first == nullptr) return {};
  const Sim* sim = sims.find(*first);
  if (sim == nullptr) return {};
  return {LookupOutcome::Found, sim};
}

}  // namespace vesko::pelta::dialektos
