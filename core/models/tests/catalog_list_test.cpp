// The catalog list of a process: the built-in list with its derived entries,
// the cached remote catalog that replaces it, the fallbacks, and snapshots
// for a cache file that changes while the process runs. Each test runs in a
// process of its own with a private HOME.
#include "ardvex/models/catalog_list.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "ardvex/models/builtin_catalog.hpp"
#include "ardvex/models/catalog_file.hpp"
#include "ardvex/models/model_lookup.hpp"
#include "ardvex/testing/temp_home.hpp"

namespace ardvex::models {
namespace {
namespace fs = std::filesystem;

Variant variant(std::string id, std::vector<std::string> aliases = {}) {
  Variant v;
  v.id = std::move(id);
  v.tier = "2b";
  v.params = "2B";
  v.sources = {{"huggingface", "owner/repo"}};
  v.ready = true;
  v.min_mac_gb = 8;
  v.aliases = std::move(aliases);
  return v;
}

CatalogFile cache_document(std::int64_t version) {
  Family family{"qwen3.5", {Category::chat}, "2b-q8_0", "cached note", {}, std::nullopt, {}};
  family.variants = {variant("2b-q8_0", {"Qwen3.5-2B"}), variant("new-x"),
                     variant("odd", {"MinerU2.5-Pro-1.2B"})};
  family.variants[1].frontier_policy_version = 2;
  return CatalogFile{version, {family}, {}};
}

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::size_t count_derived(const std::vector<CatalogModel>& list) {
  return static_cast<std::size_t>(
      std::count_if(list.begin(), list.end(), [](const CatalogModel& m) { return m.derived; }));
}

TEST(ModelsCatalogList, EmptyHomeGivesCuratedThenDerivedEntries) {
  testing::TempHome home;
  const auto& list = builtin_catalog_models();
  ASSERT_EQ(list.size(), 148u);
  EXPECT_EQ(count_derived(list), 86u);
  EXPECT_EQ(list.front().id, "Hy-MT2-1.8B");
  EXPECT_EQ(list.back().id, "qwen3.6-35b-a3b-ud-q6_k");
  EXPECT_FALSE(catalog_start_stamp().has_value());
  EXPECT_EQ(&builtin_catalog_models(), &list);  // built once
  for (std::size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].derived, i >= 62) << list[i].id;

  // A derived row whose run id a curated member already has is left out.
  EXPECT_EQ(std::count_if(list.begin(), list.end(),
                          [](const CatalogModel& m) {
                            return format_family_variant_run_id(m) == "minicpm5:1b-q4_k_m";
                          }),
            1);
  const auto derived = std::find_if(list.begin(), list.end(),
                                    [](const CatalogModel& m) { return m.id == "minicpm5-1b-q8_0"; });
  ASSERT_NE(derived, list.end());
  const auto rep =
      std::find_if(list.begin(), list.end(), [](const CatalogModel& m) { return m.id == "MiniCPM5-1B"; });
  ASSERT_NE(rep, list.end());
  EXPECT_TRUE(derived->aliases.empty());
  EXPECT_EQ(derived->tasks, std::vector<Category>{rep->category});
  EXPECT_EQ(derived->family_default, rep->family_default);
  EXPECT_EQ(derived->note, rep->note);
  EXPECT_EQ(derived->reviewed_license, rep->reviewed_license);
  EXPECT_FALSE(derived->featured_tier.has_value());
  std::uint64_t total = 0;
  for (const auto& b : derived->expected_blobs) total += b.size;
  EXPECT_EQ(derived->min_mac_gb, min_mac_gb_for_size(total));

