// Unions of paths and whole queries with their joined parts and pipelines.

#include <algorithm>

#include "unparse/unparse.hpp"

namespace vesko::unparse {

namespace {

// "/a$ | cmd" would read the "$" and the pipe as one token, so such a branch is
// parenthesized before a command that starts with "|".
bool ends_in_end_mark(const Branch& branch) {
  if (branch.projection || branch.elements.empty()) return false;
  const auto* step = std::get_if<Step>(&branch.elements.back().element);
  return step != nullptr && step->leaf;
}

bool starts_with_pipe(const std::vector<std::string>& texts, std::size_t i) {
  return i < texts.size() && texts[i].starts_with('|');
}

void append_commands(std::string& out, const std::vector<std::string>& texts, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    out += ' ';
    out += texts[i];
  }
}

std::vector<std::string> command_texts(const std::vector<Command>& commands) {
  std::vector<std::string> texts;
  texts.reserve(commands.size());
  for (const Command& command : commands) texts.push_back(write_command(command));
  return texts;
}

// The operand of "= expr" when the branches are an expression head and the
// command at `at` carries its value.
const Operand* expression_head(const std::vector<Branch>& branches, const std::vector<Command>& commands,
                               std::size_t at) {
  if (branches.size() != 1 || !branches.front().expression_head || at >= commands.size()) return nullptr;
  const auto* expr = std::get_if<Command::Expr>(&commands[at].stage);
  return expr != nullptr && expr->value ? expr->value.get() : nullptr;
}

}  // namespace

std::string write_union(const std::vector<Branch>& branches, bool pipe_follows) {
  std::string out;
  for (std::size_t i = 0; i < branches.size(); ++i) {
    if (i > 0) out += " || ";
    const bool wrap = pipe_follows && i + 1 == branches.size() && ends_in_end_mark(branches[i]);
    if (wrap) out += '(';
    out += write_path(branches[i]);
    if (wrap) out += ')';
  }
  return out;
}

std::string write_query(const Query& query) {
  const std::vector<std::string> texts = command_texts(query.pipeline);
  const std::size_t own = query.joins.empty()
                              ? 0
                              : static_cast<std::size_t>(std::min<std::uint64_t>(query.stages_before_join, texts.size()));
  std::string out;
  std::size_t rest = own;
  if (const Operand* head = expression_head(query.branches, query.pipeline, 0)) {
    out = "= " + write_operand(*head);
    if (query.joins.empty()) {
      append_commands(out, texts, 1, texts.size());
      return out;
    }
    // A head that joins further parts: its expression is its first own command.
    rest = std::max<std::size_t>(own, 1);
    append_commands(out, texts, 1, rest);
  } else {
    const bool pipe_follows = (query.joins.empty() || own > 0) && starts_with_pipe(texts, 0);
    out = write_union(query.branches, pipe_follows);
    append_commands(out, texts, 0, own);
  }

  for (std::size_t j = 0; j < query.joins.size(); ++j) {
    const Query& joined = query.joins[j];
    const std::vector<std::string> joined_texts = command_texts(joined.pipeline);
    out += joined.outer ? " <=>? " : " <=> ";
    const bool last = j + 1 == query.joins.size();
    // A joined expression head keeps its expression as its first command; the
    // last part's commands stand in the query's pipeline.
    if (const Operand* head = expression_head(joined.branches, joined.pipeline, 0)) {
      out += "= " + write_operand(*head);
      append_commands(out, joined_texts, 1, joined_texts.size());
      continue;
    }
    if (last && joined_texts.empty()) {
      if (const Operand* head = expression_head(joined.branches, query.pipeline, rest)) {
        out += "= " + write_operand(*head);
        ++rest;
        continue;
      }
    }
    const bool pipe_follows = (last && starts_with_pipe(texts, rest)) || starts_with_pipe(joined_texts, 0);
    out += write_union(joined.branches, pipe_follows);
    append_commands(out, joined_texts, 0, joined_texts.size());
  }
  append_commands(out, texts, rest, texts.size());
  return out;
}

}  // namespace vesko::unparse
