/*
 * Writes queries, paths, operands and conditions as one-line debug text, and gives Operand and
 * Predicate their copy constructors and destructors. The debug_tree functions start an empty
 * string, and the write_ functions append to it while calling one another down the tree. Copying
 * goes through copy_spine, which walks a chain with deep_child and rebuilds it with around.
 * Destruction goes through Dismantler, which empties a node into work lists before its members are
 * destroyed. Long chains are handled in loops throughout, so that stack use does not grow with
 * their length.
 */
#include "ast/ast.hpp"

#include "ast/chain.hpp"

#include "encoding/quote.hpp"

namespace vesko {

namespace {

// The axis kind's numeric value is the index, so a kind added to the enum needs its text at the
// same position.
constexpr std::string_view kAxisText[] = {"/",  "//", "*//", "\\", "\\\\", ">", "<",  ">>",
                                          "<<", "->", "<-", "--", "-->", "<--", "=>"};

// The order must match the alternatives of the stage variant, whose index() selects the name. Both
// the pipeline of a query and the brief form of a piped command read this table.
constexpr std::string_view kCommandNames[] = {
    "Named",  "Push",   "PushBody",    "Expr",       "PushValue",    "Aggregate",    "AggregatePush",
    "AggregateRecord", "AggregateRecall", "Select", "Filter", "Recall", "RegisterAdd", "RecordPush",
    "Spread", "SpreadRecord", "Navigate", "Append", "AppendFields", "Map", "Repeat"};

// An empty clause still prints its parentheses, and an empty list gives <>. Callers that want
// nothing for an empty list test for it first, as write_step does.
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
  if (reach == Reach::Nearest) out += '?';
  if (reach == Reach::Farthest) out += '!';
}

// Declared ahead because the writers are mutually recursive: a path element can hold a condition
// in its brackets, a condition holds operands, and an operand can hold a path.
void write_operand(std::string& out, const Operand& operand);
void write_predicate(std::string& out, const Predicate& predicate);
void write_elements(std::string& out, const std::vector<PathElement>& elements);

// The kind's numeric value picks the sigil, so the array has to keep the order of the enum. The
// key is optional; without one the sigil stands alone.
void write_projection(std::string& out, const Projection& projection) {
  static constexpr std::string_view kSigil[] = {"::", ":::", "::::", "::~"};
  out += kSigil[static_cast<std::size_t>(projection.kind)];
  if (projection.key) out += debug_quote(*projection.key);
}

// Fields are gathered in a string of their own, so that the helper can tell from its emptiness
// whether a separating space is due. A form with no field set gives {}.
void write_resolution(std::string& out, const ResolutionForm& form) {
  std::string fields;
  auto field = [&fields](std::string_view name, const std::string& text) {
    if (!fields.empty()) fields += ' ';
    fields += name;
    fields += ':';
    fields += text;
  };
  // The scope gets its own string because field takes finished text; its parentheses mark where
  // the path ends among the other fields.
  auto scope_text = [](const std::vector<PathElement>& scope) {
    std::string text = "(";
    write_elements(text, scope);
    return text + ')';
  };
  if (const auto* resolve = std::get_if<ResolutionForm::Resolve>(&form.form)) {
    if (resolve->property) field("property", debug_quote(*resolve->property));
    if (resolve->label) field("label", debug_quote(*resolve->label));
  } else if (const auto* reverse = std::get_if<ResolutionForm::Reverse>(&form.form)) {
    if (reverse->label) field("label", debug_quote(*reverse->label));
    if (reverse->scope) field("scope", scope_text(*reverse->scope));
    // The property is a variant: all properties print as a bare *, a given name is quoted, and a
    // remaining alternative prints no property field at all.
    if (std::holds_alternative<ResolutionForm::Reverse::AllProperties>(reverse->property)) field("property", "*");
    if (const auto* name = std::get_if<std::string>(&reverse->property)) field("property", debug_quote(*name));
  } else {
    // The last alternative is fetched with std::get, which throws std::bad_variant_access if a
    // further form is added to the variant without a branch here.
    const auto& match = std::get<ResolutionForm::ValueMatch>(form.form);
    field("own", debug_quote(match.own_property));
    if (match.scope) field("scope", scope_text(*match.scope));
    field("compared", debug_quote(match.compared_property));
  }
  out += '{' + fields + '}';
}

// Kept apart from the loop in write_brackets so that debug_tree can also print a single bracket.
void write_bracket(std::string& out, const BracketPredicate& p) {
  if (const auto* index = std::get_if<BracketPredicate::Index>(&p.form)) {
    out += '[' + std::to_string(index->value) + ']';
  } else if (const auto* range = std::get_if<BracketPredicate::Range>(&p.form)) {
    out += '[';
    // An absent end prints as nothing, so a range up to 3 gives [..3].
    if (range->from) out += std::to_string(*range->from);
    out += "..";
    if (range->to) out += std::to_string(*range->to);
    out += ']';
  } else {
    out += "[where ";
    // The condition is written in full, which leads back through write_predicate into operands and
    // possibly further paths.
    write_predicate(out, *std::get<BracketPredicate::Where>(p.form).condition);
    out += ']';
  }
}

void write_brackets(std::string& out, const std::vector<BracketPredicate>& predicates) {
  for (const BracketPredicate& p : predicates) write_bracket(out, p);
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
  out += kAxisText[static_cast<std::size_t>(step.axis.kind)];
  // The resolution stands directly after the axis it belongs to and before the reach sign, and is
  // left out when the axis has none.
  if (step.axis.resolution) write_resolution(out, *step.axis.resolution);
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
          // The closing branch takes the name test that is none of the four above.
          out += '.';
        }
      },
      step.matcher.form);
  if (!step.labels.empty()) {
    // Labels and traits share one notation, so the word in front is needed to tell them apart when
    // only one of them is present.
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
    // A group matched exactly once is the common case and prints no repetition. An optional
    // without a value compares unequal to one holding 1, so a group with no upper bound does enter
    // this block.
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
    out += '.';
    if (push.name) out += debug_quote(*push.name);
    out += '(';
    if (const auto* body = std::get_if<Box<Query>>(&push.body)) {
      write_query(out, **body);
    } else {
      // A body that is not a query is an operand and is written in full between the same
      // parentheses.
      write_operand(out, *std::get<Box<Operand>>(push.body));
    }
    out += ')';
  }
}

