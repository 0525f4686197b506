#pragma once
// A pull reader for XML text: one event per call, views into the input, no
// allocation per event. It checks what the documents over XML rely on (end
// tags match, attribute form and duplicates, references closed) and nothing
// more: no namespace processing, comments are not checked for "--", entity
// declarations are not read. The input must stay alive while events are used.
//
// The input is either one text held by the caller or a feed read in pieces as
// the events need them: then only the current piece and the token being read
// are held, open element names are copied out of the pieces, events' views
// last until the next call, and offsets still count from the input's start.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vesko::xml {

enum class EventKind : std::uint8_t {
  Start,        // <name attrs>
  Empty,        // <name attrs/>
  End,          // </name>
  Text,         // character data without references; raw, line ends as written
  CData,        // <![CDATA[content]]>
  Reference,    // &name; in text (name holds what stands between & and ;)
  Comment,      // <!--content-->
  Instruction,  // <?content?>
  Declaration,  // <?xml content?>
  DocType,      // <!DOCTYPE content>
  Eof,
};

struct Event {
  EventKind kind = EventKind::Eof;
  // Start, Empty, End: the tag name as written; Reference: the reference name.
  std::string_view name;
  // Start, Empty: the attribute part of the tag (after the name); Text, CData,
  // Comment, Instruction, Declaration, DocType: the content.
  std::string_view content;
  // Byte offset in the input where the event's markup or text begins.
  std::size_t offset = 0;
};

// A reader failure: the full message (category prefix included) and the byte
// offset in the input where it was found.
struct ReadError {
  std::string message;
  std::size_t offset = 0;
};

template <class T>
using ReadResult = std::expected<T, ReadError>;

struct Attribute {
  std::string_view name;
  std::string_view raw_value;    // between the quotes, references not expanded
  std::size_t name_offset = 0;   // byte offset of the name in the input
  std::size_t value_offset = 0;  // byte offset of the raw value in the input
};

// The input of a reader that reads in pieces.
class Feed {
 public:
  virtual ~Feed() = default;
  // Appends up to `want` of the input's next bytes to `buffer` (at least one
  // unless the input has ended); the count appended, 0 once it has ended.
  virtual std::size_t more(std::string& buffer, std::size_t want) = 0;
};

class PullReader {
 public:
  // A leading byte order mark is skipped.
  explicit PullReader(std::string_view input);
  // The input read from `feed`, which must outlive the reader, at least
  // `piece` bytes at a time (more for a token longer than that).
  explicit PullReader(Feed& feed, std::size_t piece = std::size_t{64} << 10);
  PullReader(PullReader&&) noexcept;
  PullReader& operator=(PullReader&&) noexcept;
  ~PullReader();

  ReadResult<Event> next();

  // Attributes of a Start or Empty event, in order; form and duplicates are
  // checked. Reuses one scratch buffer across calls.
  ReadResult<void> attributes(const Event& tag, std::vector<Attribute>& out);

  // The input, or with a feed the part of it held now.
  std::string_view input() const { return input_; }
  // Number of elements open at the current point.
  std::size_t depth() const { return open_.size(); }

 private:
  struct Pieces;
  ReadResult<Event> next_event();
  ReadResult<Event> next_piecewise();
  // A token runs on past what is held and more input follows: the reader
  // takes more and reads the token again from its start.
  std::unexpected<ReadError> starve() {
    starved_ = true;
    return std::unexpected(ReadError{});
  }
  void refill();
  ReadResult<Event> read_markup();
  ReadResult<Event> read_bang(std::size_t lt);
  ReadResult<Event> read_question(std::size_t lt);
  ReadResult<Event> read_end_tag(std::size_t lt);
  ReadResult<Event> read_start_tag(std::size_t lt);
  ReadResult<Event> read_text();

  std::string_view input_;
  std::size_t pos_ = 0;
  // Names of the open elements, innermost last, as views into the input.
  std::vector<std::string_view> open_;
  std::unordered_map<std::string_view, std::size_t> dup_map_;
  // With a feed: the held part's offset in the whole input, whether input
  // follows it, how many of the open names (the outermost) have been copied
  // out, and the buffers.
  std::size_t base_ = 0;
  bool more_ = false;
  bool starved_ = false;
  std::size_t homed_ = 0;
  std::unique_ptr<Pieces> pieces_;
};

// The part of a qualified name after its last ":" ("ofd:Page" gives "Page").
inline std::string_view local_name(std::string_view name) {
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Resolves one of the five predefined entities ("lt", "gt", "amp", "apos",
// "quot"); any other name gives nothing.
std::optional<char> predefined_entity(std::string_view name);

// The character of a character reference, given what follows "&#" up to the
// ";" ("65", "x41"). Errors carry the "invalid character reference: " message.
ReadResult<char32_t> char_reference(std::string_view digits, std::size_t offset);

// Appends an attribute value with its references expanded (the predefined
// entities and character references; nothing else). `offset` is the byte
// offset of the raw value in the input (it only places the error).
ReadResult<void> unescape_value(std::string_view raw, std::size_t offset, std::string& out);

// The offset of the first character XML's Char production forbids (a C0
// control other than tab, LF and CR; U+FFFE; U+FFFF), or npos. The document
// is UTF-8 already, so surrogates cannot occur.
std::size_t first_forbidden_char(std::string_view input);

// "ill-formed document: 0x1 character is not permitted in XML (line L, column C)"
// for the forbidden character at `offset`; the column counts characters.
ReadError forbidden_char_error(std::string_view input, std::size_t offset);

// Appends a text run with its line ends normalised: CR LF, CR U+0085, a lone
// CR, U+0085 and U+2028 each become one LF.
void append_normalized(std::string_view run, std::string& out);

}  // namespace vesko::xml
