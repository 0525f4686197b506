#pragma once
// CoNLL-U and CoNLL-U Plus: the line reader, the content test, the treebank
// directory listing, and the treebank documents built from them.
//
// - `conllu.cpp`: `ConlluReader`, `read_conllu`, `looks_like_conllu`,
//   `list_conllu_files`.
// - `rows.cpp`: the token-row builders, head linking and the entity layer.
// - `treebank.cpp`: `from_conllu_documents` and its two one-input forms.
//
// The parsed form holds views into the text it was read from (and into the
// reader's own column names): the caller keeps the text alive while it reads
// the tokens, and values are copied only when the model interns them.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "source/source.hpp"
#include "vesko-text/src/text_model.hpp"

namespace vesko::text {

using ViewPairs = std::vector<std::pair<std::string_view, std::string_view>>;

struct ConlluToken {
  // The ten columns as written ("_" stays "_"); an undeclared column is empty.
  std::string_view id, form, lemma, upos, xpos, feats, head, deprel, deps, misc;
  // Declared columns beyond the ten, ":" in names turned to "-"; only values
  // that are neither empty nor "_".
  ViewPairs extra_columns;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> range;  // a multiword line
  std::uint32_t number = 0;
  bool empty_node = false;
};

// A newdoc or newpar marker: absent, present without an id, or with one.
using ConlluMarker = std::optional<std::optional<std::string_view>>;

struct ConlluSentence {
  ViewPairs metadata;
  std::vector<ConlluToken> tokens;
  ConlluMarker newdoc, newpar;
  void clear() {
    metadata.clear();
    tokens.clear();
    newdoc.reset();
    newpar.reset();
  }
};

// The text in pieces: fills `into` with up to `room` bytes of what follows
// and gives their count, 0 at the end, or a message that ends the read.
using ConlluChunks = std::function<std::expected<std::size_t, std::string>(char* into, std::size_t room)>;

// Reads one sentence at a time, so a builder need not hold every token of a
// treebank at once. The first failure ends the read.
class ConlluReader {
 public:
  explicit ConlluReader(std::string_view text);
  // Over text read in pieces: only the lines of the sentence being read are
  // held (in a buffer that grows to the longest sentence), so a sentence's
  // views last until the next call; the `global.` pairs are owned copies.
  // Each read is offered `chunk_size` bytes of room, at least 64, the
  // first `first` (when not 0: the sample a builder sizes its model from);
  // the buffer gives back room it no longer needs.
  explicit ConlluReader(ConlluChunks chunks, std::size_t chunk_size = std::size_t{1} << 16, std::size_t first = 0);
  ConlluReader(ConlluReader&&) noexcept = default;
  ConlluReader(const ConlluReader&) = delete;
  ConlluReader& operator=(const ConlluReader&) = delete;

  // Frees the buffer once the text is read through; the `global.` pairs stay.
  void let_go() {
    std::string().swap(buffer_);  // assigning an empty string keeps the room
    text_ = std::string_view();
  }

  // The next sentence into `out`: true, or false at the end of the text, or
  // the message of the first bad line.
  std::expected<bool, std::string> next(ConlluSentence& out);
  // In chunked reading, the text held now (the first piece is read when none
  // is): a sample to size a model from. The whole text otherwise.
  std::expected<std::string_view, std::string> sample();
  // The `global.` pairs met so far, prefix removed, in input order.
  const ViewPairs& document_metadata() const { return document_metadata_; }

 private:
  struct Column {
    std::int8_t standard = -1;  // 0..9, or -1 for an extra column
    std::string_view name;      // an extra column's name
  };
  std::expected<void, std::string> token_line(std::string_view line, ConlluSentence& out);
  void declare_columns(std::string_view value);
  // Chunked reading: more text after what the buffer holds, keeping the
  // bytes from `keep` on (moved to the front, with the views into them in
  // `out`); false at the end of the text.
  std::expected<bool, std::string> refill(std::size_t& keep, ConlluSentence& out);
  std::string_view kept(std::string_view s);

  std::string_view text_;
  ConlluChunks chunks_;
  std::string buffer_;
  std::size_t chunk_size_ = 0;
  std::size_t first_ = 0;
  bool ended_ = true;
  std::size_t whole_lines_ = 0;  // the buffer's bytes up to its last line feed
  std::size_t at_ = 0;
  std::uint64_t line_ = 0;
  bool default_columns_ = true;
  std::vector<Column> columns_;
  // Extra column names (and in chunked reading the `global.` pairs), at
  // stable addresses.
  std::vector<std::unique_ptr<std::string>> names_;
  ViewPairs document_metadata_;
  std::vector<std::string_view> fields_;
};

struct ConlluDocument {
  std::vector<ConlluSentence> sentences;
  ViewPairs document_metadata;
  // Keeps the reader's column names alive for the tokens' extra columns.
  std::shared_ptr<ConlluReader> reader;
};

// The whole text; the document views `text`, which must outlive it.
std::expected<ConlluDocument, std::string> read_conllu(std::string_view text);

// The content test: the first token line among the first 200 lines has the
// declared number of fields and a numeric id.
bool looks_like_conllu(std::string_view text);

// Every .conllu and .conllup file under the directory, depth first in byte
// order of names, as (path relative to the directory, decoded text). With
// `skipped`, a folder below the directory that cannot be listed and a file
// the system will not let be read are left out, each with a warning naming
// it there; without it they fail the listing.
inline constexpr std::uint64_t kMaxTreebankFile = std::uint64_t{1} << 30;
std::expected<std::vector<std::pair<std::string, std::string>>, std::string> list_conllu_files(
    std::string_view dir, const source::DecodeOptions& options = {}, std::vector<std::string>* skipped = nullptr);

// Treebank documents.
struct ConlluInput {
  std::optional<std::string> name;
  std::string_view text;
  // When set, the text is read through these instead of `text`, and `size`
  // is its length in bytes as far as known (for sizing the model).
  ConlluChunks chunks = {};
  std::uint64_t size = 0;
  // Called once the input is read, so a caller that owns its text can let
  // it go before the next input is built.
  std::function<void()> done = {};
};
struct TreebankLimits {
  std::uint64_t max_rows = 0xFFFFFFFFu;  // row ids hold 32 bits
  std::uint64_t max_text = 0xFFFFFFFFu;  // the string pool's offsets hold 32 bits
};
std::expected<TextModel, std::string> from_conllu_documents(const std::vector<ConlluInput>& inputs, bool corpus,
                                                            TreebankLimits limits = {});
std::expected<TextModel, std::string> from_conllu(std::string_view text);
std::expected<TextModel, std::string> from_conllu_corpus(std::string_view text);

// The entity layer from "ner" tags and "Entity" brackets of the rows.
void add_entities(TextModel& model, std::optional<std::string_view> layout);
// `compose_texts` for a builder whose own texts are lent from the blocks'
// own records (a sentence's from its "text" attribute), valid until
// composition: each is laid in the text heap and lent from there, and one
// that composition left where it was is copied, as its record may change.
void compose_lent_texts(TextModel& model);

}  // namespace vesko::text
