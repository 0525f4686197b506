#include "query_run.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "binding.hpp"
#include "plan/budget.hpp"
#include "exec/run/run_options.hpp"
#include "exec/run/text_paths.hpp"
#include "plan/plan.hpp"
#include "pyvalue.hpp"
#include "error/interrupt.hpp"
#include "platform/system_memory.hpp"
#include "vesko-json/src/json_lines_pieces.hpp"
#include "vesko-lines/src/lines_adapter.hpp"

namespace vesko::value {

std::string result_line(const Value& v) {
  switch (v.kind()) {
    case ValueKind::List:
    case ValueKind::Record: return to_json(v);
    case ValueKind::Table: return table_literal_lines(v.table());
    default: return display_text(v);
  }
}

}  // namespace vesko::value

namespace vesko::pymodule {

bool boxed_engine() {
  // Read once: the benchmark of the two roads sets it for a whole process.
  static const bool boxed = [] {
    const char* v = std::getenv("VESKO_BOXED_ENGINE");
    return v != nullptr && std::string_view(v) == "1";
  }();
  return boxed;
}

namespace {

template <class F>
auto with_adapter(const DocumentKind& document, F&& f) {
  return std::visit([&](const auto& adapter) { return f(adapter); }, document);
}

// The query's parse, read again from the document's cache when it holds one.
template <class Doc>
std::expected<std::shared_ptr<const run::QueryRecord>, std::string> parse_for(const Doc& doc, std::string_view query,
                                                                              const run::RunOptions& options,
                                                                              run::ParseCache* cache = nullptr) {
  auto parsed =
      on_engine(engine_doc(doc), [&](const auto& d) { return run::parse_query_kept(query, d, options, cache); });
  if (!parsed) return std::unexpected(parsed.error().to_string());
  if (!say_query_warnings(**parsed)) return std::unexpected(std::string());
  return std::move(*parsed);
}

// A failed parse or run as ValueError, unless a warnings filter already
// raised what the parse said.
void raise_failure(const std::string& message) {
  if (!PyErr_Occurred()) py::raise_value_error(message);
}

}  // namespace

bool say_query_warnings(const run::QueryRecord& record) {
  for (const std::string& said : record.warnings) {
    if (!issue_warning(said)) return false;
  }
  return true;
}

run::RunOptions options_for(const DocumentPayload& payload) {
  run::RunOptions options = run::options_now();
  if (const open::DecodeReport* decoded = payload.decoded()) {
    options.source_decoding = run::SourceDecoding{decoded->encoding, decoded->replaced};
  }
  return options;
}

std::expected<run::RunResult, std::string> run_results(const DocumentKind& document, std::string_view query,
                                                       const run::RunOptions& options, run::ParseCache* parses) {
  return with_adapter(document, [&](const auto& doc) -> std::expected<run::RunResult, std::string> {
    auto record = parse_for(doc, query, options, parses);
    if (!record) return std::unexpected(std::move(record.error()));
    auto outcome = on_engine(engine_doc(doc), [&](const auto& d) { return run::run_query(**record, d, options); });
    if (!outcome) return std::unexpected(outcome.error().to_string());
    return std::move(outcome->results);
  });
}

namespace {

// A value's result line: a text is its own line, and any other value is
// written over one scratch buffer (a number's without the general writer).
std::string_view line_of(const Value& v, std::string& scratch) {
  switch (v.kind()) {
    case ValueKind::Text: return v.text();
    case ValueKind::Int:
    case ValueKind::Float:
      scratch.clear();
      value::write_text(v, scratch);
      return scratch;
    default: scratch = value::result_line(v); return scratch;
  }
}

// Appends each result to a Python list as the engine makes it: a node as its
// locator; a value as its result line, or as a converted object, repeated
// short texts and small whole numbers sharing theirs. A failed conversion
// stops the delivery with the Python error kept set.
// A text value whose bytes are not UTF-8 (an embedded binary value) is
// handed over as those bytes; any other failure stays set.
PyObject* text_value(py::TextCache& strs, std::string_view s) {
  return py::or_bytes(py::Ref(strs.get(s)), s).release();
}

template <class Doc>
class ListSink final : public run::ResultSink {
 public:
  ListSink(const Doc& doc, PyObject* list, bool objects, bool nodes_only)
      : doc_(doc), list_(list), objects_(objects), nodes_only_(nodes_only) {}

