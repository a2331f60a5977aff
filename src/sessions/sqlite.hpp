#pragma once
// A thin owner of one SQLite connection and its statements. Statements are prepared for each
// execution, values are bound by number only (?1, ?2, ...), and column reads are strict: a NULL
// or a value of another type is a failure, not a conversion. Failures carry SQLite's message.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace ruva::sessions::sqlite {

// The open is always read-write with extended result codes.
struct OpenOptions {
  bool create = true;     // create the file when missing
  bool uri = false;       // allow "file:" URI names
  bool no_mutex = false;  // no connection mutex: the owner serialises every use
};

enum class ColumnType { Integer, Real, Text, Blob, Null };

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  // `index` counts from 1, as ?1 in the SQL text.
  util::Result<void> bind(int index, std::int64_t value);
  util::Result<void> bind(int index, double value);
  util::Result<void> bind(int index, std::string_view text);
  util::Result<void> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  util::Result<void> bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  util::Result<void> bind(int index, std::nullptr_t);
  template <class T>
  util::Result<void> bind(int index, const std::optional<T>& value) {
    if (!value) return bind(index, nullptr);
    return bind(index, *value);
  }
  // Binds the values to ?1, ?2, ... in order.
  template <class... Values>
  util::Result<void> bind_all(const Values&... values) {
    int index = 0;
    util::Result<void> outcome;
    ((outcome ? (void)(outcome = bind(++index, values)) : void()), ...);
    return outcome;
  }

  // Answers true when a row is ready to be read, false when the statement is done.
  util::Result<bool> step();
  // Steps to the end; answers the number of rows the statement changed.
  util::Result<std::int64_t> run();

  ColumnType column_type(int column) const;
  util::Result<std::int64_t> int64(int column) const;
  util::Result<double> real(int column) const;  // REAL only
  util::Result<std::string> text(int column) const;
  util::Result<std::optional<std::int64_t>> optional_int64(int column) const;
  util::Result<std::optional<std::string>> optional_text(int column) const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  util::Result<void> check(int code) const;
  util::Result<void> expect_type(int column, ColumnType wanted) const;

  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

class Connection {
 public:
  static util::Result<Connection> open(const std::string& path, OpenOptions options = {});
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&&) = delete;
  Connection(const Connection&) = delete;
  ~Connection();

  util::Result<void> set_busy_timeout(std::chrono::milliseconds timeout);
  // Runs every statement of `sql` in turn; stops at the first failure.
  util::Result<void> execute_batch(std::string_view sql);
  // One statement (nothing but blanks may follow it).
  util::Result<Statement> prepare(std::string_view sql);
  // Prepares, binds and runs one statement; answers the number of rows it changed.
  template <class... Values>
  util::Result<std::int64_t> execute(std::string_view sql, const Values&... values) {
    auto statement = RUVA_TRY(prepare(sql));
    RUVA_TRY(statement.bind_all(values...));
    return statement.run();
  }
  // Whether a transaction is open.
  bool in_transaction() const;
  // Ends every statement that has started but not run to its end: its next step starts it over.
  void reset_running_statements();
  // Calls `each` with the text of every statement as it starts (statements run by triggers
  // included); an empty function ends the tracing.
  void trace_statements(std::function<void(std::string_view)> each);

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  std::string message() const;

  sqlite3* db_;
  std::unique_ptr<std::function<void(std::string_view)>> trace_;
};

// "BEGIN DEFERRED" on construction; "COMMIT" by commit(), which first ends every statement still
// running. Dropped without a commit it issues "ROLLBACK" and ignores that statement's own failure.
class Transaction {
 public:
  static util::Result<Transaction> begin(Connection& connection);
  Transaction(Transaction&& other) noexcept : connection_(std::exchange(other.connection_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  util::Result<void> commit();

 private:
  explicit Transaction(Connection& connection) : connection_(&connection) {}
  Connection* connection_;  // none once committed
};

}  // namespace ruva::sessions::sqlite
