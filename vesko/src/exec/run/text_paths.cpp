#include "exec/run/text_paths.hpp"

#include <bit>
#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

#include "lexer/lexer.hpp"
#include "vesko-json/src/json_reader.hpp"

namespace vesko::run {

std::optional<QueryRecord> parse_plain_path(std::string_view text, const RunOptions& options) {
  auto lexed = lexer::lex(text);
  if (!lexed) return std::nullopt;
  for (const Token& t : lexed->tokens) {
    const auto kind = static_cast<TokenKind>(t.value.index());
    if (kind != TokenKind::Slash && kind != TokenKind::SlashSlash && kind != TokenKind::Name &&
        kind != TokenKind::ColonColon) {
      return std::nullopt;
    }
  }
  auto parsed = parse_query_over(text, {}, nullptr, options);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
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

struct PlainPath {
  std::vector<NameStep> steps;
  std::optional<std::string> member;  // the key a projection reads
};

// The one path, or nullopt when the query is of another shape.
std::optional<PlainPath> plain_path(const QueryRecord& record, const RunOptions& options) {
  const Query& q = record.query;
  if (!walks_names_only(record, options) || q.outer || q.branches.size() != 1) return std::nullopt;
  // walks_names_only keeps paths from the root or from where the run stands,
  // which is the root too.
  const Branch& path = q.branches.front();
  PlainPath plain;
  if (path.projection) {
    if (path.projection->kind != ProjectionKind::Property || !path.projection->key) return std::nullopt;
    plain.member = *path.projection->key;
  }
  // A bit per step and one for the root.
  if (path.elements.empty() || path.elements.size() > 63) return std::nullopt;
  for (const PathElement& e : path.elements) {
    const Step& step = std::get<Step>(e.element);
    if (step.leaf) return std::nullopt;
    NameStep s;
    if (step.axis.kind == AxisKind::Descendant) {
      // The step driver takes each context's matches in turn: contexts one
      // inside another (below a descendant step) give an order other than
      // the document's, which a walk of the text cannot give; and a member
      // read from nested nodes is known only after what they hold.
      if (&e != &path.elements.back() || plain.member) return std::nullopt;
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
    plain.steps.push_back(std::move(s));
  }
  return plain;
}

// Walks the names with, for each open node, the steps it completes (bit j:
// the node is reached by the first j steps; bit 0 the root) and the steps
// completed by it or any node above it, which a descendant step continues
// from. A node is a result when it completes the last step; each is met once,
// in document order, as the step driver gives them for this shape of path.
// With a projection a result is its member's value, known once the node is
// read; results are never nested then, so one value is pending at a time.
class StepWalk final : public json::NameVisitor {
 public:
  StepWalk(PlainPath path, TextResults& out) : path_(std::move(path)), out_(out) {
    for (std::size_t j = 0; j < path_.steps.size(); ++j) {
      const std::uint64_t bit = std::uint64_t{1} << (j + 1);
      (path_.steps[j].descendant ? descendant_ : child_) |= bit;
    }
    last_ = std::uint64_t{1} << path_.steps.size();
    open_.push_back(Open{1, 1, 0, false});
  }

  bool stopped() const { return stopped_; }
  bool declined() const { return declined_; }

  Heed enter(std::string_view key) override {
    if (open_.back().result) {
      // A member of a result: the first with the key is the one read.
      open_.push_back(Open{0, 0, text_.size(), false});
      if (found_ || key != *path_.member) return Heed::Skip;
      found_ = true;
      return Heed::Value;
    }
    return enter_with([&](const NameStep& s) { return s.any || s.name == key; }, [&] { lexer::append_step_name(text_, key); });
  }

  Heed enter(std::uint32_t index) override {
    if (open_.back().result) {
      // An array's elements are no members.
      open_.push_back(Open{0, 0, text_.size(), false});
      return Heed::Skip;
    }
    return enter_with([&](const NameStep& s) { return s.any || s.index == index; },
                      [&] {
                        char digits[16];
                        const auto r = std::to_chars(digits, digits + sizeof digits, index);
                        text_.append(digits, r.ptr);
                      });
  }

  void value(std::optional<Value> v) override {
    // A member holding an object, or an array holding one, reads as the
    // whole of it, which the document's own reading builds: the walk gives way.
    if (!v) declined_ = stopped_ = true;
    member_ = std::move(v);
  }

  void leave() override {
    if (open_.back().result && path_.member && !stopped_ &&
        !out_.value(member_ ? std::move(*member_) : Value::null())) {
      stopped_ = true;
    }
    open_.pop_back();
    text_.resize(open_.back().length);
  }

 private:
  struct Open {
    std::uint64_t reached;  // steps this node completes
    std::uint64_t above;    // steps it or a node above it completes
    std::size_t length;     // of the path up to this node
    bool result;            // a result whose member is read
  };

  // The steps a child may complete, given its parent's.
  std::uint64_t candidates(const Open& parent) const {
    return ((parent.reached << 1) & child_) | ((parent.above << 1) & descendant_);
  }

  template <class Matches, class Name>
  Heed enter_with(const Matches& matches, const Name& name) {
    const Open& parent = open_.back();
    std::uint64_t reached = 0;
    for (std::uint64_t c = candidates(parent); c != 0; c &= c - 1) {
      const int j = std::countr_zero(c);
      if (matches(path_.steps[static_cast<std::size_t>(j - 1)])) reached |= std::uint64_t{1} << j;
    }
    const bool result = (reached & last_) != 0;
    if (path_.member) {
      open_.push_back(Open{reached, parent.above | reached, text_.size(), result});
      if (!result) return !stopped_ && candidates(open_.back()) != 0 ? Heed::Names : Heed::Skip;
      found_ = false;
      member_.reset();
      // Its members' names tell which one is read.
      return stopped_ ? Heed::Skip : Heed::Names;
    }
    text_.push_back('/');
    name();
    open_.push_back(Open{reached, parent.above | reached, text_.size(), false});
    if (result && !stopped_ && !out_.path(text_)) stopped_ = true;
    // Below a node no step can be completed the names are not needed.
    return !stopped_ && candidates(open_.back()) != 0 ? Heed::Names : Heed::Skip;
  }

  PlainPath path_;
  TextResults& out_;
  std::uint64_t child_ = 0, descendant_ = 0, last_ = 0;
  std::vector<Open> open_;
  std::string text_;  // the open node's path, when paths are the results
  bool found_ = false;
  std::optional<Value> member_;
  bool stopped_ = false;
  bool declined_ = false;
};

}  // namespace

std::optional<TextRun> json_text_results(const QueryRecord& query, const RunOptions& options, std::string_view text,
                                         TextResults& out, std::string* wide) {
  std::optional<PlainPath> path = plain_path(query, options);
  if (!path) return std::nullopt;
  StepWalk walk(std::move(*path), out);
  const auto read = json::walk_json_names(text, walk, wide);
  if (walk.declined()) return std::nullopt;
  if (walk.stopped()) return TextRun::Stopped;
  return read ? TextRun::Done : TextRun::NotJson;
}

}  // namespace vesko::run
