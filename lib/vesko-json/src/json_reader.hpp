#pragma once
// Reading JSON and JSON Lines text straight into the document's arena, and
// building the document from a value tree (what the YAML and TOML readers give).

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "value/value.hpp"
#include "vesko-json/src/json_document.hpp"

namespace vesko::json {

// The reader's error: a fixed message and the 1-based line and the column
// (bytes before the offending one on its line, plus one; for a failure at the
// end of the text, the bytes of the last line).
struct ReadError {
  std::string message;
  std::uint64_t line = 1;
  std::uint64_t column = 0;
  // JSON Lines: the failing record (1-based, blank lines not counted) and
  // its line in the whole text; line and column above count within that
  // line's own text. 0 for any other input.
  std::uint64_t record = 0;
  std::uint64_t text_line = 0;
  // The message, " at line ", the line, " column " and the column, after
  // "record R, line L: " for a JSON Lines record. YAML and TOML errors carry
  // their whole text in message and no position (line 0).
  std::string to_string() const;
};

template <class T>
using ReadResult = std::expected<T, ReadError>;

// JSON text in the full (compact = false) or compact layout. The string
// overloads adopt the text, so strings without escapes are not copied; on a
// failure they leave the text as it was (a caller can try another reading).
ReadResult<JsonDocument> read_json(std::string_view text, bool compact);
ReadResult<JsonDocument> read_json(std::string&& text, bool compact);
// A line JSON Lines skips as no record: white space alone, ASCII or Unicode.
bool blank_record_line(std::string_view line);

// JSON Lines: a root array with one element per non-blank line.
ReadResult<JsonDocument> read_json_lines(std::string_view text, bool compact);
ReadResult<JsonDocument> read_json_lines(std::string&& text, bool compact);
// The same readings over a text that `owner` keeps alive: the document keeps
// the owner and reads strings without escapes in place, copying none of them.
ReadResult<JsonDocument> read_json(std::string_view text, bool compact, std::shared_ptr<const void> owner);
ReadResult<JsonDocument> read_json_lines(std::string_view text, bool compact, std::shared_ptr<const void> owner);

// A forest (see json_document.hpp) with room reserved for `records` records,
// `bytes` bytes of strings and a quarter as many of names, all it will ever
// hold.
JsonDocument make_forest(std::size_t records, std::size_t bytes);
enum class Appended : std::uint8_t { Root, Invalid, Full };
// The text read as read_json reads it in the full layout, appended to the
// forest as a root of its own (its record in `root`): Root. Invalid when
// read_json would fail, and Full when the room left may not hold it; the
// forest is then as it was, and what it lent stays valid either way.
Appended append_root(JsonDocument& forest, std::string_view text, std::uint32_t& root);

// Hears the names of a JSON text's members and elements as the reader meets
// them, in document order, and the values it is asked for, for a caller that
// needs the text's shape, its names and a few values without a document.
class NameVisitor {
 public:
  // What the walk does inside a value it enters.
  enum class Heed : std::uint8_t { Skip, Names, Value };
  virtual ~NameVisitor() = default;
  // A member is entered (its key, valid only during the call) or an array's
  // element (its index); the answer says whether the names inside it are
  // wanted, its value, or neither. Each enter is followed by leave once the
  // value is read.
  virtual Heed enter(std::string_view key) = 0;
  virtual Heed enter(std::uint32_t index) = 0;
  // The value of one entered with Heed::Value, as the document reads a
  // member as a property: a scalar's value, an array of scalars as the list
  // of their values, nothing for an object or an array that holds one.
  virtual void value(std::optional<Value> v) = 0;
  virtual void leave() = 0;
};

// Reads JSON text as read_json does, failing where and as it fails, and
// tells the visitor the names and values it asks for on the way; nothing is
// kept.
// `wide`, when given, gets the first integer past 64 bits the walk met (as
// written), read as the nearest real as the document reads it.
ReadResult<void> walk_json_names(std::string_view text, NameVisitor& visitor, std::string* wide = nullptr);

// Checks a JSON Lines text as read_json_lines reads it, failing where and as
// it fails, and counts its records; nothing is kept. `wide` as above.
ReadResult<std::uint64_t> check_json_lines(std::string_view text, std::string* wide = nullptr);

// The value tree of the YAML and TOML readers: nulls, booleans, numbers,
// strings, arrays and objects as ordered members with distinct keys.
struct TreeValue {
  enum class Kind : std::uint8_t { Null, Bool, UInt, Int, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool b = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  std::string s;
  std::vector<TreeValue> items;
  std::vector<std::pair<std::string, TreeValue>> members;
  // A String that the TOML reader wrote from a date or a time.
  bool timestamp = false;
  // A Float read from an integer past 64 bits, its text in `s`.
  bool wide_integer = false;

