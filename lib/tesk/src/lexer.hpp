#pragma once
// The line lexer: a whole tesk-family text into classified lines whose
// payloads are views into that text, or one lex error.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "tesk/src/error.hpp"

namespace vesko::tesk {

enum class LexMode : std::uint8_t { DocumentMode, TypeLibraryMode, UnitLibraryMode };

enum class LineType : std::uint8_t {
  Blank,
  Comment,
  Doc,
  Decl,
  SectionOpen,
  SectionClose,
  NsOpen,
  NsClose,
  Content,
  Meta,
  VarSplat,
};

// A line's kind with its payload: `text` is the one payload of the kinds
// that have one, and the key of a Content line, whose value is `value`.
struct LineKind {
  LineType type = LineType::Blank;
  std::string_view text;
  std::string_view value;
  friend bool operator==(const LineKind&, const LineKind&) = default;
};

struct LexedLine {
  LineKind kind;
  std::uint64_t line = 0;  // from 1
};

std::expected<std::vector<LexedLine>, LexErrorAt> lex(std::string_view text, LexMode mode);
std::expected<void, LexErrorAt> check_key(std::string_view key, std::uint64_t line, LexMode mode);
std::vector<std::string_view> split_path(std::string_view text);

std::string_view line_type_name(LineType type);
// `Content { left: "k", value: "v" }`, `Comment(" x")`, `Blank`.
std::string debug(const LineKind& kind);

bool is_identifier(std::string_view text);
std::string_view declaration_name(std::string_view text);
bool is_version_one(std::string_view text);

}  // namespace vesko::tesk
