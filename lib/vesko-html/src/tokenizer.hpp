#pragma once
// The HTML5 tokenizer: the input text as start and end tags, runs of text,
// comments and document types, pulled one token at a time by the tree
// builder (`tree_builder.hpp`), which tells it when an element's content is
// raw text and whether CDATA sections are allowed where it stands.
//
// The input is valid UTF-8 without a byte order mark (the reader repairs
// invalid bytes first). Newlines are normalised (CR LF and CR become LF) in
// everything a token carries; character references are decoded; a NUL
// becomes U+FFFD everywhere but in the text of the data state and of CDATA
// sections, where it stays U+0000 for the tree builder to drop or replace
// (CDATA is read only in foreign content, which replaces it). Parse errors
// are not reported: the tokens are those the standard's recovery gives.
//
// A token's views point into the input where the text needed no change, and
// otherwise into the tokenizer's own buffers; either way they stay valid only
// until the next call to `next`.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vesko::html {

enum class TokenKind : std::uint8_t { kStartTag, kEndTag, kText, kComment, kDoctype, kEof };

struct TokenAttr {
  std::string_view name;   // ASCII lowered, as written otherwise
  std::string_view value;  // references decoded
};

struct Token {
  TokenKind kind = TokenKind::kEof;
  // Tags: the name, ASCII lowered. Document types: the name, ASCII lowered.
  std::string_view name;
  // Start tags: the attributes in the order written; of a name written twice
  // only the first is kept.
  std::span<const TokenAttr> attrs;
  bool self_closing = false;
  // Text: one run of characters (never empty), as long as the tokenizer could
  // make it: a run ends only at a tag, a comment, a document type or the end.
  // Comments: their data.
  std::string_view text;
  // Text: whether the run holds a U+0000 (only from the data state or a
  // CDATA section).
  bool has_nul = false;
  // Document types.
  bool force_quirks = false;
  bool has_public_id = false;
  bool has_system_id = false;
  std::string_view public_id;
  std::string_view system_id;
};

// The states the tree builder switches the tokenizer to after a start tag.
enum class TextState : std::uint8_t { kData, kRcdata, kRawtext, kScriptData, kPlaintext };

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view input);
  ~Tokenizer();
  Tokenizer(const Tokenizer&) = delete;
  Tokenizer& operator=(const Tokenizer&) = delete;

  // The next token. After kEof every call returns kEof again.
  const Token& next();

  // Called by the tree builder right after the start tag whose content is
  // raw text: what follows is read in that state, and the last start tag's
  // name is the end tag that closes it.
  void switch_to(TextState state);

  // Whether "<![CDATA[" opens a CDATA section (its content then comes as
  // text) or a bogus comment: set before each `next` from whether the
  // adjusted current node lies outside the HTML namespace.
  void set_cdata_allowed(bool allowed) { cdata_allowed_ = allowed; }

  // Bytes of the input consumed so far.
  std::size_t position() const { return pos_; }

  // An input handed over in parts (`TreeFeed`): with more to come, a run of
  // text the input's end stops in the data state comes out as it is, and
  // the end is no end of file; `extend` then gives the same input, longer
  // (its first bytes where they were). A part must end before a '<' that
  // opens a tag, so that a run of text ends there in the whole too.
  void set_more(bool more);
  void extend(std::string_view input);

 private:
  struct State;

  std::string_view input_;
  std::size_t pos_ = 0;
  bool cdata_allowed_ = false;
  State* state_;  // owned; the machine's states, buffers and the current token
};

// The document's mode as its document type sets it.
enum class QuirksMode : std::uint8_t { kNoQuirks, kLimitedQuirks, kQuirks };

// From the first document type token: the standard's rules on its name, its
// public and system identifiers and its force-quirks flag.
QuirksMode doctype_quirks_mode(const Token& doctype);

}  // namespace vesko::html
