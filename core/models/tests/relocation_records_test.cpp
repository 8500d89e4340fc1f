#include "ardvex/models/relocation_records.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "ardvex/common/ascii.hpp"
#include "ardvex/models/relocation_quarantine.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "store_test_files.hpp"

namespace fs = std::filesystem;
using namespace ardvex::models;
using ardvex::models::test::write_file;

namespace {

std::string record_text(const std::string& txn, const std::string& model, int schema = 3,
                        const std::string& state = "ingesting") {
  return R"({"schema":)" + std::to_string(schema) + R"(,"txn_id":")" + txn + R"(","model_id":")" + model +
         R"(","src_root":"builtin","dst_root":"vol1","src_digests":[],"state":")" + state +
         R"(","owner_pid":1})";
}

void age(const fs::path& file, std::chrono::seconds by) {
  fs::last_write_time(file, fs::file_time_type::clock::now() - by);
}

const std::string kTxn = "0123456789abcdef0123456789abcdef";

}  // namespace

TEST(ModelsRelocationRecords, ListingClassifiesEveryRecordAndIgnoresOtherFiles) {
  ardvex::testing::TempDir data;
  const fs::path dir = migrations_dir(data.path());
  EXPECT_TRUE(list_wal_entries(data.path())->empty());

  const std::string upper = "ABCDEF0123456789ABCDEF0123456789";
  const std::string old_txn(32, '2');
  const std::string future_txn(32, '4');
  const std::string bad_state_txn(32, '5');
  write_file(dir / (kTxn + ".json"), record_text(kTxn, "fam:a"));
  write_file(dir / (old_txn + ".json"), record_text(old_txn, "fam:a", 2));
  write_file(dir / (future_txn + ".json"), record_text(future_txn, "fam:a", 4));
  write_file(dir / (bad_state_txn + ".json"), record_text(bad_state_txn, "fam:a", 3, "moving"));
  write_file(dir / (upper + ".json"), record_text(ardvex::ascii_lower(upper), "fam:a"));
  write_file(dir / "not-a-txn.json", record_text(kTxn, "fam:a"));
  write_file(dir / (std::string(32, '6') + ".json.bak"), "{}");
  fs::create_directories(dir / (std::string(32, '7') + ".json"));

  auto entries = list_wal_entries(data.path());
  ASSERT_TRUE(entries) << entries.error().context;
  ASSERT_EQ(entries->size(), 5u);
  for (const auto& e : *entries) {
    SCOPED_TRACE(e.txn_id);
    if (e.txn_id == kTxn) {
      ASSERT_EQ(e.kind, WalEntry::Kind::Record);
      EXPECT_EQ(e.record.model_id, "fam:a");
      EXPECT_EQ(e.record.state, MigrationState::ingesting);
    } else if (e.txn_id == old_txn) {
      ASSERT_EQ(e.kind, WalEntry::Kind::Bad);
      EXPECT_EQ(e.reason.display(), "schema 过旧（2·期望 3·无前向迁移器）");
    } else if (e.txn_id == future_txn) {
      ASSERT_EQ(e.kind, WalEntry::Kind::Future);
      EXPECT_EQ(e.schema, 4u);
    } else if (e.txn_id == bad_state_txn) {
      ASSERT_EQ(e.kind, WalEntry::Kind::Bad);
      EXPECT_EQ(e.reason.kind, BadWalReason::Kind::Parse);
    } else {
      EXPECT_EQ(e.txn_id, upper);
      ASSERT_EQ(e.kind, WalEntry::Kind::Bad);
      EXPECT_EQ(e.reason.display(), "解析失败（body txn_id 与文件名不符）");
    }
  }
}

