/*
 * Walks query syntax and appends nodes for it to a reflection tree, each with a word, properties
 * and a parent index. The reflect_ functions hand their piece to a Reflector, whose loop pops
 * pending work, lets the matching expand overload add nodes, and stacks the children that overload
 * listed. The explicit stack replaces recursion, so deep nesting in the walk costs heap and not
 * call stack. Work items only borrow the syntax tree, which must stay alive and unchanged during
 * the call. Some wrappers add no node and pass their parent on to what they hold.
 */
#include "reflect/reflect.hpp"

#include <array>
#include <limits>
#include <type_traits>
#include <variant>

#include "unparse/unparse.hpp"

namespace vesko::reflect {

namespace {

// One pending piece of the walk and the node it goes under. Pieces that
// are not syntax-tree records of their own (the pipeline of a query, one
// alternative of a group, one trait test, one pattern segment, ...) have
// their own entries so that every node is added in document order.
struct QueryWork {
  const Query* query;
  // True for the joins of a query and for a starting query that was given a role; false for the
  // body of a subcontext. It decides whether the node gets a "role" property.
  bool correlation;
};
struct PipelineWork {
  const std::vector<Command>* commands;
};
struct BranchWork {
  const Branch* branch;
};
struct AltWork {
  const std::vector<PathElement>* steps;
};
struct TraitWork {
  const std::vector<std::string>* alternatives;
};
struct SegmentWork {
  const PatternSegment* segment;
};
struct InterpWork {
  const InterpPart* part;
};
struct ArmWork {
  const MatchArm* arm;
};

using Piece = std::variant<QueryWork, PipelineWork, BranchWork, const Command*, const CommandArg*, const Operand*,
                           const Predicate*, const BracketPredicate*, const PathElement*, const Projection*, AltWork,
                           TraitWork, SegmentWork, InterpWork, ArmWork>;

struct Work {
  // Non-owning pointers into the caller's syntax tree. Each alternative needs its own expand
  // overload in Reflector, or the visit in run does not compile.
  Piece piece;
  // Index of the node that the piece's own nodes go under. That node is added before the work is
  // stacked, and an index stays valid while the tree grows.
  std::size_t parent;
};

Value text(std::string_view s) { return Value::of_text(s); }
// Values hold signed 64-bit integers, so a larger count is capped: 2^63 becomes 2^63 - 1, where a
// bare cast would turn it negative.
Value count(std::uint64_t n) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return Value::of_int(static_cast<std::int64_t>(n > kMax ? kMax : n));
}
Value yes() { return Value::of_bool(true); }

// The tables are indexed by the numeric value of axis.kind, so their order must follow that
// enumeration. A kind beyond the table reads as "/".
std::string_view axis_word(const Axis& axis) {
  static constexpr std::array<std::string_view, 15> kPlain = {"/",  "//", "*//", "\\", "\\\\", ">",   "<",  ">>",
                                                             "<<", "->", "<-",  "--", "-->",  "<--", "=>"};
  static constexpr std::array<std::string_view, 15> kNearest = {"", "//?", "", "", "\\\\?", "", "", ">>?", "<<?"};
  static constexpr std::array<std::string_view, 15> kFarthest = {"", "//!", "", "", "\\\\!", "", "", ">>!", "<<!"};
  const auto code = static_cast<std::size_t>(axis.kind);
  if (code >= kPlain.size()) return "/";
  // Only these four kinds have reach variants; the other slots of the two reach tables are empty
  // and must not be returned. Kind 1 with Reach::Nearest gives "//?", with Reach::Farthest "//!",
  // and otherwise "//". A reach on an unmarked kind is ignored.
  const bool marked = code == 1 || code == 4 || code == 7 || code == 8;
  if (marked && axis.reach == Reach::Nearest) return kNearest[code];
  if (marked && axis.reach == Reach::Farthest) return kFarthest[code];
  return kPlain[code];
}

// Returns the matcher's text and the word for its kind. Labels win: when a step has them, its
// matcher form is not looked at. The text is an owned string because some forms build it on the
// spot, while the kind always views a string literal and so cannot dangle.
std::pair<std::string, std::string_view> matcher_of(const Step& step) {
  if (!step.labels.empty()) return {unparse::write_label_condition(step.labels), "label"};
  return std::visit(
      [](const auto& m) -> std::pair<std::string, std::string_view> {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, NameTest::Literal>) {
          return {m.name, "name"};
        } else if constexpr (std::is_same_v<M, NameTest::GlobTest>) {
          return {std::string(m.glob.pattern()), "glob"};
        } else if constexpr (std::is_same_v<M, NameTest::RegexTest>) {
          return {std::string(m.regex.pattern()), "regex"};
        } else if constexpr (std::is_same_v<M, NameTest::Any>) {
          return {"*", "any"};
        } else {
          return {".", "dot"};
        }
      },
      step.matcher.form);
}

