/*
 * Turns a parsed query's operands, paths, steps and conditions back into query text meant to read
 * as the same tree. The writers call one another recursively: an operand can hold a path, a path
 * holds steps, a step holds bracket conditions, and a condition holds operands again. They return
 * strings and share no state beyond constant tables. Much of the logic concerns neighbours: where
 * two pieces side by side would read as a different token or bind differently, a space, quotes or
 * parentheses go between them. Long chains of operators and reads are walked with loops or lists,
 * so that call depth does not grow with their length.
 */
#include "unparse/unparse.hpp"

#include <unicode/uchar.h>

#include "ast/chain.hpp"
#include "unparse/internal.hpp"
#include "encoding/utf8.hpp"

namespace vesko::unparse {

namespace detail {

// ASCII is settled by the range checks, and the ICU lookup runs only above U+00A9, so the first
// character it can accept is U+00AA. Signs such as "_" and "-" are not letters here; each name
// rule adds the ones it allows.
bool is_letter(char32_t c) {
  if ((c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z')) return true;
  return c > 0xA9 && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}
bool is_digit(char32_t c) {
  if (c >= U'0' && c <= U'9') return true;
  // A numeric type covers more than decimal digits: "²" (U+00B2) and "½" (U+00BD) count as digits
  // too.
  return c > 0xB1 && u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}
bool is_alphanumeric(char32_t c) { return is_letter(c) || is_digit(c); }

}  // namespace detail

using detail::is_alphanumeric;
using detail::is_letter;

namespace {

// Both tables are indexed by the numeric value of the operator's enum, so their entries must stay
// in the order of ArithOp and CompareOp. A new operator needs its text at the matching place.
constexpr std::string_view kArithText[] = {"+", "-", "*", "div", "idiv", "mod", "x"};
constexpr std::string_view kCompareText[] = {"=", "!=", "<", "<=", ">", ">=", "==", "!==", "*="};

// Whether every character passes `rest`, and the first also `first`.
template <class First, class Rest>
bool bare(std::string_view text, First first, Rest rest) {
  // Empty text is not bare, so an empty name is written as a quoted literal and does not vanish
  // from the output.
  if (text.empty()) return false;
  std::size_t i = 0;
  bool at_first = true;
  while (i < text.size()) {
    const char32_t c = utf8::next(text, i);
    if (at_first ? !first(c) : !rest(c)) return false;
    at_first = false;
  }
  return true;
}

bool is_arith(const Operand& o) { return o.kind() == OperandKind::Arith; }
// There are two levels of binding: addition and subtraction are the loose one, and all other
// arithmetic operators share the tight one.
bool is_low(ArithOp op) { return op == ArithOp::Add || op == ArithOp::Sub; }

void append_projection(std::string& out, const std::optional<Projection>& projection) {
  if (projection) out += write_projection(*projection);
}

// Gives "%(name = value; value)": an item without a name is written as its value alone.
std::string write_row(const std::vector<RowItem>& items) {
  std::string out = "%(";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += "; ";
    if (items[i].name) out += write_name(*items[i].name) + " = ";
    out += write_item(*items[i].value);
  }
  return out + ')';
}

std::string write_header(const std::vector<std::string>& names) {
  std::string out = "@(";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += "; ";
    out += names[i];
  }
  return out + ')';
}

// Writes only the inside of a list; the callers add "@(" and ")", so an empty list becomes "@()".
std::string write_items(const std::vector<Box<Operand>>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += "; ";
    out += write_item(*items[i]);
  }
  return out;
}

// Bounds are glued to the dots of a range, so only an integer literal stands bare, as in "1..5".
// Any other bound gets parentheses: a parameter n as the end gives "1..($n)".
std::string write_range_bound(const Operand& bound) {
  if (const auto* literal = std::get_if<Operand::Literal>(&bound.form); literal && literal->value.is_int()) {
    return std::to_string(literal->value.int_value());
  }
  // The commands are written directly because write_operand would already put a pipeline over the
  // seed in parentheses, and the bound would end up with two pairs.
  if (const auto* piped = std::get_if<Operand::Piped>(&bound.form);
      piped && piped->base && piped->base->kind() == OperandKind::Seed) {
    return '(' + write_command_list(piped->commands) + ')';
  }
  return '(' + write_operand(bound) + ')';
}

// A range may lack either end: "2..5", "2..", "..5" and ".." can all come out. A column name is
// quoted even if it is a plain word, which keeps a column named "2" apart from position 2.
std::string write_index_part(const IndexPart& part) {
  if (const auto* range = std::get_if<IndexPart::Range>(&part.form)) {
    std::string out;
    if (range->start) out += std::to_string(*range->start);
    out += "..";
    if (range->end) out += std::to_string(*range->end);
    return out;
  }
  if (const auto* position = std::get_if<IndexPart::Position>(&part.form)) return std::to_string(position->value);
  return value::quote_literal(std::get<IndexPart::Column>(part.form).name);
}

// "??" reads only inside parentheses or as an item, and the parser drops
// those parentheses: an operand of an operator keeps them in print.
std::string write_inner_operand(const Operand& operand) {
  std::string text = write_operand(operand);
  return operand.kind() == OperandKind::Coalesce ? parenthesize(text) : text;
}

// A chain of one level ("a - b - c") nests to the left as deep as it is long:
// its terms are written from a list, one after another. A left side that
// needs parentheses ends the chain and is written on its own.
std::string write_arith(const Operand::Arith& a) {
  // True when a tight operator has an addition or subtraction directly on its left. "(a + b) * c"
  // must keep its parentheses, while "a * b + c" needs none.
  const auto takes_parens_on_left = [](const Operand::Arith& link) {
    return !is_low(link.op) && is_arith(*link.left) && is_low(std::get<Operand::Arith>(link.left->form).op);
  };
  // The spine lists the links from the outermost operator down the left sides. For "a - b - c" it
  // holds the whole expression and then "a - b". The text therefore starts with the left side of
  // the last entry, and the loop below runs backwards, adding "- b" and then "- c".
  std::vector<const Operand::Arith*> spine{&a};
  while (!takes_parens_on_left(*spine.back())) {
    const auto* next = std::get_if<Operand::Arith>(&spine.back()->left->form);
    if (next == nullptr) break;
    spine.push_back(next);
  }
  std::string out = write_inner_operand(*spine.back()->left);
  // The walk stops at an arithmetic left side only when that side needs parentheses. For "(a + b)
  // * c" the spine has one link, its left text is "a + b", and the parentheses are added here
  // before "* c" follows.
  if (takes_parens_on_left(*spine.back())) out = parenthesize(out);
  for (std::size_t i = spine.size(); i-- > 0;) {
    const Operand::Arith& link = *spine[i];
    const bool high = !is_low(link.op);
    std::string right = write_inner_operand(*link.right);
    // Operators of one level group from the left, so a right side of the same level has to keep
    // its parentheses: "a - (b - c)" is not "a - b - c". Under a loose operator a tight right side
    // needs none, as in "a + b * c"; under a tight operator any arithmetic right side is wrapped.
    if (is_arith(*link.right) && (high || is_low(std::get<Operand::Arith>(link.right->form).op))) {
      right = parenthesize(right);
    }
    out += ' ';
    out += kArithText[static_cast<std::size_t>(link.op)];
    out += ' ';
    out += right;
  }
  return out;
}

// Tells write_piped that the head's text ends in "$", which must not meet a following "|". A
// projection after the last step separates the two, so such a path does not count.
bool ends_in_leaf_step(const Operand& head) {
  const auto* path = std::get_if<Operand::Path>(&head.form);
  if (path == nullptr || path->branch.projection || path->branch.elements.empty()) return false;
  const auto* step = std::get_if<Step>(&path->branch.elements.back().element);
  return step != nullptr && step->leaf;
}

std::string write_piped(const Operand::Piped& p) {
  if (p.base && p.base->kind() == OperandKind::Seed) return parenthesize(write_command_list(p.commands));
  // The commands are joined before the head is written, because their first character decides
  // whether the head needs parentheses of its own. A head "/a$" before "| cmd" gives "((/a$) |
  // cmd)".
  std::string commands;
  for (std::size_t i = 0; i < p.commands.size(); ++i) {
    if (i > 0) commands += ' ';
    commands += write_command(p.commands[i]);
  }
  std::string head = p.base ? write_operand(*p.base) : std::string();
  if (p.base && ends_in_leaf_step(*p.base) && commands.starts_with('|')) head = '(' + head + ')';
  return '(' + head + ' ' + commands + ')';
}

std::string write_interp(const Operand::Interp& interp) {
  std::string out = "\"";
  for (const InterpPart& part : interp.parts) {
    if (const auto* text = std::get_if<InterpPart::Text>(&part.form)) {
      for (char c : text->text) {
        // Within the text parts a quote would end the string, "$" could open a hole and a
        // backslash would start an escape, so each gets a backslash in front: a$b is written as
        // a\$b.
        if (c == '"' || c == '$' || c == '\\') out += '\\';
        out += c;
      }
    } else if (const auto* hole = std::get_if<InterpPart::Hole>(&part.form)) {
      // A plain hole is "${x}", a strict one "${x:?message}" and one with a default "${x:-y}". A
      // strict hole without a message still keeps its ":?", which tells it apart from a plain one.
      out += "${" + write_operand(*hole->value) + '}';
    } else if (const auto* strict = std::get_if<InterpPart::Strict>(&part.form)) {
      out += "${" + write_operand(*strict->value) + ":?" + strict->message.value_or("") + '}';
    } else {
      const auto& fallback = std::get<InterpPart::Default>(part.form);
      out += "${" + write_operand(*fallback.value) + ":-" + write_operand(*fallback.fallback) + '}';
    }
  }
  return out + '"';
}

// Decides whether a space must follow an opening parenthesis. A single ":" or ";" needs one, a
// doubled sign does not: ":name" becomes "( :name)", but "::name" becomes "(::name)".
bool opens_with_colon_or_semi(std::string_view text) {
  return !text.empty() && (text.front() == ';' || text.front() == ':') &&
         !(text.size() > 1 && (text.starts_with(";;") || text.starts_with("::")));
}

// Gives "(subject ?= key ? result : key ? result : otherwise)". Each arm closes with its own ":",
// so the fallback simply follows the last arm.
std::string write_match(const Operand::Match& m) {
  const std::string subject = write_operand(*m.subject);
  std::string out = "(";
  if (opens_with_colon_or_semi(subject)) out += ' ';
  out += subject + " ?=";
  for (const MatchArm& arm : m.arms) {
    out += ' ';
    if (arm.regex) {
      // The key of a regex arm is a literal that holds the pattern source. It is written in regex
      // form, with a leading flag group moved behind the closing slash.
      const auto* literal = std::get_if<Operand::Literal>(&arm.key->form);
      out += write_regex(literal ? literal->value.text() : std::string_view(), true);
    } else {
      out += write_operand(*arm.key);
    }
    out += " ? " + write_operand(*arm.result) + " :";
  }
  return out + ' ' + write_operand(*m.otherwise) + ')';
}

// The outer list is joined with "&&" and each inner list with "||". An inner list needs
// parentheses only if it has several traits and stands beside another clause: [[a, b], [c]] gives
// "<(a || b) && c>", while [[a, b]] gives "<a || b>".
std::string write_clauses(const TraitClauses& clauses) {
  std::string out = "<";
  for (std::size_t i = 0; i < clauses.size(); ++i) {
    if (i > 0) out += " && ";
    const bool wrap = clauses.size() > 1 && clauses[i].size() > 1;
    if (wrap) out += '(';
    for (std::size_t j = 0; j < clauses[i].size(); ++j) {
      if (j > 0) out += " || ";
      out += write_trait(clauses[i][j]);
    }
    if (wrap) out += ')';
  }
  // "-" glued to the closing ">" would read as the arrow "->".
  if (out.ends_with('-')) out += ' ';
  return out + '>';
}

std::string write_label_clauses(const TraitClauses& clauses) {
  auto clause_text = [](const std::vector<std::string>& clause) {
    std::string out;
    for (std::size_t j = 0; j < clause.size(); ++j) {
      if (j > 0) out += " || ";
      out += write_trait(clause[j]);
    }
    return out;
  };
  // The result stands where a step's name would, so it is in parentheses in every case. A single
  // clause returns early to avoid a second pair: [[a, b]] gives "(a || b)" and not "((a || b))".
  if (clauses.size() == 1) return '(' + clause_text(clauses.front()) + ')';
  std::string out = "(";
  for (std::size_t i = 0; i < clauses.size(); ++i) {
    if (i > 0) out += " && ";
    out += clauses[i].size() > 1 ? '(' + clause_text(clauses[i]) + ')' : clause_text(clauses[i]);
  }
  return out + ')';
}

// A reach that is neither nearest nor farthest has no sign and adds nothing to the text.
std::string write_reach(Reach reach) {
  if (reach == Reach::Nearest) return "?";
  if (reach == Reach::Farthest) return "!";
  return {};
}

// Steps follow one another without a separator, except that a name ending in
// "-" is spaced off a step opening with "-" or ">" ("/a-" then "->b" would read
// as "/a" and "-->b").
void append_step(std::string& out, std::string_view step) {
  // The decision rests on the last character written so far and the first of the new step, so
  // steps must be appended in order and to the same string. For example, "/a-" followed by "->b"
  // gives "/a- ->b".
  const bool glued_arrow = out.ends_with('-') && (step.starts_with('-') || step.starts_with('>'));
  // "\" after a bare "\" would read as the ancestor axis.
  const bool glued_parent = out.ends_with('\\') && step.starts_with('\\');
  // "name.(" reads as a push glued to the name.
  const bool glued_push = out.ends_with('.') && step.starts_with('(');
  if (glued_arrow || glued_push || glued_parent) out += ' ';
  out += step;
}

// Whether "(" + body + ")" would read as a regex literal "(/…/flags)": the body
// opens with "/" and a later "/" is followed by flag letters and ")".
bool reads_as_regex(std::string_view body) {
  // A body that opens with "//" is ruled out at once, whatever follows.
  if (!body.starts_with('/') || body.starts_with("//")) return false;
  for (std::size_t i = 1; i < body.size(); ++i) {
    // An escaped character is skipped together with its backslash, so "\/" is not taken for the
    // closing slash.
    if (body[i] == '\\') {
      ++i;
      continue;
    }
    if (body[i] != '/') continue;
    std::size_t j = i + 1;
    while (j < body.size() && std::string_view("imsx").find(body[j]) != std::string_view::npos) ++j;
    // In "/a|/x" the second slash is followed by "x", a flag letter, and then the end, so the body
    // would read as a regex. In "/a|/b" the letter "b" is no flag and is not ")", so the search
    // goes on and ends with false.
    if (j == body.size() || body[j] == ')') return true;
  }
  return false;
}

// Elements must be joined through append_step; simply concatenating the results of write_step
// would lose the spaces that keep neighbours apart.
std::string write_steps(const std::vector<PathElement>& elements) {
  std::string out;
  for (const PathElement& e : elements) append_step(out, write_step(e));
  return out;
}

std::string write_resolution(const Step& step) {
  const ResolutionForm* form = step.axis.resolution.get();
  // Without a detailed form there is no property, label or scope to write, and the bare arrow is
  // the whole text.
  if (form == nullptr) return std::string(step.axis.kind == AxisKind::Resolve ? "-->" : "<--");
  if (const auto* r = std::get_if<ResolutionForm::Resolve>(&form->form)) {
    std::string out;
    // Property and label are both optional and stand on either side of the arrow: property "ref"
    // and label "item" give "::ref-->item".
    if (r->property) out += "::" + write_name(*r->property);
    out += "-->";
    if (r->label) out += write_name(*r->label);
    return out;
  }
  if (const auto* r = std::get_if<ResolutionForm::Reverse>(&form->form)) {
    std::string out = "<--";
    if (r->label) out += write_name(*r->label);
    const bool no_key = std::holds_alternative<ResolutionForm::Reverse::NoProperty>(r->property);
    // The parentheses appear only when there is a scope or a key to put in them. Label "item",
    // scope "/a" and key "ref" give "<--item(/a::ref)"; a key that stands for all properties is
    // written "::*".
    if (!r->scope && no_key) return out;
    out += '(';
    if (r->scope) out += write_steps(*r->scope);
    if (std::holds_alternative<ResolutionForm::Reverse::AllProperties>(r->property)) out += "::*";
    if (const auto* name = std::get_if<std::string>(&r->property)) out += "::" + write_name(*name);
    return out + ')';
  }
  // The step's own property comes before "=>" and the compared one inside the parentheses, after
  // the optional scope: "::id=>(/a::ref)", or "::id=>(::ref)" without a scope.
  const auto& v = std::get<ResolutionForm::ValueMatch>(form->form);
  std::string out = "::" + write_name(v.own_property) + "=>(";
  if (v.scope) out += write_steps(*v.scope);
  return out + "::" + write_name(v.compared_property) + ')';
}

// Builds a step in a fixed order: axis sign, reach, name or labels, traits, bracket predicates and
// at last the leaf sign, as in "//item<t>[1]$".
std::string write_axis_step(const Step& step) {
  // Indexed by the axis value, so the entries must follow the order of AxisKind. The three
  // resolution axes have no entry and have to be branched off before the lookup.
  constexpr std::string_view kPrefix[] = {"/",  "//", "*//", "\\", "\\\\", ">", "<",  ">>",
                                          "<<", "->", "<-", "--"};
  std::string out;
  const auto axis = step.axis.kind;
  if (axis == AxisKind::Resolve || axis == AxisKind::ReverseResolve || axis == AxisKind::ValueMatch) {
    out = write_resolution(step);
  } else {
    out = kPrefix[static_cast<std::size_t>(axis)];
    if (axis == AxisKind::Descendant || axis == AxisKind::Ancestor || axis == AxisKind::FollowingSiblings ||
        axis == AxisKind::PrecedingSiblings) {
      out += write_reach(step.axis.reach);
    }
    std::string name;
    // A test that accepts any name is left out after a parent or ancestor sign, which can stand
    // alone. On the other axes it is written as "*".
    const bool any = std::holds_alternative<NameTest::Any>(step.matcher.form);
    // Labels take the place of the name test: when there are some, the matcher is not written at
    // all.
    if (!step.labels.empty()) {
      name = write_label_clauses(step.labels);
    } else if (!((axis == AxisKind::Parent || axis == AxisKind::Ancestor) && any)) {
      std::visit(
          [&name, axis](const auto& m) {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, NameTest::Literal>) {
              name = write_name(m.name);
              // "<-" and ">-" open the edge arrows: a name after "<" or ">" that
              // begins with "-" is quoted.
              const bool sibling = axis == AxisKind::PrevSibling || axis == AxisKind::NextSibling;
              if (sibling && name.starts_with('-')) name = value::quote_literal(m.name);
            } else if constexpr (std::is_same_v<M, NameTest::GlobTest>) {
              name = m.glob.pattern();
            } else if constexpr (std::is_same_v<M, NameTest::RegexTest>) {
              // The pattern keeps its flags inside here, unlike a regex in a match arm or a
              // comparison.
              name = write_regex(m.regex.pattern(), false);
            } else if constexpr (std::is_same_v<M, NameTest::Any>) {
              name = "*";
            } else {
              name = ".";
            }
          },
          step.matcher.form);
    }
    // Keeps the "--" sign apart from a name that begins with "-": the name "-x" gives "-- -x".
    if (axis == AxisKind::EdgeBoth && name.starts_with('-')) out += ' ';
    // "<-" glued to a digit or a "-" would read as another token ("<--" resolves).
    if (axis == AxisKind::EdgeIn && !name.empty() && ((name.front() >= '0' && name.front() <= '9') || name.front() == '-')) {
      out += ' ';
    }
    out += name;
  }
  if (!step.traits.empty()) out += write_clauses(step.traits);
  for (const BracketPredicate& b : step.predicates) out += write_bracket(b);
  // The leaf sign has to stay the last character of the step, because ends_in_leaf_step infers a
  // closing "$" from the leaf mark of a path's final step.
  if (step.leaf) out += '$';
  return out;
}

