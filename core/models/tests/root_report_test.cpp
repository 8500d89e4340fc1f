// Rows of the volume listing and the external-disk probe's texts.
#include "ardvex/models/root_report.hpp"

#include <gtest/gtest.h>

namespace ardvex::models {
namespace {

TEST(ModelsRootReport, RowsOfTheVolumeListing) {
  struct Case {
    std::string name;
    StoreRoot root;
    RootReport expected;
  };
  const Case cases[] = {
      {"built-in root",
       StoreRoot{std::nullopt, "/home/u/.ardvex/models", "/", std::string(kBuiltinRootLabel),
                 RootState::online},
       RootReport{"builtin", "general", "online", "/home/u/.ardvex/models", "/", "内置", true}},
      {"read-only volume",
       StoreRoot{VolumeRef{"vol-1", VolumeRole::frontier}, "/mnt/x/ardvex", "/mnt/x", "X",
                 RootState::read_only},
       RootReport{"vol-1", "frontier", "read_only", "/mnt/x/ardvex", "/mnt/x", "X", false}},
      {"conflicting volume",
       StoreRoot{VolumeRef{"vol-2", VolumeRole::general}, "/mnt/y", "/mnt/y", "Y",
                 RootState::identity_conflict},
       RootReport{"vol-2", "general", "identity_conflict", "/mnt/y", "/mnt/y", "Y", false}},
      {"undecodable path",
       StoreRoot{VolumeRef{"vol-3", VolumeRole::general}, "/mnt/\xff\xfe/m", "/mnt/\xc3", "Z",
                 RootState::unavailable},
       RootReport{"vol-3", "general", "unavailable", "/mnt/\xEF\xBF\xBD\xEF\xBF\xBD/m", "/mnt/\xEF\xBF\xBD",
                  "Z", false}},
      {"unicode path kept",
       StoreRoot{VolumeRef{"v", VolumeRole::general}, "/mnt/模型", "/mnt", "盘", RootState::online},
       RootReport{"v", "general", "online", "/mnt/模型", "/mnt", "盘", false}},
  };
  for (const Case& c : cases) EXPECT_EQ(root_report_from(c.root), c.expected) << c.name;
}

TEST(ModelsRootReport, ProbeErrorTexts) {
  using Kind = VolumeProbeError::Kind;
  EXPECT_EQ((VolumeProbeError{Kind::unsupported, {}}).display(),
            "当前平台暂不支持外置盘检测（目前仅 macOS 支持）");
  EXPECT_EQ((VolumeProbeError{Kind::no_existing_directory, {}}).display(),
            "这个路径找不到可检测的已存在目录——请确认路径正确");
  EXPECT_EQ((VolumeProbeError{Kind::io, "Permission denied (os error 13)"}).display(),
            "检测这块盘失败：Permission denied (os error 13)");
  const auto probe = probe_external_disk("/tmp");
  ASSERT_FALSE(probe);
  EXPECT_EQ(probe.error().kind, Kind::unsupported);
}

}  // namespace
}  // namespace ardvex::models
