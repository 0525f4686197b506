// Where commands and operands meet: calls and command words in operand
// position, record literals, the operator section and table sigil of a
// stage, shell literals with holes, and the small conversions between
// command operands and operand nodes.

#include "encoding/quote.hpp"
#include "ast/operand_name.hpp"
#include "stdlib/stdlib.hpp"
#include "parser/command.hpp"

namespace vesko::parser::detail {

namespace {

Box<Operand> boxed(Operand operand) { return Box<Operand>::make(std::move(operand)); }

std::optional<ArithOp> section_operator(std::string_view word) {
  if (word == "+") return ArithOp::Add;
  if (word == "-") return ArithOp::Sub;
  if (word == "*") return ArithOp::Mul;
  if (word == "div") return ArithOp::Div;
  if (word == "idiv") return ArithOp::IDiv;
  if (word == "mod") return ArithOp::Mod;
  if (word == "x") return ArithOp::MatMul;
  return std::nullopt;
}

bool is_integer_word(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Product and sum levels after a left operand.
Result<Box<Operand>> continue_expression(ParserState& state, Operand left) {
  auto product = operand_product(state, std::move(left));
  if (!product) return fail(std::move(product.error()));
  auto sum = operand_sum(state, std::move(*product));
  if (!sum) return fail(std::move(sum.error()));
  return boxed(std::move(*sum));
}

Command named_command(NamedCall call) { return Command{Command::Named{std::move(call)}}; }

}  // namespace

Result<Box<Operand>> parse_operator_section(ParserState& state) {
  const ArithOp op = *section_operator(unquoted_name_at(state)->text);
  state.advance();
  auto right = nested(state, [&] { return operand_postfix(state); });
  if (!right) return fail(std::move(right.error()));
  Operand operand = std::move(*right);
  if (op == ArithOp::Add || op == ArithOp::Sub) {
    // "| + 2 * 3" is "$_ + (2 * 3)": the right side takes its products first.
    auto product = operand_product(state, std::move(operand));
    if (!product) return fail(std::move(product.error()));
    operand = std::move(*product);
  }
  Operand::Arith section;
  section.left = boxed(Operand{Operand::Topic{}});
  section.right = boxed(std::move(operand));
  section.op = op;
  return continue_expression(state, Operand{std::move(section)});
}

Result<std::variant<NamedCall, Box<Operand>>> parse_table_sigil(ParserState& state) {
  using Sigil = std::variant<NamedCall, Box<Operand>>;
  std::optional<NamedCall> command;
  const tok::Name* count = unquoted_name_at(state, 2);
  if (state.at(TokenKind::Dollar, 1) && count != nullptr && is_integer_word(count->text)) {
    // "#(3)": the lexer writes a parenthesised run of digits as "$" and the number.
    const Value columns = read_word_literal(count->text, false);
    if (!columns.is_int()) return perr("a table's column count is an integer: #(3)");
    state.cursor += 3;
    NamedCall call{"#", {}};
    call.operands.push_back(Box<CommandArg>::make(CommandArg{CommandArg::Literal{columns}}));
    command = std::move(call);
  } else {
    auto operand = parse_operand(state);
    if (!operand) return fail(std::move(operand.error()));
    const auto* table = std::get_if<Operand::Table>(&(*operand)->form);
    if (table == nullptr || !table->header || !table->rows.empty()) return Sigil(std::move(*operand));
    std::vector<Value> names;
    for (const std::string& name : *table->header) names.push_back(Value::of_text(name));
    NamedCall call{"#", {}};
    call.operands.push_back(Box<CommandArg>::make(CommandArg{CommandArg::Literal{Value::of_list(std::move(names))}}));
    command = std::move(call);
  }
  const tok::Name* next = unquoted_name_at(state);
  if (next != nullptr && section_operator(next->text)) {
    std::vector<Command> commands;
    commands.push_back(named_command(std::move(*command)));
    Operand piped{Operand::Piped{std::move(commands), boxed(Operand{Operand::Topic{}})}};
    auto expression = continue_expression(state, std::move(piped));
    if (!expression) return fail(std::move(expression.error()));
    return Sigil(std::move(*expression));
  }
  return Sigil(std::move(*command));
}

Result<Box<Operand>> parse_list_operand(ParserState& state, bool bare_names_as_text) {
  auto items = parse_list_items(state, bare_names_as_text);
  if (!items) return fail(std::move(items.error()));
  return boxed(Operand{Operand::List{std::move(*items)}});
}

Result<Box<Operand>> parse_interp_pieces(ParserState& state, const InterpPieces& pieces) {
  Operand::Interp interp;
  for (const InterpPiece& piece : pieces) {
    if (piece.kind == InterpPiece::Kind::Text) {
      interp.parts.emplace_back().form.emplace<InterpPart::Text>(InterpPart::Text{piece.text});
      continue;
    }
    auto hole = parse_hole(state, piece.text);
    if (!hole) return fail(std::move(hole.error()));
    interp.parts.push_back(std::move(*hole));
  }
  return boxed(Operand{std::move(interp)});
}

std::optional<Value> literal_value(const Operand& operand) {
  if (const auto* literal = std::get_if<Operand::Literal>(&operand.form)) return literal->value;
  const auto* list = std::get_if<Operand::List>(&operand.form);
  if (list == nullptr) return std::nullopt;
  std::vector<Value> values;
  values.reserve(list->items.size());
  for (const auto& item : list->items) {
    const auto* literal = item ? std::get_if<Operand::Literal>(&item->form) : nullptr;
    if (literal == nullptr) return std::nullopt;
    values.push_back(literal->value);
  }
  return Value::of_list(std::move(values));
}

Box<Operand> literal_operand(const Value& value) {
  if (!value.is_list()) return boxed(Operand{Operand::Literal{value}});
  Operand::List list;
  for (const Value& item : value.list()) list.items.push_back(boxed(Operand{Operand::Literal{item}}));
  return boxed(Operand{std::move(list)});
}

std::optional<std::string> operand_field_name(const Operand& operand) {
  auto name = operand::implicit_name(operand);
  if (!name) return std::nullopt;
  return std::string(*name);
}

std::vector<std::string> pairwise_key_names(const Operand& keys) {
  std::vector<std::string> names;
  if (const auto* list = std::get_if<Operand::List>(&keys.form)) {
    for (const auto& item : list->items) {
      if (const auto* literal = item ? std::get_if<Operand::Literal>(&item->form) : nullptr) {
        names.push_back(value::display_text(literal->value));
      }
    }
  }
  return names;
}

std::optional<RegisterRef> register_read(const Operand& operand) {
  if (const auto* recall = std::get_if<Operand::Recall>(&operand.form)) return recall->reg;
  return std::nullopt;
}

// ---- Commands in operand position --------------------------------------------

Result<Box<Operand>> parse_call_operand(ParserState& state) {
  const std::size_t name_at = state.cursor;
  auto call = parse_named_command(state);
  if (!call) return fail(std::move(call.error()));
  const std::string name = call->name;
  if (auto retired = retired_command(name)) return perr(std::move(*retired));
  if (call->operands.empty()) {
    return perr("a call operand needs a first argument to ride as the topic ('" + excerpt(name) + "(x)' is '(x | " +
                excerpt(name) +
                ")'); only now() is nullary");
  }
  Box<Operand> base;
  CommandArg& first = *call->operands.front();
  if (auto* literal = std::get_if<CommandArg::Literal>(&first.form)) {
    base = boxed(Operand{Operand::Literal{std::move(literal->value)}});
  } else if (auto* expression = std::get_if<CommandArg::Expression>(&first.form)) {
    base = std::move(expression->value);
  } else {
    return perr("'" + excerpt(name) + "(...)' as an operand cannot ride a range or an option as its topic");
  }
  call->operands.erase(call->operands.begin());
  auto command = check_pipeline_command(std::move(*call));
  if (!command) {
    if (is_unknown_command(name)) state.cursor = name_at;  // shown at the name, not after its operands
    return fail(std::move(command.error()));
  }
  std::vector<Command> commands;
  commands.push_back(std::move(*command));
  return make_piped(std::move(base), std::move(commands));
}

Result<Box<Operand>> command_word_expression(ParserState& state, std::string word) {
  NamedCall call{word, {}};
  if (is_joined_name(word)) {
    if (state.at(TokenKind::LParen)) {
      auto read = parse_command_operands(state, std::move(word));
      if (!read) return fail(std::move(read.error()));
      call = std::move(*read);
    }
  } else if (stdlib::find_function(word) == nullptr) {
    if (auto retired = retired_command(word)) return perr(std::move(*retired));
    return perr("'" + excerpt(word) + "' is not a command; a bare word in a body names one: quote a string \"" +
                excerpt(word) + "\"");
  }
  auto command = check_pipeline_command(std::move(call));
  if (!command) return fail(std::move(command.error()));
  auto tail = parse_expression_pipe(state);
  if (!tail) return fail(std::move(tail.error()));
  std::vector<Command> commands;
  commands.reserve(tail->size() + 1);
  commands.push_back(std::move(*command));
  for (Command& c : *tail) commands.push_back(std::move(c));
  return make_piped(boxed(Operand{Operand::Seed{}}), std::move(commands));
}

Result<Box<Operand>> parse_record_operand(ParserState& state) {
  auto record = parse_record(state);
  if (!record) return fail(std::move(record.error()));
  if (auto checked = check_decode_and_record(*record); !checked) return fail(std::move(checked.error()));
  std::vector<Command> commands;
  commands.push_back(named_command(std::move(*record)));
  return make_piped(boxed(Operand{Operand::Topic{}}), std::move(commands));
}

}  // namespace vesko::parser::detail
