#include "vesko-code/src/lower.hpp"

#include <algorithm>

namespace vesko::code {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool one_of(std::string_view kind, std::initializer_list<std::string_view> kinds) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

}  // namespace

std::optional<CodeLanguage> language_of(std::string_view ext) {
  if (ext == "rs") return CodeLanguage::Rust;
  if (ext == "py") return CodeLanguage::Python;
  if (ext == "js" || ext == "mjs" || ext == "cjs" || ext == "jsx") return CodeLanguage::JavaScript;
  if (ext == "c" || ext == "h") return CodeLanguage::C;
  return std::nullopt;
}

std::string_view lang_word(CodeLanguage language) {
  switch (language) {
    case CodeLanguage::Rust: return "rust";
    case CodeLanguage::Python: return "python";
    case CodeLanguage::JavaScript: return "javascript";
    case CodeLanguage::C: return "c";
  }
  return "";
}

std::string_view construct_word(Construct c) {
  switch (c) {
    case Construct::None: return "";
    case Construct::Function: return "function";
    case Construct::Lambda: return "lambda";
    case Construct::Type: return "type";
    case Construct::Field: return "field";
    case Construct::Constant: return "constant";
    case Construct::Module: return "module";
    case Construct::Impl: return "impl";
    case Construct::Call: return "call";
    case Construct::Import: return "import";
    case Construct::If: return "if";
    case Construct::Switch: return "switch";
    case Construct::While: return "while";
    case Construct::For: return "for";
    case Construct::Loop: return "loop";
    case Construct::Else: return "else";
  }
  return "";
}

std::string_view construct_trait(Construct c) {
  switch (c) {
    case Construct::Function:
    case Construct::Lambda: return "function";
    case Construct::Type: return "type";
    case Construct::Module: return "module";
    case Construct::Call: return "call";
    case Construct::Import: return "import";
    case Construct::If:
    case Construct::Switch: return "conditional";
    case Construct::While:
    case Construct::For:
    case Construct::Loop: return "loop";
    default: return "";
  }
}

std::expected<std::vector<LoweredNode>, std::string> lower_tree(const Tree& tree, CodeLanguage language) {
  const auto nodes = tree.nodes();
  std::vector<LoweredNode> out;
  // Kept ancestors per syntax node; the answer for a node is final before
  // any of its descendants is reached, since records are in pre-order.
  std::vector<std::uint32_t> kept(nodes.size(), kNone);
  auto* lowerer = language == CodeLanguage::Rust         ? &lower::lower_rust
                  : language == CodeLanguage::Python     ? &lower::lower_python
                  : language == CodeLanguage::JavaScript ? &lower::lower_javascript
                                                         : &lower::lower_c;
  for (std::uint32_t i = 1; i < nodes.size(); ++i) {
    const tree_sitter::SyntaxNode& n = nodes[i];
    if (n.parent == tree_sitter::kNoParent || n.parent >= i) {
      return std::unexpected("the syntax tree is broken: node " + std::to_string(i) + " has no parent before it");
    }
    const std::uint32_t anc = kept[n.parent];
    if (auto lowered = lowerer(tree, i)) {
      kept[i] = static_cast<std::uint32_t>(out.size());
      out.push_back(LoweredNode{anc, std::move(*lowered), n.kind, n.start_byte, n.end_byte, n.start_line, n.end_line});
    } else {
      kept[i] = anc;
    }
  }
  return out;
}

