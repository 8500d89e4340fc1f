// The scan of other tools' model folders, on fake folder trees laid out as
// each tool keeps its cache.
#include "ardvex/models/import_scan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "ardvex/common/ascii.hpp"
#include "ardvex/models/catalog_list.hpp"
#include "ardvex/testing/temp_home.hpp"

namespace fs = std::filesystem;
using namespace ardvex::models;

namespace {

const std::string kDigest(64, 'a');

void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ollama_manifest(std::string_view digest) {
  return std::string(R"({"schemaVersion":2,"layers":[)") +
         R"({"mediaType":"application/vnd.ollama.image.template","digest":"sha256:)" + std::string(64, 'c') +
         R"("},{"mediaType":"application/vnd.ollama.image.model","digest":")" + std::string(digest) +
         R"("}]})";
}

std::vector<std::string> names_of(const std::vector<ScannedModel>& found) {
  std::vector<std::string> names;
  for (const auto& m : found) names.push_back(m.name + "|" + m.quant + "|" + m.suggested_id);
  return names;
}

class ModelsImportScan : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"OLLAMA_MODELS", "HF_HUB_CACHE", "HF_HOME", "MODELSCOPE_CACHE"}) ::unsetenv(v);
  }
  fs::path home() const { return home_.path(); }
  ardvex::testing::TempHome home_;
};

TEST_F(ModelsImportScan, RootsFollowTheEnvironmentAndTheHomeFolder) {
  ::setenv("OLLAMA_MODELS", "", 1);
  ::setenv("HF_HOME", "/d/hf", 1);
  auto roots = resolve_import_scan_roots();
  EXPECT_EQ(roots.ollama, home() / ".ollama/models");  // empty counts as unset
  EXPECT_EQ(roots.lmstudio_first, home() / ".lmstudio/models");
  EXPECT_EQ(roots.lmstudio_second, home() / ".cache/lm-studio/models");
  EXPECT_EQ(roots.huggingface, fs::path("/d/hf/hub"));
  EXPECT_EQ(roots.modelscope, home() / ".cache/modelscope/hub");

  ::setenv("OLLAMA_MODELS", "rel/ollama", 1);
  ::setenv("HF_HUB_CACHE", "/x/hub", 1);
  ::setenv("MODELSCOPE_CACHE", "/m", 1);
  roots = resolve_import_scan_roots();
  EXPECT_EQ(roots.ollama, fs::path("rel/ollama"));
  EXPECT_EQ(roots.huggingface, fs::path("/x/hub"));
  EXPECT_EQ(roots.modelscope, fs::path("/m"));
}

TEST_F(ModelsImportScan, OllamaManifestsNameTheirModelBlob) {
  const fs::path root = home() / ".ollama/models";
  write_file(root / "blobs" / ("sha256-" + kDigest), "GGUF weights");
  write_file(root / "manifests/registry.ollama.ai/library/qwen3/8b-instruct-q4_K_M",
             ollama_manifest("sha256:" + kDigest));
  write_file(root / "manifests/registry.ollama.ai/someone/qwen3/latest",
             ollama_manifest("sha256:" + kDigest));
  // Too short a path, a manifest that does not parse, a missing blob.
  write_file(root / "manifests/stray", ollama_manifest("sha256:" + kDigest));
  write_file(root / "manifests/registry.ollama.ai/library/broken/latest", "{not json");
  write_file(root / "manifests/registry.ollama.ai/library/gone/latest",
             ollama_manifest("sha256:" + std::string(64, 'b')));

  const auto found = scan_ollama_store(root, {});
  ASSERT_EQ(found.size(), 2u);
  const auto listed = names_of(found);
  const std::set<std::string> names(listed.begin(), listed.end());
  EXPECT_TRUE(names.contains("qwen3|Q4_K_M|qwen3-q4_k_m"));
  EXPECT_TRUE(names.contains("someone/qwen3||someone-qwen3"));
  for (const auto& m : found) {
    EXPECT_EQ(m.path, root / "blobs" / ("sha256-" + kDigest));
    EXPECT_EQ(m.size_bytes, 12u);
    EXPECT_EQ(m.source, ImportSource::Ollama);
  }
}

