/*
 * Keeps a process-wide table from a translation's text to the handover made from its source
 * statement, and uses it to let SQLite answer a run of that text. A text must have gone through
 * `remember_sql` first, since the lookup is by exact text. A run then ends one of three ways:
 * nullopt sends the caller to the ordinary run, an engaged nullptr means a Python error, and
 * otherwise it holds the new list.
 */
#include "sql_handover.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "binding.hpp"
#include "pyvalue.hpp"
#include "vesko-sql/src/sql.hpp"
#include "vesko-sqlite/src/sqlite_adapter.hpp"

namespace vesko::pymodule {

namespace {

// Texts are long and few: a statement asked again is looked up by its
// whole text, and a process that translates without end keeps a bounded
// number of them.
constexpr std::size_t kRemembered = 512;

std::unordered_map<std::string, std::shared_ptr<const sql::SqlHandover>>& remembered() {
  // Allocated once and not deleted, so no destructor runs on it at process exit.
  static auto* table = new std::unordered_map<std::string, std::shared_ptr<const sql::SqlHandover>>();
  return *table;
}

bool g_handover = true;
std::uint64_t g_handed = 0;

const sqlite::SqliteAdapter* sqlite_of(const DocumentPayload& document) {
  const auto* boxed = std::get_if<open::BoxedSource>(&document.kind);
  if (boxed == nullptr) return nullptr;
  const auto* held = dynamic_cast<const SharedAdapter<sqlite::SqliteAdapter>*>(&boxed->adapter.held());
  return held == nullptr ? nullptr : &held->adapter();
}

}  // namespace

void remember_sql(std::string_view translated, std::string_view source) {
  auto& table = remembered();
  if (table.find(std::string(translated)) != table.end()) return;
  auto handed = sql::handover(source);
  if (!handed) return;
  // A full table is dropped whole: with 512 texts held, a new one clears them and is left as the
  // single entry.
  if (table.size() >= kRemembered) table.clear();
  table.emplace(std::string(translated), std::make_shared<const sql::SqlHandover>(std::move(*handed)));
}

void set_sql_handover(bool on) { g_handover = on; }
std::uint64_t sql_handed() { return g_handed; }

std::optional<PyObject*> handed_sql_values(const DocumentPayload& document, std::string_view query,
                                           std::string_view method) {
  if (!g_handover) return std::nullopt;
  const sqlite::SqliteAdapter* db = sqlite_of(document);
  if (db == nullptr) return std::nullopt;
  auto& table = remembered();
  const auto found = table.find(std::string(query));
  if (found == table.end()) return std::nullopt;
  // Copying the shared_ptr keeps the handover alive even if the table is cleared before the rows
  // are built.
  const std::shared_ptr<const sql::SqlHandover> h = found->second;
  if (method == "records" && h->shape != sql::SqlHandover::Shape::Records) return std::nullopt;
  sqlite::HandedQuery q{h->sql, h->tables, {}, h->width, h->sort_by_rowid};
  q.reads.reserve(h->reads.size());
  for (const auto& r : h->reads) q.reads.push_back(sqlite::HandedQuery::Read{r.table, r.column, r.like, r.compared, r.summed, r.bytes, r.paired});
  auto answer = db->answer(q);
  // Errors count as handed too; an empty answer, which falls back to the run, does not.
  if (!answer || *answer) ++g_handed;
  if (!answer) {
    py::raise_value_error(answer.error());
    // This makes an optional holding nullptr, which differs from nullopt: the caller must not run
    // the query again.
    return nullptr;
  }
  if (!*answer) return std::nullopt;
  const sqlite::HandedRows& rows = **answer;
  py::Ref list(PyList_New(static_cast<Py_ssize_t>(rows.size())));
  if (!list) return nullptr;
  const py::CollectorPause pause;
  py::TextCache texts;
  py::IntCache ints;
  const pyvalue::Shared shared{&texts, &ints};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    PyObject* item = nullptr;
    if (h->shape == sql::SqlHandover::Shape::Records) {
      Record fields;
      fields.reserve(h->names.size());
      for (std::size_t c = 0; c < h->names.size(); ++c) fields.push_back(Field{h->names[c], rows[i][c]});
      item = pyvalue::to_python(Value::of_record(std::move(fields)), shared);
    } else {
      // Outside the Records shape only the first column of a row is read.
      item = pyvalue::to_python(rows[i][0], shared);
    }
    if (item == nullptr) return nullptr;
    // PyList_SetItem takes over the reference to `item`, so it is not released here.
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

}  // namespace vesko::pymodule