  // Large derived rows become frontier through their memory size.
  const auto big = std::find_if(list.begin(), list.end(),
                                [](const CatalogModel& m) { return m.id == "qwen3.5-122b-a10b-q4_k_m"; });
  ASSERT_NE(big, list.end());
  EXPECT_EQ(big->min_mac_gb, 96);
  EXPECT_TRUE(big->frontier);
  EXPECT_FALSE(std::find_if(list.begin(), list.end(), [](const CatalogModel& m) {
                 return m.id == "Qwen3.5-2B";
               })->frontier);
}

TEST(ModelsCatalogList, AcceptedCacheReplacesTheBuiltInList) {
  testing::TempHome home;
  const std::int64_t version = builtin_catalog_version();
  auto stored = write_cached_catalog(catalog_file_to_json(cache_document(version)));
  ASSERT_TRUE(stored.has_value()) << stored.error();
  EXPECT_EQ(*stored, 3u);
  EXPECT_TRUE(fs::exists(home.path() / ".ardvex" / "catalog.json"));
  EXPECT_EQ(fs::status(home.path() / ".ardvex").permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_FALSE(cached_catalog_rejected());

  auto list = build_curated_catalog_entries();
  ASSERT_EQ(list.size(), 3u);
  finalize_curated_entries(list);
  ASSERT_EQ(list.size(), 2u);  // the excluded name is gone
  EXPECT_EQ(list[0].id, "Qwen3.5-2B");
  EXPECT_EQ(list[1].id, "qwen3.5-new-x");
  // Fields the feed left out come from the built-in entry of the same id.
  const auto builtin = assemble_builtin_catalog();
  const auto same = std::find_if(builtin.begin(), builtin.end(),
                                 [](const CatalogModel& m) { return m.id == "Qwen3.5-2B"; });
  ASSERT_NE(same, builtin.end());
  EXPECT_FALSE(same->expected_blobs.empty());
  EXPECT_EQ(list[0].expected_blobs, same->expected_blobs);
  EXPECT_EQ(list[0].params_default, same->params_default);
  EXPECT_EQ(list[0].note, "cached note");
  EXPECT_TRUE(list[1].expected_blobs.empty());  // no built-in entry to fill from
  EXPECT_TRUE(list[1].frontier);                // policy version 2
  EXPECT_FALSE(list[0].frontier);

  // A newer cache is accepted too.
  ASSERT_TRUE(write_cached_catalog(catalog_file_to_json(cache_document(version + 1))).has_value());
  EXPECT_EQ(build_curated_catalog_entries().size(), 3u);
}

TEST(ModelsCatalogList, UnusableCachesFallBackToTheBuiltInList) {
  testing::TempHome home;
  const fs::path path = home.path() / ".ardvex" / "catalog.json";
  const std::int64_t version = builtin_catalog_version();
  CatalogFile invalid = cache_document(version);
  invalid.families[0].variants[1].aliases = {"a/b"};
  struct Case {
    std::string name;
    std::string text;
  };
  const std::vector<Case> cases{
      {"older", catalog_file_to_json(cache_document(version - 1))},
      {"trailing", catalog_file_to_json(cache_document(version)) + " x"},
      {"invalid id", catalog_file_to_json(invalid)},
      {"too large", catalog_file_to_json(cache_document(version)) + std::string(kCachedCatalogMaxBytes, ' ')},
      {"not UTF-8", "{\"version\":" + std::to_string(version) + ",\"families\":[],\"x\":\"\xff\"}"},
  };
  for (const Case& c : cases) {
    write_file(path, c.text);
    EXPECT_TRUE(cached_catalog_rejected()) << c.name;
    const auto list = build_curated_catalog_entries();
    EXPECT_EQ(list.size(), 148u) << c.name;
  }
  fs::remove(path);
  EXPECT_FALSE(cached_catalog_rejected());

  // Exactly 1 MiB is still read.
  std::string exact = catalog_file_to_json(cache_document(version));
  exact += std::string(kCachedCatalogMaxBytes - exact.size(), ' ');
  write_file(path, exact);
  EXPECT_EQ(build_curated_catalog_entries().size(), 3u);

  // A rejected cache still adds the derived entries the built-in list lacks,
  // except excluded names.
  CatalogFile old = cache_document(version - 1);
  old.families[0].variants[1].derived = true;
  old.families[0].variants[2].derived = true;
  old.families[0].variants.push_back(variant("2b-q4_k_m"));
  old.families[0].variants.back().derived = true;  // the built-in list has this run id
  write_file(path, catalog_file_to_json(old));
  const auto combined = build_curated_catalog_entries();
  ASSERT_EQ(combined.size(), 149u);
  EXPECT_EQ(combined.back().id, "qwen3.5-new-x");
}

TEST(ModelsCatalogList, SnapshotsFollowTheCacheFileStamp) {
  testing::TempHome home;
  EXPECT_EQ(find_catalog_model("qwen3.5-new-x"), nullptr);  // builds the process list
  ASSERT_TRUE(
      write_cached_catalog(catalog_file_to_json(cache_document(builtin_catalog_version()))).has_value());
  const auto stamp = cached_catalog_stamp();
  ASSERT_TRUE(stamp.has_value());
  EXPECT_NE(stamp, catalog_start_stamp());

  const CatalogModel* found = find_catalog_model("QWEN3.5-NEW-X");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->id, "qwen3.5-new-x");
  EXPECT_TRUE(catalog_engine_requirement("qwen3.5:new-x").known);
  // An exact match in the start list still wins, and so does a start-list shorthand.
  EXPECT_EQ(find_catalog_model("Qwen3.5-2B"), &builtin_catalog_models()[5]);
  EXPECT_EQ(find_catalog_model("qwen3.5")->id, "Qwen3.5-2B");
  EXPECT_EQ(builtin_catalog_models().size(), 148u);

  const auto& first = catalog_snapshot(stamp);
  EXPECT_EQ(&catalog_snapshot(stamp), &first);  // not rebuilt for the same stamp
  EXPECT_EQ(first.size(), 2u);
  fs::remove(cached_catalog_path());
  const auto& second = catalog_snapshot(cached_catalog_stamp());
  EXPECT_NE(&second, &first);
  EXPECT_EQ(second.size(), 148u);
  EXPECT_EQ(first.size(), 2u);  // the earlier list stays alive
}

TEST(ModelsRegistryCache, RefreshKeepsModelsStillInstalled) {
  testing::TempDir dir;
  const fs::path path = dir.path() / "home" / ".ardvex" / "catalog.json";
  const fs::path models = dir.path() / "models";
  CatalogFile old = cache_document(60);
  old.families[0].variants.push_back(variant("gone"));
  Family other{"other", {Category::embed}, "e1", "other note", {}, std::nullopt, {variant("e1")}};
  old.families.push_back(other);
  write_file(path, catalog_file_to_json(old));
  for (const char* installed : {"qwen3.5-new-x", "other-e1", "MinerU2.5-Pro-1.2B"})
    fs::create_directories(models / installed);

  CatalogFile fresh = cache_document(61);
  fresh.families[0].variants.resize(1);
  auto stored = write_cached_catalog_at(path, catalog_file_to_json(fresh), models);
  ASSERT_TRUE(stored.has_value()) << stored.error();
  EXPECT_EQ(*stored, 3u);
  const auto written = read_cached_catalog_file_at(path);
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->version, 61);
  ASSERT_EQ(written->families.size(), 2u);
  ASSERT_EQ(written->families[0].variants.size(), 2u);
  EXPECT_EQ(written->families[0].variants[1].id, "new-x");  // installed: carried over
  EXPECT_EQ(written->families[1].id, "other");              // its family comes along with only it
  EXPECT_EQ(written->families[1].note, "other note");
  EXPECT_EQ(written->families[1].variants.size(), 1u);
  EXPECT_FALSE(fs::exists(path.parent_path() / ("catalog.json.tmp." + std::to_string(getpid()))));

  const std::string before = catalog_file_to_json(*written);
  auto bad = write_cached_catalog_at(path, "{\"version\":1} x", models);
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().starts_with("解析精选清单失败（非嵌套 families 结构）: ")) << bad.error();
  CatalogFile unsafe = fresh;
  unsafe.families[0].variants[0].sources[0].repo = "../etc";
  EXPECT_EQ(write_cached_catalog_at(path, catalog_file_to_json(unsafe), models).error(),
            "精选清单含非法模型 id 或条目数异常，拒绝缓存（防路径穿越）");
  EXPECT_EQ(catalog_file_to_json(*read_cached_catalog_file_at(path)), before);  // untouched
}

}  // namespace
}  // namespace ardvex::models
