#include "ardvex/common/volumes.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "ardvex/common/platform.hpp"
#include "ardvex/common/random_id.hpp"
#include "ardvex/testing/files.hpp"
#include "ardvex/testing/forked_child.hpp"
#include "ardvex/testing/temp_home.hpp"

namespace fs = std::filesystem;
using ardvex::RegisteredVolume;
using ardvex::VolumeIdentity;
using ardvex::VolumeRegistry;
using ardvex::VolumeRole;

namespace {

RegisteredVolume volume(std::string nonce, VolumeRole role, std::optional<std::string> uuid = std::nullopt,
                        std::string owner = "alice") {
  return RegisteredVolume{std::move(nonce), std::move(uuid), std::move(owner), role,         "Disk",
                          "/mnt/d",         "ext4",          std::nullopt,     std::nullopt, 1700000000000};
}

const std::string kEntry =
    R"({"nonce": "n1", "uuid": null, "owner": "alice", "role": "frontier", "label": "L", "last_mount_point": "/m",
        "fs_type": "ext4", "write_mbps": 512.5, "random_read_mbps": null, "registered_at_ms": 17})";

}  // namespace

TEST(CommonVolumes, LoadsLenientlyAndMarksUnusableFiles) {
  ardvex::testing::TempHome home;
  const fs::path root = home.data_root();
  struct Case {
    std::optional<std::string> text;  // nothing: no file
    size_t volumes;
    bool unusable;
  };
  const Case cases[] = {
      {std::nullopt, 0, false},
      {R"({"schema": 1, "volumes": [], "default_frontier": null})", 0, false},
      {R"({"schema": 1, "volumes": [)" + kEntry + R"(]})", 1, false},  // default_frontier may be absent
      {R"({"schema": 1, "volumes": [{"nonce": "n", "owner": "o", "role": {"general": null}, "label": "l",
           "last_mount_point": "/m", "fs_type": "x", "registered_at_ms": 1, "extra": true}]})",
       1, false},
      {R"([1, [)" + kEntry + R"(]])", 1, false},
      {R"({"schema": 2, "volumes": [], "default_frontier": null})", 0, true},
      {R"({"schema": 1, "default_frontier": null})", 0, true},
      {R"({"schema": 1, "volumes": [{"nonce": "n", "owner": "o", "role": "Frontier", "label": "l",
           "last_mount_point": "/m", "fs_type": "x", "registered_at_ms": 1}]})",
       0, true},
      {R"({"schema": 1, "volumes": [{"nonce": "n", "owner": "o", "role": "general", "label": "l",
           "last_mount_point": "/m", "fs_type": "x", "registered_at_ms": -1}]})",
       0, true},
      {R"({"schema": 1, "volumes": [{"nonce": "n", "owner": "o", "role": "general", "label": "l",
           "last_mount_point": "/m", "fs_type": "x"}]})",
       0, true},
      {R"({"schema": 1, "schema": 1, "volumes": []})", 0, true},
      {"not json", 0, true},
      // What every record document refuses: a byte-order mark, nesting
      // beyond 127 levels (in a member the registry does not even read).
      {"\xEF\xBB\xBF"
       R"({"schema": 1, "volumes": [)" +
           kEntry + R"(]})",
       0, true},
      {R"({"schema": 1, "volumes": [)" + kEntry + R"(], "future": )" + std::string(127, '[') +
           std::string(127, ']') + "}",
       0, true},
      {R"({"schema": 1, "volumes": [)" + kEntry + R"(], "future": )" + std::string(126, '[') +
           std::string(126, ']') + "}",
       1, false},
  };
  for (const auto& c : cases) {
    fs::remove(root / "volumes.json");
    if (c.text) ardvex::testing::write_file(root / "volumes.json", *c.text);
    const VolumeRegistry r = ardvex::load_volume_registry_at(root);
    EXPECT_EQ(r.schema, 1u);
    EXPECT_EQ(r.volumes.size(), c.volumes) << c.text.value_or("<none>");
    EXPECT_EQ(r.from_unusable_file, c.unusable) << c.text.value_or("<none>");
  }
  ardvex::testing::write_file(root / "volumes.json",
             R"({"schema": 1, "volumes": [)" + kEntry + R"(], "default_frontier": "n1"})");
  const VolumeRegistry r = ardvex::load_volume_registry();
  ASSERT_EQ(r.volumes.size(), 1u);
  EXPECT_EQ(r.volumes[0].write_mbps, 512.5);
  EXPECT_FALSE(r.volumes[0].uuid.has_value());
  EXPECT_FALSE(r.volumes[0].random_read_mbps.has_value());
  EXPECT_EQ(r.volumes[0].registered_at_ms, 17u);
  EXPECT_EQ(r.default_frontier, "n1");
}