// Adds the properties of a step whose axis carries a resolution form; a step without one gets
// none. Optional parts that are absent leave their property out, so a reader must test for
// presence and not for an empty value.
void add_reference_properties(const Step& step, Properties& props) {
  const ResolutionForm* form = step.axis.resolution.get();
  if (form == nullptr) return;
  if (const auto* r = std::get_if<ResolutionForm::Resolve>(&form->form)) {
    if (r->property) props.emplace_back("property", text(*r->property));
    if (r->label) props.emplace_back("label", text(*r->label));
  } else if (const auto* r = std::get_if<ResolutionForm::Reverse>(&form->form)) {
    // A named property gives its name and the all-properties form gives "*". Any other alternative
    // adds no "property" at all, which keeps it distinct from both.
    if (const auto* name = std::get_if<std::string>(&r->property)) {
      props.emplace_back("property", text(*name));
    } else if (std::holds_alternative<ResolutionForm::Reverse::AllProperties>(r->property)) {
      props.emplace_back("property", text("*"));
    }
    if (r->label) props.emplace_back("label", text(*r->label));
    if (r->scope) props.emplace_back("scope", text(unparse::join_steps(*r->scope)));
  } else if (const auto* v = std::get_if<ResolutionForm::ValueMatch>(&form->form)) {
    // The two sides of a value match go under different keys: the own property under "property",
    // as in the other forms, and the one it is compared with under "target".
    props.emplace_back("property", text(v->own_property));
    props.emplace_back("target", text(v->compared_property));
    if (v->scope) props.emplace_back("scope", text(unparse::join_steps(*v->scope)));
  }
}

// An absent name adds no property, not an empty text. The name collectors depend on this, since
// they take any text found under "name" as a real name.
void add_optional_name(const std::optional<std::string>& name, Properties& props) {
  if (name) props.emplace_back("name", text(*name));
}

// Splits "lib:name" at the first colon when both sides are non-empty.
Properties call_properties(const std::string& name) {
  const std::size_t colon = name.find(':');
  // The later colons stay in the name: "a:b:c" gives lib "a" and name "b:c". With an empty side,
  // as in ":x" or "x:", the whole string becomes the name and there is no "lib".
  if (colon != std::string::npos && colon != 0 && colon + 1 != name.size()) {
    return {{"lib", text(std::string_view(name).substr(0, colon))},
            {"name", text(std::string_view(name).substr(colon + 1))}};
  }
  return {{"name", text(name)}};
}

// Indexed by the numeric value of the operator, as is the comparison table below, so the order
// must follow the enumerations. The users check the bound and fall back to the first word of the
// table.
constexpr std::array<std::string_view, 7> kArithWords = {"+", "-", "*", "div", "idiv", "mod", "x"};
constexpr std::array<std::string_view, 9> kCompareWords = {"=", "!=", "<", "<=", ">", ">=", "==", "!==", "*="};

class Reflector {
 public:
  explicit Reflector(ReflectTree& tree) : tree_(tree) {}

  // Visits the pieces depth first, each parent before its children. If a piece lists A and B, they
  // are stacked as B, A, so A pops first; whatever A lists then lands above B, and A's whole
  // subtree is added before B. The stack is empty again on return, so one Reflector can run
  // several pieces in turn.
  void run(Piece start, std::size_t parent) {
    stack_.push_back({start, parent});
    while (!stack_.empty()) {
      // Copied out before the pop, which destroys the stacked entry while expand still needs its
      // piece and parent.
      const Work work = stack_.back();
      stack_.pop_back();
      kids_.clear();
      std::visit([&](const auto& piece) { expand(piece, work.parent); }, work.piece);
      // Children pop in the order they were listed.
      stack_.insert(stack_.end(), kids_.rbegin(), kids_.rend());
    }
  }

