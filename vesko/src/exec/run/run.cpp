#include "exec/run/run.hpp"
#include "exec/run/mounts.hpp"
#include "exec/run/generated.hpp"

#include <algorithm>
#include <chrono>

#include <unicode/uchar.h>

#include "error/failure.hpp"
#include "exec/commands/aggregate.hpp"
#include "exec/run/entry.hpp"
#include "exec/run/macro_run.hpp"
#include "lexer/lexer.hpp"
#include "parser/parser.hpp"
#include "number/number.hpp"
#include "encoding/utf8.hpp"

namespace vesko::run {

// ---- Options ----------------------------------------------------------------

KeyedHash::KeyedHash() {
  thread_local std::mt19937_64 engine{[] {
    std::random_device device;
    return (std::uint64_t{device()} << 32) ^ device();
  }()};
  k0 = engine();
  k1 = engine();
}

bool RunOptions::shell_permitted() const { return allow_shell; }

bool ResultSink::frequency(Value&& value, std::uint64_t n) {
  return this->value(stdlib::frequency_record(std::move(value), n));
}

bool ResultSink::number(double x, bool whole) {
  return value(whole ? Value::of_int(static_cast<std::int64_t>(x)) : Value::of_float(x));
}

RunOptions options_now() {
  RunOptions options;
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  if (ns >= 0) {
    options.now = Instant{ns / 1'000'000'000, static_cast<std::uint32_t>(ns % 1'000'000'000)};
  } else {
    options.now = Instant{-((-ns) / 1'000'000'000), 0};
  }
  return options;
}

// ---- The per-thread frames ---------------------------------------------------

namespace {

thread_local std::vector<RunFrame> t_stack;
thread_local std::optional<RunFrame> t_last;
thread_local bool t_borrowed = false;

// The frames are a single-borrow cell: code run under a borrow must not come
// back to the frames. Doing so is a programming error, reported as a fault.
class Borrow {
 public:
  Borrow() {
    if (t_borrowed) failure::raise_fault("run frames used again while borrowed");
    t_borrowed = true;
  }
  ~Borrow() { t_borrowed = false; }
  Borrow(const Borrow&) = delete;
  Borrow& operator=(const Borrow&) = delete;
};

void value_diagnostic(std::string message) { RunStack::set_diagnostic(std::move(message)); }

// Only a run on the stack is refused: the last frame's diagnostic was its
// popped run's.
bool value_run_refused() {
  if (t_stack.empty() || t_borrowed) return false;
  return t_stack.back().diagnostic.has_value();
}

// Diagnostics of the value layer go to the current frame of this thread.
void install_writer() {
  value::set_diagnostic_writer(&value_diagnostic);
  value::set_diagnostic_probe(&value_run_refused);
}

RunFrame& last_frame() {
  if (!t_last) {
    install_writer();
    t_last.emplace();
  }
  return *t_last;
}

template <class F>
decltype(auto) with_current(F&& f) {
  Borrow borrow;
  RunFrame& frame = t_stack.empty() ? last_frame() : t_stack.back();
  return f(frame);
}

template <class F>
decltype(auto) with_last(F&& f) {
  Borrow borrow;
  return f(last_frame());
}

}  // namespace

// What the outermost run on this thread has generated so far.
thread_local std::uint64_t t_generated = 0;

void RunStack::push(std::optional<RunOptions> options) {
  install_writer();
  Borrow borrow;
  if (t_stack.empty()) t_generated = 0;
  RunOptions chosen = options ? std::move(*options) : (t_stack.empty() ? RunOptions{} : t_stack.back().options);
  t_stack.emplace_back(std::move(chosen));
}

void RunStack::set_diagnostic(std::string message) {
  with_current([&](RunFrame& f) {
    if (!f.diagnostic) f.diagnostic = std::move(message);
  });
}

std::size_t RunStack::depth() { return t_stack.size(); }

void note_constant_operand(const void* operand) {
  with_current([&](RunFrame& f) { f.constants.try_emplace(operand); });
}

std::optional<std::vector<Value>>* constant_slot(const void* operand) {
  return with_current([&](RunFrame& f) -> std::optional<std::vector<Value>>* {
    if (f.constants.empty()) return nullptr;
    auto it = f.constants.find(operand);
    return it != f.constants.end() ? &it->second : nullptr;
  });
}

void note_row_condition(const void* condition) {
  with_current([&](RunFrame& f) { f.row_conditions.try_emplace(condition); });
}

std::optional<std::shared_ptr<const void>>* row_condition_slot(const void* condition) {
  return with_current([&](RunFrame& f) -> std::optional<std::shared_ptr<const void>>* {
    if (f.row_conditions.empty() || (!f.touches.empty() && !f.touches_dropped.back())) return nullptr;
    auto it = f.row_conditions.find(condition);
    return it != f.row_conditions.end() ? &it->second : nullptr;
  });
}

void push_frame(RunOptions options) { RunStack::push(std::move(options)); }

void pop_frame() {
  std::optional<RunFrame> popped;
  {
    Borrow borrow;
    if (t_stack.empty()) return;
    popped.emplace(std::move(t_stack.back()));
    t_stack.pop_back();
  }
  keep_last_frame(std::move(*popped));
}

void keep_last_frame(RunFrame frame) {
  // The previous occupant is dropped after the borrow ends: its cached
  // objects may run code of their own when released.
  std::optional<RunFrame> previous;
  {
    Borrow borrow;
    previous = std::move(t_last);
    t_last.emplace(std::move(frame));
  }
}

// ---- Options of the current frame ----------------------------------------------

RunOptions current_options() {
  return with_current([](RunFrame& f) { return f.options; });
}

std::optional<Instant> invocation_instant() {
  return with_current([](RunFrame& f) { return f.options.now; });
}

std::pair<bool, std::optional<Instant>> provenance_clock() {
  return with_current([](RunFrame& f) { return std::pair{f.options.elide_instants, f.options.now}; });
}

std::optional<std::uint64_t> quantifier_bound() {
  return with_current([](RunFrame& f) { return f.options.quantifier_bound; });
}

bool allow_shell() {
  // Outside a running query (the last frame's options) nothing is granted.
  Borrow borrow;
  return !t_stack.empty() && t_stack.back().options.shell_permitted();
}

std::optional<Value> source_decoding_metadata(std::string_view key) {
  if (key != "encoding" && key != "replaced") return std::nullopt;
  return with_current([&](RunFrame& f) -> std::optional<Value> {
    if (!f.options.source_decoding) return std::nullopt;
    if (key == "encoding") return Value::of_text(f.options.source_decoding->encoding);
    return Value::of_int(static_cast<std::int64_t>(f.options.source_decoding->replaced));
  });
}

std::chrono::milliseconds child_time_limit() {
  return with_current([](RunFrame& f) { return f.options.child_time_limit; });
}

std::shared_ptr<const Library> find_library(std::string_view name) {
  return with_current([&](RunFrame& f) -> std::shared_ptr<const Library> {
    for (const auto& lib : f.options.libraries) {
      if (lib && lib->name() == name) return lib;
    }
    return nullptr;
  });
}

std::optional<EnvironmentSpec> find_environment(std::string_view name) {
  return with_current([&](RunFrame& f) -> std::optional<EnvironmentSpec> {
    for (const EnvironmentSpec& e : f.options.environments) {
      if (e.name == name) return e;
    }
    return std::nullopt;
  });
}

std::optional<std::string> collation_locale() {
  return with_current([](RunFrame& f) { return f.options.locale; });
}

std::shared_ptr<const SentenceSplitter> text_splitter() {
  return with_current([](RunFrame& f) { return f.options.sentence_splitter; });
}

std::optional<NodeId> lookup_identity(std::string_view locator) {
  return with_current([&](RunFrame& f) -> std::optional<NodeId> {
    auto it = f.options.link_targets.find(locator);
    if (it == f.options.link_targets.end()) return std::nullopt;
    return it->second;
  });
}

// ---- Per-run caches ---------------------------------------------------------------

CachedObject cache_by_key(NodeId node) {
  return with_current([&](RunFrame& f) -> CachedObject {
    auto it = f.node_cache.find(node);
    return it == f.node_cache.end() ? nullptr : it->second;
  });
}

void node_cache_put(NodeId node, CachedObject object) {
  // Released objects are dropped after the borrow ends.
  std::vector<CachedObject> released;
  with_current([&](RunFrame& f) {
    if (f.node_cache.size() > kNodeCacheCap) {
      released.reserve(f.node_cache.size());
      for (auto& [id, obj] : f.node_cache) released.push_back(std::move(obj));
      f.node_cache.clear();
    }
    CachedObject& slot = f.node_cache[node];
    released.push_back(std::move(slot));
    slot = std::move(object);
  });
}

CachedObject cache_lookup(const std::shared_ptr<const void>& object, std::string_view name) {
  return with_current([&](RunFrame& f) -> CachedObject {
    // The probe key shares the object; the map's hasher and equality read only its address and name.
    auto it = f.named_cache.find(NamedKey{object, std::string(name)});
    return it == f.named_cache.end() ? nullptr : it->second;
  });
}

CachedObject named_cache_put(std::shared_ptr<const void> object, std::string name, CachedObject value) {
  return with_current([&](RunFrame& f) -> CachedObject {
    auto [it, inserted] = f.named_cache.try_emplace(NamedKey{std::move(object), std::move(name)}, nullptr);
    CachedObject previous = std::move(it->second);
    it->second = std::move(value);
    return previous;
  });
}

namespace {

CachedObject slot_get(OneSlot RunFrame::*slot, std::uint64_t k0, std::uint64_t k1) {
  return with_current([&](RunFrame& f) -> CachedObject {
    const OneSlot& s = f.*slot;
    if (s.key && (*s.key)[0] == k0 && (*s.key)[1] == k1) return s.object;
    return nullptr;
  });
}

void slot_put(OneSlot RunFrame::*slot, std::uint64_t k0, std::uint64_t k1, CachedObject object) {
  CachedObject released;
  with_current([&](RunFrame& f) {
    OneSlot& s = f.*slot;
    s.key = std::array<std::uint64_t, 2>{k0, k1};
    released = std::exchange(s.object, std::move(object));
  });
}

}  // namespace

CachedObject memo_slot_get(std::uint64_t k0, std::uint64_t k1) { return slot_get(&RunFrame::memo_slot, k0, k1); }
void memo_slot_put(std::uint64_t k0, std::uint64_t k1, CachedObject object) {
  slot_put(&RunFrame::memo_slot, k0, k1, std::move(object));
}
CachedObject index_slot_get(std::uint64_t k0, std::uint64_t k1) { return slot_get(&RunFrame::index_slot, k0, k1); }
void index_slot_put(std::uint64_t k0, std::uint64_t k1, CachedObject object) {
  slot_put(&RunFrame::index_slot, k0, k1, std::move(object));
}

// ---- Working stacks and the part number ------------------------------------------

void push_value(const Value& v) {
  with_current([&](RunFrame& f) { f.values.push_back(v); });
}

std::optional<Value> top_value() {
  return with_current([](RunFrame& f) -> std::optional<Value> {
    if (f.values.empty()) return std::nullopt;
    return f.values.back();
  });
}

void pop_value() {
  std::optional<Value> released;
  with_current([&](RunFrame& f) {
    if (f.values.empty()) return;
    released.emplace(std::move(f.values.back()));
    f.values.pop_back();
  });
}

void push_scratch() {
  with_current([](RunFrame& f) {
    f.touches.emplace_back();
    f.touches_dropped.push_back(false);
  });
}

void push_dropped_scratch() {
  with_current([](RunFrame& f) {
    f.touches.emplace_back();
    f.touches_dropped.push_back(true);
  });
}

std::optional<TouchedNodes> take_scratch() {
  return with_current([](RunFrame& f) -> std::optional<TouchedNodes> {
    if (f.touches.empty()) return std::nullopt;
    TouchedNodes top = std::move(f.touches.back());
    f.touches.pop_back();
    f.touches_dropped.pop_back();
    return top;
  });
}

void touch_node(NodeId node) {
  with_current([&](RunFrame& f) {
    if (!f.touches.empty() && !f.touches_dropped.back()) f.touches.back().push_unique(node, f.part);
  });
}

void touch_nodes(const BareNodeList& nodes) {
  with_current([&](RunFrame& f) {
    if (!f.touches.empty() && !f.touches_dropped.back()) f.touches.back().extend_unique(nodes);
  });
}

std::uint32_t current_part() {
  return with_current([](RunFrame& f) { return f.part; });
}

void set_part(std::uint32_t base, std::uint32_t index) {
  with_current([&](RunFrame& f) { f.part = base + index + 1; });
}

// ---- Diagnostics and external references -------------------------------------------

void note_diagnostic(std::string message) { RunStack::set_diagnostic(std::move(message)); }

bool charge_generated(std::uint64_t bytes, std::string_view what) {
  if (bytes > kGeneratedBytesLimit - t_generated) {
    std::string message(what);
    message += ": the values one run generates would exceed ";
    message += std::to_string(kGeneratedBytesLimit);
    message += " bytes";
    note_diagnostic(std::move(message));
    return false;
  }
  t_generated += bytes;
  return true;
}

bool has_diagnostic() {
  return with_current([](RunFrame& f) { return f.diagnostic.has_value(); });
}

void note_external_ref(std::string locator) {
  with_current([&](RunFrame& f) { f.external_refs.insert(std::move(locator)); });
}

std::optional<std::string> take_diagnostic() {
  return with_last([](RunFrame& f) { return std::exchange(f.diagnostic, std::nullopt); });
}

std::vector<std::string> take_external_refs() {
  return with_last([](RunFrame& f) {
    std::vector<std::string> out;
    out.reserve(f.external_refs.size());
    while (!f.external_refs.empty()) out.push_back(std::move(f.external_refs.extract(f.external_refs.begin()).value()));
    return out;
  });
}

// ---- Small helpers --------------------------------------------------------------------

namespace {

bool is_space_at(std::string_view s, std::size_t i, std::size_t& next) {
  next = i;
  const char32_t c = utf8::next(s, next);
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

std::string_view trim_unicode(std::string_view s) {
  std::size_t b = 0;
  std::size_t next = 0;
  while (b < s.size() && is_space_at(s, b, next)) b = next;
  std::size_t e = s.size();
  while (e > b) {
    std::size_t start = e - 1;
    while (start > b && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    if (!is_space_at(s, start, next)) break;
    e = start;
  }
  return s.substr(b, e - b);
}

}  // namespace

Value cell_value(std::string_view text) {
  const std::string_view trimmed = trim_unicode(text);
  if (trimmed.empty()) return Value::null();
  if (auto n = number::parse_number(trimmed)) return std::move(*n);
  return Value::of_text(trimmed);
}

Result<QueryRecord> parse_query_over(std::string_view text, std::span<const Box<Definition>> definitions,
                                     const Adapter* dataset, const RunOptions& options) {
  FrameGuard frame(options);
  parser::install_macro_runner(&run_macro);
  auto lexed = lexer::lex(text);
  if (!lexed) return fail(std::move(lexed.error()));
  std::vector<Box<Definition>> defs(definitions.begin(), definitions.end());
  parser::WideLiteralWatch wide;
  auto parsed = parser::parse(lexed->tokens, std::span<const Span>(lexed->spans), std::move(defs), dataset);
  if (!parsed) return fail(std::move(parsed.error()));
  QueryRecord record{std::move(*parsed), std::nullopt, {}};
  record.names_no_commands = names_no_commands(record.query);
  if (std::string said = wide.warning(); !said.empty()) record.warnings.push_back(std::move(said));
  return record;
}

std::shared_ptr<const QueryRecord> ParseCache::find(std::string_view text) {
  for (std::size_t i = entries_.size(); i-- > 0;) {
    if (entries_[i].first != text) continue;
    std::shared_ptr<const QueryRecord> query = entries_[i].second;
    std::rotate(entries_.begin() + static_cast<std::ptrdiff_t>(i), entries_.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                entries_.end());
    return query;
  }
  return nullptr;
}

void ParseCache::keep(std::string_view text, std::shared_ptr<const QueryRecord> query) {
  if (text.size() > kLongestText) return;
  if (entries_.size() == kEntries) entries_.erase(entries_.begin());
  entries_.emplace_back(std::string(text), std::move(query));
}

Result<std::shared_ptr<const QueryRecord>> parse_query_kept_over(std::string_view text, const Adapter* dataset,
                                                            const RunOptions& options, ParseCache* cache) {
  if (cache != nullptr) {
    if (std::shared_ptr<const QueryRecord> kept = cache->find(text)) return kept;
  }
  const std::uint64_t runs = macro_runs_begun();
  auto parsed = parse_query_over(text, {}, dataset, options);
  if (!parsed) return fail(std::move(parsed.error()));
  auto query = std::make_shared<const QueryRecord>(std::move(*parsed));
  if (cache != nullptr && macro_runs_begun() == runs) cache->keep(text, query);
  return query;
}

bool walks_names_only(const QueryRecord& query, const RunOptions& options) {
  const Query& q = query.query;
  if (query.table_request || options.budget || options.report_plan) return false;
  if (!q.joins.empty() || !q.pipeline.empty() || q.branches.empty()) return false;
  for (const Branch& path : q.branches) {
    if (path.expression_head) return false;
    if (!std::holds_alternative<PathStart::Root>(path.start.form) &&
        !std::holds_alternative<PathStart::Relative>(path.start.form)) {
      return false;
    }
    for (const PathElement& e : path.elements) {
      const auto* step = std::get_if<Step>(&e.element);
      if (step == nullptr || !step->predicates.empty() || !step->traits.empty() || !step->labels.empty() ||
          step->axis.reach != Reach::None || std::holds_alternative<NameTest::Dot>(step->matcher.form)) {
        return false;
      }
      const AxisKind k = step->axis.kind;
      if (k != AxisKind::Child && k != AxisKind::Descendant && k != AxisKind::Universal) return false;
    }
  }
  return true;
}

bool reads_names_only(const QueryRecord& query, const RunOptions& options) {
  const std::vector<Branch>& paths = query.query.branches;
  return walks_names_only(query, options) &&
         std::none_of(paths.begin(), paths.end(), [](const Branch& path) { return path.projection.has_value(); });
}

}  // namespace vesko::run
