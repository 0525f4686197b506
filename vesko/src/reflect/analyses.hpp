#pragma once
// Read-only questions about a piece of a parsed query, all answered by one
// walk of the syntax tree. An analysis is a SyntaxVisitor that keeps its
// answer and replaces some of the three hooks; a hook that is not replaced
// walks into the node's children.
//
// The walk keeps its pending nodes on a work list instead of the call stack:
// a hook that walks a node schedules the node's children, which are visited
// before the node's later siblings, so the order is that of a depth-first
// walk while operator chains of any depth cost no stack. The list lives
// inside the visitor for the usual sizes, so the flag analyses do not
// allocate unless a piece is unusually wide or deep.
//
// This header depends on the syntax tree only: the parser includes it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ast/ast.hpp"

namespace vesko::reflect {

class SyntaxVisitor {
 public:
  SyntaxVisitor() = default;
  SyntaxVisitor(const SyntaxVisitor&) = delete;
  SyntaxVisitor& operator=(const SyntaxVisitor&) = delete;
  virtual ~SyntaxVisitor() = default;

  // Joined parts, then branches, then the pipeline.
  void walk_query(const Query& query);
  // A node-id start's operand, then the steps.
  void walk_path(const Branch& path);
  void walk_predicate(const Predicate& condition);
  // The children of one path element.
  void walk_step(const PathElement& step);
  void walk_command(const Command& command);
  void walk_operand(const Operand& operand);

 protected:
  virtual void visit_step(const PathElement& step) { walk_step(step); }
  virtual void visit_command(const Command& command) { walk_command(command); }
  virtual void visit_operand(const Operand& operand) { walk_operand(operand); }
  virtual void visit_predicate(const Predicate& condition) { walk_predicate(condition); }

 private:
  enum class Kind : std::uint8_t { Query, Path, Predicate, Step, Command, Operand };
  struct Pending {
    Kind kind;
    const void* node;
  };

  // Starts a batch of children; `finish` puts them in visiting order and,
  // at the outermost call, runs the walk to its end.
  std::size_t begin() const { return size_; }
  void finish(std::size_t first);
  void push(Kind kind, const void* node);
  template <class T>
  void push_box(Kind kind, const Box<T>& box) {
    if (box) push(kind, box.get());
  }
  void schedule_query(const Query& query);
  void schedule_path(const Branch& path);
  void schedule_predicate(const Predicate& condition);
  void schedule_step(const PathElement& step);
  void schedule_command(const Command& command);
  void schedule_operand(const Operand& operand);
  Pending* data() { return heap_.empty() ? inline_.data() : heap_.data(); }

  static constexpr std::size_t kInline = 48;
  std::array<Pending, kInline> inline_{};
  std::vector<Pending> heap_;  // used instead of inline_ once that is full
  std::size_t size_ = 0;
  bool running_ = false;
};

// Whether the piece reads the capsa's context: a recall, the topic, the
// captures, the ordinal, a numbered capture, an outer operand, or a path
// that starts at a mark.
class ContextProbe : public SyntaxVisitor {
 public:
  bool found = false;

 protected:
  void visit_step(const PathElement& step) override;
  void visit_command(const Command& command) override;
  void visit_operand(const Operand& operand) override;
};

// The highest k of a "$$k" reference to a joined expression; 0 when none.
class JoinReferenceMax : public SyntaxVisitor {
 public:
  std::uint64_t highest = 0;

 protected:
  void visit_operand(const Operand& operand) override;
};

// One "prefix:name" call of a named or aggregate stage.
struct LibraryCall {
  std::string name;  // prefix, colon and function name
  std::vector<Box<CommandArg>> args;
  bool aggregate = false;  // written after "@|"
};

// Every library call, nested ones included, in walk order.
class LibraryCallCollector : public SyntaxVisitor {
 public:
  std::vector<LibraryCall> calls;

 protected:
  void visit_command(const Command& command) override;
};

// Whether a stage named exactly "sh" occurs anywhere.
class ShellProbe : public SyntaxVisitor {
 public:
  bool found = false;

 protected:
  void visit_step(const PathElement& step) override;
  void visit_command(const Command& command) override;
  void visit_operand(const Operand& operand) override;
};

// The node a joined expression is bound to in one combination; absent for
// an optional expression that matched nothing.
using JoinBinding = std::optional<std::uint64_t>;

// Whether a condition names a joined expression whose binding is absent.
// The commands of a piped operand are not examined, nor sub-queries of steps.
class AbsentBindingProbe : public SyntaxVisitor {
 public:
  explicit AbsentBindingProbe(std::span<const JoinBinding> bindings) : bindings_(bindings) {}
  bool found = false;

 protected:
  void visit_step(const PathElement& step) override;
  void visit_command(const Command& command) override;
  void visit_operand(const Operand& operand) override;

 private:
  std::span<const JoinBinding> bindings_;
};

// The properties "::name" of the current node a stage reads, each once, in
// first-found order. Sub-query stages are not entered; sub-queries of steps are.
class PropertyReadCollector : public SyntaxVisitor {
 public:
  std::vector<std::string> names;

 protected:
  void visit_command(const Command& command) override;
  void visit_operand(const Operand& operand) override;
};

// Whether a stage reads peer registers or the capsae list; sub-queries are
// not entered.
class PeerProbe : public SyntaxVisitor {
 public:
  bool found = false;

 protected:
  void visit_step(const PathElement& step) override;
  void visit_command(const Command& command) override;
  void visit_operand(const Operand& operand) override;
};

// Whether a path starts at a mark (any of the mark anchors).
bool starts_at_mark(const PathStart& start);

}  // namespace vesko::reflect
