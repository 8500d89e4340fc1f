#include "ardvex/models/parts_group.hpp"

#include <gtest/gtest.h>

#include "ardvex/testing/temp_home.hpp"
#include "store_test_files.hpp"

namespace ardvex::models {
namespace {

namespace fs = std::filesystem;
using Chain = DownloadSourceChain;
constexpr auto HF = ardvex::DownloadSource::HuggingFace;
constexpr auto MS = ardvex::DownloadSource::ModelScope;

TEST(ModelsPartsGroup, SourcesFollowTheDownloadSourceSetting) {
  const std::vector<DownloadSource> both{
      {"huggingface", "o/h"}, {"modelscope", "o/m"}, {"ModelScope", "o/x"}, {"modelscope", "  "}};
  struct Case {
    Chain chain;
    std::vector<DownloadSource> expected;
  };
  const Case cases[] = {
      {{}, {{"huggingface", "o/h"}, {"modelscope", "o/m"}}},
      {{MS, HF}, {{"modelscope", "o/m"}, {"huggingface", "o/h"}}},
      {{HF}, {{"huggingface", "o/h"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(select_group_sources(both, c.chain), c.expected);
}

TEST(ModelsPartsGroup, NoSourceMessagesNameTheWayOut) {
  const std::vector<DownloadSource> ms_only{{"modelscope", "o/m"}};
  EXPECT_EQ(
      no_usable_source_message("m", 1, ms_only, Chain{HF}, "huggingface"),
      "m 部件组 1 没有可用下载源：这个模型只有 [modelscope] 源，而当前 download-source=huggingface。\n"
      "改法二选一：`ardvex config set download-source auto`（按目录源序），或写成回退链 `ardvex config set "
      "download-source huggingface,modelscope`");
  const std::vector<DownloadSource> broken{{"s3", "o/m"}, {"huggingface", " "}};
  EXPECT_EQ(no_usable_source_message("m", 0, broken, Chain{}, "auto"),
            "m 部件组 0 没有可用下载源：目录里这一组没有任何已实现来源（catalog 异常）");
}

TEST(ModelsPartsGroup, AssemblyLinksStoredBlobsOverStagedFiles) {
  testing::TempDir root("ardvex-assemble");
  const fs::path staging = root.path() / "m.downloading";
  const ExpectedBlob stored = test::stage(staging, "a.gguf", "stored bytes");
  test::write_file(blob_path_for(root.path(), stored.sha256), "stored bytes");
  test::write_file(staging / "a.gguf", "half");  // a partial file of the same blob
  const ExpectedBlob downloaded = test::stage(staging, "b.gguf", "downloaded");
  ASSERT_TRUE(
      assemble_staging_from_store(root.path(), "m", staging, std::vector{stored, downloaded}).has_value());
  EXPECT_EQ(test::read_file(staging / "a.gguf"), "stored bytes");
  EXPECT_EQ(fs::hard_link_count(staging / "a.gguf"), 2u);

  ExpectedBlob absent = downloaded;
  absent.path = "c.gguf";
  absent.sha256 = std::string(64, 'c');
  auto missing = assemble_staging_from_store(root.path(), "m", staging, std::vector{absent});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().context, "m 装配缺 blob c.gguf（既不在 store 也未下载到）");
}

}  // namespace
}  // namespace ardvex::models