// Exactly one is the default and gives no text. Without an upper limit the result is "*" from 0,
// "+" from 1 and, say, "{3;}" from 3. A fixed count of 3 gives "{3}" and 2 to 5 gives "{2;5}"; 0
// to 1 has no short sign and comes out as "{0;1}".
std::string write_quantifier(std::uint64_t min, const std::optional<std::uint64_t>& max) {
  if (!max) {
    if (min == 0) return "*";
    if (min == 1) return "+";
    return '{' + std::to_string(min) + ";}";
  }
  if (min == 1 && *max == 1) return {};
  if (min == *max) return '{' + std::to_string(min) + '}';
  return '{' + std::to_string(min) + ';' + std::to_string(*max) + '}';
}

// "??" reads only inside parentheses or as an item, so a coalesce standing in
// a condition keeps the parentheses the parser dropped.
std::string write_condition_side(const Operand& operand) { return write_inner_operand(operand); }

// A group whose every alternative is one whole-arbor step: what "*//(a|b)" reads as.
const Group* universal_group(const PathElement& element) {
  const auto* group = std::get_if<Box<Group>>(&element.element);
  if (group == nullptr || (*group)->alts.empty()) return nullptr;
  for (const auto& alt : (*group)->alts) {
    const Step* step = alt.size() == 1 ? std::get_if<Step>(&alt.front().element) : nullptr;
    if (step == nullptr || step->axis.kind != AxisKind::Universal) return nullptr;
  }
  return group->get();
}

