/*
 * Collects words from syntax pieces by reflecting each piece into a temporary tree and scanning
 * its nodes, so the lookups rest on the node words and property names that the reflector writes.
 * The scan is flat over the node table, which reaches nested nodes without recursion. The macro
 * argument function returns its tree instead of scanning it, with one child of the root for each
 * named argument.
 */
#include "reflect/names.hpp"

#include "reflect/reflect.hpp"
#include "unparse/unparse.hpp"

namespace vesko::reflect {

namespace {

bool has_word(const ReflectNode& node, std::string_view word) { return node.name && *node.name == word; }

// The text of the node's first property of that name, when it is a text.
const Value* first_text(const ReflectNode& node, std::string_view key) {
  const Value* value = node.property(key);
  return value != nullptr && value->is_text() ? value : nullptr;
}

// "$.total" gives total; "$." alone and the other register forms give nothing.
void add_recalled(const ReflectNode& node, NameSet& out) {
  const Value* ref = first_text(node, "ref");
  if (ref == nullptr) return;
  const std::string_view text = ref->text();
  if (text.size() > 2 && text.starts_with("$.")) out.emplace(text.substr(2));
}

// Callers pass the result of first_text, so null stands for a missing or non-text property and
// adds nothing; an unnamed push ends here.
void add_text(const Value* value, NameSet& out) {
  if (value != nullptr) out.emplace(value->text());
}

}  // namespace

NameSet register_names(const ReflectTree& tree) {
  NameSet out;
  for (const ReflectNode& node : tree.nodes) {
    if (has_word(node, "push") || has_word(node, "expr-push")) {
      add_text(first_text(node, "name"), out);
    } else if (has_word(node, "recall")) {
      add_recalled(node, out);
    }
  }
  return out;
}

NameSet query_register_names(const Query& query) {
  ReflectTree tree;
  reflect_query(tree, query, 0, std::nullopt);
  return register_names(tree);
}

NameSet commands_register_names(const std::vector<Command>& commands) {
  ReflectTree tree;
  // One tree takes all the commands as siblings, and the set drops a name that two of them push.
  for (const Command& c : commands) reflect_command(tree, c, 0);
  return register_names(tree);
}

NameSet expression_register_names(const Operand& expression) {
  ReflectTree tree;
  reflect_operand(tree, expression, 0);
  return register_names(tree);
}

NameSet expression_vocabulary(const Operand& expression) {
  ReflectTree tree;
  reflect_operand(tree, expression, 0);
  NameSet out;
  for (const ReflectNode& node : tree.nodes) {
    if (has_word(node, "push") || has_word(node, "expr-push") || has_word(node, "subcontext")) {
      add_text(first_text(node, "name"), out);
    } else if (has_word(node, "step")) {
      add_text(first_text(node, "matcher"), out);
    } else if (has_word(node, "literal")) {
      // A literal 5 adds nothing, since first_text rejects a value that is not a text.
      add_text(first_text(node, "value"), out);
    } else if (has_word(node, "recall")) {
      add_recalled(node, out);
    }
  }
  return out;
}

ReflectTree reflect_macro_arguments(const std::vector<MacroArgument>& items) {
  ReflectTree tree;
  // Reflects one expression under the item's node; the first node it adds
  // there carries the expression's text after its own properties.
  auto reflect_one = [&tree](const Operand& expression, std::size_t item) {
    // A list puts all its expressions under one item node, so the count taken before the call
    // tells where the new one lands: with two children already there, the third expression is
    // children[2]. Nodes are looked up by index each time, not held by reference, because the call
    // adds to the same table.
    const std::size_t before = tree.nodes[item].children.size();
    reflect_operand(tree, expression, item);
    if (tree.nodes[item].children.size() > before) {
      const std::size_t first = tree.nodes[item].children[before];
      tree.nodes[first].properties.emplace_back("form", Value::of_text(unparse::write_operand(expression)));
    }
  };
  for (const MacroArgument& item : items) {
    if (const auto* one = std::get_if<Operand>(&item.value)) {
      const std::size_t node =
          add_node(tree, item.name, {{"form", Value::of_text(unparse::write_operand(*one))}}, 0);
      reflect_one(*one, node);
    } else {
      const std::size_t node = add_node(tree, item.name, {}, 0);
      for (const Operand& expression : std::get<std::vector<Operand>>(item.value)) reflect_one(expression, node);
    }
  }
  return tree;
}

}  // namespace vesko::reflect
