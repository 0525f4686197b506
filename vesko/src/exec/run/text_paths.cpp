#include "exec/run/text_paths.hpp"

#include <bit>
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "exec/run/run.hpp"
#include "lexer/lexer.hpp"
#include "parser/parser.hpp"

namespace vesko::run {

std::optional<QueryRecord> parse_plain_path(std::string_view text, const RunOptions& options) {
  FrameGuard frame(options);
  auto lexed = lexer::lex(text);
  if (!lexed) return std::nullopt;
  for (const Token& t : lexed->tokens) {
    const auto kind = static_cast<TokenKind>(t.value.index());
    if (kind != TokenKind::Slash && kind != TokenKind::SlashSlash && kind != TokenKind::Name) return std::nullopt;
  }
  auto parsed = parser::parse(lexed->tokens, std::span<const Span>(lexed->spans), {}, nullptr);
  if (!parsed) return std::nullopt;
  return QueryRecord{std::move(*parsed), std::nullopt};
}

namespace {

// One step as the walk tests it: a name (and the array index it spells, if
// it spells one as the document writes indices), or any name.
struct NameStep {
  bool descendant = false;
  bool any = false;
  std::string name;
  std::optional<std::uint32_t> index;
};

// The steps of the one path, or nullopt when the query is of another shape.
std::optional<std::vector<NameStep>> name_steps(const QueryRecord& record, const RunOptions& options) {
  const Query& q = record.query;
  if (!reads_names_only(record, options) || q.outer || q.branches.size() != 1) return std::nullopt;
  const Branch& path = q.branches.front();
  // A run starts from the root, where a path written from where it stands
  // starts too.
  if (!std::holds_alternative<PathStart::Root>(path.start.form) &&
      !std::holds_alternative<PathStart::Relative>(path.start.form)) {
    return std::nullopt;
  }
  // A bit per step and one for the root.
  if (path.elements.empty() || path.elements.size() > 63) return std::nullopt;
  std::vector<NameStep> steps;
  for (const PathElement& e : path.elements) {
    const Step& step = std::get<Step>(e.element);
    if (step.leaf) return std::nullopt;
    NameStep s;
    if (step.axis.kind == AxisKind::Descendant) {
      // The step driver takes each context's matches in turn: contexts one
      // inside another (below a descendant step) give an order other than
      // the document's, which a walk of the text cannot give.
      if (&e != &path.elements.back()) return std::nullopt;
      s.descendant = true;
    } else if (step.axis.kind != AxisKind::Child) {
      return std::nullopt;
    }
    if (const auto* lit = std::get_if<NameTest::Literal>(&step.matcher.form)) {
      s.name = lit->name;
      std::uint32_t n = 0;
      const auto r = std::from_chars(s.name.data(), s.name.data() + s.name.size(), n);
      // The document spells an index without sign or leading zeros.
      const bool spelled = r.ec == std::errc() && r.ptr == s.name.data() + s.name.size() &&
                           (s.name.size() == 1 || s.name.front() != '0');
      if (spelled) s.index = n;
    } else if (std::holds_alternative<NameTest::Any>(step.matcher.form)) {
      s.any = true;
    } else {
      return std::nullopt;
    }
    steps.push_back(std::move(s));
  }
  return steps;
}

// Walks the names with, for each open node, the steps it completes (bit j:
// the node is reached by the first j steps; bit 0 the root) and the steps
// completed by it or any node above it, which a descendant step continues
// from. A node is a result when it completes the last step; each is met once,
// in document order, as the step driver gives them.
class StepWalk final : public json::NameVisitor {
 public:
  StepWalk(std::vector<NameStep> steps, PathLines& out) : steps_(std::move(steps)), out_(out) {
    for (std::size_t j = 0; j < steps_.size(); ++j) {
      const std::uint64_t bit = std::uint64_t{1} << (j + 1);
      (steps_[j].descendant ? descendant_ : child_) |= bit;
    }
    last_ = std::uint64_t{1} << steps_.size();
    open_.push_back(Open{1, 1, 0});
  }

  bool stopped() const { return stopped_; }

  bool enter(std::string_view key) override {
    return enter_with([&](const NameStep& s) { return s.any || s.name == key; },
                      [&] { path_.append(key); });
  }

  bool enter(std::uint32_t index) override {
    return enter_with([&](const NameStep& s) { return s.any || s.index == index; },
                      [&] {
                        char digits[16];
                        const auto r = std::to_chars(digits, digits + sizeof digits, index);
                        path_.append(digits, r.ptr);
                      });
  }

  void leave() override {
    open_.pop_back();
    path_.resize(open_.back().length);
  }

 private:
  struct Open {
    std::uint64_t reached;  // steps this node completes
    std::uint64_t above;    // steps it or a node above it completes
    std::size_t length;     // of the path up to this node
  };

  // The steps a child may complete, given its parent's.
  std::uint64_t candidates(const Open& parent) const {
    return ((parent.reached << 1) & child_) | ((parent.above << 1) & descendant_);
  }

  template <class Matches, class Name>
  bool enter_with(const Matches& matches, const Name& name) {
    const Open& parent = open_.back();
    std::uint64_t reached = 0;
    for (std::uint64_t c = candidates(parent); c != 0; c &= c - 1) {
      const int j = std::countr_zero(c);
      if (matches(steps_[static_cast<std::size_t>(j - 1)])) reached |= std::uint64_t{1} << j;
    }
    path_.push_back('/');
    name();
    const Open here{reached, parent.above | reached, path_.size()};
    open_.push_back(here);
    if ((reached & last_) != 0 && !stopped_ && !out_.line(path_)) stopped_ = true;
    // Below a node no step can be completed the names are not needed.
    return !stopped_ && candidates(here) != 0;
  }

  std::vector<NameStep> steps_;
  PathLines& out_;
  std::uint64_t child_ = 0, descendant_ = 0, last_ = 0;
  std::vector<Open> open_;
  std::string path_;
  bool stopped_ = false;
};

}  // namespace

std::optional<TextPaths> json_text_paths(const QueryRecord& query, const RunOptions& options, std::string_view text,
                                         PathLines& out) {
  std::optional<std::vector<NameStep>> steps = name_steps(query, options);
  if (!steps) return std::nullopt;
  StepWalk walk(std::move(*steps), out);
  const auto read = json::walk_json_names(text, walk);
  if (walk.stopped()) return TextPaths::Stopped;
  return read ? TextPaths::Done : TextPaths::NotJson;
}

}  // namespace vesko::run