// The reach sign comes last on a group, after quantifier, traits and predicates, whereas an axis
// step has it right behind the axis sign.
std::string write_group_suffix(const Group& g) {
  std::string out = write_quantifier(g.min, g.max);
  if (!g.traits.empty()) out += write_clauses(g.traits);
  for (const BracketPredicate& b : g.predicates) out += write_bracket(b);
  return out + write_reach(g.reach);
}

// Joins start, steps and projection without trimming. Marks bring a space at their end, which
// write_path cuts off while write_operand keeps it.
std::string write_path_raw(const Branch& branch) {
  std::string out;
  std::visit(
      [&out, &branch](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, PathStart::Root>) {
          const Step* first = branch.elements.empty() ? nullptr : std::get_if<Step>(&branch.elements.front().element);
          const bool universal = (first && first->axis.kind == AxisKind::Universal) ||
                                 (!branch.elements.empty() && universal_group(branch.elements.front()));
          if (!universal) out += '^';
        } else if constexpr (std::is_same_v<S, PathStart::MarkByName>) {
          out += "$$." + s.name;
        } else if constexpr (std::is_same_v<S, PathStart::MarkByPosition>) {
          out += "$$." + std::to_string(s.position);
        } else if constexpr (std::is_same_v<S, PathStart::LastMark>) {
          out += "$$.";
        } else if constexpr (std::is_same_v<S, PathStart::AllMarks>) {
          out += "((@))";
        } else if constexpr (std::is_same_v<S, PathStart::AllMarksNamed>) {
          out += "((@" + s.name + "))";
        } else if constexpr (std::is_same_v<S, PathStart::NodeIdExpr>) {
          out += "((!" + (s.expr ? write_operand(*s.expr) : std::string()) + "))";
        }
      },
      branch.start.form);
  // The distributed form is used only for a path that starts at the root and has the group as its
  // first element. In other places such a group is written like any other.
  const Group* universal = std::holds_alternative<PathStart::Root>(branch.start.form) && !branch.elements.empty()
                               ? universal_group(branch.elements.front())
                               : nullptr;
  if (universal == nullptr) {
    out += write_steps(branch.elements);
  } else {
    // "*//(a|b)": the whole-arbor search over name alternatives reads back only
    // in its distributed form.
    out += "*//(";
    for (std::size_t i = 0; i < universal->alts.size(); ++i) {
      if (i > 0) out += '|';
      out += write_step(universal->alts[i].front()).substr(3);
    }
    out += ')' + write_group_suffix(*universal);
    // The group was element 0, so the rest starts at 1. It goes through append_step on the same
    // string, which lets the end of the group suffix count in the spacing check.
    for (std::size_t i = 1; i < branch.elements.size(); ++i) append_step(out, write_step(branch.elements[i]));
  }
  append_projection(out, branch.projection);
  return out;
}

}  // namespace

