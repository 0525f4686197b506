#pragma once
// The run frame: the per-run state every part of the evaluator reaches
// without passing it down (options, caches, the value and touched-node
// stacks, the part number, external references and the first diagnostic).
//
// Frames live on a per-thread stack. A popped frame moves into the thread's
// last-frame slot, where the entry point collects its outcome; with no run
// active that slot is the current frame, so every accessor always has a
// frame to act on. Push and pop are paired by FrameGuard.
//
// The frames are a single-borrow cell: code run under a borrow (hashing, a
// library's name) must not come back to them. The value layer's diagnostic
// writer is installed per thread and writes to the current frame. Caches keyed
// by object identity hold the object (`run::NamedKey`) or key by identities
// never reused (`Value::list_serial`), never by bare address.
//
// The module `run/` holds this frame and:
//
// - the entry points (`entry.hpp`: `run::parse_query`, `run::run_query` and
//   `run::execute_plan`, written once as templates over the document type in
//   `entry_impl.hpp` and compiled once per built-in kind, each in its own
//   `entry_<kind>.cpp` with a `VESKO_DECLARE_ENTRY_POINTS` line; a new
//   document kind adds none and runs through `BoxedAdapter`, in
//   `entry_boxed.cpp`). `parse_query` lends the document to
//   `run::parse_query_over` (in `run.cpp`), the one parse of a query text,
//   which a plain path read with no input calls with no dataset. `run_query`
//   keeps a fixed order: mount and shell checks, the plan (only for a budget
//   or a plan report), the budget check, the run, then a kept diagnostic
//   becomes a `Refused` error. `run::run_query_into` hands the results to a
//   `run::ResultSink` as they are made, so the module builds the Python list
//   of `run` and of `Document.nodes`/`values`/`value` as they come; with a
//   pipeline the sink is fed from the finished result list. A sink that writes
//   values as result lines says so (`takes_lines`), and a producer that can
//   write those lines itself (melt over records of node properties) hands it
//   the lines, making no value per result. `reads_names_only`: a query whose
//   run reads only the document's shape and names, before which a JSON input's
//   text may go; `walks_names_only`: the same whatever the paths read of the
//   nodes they reach.
// - the results of a plain path over JSON text with no document
//   (`text_paths.hpp`: `parse_plain_path`, a query of '/', '//', names and
//   '::' read with no input, and `json_text_results`, child steps and a last
//   descendant step matched as the text is read, in the step driver's order,
//   or one member read from each node reached).
// - the run options (`run_options.hpp`: the mounted `Library` interface with
//   name, usability, call check, `resolve` of a command's options and `call`;
//   the child time limit; `allow_shell`, the only grant of `sh(...)`, read
//   only inside a running query), and the mounts (`mounts.hpp`).
// - the parse-time runs of macro bodies over the two groves (`macro_run.hpp`:
//   `run_plan_constant`, `run_macro`; the groves' entries in
//   `entry_query_grove.cpp` and `entry_macro_grove.cpp`, and in
//   `entry_tree_macro_grove.cpp` the macro grove over an input whose children
//   form a tree, seen through `LentAdapter` as a tree itself).
// - the preparation of a parsed query for the table entry (`prepare.hpp`:
//   `query::take_closing_table`).
//
// It is the top of the engine: it may call `exec/commands/` (the
// not-yet-supported checks), `exec/context/`, `exec/correlate/`, the core
// (`lexer/`, `parser/`, `plan/`, `reflect/` and below) and the document
// packages it is compiled for (`lib/vesko-json`, `lib/vesko-xml`,
// `lib/vesko-csv`, `lib/vesko-html`).

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "adapter/adapter.hpp"
#include "exec/context/node_list.hpp"
#include "exec/run/run_options.hpp"
#include "value/value.hpp"

namespace vesko::run {

// An open measurement of which nodes an evaluation reads: at most eight
// distinct references, the rest counted (saturating).
using TouchedNodes = BareNodeList;

// What the per-run caches hold: any reference-counted object.
using CachedObject = std::shared_ptr<void>;

// The caches key objects by identity. The key holds the object, so its
// address cannot be reused by another object while the entry lives.
struct NamedKey {
  std::shared_ptr<const void> object;
  std::string name;
};
struct NamedKeyHash {
  KeyedHash keys;
  std::size_t operator()(const NamedKey& k) const {
    SipHasher13 h(keys.k0, keys.k1);
    const auto address = reinterpret_cast<std::uintptr_t>(k.object.get());
    h.update(&address, sizeof address);
    h.update(k.name);
    return static_cast<std::size_t>(h.finish());
  }
};
struct NamedKeyEqual {
  bool operator()(const NamedKey& a, const NamedKey& b) const {
    return a.object.get() == b.object.get() && a.name == b.name;
  }
};

// A one-entry cache. Its two key words are identities their users never
// reuse within a frame's life (serials, node ids), not addresses.
struct OneSlot {
  std::optional<std::array<std::uint64_t, 2>> key;
  CachedObject object;
};

inline constexpr std::size_t kNodeCacheCap = 65535;

struct RunFrame {
  RunOptions options;
  std::vector<Value> values;
  std::vector<TouchedNodes> touches;
  // Per gathering scope: whether what it gathers is dropped.
  std::vector<bool> touches_dropped;
  std::optional<std::string> diagnostic;
  std::unordered_map<NamedKey, CachedObject, NamedKeyHash, NamedKeyEqual> named_cache;
  std::unordered_map<NodeId, CachedObject, KeyedHash> node_cache;
  std::set<std::string, std::less<>> external_refs;
  OneSlot memo_slot;
  OneSlot index_slot;
  // The context-free operands of the query the frame runs
  // (exec/operand/constants.hpp), noted when the run starts and each given
  // its values at its first evaluation. The keys are nodes of that query,
  // which outlives the frame; no other operand is ever entered.
  std::unordered_map<const void*, std::optional<std::vector<Value>>> constants;
  // The step conditions of that query, each laid out at its first use
  // (exec/operand/row_condition.hpp); keyed as the constants are.
  std::unordered_map<const void*, std::optional<std::shared_ptr<const void>>> row_conditions;
  std::uint32_t part = 0;