// A layer digest is joined into a path only in its one valid shape.
TEST_F(ModelsImportScan, OllamaDigestsOfAnyOtherShapeYieldNothing) {
  const fs::path root = home() / "ollama";
  write_file(home() / "outside.gguf", "secret");
  write_file(root / "blobs/sha256-ab12", "short digest");
  const std::vector<std::string> digests{"sha256:ab12", "sha256:../../outside.gguf",
                                         "sha256:" + std::string(64, 'A'), "md5:" + kDigest,
                                         "sha256:" + kDigest + "0"};
  for (const std::string& digest : digests) {
    EXPECT_FALSE(is_ollama_layer_digest(digest)) << digest;
    write_file(root / "manifests/h/library/m/latest", ollama_manifest(digest));
    EXPECT_TRUE(scan_ollama_store(root, {}).empty()) << digest;
  }
  EXPECT_TRUE(is_ollama_layer_digest("sha256:" + kDigest));
}

TEST_F(ModelsImportScan, LmStudioNeedsPublisherAndModelFolders) {
  const fs::path root = home() / ".lmstudio/models";
  write_file(root / "pub/file.gguf", "skipped: two components");
  write_file(root / "pub/Model-GGUF/model-Q8_0.GGUF", "found");
  write_file(root / "pub/Model-GGUF/readme.md", "not gguf");
  write_file(root / "pub/Model-GGUF/notes.ggufx", "not gguf");
  const auto found = scan_lmstudio_models(root, {});
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "pub/Model-GGUF");
  EXPECT_EQ(found[0].quant, "Q8_0");
  EXPECT_EQ(found[0].suggested_id, "pub-model-gguf-q8_0");
}

TEST_F(ModelsImportScan, HubCacheReadsSnapshotsWhoseLinksShareOneBlob) {
  const fs::path root = home() / ".cache/huggingface/hub";
  const fs::path repo = root / "models--Org--Name--GGUF";
  write_file(repo / "blobs/0123abcd", "blob data");
  for (const char* rev : {"rev1", "rev2"}) {
    fs::create_directories(repo / "snapshots" / rev);
    fs::create_symlink("../../blobs/0123abcd", repo / "snapshots" / rev / "name-q4_k_m.gguf");
  }
  write_file(root / "datasets--Org--Data/snapshots/r/x.gguf", "ignored");
  write_file(repo / "refs/x.gguf", "outside snapshots");
  fs::create_symlink("../../blobs/missing", repo / "snapshots/rev1/broken.gguf");

  const auto per_link = scan_hf_hub_cache(root, {});
  EXPECT_EQ(per_link.size(), 2u);
  for (const auto& m : per_link) {
    EXPECT_EQ(m.name, "Org/Name--GGUF");
    EXPECT_EQ(m.size_bytes, 9u);
    EXPECT_EQ(m.path.parent_path().parent_path(), repo / "snapshots");  // kept as found
  }

  ardvex::models::ImportScanRoots roots;
  roots.huggingface = root;
  const auto merged = scan_import_roots(roots);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].suggested_id, "org-name-gguf-q4_k_m");
}

TEST_F(ModelsImportScan, ModelScopeLooksInBothSubRoots) {
  const fs::path root = home() / ".cache/modelscope/hub";
  write_file(root / "models/owner/model/sub/w-Q5_K_M.gguf", "a");
  write_file(root / "hub/models/owner2/model2/w.gguf", "b");
  write_file(root / "models/owner/w.gguf", "skipped");
  const auto found = scan_modelscope_cache(root, {});
  EXPECT_EQ(names_of(found), (std::vector<std::string>{"owner/model|Q5_K_M|owner-model-q5_k_m",
                                                       "owner2/model2||owner2-model2"}));
}

TEST_F(ModelsImportScan, WalkStopsAtDepthThirtyTwoAndNeverFollowsDirectoryLinks) {
  const fs::path root = home() / "deep";
  fs::path dir = root;
  for (int depth = 1; depth <= 40; ++depth) {
    dir /= "d";
    write_file(dir / ("f" + std::to_string(depth) + ".gguf"), "x");
  }
  fs::create_directory_symlink(root, root / "loop");
  const auto files = collect_gguf_files(root);
  std::set<std::string> names;
  for (const auto& f : files) names.insert(f.filename().string());
  EXPECT_TRUE(names.contains("f32.gguf"));
  EXPECT_FALSE(names.contains("f33.gguf"));
  EXPECT_EQ(names.size(), 32u);
  // The link is listed as an entry, not walked.
  const auto all = collect_files_below(root);
  EXPECT_NE(std::find(all.begin(), all.end(), root / "loop"), all.end());
}

