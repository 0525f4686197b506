#pragma once
// Finding, reading and composing dialektoi: definition files, glossa files,
// the loaders that serve them and the embedded library behind them.

#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "pelta/src/dialektos/model.hpp"
#include "pelta/src/document.hpp"
#include "pelta/src/error.hpp"

namespace vesko::pelta::dialektos {

// Where definition and glossa files come from, by file name.
class Loader {
 public:
  virtual ~Loader() = default;
  // The file's text, nothing when there is no such file, or an error.
  virtual Result<std::optional<std::string>> read(std::string_view file_name) const = 0;
  // Every file name the loader holds, ascending (byte order).
  virtual std::vector<std::string> list() const = 0;
};

// The regular files of one folder. A name that is not a plain file name (a
// separator, "." or "..") finds nothing, and a symbolic link is followed only
// when its target stays inside the folder.
class DirLoader final : public Loader {
 public:
  explicit DirLoader(std::string dir) : dir_(std::move(dir)) {}
  Result<std::optional<std::string>> read(std::string_view file_name) const override;
  std::vector<std::string> list() const override;
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

class MemoryLoader final : public Loader {
 public:
  MemoryLoader() = default;
  explicit MemoryLoader(std::map<std::string, std::string, std::less<>> files) : files_(std::move(files)) {}
  void add(std::string name, std::string text) { files_[std::move(name)] = std::move(text); }
  Result<std::optional<std::string>> read(std::string_view file_name) const override;
  std::vector<std::string> list() const override;

 private:
  std::map<std::string, std::string, std::less<>> files_;
};

// The embedded library: definition texts by name and glossa texts by
// dialektos and language, each searched in table order.
struct LibraryDefinition {
  std::string_view name;
  std::string_view text;
};
struct LibraryGlossa {
  std::string_view dialektos;
  std::string_view lang;
  std::string_view text;
};
struct Library {
  std::span<const LibraryDefinition> definitions;
  std::span<const LibraryGlossa> glossai;
};
const Library& standard_library();

// How deep imports may nest (a definition importing one that imports ...).
inline constexpr std::size_t kMaxImportDepth = 64;

// The state of one resolution: the names being parsed right now (outermost
// first), the dialektoi already loaded under this context, and the library
// that serves names no file defines.
struct LoadContext {
  std::vector<std::string> stack;
  std::map<std::string, std::shared_ptr<const Dialektos>, std::less<>> loaded;
  const Library* library = &standard_library();
};

// The source label of a library text ("std:/koine.dia").
std::string library_label(std::string_view name);

// Loads a dialektos by name: name.lektos, else name.dia, else the library;
// then its glossai. Each name is read and parsed once per context.
Result<std::shared_ptr<const Dialektos>> load_shared(const Loader& loader, std::string_view name, LoadContext& ctx);
Result<Dialektos> load(const Loader& loader, std::string_view name, LoadContext& ctx);
// load over the folder dir ("." when empty) with a fresh context.
Result<Dialektos> resolve(std::string_view dir, std::string_view name, const Library& library = standard_library());

// A file's text through the loader, in Normalization Form C.
Result<std::optional<std::string>> read_normalized(const Loader& loader, std::string_view file_name);
// Adds the loader's name.<lang>.glossa files to d's glossa table.
Result<void> load_glossa_files(const Loader& loader, Dialektos& d);

// Reads a definition text (already in Form C) labelled `label` in messages;
// imports are loaded through loader and ctx.
Result<Dialektos> parse_definition(std::string_view text, std::string_view label, std::string_view name,
                                   const Loader& loader, LoadContext& ctx);

// Reads a glossa text of d for the language lang.
Result<GlossaMap> parse_glossa(std::string_view text, const Dialektos& d, std::string_view lang);

// Resolutions of one document parse: the declared dialektos and those of
// nested regions, each name resolved once in the document's folder.
class Resolver {
 public:
  explicit Resolver(std::string dir, const Library& library = standard_library());
  Result<std::shared_ptr<const Dialektos>> get(std::string_view name);
  const std::string& dir() const { return loader_.dir(); }

 private:
  DirLoader loader_;
  LoadContext ctx_;
};

// ---- Vocabulary pass -------------------------------------------------------

// The canonical term a text stands for in v, or the text itself.
std::string_view canonical_term(const Vocabulary& v, std::string_view text);
void canonicalize_genoses(const Dialektos& d, std::string_view symbol, Genoses& genoses);
void canonicalize_inlines(Inlines& inlines, const Dialektos& d);
void canonicalize_blocks(Blocks& blocks, const Dialektos& d, std::string_view base_dir);
// The same with the caller's resolver, for a list handed in piece by piece.
// The content of a para in `settled` is left unvisited: its caller knows it
// holds nothing the pass would change.
void canonicalize_blocks(std::span<Block> blocks, const Dialektos& d, Resolver& resolver,
                         const std::unordered_set<const ParaBlock*>* settled = nullptr);

}  // namespace vesko::pelta::dialektos

namespace vesko::pelta {
// An onym made of a lemma's text and a numbered taxis, or nothing.
std::optional<std::string> derive_onym(const Inlines& lemma, const Taxis& taxis);
}  // namespace vesko::pelta
