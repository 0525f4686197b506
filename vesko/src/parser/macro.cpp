// Macro calls: arity and bindings, the parse-time run through the engine's
// runner, the expansion text and its parse at each call position.

#include "parser/macro.hpp"

#include <algorithm>
#include <atomic>
#include <map>

#include "encoding/quote.hpp"
#include "lexer/lexer.hpp"
#include "parser/command.hpp"
#include "parser/internal.hpp"
#include "reflect/analyses.hpp"
#include "unparse/unparse.hpp"

namespace vesko::parser {

using detail::perr;

namespace {

// Null until install_macro_runner is called. The parser reaches the engine only through this
// pointer, and expand_macro reports an unsupported feature while it is null.
std::atomic<MacroRunner> g_runner{nullptr};

// Makes an error of the expansion kind, where perr makes one of the parse kind. is_nesting_error
// accepts only the parse kind, so it does not match these.
std::unexpected<VeskoError> expansion_error(std::string message) {
  return fail(VeskoError::expansion(std::move(message)));
}

// "in expansion of '&m' ('text')" around the inner error.
std::unexpected<VeskoError> in_expansion(std::string_view name, std::string_view text, VeskoError inner) {
  // The inner error is attached as the source, not merged into the message, so its own kind and
  // text survive.
  return fail(VeskoError::expansion("in expansion of '&" + excerpt(name) + "' ('" + excerpt(text) + "')")
                  .with_source(std::move(inner)));
}

// After leading whitespace: "/", "\", "(", "<", ">", "^", or "->", "<-", "--".
bool branch_shaped(std::string_view text) {
  // Blank text has no shape and gives false. "  /a" is branch-shaped through its "/", and "--b"
  // through the prefix test below, but "-b" is not.
  const std::size_t first = text.find_first_not_of(" \t\n\r\f\v");
  if (first == std::string_view::npos) return false;
  const std::string_view rest = text.substr(first);
  switch (rest.front()) {
    case '/':
    case '\\':
    case '(':
    case '<':
    case '>':
    case '^':
      return true;
    default:
      break;
  }
  return rest.starts_with("->") || rest.starts_with("<-") || rest.starts_with("--");
}

// Charges an expansion's tokens to the query's expansion budget, the one that
// fragment calls share: a macro whose text calls macros that double at every
// level would otherwise grow a short query to gigabytes.
Result<void> charge_expansion(ParserState& state, std::string_view name, std::size_t tokens) {
  const std::uint64_t cost = tokens + 1;  // the run behind the text counts as well
  // Compares against what is left instead of adding first, so the sum cannot overflow; the first
  // test keeps the unsigned subtraction from wrapping. With a budget of 100 and 95 spent, a text
  // of 4 tokens costs 5 and just fits, while one of 5 tokens is refused and charges nothing.
  if (state.expanded > kExpansionBudget || cost > kExpansionBudget - state.expanded) {
    return perr("macro '&" + excerpt(name) + "'" + std::string(kExpansionRefusal) +
                std::to_string(kExpansionBudget) + " tokens; fragment calls and macro expansions may copy at most that many");
  }
  state.expanded += cost;
  return {};
}

// Empty text counts as blank.
bool blank(std::string_view text) { return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos; }

// The macro's bindings: each plain parameter to its argument (and, for holes
// of interpolated texts, to a literal: the argument itself or its query
// text); the arbor's items, the rest parameter holding every further argument.
struct Bindings {
  ParameterTables tables;
  std::vector<MacroBinding> arbor;
};

// The arity must have been checked before, since arguments are indexed and counted without a test.
// With parameters a and b, a rest parameter r and the arguments 1, 2, 3, 4, the arbor gets a = 1,
// b = 2 and r = [3, 4].
Bindings bind_macro(const Definition& definition, const FragmentCall& call) {
  Bindings out;
  const std::size_t plain = definition.parameters.size();
  out.arbor.reserve(plain + (definition.rest_parameter ? 1 : 0));
  for (std::size_t i = 0; i < plain; ++i) {
    const Operand& argument = *call.arguments[i];
    out.tables.primary.insert_or_assign(definition.parameters[i], call.arguments[i]);
    // A literal is used as it stands. Anything else is written back as query text, so inside an
    // interpolated text the parameter yields the source of the argument, not its result.
    Box<Operand> literal = std::holds_alternative<Operand::Literal>(argument.form)
                               ? call.arguments[i]
                               : Box<Operand>::make(Operand{Operand::Literal{
                                     Value::of_text(unparse::write_operand(argument))}});
    out.tables.text.insert_or_assign(definition.parameters[i], std::move(literal));
    out.arbor.push_back(MacroBinding{definition.parameters[i], argument});
  }
  // The rest parameter is bound even when no argument is left for it; it then holds an empty list.
  if (definition.rest_parameter) {
    std::vector<Operand> rest;
    rest.reserve(call.arguments.size() - plain);
    for (std::size_t i = plain; i < call.arguments.size(); ++i) rest.push_back(*call.arguments[i]);
    out.arbor.push_back(MacroBinding{*definition.rest_parameter, std::move(rest)});
  }
  return out;
}

// The nested state an expansion parses in: the fragments defined before the
// macro, no parameters, the same dataset, the caller's group and bracket
// depths and one more level of nesting. The earlier fragments are lent, not
// copied (a query of many calls would otherwise copy the table once per
// call), and handed back when the expansion has been read; the entries keep
// their addresses throughout.
class NestedState {
 public:
  // Lending stops at the macro's own entry, so an expansion can call neither the macro itself nor
  // anything defined after it, which rules out endless recursion. `tokens` is only viewed, so the
  // caller declares its token vector before this object.
  NestedState(ParserState& outer, const Definition& definition, const FragmentCall& call,
              std::span<const Token> tokens)
      : outer_(outer) {
    while (lent_ < outer.fragments.size() && outer.fragments[lent_].get() != &definition) ++lent_;
    inner.fragments.reserve(lent_);
    for (std::size_t i = 0; i < lent_; ++i) inner.fragments.push_back(std::move(outer.fragments[i]));
    inner.tokens = tokens;
    inner.dataset = outer.dataset;
    inner.paren_depth = outer.paren_depth;
    inner.bracket_depth = outer.bracket_depth;
    // The outer depth is left alone, so nothing has to be undone afterwards. The constructor does
    // not test the limit; each caller compares inner.depth with kMaxNesting before it parses.
    inner.depth = outer.depth + 1;
    inner.expanded = outer.expanded;  // one budget across every nesting
    if (!outer.macro_runs) outer.macro_runs = std::make_shared<MacroRuns>();
    inner.macro_runs = outer.macro_runs;
    // The position of the call becomes part of the prefix, because token positions start again in
    // the expanded text.
    inner.site_prefix = outer.site_prefix + "m" + std::to_string(call.site) + "/";
  }
  // Runs on every way out, error returns included, so the outer table is whole again whenever the
  // caller gets control back. It overwrites the outer budget count with the inner one, which is
  // why charge_expansion has to come before the construction: a charge made on the outer state in
  // between would be lost.
  ~NestedState() {
    outer_.expanded = inner.expanded;
    // Each entry returns to the slot it came from. Entries that the inner parse may have appended
    // past the lent ones are dropped with the inner state.
    for (std::size_t i = 0; i < lent_; ++i) outer_.fragments[i] = std::move(inner.fragments[i]);
  }
  // A copy would hand the entries back a second time.
  NestedState(const NestedState&) = delete;
  NestedState& operator=(const NestedState&) = delete;