namespace lower {

std::optional<std::uint32_t> field_child(const Tree& tree, std::uint32_t i, std::string_view field) {
  return tree.field_child(i, field);
}

Span node_span(const Tree& tree, std::uint32_t i) {
  const auto& n = tree.nodes()[i];
  const auto size = static_cast<std::uint32_t>(tree.source().size());
  const std::uint32_t end = std::min(n.end_byte, size);
  return Span::of(std::min(n.start_byte, end), end);
}

Span field_span(const Tree& tree, std::uint32_t i, std::string_view field) {
  const auto c = tree.field_child(i, field);
  if (!c) return {};
  return node_span(tree, *c);
}

Span bound_name(const Tree& tree, std::uint32_t i, std::string_view parent_kind, std::string_view name_field,
                std::string_view value_field, std::initializer_list<std::string_view> name_kinds) {
  const auto nodes = tree.nodes();
  const std::uint32_t p = nodes[i].parent;
  if (p == tree_sitter::kNoParent || p >= nodes.size() || parent_kind != nodes[p].kind) return {};
  const auto value = tree.field_child(p, value_field);
  if (!value || *value != i) return {};
  const auto name = tree.field_child(p, name_field);
  if (!name || !one_of(nodes[*name].kind, name_kinds)) return {};
  return node_span(tree, *name);
}

// Named children of a parameter list that are no parameters: Python's `/`
// and `*` markers and its backslash line joins, comments, and attributes on
// Rust parameters.
bool not_a_parameter(std::string_view kind) {
  return one_of(kind, {"positional_separator", "keyword_separator", "line_continuation", "comment", "line_comment",
                       "block_comment", "attribute_item"});
}

std::uint32_t param_count(const Tree& tree, std::uint32_t params) {
  std::uint32_t count = 0;
  for (std::uint32_t c : tree.children_of(params)) {
    const std::string_view kind = tree.nodes()[c].kind;
    if (not_a_parameter(kind)) continue;
    if (kind == "parameter_declaration" && trim(tree.node_text(c)) == "void") continue;
    ++count;
  }
  return count;
}

std::uint32_t params_field_count(const Tree& tree, std::uint32_t i) {
  const auto p = tree.field_child(i, "parameters");
  return p ? param_count(tree, *p) : kNone;
}

Span signature(const Tree& tree, std::uint32_t i) {
  const auto body = tree.field_child(i, "body");
  if (!body) return {};
  const Span node = node_span(tree, i);
  const std::uint32_t cut = std::clamp(tree.nodes()[*body].start_byte, node.start, node.end);
  std::string_view text = std::string_view(tree.source()).substr(node.start, cut - node.start);
  text = trim(text);
  while (!text.empty() && text.back() == ':') text.remove_suffix(1);
  text = trim(text);
  if (text.empty()) return {};
  const auto start = static_cast<std::uint32_t>(text.data() - tree.source().data());
  return Span::of(start, start + static_cast<std::uint32_t>(text.size()));
}

std::string collapse_signature(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  bool gap = false;
  for (char c : raw) {
    if (is_space(c)) {
      gap = true;
      continue;
    }
    if (gap && !out.empty()) out += ' ';
    gap = false;
    out += c;
  }
  return out;
}

std::optional<std::string> doc_comments(const Tree& tree, std::uint32_t i,
                                        std::initializer_list<std::string_view> comment_kinds,
                                        std::initializer_list<std::string_view> skip_kinds, DocRule rule) {
  const auto nodes = tree.nodes();
  const std::uint32_t p = nodes[i].parent;
  if (p == tree_sitter::kNoParent || p >= nodes.size()) return std::nullopt;
  const auto siblings = tree.children_of(p);
  // Siblings are in pre-order, so their indexes rise: the node's place is
  // found by halving, not by a scan of a long sibling list.
  const auto at = std::lower_bound(siblings.begin(), siblings.end(), i);
  if (at == siblings.end() || *at != i) return std::nullopt;
  std::uint32_t anchor = nodes[i].start_line;
  std::vector<std::string_view> kept;
  for (auto it = std::make_reverse_iterator(at); it != siblings.rend(); ++it) {
    const tree_sitter::SyntaxNode& s = nodes[*it];
    if (one_of(s.kind, skip_kinds)) {
      anchor = s.start_line;
      continue;
    }
    if (comment_kinds.size() == 0 || !one_of(s.kind, comment_kinds)) break;
    const std::string_view text = tree.node_text(*it);
    // A line comment that holds its line feed ends on the line it is written
    // on, not the next one: otherwise the blank line after it would not count.
    const std::uint32_t last_line = text.ends_with('\n') && s.end_line > s.start_line ? s.end_line - 1 : s.end_line;
    if (last_line + 1 < anchor) break;
    if (rule == DocRule::JsDoc && !text.starts_with("/**")) break;
    if (rule == DocRule::RustDoc && !text.starts_with("///") && !text.starts_with("/**")) break;
    // Its own line feed is no part of the text: joined runs keep no blank lines.
    kept.push_back(text.ends_with('\n') ? text.substr(0, text.size() - 1) : text);
    anchor = s.start_line;
  }
  if (kept.empty()) return std::nullopt;
  std::string joined;
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    if (it != kept.rbegin()) joined += '\n';
    joined += *it;
  }
  return clean_doc(joined);
}