void write_branch(std::string& out, const Branch& branch) {
  // An expression head replaces the path: the start, the elements and the projection are not
  // looked at.
  if (branch.expression_head) {
    out += "= expr";
    return;
  }
  // Each text written here ends in a space as separator. Where neither elements nor a projection
  // follow, the trimming loop below removes it; a start type without a branch here writes nothing.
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
          out += "((!";
          // The expression may be absent, in which case the parentheses close directly after the
          // exclamation mark.
          if (s.expr) write_operand(out, *s.expr);
          out += ")) ";
        }
      },
      branch.start.form);
  write_elements(out, branch.elements);
  if (branch.projection) {
    // The space parts the projection from the last element. With no elements, the start's own
    // trailing space does that work.
    if (!branch.elements.empty()) out += ' ';
    write_projection(out, *branch.projection);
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
  // Joined queries are written by recursion, each with its own pipeline and joins. For a query
  // with one pipeline stage Filter and one inner join, the order is branches, |[Filter], <=>, the
  // joined query, then the stage count.
  for (const Query& joined : query.joins) {
    out += joined.outer ? " <=>? " : " <=> ";
    write_query(out, joined);
  }
  // The count has a meaning only beside a join, so a query without joins does not print it.
  if (!query.joins.empty()) out += " {stages before join: " + std::to_string(query.stages_before_join) + '}';
}

// ---- Operands and conditions ----------------------------------------------

constexpr std::string_view kArithText[] = {"+", "-", "*", "div", "idiv", "mod", "x"};
// Both operator tables are indexed by the numeric value of their enum, so reordering either side
// alone changes the printed operators without an error.
constexpr std::string_view kCompareText[] = {"=", "!=", "<", "<=", ">", ">=", "==", "!==", "*="};

void write_value(std::string& out, const Value& v) {
  switch (v.kind()) {
    case ValueKind::Text:
      out += debug_quote(v.text());
      break;
    case ValueKind::Float:
      // The suffix marks the value as a Float, so it can be told from a value of another kind
      // whose text has the same digits.
      out += value::float_text(v.float_value());
      out += 'f';
      break;
    case ValueKind::List: {
      out += '[';
      // The flag puts the separator before each item but the first. Items may be lists themselves,
      // which the recursive call handles; an empty list gives [].
      bool first = true;
      for (const Value& item : v.list()) {
        if (!first) out += ", ";
        first = false;
        write_value(out, item);
      }
      out += ']';
      break;
    }
    default:
      out += value::display_text(v);
      // For a null value the word is added behind whatever display_text returned, so that the
      // output names it.
      if (v.is_null()) out += "null";
      break;
  }
}

void write_optional_projection(std::string& out, const std::optional<Projection>& projection) {
  if (projection) write_projection(out, *projection);
}

