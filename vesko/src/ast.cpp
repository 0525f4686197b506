/*
 * Turns a query, or a branch, path element or set of trait clauses, into one line of text for
 * debugging. The debug_tree functions at the end start an empty string and hand it to the write_
 * functions, which append to it. Those call one another along the shape of the tree: a query
 * writes its branches and joined queries, a branch its elements, and a pushed pattern may hold a
 * whole query again. Where conditions and expressions appear as a placeholder word, not in full.
 */
#include "ast.hpp"

#include "quote.hpp"

namespace vesko {

namespace {

// Indexed by the numeric value of the axis kind, so the order here must follow that enum.
constexpr std::string_view kAxisText[] = {"/",  "//", "*//", "\\", "\\\\", ">", "<",  ">>",
                                          "<<", "->", "<-", "--", "-->", "<--", "=>"};

// Looked up with the variant index of a command's stage, so the names must stand in the order of
// the variant's alternatives.
constexpr std::string_view kCommandNames[] = {
    "Named",  "Push",   "PushBody",    "Expr",       "PushValue",    "Aggregate",    "AggregatePush",
    "AggregateRecord", "AggregateRecall", "Select", "Filter", "Recall", "RegisterAdd", "RecordPush",
    "Spread", "SpreadRecord", "Navigate", "Append", "AppendFields", "Map", "Repeat"};

// Clauses are joined by & and the alternatives inside one clause by |, so the clauses {a, b} and
// {c} give <(a|b)&(c)>.
void write_clauses(std::string& out, const TraitClauses& clauses) {
  out += '<';
  for (std::size_t i = 0; i < clauses.size(); ++i) {
    if (i > 0) out += '&';
    out += '(';
    for (std::size_t j = 0; j < clauses[i].size(); ++j) {
      if (j > 0) out += '|';
      out += clauses[i][j];
    }
    out += ')';
  }
  out += '>';
}

void write_reach(std::string& out, Reach reach) {
  // A reach that is neither of these two adds nothing to the text.
  if (reach == Reach::Nearest) out += '?';
  if (reach == Reach::Farthest) out += '!';
}

void write_brackets(std::string& out, const std::vector<BracketPredicate>& predicates) {
  for (const BracketPredicate& p : predicates) {
    if (const auto* index = std::get_if<BracketPredicate::Index>(&p.form)) {
      out += '[' + std::to_string(index->value) + ']';
    } else if (const auto* range = std::get_if<BracketPredicate::Range>(&p.form)) {
      out += '[';
      // Either end may be absent: a range from 2 without an end gives [2..], and one with neither
      // end gives [..].
      if (range->from) out += std::to_string(*range->from);
      out += "..";
      if (range->to) out += std::to_string(*range->to);
      out += ']';
    } else {
      out += "[where]";
    }
  }
}

void write_query(std::string& out, const Query& query);
void write_element(std::string& out, const PathElement& element);

void write_elements(std::string& out, const std::vector<PathElement>& elements) {
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) out += ' ';
    write_element(out, elements[i]);
  }
}

void write_step(std::string& out, const Step& step) {
  // With the first axis kind, the nearest reach, the Any test and the leaf flag set, the whole
  // step reads /?*$.
  out += kAxisText[static_cast<std::size_t>(step.axis.kind)];
  write_reach(out, step.axis.reach);
  std::visit(
      [&out](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, NameTest::Literal>) {
          out += debug_quote(m.name);
        } else if constexpr (std::is_same_v<M, NameTest::GlobTest>) {
          out += "glob" + debug_quote(m.glob.pattern());
        } else if constexpr (std::is_same_v<M, NameTest::RegexTest>) {
          out += "regex" + debug_quote(m.regex.pattern());
        } else if constexpr (std::is_same_v<M, NameTest::Any>) {
          out += '*';
        } else {
          out += '.';
        }
      },
      step.matcher.form);
  // The word label is what tells these clauses from the trait clauses, which print in the same
  // angle brackets.
  if (!step.labels.empty()) {
    out += "label";
    write_clauses(out, step.labels);
  }
  if (!step.traits.empty()) write_clauses(out, step.traits);
  write_brackets(out, step.predicates);
  if (step.leaf) out += '$';
}