// ---- Names and literals ---------------------------------------------------

std::string write_name(std::string_view name) {
  // A dot may stand inside a bare name but not open it, while a digit, "+", "-" or "_" may come
  // first: "a.b" and "1a" stay as they are, ".a" and "a b" are quoted.
  auto rest = [](char32_t c) { return is_alphanumeric(c) || c == U'+' || c == U'-' || c == U'.' || c == U'_'; };
  auto first = [&rest](char32_t c) { return c != U'.' && rest(c); };
  if (bare(name, first, rest)) return std::string(name);
  return value::quote_literal(name);
}

std::string write_mark_name(std::string_view name) {
  // Narrower than write_name: a mark's name has to open with a letter and may not contain "+" or
  // ".". So "a-1" stays bare, while "1a" and "a.b" are quoted.
  auto rest = [](char32_t c) { return is_alphanumeric(c) || c == U'-' || c == U'_'; };
  if (bare(name, is_letter, rest)) return std::string(name);
  return value::quote_literal(name);
}

std::string write_trait(std::string_view trait) {
  std::string prefix;
  // A leading "!" is taken off before the test and put back in front of the result, so it stays
  // outside any quotes. Only the first one is treated this way.
  if (trait.starts_with('!')) {
    prefix = "!";
    trait.remove_prefix(1);
  }
  // Unlike in a name, "*" is allowed bare and a dot may come first.
  auto ok = [](char32_t c) {
    return is_alphanumeric(c) || c == U'*' || c == U'+' || c == U'-' || c == U'.' || c == U'_';
  };
  if (bare(trait, ok, ok)) return prefix + std::string(trait);
  return prefix + value::quote_literal(trait);
}