// Each box is dereferenced without a test, so an item list must hold no empty box.
void write_items(std::string& out, const std::vector<Box<Operand>>& items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += "; ";
    write_operand(out, *items[i]);
  }
}

void write_row_items(std::string& out, const std::vector<RowItem>& items) {
  out += "row(";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += "; ";
    // The name is optional per item, so named and unnamed items can stand in one row.
    if (items[i].name) out += debug_quote(*items[i].name) + '=';
    write_operand(out, *items[i].value);
  }
  out += ')';
}

// Prints the column names in their order; a table calls this only if it has a header, a record
// array in every case.
void write_header(std::string& out, const std::vector<std::string>& names) {
  out += "header(";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += "; ";
    out += debug_quote(names[i]);
  }
  out += ')';
}

void write_index_part(std::string& out, const IndexPart& part) {
  if (const auto* range = std::get_if<IndexPart::Range>(&part.form)) {
    // Both ends are optional, so the results run from 1..4 through 1.. and ..4 to a bare .. for no
    // ends.
    if (range->start) out += std::to_string(*range->start);
    out += "..";
    if (range->end) out += std::to_string(*range->end);
  } else if (const auto* position = std::get_if<IndexPart::Position>(&part.form)) {
    out += std::to_string(position->value);
  } else {
    out += debug_quote(std::get<IndexPart::Column>(part.form).name);
  }
}

void write_command_brief(std::string& out, const Command& command) {
  out += " | ";
  if (const auto* named = std::get_if<Command::Named>(&command.stage)) {
    out += named->call.name;
    // Only the number of operands is given, not their text, which keeps a piped command short: a
    // call f with two operands gives f(2 operands), and one with none gives just f.
    if (!named->call.operands.empty()) out += "(" + std::to_string(named->call.operands.size()) + " operands)";
  } else {
    out += kCommandNames[command.stage.index()];
  }
}

// A read over reads ("$_:a[1]:::k"): the chain nests as deep as it is long,
// so every read's opening goes first, outermost first, then the innermost
// base, then each read's closing from a list.
std::string_view operand_kind_opening(const Operand& read) {
  // Any form that is neither Field nor ValueMeta is taken for an Index, so the caller must pass
  // only these three kinds of read.
  if (std::holds_alternative<Operand::Field>(read.form)) return "field(";
  if (std::holds_alternative<Operand::ValueMeta>(read.form)) return "meta(";
  return "index(";
}

// Returns true if it wrote the operand, and false, with nothing written, if the operand is not a
// read over another read. A ValueMeta k over an Index 1 over a Field a over the topic first gives
// meta(index(field( and then $_, followed by the closings for a, 1 and k.
bool write_read_chain(std::string& out, const Operand& operand) {
  const auto base_of = [](const Operand& o) -> const Operand* {
    if (const auto* f = std::get_if<Operand::Field>(&o.form)) return f->base.get();
    if (const auto* i = std::get_if<Operand::Index>(&o.form)) return i->base.get();
    if (const auto* m = std::get_if<Operand::ValueMeta>(&o.form)) return m->base.get();
    return nullptr;
  };
  const Operand* first_base = base_of(operand);
  // A single read is left to the branches of write_operand; the list pays only from two reads on.
  // Returning before anything is appended matters, since the caller then writes the operand
  // itself.
  if (first_base == nullptr || base_of(*first_base) == nullptr) return false;
  std::vector<const Operand*> reads;
  const Operand* at = &operand;
  // Afterwards reads holds the chain from the outermost read inwards, and at points to the first
  // operand that is not a read.
  for (; base_of(*at) != nullptr; at = base_of(*at)) {
    reads.push_back(at);
    out += operand_kind_opening(*at);
  }
  // This operand is not a read, so the call returns to the ordinary branches at once and adds no
  // recursion for the length of the chain.
  write_operand(out, *at);
  // Runs backwards because the innermost read was opened last and must be closed first. The test
  // decrements i, so the body sees the indexes from size - 1 down to 0.
  for (std::size_t i = reads.size(); i-- > 0;) {
    const Operand& read = *reads[i];
    if (const auto* f = std::get_if<Operand::Field>(&read.form)) {
      out += "; " + debug_quote(f->name) + ')';
    } else if (const auto* m = std::get_if<Operand::ValueMeta>(&read.form)) {
      out += "; " + debug_quote(m->key) + ')';
    } else {
      const auto& index = std::get<Operand::Index>(read.form);
      out += "; [";
      write_index_part(out, index.first);
      if (index.second) {
        out += "; ";
        write_index_part(out, *index.second);
      }
      out += "])";
    }
  }
  return true;
}

