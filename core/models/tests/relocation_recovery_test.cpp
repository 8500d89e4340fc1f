#include "ardvex/models/relocation_recovery.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ardvex/models/relocation_quarantine.hpp"
#include "ardvex/models/relocation_records.hpp"
#include "relocation_support.hpp"

namespace fs = std::filesystem;
using namespace ardvex::models;
using namespace ardvex::models::test;

namespace {

const std::string kRecoveryTxn = "00112233445566778899aabbccddeeff";
const std::vector<std::pair<std::string, std::string>> kRecoveredFiles{{"m.gguf", "model weights"},
                                                              {"mmproj.gguf", "projector"}};

MigrationRecord record_for(MigrationState state, std::vector<std::string> digests) {
  MigrationRecord r;
  r.txn_id = kRecoveryTxn;
  r.model_id = "fam:m";
  r.src_root = "builtin";
  r.dst_root = "vol1";
  r.src_digests = std::move(digests);
  r.state = state;
  r.owner_pid = 1;
  return r;
}

void write_stale(const fs::path& data_root, const MigrationRecord& record) {
  ASSERT_TRUE(write_wal(data_root, record));
  make_stale(wal_path(data_root, record.txn_id));
}

}  // namespace

TEST(ModelsRelocationRecovery, UncommittedMoveIsRolledBackOnTheDestination) {
  TwoRoots roots;
  const auto blobs = roots.install(roots.src.path(), "fam:m", kRecoveredFiles);
  roots.install(roots.dst.path(), "fam:m", kRecoveredFiles);
  write_file(roots.dst.path() / ".migrating" / kRecoveryTxn / "m.gguf", "half");
  write_stale(roots.data.path(), record_for(MigrationState::ingesting, sorted_digests(blobs)));

  auto summary = recover_relocations_in(roots.data.path(), roots.finder());
  ASSERT_TRUE(summary) << summary.error().context;
  EXPECT_EQ(summary->rolled_back, 1u);
  EXPECT_FALSE(holds_anything_of(roots.dst.path(), "fam-m"));
  EXPECT_FALSE(fs::exists(roots.dst.path() / ".migrating" / kRecoveryTxn));
  for (const auto& b : blobs) EXPECT_FALSE(fs::exists(blob_path_for(roots.dst.path(), b.sha256)));
  EXPECT_TRUE(holds_complete_copy(roots.src.path(), "fam-m", kRecoveredFiles));
  EXPECT_FALSE(fs::exists(wal_path(roots.data.path(), kRecoveryTxn)));
}

// An install of the same model that the move did not make (other files)
// stays, and the record is still resolved.
TEST(ModelsRelocationRecovery, RollbackNeverDeletesAnotherInstallOfTheModel) {
  TwoRoots roots;
  const auto blobs = roots.install(roots.src.path(), "fam:m", kRecoveredFiles);
  const std::vector<std::pair<std::string, std::string>> other{{"m.gguf", "an older build of the weights"}};
  roots.install(roots.dst.path(), "fam:m", other);
  write_stale(roots.data.path(), record_for(MigrationState::target_durable, sorted_digests(blobs)));

  auto summary = recover_relocations_in(roots.data.path(), roots.finder());
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->rolled_back, 1u);
  EXPECT_TRUE(holds_complete_copy(roots.dst.path(), "fam-m", other));
  EXPECT_FALSE(fs::exists(wal_path(roots.data.path(), kRecoveryTxn)));
}

TEST(ModelsRelocationRecovery, CommittedMoveRemovesTheSourceOnlyWhenTheDestinationHoldsTheCopy) {
  TwoRoots roots;
  const auto blobs = roots.install(roots.src.path(), "fam:m", kRecoveredFiles);
  const auto record = record_for(MigrationState::committed, sorted_digests(blobs));
  write_stale(roots.data.path(), record);

  // Destination without the copy: nothing is deleted, the record waits.
  auto summary = recover_relocations_in(roots.data.path(), roots.finder());
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->pending, 1u);
  EXPECT_TRUE(holds_complete_copy(roots.src.path(), "fam-m", kRecoveredFiles));
  EXPECT_FALSE(report_recovery_gate(*summary));

  roots.install(roots.dst.path(), "fam:m", kRecoveredFiles);
  make_stale(wal_path(roots.data.path(), kRecoveryTxn));
  summary = recover_relocations_in(roots.data.path(), roots.finder());
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->rolled_forward, 1u);
  EXPECT_FALSE(holds_anything_of(roots.src.path(), "fam-m"));
  EXPECT_TRUE(holds_complete_copy(roots.dst.path(), "fam-m", kRecoveredFiles));
  EXPECT_FALSE(fs::exists(wal_path(roots.data.path(), kRecoveryTxn)));
}

TEST(ModelsRelocationRecovery, CountsDecideWhatBlocksTheGate) {
  struct Case {
    const char* what;
    std::string body;  // record text; empty: a current record written by the test
    MigrationState state;
    bool stale;
    bool dst_online;
    RecoverySummary want;
    bool gate_passes;
  };
  const Case cases[] = {
      {"fresh record", "", MigrationState::ingesting, false, true, {.busy = 1}, true},
      {"destination offline", "", MigrationState::prepared, true, false, {.pending = 1}, false},
      {"prepared, destination online", "", MigrationState::prepared, true, true, {.rolled_back = 1}, true},
      {"damaged record", "{ not json", MigrationState::prepared, true, true, {.quarantined = 1}, true},
      {"newer schema", R"({"schema":4})", MigrationState::prepared, true, true, {.future_schema = 1}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TwoRoots roots;
    if (c.body.empty()) {
      ASSERT_TRUE(write_wal(roots.data.path(), record_for(c.state, {})));
    } else {
      write_file(wal_path(roots.data.path(), kRecoveryTxn), c.body);
    }
    if (c.stale) make_stale(wal_path(roots.data.path(), kRecoveryTxn));
    auto summary = recover_relocations_in(roots.data.path(), roots.finder(c.dst_online));
    ASSERT_TRUE(summary) << summary.error().context;
    EXPECT_EQ(*summary, c.want);
    EXPECT_EQ(report_recovery_gate(*summary).has_value(), c.gate_passes);
  }
}

TEST(ModelsRelocationRecovery, GateTextsNameTheCount) {
  EXPECT_EQ(
      report_recovery_gate({.future_schema = 2}).error().context,
      "有 2 个跨根迁移事务由**更新版引擎**写入（本引擎不识别其状态·已留原地不动）——请升级 ardvex 后重试");
  EXPECT_EQ(
      report_recovery_gate({.pending = 1}).error().context,
      "有 1 个跨根迁移事务未收敛（源/目标卷离线或清理受阻）——请连回相关卷或排查后重试，避免与新安装混淆");
  EXPECT_TRUE(report_recovery_gate({.rolled_back = 3, .rolled_forward = 1, .busy = 2}));
}