  bool begin(bool nodes) override {
    nodes_ = nodes;
    // A caller that takes only nodes wants no values built; once a
    // conversion failed, a later part of the run delivers nothing.
    return !failed_ && (nodes || !nodes_only_);
  }
  bool takes_parts() const override { return true; }
  bool node(NodeId id) override { return append(py::text(doc_.node_path(id)).release()); }
  bool value(Value&& v) override {
    // A long text the run made alone (a rendered table) is given up to its
    // str as that is made.
    if (v.is_text() && v.text().size() >= py::kTakenTextMin) {
      if (std::optional<std::string> taken = v.take_text()) return append(py::taken_text(std::move(*taken)).release());
    }
    if (objects_) {
      switch (v.kind()) {
        case ValueKind::Text: return append(text_value(strs_, v.text()));
        case ValueKind::Int: return append(ints_.get(v.int_value()));
        default: return append(pyvalue::to_python(v, pyvalue::Shared{&strs_, &ints_, &shape_}));
      }
    }
    return append(py::text(line_of(v, line_)).release());
  }

  bool takes_lines() const override { return !objects_; }
  bool line(std::string_view text) override { return append(py::text(text).release()); }

  bool number(double x, bool whole) override {
    if (!objects_) return run::ResultSink::number(x, whole);
    return append(whole ? ints_.get(static_cast<long long>(x)) : PyFloat_FromDouble(x));
  }

  // A frequency entry becomes its dict at once, under keys made once per run.
  bool frequency(Value&& v, std::uint64_t n) override {
    if (!objects_) return run::ResultSink::frequency(std::move(v), n);
    if (!value_key_) {
      value_key_ = py::Ref(PyUnicode_InternFromString("value"));
      n_key_ = py::Ref(PyUnicode_InternFromString("n"));
      if (!value_key_ || !n_key_) return append(nullptr);
    }
    py::Ref dict(PyDict_New());
    py::Ref item(pyvalue::to_python(v));
    py::Ref count(PyLong_FromUnsignedLongLong(n));
    if (!dict || !item || !count || PyDict_SetItem(dict.get(), value_key_.get(), item.get()) < 0 ||
        PyDict_SetItem(dict.get(), n_key_.get(), count.get()) < 0) {
      return append(nullptr);
    }
    return append(dict.release());
  }

  bool failed() const { return failed_; }
  bool nodes() const { return nodes_; }

 private:
  bool append(PyObject* item) {
    // A stop asked for ends the delivery; the call raises it in place of
    // the list.
    if (item != nullptr && interrupt::poll(16)) {
      Py_DECREF(item);
      failed_ = true;
      return false;
    }
    if (item == nullptr || PyList_Append(list_, item) != 0) {
      Py_XDECREF(item);
      failed_ = true;
      return false;
    }
    Py_DECREF(item);
    return true;
  }

