// The reservation ledger, relocation records and backend manifests.
#include "ardvex/models/store_records.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "ardvex/common/platform.hpp"
#include "ardvex/testing/temp_home.hpp"

namespace ardvex::models {
namespace {
namespace fs = std::filesystem;

TEST(ModelsRegistryRecords, LedgerIsWrittenInBookingOrderAndReadBack) {
  testing::TempDir dir;
  Ledger ledger;
  ledger.reservations.push_back({1, std::string(32, 'a'), "builtin", "m:1", 10, 42});
  ledger.reservations.push_back({1, std::string(32, 'b'), "v1", "m:2", 20, 43});
  ASSERT_TRUE(write_reservation_ledger(dir.path(), ledger).has_value());
  const std::string text = *platform::read_whole_file(dir.path() / "reservations.json");
  EXPECT_TRUE(text.starts_with("{\n  \"reservations\": [\n    {\n      \"schema\": 1,\n      \"job_id\": \"" +
                               std::string(32, 'a') +
                               "\",\n      \"root_code\": \"builtin\",\n      \"model_id\": \"m:1\",\n"
                               "      \"bytes\": 10,\n      \"owner_pid\": 42\n    },\n"))
      << text;
  EXPECT_TRUE(text.ends_with("}"));
  EXPECT_EQ(read_reservation_ledger(dir.path()), ledger);
  EXPECT_EQ(ledger_to_json(Ledger{}), "{\n  \"reservations\": []\n}");
}

TEST(ModelsRegistryRecords, UnreadableLedgersAreEmpty) {
  const std::vector<std::string> texts{
      "{",
      R"({"reservations":[{"schema":1,"job_id":"j","root_code":"a","model_id":"m","bytes":1}]})",
      R"({"reservations":[{"schema":1,"job_id":"j","root_code":"a","model_id":"m","bytes":-1,"owner_pid":1}]})",
      R"({"reservations":null})",
      R"({"reservations":[]} trailing)",
  };
  for (const std::string& text : texts) {
    testing::TempDir dir;
    std::ofstream(dir.path() / "reservations.json") << text;
    EXPECT_TRUE(read_reservation_ledger(dir.path()).reservations.empty()) << text;
    // The next booking replaces the damaged file whole.
    Ledger ledger{{{1, "j", "a", "m", 1, 1}}};
    ASSERT_TRUE(write_reservation_ledger(dir.path(), ledger).has_value());
    EXPECT_EQ(read_reservation_ledger(dir.path()), ledger);
  }
  testing::TempDir empty;
  EXPECT_TRUE(read_reservation_ledger(empty.path()).reservations.empty());
}

TEST(ModelsRegistryRecords, ReservedBytesAndReleaseOfAJob) {
  const std::vector<Reservation> list{
      {1, "j1", "a", "m", 10, 1}, {1, "j2", "a", "m", 20, 1}, {1, "j3", "b", "m", 5, 1}};
  EXPECT_EQ(reserved_bytes_on_root(list, "a"), 30u);
  EXPECT_EQ(reserved_bytes_on_root(list, "A"), 0u);
  const std::vector<Reservation> huge{{1, "j1", "a", "m", ~0ull, 1}, {1, "j2", "a", "m", 5, 1}};
  EXPECT_EQ(reserved_bytes_on_root(huge, "a"), ~0ull);

  testing::TempDir dir;
  ASSERT_TRUE(write_reservation_ledger(dir.path(), Ledger{list}).has_value());
  release_job_reservations(dir.path(), "j2");
  const Ledger after = read_reservation_ledger(dir.path());
  ASSERT_EQ(after.reservations.size(), 2u);
  EXPECT_EQ(after.reservations[0].job_id, "j1");
  EXPECT_EQ(after.reservations[1].job_id, "j3");
  const auto stamp = fs::last_write_time(dir.path() / "reservations.json");
  release_job_reservations(dir.path(), "unknown");  // nothing removed, nothing written
  EXPECT_EQ(fs::last_write_time(dir.path() / "reservations.json"), stamp);
}

TEST(ModelsRegistryRecords, DownloadBytesCountEachMissingDigestOnce) {
  testing::TempDir dir;
  const std::string a(64, 'a'), b(64, 'b'), c(64, 'c');
  fs::create_directories(dir.path() / ".blobs");
  std::ofstream(dir.path() / ".blobs" / ("sha256-" + c)) << "x";
  std::vector<ExpectedBlob> blobs{
      {"one", a, 100, {}, {}, {}, {}},
      {"two", std::string(64, 'A'), 999, {}, {}, {}, {}},
      {"three", b, 7, {}, {}, {}, {}},
      {"held", c, 5000, {}, {}, {}, {}},
  };
  EXPECT_EQ(download_bytes_needed(blobs, dir.path()), 107u);
}

TEST(ModelsRegistryRecords, RelocationRecordsAndHeaders) {
  const std::string record = R"({"schema":3,"txn_id":"0123456789abcdef0123456789abcdef","model_id":"m:1",
      "src_root":"builtin","dst_root":"v1","src_digests":["aa"],"state":"target_durable","owner_pid":7,"x":1})";
  auto parsed = parse_migration_record(record);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().context;
  EXPECT_EQ(parsed->state, MigrationState::target_durable);
  EXPECT_EQ(parsed->src_digests, std::vector<std::string>{"aa"});

  std::string capital = record;
  capital.replace(capital.find("target_durable"), 14, "Committed");
  auto refused = parse_migration_record(capital);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().context.find(
                "unknown variant `Committed`, expected one of `prepared`, `ingesting`, `target_durable`, "
                "`committed`, `source_cleanup`"),
            std::string::npos)
      << refused.error().context;

  EXPECT_EQ(parse_wal_header(R"({"schema":4,"anything":[1]})")->schema, 4u);
  EXPECT_EQ(parse_wal_header("[5]")->schema, 5u);
  EXPECT_FALSE(parse_wal_header(R"({"other":1})").has_value());
  EXPECT_EQ(migration_state_name(MigrationState::source_cleanup), "source_cleanup");
}

TEST(ModelsRegistryRecords, BackendManifestDefaultsAndWrittenForm) {
  const std::string digest(64, 'e');
  auto minimal = parse_backend_manifest(R"({"schema":1,"engine_version":"0.4.9","variant":"cuda12",
      "files":[{"path":"ggml-cuda.dll","sha256":")" +
                                        digest + R"(","size":9}]})");
  ASSERT_TRUE(minimal.has_value()) << minimal.error().context;
  EXPECT_EQ(minimal->llama_version, "");
  EXPECT_EQ(minimal->files_base, "");
  EXPECT_EQ(backend_manifest_to_json(*minimal),
            "{\n  \"schema\": 1,\n  \"engine_version\": \"0.4.9\",\n  \"llama_version\": \"\",\n"
            "  \"files_base\": \"\",\n  \"variant\": \"cuda12\",\n  \"files\": [\n    {\n"
            "      \"path\": \"ggml-cuda.dll\",\n      \"sha256\": \"" +
                digest +
                "\",\n      \"size\": 9\n    }\n"
                "  ]\n}");
  EXPECT_EQ(*parse_backend_manifest(backend_manifest_to_json(*minimal)), *minimal);
  EXPECT_NE(parse_backend_manifest(R"({"schema":1,"engine_version":"x","files":[]})")
                .error()
                .context.find("missing field `variant`"),
            std::string::npos);
  EXPECT_FALSE(parse_backend_manifest(
                   R"({"schema":1,"engine_version":"x","llama_version":null,"variant":"v","files":[]})")
                   .has_value());
}

}  // namespace
}  // namespace ardvex::models
