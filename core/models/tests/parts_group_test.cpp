#include "ardvex/models/parts_group.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "ardvex/models/hub_download.hpp"
#include "ardvex/testing/loopback_port.hpp"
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

// With no hub reachable the error promises a resumed download only where a
// rerun keeps the bytes: one source, or every file's digest pinned.
TEST(ModelsPartsGroup, AnUnreachableGroupPromisesResumingOnlyWhereItHolds) {
  testing::TempHome home;
  const std::string nowhere = fmt::format("http://127.0.0.1:{}", testing::unused_loopback_port());
  ::setenv(kHfEndpointEnv, (nowhere + "/hf").c_str(), 1);
  ::setenv(kHfMirrorEnv, (nowhere + "/mirror").c_str(), 1);
  ::setenv(kModelScopeApiEnv, (nowhere + "/ms/api/v1/models").c_str(), 1);
  const std::string digest(64, 'a');
  const std::string placeholder = "00000000000000000000000000000000" + std::string(32, 'b');
  struct Case {
    std::vector<DownloadSource> sources;
    std::string sha256;
    bool promised;
  };
  const Case cases[] = {
      {{{"huggingface", "o/m"}, {"modelscope", "o/m"}}, digest, true},
      {{{"huggingface", "o/m"}, {"modelscope", "o/m"}}, placeholder, false},
      {{{"huggingface", "o/m"}}, placeholder, true},
  };
  for (const Case& c : cases) {
    const ExpectedBlob blob{"m.gguf", c.sha256, 10};
    auto done = download_parts_group(home.path(), "m-v1", 0, c.sources, std::span(&blob, 1),
                                     home.path() / "m-v1.downloading", {});
    ASSERT_FALSE(done.has_value());
    EXPECT_TRUE(done.error().context.starts_with("连不上模型下载站")) << done.error().context;
    EXPECT_EQ(done.error().context.find("已下载的部分会接着续传") != std::string::npos, c.promised)
        << c.sha256 << " " << c.sources.size() << ": " << done.error().context;
  }
  ::unsetenv(kHfEndpointEnv);
  ::unsetenv(kHfMirrorEnv);
  ::unsetenv(kModelScopeApiEnv);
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