 private:
  std::size_t add(std::string_view word, Properties props, std::size_t parent) {
    return add_node(tree_, std::string(word), std::move(props), parent);
  }
  void kid(Piece piece, std::size_t parent) { kids_.push_back({piece, parent}); }
  template <class T>
  void kid(const Box<T>& box, std::size_t parent) {
    // A null box is skipped here, so the expand overloads can pass optional parts without checking
    // them. The cast to a pointer to const selects the matching alternative of Piece.
    if (box) kids_.push_back({Piece(static_cast<const T*>(box.get())), parent});
  }
  void steps(const std::vector<PathElement>& elements, std::size_t parent) {
    for (const PathElement& e : elements) kid(&e, parent);
  }
  void projection(const std::optional<Projection>& p, std::size_t parent) {
    if (p) kid(&*p, parent);
  }
  void arguments(const std::vector<Box<CommandArg>>& items, std::size_t parent) {
    for (const auto& item : items) kid(item, parent);
  }

  // Child order is fixed: joined queries, then branches, then one "pipeline" node. An empty
  // command list adds no pipeline node, so its absence means there are no commands.
  void expand(const QueryWork& w, std::size_t parent) {
    Properties props;
    if (w.correlation) props.emplace_back("role", text("correlation"));
    if (w.query->outer) props.emplace_back("outer", yes());
    const std::size_t node = add("query", std::move(props), parent);
    for (const Query& joined : w.query->joins) kid(QueryWork{&joined, true}, node);
    for (const Branch& branch : w.query->branches) kid(BranchWork{&branch}, node);
    if (!w.query->pipeline.empty()) kid(PipelineWork{&w.query->pipeline}, node);
  }

  void expand(const PipelineWork& w, std::size_t parent) {
    const std::size_t node = add("pipeline", {}, parent);
    for (const Command& c : *w.commands) kid(&c, node);
  }

  void expand(const BranchWork& w, std::size_t parent) {
    // The start of the path becomes properties of the branch node, while its elements and then its
    // projection become children.
    const std::size_t node = add("branch", path_start_properties(w.branch->start), parent);
    steps(w.branch->elements, node);
    projection(w.branch->projection, node);
  }

  void expand(const Projection* p, std::size_t parent) {
    static constexpr std::array<std::string_view, 4> kKinds = {"property", "core", "adapter", "property-match"};
    // The remainder keeps the index inside the table whatever the kind's numeric value is; the
    // order of the four words must follow the enumeration.
    Properties props{{"kind", text(kKinds[static_cast<std::size_t>(p->kind) % kKinds.size()])}};
    if (p->key) props.emplace_back("key", text(*p->key));
    add("projection", std::move(props), parent);
  }