// Text is quoted even when it looks like something else, which keeps the text "5" apart from the
// number 5 and the text "null" apart from null.
std::string write_literal(const Value& v) {
  if (v.is_null()) return "null";
  if (v.is_text()) return value::quote_literal(v.text());
  std::string out;
  value::write_text(v, out);
  return out;
}

std::string parenthesize(std::string_view text) {
  std::string out = "(";
  if (opens_with_colon_or_semi(text)) out += ' ';
  out += text;
  return out + ')';
}

std::string write_regex(std::string_view source, bool move_flags) {
  std::string flags;
  // Moves a leading group made up only of the letters i, m, s and x behind the closing slash:
  // "(?i)abc" gives "(/abc/i)". The empty group "(?)" fails the length test, and "(?:ab)" fails
  // the letter test, so both stay in the pattern.
  if (move_flags && source.starts_with("(?")) {
    const std::size_t close = source.find(')');
    if (close != std::string_view::npos && close > 2) {
      const std::string_view letters = source.substr(2, close - 2);
      if (letters.find_first_not_of("imsx") == std::string_view::npos) {
        flags = letters;
        source.remove_prefix(close + 1);
      }
    }
  }
  std::string out = "(/";
  for (char c : source) {
    // A slash would close the literal, so it is written with a backslash: a/b gives "(/a\/b/)".
    if (c == '/') out += '\\';
    out += c;
  }
  return out + '/' + flags + ')';
}

