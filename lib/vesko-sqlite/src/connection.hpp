#pragma once
// One read-only SQLite connection, shared by reference count between the
// hooks of a document (and by the site store), used on one thread.

#include <sqlite3.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vesko::sqlite {

// The adapter's error: the database engine's message, shown as "sqlite: {}".
struct SqliteError {
  std::string message;
  std::string display() const { return "sqlite: " + message; }
};

// A prepared statement, finalised when dropped.
class Statement {
 public:
  Statement() = default;
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  Statement(Statement&& o) noexcept : stmt_(std::exchange(o.stmt_, nullptr)) {}
  Statement& operator=(Statement&& o) noexcept {
    std::swap(stmt_, o.stmt_);
    return *this;
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  sqlite3_stmt* get() const { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

class Connection {
 public:
  // Read-only, no URI names, never creating the file; a locked database is
  // retried for up to 5 seconds.
  static std::expected<std::shared_ptr<Connection>, SqliteError> open_readonly(std::string_view path);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() { sqlite3_close_v2(db_); }

  sqlite3* get() const { return db_; }
  std::string message() const { return sqlite3_errmsg(db_); }
  std::expected<Statement, SqliteError> prepare(std::string_view sql) const;

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

}  // namespace vesko::sqlite