TEST_F(ModelsImportScan, FirstToolKeepsAFileTwoToolsReachAndTheListIsSorted) {
  write_file(home() / ".cache/huggingface/hub/models--Org--Zeta/blobs/b1", "shared");
  fs::create_directories(home() / ".cache/huggingface/hub/models--Org--Zeta/snapshots/r");
  fs::create_symlink("../../blobs/b1",
                     home() / ".cache/huggingface/hub/models--Org--Zeta/snapshots/r/z.gguf");
  fs::create_directories(home() / ".lmstudio/models/org/zeta");
  fs::create_symlink(home() / ".cache/huggingface/hub/models--Org--Zeta/blobs/b1",
                     home() / ".lmstudio/models/org/zeta/z.gguf");
  write_file(home() / ".lmstudio/models/org/alpha/a.gguf", "a");
  const auto found = scan_third_party_model_dirs();
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].suggested_id, "org-alpha");
  EXPECT_EQ(found[1].source, ImportSource::LmStudio);
  EXPECT_EQ(found[1].name, "org/zeta");
}

TEST(ModelsImportId, AvoidsTakenIdsWithTheTagThenNumbers) {
  struct Case {
    std::set<std::string> taken;
    std::string slug;
    std::string tag;
    std::string expected;
  };
  const std::string long_slug = std::string(107, 'a') + "-b" + std::string(20, 'c');
  const std::vector<Case> cases{
      {{}, "m", "hf", "m"},
      {{"m"}, "m", "hf", "m-hf"},
      {{"m", "m-hf"}, "m", "hf", "m-hf-2"},
      {{"m", "m-hf", "m-hf-2"}, "m", "hf", "m-hf-3"},
      {{"m", "m-2"}, "m", "", "m-3"},
      {{long_slug}, long_slug, "", std::string(107, 'a') + "-2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unique_import_id(c.slug, c.tag,
                               [&](std::string_view id) { return c.taken.contains(std::string(id)); }),
              c.expected)
        << c.slug;
  }
  EXPECT_EQ(unique_import_id("m", "ollama", [](std::string_view) { return true; }), "m-ollama-import");
}

// The catalog and the caller's registry both count as taken.
TEST_F(ModelsImportScan, SuggestedIdsAvoidTheCatalogAndRegisteredIds) {
  // Ids are matched ignoring case; slugs are lower case.
  const std::string known = ardvex::ascii_lower(builtin_catalog_models().front().id);
  const auto dash = known.find('-');
  ASSERT_NE(dash, std::string::npos) << known;
  const fs::path root = home() / ".lmstudio/models";
  // "<publisher>/<model>" slugifies to the catalog id itself.
  write_file(root / known.substr(0, dash) / known.substr(dash + 1) / "w.gguf", "x");
  write_file(root / "other/model/file.gguf", "y");
  const auto free_ids = scan_lmstudio_models(root, {});
  ASSERT_EQ(free_ids.size(), 2u);
  const ImportIdTaken registered = [](std::string_view id, const ScannedModel& candidate) {
    return id == "other-model" && candidate.name != "someone/else";
  };
  const auto found = scan_lmstudio_models(root, registered);
  std::set<std::string> ids;
  for (const auto& m : found) ids.insert(m.suggested_id);
  EXPECT_TRUE(ids.contains("other-model-lmstudio"));
  EXPECT_TRUE(ids.contains(known + "-lmstudio")) << known;
  for (const auto& m : found) EXPECT_FALSE(catalog_knows_id(m.suggested_id)) << m.suggested_id;
}

TEST(ModelsImportSource, AcceptsItsWordsTrimmedInAnyCase) {
  EXPECT_TRUE(import_source_matches(ImportSource::LmStudio, " LMS "));
  EXPECT_TRUE(import_source_matches(ImportSource::LmStudio, "lm-studio"));
  EXPECT_TRUE(import_source_matches(ImportSource::HuggingFace, "HuggingFace"));
  EXPECT_TRUE(import_source_matches(ImportSource::ModelScope, "ms"));
  EXPECT_FALSE(import_source_matches(ImportSource::Ollama, "olla"));
  EXPECT_EQ(import_source_display_name(ImportSource::LmStudio), "LM Studio");
  EXPECT_EQ(import_source_tag(ImportSource::HuggingFace), "hf");
}

}  // namespace