std::string write_register(const RegisterRef& reg) {
  return std::visit(
      [](const auto& r) -> std::string {
        using R = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<R, RegisterRef::Whole>) {
          return "$.";
        } else if constexpr (std::is_same_v<R, RegisterRef::Position>) {
          return "$." + std::to_string(r.position);
        } else if constexpr (std::is_same_v<R, RegisterRef::Name>) {
          return "$." + r.name;
        } else if constexpr (std::is_same_v<R, RegisterRef::At>) {
          return "@.";
        } else if constexpr (std::is_same_v<R, RegisterRef::View>) {
          return "%.";
        } else {
          return "%%.";
        }
      },
      reg.form);
}

// ---- Operands -----------------------------------------------------------------

std::string write_item(const Operand& operand) {
  // An item ends at its separator or closing sign, so a pipeline over the seed can be written as
  // its commands without parentheses. Other operands, a coalesce among them, go to write_operand
  // unchanged.
  if (const auto* piped = std::get_if<Operand::Piped>(&operand.form);
      piped && piped->base && piped->base->kind() == OperandKind::Seed) {
    return write_command_list(piped->commands);
  }
  return write_operand(operand);
}

namespace {

// Gives the operand that a field, index or value-meta read is applied to, and null for other
// kinds. The pointer is borrowed from the operand's tree.
const Operand* read_base(const Operand& operand) {
  if (const auto* f = std::get_if<Operand::Field>(&operand.form)) return f->base.get();
  if (const auto* i = std::get_if<Operand::Index>(&operand.form)) return i->base.get();
  if (const auto* m = std::get_if<Operand::ValueMeta>(&operand.form)) return m->base.get();
  return nullptr;
}

// A read over a read ("$_:a:b[1]:::k"): the chain nests as deep as it is
// long, so its innermost read is written first and the others' suffixes after
// it from a list.
std::optional<std::string> write_read_chain(const Operand& operand) {
  const Operand* base = read_base(operand);
  // A single read returns nothing, which sends write_operand on to its visitor. This also ends the
  // recursion, as the innermost read of a longer chain is handed back to write_operand.
  if (base == nullptr || read_base(*base) == nullptr) return std::nullopt;
  // For the reads a, b and c on one base the list ends up holding c and then b. The read of a is
  // the innermost and is left out of the list.
  std::vector<const Operand*> reads{&operand};
  // The base of the last read kept is a read; it is kept too unless it is the innermost.
  while (read_base(*read_base(*read_base(*reads.back()))) != nullptr) reads.push_back(read_base(*reads.back()));
  // The innermost read goes through write_operand because only the visitor knows the short form
  // for a field of the topic. With the topic as base this writes ":a", and the loop then adds ":b"
  // and ":c".
  std::string out = write_operand(*read_base(*reads.back()));
  for (std::size_t i = reads.size(); i-- > 0;) {
    const Operand& read = *reads[i];
    if (const auto* f = std::get_if<Operand::Field>(&read.form)) {
      out += ':' + f->name;
    } else if (const auto* m = std::get_if<Operand::ValueMeta>(&read.form)) {
      out += ":::" + m->key;
    } else {
      const auto& index = std::get<Operand::Index>(read.form);
      out += '[' + write_index_part(index.first);
      if (index.second) out += "; " + write_index_part(*index.second);
      out += ']';
    }
  }
  return out;
}

}  // namespace