  // Chooses the node word from the type of the stage. The chain has no final else, so a stage type
  // without a case compiles and adds no node; a new stage needs its own case here.
  void expand(const Command* c, std::size_t parent) {
    std::visit(
        [&](const auto& s) {
          using S = std::decay_t<decltype(s)>;
          Properties props;
          if constexpr (std::is_same_v<S, Command::Named> || std::is_same_v<S, Command::Aggregate>) {
            const std::size_t node = add(std::is_same_v<S, Command::Named> ? "cmd" : "agg",
                                         call_properties(s.call.name), parent);
            arguments(s.call.operands, node);
          } else if constexpr (std::is_same_v<S, Command::Push>) {
            add_optional_name(s.name, props);
            add("push", std::move(props), parent);
          } else if constexpr (std::is_same_v<S, Command::PushBody>) {
            add_optional_name(s.name, props);
            const std::size_t node = add("subcontext", std::move(props), parent);
            // A missing body leaves a childless "subcontext" node. The body becomes a "query"
            // child without a role, as it is no join.
            if (s.body) kid(QueryWork{s.body.get(), false}, node);
          } else if constexpr (std::is_same_v<S, Command::Expr>) {
            // The inner add runs first, because arguments are evaluated before the call, so the
            // parent node exists by the time its child is listed. The same nesting is used
            // throughout the class.
            kid(s.value, add("expr", {}, parent));
          } else if constexpr (std::is_same_v<S, Command::PushValue> || std::is_same_v<S, Command::AggregatePush>) {
            add_optional_name(s.name, props);
            const bool aggregate = std::is_same_v<S, Command::AggregatePush>;
            kid(s.value, add(aggregate ? "agg-push" : "expr-push", std::move(props), parent));
          } else if constexpr (std::is_same_v<S, Command::AggregateRecord>) {
            if (s.double_form) props.emplace_back("enriched", yes());
            arguments(s.record.operands, add("agg-record", std::move(props), parent));
          } else if constexpr (std::is_same_v<S, Command::AggregateRecall> || std::is_same_v<S, Command::Recall>) {
            // The register is stored in its written form, such as "$.total". The name collectors
            // strip the "$." from "recall" nodes and do not look at "agg-recall".
            props.emplace_back("ref", text(unparse::write_register(s.reg)));
            add(std::is_same_v<S, Command::Recall> ? "recall" : "agg-recall", std::move(props), parent);
          } else if constexpr (std::is_same_v<S, Command::Select>) {
            kid(&s.position, add("select", {}, parent));
          } else if constexpr (std::is_same_v<S, Command::Filter>) {
            kid(s.condition, add("filter", {}, parent));
          } else if constexpr (std::is_same_v<S, Command::RegisterAdd>) {
            arguments(s.record.operands, add("record-with", {}, parent));
          } else if constexpr (std::is_same_v<S, Command::RecordPush>) {
            add_optional_name(s.name, props);
            if (s.double_form) props.emplace_back("enriched", yes());
            arguments(s.record.operands, add("record-push", std::move(props), parent));
          } else if constexpr (std::is_same_v<S, Command::Spread>) {
            if (s.optional) props.emplace_back("outer", yes());
            add("spread", std::move(props), parent);
          } else if constexpr (std::is_same_v<S, Command::SpreadRecord>) {
            add("fields-push", {}, parent);
          } else if constexpr (std::is_same_v<S, Command::Navigate>) {
            // The path is wrapped as a branch, so a "nav" node has one "branch" child that holds
            // the start properties and the steps.
            kid(BranchWork{&s.path}, add("nav", {}, parent));
          } else if constexpr (std::is_same_v<S, Command::Append>) {
            if (s.overwrite) props.emplace_back("overwrite", yes());
            kid(s.stage, add("append", std::move(props), parent));
          } else if constexpr (std::is_same_v<S, Command::AppendFields>) {
            if (s.overwrite) props.emplace_back("overwrite", yes());
            // Shares the word "append" with the stage form above. That form has the stage as its
            // single child, while this one has a child for each item with a value; only the values
            // are walked.
            const std::size_t node = add("append", std::move(props), parent);
            for (const RowItem& item : s.items) kid(item.value, node);
          } else if constexpr (std::is_same_v<S, Command::Map>) {
            kid(s.stage, add("map", {}, parent));
          } else if constexpr (std::is_same_v<S, Command::Repeat>) {
            props.emplace_back("min", count(s.min));
            // A missing upper limit leaves "max" out, while "min" is present even when it is 0.
            if (s.max) props.emplace_back("max", count(*s.max));
            kid(s.stage, add("repeat", std::move(props), parent));
          }
        },
        c->stage);
  }

  // Reflects one argument of a command or record. As with the stages, a form without a case adds
  // nothing.
  void expand(const CommandArg* a, std::size_t parent) {
    std::visit(
        [&](const auto& f) {
          using F = std::decay_t<decltype(f)>;
          if constexpr (std::is_same_v<F, CommandArg::Literal>) {
            add("literal", {{"value", f.value}, {"type", text(type_word(f.value))}}, parent);
          } else if constexpr (std::is_same_v<F, CommandArg::Expression>) {
            // The expression takes the place of its argument: its node goes straight under the
            // command, with no wrapper between them.
            kid(f.value, parent);
          } else if constexpr (std::is_same_v<F, CommandArg::RangeArg>) {
            Properties props{{"kind", text("range")}};
            if (f.start) props.emplace_back("from", Value::of_int(*f.start));
            if (f.end) props.emplace_back("to", Value::of_int(*f.end));
            add("span", std::move(props), parent);
          } else if constexpr (std::is_same_v<F, CommandArg::Setting>) {
            // A setting and an option share the word "option". A setting carries its value as a
            // property, while an option has its value as a child node.
            add("option", {{"name", text(f.name)}, {"value", f.value}}, parent);
          } else if constexpr (std::is_same_v<F, CommandArg::Option>) {
            kid(f.value, add("option", {{"name", text(f.name)}}, parent));
          } else if constexpr (std::is_same_v<F, CommandArg::PairwiseField>) {
            const std::size_t node = add("pairs", {}, parent);
            kid(f.keys, node);
            kid(f.values, node);
          }
        },
        a->form);
  }