TEST(ModelsRelocationRecords, RelocationTestFailsTowardsMoving) {
  ardvex::testing::TempDir data;
  const fs::path file = wal_path(data.path(), kTxn);
  struct Case {
    const char* what;
    std::string text;  // empty: no record
    bool chat_blocked;
    bool other_blocked;
  };
  const Case cases[] = {
      {"no record", "", false, false},
      {"a move of the model", record_text(kTxn, "fam:chat"), true, false},
      {"same model, other letter case", record_text(kTxn, "FAM:Chat"), true, false},
      {"damaged", "{ nope", true, true},
      {"newer schema", record_text(kTxn, "fam:x", 4), true, true},
      {"model id without a stem", record_text(kTxn, "a/b"), true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(migrations_dir(data.path()));
    if (!c.text.empty()) write_file(file, c.text);
    EXPECT_EQ(is_model_relocating(data.path(), "fam:chat"), c.chat_blocked);
    EXPECT_EQ(is_model_relocating(data.path(), "fam:other"), c.other_blocked);
  }
  // A quarantined record no longer blocks anything.
  fs::remove_all(migrations_dir(data.path()));
  write_file(file, "{ nope");
  ASSERT_TRUE(quarantine_wal(data.path(), kTxn));
  EXPECT_FALSE(is_model_relocating(data.path(), "fam:chat"));
}

TEST(ModelsRelocationRecords, FreshnessWindowIsFiveMinutes) {
  ardvex::testing::TempDir data;
  const fs::path file = wal_path(data.path(), kTxn);
  write_file(file, record_text(kTxn, "fam:a"));
  age(file, std::chrono::seconds(299));
  EXPECT_TRUE(wal_is_fresh(data.path(), kTxn));
  age(file, std::chrono::seconds(301));
  EXPECT_FALSE(wal_is_fresh(data.path(), kTxn));
  fs::last_write_time(file, fs::file_time_type::clock::now() + std::chrono::hours(1));
  EXPECT_TRUE(wal_is_fresh(data.path(), kTxn));
  EXPECT_TRUE(wal_is_fresh(data.path(), std::string(32, 'e')));  // unreadable counts as fresh
}

TEST(ModelsRelocationRecords, WrittenRecordsReadBackAndRemovalIsIdempotent) {
  ardvex::testing::TempDir data;
  MigrationRecord record;
  record.txn_id = kTxn;
  record.model_id = "fam:a";
  record.src_root = "builtin";
  record.dst_root = "vol1";
  record.src_digests = {std::string(64, 'a'), std::string(64, 'b')};
  record.state = MigrationState::committed;
  record.owner_pid = 42;
  ASSERT_TRUE(write_wal(data.path(), record));
  auto entries = list_wal_entries(data.path());
  ASSERT_TRUE(entries && entries->size() == 1);
  ASSERT_EQ(entries->front().kind, WalEntry::Kind::Record);
  EXPECT_EQ(entries->front().record, record);
  EXPECT_TRUE(remove_wal(data.path(), kTxn));
  EXPECT_TRUE(remove_wal(data.path(), kTxn));
  EXPECT_TRUE(list_wal_entries(data.path())->empty());
  record.txn_id = "short";
  EXPECT_FALSE(write_wal(data.path(), record));
}

TEST(ModelsRelocationQuarantine, MovesUnderAFreeNameAndListsWhatItKeeps) {
  ardvex::testing::TempDir data;
  const fs::path file = wal_path(data.path(), kTxn);
  write_file(file, "damaged one");
  ASSERT_TRUE(quarantine_wal(data.path(), kTxn));
  write_file(file, "damaged two");
  ASSERT_TRUE(quarantine_wal(data.path(), kTxn));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(ardvex::models::test::read_file(quarantine_dir(data.path()) / (kTxn + ".json")), "damaged one");

  fs::create_directories(quarantine_dir(data.path()) / "a-folder");
  auto listing = list_quarantine(data.path());
  ASSERT_TRUE(listing);
  EXPECT_FALSE(listing->incomplete);
  ASSERT_EQ(listing->entries.size(), 2u);
  for (const auto& e : listing->entries) {
    EXPECT_EQ(e.txn_id, kTxn);
    EXPECT_EQ(e.bytes, 11u);
    EXPECT_TRUE(e.mtime_millis.has_value());
  }

  // A quarantine folder replaced by a link is not followed.
  ardvex::testing::TempDir elsewhere;
  fs::rename(quarantine_dir(data.path()), elsewhere.path() / "q");
  fs::create_directory_symlink(elsewhere.path() / "q", quarantine_dir(data.path()));
  listing = list_quarantine(data.path());
  ASSERT_TRUE(listing);
  EXPECT_TRUE(listing->incomplete);
  EXPECT_TRUE(listing->entries.empty());
}