// Chains of two or more reads are taken first; everything else is handled by its form below. The
// texts for Field, ValueMeta and Index must agree with those in write_read_chain, or the same kind
// of read would print differently depending on depth.
void write_operand(std::string& out, const Operand& operand) {
  if (write_read_chain(out, operand)) return;
  std::visit(
      [&out, &operand](const auto& o) {
        using O = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<O, Operand::Pattern>) {
          out += "pattern(";
          for (std::size_t i = 0; i < o.segments.size(); ++i) {
            if (i > 0) out += ' ';
            // A star segment prints unquoted, which keeps it distinct from a literal segment whose
            // text is a star.
            out += o.segments[i].star ? std::string("*") : debug_quote(o.segments[i].text);
          }
          out += ')';
        } else if constexpr (std::is_same_v<O, Operand::Path>) {
          out += "path(";
          write_branch(out, o.branch);
          out += ')';
        } else if constexpr (std::is_same_v<O, Operand::Literal>) {
          write_value(out, o.value);
        } else if constexpr (std::is_same_v<O, Operand::Arith>) {
          // A chain nests to the left as deep as it is long: its links from a list.
          const std::size_t length = chain::left_length<Operand::Arith>(operand);
          // One parenthesis is opened for each link, and the loop below closes one after each
          // right side. For a + b - c the length is 2 and the text is ((a + b) - c).
          out.append(length, '(');
          std::vector<const Operand::Arith*> links;
          links.reserve(length);
          // Collects from the outermost operator to the innermost, so the last entry holds the
          // leftmost operand, and walking the list backwards gives the operators in reading order.
          for (const Operand::Arith* link = &o; link != nullptr;
               link = std::get_if<Operand::Arith>(&link->left->form)) {
            links.push_back(link);
          }
          write_operand(out, *links.back()->left);
          for (std::size_t i = links.size(); i-- > 0;) {
            out += ' ';
            out += kArithText[static_cast<std::size_t>(links[i]->op)];
            out += ' ';
            // Right sides go through recursion, so only nesting on the left is free of stack
            // growth here.
            write_operand(out, *links[i]->right);
            out += ')';
          }
        } else if constexpr (std::is_same_v<O, Operand::Neg>) {
          out += "neg(";
          write_operand(out, *o.operand);
          out += ')';
        } else if constexpr (std::is_same_v<O, Operand::Parens>) {
          out += "parens(";
          write_predicate(out, *o.condition);
          out += ')';
        } else if constexpr (std::is_same_v<O, Operand::Recall>) {
          detail::write_register_debug(out, o.reg);
        } else if constexpr (std::is_same_v<O, Operand::Topic>) {
          out += "$_";
        } else if constexpr (std::is_same_v<O, Operand::Field>) {
          out += "field(";
          write_operand(out, *o.base);
          out += "; " + debug_quote(o.name) + ')';
        } else if constexpr (std::is_same_v<O, Operand::ValueMeta>) {
          out += "meta(";
          write_operand(out, *o.base);
          out += "; " + debug_quote(o.key) + ')';
        } else if constexpr (std::is_same_v<O, Operand::PeerReg>) {
          out += "peer(";
          write_operand(out, *o.base);
          out += "; ";
          detail::write_register_debug(out, o.reg);
          out += ')';
        } else if constexpr (std::is_same_v<O, Operand::Captures>) {
          out += "%+";
        } else if constexpr (std::is_same_v<O, Operand::List>) {
          out += "list(";
          write_items(out, o.items);
          out += ')';
        } else if constexpr (std::is_same_v<O, Operand::Table>) {
          out += "table(";
          // Shared by the header and the rows, so the first row gets a separator exactly when a
          // header was printed before it.
          bool first = true;
          if (o.header) {
            write_header(out, *o.header);
            first = false;
          }
          for (const TableRow& row : o.rows) {
            if (!first) out += "; ";
            first = false;
            if (const auto* record = std::get_if<TableRow::RecordRow>(&row.form)) {
              write_row_items(out, record->items);
            } else {
              out += "list-row(";
              write_items(out, std::get<TableRow::ListRow>(row.form).items);
              out += ')';
            }
          }
          out += ')';
        } else if constexpr (std::is_same_v<O, Operand::RecordArray>) {
          out += "records(";
          write_header(out, o.header);
          for (const auto& record : o.records) {
            // The header is always written first here, so every record can put its separator in
            // front without a flag.
            out += "; ";
            write_row_items(out, record);
          }
          out += ')';
        } else if constexpr (std::is_same_v<O, Operand::Range>) {
          out += "range(";
          write_operand(out, *o.start);
          out += "; ";
          write_operand(out, *o.end);
          // The step is the only one of the three that may be missing, and its box is tested for
          // that.
          if (o.step) {
            out += "; ";
            write_operand(out, *o.step);
          }
          out += ')';
        } else if constexpr (std::is_same_v<O, Operand::Index>) {
          out += "index(";
          write_operand(out, *o.base);
          out += "; [";
          write_index_part(out, o.first);
          if (o.second) {
            out += "; ";
            write_index_part(out, *o.second);
          }
          out += "])";
        } else if constexpr (std::is_same_v<O, Operand::Ordinal>) {
          out += "$ord";
        } else if constexpr (std::is_same_v<O, Operand::Param>) {
          out += "param(" + debug_quote(o.name) + ')';
        } else if constexpr (std::is_same_v<O, Operand::Capture>) {
          out += '$' + std::to_string(o.group);
        } else if constexpr (std::is_same_v<O, Operand::Outer>) {
          out += "outer(";
          write_operand(out, *o.operand);
          out += ')';
        } else if constexpr (std::is_same_v<O, Operand::Edge>) {
          out += "$-";
          write_optional_projection(out, o.projection);
        } else if constexpr (std::is_same_v<O, Operand::Capsae>) {
          out += "@*";
          write_optional_projection(out, o.projection);
        } else if constexpr (std::is_same_v<O, Operand::Seed>) {
          out += "seed";
        } else if constexpr (std::is_same_v<O, Operand::Piped>) {
          out += "piped(";
          write_operand(out, *o.base);
          // The commands follow the base in their order, in brief form, so operands inside them
          // are not shown.
          for (const Command& command : o.commands) write_command_brief(out, command);
          out += ')';
        } else if constexpr (std::is_same_v<O, Operand::Now>) {
          out += "now()";
        } else if constexpr (std::is_same_v<O, Operand::Cond>) {
          out += "cond(";
          write_predicate(out, *o.test);
          out += " ? ";
          write_operand(out, *o.then);
          out += " : ";
          write_operand(out, *o.otherwise);
          out += ')';
        } else if constexpr (std::is_same_v<O, Operand::Coalesce>) {
          // A chain nests to the right as deep as it is long: walked in a loop.
          std::size_t open = 0;
          // Starts from the operand rather than from o, because the walk needs a pointer it can
          // move on to the right side, which need not be a Coalesce.
          const Operand* side = &operand;
          while (const auto* link = std::get_if<Operand::Coalesce>(&side->form)) {
            out += "coalesce(";
            write_operand(out, *link->left);
            out += "; ";
            ++open;
            side = link->right.get();
          }
          write_operand(out, *side);
          out.append(open, ')');
        } else if constexpr (std::is_same_v<O, Operand::Edges>) {
          out += "@-";
          write_optional_projection(out, o.projection);
        } else if constexpr (std::is_same_v<O, Operand::Interp>) {
          out += "interp(";
          for (std::size_t i = 0; i < o.parts.size(); ++i) {
            if (i > 0) out += ' ';
            const InterpPart& part = o.parts[i];
            // The parts differ in what follows the value inside the braces: nothing for a hole, :?
            // with an optional message for a strict part, and :- with a second operand for a
            // default. Plain text is quoted and has no braces.
            if (const auto* text = std::get_if<InterpPart::Text>(&part.form)) {
              out += debug_quote(text->text);
            } else if (const auto* hole = std::get_if<InterpPart::Hole>(&part.form)) {
              out += "${";
              write_operand(out, *hole->value);
              out += '}';
            } else if (const auto* strict = std::get_if<InterpPart::Strict>(&part.form)) {
              out += "${";
              write_operand(out, *strict->value);
              out += ":?";
              if (strict->message) out += debug_quote(*strict->message);
              out += '}';
            } else {
              const auto& fallback = std::get<InterpPart::Default>(part.form);
              out += "${";
              write_operand(out, *fallback.value);
              out += ":-";
              write_operand(out, *fallback.fallback);
              out += '}';
            }
          }
          out += ')';
        } else if constexpr (std::is_same_v<O, Operand::Match>) {
          out += "match(";
          write_operand(out, *o.subject);
          for (const MatchArm& arm : o.arms) {
            out += "; ";
            // The tilde shows that the key is matched as a regex; without it the output would not
            // tell the two kinds of arm apart.
            if (arm.regex) out += '~';
            write_operand(out, *arm.key);
            out += " => ";
            write_operand(out, *arm.result);
          }
          out += "; else ";
          // Written without a test, so a match must have its fallback operand even when it has no
          // arms.
          write_operand(out, *o.otherwise);
          out += ')';
        } else {
          // Makes the build fail if a form is added to Operand without a branch above; otherwise
          // it would land here and be treated as a Context.
          static_assert(std::is_same_v<O, Operand::Context>);
          out += "context(";
          // An index prints as $$ and the number, and its absence as $*, so the two cannot be
          // confused.
          out += o.index ? "$$" + std::to_string(*o.index) : std::string("$*");
          if (!o.elements.empty()) {
            out += ' ';
            write_elements(out, o.elements);
          }
          if (o.projection) {
            out += ' ';
            write_projection(out, *o.projection);
          }
          out += ')';
        }
      },
      operand.form);
}