  static TreeValue null() { return {}; }
  static TreeValue boolean(bool v) { TreeValue t; t.kind = Kind::Bool; t.b = v; return t; }
  static TreeValue uint(std::uint64_t v) { TreeValue t; t.kind = Kind::UInt; t.u = v; return t; }
  static TreeValue integer(std::int64_t v) { TreeValue t; t.kind = Kind::Int; t.i = v; return t; }
  static TreeValue floating(double v) { TreeValue t; t.kind = Kind::Float; t.f = v; return t; }
  static TreeValue string(std::string v) { TreeValue t; t.kind = Kind::String; t.s = std::move(v); return t; }
  static TreeValue array() { TreeValue t; t.kind = Kind::Array; return t; }
  static TreeValue object() { TreeValue t; t.kind = Kind::Object; return t; }
};

// A text handed over a piece at a time: fills at most `size` bytes of
// `buffer` and gives how many, 0 at its end, or none where it cannot go on
// (its owner knows why; the reading then fails).
using TextPieces = std::function<std::optional<std::size_t>(char* buffer, std::size_t size)>;

// The readers bound the tree's depth to this many nested arrays and objects,
// so the walks over it stay shallow.
inline constexpr std::size_t kMaxTreeDepth = 128;

// Builds the document from a value tree; consumes the tree.
JsonDocument build_from_tree(TreeValue&& tree, bool compact);

// Builds a full-layout document one value at a time, in document order, for
// a reader that walks its input as events (YAML) and so needs no value tree.
// A value goes into the innermost open container: an array's next element,
// or an object's member under `key` (a symbol of `intern`); with none open it
// is the root.
class JsonEventBuilder {
 public:
  JsonEventBuilder();
  ~JsonEventBuilder();
  JsonEventBuilder(const JsonEventBuilder&) = delete;
  JsonEventBuilder& operator=(const JsonEventBuilder&) = delete;

  // Room for the document of a text of that many bytes, reserved up front so
  // the records never grow by copying.
  void reserve(std::size_t bytes);
  // The kind of a record, and a closed container's children in order.
  JsonKind kind(std::uint32_t rec) const;
  std::vector<std::uint32_t> children(std::uint32_t rec) const;
  // How deep the values in a container nest: 0 for one of scalars only (or
  // none), 1 where one holds a container of scalars, and so on.
  std::size_t depth_below(std::uint32_t rec) const;
  // A merge into the innermost open object, whose member at `value` (a
  // closed object, or an array of objects, its last member but those after
  // it) is the merge key's: the members of those objects whose keys
  // `written` does not take and no earlier one gave take the value's place,
  // in order, and its other records go. The records from `value` on move;
  // each moved run is given as (old start, new start, length).
  struct Moved {
    std::uint32_t from, to, length;
  };
  std::vector<Moved> merge(std::uint32_t value, const std::function<bool(Symbol)>& written);
  // The symbol of a member's key.
  Symbol intern(std::string_view key);
  // The table those symbols come from, for a reader that keeps names of its
  // own before it writes the document.
  NameTable& names();
  // A scalar (null, boolean, number or string); its record.
  std::uint32_t scalar(TreeValue& value, Symbol key);
  // A string copied into the document; its record.
  std::uint32_t text(std::string_view text, Symbol key);
  // The document reads its strings' bytes in place from `text`, which
  // `owner` keeps alive; source_text then adds one of them, the bytes at
  // `offset`, with no copy.
  void lend(std::string_view text, std::shared_ptr<const void> owner);
  std::uint32_t source_text(std::size_t offset, std::size_t size, Symbol key);
  // The document takes `pool` as its own decoded texts, before any string
  // is added; pool_text then adds one of them, the bytes at `offset`, with
  // no copy.
  void adopt_pool(std::string&& pool);
  std::uint32_t pool_text(std::size_t offset, std::size_t size, Symbol key);
  // Opens an array or an object; its record.
  std::uint32_t open(bool array, Symbol key);
  // Closes the innermost open container.
  void close();
  // A copy of the closed value at `rec`, everything below it included.
  std::uint32_t copy(std::uint32_t rec, Symbol key);
  // The records of the closed value at `rec`: it and everything below it.
  std::uint32_t size_of(std::uint32_t rec) const;
  // The document; without any value, a null root.
  JsonDocument finish();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace vesko::json
