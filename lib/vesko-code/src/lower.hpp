#pragma once
// The lowering pass: one walk over a syntax tree's flat pre-order records
// that asks the language's lowerer about every node and keeps the constructs,
// each attached to its nearest kept ancestor; and the shared reads the four
// lowerers are made of (fields, binding names, parameter counts, signatures,
// doc comments).
//
// Names, callees and signatures stay spans of the source; a signature's white
// space is collapsed only when it is asked for. A Python docstring stays the
// span of its string and is cleaned when asked; a comment run, which may be
// several comments, is cleaned here into owned text.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesko-tree-sitter/src/syntax_tree.hpp"

namespace vesko::code {

enum class CodeLanguage : std::uint8_t { Rust = 0, Python = 1, JavaScript = 2, C = 3 };

// The lower-cased extension's language; none for any other text.
std::optional<CodeLanguage> language_of(std::string_view ext);
// "rust", "python", "javascript", "c".
std::string_view lang_word(CodeLanguage language);

enum class Construct : std::uint8_t {
  None,  // the root
  Function,
  Lambda,
  Type,
  Field,
  Constant,
  Module,
  Impl,
  Call,
  Import,
  If,
  Switch,
  While,
  For,
  Loop,
  Else,
};
std::string_view construct_word(Construct c);
// The construct's one trait word, or empty.
std::string_view construct_trait(Construct c);

inline constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// A slice of the source; absent when `end` is kNone.
struct Span {
  std::uint32_t start = 0;
  std::uint32_t end = kNone;
  bool present() const { return end != kNone; }
  static Span of(std::uint32_t s, std::uint32_t e) { return Span{s, e}; }
};

enum class DocForm : std::uint8_t { None, Docstring, Text };

struct Lowered {
  Construct construct = Construct::None;
  std::uint32_t n_params = kNone;
  Span name;
  Span signature;  // the head, trimmed, white space not yet collapsed
  Span callee;
  DocForm doc_form = DocForm::None;
  Span docstring;   // DocForm::Docstring: the string literal
  std::string doc;  // DocForm::Text: cleaned
};

struct LoweredNode {
  std::uint32_t parent = kNone;  // index among the kept records
  Lowered fields;
  const char* kind = "";  // the grammar's static text
  std::uint32_t start_byte = 0, end_byte = 0, start_line = 1, end_line = 1;
};

using Tree = tree_sitter::TreeSitterAdapter;

// The kept constructs in syntax-tree order. Fails only on a tree that breaks
// its own invariants (a node other than the root without a parent).
std::expected<std::vector<LoweredNode>, std::string> lower_tree(const Tree& tree, CodeLanguage language);

namespace lower {

enum class DocRule : std::uint8_t { JsDoc, Any, RustDoc };

std::optional<std::uint32_t> field_child(const Tree& tree, std::uint32_t i, std::string_view field);
Span node_span(const Tree& tree, std::uint32_t i);
Span field_span(const Tree& tree, std::uint32_t i, std::string_view field);
// The name child's span when node i is the value of a binding parent of that kind.
Span bound_name(const Tree& tree, std::uint32_t i, std::string_view parent_kind, std::string_view name_field,
                std::string_view value_field, std::initializer_list<std::string_view> name_kinds);
// The parameters of a parameter list: its named children but for the
// separators, comments and attributes among them, and a lone C "void".
std::uint32_t param_count(const Tree& tree, std::uint32_t params);
// kNone when the node has no "parameters" field.
std::uint32_t params_field_count(const Tree& tree, std::uint32_t i);
Span signature(const Tree& tree, std::uint32_t i);
// The one-line form of a signature span's text.
std::string collapse_signature(std::string_view raw);
std::optional<std::string> doc_comments(const Tree& tree, std::uint32_t i,
                                        std::initializer_list<std::string_view> comment_kinds,
                                        std::initializer_list<std::string_view> skip_kinds, DocRule rule);
std::optional<std::string> clean_doc(std::string_view text);
std::string clean_doc_line(std::string_view line);
// The string literal of a Python body's leading docstring.
Span python_docstring(const Tree& tree, std::uint32_t i);
std::optional<std::string> clean_docstring(std::string_view literal);
// The name at the end of a C declarator chain.
Span c_declarator_name(const Tree& tree, std::uint32_t i);
std::uint32_t c_declarator_params(const Tree& tree, std::uint32_t i);

std::optional<Lowered> lower_javascript(const Tree& tree, std::uint32_t i);
std::optional<Lowered> lower_rust(const Tree& tree, std::uint32_t i);
std::optional<Lowered> lower_c(const Tree& tree, std::uint32_t i);
std::optional<Lowered> lower_python(const Tree& tree, std::uint32_t i);

}  // namespace lower

}  // namespace vesko::code