std::string write_operand(const Operand& operand) {
  // Must come before the visitor, whose branches for reads would nest one call deeper for each
  // read in the chain.
  if (auto chain = write_read_chain(operand)) return std::move(*chain);
  return std::visit(
      [](const auto& o) -> std::string {
        using O = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<O, Operand::Pattern>) {
          std::string out;
          // Text segments are quoted and star segments are not, so a star that belongs to the text
          // is not taken for a wildcard.
          for (const PatternSegment& s : o.segments) out += s.star ? std::string("*") : value::quote_literal(s.text);
          return out;
        } else if constexpr (std::is_same_v<O, Operand::Path>) {
          return write_path_raw(o.branch);
        } else if constexpr (std::is_same_v<O, Operand::Literal>) {
          return write_literal(o.value);
        } else if constexpr (std::is_same_v<O, Operand::Arith>) {
          return write_arith(o);
        } else if constexpr (std::is_same_v<O, Operand::Neg>) {
          // Arithmetic under the sign is wrapped so that the minus covers all of it, as in "- (a +
          // b)".
          const std::string inner = write_inner_operand(*o.operand);
          return "- " + (is_arith(*o.operand) ? parenthesize(inner) : inner);
        } else if constexpr (std::is_same_v<O, Operand::Parens>) {
          return parenthesize(write_predicate(*o.condition));
        } else if constexpr (std::is_same_v<O, Operand::Recall>) {
          return write_register(o.reg);
        } else if constexpr (std::is_same_v<O, Operand::Topic> || std::is_same_v<O, Operand::Seed>) {
          // Topic and seed share one text. Code that leaves the seed out of a pipeline has to test
          // the operand's kind before it gets here.
          return "$_";
        } else if constexpr (std::is_same_v<O, Operand::Field>) {
          if (o.base->kind() == OperandKind::Topic) return ':' + o.name;
          return write_inner_operand(*o.base) + ':' + o.name;
        } else if constexpr (std::is_same_v<O, Operand::ValueMeta>) {
          return write_inner_operand(*o.base) + ":::" + o.key;
        } else if constexpr (std::is_same_v<O, Operand::PeerReg>) {
          std::string reg = write_register(o.reg);
          // The peer's ":" takes the place of the register's leading "$" signs: "$.2" becomes
          // ".2", and the whole reads as the base followed by ":.2". A register such as "@." has
          // no "$" and is kept in full.
          const std::size_t first = reg.find_first_not_of('$');
          return write_operand(*o.base) + ':' + reg.substr(first == std::string::npos ? reg.size() : first);
        } else if constexpr (std::is_same_v<O, Operand::Captures>) {
          return "%+";
        } else if constexpr (std::is_same_v<O, Operand::List>) {
          return "@(" + write_items(o.items) + ')';
        } else if constexpr (std::is_same_v<O, Operand::Table>) {
          std::string out = "#(";
          // The header counts as the first entry, so a row after it gets a separator: "#(@(a; b);
          // @(1; 2))".
          bool first = true;
          if (o.header) {
            out += write_header(*o.header);
            first = false;
          }
          for (const TableRow& row : o.rows) {
            if (!first) out += "; ";
            first = false;
            if (const auto* record = std::get_if<TableRow::RecordRow>(&row.form)) {
              out += write_row(record->items);
            } else {
              out += "@(" + write_items(std::get<TableRow::ListRow>(row.form).items) + ')';
            }
          }
          return out + ')';
        } else if constexpr (std::is_same_v<O, Operand::RecordArray>) {
          // The header is written in every case here, which is why each record can put "; " in
          // front of itself without a check for the first.
          std::string out = "@%(" + write_header(o.header);
          for (const auto& record : o.records) out += "; " + write_row(record);
          return out + ')';
        } else if constexpr (std::is_same_v<O, Operand::Range>) {
          // The optional step follows the end after another "..": 1 to 10 by 2 gives "1..10..2".
          std::string out = write_range_bound(*o.start) + ".." + write_range_bound(*o.end);
          if (o.step) out += ".." + write_range_bound(*o.step);
          return out;
        } else if constexpr (std::is_same_v<O, Operand::Index>) {
          std::string out = write_item(*o.base) + '[' + write_index_part(o.first);
          if (o.second) out += "; " + write_index_part(*o.second);
          return out + ']';
        } else if constexpr (std::is_same_v<O, Operand::Ordinal>) {
          return "$ord";
        } else if constexpr (std::is_same_v<O, Operand::Param>) {
          return '$' + o.name;
        } else if constexpr (std::is_same_v<O, Operand::Capture>) {
          return '$' + std::to_string(o.group);
        } else if constexpr (std::is_same_v<O, Operand::Outer>) {
          return '_' + write_operand(*o.operand);
        } else if constexpr (std::is_same_v<O, Operand::Edge>) {
          std::string out = "$-";
          append_projection(out, o.projection);
          return out;
        } else if constexpr (std::is_same_v<O, Operand::Capsae>) {
          std::string out = "@*";
          append_projection(out, o.projection);
          return out;
        } else if constexpr (std::is_same_v<O, Operand::Piped>) {
          return write_piped(o);
        } else if constexpr (std::is_same_v<O, Operand::Now>) {
          return "now()";
        } else if constexpr (std::is_same_v<O, Operand::Cond>) {
          return '(' + write_predicate(*o.test) + " ? " + write_operand(*o.then) + " : " +
                 write_operand(*o.otherwise) + ')';
        } else if constexpr (std::is_same_v<O, Operand::Coalesce>) {
          // "a ?? b ?? c" nests to the right as deep as it is long.
          std::string out;
          const Operand::Coalesce* link = &o;
          while (true) {
            out += write_item(*link->left);
            out += " ?? ";
            const auto* next = std::get_if<Operand::Coalesce>(&link->right->form);
            if (next == nullptr) break;
            link = next;
          }
          return out + write_item(*link->right);
        } else if constexpr (std::is_same_v<O, Operand::Edges>) {
          std::string out = "@-";
          append_projection(out, o.projection);
          return out;
        } else if constexpr (std::is_same_v<O, Operand::Interp>) {
          return write_interp(o);
        } else if constexpr (std::is_same_v<O, Operand::Match>) {
          return write_match(o);
        } else {
          // The assertion makes this last branch stand for Context alone, so a new operand kind
          // without a branch fails to compile and is not written as a context.
          static_assert(std::is_same_v<O, Operand::Context>);
          std::string out = o.index ? "$$" + std::to_string(*o.index) : std::string("$*");
          out += write_steps(o.elements);
          append_projection(out, o.projection);
          return out;
        }
      },
      operand.form);
}

// ---- Paths and conditions ---------------------------------------------------------

std::string write_step(const PathElement& element) {
  if (const auto* mark = std::get_if<Mark>(&element.element)) {
    // A mark has a space on both sides because "." and the characters of its name could otherwise
    // merge with a neighbouring name, where they are allowed too.
    return mark->name ? " ." + write_mark_name(*mark->name) + ' ' : std::string(" . ");
  }
  if (const auto* step = std::get_if<Step>(&element.element)) return write_axis_step(*step);
  if (const auto* group = std::get_if<Box<Group>>(&element.element)) {
    const Group& g = **group;
    // The body is built first since the opening sign depends on it: "/a|/x" opens with "( ", and
    // "/a|/b" with "(".
    std::string body;
    for (std::size_t i = 0; i < g.alts.size(); ++i) {
      if (i > 0) body += '|';
      body += write_steps(g.alts[i]);
    }
    // A space keeps "(/a|/x)" from reading as the regex "(/a|/x)".
    return (reads_as_regex(body) ? "( " : "(") + body + ')' + write_group_suffix(g);
  }
  const auto& push = std::get<PatternPush>(element.element);
  // The space in front keeps the dot from joining the name of the step before it. None is needed
  // at the end, where ")" closes the push.
  std::string out = " .";
  if (push.name) out += *push.name;
  out += '(';
  if (const auto* body = std::get_if<Box<Query>>(&push.body)) {
    out += write_query(**body);
  } else {
    out += write_operand(*std::get<Box<Operand>>(push.body));
  }
  return out + ')';
}