TEST(CommonVolumes, SavesEveryMemberInOrder) {
  ardvex::testing::TempHome home;
  VolumeRegistry r;
  r.volumes.push_back(volume("n1", VolumeRole::Frontier, "U-1"));
  r.volumes[0].write_mbps = 0.1;
  r.volumes.push_back(volume("n2", VolumeRole::General));
  r.volumes[1].random_read_mbps = std::numeric_limits<double>::infinity();  // not finite: null
  r.default_frontier = "n1";
  ASSERT_TRUE(ardvex::save_volume_registry(home.data_root(), r).has_value());
  const std::string text = *ardvex::platform::read_whole_file(home.data_root() / "volumes.json");
  EXPECT_EQ(text, R"({
  "schema": 1,
  "volumes": [
    {
      "nonce": "n1",
      "uuid": "U-1",
      "owner": "alice",
      "role": "frontier",
      "label": "Disk",
      "last_mount_point": "/mnt/d",
      "fs_type": "ext4",
      "write_mbps": 0.1,
      "random_read_mbps": null,
      "registered_at_ms": 1700000000000
    },
    {
      "nonce": "n2",
      "uuid": null,
      "owner": "alice",
      "role": "general",
      "label": "Disk",
      "last_mount_point": "/mnt/d",
      "fs_type": "ext4",
      "write_mbps": null,
      "random_read_mbps": null,
      "registered_at_ms": 1700000000000
    }
  ],
  "default_frontier": "n1"
})");
  VolumeRegistry back = ardvex::load_volume_registry_at(home.data_root());
  r.volumes[1].random_read_mbps.reset();
  EXPECT_EQ(back, r);
}

TEST(CommonVolumes, EditsKeepTheDefaultFrontierConsistent) {
  VolumeRegistry r;
  r.volumes = {volume("f1", VolumeRole::Frontier), volume("g1", VolumeRole::General),
               volume("f1", VolumeRole::Frontier)};
  EXPECT_FALSE(ardvex::set_default_frontier(r, "g1"));
  EXPECT_FALSE(ardvex::set_default_frontier(r, "zz"));
  EXPECT_FALSE(r.default_frontier.has_value());
  EXPECT_TRUE(ardvex::set_default_frontier(r, "f1"));
  EXPECT_EQ(r.default_frontier, "f1");
  ASSERT_TRUE(ardvex::default_frontier_volume(r).has_value());
  EXPECT_EQ(ardvex::find_volume(r, "F1"), nullptr);  // nonces match byte for byte

  r.default_frontier = "g1";  // edited by hand to name a general disk
  EXPECT_FALSE(ardvex::default_frontier_volume(r).has_value());

  r.default_frontier = "f1";
  EXPECT_TRUE(ardvex::remove_volume(r, "f1"));
  EXPECT_EQ(r.volumes.size(), 1u);  // every entry with the nonce goes
  EXPECT_FALSE(r.default_frontier.has_value());

  r.default_frontier = "ghost";
  EXPECT_FALSE(ardvex::remove_volume(r, "ghost"));
  EXPECT_FALSE(r.default_frontier.has_value());
}