  // Chooses the node word from the operand's form; a form without a case adds no node. Operands
  // reached through boxes or lists are listed as children and expanded later by run, not by a
  // nested call.
  void expand(const Operand* o, std::size_t parent) {
    std::visit(
        [&](const auto& f) {
          using F = std::decay_t<decltype(f)>;
          if constexpr (std::is_same_v<F, Operand::Pattern>) {
            // The node carries the written text of the whole pattern in "form" as well as one
            // child for each segment, so a reader can use either.
            const std::size_t node = add("pattern", {{"form", text(unparse::write_operand(*o))}}, parent);
            for (const PatternSegment& s : f.segments) kid(SegmentWork{&s}, node);
          } else if constexpr (std::is_same_v<F, Operand::Path>) {
            const std::size_t node = add("path", path_start_properties(f.branch.start), parent);
            steps(f.branch.elements, node);
            projection(f.branch.projection, node);
          } else if constexpr (std::is_same_v<F, Operand::Literal>) {
            add("literal", {{"value", f.value}, {"type", text(type_word(f.value))}}, parent);
          } else if constexpr (std::is_same_v<F, Operand::Arith>) {
            const auto op = static_cast<std::size_t>(f.op);
            const std::size_t node =
                add("arith", {{"op", text(op < kArithWords.size() ? kArithWords[op] : "+")}}, parent);
            kid(f.left, node);
            kid(f.right, node);
          } else if constexpr (std::is_same_v<F, Operand::Neg>) {
            kid(f.operand, add("neg", {}, parent));
          } else if constexpr (std::is_same_v<F, Operand::Parens>) {
            kid(f.condition, add("parens", {}, parent));
          } else if constexpr (std::is_same_v<F, Operand::Recall>) {
            add("recall", {{"ref", text(unparse::write_register(f.reg))}}, parent);
          } else if constexpr (std::is_same_v<F, Operand::Topic>) {
            add("topic", {}, parent);
          } else if constexpr (std::is_same_v<F, Operand::Field>) {
            kid(f.base, add("field", {{"name", text(f.name)}}, parent));
          } else if constexpr (std::is_same_v<F, Operand::ValueMeta>) {
            kid(f.base, add("value-meta", {{"key", text(f.key)}}, parent));
          } else if constexpr (std::is_same_v<F, Operand::PeerReg>) {
            kid(f.base, add("peer-reg", {{"ref", text(unparse::write_register(f.reg))}}, parent));
          } else if constexpr (std::is_same_v<F, Operand::Captures>) {
            add("captures", {}, parent);
          } else if constexpr (std::is_same_v<F, Operand::List>) {
            const std::size_t node = add("list", {}, parent);
            for (const auto& item : f.items) kid(item, node);
          } else if constexpr (std::is_same_v<F, Operand::Table>) {
            const std::size_t node = add("table", {}, parent);
            // Rows get no node of their own: two rows of three cells give six children directly
            // under "table", in row order. The row boundaries cannot be read back from the tree.
            for (const TableRow& row : f.rows) {
              if (const auto* list = std::get_if<TableRow::ListRow>(&row.form)) {
                for (const auto& item : list->items) kid(item, node);
              } else {
                for (const RowItem& item : std::get<TableRow::RecordRow>(row.form).items) kid(item.value, node);
              }
            }
          } else if constexpr (std::is_same_v<F, Operand::RecordArray>) {
            const std::size_t node = add("list", {}, parent);
            // Flattened in the same way under the word "list": two records with two values each
            // give four children, and the field names are not stored.
            for (const auto& record : f.records) {
              for (const RowItem& item : record) kid(item.value, node);
            }
          } else if constexpr (std::is_same_v<F, Operand::Range>) {
            const std::size_t node = add("range", {}, parent);
            // Parts are told apart by position alone and null ones are skipped, so a range without
            // a step has two children and not an empty third.
            kid(f.start, node);
            kid(f.end, node);
            kid(f.step, node);
          } else if constexpr (std::is_same_v<F, Operand::Index>) {
            kid(f.base, add("index", {}, parent));
          } else if constexpr (std::is_same_v<F, Operand::Ordinal>) {
            add("ordinal", {}, parent);
          } else if constexpr (std::is_same_v<F, Operand::Param>) {
            add("param", {{"name", text(f.name)}}, parent);
          } else if constexpr (std::is_same_v<F, Operand::Capture>) {
            add("capture", {{"group", count(f.group)}}, parent);
          } else if constexpr (std::is_same_v<F, Operand::Outer>) {
            kid(f.operand, add("outer", {}, parent));
          } else if constexpr (std::is_same_v<F, Operand::Edge>) {
            projection(f.projection, add("edge", {}, parent));
          } else if constexpr (std::is_same_v<F, Operand::Capsae>) {
            projection(f.projection, add("capsae", {}, parent));
          } else if constexpr (std::is_same_v<F, Operand::Seed>) {
            add("seed", {}, parent);
          } else if constexpr (std::is_same_v<F, Operand::Piped>) {
            const std::size_t node = add("piped", {}, parent);
            // The base comes first and the commands follow as its siblings. Unlike in a query, no
            // "pipeline" node groups them.
            kid(f.base, node);
            for (const Command& c : f.commands) kid(&c, node);
          } else if constexpr (std::is_same_v<F, Operand::Now>) {
            add("now", {}, parent);
          } else if constexpr (std::is_same_v<F, Operand::Cond>) {
            const std::size_t node = add("cond", {}, parent);
            kid(f.test, node);
            kid(f.then, node);
            kid(f.otherwise, node);
          } else if constexpr (std::is_same_v<F, Operand::Coalesce>) {
            const std::size_t node = add("coalesce", {}, parent);
            kid(f.left, node);
            kid(f.right, node);
          } else if constexpr (std::is_same_v<F, Operand::Edges>) {
            projection(f.projection, add("edges", {}, parent));
          } else if constexpr (std::is_same_v<F, Operand::Interp>) {
            const std::size_t node = add("interp", {}, parent);
            for (const InterpPart& part : f.parts) kid(InterpWork{&part}, node);
          } else if constexpr (std::is_same_v<F, Operand::Match>) {
            const std::size_t node = add("match", {}, parent);
            // The subject must be listed before the arms, since only its position and the "when"
            // word of the others set it apart.
            kid(f.subject, node);
            for (const MatchArm& arm : f.arms) kid(ArmWork{&arm}, node);
          } else if constexpr (std::is_same_v<F, Operand::Context>) {
            Properties props;
            // Present only when the context names an index. In-tree resolution reads this property
            // as a reference, so absence must not be written as 0.
            if (f.index) props.emplace_back("index", count(*f.index));
            const std::size_t node = add("context", std::move(props), parent);
            steps(f.elements, node);
            projection(f.projection, node);
          }
        },
        o->form);
  }