std::string clean_doc_line(std::string_view line) {
  line = trim(line);
  if (line.size() >= 2 && line.ends_with("*/")) line.remove_suffix(2);
  if (line.size() >= 3 && (line.starts_with("///") || line.starts_with("//!") || line.starts_with("/**"))) {
    line.remove_prefix(3);
  } else if (line.size() >= 2 && (line.starts_with("/*") || line.starts_with("//"))) {
    line.remove_prefix(2);
  } else if (line.starts_with("#")) {
    line.remove_prefix(1);
  }
  while (!line.empty() && line.front() == '*') line.remove_prefix(1);
  return std::string(trim(line));
}

std::optional<std::string> clean_doc(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (true) {
    const std::size_t lf = text.find('\n', from);
    lines.push_back(clean_doc_line(text.substr(from, lf == std::string_view::npos ? lf : lf - from)));
    if (lf == std::string_view::npos) break;
    from = lf + 1;
  }
  std::size_t first = 0, last = lines.size();
  while (first < last && lines[first].empty()) ++first;
  while (last > first && lines[last - 1].empty()) --last;
  if (first == last) return std::nullopt;
  std::string out;
  for (std::size_t k = first; k < last; ++k) {
    if (k > first) out += '\n';
    out += lines[k];
  }
  return out;
}

Span python_docstring(const Tree& tree, std::uint32_t i) {
  const auto body = tree.field_child(i, "body");
  if (!body) return {};
  const auto stmts = tree.children_of(*body);
  if (stmts.empty() || std::string_view(tree.nodes()[stmts[0]].kind) != "expression_statement") return {};
  const auto parts = tree.children_of(stmts[0]);
  if (parts.empty() || std::string_view(tree.nodes()[parts[0]].kind) != "string") return {};
  return node_span(tree, parts[0]);
}

std::optional<std::string> clean_docstring(std::string_view text) {
  while (!text.empty() && std::string_view("rbufRBUF").find(text.front()) != std::string_view::npos) text.remove_prefix(1);
  while (!text.empty() && (text.front() == '"' || text.front() == '\'')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '"' || text.back() == '\'')) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  while (true) {
    const std::size_t lf = text.find('\n', from);
    if (from > 0) out += '\n';
    out += trim(text.substr(from, lf == std::string_view::npos ? lf : lf - from));
    if (lf == std::string_view::npos) break;
    from = lf + 1;
  }
  const std::size_t a = out.find_first_not_of('\n');
  if (a == std::string::npos) return std::nullopt;
  const std::size_t b = out.find_last_not_of('\n');
  return out.substr(a, b - a + 1);
}

Span c_declarator_name(const Tree& tree, std::uint32_t i) {
  const auto nodes = tree.nodes();
  auto d = tree.field_child(i, "declarator");
  // Each step goes to a child, whose index is larger: the walk ends.
  while (d) {
    const std::string_view kind = nodes[*d].kind;
    if (kind == "identifier" || kind == "type_identifier" || kind == "field_identifier") return node_span(tree, *d);
    if (auto next = tree.field_child(*d, "declarator")) {
      d = next;
      continue;
    }
    const auto kids = tree.children_of(*d);
    if (kind.ends_with("_declarator") && kids.size() == 1) {
      d = kids[0];
      continue;
    }
    break;
  }
  return {};
}

std::uint32_t c_declarator_params(const Tree& tree, std::uint32_t i) {
  auto d = tree.field_child(i, "declarator");
  while (d) {
    if (std::string_view(tree.nodes()[*d].kind) == "function_declarator") return params_field_count(tree, *d);
    d = tree.field_child(*d, "declarator");
  }
  return kNone;
}

}  // namespace lower

}  // namespace vesko::code