// Makes the file-local writer of label clauses available to other callers.
std::string write_label_condition(const TraitClauses& clauses) { return write_label_clauses(clauses); }

// Lets other callers join steps with the same spacing that whole paths get.
std::string join_steps(const std::vector<PathElement>& elements) { return write_steps(elements); }

std::string write_path(const Branch& branch) {
  // Only white space at the end is cut, such as the space a final mark leaves in "/a .m ". A
  // leading space stays.
  std::string out = write_path_raw(branch);
  while (!out.empty() && (out.back() == ' ' || out.back() == '\t' || out.back() == '\n')) out.pop_back();
  return out;
}

std::string write_projection(const Projection& projection) {
  // The key holds a regex source here, and this kind returns before the lookup below, whose three
  // entries are for the other kinds.
  if (projection.kind == ProjectionKind::PropertyMatch) return "::" + write_regex(projection.key.value_or(""), false);
  static constexpr std::string_view kSigil[] = {"::", ":::", "::::"};
  std::string out(kSigil[static_cast<std::size_t>(projection.kind)]);
  if (projection.key) {
    const std::string& key = *projection.key;
    // These three words would pass write_name as bare, so they are quoted to be read as keys and
    // not as logical operators.
    out += (key == "or" || key == "and" || key == "not") ? value::quote_literal(key) : write_name(key);
  }
  return out;
}

std::string write_bracket(const BracketPredicate& bracket) {
  if (const auto* index = std::get_if<BracketPredicate::Index>(&bracket.form)) {
    return '[' + std::to_string(index->value) + ']';
  }
  // Either end may be missing, as in "[2..]" or "[..5]"; the dots are written in any case and set
  // a range apart from a single index.
  if (const auto* range = std::get_if<BracketPredicate::Range>(&bracket.form)) {
    std::string out = "[";
    if (range->from) out += std::to_string(*range->from);
    out += "..";
    if (range->to) out += std::to_string(*range->to);
    return out + ']';
  }
  return '[' + write_predicate(*std::get<BracketPredicate::Where>(bracket.form).condition) + ']';
}

std::string write_predicate(const Predicate& predicate) {
  return std::visit(
      [](const auto& p) -> std::string {
        using P = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<P, Predicate::Or> || std::is_same_v<P, Predicate::And>) {
          // The chain's terms from a list: it nests to the left as deep as it
          // is long. Its first term is in parentheses when it is of the other
          // kind, every later one when it is either kind.
          constexpr bool is_or = std::is_same_v<P, Predicate::Or>;
          using Other = std::conditional_t<is_or, Predicate::And, Predicate::Or>;
          std::string out;
          bool first = true;
          chain::each_left_term<P>(*p.left, [&](const Predicate& term) {
            // In "a && (b && c) && d" the second term is itself a chain of the same kind and keeps
            // its parentheses, so the nesting survives. The first term can only be of the other
            // kind, as in "(a || b) && c", because the walk has already opened up left sides of
            // the same kind.
            const bool grouped = std::holds_alternative<Other>(term.form) ||
                                 (!first && std::holds_alternative<P>(term.form));
            if (!first) out += is_or ? " || " : " && ";
            first = false;
            out += grouped ? parenthesize(write_predicate(term)) : write_predicate(term);
            return true;
          });
          // The right side is not on the left chain, so both kinds are wrapped: "a || (b || c)"
          // stays as it was nested.
          const bool grouped = std::holds_alternative<Predicate::Or>(p.right->form) ||
                               std::holds_alternative<Predicate::And>(p.right->form);
          out += is_or ? " || " : " && ";
          out += grouped ? parenthesize(write_predicate(*p.right)) : write_predicate(*p.right);
          return out;
        } else if constexpr (std::is_same_v<P, Predicate::Not>) {
          const std::string inner = write_predicate(*p.operand);
          // Only another negation or a plain operand may follow the sign directly, as in "!!$x".
          // Anything else is wrapped so that the sign covers all of it: "!($a = 1)".
          const bool bare_inner = std::holds_alternative<Predicate::Not>(p.operand->form) ||
                                  std::holds_alternative<Predicate::Truthy>(p.operand->form);
          return '!' + (bare_inner ? inner : parenthesize(inner));
        } else if constexpr (std::is_same_v<P, Predicate::Compare>) {
          const std::string left = write_condition_side(*p.left);
          const auto* text = std::get_if<Operand::Literal>(&p.right->form);
          const bool text_right = text != nullptr && text->value.is_text();
          // Containment of a literal text is written as a pattern with a star on both sides of the
          // quoted text. With another kind of operand on the right the sign from the table is
          // used.
          if (p.op == CompareOp::Contains && text_right) {
            return left + " == *" + value::quote_literal(text->value.text()) + '*';
          }
          std::string op(kCompareText[static_cast<std::size_t>(p.op)]);
          // Equality against a pattern is written with "==" and "!==" in place of the table's
          // signs.
          const bool pattern_right = p.right->kind() == OperandKind::Pattern;
          if (pattern_right && p.op == CompareOp::Eq) op = "==";
          if (pattern_right && p.op == CompareOp::Ne) op = "!==";
          std::string right = write_condition_side(*p.right);
          // For the two match operators the text is a regex source, so the quoted literal from the
          // line before is replaced by the regex form: "(?i)ab" gives "(/ab/i)".
          if ((p.op == CompareOp::Match || p.op == CompareOp::NotMatch) && text_right) {
            right = write_regex(text->value.text(), true);
          }
          return left + ' ' + op + ' ' + right;
        } else {
          return write_condition_side(*p.operand);
        }
      },
      predicate.form);
}

}  // namespace vesko::unparse
