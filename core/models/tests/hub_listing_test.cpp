#include <gtest/gtest.h>

#include <thread>

#include "ardvex/models/http_repo.hpp"
#include "ardvex/models/hub_download.hpp"
#include "http_repo/part_workers.hpp"

namespace ardvex::models {
namespace {

TEST(ModelsHubListing, HuggingFaceListingKeepsFilesInOrder) {
  const auto files = parse_hf_listing("org/repo", R"([
    {"type":"directory","oid":"d1","path":"sub"},
    {"type":"file","oid":"a1","size":12,"path":"sub/a.gguf","lfs":{"oid":"ff","size":12,"pointerSize":134}},
    {"type":"file","oid":"b1","path":"b.json"},
    ["file","c.txt",7,"c1"]
  ])");
  ASSERT_TRUE(files) << files.error().context;
  ASSERT_EQ(files->size(), 3u);
  EXPECT_EQ((*files)[0].path, "sub/a.gguf");
  EXPECT_EQ((*files)[0].oid, "a1");
  EXPECT_EQ((*files)[0].size, 12u);
  EXPECT_EQ((*files)[1].size, 0u);  // no size given
  EXPECT_EQ((*files)[2].path, "c.txt");
  EXPECT_EQ((*files)[2].size, 7u);
}

TEST(ModelsHubListing, ListingFailuresNameTheCause) {
  struct Case {
    bool hf;
    std::string body;
    DownloadErrc kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {true, R"([{"type":"file","path":"w.gguf","size":3}])", DownloadErrc::NotEndpointRelated,
       "HF 文件 w.gguf 缺 oid（无法钉续传版本，拒绝下载）"},
      {true, R"([{"type":"file","path":"w.gguf","oid":" \t"}])", DownloadErrc::NotEndpointRelated,
       "HF 文件 w.gguf 缺 oid（无法钉续传版本，拒绝下载）"},
      {true, R"([{"type":"file","path":"w.gguf","oid":"x","size":-1}])", DownloadErrc::Remote,
       "HuggingFace 文件列表解析失败（o/r）: "},
      {true, R"([{"type":"file","path":"w","path":"v","oid":"x"}])", DownloadErrc::Remote,
       "HuggingFace 文件列表解析失败（o/r）: "},
      {true, R"([] x)", DownloadErrc::Remote, "HuggingFace 文件列表解析失败（o/r）: "},
      {false, R"({"Code":200})", DownloadErrc::Remote, "ModelScope 文件列表解析失败（o/r）: "},
      {false, R"({"Data":{}})", DownloadErrc::Remote, "ModelScope 文件列表解析失败（o/r）: "},
      {false, R"({"Data":{"Files":[{"Path":"a","Type":"blob","Revision":"r"}]}})", DownloadErrc::Remote,
       "ModelScope 文件列表解析失败（o/r）: "},
  };
  for (const Case& c : cases) {
    const auto files = c.hf ? parse_hf_listing("o/r", c.body) : parse_ms_listing("o/r", c.body);
    ASSERT_FALSE(files) << c.body;
    EXPECT_EQ(files.error().kind, c.kind) << c.body;
    EXPECT_TRUE(files.error().context.starts_with(c.text)) << files.error().context;
  }
}

TEST(ModelsHubListing, ModelScopeListingSkipsFoldersAndAcceptsEmptyRevision) {
  const auto files = parse_ms_listing("o/r", R"({"Data":{"Files":[
    {"Path":"sub","Type":"tree","Size":0},
    {"Path":"sub/m.gguf","Type":"blob","Size":5,"Revision":"abc","Sha256":"00"},
    {"Path":"n.gguf","Type":"blob","Size":6}
  ]}})");
  ASSERT_TRUE(files) << files.error().context;
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[0].oid, "abc");
  EXPECT_EQ((*files)[1].oid, "");
  EXPECT_TRUE(parse_ms_listing("o/r", R"({"Data":{"Files":[]}})")->empty());
}

TEST(ModelsHubListing, RequestForms) {
  EXPECT_EQ(http::full_url(hf_listing_request("https://hub.test", "org/repo")),
            "https://hub.test/api/models/org/repo/tree/main?recursive=true");
  EXPECT_EQ(HfRepo("https://hub.test").file_request("org/repo", "sub/w.gguf", "oid").url,
            "https://hub.test/org/repo/resolve/main/sub/w.gguf");
  EXPECT_EQ(hf_file_request_at_revision("https://hub.test", "org/repo", "w.gguf", "").url,
            "https://hub.test/org/repo/resolve/main/w.gguf");
  EXPECT_EQ(hf_file_request_at_revision("https://hub.test", "org/repo", "w.gguf", "v2").url,
            "https://hub.test/org/repo/resolve/v2/w.gguf");
  const MsRepo ms("https://ms.test/api/v1/models");
  EXPECT_EQ(http::full_url(ms.file_request("org/repo", "sub/model.gguf", "dev")),
            "https://ms.test/api/v1/models/org/repo/repo?Revision=dev&FilePath=sub%2Fmodel.gguf");
  EXPECT_EQ(http::full_url(ms.file_request("org/repo", "m.gguf", "")),
            "https://ms.test/api/v1/models/org/repo/repo?Revision=master&FilePath=m.gguf");
}