  ParserState inner;

 private:
  ParserState& outer_;
  std::size_t lent_ = 0;
};

// Registers pushed and "$.name" recalls, by name, with how often: recalls
// as operands and as stages alike.
class RegisterCounter final : public reflect::SyntaxVisitor {
 public:
  using Counts = std::map<std::string, std::uint64_t, std::less<>>;
  // Number of pushes per register name; record_captures turns each entry into a record unless the
  // call was handed that name.
  Counts pushes;
  // Number of recalls per register name, compared by check_macro_capture with the total of the
  // whole query.
  Counts recalls;

  // A top-level command: the walk reaches only what a command holds.
  void command(const Command& command) { visit_command(command); }
  void operand(const Operand& operand) { visit_operand(operand); }

 protected:
  void visit_step(const PathElement& step) override {
    // Counts the push at this step, then goes on into what the step holds; without walk_step,
    // pushes in nested brackets or groups would be missed.
    if (const auto* push = std::get_if<PatternPush>(&step.element)) count(pushes, push->name);
    walk_step(step);
  }
  void visit_command(const Command& command) override {
    std::visit(
        [&](const auto& form) {
          using T = std::decay_t<decltype(form)>;
          // The push forms share a `name` member and the recall forms a `reg` member, so one
          // branch serves each family. Every other command falls through and is only walked.
          if constexpr (std::is_same_v<T, Command::Push> || std::is_same_v<T, Command::PushBody> ||
                        std::is_same_v<T, Command::PushValue> || std::is_same_v<T, Command::AggregatePush> ||
                        std::is_same_v<T, Command::RecordPush>) {
            count(pushes, form.name);
          } else if constexpr (std::is_same_v<T, Command::Recall> || std::is_same_v<T, Command::AggregateRecall>) {
            count(recalls, form.reg);
          }
        },
        command.stage);
    walk_command(command);
  }
  void visit_operand(const Operand& operand) override {
    if (const auto* recall = std::get_if<Operand::Recall>(&operand.form)) count(recalls, recall->reg);
    walk_operand(operand);
  }