void write_predicate(std::string& out, const Predicate& predicate) {
  std::visit(
      [&out, &predicate](const auto& p) {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, Predicate::Or> || std::is_same_v<P, Predicate::And>) {
          // A chain nests to the left as deep as it is long: its terms from a list.
          const std::size_t length = chain::left_length<P>(predicate);
          // A chain of n links has n + 1 terms: n openings come first, and each term after the
          // first adds a comma and one closing. For a && b && c this gives and(and(a, b), c).
          for (std::size_t i = 0; i < length; ++i) out += std::is_same_v<P, Predicate::Or> ? "or(" : "and(";
          bool first = true;
          chain::each_left_term<P>(predicate, [&](const Predicate& term) {
            if (!first) out += ", ";
            write_predicate(out, term);
            if (!first) out += ')';
            first = false;
            return true;
          });
        } else if constexpr (std::is_same_v<P, Predicate::Not>) {
          out += "not(";
          write_predicate(out, *p.operand);
          out += ')';
        } else if constexpr (std::is_same_v<P, Predicate::Compare>) {
          out += "cmp(";
          write_operand(out, *p.left);
          out += ' ';
          out += kCompareText[static_cast<std::size_t>(p.op)];
          out += ' ';
          write_operand(out, *p.right);
          out += ')';
        } else {
          // The remaining form is an operand used as a condition; it is written bare, without a
          // wrapper around it.
          write_operand(out, *p.operand);
        }
      },
      predicate.form);
}

