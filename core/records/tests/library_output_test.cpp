#include "ardvex/records/library_output.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ardvex/records/record_io.hpp"
#include "ardvex/records/report_records.hpp"

namespace ardvex::records {
namespace {

std::string compact(const nlohmann::json& v) {
  return write_record_compact(v);
}

TEST(RecordsReports, FreeFormAndFixedOrders) {
  const RootReport root{"builtin", "general", "online", "/m/store", "/", "内置", true};
  EXPECT_EQ(
      compact(to_value(root)),
      R"({"builtin":true,"id":"builtin","label":"内置","mountPoint":"/","role":"general","status":"online",)"
      R"("storePath":"/m/store"})");
  const VolumeReport vol{"/mnt/x", "ext4", 10, std::nullopt, std::nullopt, "ok", true, false, false, false};
  EXPECT_EQ(
      compact(to_value(vol)),
      R"({"backupTarget":false,"cloudBacked":false,"freeBytes":10,"fsType":"ext4","hardlink":"ok",)"
      R"("hardlinkCapable":true,"isExternal":null,"isNetwork":false,"mountPoint":"/mnt/x","uuid":null})");
  EXPECT_EQ(compact(translation_value(TranslationMeta{{{"zh", "中文", "Chinese"}}, "翻译"})),
            R"({"langs":[{"code":"zh","en":"Chinese","zh":"中文"}],"promptZh":"翻译"})");
  EXPECT_EQ(compact(translation_value(std::nullopt)), "null");
  EXPECT_EQ(compact(memory_tier_value(MemoryTier::High)), R"("high")");
  EXPECT_EQ(compact(memory_tier_value(std::nullopt)), "null");

  const ExpectedBlob bare{"w.gguf", "ab", 3};
  EXPECT_EQ(write_record_compact(bare), R"({"path":"w.gguf","sha256":"ab","size":3})");
  const ExpectedBlob full{"p.onnx",  "cd",  4, Necessity::Recommended, Consumer::OnnxPuncDict,
                          {"punct"}, "dict"};
  EXPECT_EQ(
      write_record_compact(full),
      R"({"path":"p.onnx","sha256":"cd","size":4,"necessity":"recommended","consumer":"onnx-punc-dict",)"
      R"("enables":["punct"],"role":"dict"})");
  for (const ExpectedBlob& b : {bare, full})
    EXPECT_EQ(*parse_record_text<ExpectedBlob>(write_record_pretty(b)), b);
}

TEST(RecordsLibraryOutput, ImportDocuments) {
  ImportCandidate installed{true, "chat", "Qwen", "/o/q.gguf", true, "Q4", std::nullopt, 7, "ollama", "qwen"};
  ImportCandidate rejected{false, std::nullopt, "X", "/o/x.gguf", true, "", "too old", 1, "LM Studio", "x"};
  EXPECT_EQ(
      compact(import_scan_document({installed, rejected})),
      R"({"candidates":[{"alreadyImported":true,"category":"chat","displayName":"Qwen","ggufPath":"/o/q.gguf",)"
      R"("ignored":false,"importable":true,"quant":"Q4","rejectReason":null,"sizeBytes":7,"source":"ollama",)"
      R"("suggestedId":"qwen"},{"alreadyImported":false,"category":null,"displayName":"X","ggufPath":"/o/x.gguf",)"
      R"("ignored":true,"importable":false,"quant":"","rejectReason":"too old","sizeBytes":1,"source":"LM Studio",)"
      R"("suggestedId":"x"}]})");
  EXPECT_EQ(compact(import_scan_document({})), R"({"candidates":[]})");

  const ImportedModel entry{"m", "M", "本地文件", "Q8", std::nullopt, "/f.gguf", "", 9, 100};
  EXPECT_EQ(compact(import_list_document({entry}, [](std::string_view id) { return id == "m"; })),
            R"({"models":[{"category":null,"ggufPath":"/f.gguf","id":"m","importedAt":100,"installed":true,)"
            R"("name":"M","quant":"Q8","sizeBytes":9,"source":"本地文件"}]})");
  EXPECT_EQ(compact(import_add_repaired_document("m", std::nullopt)),
            R"({"category":null,"id":"m","ok":true,"repaired":true})");
  EXPECT_EQ(compact(import_add_document({"embed", true, "m", "mm.gguf", false, 5, "/v/m"})),
            R"({"category":"embed","hasMmproj":true,"id":"m","mmprojName":"mm.gguf","ok":true,)"
            R"("reclaimedSource":false,"sizeBytes":5,"viewDir":"/v/m"})");
  EXPECT_EQ(compact(import_ignore_document(1, false, {"/a"})),
            R"({"changed":1,"ignored":false,"ok":true,"paths":["/a"]})");
  EXPECT_EQ(compact(set_capability_document("m", "ocr")), R"({"category":"ocr","id":"m","ok":true})");
  const std::vector<OfflineRoot> offline = {{"USB", "未连接", "disk1"}};
  EXPECT_EQ(compact(list_document(nlohmann::json::array(), offline, false)),
            R"({"models":[],"unavailableRoots":[{"label":"USB","reason":"未连接","root":"disk1"}]})");
  EXPECT_EQ(compact(list_document(nlohmann::json::array(), offline, true)),
            R"({"models":[],"unavailableRoots":[]})");
}

TEST(RecordsLibraryOutput, DownloadCheckGate) {
  struct Case {
    bool memory_ok;
    DiskProbeOutcome disk;
    bool gate;
    std::string disk_message;
    bool disk_pending;
  };
  DiskProbeOutcome probed{DiskProbeState::Probed, "", {}};
  probed.verdicts[2] = {true, "空间足够"};
  const std::vector<Case> cases = {
      {true, {}, true, std::string(kChooseTargetDisk), true},
      {false, {}, false, std::string(kChooseTargetDisk), true},
      {true, {DiskProbeState::Unsupported, "", {}}, true, std::string(kDiskProbeUnsupported), false},
      {true, {DiskProbeState::NoExistingFolder, "", {}}, true, std::string(kNoExistingFolder), false},
      {true, {DiskProbeState::Failed, "EIO", {}}, true, "检测这块盘失败：EIO", false},
      {true, probed, true, "", false},
  };
  for (const Case& c : cases) {
    const auto checks = frontier_checks(c.memory_ok, "内存不足", c.disk);
    ASSERT_EQ(checks.size(), 7u);
    EXPECT_EQ(checks[0].id, "memory");
    EXPECT_EQ(checks[0].message, c.memory_ok ? "" : "内存不足");
    EXPECT_EQ(checks[1].id, "volume_not_system");
    EXPECT_EQ(checks[1].message, c.disk_message);
    EXPECT_EQ(checks[1].pending, c.disk_pending);
    EXPECT_TRUE(checks[1].advisory);
    EXPECT_EQ(checks[5].id, "runtime_profile");
    EXPECT_EQ(checks[6], (PrecheckItem{false, "risk_ack", std::string(kRiskAckPending), false, true}));
    EXPECT_EQ(gate_ok(checks), c.gate);
  }
  EXPECT_TRUE(frontier_checks(true, "", probed)[3].ok);
  EXPECT_FALSE(gate_ok({}));

  EXPECT_EQ(compact(download_check_document(true, "够用", std::nullopt)),
            R"({"fits":true,"frontier":false,"message":"够用"})");
  const auto doc = download_check_document(false, "m", frontier_checks(false, "x", {}));
  EXPECT_EQ(doc["gate_ok"], false);
  EXPECT_EQ(doc["checks"].size(), 7u);
  EXPECT_EQ(
      compact(doc["checks"][6]),
      R"({"advisory":false,"id":"risk_ack","message":"下载时需交互确认风险（-y 跳过）","ok":false,"pending":true})");
}

TEST(RecordsLibraryOutput, DoctorMigrateVolume) {
  const StorageReport storage{"/models", nlohmann::json::array({{{"nonce", "n"}, {"label", "L"}}}),
                              std::nullopt};
  const std::vector<DoctorModel> models = {{"m", true, {{true, "w.gguf", "ab", 3}}, 3, false, true}};
  EXPECT_EQ(
      compact(doctor_document(models, std::nullopt, {}, storage)),
      R"({"models":[{"id":"m","installed":true,"missingBlobs":[{"inStore":true,"path":"w.gguf","sha256":"ab",)"
      R"("size":3}],"missingBytes":3,"ok":false,"selfHealable":true}],"storage":{"modelsDir":"/models",)"
      R"("registeredVolumes":[{"label":"L","nonce":"n"}],"volume":null}})");
  const auto with_orphans =
      doctor_document({}, OrphanReport{Orphans{}, {}}, QuarantineReport{true, {}}, storage);
  EXPECT_EQ(with_orphans["orphanBytes"], 0);
  EXPECT_EQ(with_orphans["orphans"], nlohmann::json::array());
  EXPECT_EQ(with_orphans["leftovers"], nlohmann::json::array());
  // Leftovers are listed even when the blob scan did not complete.
  const auto scan_failed =
      doctor_document({}, OrphanReport{std::nullopt, {{".import-staging.1.2", 9}}}, {}, storage);
  EXPECT_FALSE(scan_failed.contains("orphans"));
  EXPECT_EQ(compact(scan_failed["leftovers"]), R"([{"path":".import-staging.1.2","size":9}])");
  EXPECT_EQ(compact(with_orphans["quarantinedMigrations"]), R"({"scanIncomplete":true,"wals":[]})");
  const auto with_kept = doctor_document(
      {}, OrphanReport{Orphans{}, {}, {{"m", "why", {{".manifests/.pending.m", 7}}}}}, {}, storage);
  EXPECT_EQ(compact(with_kept["kept"]),
            R"([{"files":[{"path":".manifests/.pending.m","size":7}],"model":"m","reason":"why"}])");

  const auto repair = repair_document({{"boom", "a"}}, {{2, "b"}}, std::nullopt,
                                      QuarantineReport{false, {{5, std::nullopt, "/w", "t1"}}},
                                      {{"c", 4, false, false}}, storage);
  EXPECT_EQ(compact(repair["quarantinedMigrations"]),
            R"({"scanIncomplete":false,"wals":[{"bytes":5,"mtimeMillis":null,"path":"/w","txnId":"t1"}]})");
  EXPECT_EQ(compact(repair["healed"]), R"([{"healedFiles":2,"id":"b"}])");
  EXPECT_FALSE(repair.contains("orphans"));
  EXPECT_EQ(repair["removed"], nlohmann::json::array());
  const auto swept = repair_document({}, {}, std::nullopt, {}, {}, storage, {{".import-staging.1.2", 9}});
  EXPECT_EQ(compact(swept["removed"]), R"([{"path":".import-staging.1.2","size":9}])");
  EXPECT_EQ(doctor_missing_error(2), "体检发现 2 个模型有必要文件缺失（`ardvex doctor --repair` 尝试自愈）");
  EXPECT_EQ(repair_incomplete_error(1, 2), "修复后仍有 1 个模型缺必要文件需重新下载、2 个修复失败");

  EXPECT_EQ(
      compact(migrate_document({1, {{"e", "x"}}, true, 2, 3, 4})),
      R"({"already":1,"failed":[{"error":"e","id":"x"}],"fsUnsupported":true,"migrated":2,"partial":3,"skipped":4})");
  const RootReport root{"builtin", "general", "online", "/s", "/", "L", true};
  const std::string pretty = write_record_pretty(volume_list_document(std::nullopt, 7, {root}));
  EXPECT_EQ(pretty.rfind("{\n  \"defaultFrontier\": null,\n  \"generation\": 7,\n  \"roots\": [\n    {\n"
                         "      \"builtin\": true,\n",
                         0),
            0u)
      << pretty;
  EXPECT_EQ(compact(volume_default_document("d1", "USB")),
            R"({"defaultFrontier":"d1","label":"USB","ok":true})");
  EXPECT_EQ(compact(volume_remove_document("n1", false)), R"({"nonce":"n1","ok":true,"removed":false})");
}

}  // namespace
}  // namespace ardvex::records