  void expand(const SegmentWork& w, std::size_t parent) {
    if (w.segment->star) {
      add("star", {}, parent);
    } else {
      // The text between stars becomes an ordinary "literal" node, typed "text" by hand because a
      // segment holds a bare string and not a Value. This is also how pattern text gets into the
      // vocabulary of an expression.
      add("literal", {{"value", text(w.segment->text)}, {"type", text("text")}}, parent);
    }
  }

  // Reflects one part of an interpolated text. Text and plain holes sit directly under "interp",
  // while strict and default parts get a wrapper node to carry their message or fallback. The last
  // branch takes whatever is not named above, so it fits only forms with a value and a fallback.
  void expand(const InterpWork& w, std::size_t parent) {
    std::visit(
        [&](const auto& p) {
          using P = std::decay_t<decltype(p)>;
          if constexpr (std::is_same_v<P, InterpPart::Text>) {
            add("literal", {{"value", text(p.text)}, {"type", text("text")}}, parent);
          } else if constexpr (std::is_same_v<P, InterpPart::Hole>) {
            kid(p.value, parent);
          } else if constexpr (std::is_same_v<P, InterpPart::Strict>) {
            Properties props;
            if (p.message) props.emplace_back("message", text(*p.message));
            kid(p.value, add("strict", std::move(props), parent));
          } else {
            const std::size_t node = add("default", {}, parent);
            kid(p.value, node);
            kid(p.fallback, node);
          }
        },
        w.part->form);
  }

  void expand(const ArmWork& w, std::size_t parent) {
    Properties props;
    if (w.arm->regex) props.emplace_back("regex", yes());
    const std::size_t node = add("when", std::move(props), parent);
    // Key before result. A null key is skipped, which leaves the result as the arm's only child,
    // so a reader must check the number of children before taking the first as the key.
    kid(w.arm->key, node);
    kid(w.arm->result, node);
  }

  // Reflects a condition. Connectives and comparisons become nodes with the left side listed
  // before the right.
  void expand(const Predicate* p, std::size_t parent) {
    std::visit(
        [&](const auto& f) {
          using F = std::decay_t<decltype(f)>;
          if constexpr (std::is_same_v<F, Predicate::Or> || std::is_same_v<F, Predicate::And>) {
            const std::size_t node = add(std::is_same_v<F, Predicate::Or> ? "or" : "and", {}, parent);
            kid(f.left, node);
            kid(f.right, node);
          } else if constexpr (std::is_same_v<F, Predicate::Not>) {
            kid(f.operand, add("not", {}, parent));
          } else if constexpr (std::is_same_v<F, Predicate::Compare>) {
            const auto op = static_cast<std::size_t>(f.op);
            const std::size_t node =
                add("compare", {{"op", text(op < kCompareWords.size() ? kCompareWords[op] : "=")}}, parent);
            kid(f.left, node);
            kid(f.right, node);
          } else {
            // A bare operand used as a condition adds no node for the predicate; the operand's own
            // node hangs directly under the enclosing one, such as "filter" or "and".
            kid(f.operand, parent);
          }
        },
        p->form);
  }

