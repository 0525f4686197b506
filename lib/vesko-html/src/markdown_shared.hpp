#pragma once
// The definitions of a Markdown text that its pieces share (see
// `markdown_pieces.hpp`): a link reference definition serves references
// anywhere in the text, and a footnote definition's body goes after the
// whole text, in the order its label was first called. Both readers of
// Markdown (as HTML, and the text model's) parse the pieces apart all the
// same: `gather_shared` parses the pieces that hold a definition ("]:") once
// first, to learn what the parser made of them, and `shared_lead` then leads
// each piece with the definitions its labels may need, written again so that
// a reference resolves in the piece as it does in the whole.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace vesko::html {

// A label as the parser matches definitions and references: case folded,
// each run of white space one space, trimmed.
std::string label_key(std::string_view label);

// Each label written as a footnote definition ("[^label]:"), every time it
// is written, in order.
template <class F>
void each_definition_label(std::string_view source, F&& f) {
  for (std::size_t at = source.find("[^"); at != std::string_view::npos; at = source.find("[^", at + 2)) {
    std::size_t end = at + 2;
    while (end < source.size() && std::strchr("] \t\r\n", source[end]) == nullptr) ++end;
    if (end == at + 2 || end + 1 >= source.size() || source[end] != ']' || source[end + 1] != ':') continue;
    f(source.substr(at + 2, end - at - 2));
  }
}

// The labels written as footnote definitions ("[^label]:"), each once, in
// the order first written.
std::vector<std::string_view> definition_labels(std::string_view source);
// A paragraph that calls every label written as a footnote definition, and
// the blank line after it: the parser keeps only the footnote definitions
// that something calls, and this keeps the others too, in their order.
std::string definition_lead(std::string_view source);

// Keys, each kept once with a value and a number, in one arena: a text
// holds a definition every line or two, and a map's nodes would take some
// hundred bytes a key.
class KeyTable {
 public:
  // The entry of `key`, made with `value` when there is none; whether made.
  std::pair<std::uint32_t, bool> add(std::string_view key, std::string_view value = {});
  std::optional<std::uint32_t> find(std::string_view key) const;
  // Room for `entries` entries of `bytes` in all, made before the first:
  // grown by doubling, the table holds its old and new rooms both.
  void reserve(std::size_t entries, std::size_t bytes);
  std::string_view key(std::uint32_t e) const {
    const Entry x = entry(e);
    return std::string_view(arena_).substr(x.key_at, x.key_size);
  }
  std::string_view value(std::uint32_t e) const {
    const Entry x = entry(e);
    return std::string_view(arena_).substr(x.value_at, x.value_size);
  }
  std::uint32_t number(std::uint32_t e) const;
  void set_number(std::uint32_t e, std::uint32_t n);
  bool empty() const { return count_ == 0; }
  // Every entry gone, and the room given back.
  void clear() {
    std::string().swap(arena_);
    std::vector<std::uint32_t>().swap(slots_);
    count_ = 0;
  }

 private:
  // An entry: its number (u32), the key's and the value's sizes (u16 each,
  // each a u32 after them when it is kLong; the value's kSame when it is
  // the key, as a note's label mostly is), then the key and the value.
  static constexpr std::uint16_t kLong = 0xFFFF, kSame = 0xFFFE;
  struct Entry {
    std::size_t key_at, key_size, value_at, value_size;
  };
  Entry entry(std::uint32_t e) const;
  std::size_t slot_of(std::string_view key) const;
  void grow();
  std::string arena_;
  std::vector<std::uint32_t> slots_;  // an entry's place plus one; 0 is empty
  std::size_t count_ = 0;
};

// A footnote definition's lines, kept to be read after the last piece.
struct NoteDefinition {
  std::uint32_t key;       // its entry in `Shared::notes`
  std::uint32_t at, size;  // its lines in `Shared::note_lines`
};

struct Shared {
  // Link definitions by label key, with the label as first defined, its
  // destination and its title ("label\0destination", then "\0title" when
  // it has one): the first definition of a key serves.
  KeyTable links;
  // Footnote labels defined by key, with the label as first defined,
  // numbered by where their key first comes among the labels the whole text
  // writes as definitions, the order the bodies follow.
  KeyTable notes;
  std::vector<NoteDefinition> definitions;  // in the order written
  std::string note_lines;
};

std::size_t line_count(std::string_view t);

// What the pieces share, from the pieces of about `piece_bytes` (ending at
// block cuts) that hold a definition; none when a footnote definition stands
// inside another block (its lines would not read alone as they read there):
// the text is then read whole.
std::optional<Shared> gather_shared(std::string_view markdown, std::size_t piece_bytes);

// The definitions a piece's labels may need, before its text: each link
// definition its bracketed texts may name, and a footnote definition for
// each note it may call (none for the keys in `except`), whose body is of
// no account: a full stop, or with `numbered_notes` the note's entry in
// `Shared::notes`, which a reader of the rendered notes reads back.
std::string shared_lead(const Shared& shared, std::string_view piece,
                        const std::unordered_set<std::uint32_t>& except = {}, bool numbered_notes = false);

}  // namespace vesko::html