void write_element(std::string& out, const PathElement& element) {
  if (const auto* mark = std::get_if<Mark>(&element.element)) {
    out += '.';
    if (mark->name) out += debug_quote(*mark->name);
  } else if (const auto* step = std::get_if<Step>(&element.element)) {
    write_step(out, *step);
  } else if (const auto* group = std::get_if<Box<Group>>(&element.element)) {
    const Group& g = **group;
    out += '(';
    for (std::size_t i = 0; i < g.alts.size(); ++i) {
      if (i > 0) out += " | ";
      write_elements(out, g.alts[i]);
    }
    out += ')';
    // Exactly once is the plain case and prints no braces. A missing max is not equal to an
    // optional holding 1, so min 1 without a max still prints {1;}, while 0 to 1 prints {0;1}.
    if (g.min != 1 || g.max != std::optional<std::uint64_t>(1)) {
      out += '{' + std::to_string(g.min) + ';';
      if (g.max) out += std::to_string(*g.max);
      out += '}';
    }
    if (!g.traits.empty()) write_clauses(out, g.traits);
    write_brackets(out, g.predicates);
    write_reach(out, g.reach);
  } else {
    const auto& push = std::get<PatternPush>(element.element);
    // A push begins with a dot just as a mark does; the parentheses after it tell the two apart.
    out += '.';
    if (push.name) out += debug_quote(*push.name);
    out += '(';
    if (const auto* body = std::get_if<Box<Query>>(&push.body)) {
      write_query(out, **body);
    } else {
      out += "expr";
    }
    out += ')';
  }
}

void write_branch(std::string& out, const Branch& branch) {
  if (branch.expression_head) {
    out += "= expr";
    return;
  }
  // The start texts end in a space to part them from what follows. The loop at the end of the
  // function drops that space when nothing follows, so a bare root gives ^ alone.
  std::visit(
      [&out](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, PathStart::Root>) {
          out += "^ ";
        } else if constexpr (std::is_same_v<S, PathStart::MarkByName>) {
          out += "$$." + debug_quote(s.name) + ' ';
        } else if constexpr (std::is_same_v<S, PathStart::MarkByPosition>) {
          out += "$$." + std::to_string(s.position) + ' ';
        } else if constexpr (std::is_same_v<S, PathStart::LastMark>) {
          out += "$$. ";
        } else if constexpr (std::is_same_v<S, PathStart::AllMarks>) {
          out += "((@)) ";
        } else if constexpr (std::is_same_v<S, PathStart::AllMarksNamed>) {
          out += "((@" + debug_quote(s.name) + ")) ";
        } else if constexpr (std::is_same_v<S, PathStart::NodeIdExpr>) {
          out += "((!expr)) ";
        }
      },
      branch.start.form);
  write_elements(out, branch.elements);
  if (branch.projection) {
    static constexpr std::string_view kSigil[] = {"::", ":::", "::::"};
    // Without elements no separator is needed here, because a start that wrote text has already
    // left its space.
    if (!branch.elements.empty()) out += ' ';
    out += kSigil[static_cast<std::size_t>(branch.projection->kind)];
    if (branch.projection->key) out += debug_quote(*branch.projection->key);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
}

void write_query(std::string& out, const Query& query) {
  for (std::size_t i = 0; i < query.branches.size(); ++i) {
    if (i > 0) out += " || ";
    write_branch(out, query.branches[i]);
  }
  if (!query.pipeline.empty()) {
    out += " |[";
    for (std::size_t i = 0; i < query.pipeline.size(); ++i) {
      if (i > 0) out += ", ";
      out += kCommandNames[query.pipeline[i].stage.index()];
    }
    out += ']';
  }
  for (const Query& joined : query.joins) {
    out += joined.outer ? " <=>? " : " <=> ";
    // The joined query is written whole, with its own pipeline and joins, before the next join
    // sign.
    write_query(out, joined);
  }
  if (!query.joins.empty()) out += " {stages before join: " + std::to_string(query.stages_before_join) + '}';
}

}  // namespace

std::string debug_tree(const Query& query) {
  std::string out;
  write_query(out, query);
  return out;
}

std::string debug_tree(const Branch& branch) {
  std::string out;
  write_branch(out, branch);
  return out;
}

std::string debug_tree(const PathElement& element) {
  std::string out;
  write_element(out, element);
  return out;
}

std::string debug_tree(const TraitClauses& clauses) {
  std::string out;
  write_clauses(out, clauses);
  return out;
}

}  // namespace vesko