  // Each bracket form gives a "predicate" node, told apart by "kind". Index and range keep their
  // numbers as properties, and a range leaves out an open end. A condition becomes a child
  // instead.
  void expand(const BracketPredicate* b, std::size_t parent) {
    std::visit(
        [&](const auto& f) {
          using F = std::decay_t<decltype(f)>;
          if constexpr (std::is_same_v<F, BracketPredicate::Index>) {
            add("predicate", {{"kind", text("index")}, {"value", Value::of_int(f.value)}}, parent);
          } else if constexpr (std::is_same_v<F, BracketPredicate::Range>) {
            Properties props{{"kind", text("range")}};
            if (f.from) props.emplace_back("from", Value::of_int(*f.from));
            if (f.to) props.emplace_back("to", Value::of_int(*f.to));
            add("predicate", std::move(props), parent);
          } else {
            kid(f.condition, add("predicate", {{"kind", text("expr")}}, parent));
          }
        },
        b->form);
  }

  void expand(const PathElement* e, std::size_t parent) {
    std::visit(
        [&](const auto& el) {
          using E = std::decay_t<decltype(el)>;
          Properties props;
          if constexpr (std::is_same_v<E, Mark>) {
            add_optional_name(el.name, props);
            add("mark", std::move(props), parent);
          } else if constexpr (std::is_same_v<E, Step>) {
            auto [matcher, kind] = matcher_of(el);
            // Room for every case without growing: the four properties added here plus at most
            // three from add_reference_properties make seven.
            props.reserve(8);
            props.emplace_back("axis", text(axis_word(el.axis)));
            props.emplace_back("matcher", text(matcher));
            props.emplace_back("matcher-kind", text(kind));
            props.emplace_back("leaf", Value::of_bool(el.leaf));
            add_reference_properties(el, props);
            const std::size_t node = add("step", std::move(props), parent);
            // Each clause becomes its own "trait" node, and the names inside one clause stay
            // together as its alternatives. Traits come before bracket predicates among the
            // children, so a reader sees both in that fixed order.
            for (const auto& clause : el.traits) kid(TraitWork{&clause}, node);
            for (const BracketPredicate& b : el.predicates) kid(&b, node);
          } else if constexpr (std::is_same_v<E, Box<Group>>) {
            // Leaves only the visitor, so an empty group box adds no node and the walk goes on
            // with the next element.
            if (!el) return;
            props.emplace_back("min", count(el->min));
            if (el->max) props.emplace_back("max", count(*el->max));
            // The property appears only when a reach was given: "?" for the nearest and "!" for
            // any other reach.
            if (el->reach != Reach::None) props.emplace_back("reach", text(el->reach == Reach::Nearest ? "?" : "!"));
            const std::size_t node = add("group", std::move(props), parent);
            for (const auto& alt : el->alts) kid(AltWork{&alt}, node);
            for (const BracketPredicate& b : el->predicates) kid(&b, node);
          } else if constexpr (std::is_same_v<E, PatternPush>) {
            add_optional_name(el.name, props);
            // Uses the same words as the pushes in a pipeline, "subcontext" and "expr-push", so
            // the name collectors find names pushed inside a path without a separate case.
            if (const auto* body = std::get_if<Box<Query>>(&el.body)) {
              const std::size_t node = add("subcontext", std::move(props), parent);
              if (*body) kid(QueryWork{body->get(), false}, node);
            } else {
              kid(std::get<Box<Operand>>(el.body), add("expr-push", std::move(props), parent));
            }
          }
        },
        e->element);
  }

  // The "alt" node is added even when the alternative has no steps, so the number of "alt"
  // children equals the number of alternatives in the group.
  void expand(const AltWork& w, std::size_t parent) { steps(*w.steps, add("alt", {}, parent)); }

  // Stores one clause as a list value under "alts", in source order. A clause with the names A and
  // B gives one node with a list of two, not two nodes.
  void expand(const TraitWork& w, std::size_t parent) {
    std::vector<Value> alts;
    alts.reserve(w.alternatives->size());
    for (const std::string& name : *w.alternatives) alts.push_back(text(name));
    add("trait", {{"alts", Value::of_list(std::move(alts))}}, parent);
  }

