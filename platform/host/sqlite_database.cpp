/*
 * Wraps a SQLite connection, its prepared statements and a transaction guard, and turns each
 * failed SQLite call into an error raised with SQLite's own message. Each statement keeps a
 * pointer to its database to read that message, so a statement must not outlive the database. A
 * transaction runs BEGIN when it is built and ROLLBACK when it is destroyed, unless commit has
 * succeeded.
 */
#include "platform/host/sqlite_database.h"

#include <sqlite3.h>

#include "common/automation_error.h"

namespace sw {

SqliteDatabase::SqliteDatabase(const std::filesystem::path& path) {
  int rc =
      sqlite3_open_v2(path.c_str(), &db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still return a handle. Its message is read before it is closed; without a
    // handle, the result code's text is used.
    std::string message = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close(db_);
    db_ = nullptr;
    raiseError(kErrPathFileAccess, "Cannot open " + path.string() + ": " + message);
  }
  // Error codes then carry their extended detail.
  sqlite3_extended_result_codes(db_, 1);
}

SqliteDatabase::~SqliteDatabase() {
  sqlite3_close(db_);
}

void SqliteDatabase::fail(std::string_view what) const {
  raiseError(kErrPathFileAccess, std::string(what) + ": " + sqlite3_errmsg(db_));
}

void SqliteDatabase::exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : "unknown error";
    sqlite3_free(message);
    raiseError(kErrPathFileAccess, "Device store: " + text);
  }
}

SqliteStatement SqliteDatabase::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed, so `sql` need not end in a null character.
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) !=
      SQLITE_OK)
    fail("Device store");
  return SqliteStatement(*this, stmt);
}

int64_t SqliteDatabase::lastInsertRowid() const {
  return sqlite3_last_insert_rowid(db_);
}

SqliteStatement::~SqliteStatement() {
  sqlite3_finalize(stmt_);
}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(other.db_), stmt_(other.stmt_) {
  // sqlite3_finalize on a null pointer does nothing, so the moved-from statement is harmless.
  other.stmt_ = nullptr;
}

SqliteStatement& SqliteStatement::bind(int index, int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) db_->fail("Device store");
  return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may end before the statement steps.
  if (sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                          SQLITE_UTF8) != SQLITE_OK)
    db_->fail("Device store");
  return *this;
}

bool SqliteStatement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // fail never returns, so no value is needed after it.
  db_->fail("Device store");
}

void SqliteStatement::run() {
  while (step()) {
  }
}

int64_t SqliteStatement::columnInt(int index) const {
  return sqlite3_column_int64(stmt_, index);
}

std::string SqliteStatement::columnText(int index) const {
  const unsigned char* text = sqlite3_column_text(stmt_, index);
  int size = sqlite3_column_bytes(stmt_, index);
  // A NULL column gives a null pointer, which is read as an empty string.
  return text ? std::string(reinterpret_cast<const char*>(text), size) : std::string();
}

SqliteTransaction::SqliteTransaction(SqliteDatabase& db) : db_(db) {
  db_.exec("BEGIN");
}

SqliteTransaction::~SqliteTransaction() {
  if (done_) return;
  try {
    // Errors are swallowed because a destructor that throws during unwinding would end the
    // program.
    db_.exec("ROLLBACK");
  } catch (...) {
    // Nothing more can be done: SQLite rolls back an unfinished transaction on close anyway.
  }
}

void SqliteTransaction::commit() {
  db_.exec("COMMIT");
  // Set only after COMMIT succeeds. If COMMIT raises, the destructor still tries ROLLBACK.
  done_ = true;
}

}  // namespace sw
