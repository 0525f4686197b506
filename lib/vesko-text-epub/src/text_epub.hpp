#pragma once
// EPUB as prose: the container names the package, the package's spine names
// the documents, and each document's body goes through the HTML reader.
// Anchors and in-book links are rebased to "document#id" so that names of
// different documents cannot collide and links between them resolve in the
// joined model. Members are read through the ZIP module's bounds.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "source/source.hpp"
#include "vesko-text/src/text_model.hpp"

namespace vesko::text_epub {

std::expected<text::TextModel, std::string> read(std::string_view bytes, const source::DecodeOptions& decoding);
// The spine's documents' blocks, into `book` as they are read.
std::expected<void, std::string> read_package(std::string_view bytes, const source::DecodeOptions& decoding,
                                              text::Assembler& book);

// The href without its fragment, percent-decoded when that gives UTF-8.
std::string clean_href(std::string_view href);
// The path's pieces after the directory's, "." skipped and ".." dropping the
// last kept piece: never above the package's root.
std::string resolve_path(std::string_view directory, std::string_view path);
bool is_relative_target(std::string_view target);
void rebase_block(text::BlockEvent& block, std::string_view name, std::string_view directory);
void rebase_blocks(std::vector<text::BlockEvent>& blocks, std::string_view name, std::string_view directory);

}  // namespace vesko::text_epub