  const Doc& doc_;
  PyObject* list_;
  bool objects_;
  bool nodes_only_;
  bool nodes_ = true;
  bool failed_ = false;
  std::string line_;
  py::TextCache strs_;
  py::IntCache ints_;
  pyvalue::RecordKeys shape_;
  py::Ref value_key_;
  py::Ref n_key_;
};

// Parses and runs the query with the results going straight into `list`.
// nullptr when it fails, with the Python error set; else the list, and
// `nodes` tells whether the results were nodes.
PyObject* run_into_list(const DocumentKind& document, std::string_view query, const run::RunOptions& options,
                        run::ParseCache* parses, py::Ref list, bool objects, bool nodes_only, bool& nodes) {
  return with_adapter(document, [&](const auto& doc) -> PyObject* {
    auto record = parse_for(doc, query, options, parses);
    if (!record) {
      raise_failure(record.error());
      return nullptr;
    }
    ListSink sink(doc, list.get(), objects, nodes_only);
    // Values become many lists and dicts: the collector would walk them
    // again and again as they are made, none of them garbage.
    std::optional<py::CollectorPause> pause;
    if (objects) pause.emplace();
    auto outcome = on_engine(engine_doc(doc), [&](const auto& d) { return run::run_query_into(**record, d, options, sink); });
    if (!outcome) {
      // A failed run reports itself, before any conversion error.
      if (sink.failed()) PyErr_Clear();
      py::raise_value_error(outcome.error().to_string());
      return nullptr;
    }
    if (sink.failed()) return nullptr;
    nodes = sink.nodes();
    return list.release();
  });
}

}  // namespace

namespace {

// Keeps a run's result lines in blocks of one buffer's worth, so that the
// document can go before the Python list is made: nodes as their ids until
// the run is over (their paths are then written in one go), values as their
// lines. Blocks never move as they grow (the lengths, one byte a line, are
// read only once the run is over), and each block is let go as soon as the
// list has taken its lines.
class LineSink final : public run::ResultSink {
 public:
  // One run gives nodes or values, never both.
  bool begin(bool) override { return true; }
  bool node(NodeId id) override {
    // Ids are kept in 32 bits while every one fits.
    if (wide_.empty() && id <= UINT32_MAX) [[likely]] {
      ids_.push_back(static_cast<std::uint32_t>(id));
    } else {
      if (wide_.empty()) wide_.assign(ids_.begin(), ids_.end());
      std::vector<std::uint32_t>().swap(ids_);
      wide_.push_back(id);
    }
    return true;
  }
  bool value(Value&& v) override {
    add(line_of(v, line_));
    return true;
  }
  // Every value becomes its line here, so a producer may hand lines over.
  bool takes_lines() const override { return true; }
  bool line(std::string_view text) override {
    add(text);
    return true;
  }

  // The node results' paths, while the document is still there.
  template <class Doc>
  void write_paths(Doc& doc) {
    if (ids_.empty() && wide_.empty()) return;
    if constexpr (requires { doc.drop_texts(); }) {
      // Paths read names only; the input's text can go first.
      doc.drop_texts();
    }
    const auto line = [&](std::string_view path) { add(path); };
    const auto each = [&](const auto& ids) {
      for (NodeId id : ids) add(doc.node_path(id));
    };
    if constexpr (requires { doc.node_paths(std::span<const std::uint32_t>(ids_), line); }) {
      if (wide_.empty()) {
        doc.node_paths(std::span<const std::uint32_t>(ids_), line);
      } else {
        each(wide_);
      }
    } else if (wide_.empty()) {
      each(ids_);
    } else {
      each(wide_);
    }
    std::vector<std::uint32_t>().swap(ids_);
    std::vector<NodeId>().swap(wide_);
  }

  // The lines as a new list of str, sized once.
  PyObject* to_list() {
    const std::size_t n = lengths_.size();
    py::Ref list(PyList_New(static_cast<Py_ssize_t>(n)));
    if (!list) return nullptr;
    py::TextCache strs;
    // The cache's memory is read far apart: a lead cursor has each line's
    // slot fetched kAhead lines before its lookup, and the slot's str
    // kAhead / 2 lines before, with the hashes kept in a ring between.
    constexpr std::size_t kAhead = 16;
    std::array<std::uint64_t, 2 * kAhead> hashes{};
    Cursor lead(*this), at(*this);
    for (std::size_t j = 0; j < std::min(n, kAhead); ++j) hashes[j] = strs.ahead(lead.next(false));
    // Once the cache settles, the lead cursor stops where it is.
    bool ahead = true;
    for (std::size_t i = 0; i < n; ++i) {
      PyObject* item = nullptr;
      if (ahead) {
        if (i + kAhead < n) hashes[(i + kAhead) % hashes.size()] = strs.ahead(lead.next(false));
        if (i + kAhead / 2 < n) strs.nearer(hashes[(i + kAhead / 2) % hashes.size()]);
        item = strs.get(at.next(true), hashes[i % hashes.size()]);
        ahead = strs.fetches_ahead();
      } else {
        item = strs.get(at.next(true));
      }
      if (item == nullptr) return nullptr;
      PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);  // steals item
    }
    return list.release();
  }

 private:
  static constexpr std::size_t kBlock = std::size_t{1} << 20;
  // Lengths are kept in one byte each, as most lines are short; a longer
  // line is marked and its length kept aside, in order.
  static constexpr std::uint8_t kLong = UINT8_MAX;

