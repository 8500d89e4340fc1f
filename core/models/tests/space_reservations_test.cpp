#include "ardvex/models/space_reservations.hpp"

#include <gtest/gtest.h>

#include "ardvex/models/store_locks.hpp"
#include "ardvex/models/store_records.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "store_test_files.hpp"

namespace ardvex::models {
namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t GB = 1'000'000'000ULL;

TEST(ModelsSpaceReservations, TheMarginScalesWithTheDownload) {
  struct Case {
    std::uint64_t total;
    std::uint64_t margin;
  };
  const Case cases[] = {
      {0, 20 * GB},                              // nothing to fetch still keeps 20 GB free
      {300'000'000, 20 * GB},                    // a small model keeps the whole minimum
      {5 * GB, 20 * GB},                         // the minimum beats 15 %
      {133'333'333'333ULL, 20 * GB},             // 15 % just below the minimum
      {134 * GB, 20'100'000'000ULL},             // 15 % just above it
      {300 * GB, 45 * GB},                       // large models keep the share
      {UINT64_MAX, 184'467'440'737'095'516ULL},  // the product saturates first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    EXPECT_EQ(reservation_margin(c.total), c.margin);
  }
}

TEST(ModelsSpaceReservations, SizesShowAsMegabytesOrGigabytes) {
  EXPECT_EQ(format_reservation_size(524'288'000), "500MB");
  EXPECT_EQ(format_reservation_size(32'212'254'720), "30.0GB");
  EXPECT_EQ(format_reservation_size(13'421'772'800), "12.5GB");
}

class ModelsSpaceReservationsLedger : public ::testing::Test {
 protected:
  fs::path ledger_dir() const { return home_.data_root(); }
  fs::path root_a() const { return home_.path() / "a"; }
  std::map<std::string, fs::path> roots() const {
    return {{"builtin", root_a()}, {"vol", home_.path() / "v"}};
  }
  testing::TempHome home_;
};

TEST_F(ModelsSpaceReservationsLedger, BookingsOfOthersOnTheSameRootCount) {
  // A live booking: its model lock is held for the whole test.
  auto held = acquire_store_model_lock(root_a(), "big");
  ASSERT_TRUE(held.has_value());
  auto big = reserve_download_space_in(ledger_dir(), roots(), "builtin", "big", 100 * GB, 1000 * GB);
  ASSERT_TRUE(big.has_value()) << big.error().context;

  // 200 GB more: total 300, margin 45, required 345.
  auto refused = reserve_download_space_in(ledger_dir(), roots(), "builtin", "more", 200 * GB, 344 * GB);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().context,
            "目标盘空间不足（含并发预留 93.1GB·需 321.3GB·实剩 320.4GB）——请清理磁盘或等待其它下载完成");
  EXPECT_TRUE(
      reserve_download_space_in(ledger_dir(), roots(), "builtin", "more", 200 * GB, 345 * GB).has_value());
  // Another root does not count the booking.
  EXPECT_TRUE(reserve_download_space_in(ledger_dir(), roots(), "vol", "other", 5 * GB, 25 * GB).has_value());
  // The later bookings kept the live one.
  const auto ledger = read_reservation_ledger(ledger_dir());
  ASSERT_FALSE(ledger.reservations.empty());
  EXPECT_EQ(ledger.reservations.front().model_id, "big");
}

// A small model on a nearly full disk: the free space is what the caller
// measured, so the test states it rather than filling a disk.
TEST_F(ModelsSpaceReservationsLedger, ASmallDownloadStillLeavesTheMinimumFree) {
  const auto refused =
      reserve_download_space_in(ledger_dir(), roots(), "builtin", "m", 5 * GB, 6'600'000'000ULL);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().context,
            "目标盘空间不足（含并发预留 0MB·需 23.3GB·实剩 6.1GB）——请清理磁盘或等待其它下载完成");
  EXPECT_FALSE(
      reserve_download_space_in(ledger_dir(), roots(), "builtin", "m", 5 * GB, 25 * GB - 1).has_value());
  EXPECT_TRUE(reserve_download_space_in(ledger_dir(), roots(), "builtin", "m", 5 * GB, 25 * GB).has_value());
}

TEST_F(ModelsSpaceReservationsLedger, ReleasedAndStaleBookingsDisappear) {
  {
    auto held = acquire_store_model_lock(root_a(), "m");
    ASSERT_TRUE(held.has_value());
    auto booked = reserve_download_space_in(ledger_dir(), roots(), "builtin", "m", GB, 100 * GB);
    ASSERT_TRUE(booked.has_value());
    EXPECT_EQ(read_reservation_ledger(ledger_dir()).reservations.size(), 1u);
  }
  EXPECT_TRUE(read_reservation_ledger(ledger_dir()).reservations.empty());

  // Left by a dead process (lock file there, lock free), of an unknown root,
  // and a retry of the same model: only the unknown root's stays.
  test::write_file(store_locks_dir(root_a()) / "store-model-dead.lock", "");
  Ledger left;
  left.reservations = {{1, std::string(32, 'a'), "builtin", "dead", 50 * GB, 1},
                       {1, std::string(32, 'b'), "gone-volume", "x", 50 * GB, 1},
                       {1, std::string(32, 'c'), "builtin", "m", 50 * GB, 1}};
  ASSERT_TRUE(write_reservation_ledger(ledger_dir(), left).has_value());
  auto held = acquire_store_model_lock(root_a(), "m");
  auto booked = reserve_download_space_in(ledger_dir(), roots(), "builtin", "m", GB, 100 * GB);
  ASSERT_TRUE(booked.has_value()) << booked.error().context;
  const auto now = read_reservation_ledger(ledger_dir()).reservations;
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(now[0].root_code, "gone-volume");
  EXPECT_EQ(now[1].model_id, "m");
  EXPECT_EQ(now[1].bytes, GB);
}

TEST_F(ModelsSpaceReservationsLedger, ADamagedLedgerIsKeptAsideAndAnUnreadableOneRefuses) {
  const fs::path file = ledger_dir() / "reservations.json";
  test::write_file(file, "{not json");
  auto held = acquire_store_model_lock(root_a(), "m");
  {
    auto booked = reserve_download_space_in(ledger_dir(), roots(), "builtin", "m", GB, 100 * GB);
    ASSERT_TRUE(booked.has_value()) << booked.error().context;
    EXPECT_EQ(test::read_file(fs::path(file.string() + ".damaged")), "{not json");
  }

  // A ledger that cannot be read at all (here a folder in its place, which
  // fails even for root) refuses the booking and is left as it is.
  fs::remove(file);
  test::write_file(file / "kept", "x");
  auto refused = reserve_download_space_in(ledger_dir(), roots(), "builtin", "m", GB, 100 * GB);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().context.starts_with("读空间预留账本")) << refused.error().context;
  EXPECT_EQ(test::read_file(file / "kept"), "x");
}

}  // namespace
}  // namespace ardvex::models