 private:
  // A push without a name, or with an empty one, is not counted: no "$.name" recall could refer to
  // it.
  static void count(Counts& counts, const std::optional<std::string>& name) {
    if (name && !name->empty()) ++counts[*name];
  }
  // Only references by name count; the other forms of a register reference are ignored.
  static void count(Counts& counts, const RegisterRef& reg) {
    if (const auto* name = std::get_if<RegisterRef::Name>(&reg.form)) ++counts[name->name];
  }
};

// The register names an argument hands the macro: its recalls, and a bare
// name (a text literal or a one-step path).
void argument_names(const Operand& argument, std::vector<std::string>& out) {
  // Recalls anywhere within the argument count as handed over, not just an argument that is a
  // recall as a whole.
  RegisterCounts recalls;
  register_use_counts(argument, recalls);
  for (auto& [name, count] : recalls) out.push_back(name);
  // A bare word can arrive as a text literal or as a path, so both are tried. The argument acc
  // hands over the name "acc".
  if (const auto* literal = std::get_if<Operand::Literal>(&argument.form)) {
    if (literal->value.is_text()) out.emplace_back(literal->value.text());
  } else if (const auto* path = std::get_if<Operand::Path>(&argument.form)) {
    const Branch& branch = path->branch;
    // More than one step, or a projection, makes the argument a real path instead of a bare name,
    // and it then hands over no name of its own.
    if (branch.elements.size() == 1 && !branch.projection) {
      if (const auto* step = std::get_if<Step>(&branch.elements.front().element)) {
        if (const auto* plain = std::get_if<NameTest::Literal>(&step->matcher.form)) out.push_back(plain->name);
      }
    }
  }
}

// One record per register the expansion pushes without being handed it.
void record_captures(ParserState& state, const std::string& name, const std::vector<std::string>& handed,
                     const RegisterCounter& counter) {
  for (const auto& [reg, count] : counter.pushes) {
    // A name the caller passed in is an invited capture, so it leaves no record and
    // check_macro_capture never sees it.
    if (std::find(handed.begin(), handed.end(), reg) != handed.end()) continue;
    const auto r = counter.recalls.find(reg);
    // The expansion's own recalls are stored beside the pushes so that they can be discounted
    // later. An expansion that pushes r twice and recalls it once gives the counts 2 and 1.
    state.capture_records.push_back(CaptureRecord{name, reg, count, r == counter.recalls.end() ? 0 : r->second});
  }
}

// The memo key of a call: where it stands, then what it runs (the same
// definition with the same written arguments), so that two calls that could
// share a position in different nested texts never share a run unless they
// are the same call.
std::string site_key(const ParserState& state, const Definition& definition, const FragmentCall& call) {
  // Call 7 inside a hole whose token stands at 4 gives "h4/7:", then the definition's address and
  // the arguments.
  std::string key = state.site_prefix;
  key += std::to_string(call.site);
  key += ':';
  // The address can serve as identity because the table holds boxes: lending an entry to a nested
  // state moves the box, not the definition.
  key += std::to_string(reinterpret_cast<std::uintptr_t>(&definition));
  for (const Box<Operand>& argument : call.arguments) {
    // The separator keeps argument boundaries visible, so that "ab", "c" and "a", "bc" give
    // different keys.
    key += '\x1f';
    key += unparse::write_operand(*argument);
  }
  return key;
}

// Duplicates are harmless, as the list is only searched.
std::vector<std::string> handed_names(const FragmentCall& call) {
  std::vector<std::string> names;
  for (const Box<Operand>& argument : call.arguments) argument_names(*argument, names);
  return names;
}

}  // namespace

// The release store pairs with the acquire load in macro_runner, so a thread that sees the pointer
// also sees whatever was set up before the installation. A later call replaces the earlier runner.
void install_macro_runner(MacroRunner runner) { g_runner.store(runner, std::memory_order_release); }
MacroRunner macro_runner() { return g_runner.load(std::memory_order_acquire); }

// Checks the arity, binds the arguments, runs the body or reuses an earlier run of the same call,
// and joins the resulting texts. It returns plain text: lexing, charging the budget and parsing
// are left to the three expand_macro_* functions, because each reads the text by a different
// grammar.
Result<std::string> expand_macro(ParserState& state, const Definition& definition, FragmentCall& call,
                                 bool branch_check) {
  const std::string& name = call.name;
  const std::size_t plain = definition.parameters.size();
  const std::size_t given = call.arguments.size();
  // With a rest parameter the plain count is a minimum, otherwise it is exact: two parameters take
  // exactly 2 arguments, or 2 and more with a rest. This must precede bind_macro, which indexes
  // the arguments unchecked.
  if (definition.rest_parameter ? given < plain : given != plain) {
    return perr("macro '&" + excerpt(name) + "' takes " + std::to_string(plain) +
                (definition.rest_parameter ? "+" : "") +
                " argument(s), got " + std::to_string(given));
  }
  Bindings bindings = bind_macro(definition, call);
  // A copy, because the substitution rewrites the query in place and the definition has to stay
  // intact for later calls.
  Query body = std::get<FragmentBody::MacroBody>(definition.body.kind).query;
  substitute_parameters(body, bindings.tables);

  // Refused before the run, so a data-aware body is never started without a dataset.
  if (definition.data_aware && state.dataset == nullptr) {
    return perr("macro '&" + excerpt(name) +
                "!' is data-aware: its expansion reads the dataset, so it needs an input (it cannot expand from "
                "query text alone)");
  }
  // Loaded once, so that the null test and the call below use the same pointer.
  const MacroRunner runner = macro_runner();
  if (runner == nullptr) {
    return fail(VeskoError::unsupported("macro '&" + excerpt(name) +
                                        "' cannot be expanded: running a macro body needs the query engine, which "
                                        "this build does not link"));
  }
  // Created on first use and then shared by pointer with the nested states, so a run stored while
  // reading an expansion is found again when the same text is parsed anew.
  if (!state.macro_runs) state.macro_runs = std::make_shared<MacroRuns>();
  std::string key = site_key(state, definition, call);
  auto known = state.macro_runs->by_site.find(key);
  if (known == state.macro_runs->by_site.end()) {
    // The dataset is handed over only for a data-aware macro; any other runs with null even when
    // the state has a dataset. A failed run is stored like a successful one, so asking for the
    // same call again returns the same error without running the body.
    auto ran = runner(body, bindings.arbor, definition.data_aware ? state.dataset : nullptr);
    known = state.macro_runs->by_site.emplace(std::move(key), std::move(ran)).first;
  }
  // A reference into the memo, so the result must not be moved from. The error below is copied for
  // that reason.
  const Result<MacroRun>& run = known->second;
  if (!run) return fail(VeskoError(run.error()));
  if (run->nodes) {
    return perr("macro '&" + excerpt(name) +
                "' must produce query text; its body returned nodes (project or interpolate)");
  }
  // Applies only when every one of several texts looks like a branch: "/a" and "/b" would join to
  // "/a /b" and read as one path. A single text or a mixed set passes.
  if (branch_check && run->texts.size() > 1 &&
      std::all_of(run->texts.begin(), run->texts.end(), [](const std::string& t) { return branch_shaped(t); })) {
    return expansion_error("macro '&" + excerpt(name) + "' expanded to " + std::to_string(run->texts.size()) +
                           " branch-shaped values; space-joined they would read as one path \xE2\x80\x94 join them "
                           "into a union (@| join(' || ')) or emit a single group");
  }
  std::string text;
  for (std::size_t i = 0; i < run->texts.size(); ++i) {
    if (i > 0) text += ' ';
    text += run->texts[i];
  }
  // Covers a run that gave no texts as well as one whose texts are all whitespace.
  if (blank(text)) return expansion_error("macro '&" + excerpt(name) + "' expanded to nothing");
  return text;
}

// Meant for the finished query, in which the expansions are already spliced. It finds registers
// pushed by a macro uninvited and recalled by the text around the call.
Result<void> check_macro_capture(const ParserState& state, const Query& query) {
  if (state.capture_records.empty()) return {};
  struct Folded {
    std::string macro;
    std::uint64_t pushes = 0;
    std::uint64_t inner_recalls = 0;
  };
  std::map<std::string, Folded, std::less<>> folded;
  for (const CaptureRecord& record : state.capture_records) {
    // Records are merged per register, since several calls may push the same one. try_emplace
    // keeps the macro of the first record, and that is the one the message names.
    auto [it, added] = folded.try_emplace(record.register_name, Folded{record.macro_name});
    it->second.pushes += record.push_count;
    it->second.inner_recalls += record.inner_recall_count;
  }
  RegisterCounter counter;
  counter.walk_query(query);
  const auto& recalls = counter.recalls;
  for (const auto& [reg, entry] : folded) {
    const auto r = recalls.find(reg);
    // The query's total includes the recalls that came from the expansions themselves, so only a
    // surplus betrays a recall from outside. If the expansions recall r once, a total of 1 is fine
    // and a total of 2 is an error.
    if (r == recalls.end() || r->second <= entry.inner_recalls) continue;
    return perr("macro '&" + excerpt(entry.macro) + "' pushes the register '." + excerpt(reg) +
                "', and the surrounding query recalls '$." +
                excerpt(reg) + "' \xE2\x80\x94 capture must be invited through an argument: pass '$." + excerpt(reg) +
                "' (or the bare name) to '&" + excerpt(entry.macro) + "', or rename the emitted push");
  }
  return {};
}

namespace detail {

// Reads the expansion as a query, for a call at a branch head or, with path_position, within a
// path. The steps run in a fixed order: expand, lex, charge, refuse pipelines, and only then lend
// the fragments and parse.
Result<Query> expand_macro_query(ParserState& state, const Definition& definition, FragmentCall& call,
                                 bool path_position) {
  const std::string& name = call.name;
  const std::vector<std::string> handed = handed_names(call);
  auto text = expand_macro(state, definition, call, true);
  if (!text) return fail(std::move(text.error()));
  auto lexed = lexer::lex_tokens(*text);
  if (!lexed) return in_expansion(name, *text, std::move(lexed.error()));
  // Charged before parsing, so an expansion over the budget is refused before any tree is built
  // from it.
  if (auto charged = charge_expansion(state, name, lexed->size()); !charged) return fail(std::move(charged.error()));
  // A leading "|" or "@" marks pipeline text, which only expand_macro_stage accepts. The position
  // decides which advice the message gives.
  if (!lexed->empty() && (lexed->front().kind() == TokenKind::Pipe || lexed->front().kind() == TokenKind::At)) {
    return expansion_error("macro '&" + excerpt(name) + "' expanded to a pipeline fragment ('" + excerpt(*text) +
                           "'); " +
                           (path_position ? "at path position it must expand to navigation steps"
                                          : "invoke it after a pipe"));
  }
  NestedState nested(state, definition, call, *lexed);
  ParserState& inner = nested.inner;
  // Within a path the expansion keeps the caller's group and bracket depths, as it is read in the
  // middle of them.
  if (!path_position) {
    // At a branch head the expansion is read as a query of its own.
    inner.paren_depth = 0;
    inner.bracket_depth = 0;
  }
  // This return, like the later ones, gives the lent fragments back through the destructor of
  // `nested`.
  if (inner.depth > kMaxNesting) return perr(nesting_message());
  auto query = parse_query(inner);
  if (!query) return in_expansion(name, *text, std::move(query.error()));
  // Counts only this expansion, before it is spliced into the caller's query, so the recalls
  // recorded are the expansion's own.
  RegisterCounter counter;
  counter.walk_query(*query);
  record_captures(state, name, handed, counter);
  return query;
}

// Reads the expansion as one whole expression. Unlike the query form it makes no test for a
// leading pipe; such text is left to the expression parser.
Result<Box<Operand>> expand_macro_operand(ParserState& state, const Definition& definition, FragmentCall& call) {
  const std::string& name = call.name;
  const std::vector<std::string> handed = handed_names(call);
  auto text = expand_macro(state, definition, call, true);
  if (!text) return fail(std::move(text.error()));
  auto lexed = lexer::lex_tokens(*text);
  if (!lexed) return in_expansion(name, *text, std::move(lexed.error()));
  if (auto charged = charge_expansion(state, name, lexed->size()); !charged) return fail(std::move(charged.error()));
  NestedState nested(state, definition, call, *lexed);
  ParserState& inner = nested.inner;
  if (inner.depth > kMaxNesting) return perr(nesting_message());
  auto expression = parse_expression(inner);
  if (!expression) return in_expansion(name, *text, std::move(expression.error()));
  // parse_expression ends with the expression, so any tokens after it would otherwise vanish
  // silently.
  if (!inner.at_end()) return perr("macro '&" + excerpt(name) + "' expanded to text with trailing content ('" +
                                   excerpt(*text) + "')");
  RegisterCounter counter;
  counter.operand(**expression);
  record_captures(state, name, handed, counter);
  return expression;
}

// Splices the expansion as pipeline commands after `pipe`, which is "|" or "@|".
Result<std::vector<Command>> expand_macro_stage(ParserState& state, const Definition& definition,
                                                FragmentCall& call, std::string_view pipe) {
  const std::string& name = call.name;
  const std::vector<std::string> handed = handed_names(call);
  // No branch check here: several texts are joined by spaces into one pipeline, and text that does
  // not begin with a pipe is refused below anyway.
  auto text = expand_macro(state, definition, call, false);
  if (!text) return fail(std::move(text.error()));
  auto lexed = lexer::lex_tokens(*text);
  if (!lexed) return in_expansion(name, *text, std::move(lexed.error()));
  if (auto charged = charge_expansion(state, name, lexed->size()); !charged) return fail(std::move(charged.error()));
  const bool piped = !lexed->empty() && (lexed->front().kind() == TokenKind::Pipe || lexed->front().kind() == TokenKind::At);
  if (!piped) {
    return perr("macro '&" + excerpt(name) + "' expanded to a query fragment ('" + excerpt(*text) +
                "'); invoke it at path position \xE2\x80\x94 or have the body emit a leading '| ' to splice as "
                "pipeline commands");
  }
  // Only the first token is looked at, and an "@" there is taken to open "@|". It is sure to
  // exist, because `piped` is false for an empty token list.
  const std::string_view expanded_pipe = lexed->front().kind() == TokenKind::Pipe ? "|" : "@|";
  // The emitted pipe has to match the one at the call: text starting with "| " after "@|" is
  // refused instead of being converted.
  if (expanded_pipe != pipe) {
    return perr("macro '&" + excerpt(name) + "' expanded to a '" + std::string(expanded_pipe) + "' pipeline ('" +
                excerpt(*text) +
                "') but was invoked with '" + std::string(pipe) + "'");
  }
  NestedState nested(state, definition, call, *lexed);
  ParserState& inner = nested.inner;
  // The stages start outside any bracket, while the caller's group depth stays in force.
  inner.bracket_depth = 0;
  if (inner.depth > kMaxNesting) return perr(nesting_message());
  auto commands = parse_pipeline(inner, false);
  if (!commands) return in_expansion(name, *text, std::move(commands.error()));
  // parse_pipeline stops quietly at the first token that begins no stage, so what remains has to
  // be caught here.
  if (!inner.at_end()) return perr("macro '&" + excerpt(name) + "' expanded to text with trailing content ('" +
                                   excerpt(*text) + "')");
  RegisterCounter counter;
  // The commands are not wrapped in a query, so each one is handed to the counter by itself.
  for (const Command& command : *commands) counter.command(command);
  record_captures(state, name, handed, counter);
  return commands;
}

}  // namespace detail

}  // namespace vesko::parser