TEST(CommonVolumes, VerifiesDiskIdentity) {
  ardvex::testing::TempHome home;
  ardvex::testing::TempDir mount;
  struct Case {
    std::optional<std::string> marker;  // file content
    std::optional<std::string> entry_uuid;
    std::string entry_owner;
    std::optional<std::string> live;
    VolumeIdentity expected;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, "alice", std::nullopt, VolumeIdentity::NoMarker},
      {R"({"schema": 2, "nonce": "n1", "owner": "alice"})", std::nullopt, "alice", std::nullopt,
       VolumeIdentity::NoMarker},
      {"garbage", std::nullopt, "alice", std::nullopt, VolumeIdentity::NoMarker},
      {R"({"schema": 1, "nonce": "other", "owner": "alice"})", std::nullopt, "alice", std::nullopt,
       VolumeIdentity::NotRegistered},
      {R"({"schema": 1, "nonce": "n1", "owner": "bob"})", std::nullopt, "alice", std::nullopt,
       VolumeIdentity::OwnerMismatch},
      {R"({"schema": 1, "nonce": "n1", "owner": "alice"})", std::nullopt, "bob", std::nullopt,
       VolumeIdentity::OwnerMismatch},
      {R"({"schema": 1, "nonce": "n1", "owner": "alice"})", std::nullopt, "alice", "anything",
       VolumeIdentity::Verified},
      {R"([1, "n1", null, "alice"])", std::nullopt, "alice", std::nullopt, VolumeIdentity::Verified},
      {R"({"schema": 1, "nonce": "n1", "uuid": "U", "owner": "alice"})", "U", "alice", std::nullopt,
       VolumeIdentity::UuidMismatch},
      {R"({"schema": 1, "nonce": "n1", "owner": "alice"})", "U", "alice", "U", VolumeIdentity::Verified},
      {R"({"schema": 1, "nonce": "n1", "owner": "alice"})", "U", "alice", "V", VolumeIdentity::UuidMismatch},
      {R"({"schema": 1, "nonce": "n1", "uuid": "W", "owner": "alice"})", "U", "alice", "U",
       VolumeIdentity::UuidMismatch},
      {R"({"schema": 1, "nonce": "n1", "uuid": "U", "owner": "alice"})", "U", "alice", "U",
       VolumeIdentity::Verified},
  };
  for (const auto& c : cases) {
    fs::remove(mount.path() / ".ardvex-volume");
    if (c.marker) ardvex::testing::write_file(mount.path() / ".ardvex-volume", *c.marker);
    VolumeRegistry r;
    r.volumes.push_back(volume("n1", VolumeRole::General, c.entry_uuid, c.entry_owner));
    EXPECT_EQ(ardvex::verify_volume_identity(r, mount.path(), "alice", c.live), c.expected)
        << c.marker.value_or("<none>") << " live=" << c.live.value_or("-");
  }
}

TEST(CommonVolumes, UserNameAndRandomIds) {
  ardvex::testing::TempHome home;
  for (auto [value, expected] :
       {std::pair<const char*, const char*>{"carol", "carol"}, {"", "unknown"}, {nullptr, "unknown"}}) {
    if (value) {
      ::setenv("USER", value, 1);
    } else {
      ::unsetenv("USER");
    }
    EXPECT_EQ(ardvex::current_user_name(), expected);
  }
  std::set<std::string> ids;
  for (int i = 0; i < 200; ++i) {
    const std::string id = ardvex::generate_random_hex_id();
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), 200u);
}