  // Borrowed from the caller and only added to; the nodes already there keep their indices.
  ReflectTree& tree_;
  // Pending pieces; the back is the next one to expand.
  std::vector<Work> stack_;
  // Children listed by the current expand call, in document order. They are kept apart from the
  // stack so that run can push them in reverse, and the buffer is reused between pieces to save
  // allocations.
  std::vector<Work> kids_;
};

}  // namespace

// Gives at most one property, whose key tells the kind of start. A relative start gives none, so a
// node without any of these keys is relative.
Properties path_start_properties(const PathStart& start) {
  return std::visit(
      [](const auto& s) -> Properties {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, PathStart::Relative>) {
          return {};
        } else if constexpr (std::is_same_v<S, PathStart::Root>) {
          return {{"anchored", yes()}};
        } else if constexpr (std::is_same_v<S, PathStart::MarkByName>) {
          return {{"mark", text(s.name)}};
        } else if constexpr (std::is_same_v<S, PathStart::MarkByPosition>) {
          return {{"mark-index", count(s.position)}};
        } else if constexpr (std::is_same_v<S, PathStart::LastMark>) {
          return {{"mark-top", yes()}};
        } else if constexpr (std::is_same_v<S, PathStart::AllMarks>) {
          return {{"marks-all", yes()}};
        } else if constexpr (std::is_same_v<S, PathStart::AllMarksNamed>) {
          return {{"marks-name", text(s.name)}};
        } else {
          if (!s.expr) return {{"node-id", text("")}};
          // An integer literal keeps its type, so the id 7 is stored as the int 7. Any other
          // expression, a text literal included, is stored as the text of its written form.
          if (const auto* literal = std::get_if<Operand::Literal>(&s.expr->form); literal && literal->value.is_int()) {
            return {{"node-id", literal->value}};
          }
          return {{"node-id", text(unparse::write_operand(*s.expr))}};
        }
      },
      start.form);
}

// Indexed by the numeric value of the value's kind, so the order of the words must follow that
// enumeration. A kind beyond the table reads as "null".
std::string_view type_word(const Value& value) {
  static constexpr std::array<std::string_view, 13> kWords = {
      "null", "bool", "int", "float", "text", "list", "record", "table", "instant", "duration", "period", "quantity",
      "library"};
  const auto kind = static_cast<std::size_t>(value.kind());
  return kind < kWords.size() ? kWords[kind] : "null";
}

// Only the presence of a role counts here: any given role makes the node's "role" property read
// "correlation", and its text is not stored.
void reflect_query(ReflectTree& tree, const Query& query, std::size_t parent, std::optional<std::string_view> role) {
  Reflector(tree).run(QueryWork{&query, role.has_value()}, parent);
}

void reflect_command(ReflectTree& tree, const Command& command, std::size_t parent) {
  Reflector(tree).run(&command, parent);
}

// Runs each argument to its end before the next, so their nodes stay in argument order under the
// one parent. Null boxes are skipped, and an empty list leaves the tree unchanged.
void reflect_arguments(ReflectTree& tree, const std::vector<Box<CommandArg>>& items, std::size_t parent) {
  Reflector reflector(tree);
  for (const auto& item : items) {
    if (item) reflector.run(static_cast<const CommandArg*>(item.get()), parent);
  }
}

void reflect_projection(ReflectTree& tree, const Projection& projection, std::size_t parent) {
  Reflector(tree).run(&projection, parent);
}

// The operand usually adds one node under the parent, with the rest of the expression below it.
// Callers that need that node compare the parent's child count before and after the call.
void reflect_operand(ReflectTree& tree, const Operand& operand, std::size_t parent) {
  Reflector(tree).run(&operand, parent);
}

// A condition that is a bare operand leaves only the operand's node under the parent, so the first
// new child need not be a logical or comparison node.
void reflect_predicate(ReflectTree& tree, const Predicate& condition, std::size_t parent) {
  Reflector(tree).run(&condition, parent);
}

void reflect_step_predicate(ReflectTree& tree, const BracketPredicate& predicate, std::size_t parent) {
  Reflector(tree).run(&predicate, parent);
}

// Despite the parameter's name, the element may also be a mark, a group or a push inside a path,
// so the node added need not be a "step".
void reflect_step(ReflectTree& tree, const PathElement& step, std::size_t parent) {
  Reflector(tree).run(&step, parent);
}

}  // namespace vesko::reflect