  // Walks the lines in order over the blocks; the one that frees the
  // blocks behind it must come last.
  class Cursor {
   public:
    explicit Cursor(LineSink& sink) : sink_(sink), length_(sink.lengths_.data()) {
      if (!sink_.blocks_.empty()) block_text_ = sink_.blocks_.front();
    }
    // Inlined: it runs twice per line, and its loop almost never turns.
    [[gnu::always_inline]] std::string_view next(bool free_behind) {
      std::size_t len = *length_++;
      if (len == kLong) len = sink_.long_[next_long_++];
      // A line lies within one block; one that did not fit began the next.
      while (from_ + len > block_text_.size()) {
        if (free_behind) std::string().swap(sink_.blocks_[block_]);
        ++block_;
        block_text_ = sink_.blocks_[block_];
        from_ = 0;
      }
      const std::string_view line(block_text_.data() + from_, len);
      from_ += len;
      return line;
    }

   private:
    LineSink& sink_;
    const std::uint8_t* length_;
    std::string_view block_text_;  // the block the cursor is in
    std::size_t block_ = 0, from_ = 0, next_long_ = 0;
  };

  void add(std::string_view line) {
    if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < line.size()) {
      blocks_.emplace_back();
      blocks_.back().reserve(std::max(kBlock, line.size()));
    }
    blocks_.back() += line;
    if (line.size() < kLong) [[likely]] {
      lengths_.push_back(static_cast<std::uint8_t>(line.size()));
    } else {
      lengths_.push_back(kLong);
      long_.push_back(line.size());
    }
  }

  std::vector<std::uint32_t> ids_;
  std::vector<NodeId> wide_;  // all ids, from the first past 32 bits
  std::vector<std::string> blocks_;
  std::vector<std::uint8_t> lengths_;
  std::vector<std::size_t> long_;
  std::string line_;
};

}  // namespace

PyObject* run_to_python(std::optional<DocumentKind>& document, std::string_view query) {
  LineSink sink;
  std::vector<std::string> unsaid;
  const bool ran = std::visit(
      [&](auto& doc) -> bool {
        const run::RunOptions options = run::options_now();
        auto record = parse_for(doc, query, options);
        if (!record) {
          raise_failure(record.error());
          return false;
        }
        if constexpr (requires { doc.drop_texts(); }) {
          // A run that reads names alone lets the input's text go first: a
          // file's text is then not held beside the document through the walk.
          if (run::reads_names_only(**record, options)) doc.drop_texts();
        }
        auto outcome =
            on_engine(engine_doc(doc), [&](const auto& d) { return run::run_query_into(**record, d, options, sink); });
        if (!outcome) {
          py::raise_value_error(outcome.error().to_string());
          return false;
        }
        sink.write_paths(doc);
        if constexpr (requires { doc.warnings(); }) {
          if (const auto said = doc.warnings()) unsaid = said->kept();
        }
        return true;
      },
      *document);
  // The lines hold everything the list needs: the document and whatever
  // it keeps (a file's text) go before the list is made.
  document.reset();
  if (!ran) return nullptr;
  PyObject* list = sink.to_list();
  // No document outlives the run to carry what its reading said.
  for (std::string& text : unsaid) {
    if (list != nullptr && !issue_warning(std::move(text))) {
      Py_DECREF(list);
      return nullptr;
    }
  }
  return list;
}

namespace {

// The results as strs in a list, made a batch at a time as the walk finds
// them: the lines waiting are never more than a batch. Repeated short
// values share their str, as the document's run's lines do; paths are
// distinct, so they never look.
class ListLines final : public run::TextResults {
 public:
  ListLines() : list_(PyList_New(0)) {}

  bool path(std::string_view path) override { return add(path); }
  bool value(Value&& v) override {
    values_ = true;
    return add(line_of(v, line_));
  }

  // The list, or nullptr with the error set.
  PyObject* finish() {
    if (!flush()) return nullptr;
    return list_.release();
  }

 private:
  static constexpr std::size_t kBatch = 4096;

  bool add(std::string_view line) {
    text_.append(line);
    ends_.push_back(text_.size());
    return ends_.size() < kBatch || flush();
  }

  bool flush() {
    if (!list_) return false;
    std::size_t from = 0;
    for (const std::size_t end : ends_) {
      const std::string_view line = std::string_view(text_).substr(from, end - from);
      py::Ref str = values_ ? py::Ref(text_value(strs_, line)) : py::text(line);
      if (!str || PyList_Append(list_.get(), str.get()) != 0) {
        list_ = py::Ref();
        return false;
      }
      from = end;
    }
    text_.clear();
    ends_.clear();
    return true;
  }

