// Connections to the shared database file: the modes every store relies on,
// and the refusal of a damaged file that existed before.
#include "ardvex/common/sqlite_connection.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

#include "ardvex/testing/temp_home.hpp"

namespace ardvex::common {
namespace {

using namespace std::chrono_literals;

std::string pragma_value(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  std::string out;
  if (sqlite3_step(st) == SQLITE_ROW) out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  return out;
}

TEST(CommonSqliteConnection, SetsTheSharedModesOnANewFile) {
  ardvex::testing::TempDir dir;
  const auto path = dir.path() / "ardvex.sqlite";
  auto db = open_shared_sqlite(path, 1234ms);
  ASSERT_TRUE(db) << db.error().context;
  EXPECT_EQ(pragma_value(db->get(), "PRAGMA foreign_keys"), "1");
  EXPECT_EQ(pragma_value(db->get(), "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(pragma_value(db->get(), "PRAGMA synchronous"), "1");  // NORMAL
  EXPECT_EQ(pragma_value(db->get(), "PRAGMA busy_timeout"), "1234");
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(CommonSqliteConnection, RefusesADamagedExistingFileAndLeavesItAlone) {
  ardvex::testing::TempDir dir;
  const auto path = dir.path() / "ardvex.sqlite";
  const std::string garbage(8192, 'g');
  std::ofstream(path, std::ios::binary) << garbage;
  auto db = open_shared_sqlite(path, 100ms);
  ASSERT_FALSE(db);
  EXPECT_NE(db.error().kind, SqliteOpenErrc::Sqlite);
  EXPECT_EQ(std::filesystem::file_size(path), garbage.size());

  // An empty file is an empty database, not a damaged one.
  const auto empty = dir.path() / "empty.sqlite";
  std::ofstream(empty).flush();
  EXPECT_TRUE(open_shared_sqlite(empty, 100ms));
}

}  // namespace
}  // namespace ardvex::common