// Moves the directly owned operands and conditions of a node out into work
// lists, so that dropping a long chain takes constant stack.
struct Dismantler {
  // Two lists are needed because the two node types own each other: Parens and Cond hold
  // conditions, while Compare holds operands.
  std::vector<Box<Operand>> operands;
  std::vector<Box<Predicate>> predicates;

  void take(Box<Operand>& b) {
    // Empty boxes are skipped, both for optional members such as a range's step and for members
    // already moved out. This is what lets run dereference every entry without a test.
    if (b) operands.push_back(std::move(b));
  }
  void take(Box<Predicate>& b) {
    if (b) predicates.push_back(std::move(b));
  }
  void take_rows(std::vector<RowItem>& items) {
    for (RowItem& item : items) take(item.value);
  }

  // Leaves the predicate in place but without children. The overloads of take sort each box into
  // the list for its type.
  void take_children(Predicate& predicate) {
    std::visit(
        [this](auto& p) {
          using P = std::decay_t<decltype(p)>;
          if constexpr (std::is_same_v<P, Predicate::Or> || std::is_same_v<P, Predicate::And>) {
            take(p.left);
            take(p.right);
          } else if constexpr (std::is_same_v<P, Predicate::Not>) {
            take(p.operand);
          } else if constexpr (std::is_same_v<P, Predicate::Compare>) {
            // The two sides of a comparison are operands, so unlike the sides of Or and And they
            // go to the operand list.
            take(p.left);
            take(p.right);
          } else {
            take(p.operand);
          }
        },
        predicate.form);
  }