  py::Ref list_;
  py::TextCache strs_;
  std::string text_;
  std::vector<std::size_t> ends_;
  std::string line_;
  bool values_ = false;
};

}  // namespace

std::optional<PyObject*> json_text_results_to_python(std::string_view query, std::string_view text, bool paths) {
  const run::RunOptions options = run::options_now();
  std::optional<run::QueryRecord> record = run::parse_plain_path(query, options);
  if (!record) return std::nullopt;
  const std::vector<Branch>& branches = record->query.branches;
  if (!paths && (branches.size() != 1 || !branches.front().projection)) return std::nullopt;
  ListLines lines;
  std::string wide;
  const std::optional<run::TextRun> walked = run::json_text_results(*record, options, text, lines, &wide);
  if (!walked || *walked == run::TextRun::NotJson) return std::nullopt;
  if (*walked == run::TextRun::Stopped) return nullptr;
  PyObject* list = lines.finish();
  // No document carries what the text said of its wide integers.
  if (list != nullptr && !wide.empty() && !issue_warning(json::JsonAdapter::wide_integer_warning(wide))) {
    Py_DECREF(list);
    return nullptr;
  }
  return list;
}

// Prices the query against the budget text when one is given; false with the
// Python error set when the text is bad or the budget refuses.
namespace {

// Whether a query holds every row at once rather than streaming them: a
// join of parts, or a sort.
bool holds_every_row(const Query& query) {
  if (!query.joins.empty()) return true;
  for (const Command& command : query.pipeline) {
    const auto* aggregate = std::get_if<Command::Aggregate>(&command.stage);
    if (aggregate && (aggregate->call.name == "sort" || aggregate->call.name == "sort_by")) return true;
  }
  return false;
}

// JSON Lines read in pieces sit in a box: its records' pieces, if they are.
const json::JsonLinesPieces* json_lines_pieces(const open::BoxedSource& doc) {
  const auto* held = dynamic_cast<const SharedAdapter<json::JsonLinesPieces>*>(&doc.adapter.held());
  return held == nullptr ? nullptr : &held->adapter();
}

// A `lines:` text read in pieces, which sits in a box as well.
const lines::LinesAdapter* lines_pieces(const open::BoxedSource& doc) {
  const auto* held = dynamic_cast<const SharedAdapter<lines::LinesAdapter>*>(&doc.adapter.held());
  return held == nullptr || !held->adapter().read_in_pieces() ? nullptr : &held->adapter();
}

// What a query over a table read in pieces needs when it holds every row at
// once: the index of every row (rows taken in an order of their own are
// read through it) and, per row, the row and its key as the stage keeps
// them. None where the query streams or the table is held whole already.
template <class Doc>
std::optional<std::uint64_t> whole_table_bytes(const Doc& doc, const Query& query) {
  if constexpr (std::is_same_v<Doc, csv::CsvAdapter>) {
    if (!doc.read_in_pieces() || !holds_every_row(query)) return std::nullopt;
    return doc.whole_index_bytes() + static_cast<std::uint64_t>(doc.row_count()) * 2 * sizeof(Value);
  } else if constexpr (std::is_same_v<Doc, open::BoxedSource>) {
    if (!holds_every_row(query)) return std::nullopt;
    // The records' pieces are kept as the rows are read in the stage's order.
    if (const json::JsonLinesPieces* pieces = json_lines_pieces(doc)) {
      return pieces->every_piece_bytes() + pieces->record_count() * 2 * sizeof(Value);
    }
    // Lines held are their texts, at most the whole text, and two values each.
    if (const lines::LinesAdapter* lines = lines_pieces(doc)) {
      return lines->text_bytes() + lines->line_count() * 2 * sizeof(Value);
    }
    return std::nullopt;
  } else {
    return std::nullopt;
  }
}

// Whether a document is a table read in pieces (a query over it may be
// priced by whole_table_bytes).
template <class Doc>
bool read_in_pieces(const Doc& doc) {
  if constexpr (std::is_same_v<Doc, csv::CsvAdapter>) {
    return doc.read_in_pieces();
  } else if constexpr (std::is_same_v<Doc, open::BoxedSource>) {
    return json_lines_pieces(doc) != nullptr || lines_pieces(doc) != nullptr;
  } else {
    return false;
  }
}

// The plan's section on the memory the query holds all at once.
void write_memory(std::string& out, std::uint64_t bytes) {
  out += "\n(/plan/memory)\n";
  plan::text_entry(out, "holds", "every row of a table read in pieces");
  out += "!int\nbytes=" + std::to_string(bytes) + "\n()\n";
}

}  // namespace