  RunFrame() = default;
  explicit RunFrame(RunOptions opts) : options(std::move(opts)) {}
  RunFrame(RunFrame&&) = default;
  RunFrame& operator=(RunFrame&&) = default;
};

// ---- The per-thread stack --------------------------------------------------

struct RunStack {
  // Pushes a frame with the options given, or, when absent, a copy of the
  // innermost frame's options (defaults on an empty stack; the last frame is
  // never inherited from).
  static void push(std::optional<RunOptions> options);
  // Keeps the message when the current frame has no diagnostic yet.
  static void set_diagnostic(std::string message);
  // Frames on the calling thread's stack.
  static std::size_t depth();
};

void push_frame(RunOptions options);
// Moves the innermost frame into the last-frame slot; nothing on an empty stack.
void pop_frame();
// Replaces the last frame (the previous one is dropped).
void keep_last_frame(RunFrame frame);

// Pushes on construction and pops on destruction, so every path pops.
class FrameGuard {
 public:
  explicit FrameGuard(std::optional<RunOptions> options) { RunStack::push(std::move(options)); }
  ~FrameGuard() { pop_frame(); }
  FrameGuard(const FrameGuard&) = delete;
  FrameGuard& operator=(const FrameGuard&) = delete;
};

// ---- Options of the current frame -------------------------------------------

// ---- Context-free operands of the running query --------------------------------

void note_constant_operand(const void* operand);
// The slot of a noted operand (empty until its first evaluation fills it);
// null for any other operand.
std::optional<std::vector<Value>>* constant_slot(const void* operand);

// ---- Step conditions of the running query, laid out for many candidates ----------

void note_row_condition(const void* condition);
// The slot of a noted condition (empty until its first use fills it, null
// after for one not laid out); null for any other condition, and while the
// nodes read are gathered into a touch list.
std::optional<std::shared_ptr<const void>>* row_condition_slot(const void* condition);

RunOptions current_options();
std::optional<Instant> invocation_instant();
// elide_instants and now.
std::pair<bool, std::optional<Instant>> provenance_clock();
// Absent when the options set none; callers then use the document's own bound.
std::optional<std::uint64_t> quantifier_bound();
// Whether sh(...) may run: only inside a running query whose options allow it.
bool allow_shell();
std::chrono::milliseconds child_time_limit();
std::shared_ptr<const Library> find_library(std::string_view name);
std::optional<EnvironmentSpec> find_environment(std::string_view name);
std::optional<std::string> collation_locale();
std::shared_ptr<const SentenceSplitter> text_splitter();
std::optional<NodeId> lookup_identity(std::string_view locator);
// The root's "encoding" or "replaced" metadata from the run's source
// decoding; none for another key or a source not decoded from bytes.
std::optional<Value> source_decoding_metadata(std::string_view key);

// ---- Per-run caches -----------------------------------------------------------

CachedObject cache_by_key(NodeId node);
// Clears the whole cache first when it holds more than 65,535 entries.
void node_cache_put(NodeId node, CachedObject object);
CachedObject cache_lookup(const std::shared_ptr<const void>& object, std::string_view name);
// Returns the entry it replaced, if any.
CachedObject named_cache_put(std::shared_ptr<const void> object, std::string name, CachedObject value);
CachedObject memo_slot_get(std::uint64_t k0, std::uint64_t k1);
void memo_slot_put(std::uint64_t k0, std::uint64_t k1, CachedObject object);
CachedObject index_slot_get(std::uint64_t k0, std::uint64_t k1);
void index_slot_put(std::uint64_t k0, std::uint64_t k1, CachedObject object);

// ---- Working stacks and the part number --------------------------------------

void push_value(const Value& v);
std::optional<Value> top_value();
void pop_value();
void push_scratch();
// A gathering scope whose nodes nobody reads: closing it gives an empty set,
// so what is evaluated inside records nothing (and conditions may be read
// through their layouts, which record nothing).
void push_dropped_scratch();
std::optional<TouchedNodes> take_scratch();
void touch_node(NodeId node);
void touch_nodes(const BareNodeList& nodes);
std::uint32_t current_part();
// Sets the part number to base + index + 1 (32 bits, wrapping).
void set_part(std::uint32_t base, std::uint32_t index);

// ---- Diagnostics and external references -------------------------------------

void note_diagnostic(std::string message);
// Whether the current frame already keeps a diagnostic (its run is refused,
// so costly work whose only outcome is another diagnostic can be skipped).
bool has_diagnostic();
void note_external_ref(std::string locator);
// Both act on the last frame, right after the run's frame was popped into it.
std::optional<std::string> take_diagnostic();
std::vector<std::string> take_external_refs();

// ---- Small helpers -------------------------------------------------------------

// A table cell's text as a value: trimmed; empty is Null; a number; else the text.
Value cell_value(std::string_view text);

}  // namespace vesko::run