TEST(ModelsDownloadPaths, SafeRelativePaths) {
  struct Case {
    std::string remote;
    std::vector<std::string> components;  // empty: refused
    std::string error;
  };
  const std::string unsafe = "拒绝不安全的远端路径（含 .. / 绝对路径 / 盘符）: ";
  const std::vector<Case> cases = {
      {"model.gguf", {"model.gguf"}, ""},
      {"./dir/x.gguf", {"dir", "x.gguf"}, ""},
      {"./a/./b", {"a", "b"}, ""},
      {"sub\\dir\\m.gguf", {"sub", "dir", "m.gguf"}, ""},
      {"../x", {}, unsafe + "../x"},
      {"a/../../x", {}, unsafe + "a/../../x"},
      {"/etc/passwd", {}, unsafe + "/etc/passwd"},
      {"C:/x.gguf", {}, unsafe + "C:/x.gguf"},
      {"c:x.gguf", {}, unsafe + "c:x.gguf"},
      {"\\\\server\\share\\x", {}, unsafe + "\\\\server\\share\\x"},
      {".", {}, "远端路径为空: ."},
      {"./", {}, "远端路径为空: ./"},
  };
  for (const Case& c : cases) {
    const auto got = safe_relative_path(c.remote);
    if (c.components.empty()) {
      ASSERT_FALSE(got) << c.remote;
      EXPECT_EQ(got.error().context, c.error);
      EXPECT_TRUE(is_not_endpoint_related(got.error()));
    } else {
      ASSERT_TRUE(got) << c.remote;
      EXPECT_EQ(*got, c.components);
    }
  }
}

TEST(ModelsDownloadPaths, IncludePatterns) {
  struct Case {
    std::string pattern;
    std::string name;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"*Q4_K_M*.gguf", "model-Q4_K_M.gguf", true},
      {"*Q4_K_M*.gguf", "model-q4_k_m.gguf", false},
      {"*.gguf", "a.gguf", true},
      {"*.gguf", "a.gguf.parts", false},
      {"*", "", true},
      {"a*b*c", "abbbc", true},
      {"a*b*c", "acb", false},
      {"mmproj-*", "mmproj-f16.gguf", true},
      {"exact.bin", "exact.bin", true},
      {"exact.bin", "xexact.bin", false},
      {"?.bin", "a.bin", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(include_pattern_matches(c.pattern, c.name), c.matches) << c.pattern << " vs " << c.name;
  }
}

TEST(ModelsPartWorkers, PartPlans) {
  constexpr std::uint64_t MiB = 1 << 20;
  const auto four = split_into_parts(100 * MiB, 0, 4, kPartSize);
  ASSERT_EQ(four.size(), 4u);
  EXPECT_EQ(four[3].offset, 96 * MiB);
  EXPECT_EQ(four[3].length, 4 * MiB);
  EXPECT_EQ(split_into_parts(1024 * MiB, 0, 32, kPartSize).size(), 32u);
  EXPECT_EQ(split_into_parts(1024 * MiB, 30, 32, kPartSize).front().index, 30u);

  const std::vector<Part> parts = {{0, 0, 32 * MiB}, {1, 32 * MiB, 32 * MiB}, {2, 64 * MiB, 5 * MiB}};
  EXPECT_EQ(bytes_already_done(parts, flags_from_part_map(std::string("\x01\x00\x01", 3))), 37 * MiB);
  EXPECT_EQ(bytes_already_done(parts, flags_from_part_map(std::string("\x01", 1))), 32 * MiB);
}

TEST(ModelsPartWorkers, EachPartOnceAndFirstErrorWins) {
  std::vector<Part> pending;
  for (std::uint64_t i = 0; i < 10; ++i) pending.push_back({i, i * 10, 10});
  const http::Agent agent;
  {
    PartWorkerShared shared{pending, {}, {}, agent, {}, {}};
    std::mutex mutex;
    std::vector<int> taken(10, 0), marked(10, 0);
    shared.download_part = [&](http::Session&, const Part& part) -> DownloadResult<void> {
      std::lock_guard lock(mutex);
      ++taken[part.index];
      return {};
    };
    shared.mark_part_done = [&](const Part& part) {
      std::lock_guard lock(mutex);
      ++marked[part.index];
    };
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([&] { run_part_worker(shared); });
    threads.clear();
    EXPECT_EQ(taken, std::vector<int>(10, 1));
    EXPECT_EQ(marked, std::vector<int>(10, 1));
    EXPECT_FALSE(shared.slot.take());
  }
  {
    PartWorkerShared shared{pending, {}, {}, agent, {}, {}};
    std::atomic<int> calls{0};
    shared.download_part = [&](http::Session&, const Part& part) -> DownloadResult<void> {
      ++calls;
      if (part.index == 0) return fail(DownloadErrc::Remote, "first");
      // Later failures must not replace the first one.
      while (!download_failed(shared.slot)) std::this_thread::yield();
      return fail(DownloadErrc::Remote, "later");
    };
    shared.mark_part_done = [](const Part&) {};
    std::vector<std::jthread> threads;
    for (int i = 0; i < 2; ++i) threads.emplace_back([&] { run_part_worker(shared); });
    threads.clear();
    auto error = shared.slot.take();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->context, "first");
    EXPECT_LE(calls.load(), 2);  // nobody takes a new part after the failure
  }
}

}  // namespace
}  // namespace ardvex::models