bool budget_admits(const DocumentPayload& document, std::string_view query,
                   std::optional<std::string_view> budget_text) {
  // A query that holds every row of a table read in pieces reads where the
  // memory can hold them, and is refused naming its need where it cannot.
  const std::optional<std::uint64_t> need =
      with_adapter(document.kind, [&](const auto& doc) -> std::optional<std::uint64_t> {
        if (!read_in_pieces(doc)) return std::nullopt;
        auto record = parse_for(doc, query, options_for(document), document.parse_cache());
        if (!record) return std::nullopt;  // the run says what is wrong with it
        return whole_table_bytes(doc, (*record)->query);
      });
  if (PyErr_Occurred()) return false;
  if (need) {
    if (const std::uint64_t room = platform::memory_available(); *need > room) {
      PyErr_Format(PyExc_MemoryError,
                   "the query holds every row of a table read in pieces at once: it needs about %llu bytes, "
                   "more than the %llu the system has room for",
                   static_cast<unsigned long long>(*need), static_cast<unsigned long long>(room));
      return false;
    }
  }
  if (budget_text) {
    auto budget = plan::parse_budget(*budget_text);
    if (!budget) {
      py::raise_value_error(budget.error());
      return false;
    }
    auto refusal = with_adapter(document.kind, [&](const auto& doc) -> std::expected<std::optional<std::string>, std::string> {
      auto record = parse_for(doc, query, options_for(document), document.parse_cache());
      if (!record) return std::unexpected(std::move(record.error()));
      const plan::PlanNode p =
          plan::build_plan_with_limits((*record)->query, engine_doc(doc), plan::Limits{budget->nodes, budget->bytes});
      return plan::check_budget(*budget, p);
    });
    if (!refusal) {
      raise_failure(refusal.error());
      return false;
    }
    if (*refusal) {
      py::raise_value_error(VeskoError::refused(std::move(**refusal)).to_string());
      return false;
    }
  }
  return true;
}

PyObject* plan_text(const DocumentPayload& document, std::string_view query,
                    std::optional<std::string_view> budget_text) {
  plan::Limits limits;
  if (budget_text) {
    auto budget = plan::parse_budget(*budget_text);
    if (!budget) {
      py::raise_value_error(budget.error());
      return nullptr;
    }
    limits = plan::Limits{budget->nodes, budget->bytes};
  }
  auto text = with_adapter(document.kind, [&](const auto& doc) -> std::expected<std::string, std::string> {
    auto record = parse_for(doc, query, options_for(document));
    if (!record) return std::unexpected(std::move(record.error()));
    std::string out = plan::plan_document(plan::build_plan_with_limits((*record)->query, engine_doc(doc), limits), query);
    if (auto need = whole_table_bytes(doc, (*record)->query)) write_memory(out, *need);
    return out;
  });
  if (!text) {
    raise_failure(text.error());
    return nullptr;
  }
  return py::text(*text).release();
}

std::optional<run::RunResult> run_checked(const DocumentPayload& document, std::string_view query,
                                          std::optional<std::string_view> budget_text) {
  if (!budget_admits(document, query, budget_text)) return std::nullopt;
  auto results = run_results(document.kind, query, options_for(document), document.parse_cache());
  if (!results) {
    raise_failure(results.error());
    return std::nullopt;
  }
  return std::move(*results);
}

PyObject* run_checked_objects(const DocumentPayload& document, std::string_view query,
                              std::optional<std::string_view> budget, bool nodes_only, bool& nodes) {
  if (!budget_admits(document, query, budget)) return nullptr;
  py::Ref list(PyList_New(0));
  if (!list) return nullptr;
  return run_into_list(document.kind, query, options_for(document), document.parse_cache(), std::move(list), true,
                       nodes_only, nodes);
}

}  // namespace vesko::pymodule