  // Forms without a branch are left as they are. Their contents, like a Path's branch or the
  // commands of a Piped, are then destroyed by the members' own destructors; a new form that can
  // nest deeply through a box needs a branch here.
  void take_children(Operand& operand) {
    std::visit(
        [this](auto& o) {
          using O = std::decay_t<decltype(o)>;
          if constexpr (std::is_same_v<O, Operand::Arith> || std::is_same_v<O, Operand::Coalesce>) {
            take(o.left);
            take(o.right);
          } else if constexpr (std::is_same_v<O, Operand::Neg>) {
            take(o.operand);
          } else if constexpr (std::is_same_v<O, Operand::Outer>) {
            take(o.operand);
          } else if constexpr (std::is_same_v<O, Operand::Parens>) {
            take(o.condition);
          } else if constexpr (std::is_same_v<O, Operand::Field> || std::is_same_v<O, Operand::ValueMeta> ||
                               std::is_same_v<O, Operand::PeerReg> || std::is_same_v<O, Operand::Index> ||
                               std::is_same_v<O, Operand::Piped>) {
            take(o.base);
          } else if constexpr (std::is_same_v<O, Operand::List>) {
            for (auto& item : o.items) take(item);
          } else if constexpr (std::is_same_v<O, Operand::Table>) {
            // Rows themselves stay in the table; only the operands inside them are moved out.
            for (TableRow& row : o.rows) {
              if (auto* list = std::get_if<TableRow::ListRow>(&row.form)) {
                for (auto& item : list->items) take(item);
              } else {
                take_rows(std::get<TableRow::RecordRow>(row.form).items);
              }
            }
          } else if constexpr (std::is_same_v<O, Operand::RecordArray>) {
            for (auto& record : o.records) take_rows(record);
          } else if constexpr (std::is_same_v<O, Operand::Range>) {
            take(o.start);
            take(o.end);
            take(o.step);
          } else if constexpr (std::is_same_v<O, Operand::Cond>) {
            take(o.test);
            take(o.then);
            take(o.otherwise);
          } else if constexpr (std::is_same_v<O, Operand::Match>) {
            for (MatchArm& arm : o.arms) {
              take(arm.key);
              take(arm.result);
            }
            take(o.subject);
            take(o.otherwise);
          } else if constexpr (std::is_same_v<O, Operand::Interp>) {
            // Text parts own no operand, and a strict part's message is a plain value, so neither
            // is taken.
            for (InterpPart& part : o.parts) {
              if (auto* hole = std::get_if<InterpPart::Hole>(&part.form)) {
                take(hole->value);
              } else if (auto* strict = std::get_if<InterpPart::Strict>(&part.form)) {
                take(strict->value);
              } else if (auto* fallback = std::get_if<InterpPart::Default>(&part.form)) {
                take(fallback->value);
                take(fallback->fallback);
              }
            }
          }
        },
        operand.form);
  }

  // Works until both lists are empty. For a + b + c, the top node contributes a + b and c; c is
  // popped first and has no children, then a + b is popped and adds a and b, so no node is
  // destroyed while it still owns another through these boxes.
  void run() {
    while (!operands.empty() || !predicates.empty()) {
      if (!operands.empty()) {
        // The box is moved out and the entry popped before its children are taken, since take
        // appends to the same vector and may reallocate it. At the end of the block the node's own
        // destructor runs and finds nothing left to move, so the nesting stays constant.
        Box<Operand> next = std::move(operands.back());
        operands.pop_back();
        take_children(*next);
      } else {
        Box<Predicate> next = std::move(predicates.back());
        predicates.pop_back();
        take_children(*next);
      }
    }
  }
};

}  // namespace

namespace detail {

// The name is quoted while the position is a bare number, which keeps a register named 2 apart
// from the one at position 2. It lies outside the unnamed namespace, so other source files can
// link to it.
void write_register_debug(std::string& out, const RegisterRef& reg) {
  std::visit(
      [&out](const auto& r) {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, RegisterRef::Whole>) {
          out += "$.";
        } else if constexpr (std::is_same_v<R, RegisterRef::Position>) {
          out += "$." + std::to_string(r.position);
        } else if constexpr (std::is_same_v<R, RegisterRef::Name>) {
          out += "$." + debug_quote(r.name);
        } else if constexpr (std::is_same_v<R, RegisterRef::At>) {
          out += "@.";
        } else if constexpr (std::is_same_v<R, RegisterRef::View>) {
          out += "%.";
        } else {
          // The last branch takes whichever register form is not listed above.
          out += "%%.";
        }
      },
      reg.form);
}

}  // namespace detail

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

