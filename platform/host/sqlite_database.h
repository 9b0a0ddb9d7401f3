// One RAII wrapper around SQLite: a connection and its prepared statements. Values reach a
// statement only through parameters, never through the SQL text. SQLite's own message is
// carried into error 75.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace sw {

class SqliteStatement;

class SqliteDatabase {
 public:
  // Opens (creating if needed) the database file.
  explicit SqliteDatabase(const std::filesystem::path& path);
  ~SqliteDatabase();
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  // Runs SQL without parameters (schema, transactions).
  void exec(const char* sql);
  SqliteStatement prepare(std::string_view sql);
  int64_t lastInsertRowid() const;

  // Raises 75 with the connection's current message.
  [[noreturn]] void fail(std::string_view what) const;

 private:
  sqlite3* db_ = nullptr;
};

class SqliteStatement {
 public:
  SqliteStatement(SqliteDatabase& db, sqlite3_stmt* stmt) : db_(&db), stmt_(stmt) {}
  ~SqliteStatement();
  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&&) = delete;
  SqliteStatement(const SqliteStatement&) = delete;

  // Parameters are numbered from 1, as SQLite numbers them.
  SqliteStatement& bind(int index, int64_t value);
  SqliteStatement& bind(int index, std::string_view value);

  // Steps once: true while a row is ready.
  bool step();
  // Runs a statement that returns no rows.
  void run();

  int64_t columnInt(int index) const;
  std::string columnText(int index) const;

 private:
  SqliteDatabase* db_;
  sqlite3_stmt* stmt_;
};

// Commits when `commit()` is called; rolls back when left without it (an error on the way).
class SqliteTransaction {
 public:
  explicit SqliteTransaction(SqliteDatabase& db);
  ~SqliteTransaction();
  SqliteTransaction(const SqliteTransaction&) = delete;
  SqliteTransaction& operator=(const SqliteTransaction&) = delete;
  void commit();

 private:
  SqliteDatabase& db_;
  bool done_ = false;
};

}  // namespace sw
