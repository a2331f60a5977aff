/*
 * Wraps SQLite's C handles in owning objects whose calls return a value or an error text. A
 * Connection is opened first and prepares a Statement from SQL; the statement gets its values
 * bound, is stepped row by row, and its columns are read between steps. Most failing codes go
 * through failed(), which also notes those that may pass. A Transaction holds a plain pointer to
 * its connection, so the connection must stay in place and outlive it.
 */
#include "sessions/sqlite.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <cctype>

#include "util/passing_failure.hpp"

namespace ruva::sessions::sqlite {

namespace {

const char* type_name(ColumnType type) {
  switch (type) {
    case ColumnType::Integer: return "an integer";
    case ColumnType::Real: return "a real number";
    case ColumnType::Text: return "text";
    case ColumnType::Blob: return "a blob";
    case ColumnType::Null: return "NULL";
  }
  // Reached only by a value outside the enumeration. Leaving out a default lets a compiler warn
  // when an enumerator is added without a text.
  return "a value";
}

// Null and empty text count as blank. The cast matters for bytes above 127: where char is signed
// they would reach isspace as negative numbers, which is undefined behaviour.
bool only_blanks(const char* text) {
  for (; text && *text; ++text)
    if (!std::isspace(static_cast<unsigned char>(*text))) return false;
  return true;
}

}  // namespace

namespace {
// SQLite's text for a failed call, noted as one that can pass where its code says so: a full
// disk, a database another connection holds, an I/O error, no memory, a file that cannot be
// opened or written now.
std::unexpected<std::string> failed(sqlite3* db, int code) {
  // The low byte is the primary code; extended codes add detail above it. A failed read, 266 or
  // 0x10A, is masked to 0x0A, which is SQLITE_IOERR.
  switch (code & 0xff) {
    case SQLITE_FULL:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_IOERR:
    case SQLITE_NOMEM:
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_PROTOCOL:
      util::note_passing_failure();
      break;
    default:
      break;
  }
  // With a handle the text is that of its latest failed call, so no other call on the connection
  // may come between the failure and this line.
  return util::fail(db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
}
}  // namespace

// ---- Statement --------------------------------------------------------------------------------

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

// A moved-from statement holds null, which sqlite3_finalize ignores.
Statement::~Statement() { sqlite3_finalize(stmt_); }

util::Result<void> Statement::check(int code) const {
  if (code == SQLITE_OK) return {};
  return failed(db_, code);
}

util::Result<void> Statement::bind(int index, std::int64_t value) {
  return check(sqlite3_bind_int64(stmt_, index, value));
}

util::Result<void> Statement::bind(int index, double value) { return check(sqlite3_bind_double(stmt_, index, value)); }

util::Result<void> Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the view may end before the
  // statement is stepped. The length is passed because a view need not end in a zero byte.
  return check(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

util::Result<void> Statement::bind(int index, std::nullptr_t) { return check(sqlite3_bind_null(stmt_, index)); }

// A step after false starts the statement again instead of answering false once more, so a reading
// loop has to stop at the first false.
util::Result<bool> Statement::step() {
  int code = sqlite3_step(stmt_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  return failed(db_, code);
}

util::Result<std::int64_t> Statement::run() {
  while (RUVA_TRY(step())) {
  }
  // The count is kept by the connection and belongs to its latest INSERT, UPDATE or DELETE, so it
  // is read at once, before another statement can replace it.
  return static_cast<std::int64_t>(sqlite3_changes64(db_));
}

ColumnType Statement::column_type(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER: return ColumnType::Integer;
    case SQLITE_FLOAT: return ColumnType::Real;
    case SQLITE_TEXT: return ColumnType::Text;
    case SQLITE_BLOB: return ColumnType::Blob;
    default: return ColumnType::Null;
  }
}

// Checking before reading prevents SQLite's silent conversions, such as NULL read as 0. Columns
// count from 0, unlike the indexes of bind. For a NULL in a column named size, int64(2) fails with
// "column 2 (size) holds NULL where an integer is expected".
util::Result<void> Statement::expect_type(int column, ColumnType wanted) const {
  auto found = column_type(column);
  if (found == wanted) return {};
  const char* name = sqlite3_column_name(stmt_, column);
  return util::fail(fmt::format("column {} ({}) holds {} where {} is expected", column, name ? name : "?",
                                type_name(found), type_name(wanted)));
}

util::Result<std::int64_t> Statement::int64(int column) const {
  RUVA_TRY(expect_type(column, ColumnType::Integer));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

util::Result<double> Statement::real(int column) const {
  RUVA_TRY(expect_type(column, ColumnType::Real));
  return sqlite3_column_double(stmt_, column);
}

util::Result<std::string> Statement::text(int column) const {
  RUVA_TRY(expect_type(column, ColumnType::Text));
  // The text is fetched before its length, because this call settles the UTF-8 form that
  // sqlite3_column_bytes then measures. The copy keeps embedded zero bytes and outlives the next
  // step, which invalidates the pointer.
  auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  return std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

// Only NULL becomes nullopt; a value of another type still fails inside int64().
util::Result<std::optional<std::int64_t>> Statement::optional_int64(int column) const {
  if (column_type(column) == ColumnType::Null) return std::nullopt;
  return RUVA_TRY(int64(column));
}

util::Result<std::optional<std::string>> Statement::optional_text(int column) const {
  if (column_type(column) == ColumnType::Null) return std::nullopt;
  return RUVA_TRY(text(column));
}

// ---- Connection -------------------------------------------------------------------------------

util::Result<Connection> Connection::open(const std::string& path, OpenOptions options) {
  int flags = SQLITE_OPEN_READWRITE;
  if (options.create) flags |= SQLITE_OPEN_CREATE;
  if (options.uri) flags |= SQLITE_OPEN_URI;
  if (options.no_mutex) flags |= SQLITE_OPEN_NOMUTEX;
  sqlite3* db = nullptr;
  int code = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  Connection connection(db);  // closes the handle SQLite gives even on failure
  // The message is copied while the connection still owns the handle, before its destructor closes
  // it. db is null only when SQLite could not allocate a handle.
  if (code != SQLITE_OK) return failed(db, code);
  sqlite3_extended_result_codes(db, 1);
  return connection;
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), trace_(std::move(other.trace_)) {}

// This form accepts statements that are not yet finalized and delays the real close until the last
// one is, so a Statement destroyed after its connection still releases a valid handle.
Connection::~Connection() { sqlite3_close_v2(db_); }

std::string Connection::message() const { return sqlite3_errmsg(db_); }

util::Result<void> Connection::set_busy_timeout(std::chrono::milliseconds timeout) {
  if (sqlite3_busy_timeout(db_, static_cast<int>(timeout.count())) != SQLITE_OK) return util::fail(message());
  return {};
}

util::Result<void> Connection::execute_batch(std::string_view sql) {
  std::string text(sql);
  char* error = nullptr;
  const int code = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error);
  if (code == SQLITE_OK) return {};
  // The message is copied before sqlite3_free releases it. The call to failed() below serves only
  // to note a passing failure; its text is dropped in favour of this one.
  std::string reason = error ? error : message();
  sqlite3_free(error);
  (void)failed(db_, code);
  return util::fail(std::move(reason));
}

util::Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int code = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  // Takes ownership before the checks, so each early return below finalizes the statement.
  Statement statement(db_, stmt);
  if (code != SQLITE_OK) return failed(db_, code);
  // SQLite reports success with a null statement for empty text or a lone comment.
  if (!stmt) return util::fail("the SQL text holds no statement");
  // tail marks where the first statement ended. After "SELECT 1; " one blank is left, which
  // passes; after "SELECT 1; SELECT 2" the rest is refused, as a trailing comment would be. The
  // copy supplies the zero byte at which only_blanks stops.
  if (tail && tail < sql.data() + sql.size() && !only_blanks(std::string(tail, sql.data() + sql.size()).c_str()))
    return util::fail("the SQL text holds more than one statement");
  return statement;
}

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

// Walks SQLite's own list of the connection's statements, so it also reaches those held by other
// code. Their current row is lost, but their bound values stay.
void Connection::reset_running_statements() {
  for (sqlite3_stmt* stmt = sqlite3_next_stmt(db_, nullptr); stmt; stmt = sqlite3_next_stmt(db_, stmt))
    if (sqlite3_stmt_busy(stmt)) sqlite3_reset(stmt);
}

void Connection::trace_statements(std::function<void(std::string_view)> each) {
  if (!each) {
    // Tracing is switched off first, because SQLite holds the raw address of the function that
    // reset() then frees.
    sqlite3_trace_v2(db_, 0, nullptr, nullptr);
    trace_.reset();
    return;
  }
  // The callback's address stays put when the connection is moved.
  trace_ = std::make_unique<std::function<void(std::string_view)>>(std::move(each));
  // SQLite takes a plain function pointer, so the lambda captures nothing and receives the
  // callback as its context.
  sqlite3_trace_v2(
      db_, SQLITE_TRACE_STMT,
      [](unsigned, void* context, void*, void* text) {
        (*static_cast<std::function<void(std::string_view)>*>(context))(static_cast<const char*>(text));
        return 0;
      },
      trace_.get());
}

// ---- Transaction ------------------------------------------------------------------------------

util::Result<Transaction> Transaction::begin(Connection& connection) {
  // Deferred means that no lock is taken until the first read or write, so a busy database shows
  // up in a later statement. Inside an open transaction this fails, as SQLite does not nest BEGIN.
  RUVA_TRY(connection.execute_batch("BEGIN DEFERRED"));
  return Transaction(connection);
}

util::Result<void> Transaction::commit() {
  if (!connection_) return util::fail("the transaction has ended");
  // A statement still on a row keeps its read transaction past the COMMIT, and with it the
  // log's end: the automatic checkpoint never completes and the -wal file grows without bound.
  connection_->reset_running_statements();
  // On failure connection_ stays set, so commit() can be tried again and the destructor otherwise
  // rolls back.
  RUVA_TRY(connection_->execute_batch("COMMIT"));
  connection_ = nullptr;
  return {};
}

Transaction::~Transaction() {
  if (connection_) (void)connection_->execute_batch("ROLLBACK");
}

}  // namespace ruva::sessions::sqlite