TEST(CommonVolumes, MeasuresAndRecordsWriteSpeed) {
  ardvex::testing::TempHome home;
  ardvex::testing::TempDir disk;
  auto speed = ardvex::measure_write_speed(disk.path(), 2);
  ASSERT_TRUE(speed.has_value()) << speed.error().context;
  EXPECT_GT(*speed, 0.0);
  EXPECT_TRUE(fs::is_empty(disk.path()));

  auto failed = ardvex::measure_write_speed(disk.path() / "missing", 1);
  ASSERT_FALSE(failed.has_value());
  EXPECT_FALSE(fs::exists(disk.path() / "missing"));

  VolumeRegistry r;
  r.volumes = {volume("n1", VolumeRole::General), volume("n2", VolumeRole::General)};
  ASSERT_TRUE(ardvex::save_volume_registry(home.data_root(), r).has_value());
  ASSERT_TRUE(ardvex::record_volume_write_speed("n2", 321.5).has_value());
  const VolumeRegistry back = ardvex::load_volume_registry();
  EXPECT_FALSE(back.volumes[0].write_mbps.has_value());
  EXPECT_EQ(back.volumes[1].write_mbps, 321.5);
  // A recorded speed is reused: no measurement happens in a folder that does not exist.
  auto recorded = ardvex::volume_write_speed("n2", disk.path() / "missing");
  ASSERT_TRUE(recorded.has_value());
  EXPECT_EQ(*recorded, 321.5);
  EXPECT_FALSE(ardvex::volume_write_speed("n1", disk.path() / "missing").has_value());
}

TEST(CommonVolumes, UnusableRegistrySurvivesEdits) {
  ardvex::testing::TempHome home;
  const fs::path file = home.data_root() / "volumes.json";
  const std::string damaged[] = {
      "{\"schema\": 1, \"volumes\": [" + kEntry + "]",  // cut short
      R"({"schema": 7, "volumes": [], "default_frontier": null, "future": 1})",
      R"({"schema": 1, "volumes": [{"nonce": "n1"}]})",
      "\xEF\xBB\xBF{\"schema\": 1, \"volumes\": [" + kEntry + "]}",
  };
  for (const auto& text : damaged) {
    ardvex::testing::write_file(file, text);
    {
      auto lock = ardvex::lock_volume_registry(home.data_root());
      ASSERT_TRUE(lock.has_value());
      VolumeRegistry r = ardvex::load_volume_registry_at(home.data_root());
      ardvex::remove_volume(r, "n1");
      auto saved = ardvex::save_volume_registry(home.data_root(), r);
      ASSERT_FALSE(saved.has_value()) << text;
      EXPECT_EQ(saved.error().kind, ardvex::VolumeErrc::UnusableFile);
      EXPECT_NE(saved.error().context.find(file.string()), std::string::npos) << saved.error().context;
    }
    auto recorded = ardvex::record_volume_write_speed("n1", 100.0);
    EXPECT_FALSE(recorded.has_value()) << text;
    EXPECT_EQ(*ardvex::platform::read_whole_file(file), text);
  }
}

TEST(CommonVolumesProcess, EditsFromTwoProcessesAreAllKept) {
  ardvex::testing::TempHome home;
  constexpr int kPerProcess = 15;
  auto register_many = [&](const std::string& tag) {
    for (int i = 0; i < kPerProcess; ++i) {
      auto lock = ardvex::lock_volume_registry(home.data_root());
      if (!lock) return 1;
      VolumeRegistry r = ardvex::load_volume_registry_at(home.data_root());
      r.volumes.push_back(volume(tag + std::to_string(i), VolumeRole::General));
      if (!ardvex::save_volume_registry(home.data_root(), r)) return 2;
    }
    return 0;
  };
  ardvex::testing::ForkedChild a([&](ardvex::testing::ChildSignals&) { return register_many("a"); });
  ardvex::testing::ForkedChild b([&](ardvex::testing::ChildSignals&) { return register_many("b"); });
  EXPECT_EQ(a.wait(), 0);
  EXPECT_EQ(b.wait(), 0);
  const VolumeRegistry r = ardvex::load_volume_registry_at(home.data_root());
  EXPECT_FALSE(r.from_unusable_file);
  EXPECT_EQ(r.volumes.size(), static_cast<size_t>(2 * kPerProcess));
}
