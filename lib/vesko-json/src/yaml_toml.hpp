#pragma once
// The YAML and TOML readers: text into the value tree that JsonAdapter::from_value
// builds the document from. Both keep the document's key order and bound the
// nesting so deep input gives an error, not a deep walk.

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "vesko-json/src/json_reader.hpp"

namespace vesko::json {

// One YAML document (an empty stream is null). Plain scalars are typed by the
// YAML 1.2 core schema (null, booleans, integers in decimal, 0o octal and 0x
// hexadecimal, floats with .inf and .nan); everything else, dates included,
// is text. Aliases copy their anchor's value. A merge key (`<<: *a`,
// `<<: [*a, *b]`) adds, where it stands, the members of the mappings it names
// that the mapping does not write itself, the first mapping named winning; a
// merge of anything but mappings is refused. Duplicate keys, keys that are
// not scalars and several documents are refused.
ReadResult<TreeValue> read_yaml(std::string_view text);
// The same reading straight into a full-layout document, with no value tree
// in between (an alias of a value that a merge took apart sends the reading
// through the tree).
ReadResult<JsonDocument> read_yaml_document(std::string_view text);

// read_yaml_document over a text read once in pieces and never held whole;
// `size` (the text's size as far as known) sizes the records. None where the
// document needs the whole text after all (read it with the above).
std::optional<ReadResult<JsonDocument>> read_yaml_document(const TextPieces& pieces, std::size_t size);

// A TOML document: tables become objects with their keys in the order the
// text first writes them; dates and times become their TOML text.
ReadResult<TreeValue> read_toml(std::string_view text);
// The same reading straight into a full-layout document (through a tree of
// the tables only where the text reaches back into a table it has left).
// With an owner that keeps the text alive, a large text's strings that read
// as written are read in place, and the document keeps the owner.
ReadResult<JsonDocument> read_toml_document(std::string_view text, std::shared_ptr<const void> owner = nullptr);
// read_toml_document over a text read in pieces and never held whole, its
// strings copied: `pieces` once, and `again` (the same text from its start)
// where it reaches back into a table it has left; `size` (the text's size
// as far as known) sizes the records. None where the text is to be read
// whole after all: a statement is longer than the window of it held, or it
// does not read (the whole reading says where).
std::optional<ReadResult<JsonDocument>> read_toml_document(const TextPieces& pieces, const TextPieces& again,
                                                           std::size_t size);

}  // namespace vesko::json