namespace vesko {

namespace {

// Chains nest without a depth limit ("a + b + c", "a ?? b ?? c",
// "$.x[1][2]", "$.x:a:b", "a && b || c"): a copy walks the spine of deep
// children with a loop, then rebuilds it upwards, each node copied around
// its copied deep child; only the shallow members are copied recursively.
const Box<Operand>* deep_child(const Operand::Form& form) {
  // Returns the address of the box inside the form, not a copy, so the result is valid only as
  // long as the form. Null means that the form has no deep child, whereas a pointer to an empty
  // box is a different case that copy_spine handles.
  if (const auto* a = std::get_if<Operand::Arith>(&form)) return &a->left;
  if (const auto* c = std::get_if<Operand::Coalesce>(&form)) return &c->right;  // "??" nests to the right
  if (const auto* i = std::get_if<Operand::Index>(&form)) return &i->base;
  if (const auto* f = std::get_if<Operand::Field>(&form)) return &f->base;
  if (const auto* m = std::get_if<Operand::ValueMeta>(&form)) return &m->base;
  return nullptr;
}

// Copies one node but puts the given box in the place of the deep child, which is therefore not
// copied here. It must accept exactly the forms for which deep_child returns a box: for another
// form the final std::get throws.
Operand::Form around(const Operand::Form& form, Box<Operand> deep) {
  if (const auto* a = std::get_if<Operand::Arith>(&form)) return Operand::Arith{std::move(deep), a->right, a->op};
  if (const auto* c = std::get_if<Operand::Coalesce>(&form)) return Operand::Coalesce{c->left, std::move(deep)};
  if (const auto* i = std::get_if<Operand::Index>(&form)) return Operand::Index{i->first, i->second, std::move(deep)};
  if (const auto* f = std::get_if<Operand::Field>(&form)) return Operand::Field{f->name, std::move(deep)};
  const auto& m = std::get<Operand::ValueMeta>(form);
  return Operand::ValueMeta{m.key, std::move(deep)};
}

// Or and And may alternate along one spine, since the walk asks this function anew at each node.
const Box<Predicate>* deep_child(const Predicate::Form& form) {
  if (const auto* o = std::get_if<Predicate::Or>(&form)) return &o->left;
  if (const auto* a = std::get_if<Predicate::And>(&form)) return &a->left;
  return nullptr;
}

Predicate::Form around(const Predicate::Form& form, Box<Predicate> deep) {
  if (const auto* o = std::get_if<Predicate::Or>(&form)) return Predicate::Or{std::move(deep), o->right};
  // Whatever is not an Or is taken as an And, which holds because deep_child returns null for the
  // other condition forms.
  return Predicate::And{std::move(deep), std::get<Predicate::And>(form).right};
}

template <class Node>
typename Node::Form copy_spine(const Node& top) {
  // Needs a top node with a deep child, since spine.front() below has no meaning on an empty list;
  // both copy constructors test for that. The list holds pointers into the source, which stays
  // unchanged during the copy.
  std::vector<const Node*> spine;
  const Node* at = &top;
  while (at != nullptr) {
    const auto* deep = deep_child(at->form);
    if (deep == nullptr) break;
    spine.push_back(at);
    at = deep->get();
  }
  // The walk ended either at a node without a deep child, which is copied through its ordinary
  // constructor, or at an empty box, which is copied as an empty one.
  Box<Node> built = at != nullptr ? Box<Node>::make(*at) : Box<Node>();
  // Goes from the deepest link up and stops before index 0, because the top node is returned as a
  // form and not boxed. For a + b + c the spine has two entries: a is copied, a + b is built
  // around it here, and the last line adds c.
  for (std::size_t i = spine.size(); i-- > 1;) built = Box<Node>::make(around(spine[i]->form, std::move(built)));
  return around(spine.front()->form, std::move(built));
}

}  // namespace

// The test satisfies the precondition of copy_spine and spares other operands the list. Copying
// the form of a chain directly would call this constructor again for each link.
Operand::Operand(const Operand& other)
    : form(deep_child(other.form) != nullptr ? copy_spine(other) : other.form) {}

// Works as for operands, with the spine running down the left sides of Or and And.
Predicate::Predicate(const Predicate& other)
    : form(deep_child(other.form) != nullptr ? copy_spine(other) : other.form) {}

// The body runs while the form is still alive, so the children can be moved out first; the
// implicit destruction of the form afterwards meets only empty boxes in the places that
// take_children covers.
Operand::~Operand() {
  Dismantler dismantler;
  dismantler.take_children(*this);
  dismantler.run();
}

// Operands below the condition are taken apart by the same object, so a chain that passes through
// both node types does not start a nested run for each change.
Predicate::~Predicate() {
  Dismantler dismantler;
  dismantler.take_children(*this);
  dismantler.run();
}

std::string debug_tree(const Operand& operand) {
  std::string out;
  write_operand(out, operand);
  return out;
}

std::string debug_tree(const Predicate& predicate) {
  std::string out;
  write_predicate(out, predicate);
  return out;
}

// Prints one bracket with its square brackets, in the same form it has within a step or a group.
std::string debug_tree(const BracketPredicate& bracket) {
  std::string out;
  write_bracket(out, bracket);
  return out;
}

}  // namespace vesko
