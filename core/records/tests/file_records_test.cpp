#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ardvex/records/cloud_records.hpp"
#include "ardvex/records/import_records.hpp"
#include "ardvex/records/record_io.hpp"
#include "temp_dir.hpp"

namespace ardvex::records {
namespace {

template <class T>
std::string parse_outcome(std::string_view text) {
  auto r = parse_record_text<T>(text);
  return r ? std::string("ok") : r.error().context;
}

using Reader = std::string (*)(std::string_view);

struct ReaderCase {
  Reader read;
  std::string input;
  std::string expected;
};

constexpr const char* kModel =
    R"("id":"m","name":"M","source":"ollama","quant":"Q4_K_M","category":"chat","gguf_path":"/x.gguf",)"
    R"("sha256":"","bytes":5,"imported_at":1700000000)";

TEST(RecordsFiles, RefusalsAndDefaults) {
  const std::vector<ReaderCase> cases = {
      {parse_outcome<Auth>, "{}", "missing field `email` at line 1 column 2"},
      {parse_outcome<Auth>, "[]", "invalid length 0, expected struct Auth with 3 elements at line 1 column 2"},
      {parse_outcome<Auth>, R"({"email":"a@b"})", "missing field `token` at line 1 column 15"},
      {parse_outcome<Auth>, R"(["a@b","k"])", "ok"},
      {parse_outcome<CustomModelStore>,
       R"({"models":[{"id":"x","name":"","recipe_id":"","base_id":"","job_id":"",)"
       R"("gguf":"model.gguf","sha256":"","bytes":-1,"created_at":""}]})",
       "invalid value: integer `-1`, expected u64 at line 1 column 113"},
      {parse_outcome<CustomModelStore>, "[2]", "ok"},
      {parse_outcome<RecipesResp>, "{}", "missing field `recipes` at line 1 column 2"},
      {parse_outcome<RecipesResp>, R"({"recipes":[{"id":"r","title":"t","input":null}]})",
       "invalid type: null, expected struct RecipeInput at line 1 column 46"},
      {parse_outcome<RecipesResp>, R"({"recipes":[{"id":"r","title":"t","estimatedMc":12.5}]})",
       "invalid type: floating point `12.5`, expected u64 at line 1 column 52"},
      {parse_outcome<RecipeInput>, R"({"minRows":-1})",
       "invalid value: integer `-1`, expected usize at line 1 column 13"},
      {parse_outcome<JobView>, R"({"id":"j","recipeId":"r"})", "missing field `status` at line 1 column 25"},
      {parse_outcome<JobView>, R"({"id":"j","recipeId":"r","status":"s","artifactBytes":1.5})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 57"},
      {parse_outcome<JobView>, R"(["j","r","s",null])", "ok"},
      {parse_outcome<DownloadGrant>, R"(["u","h"])",
       "invalid length 2, expected struct DownloadGrant with 3 elements at line 1 column 9"},
      {parse_outcome<ImportedModelsStore>, "{}", "ok"},
      {parse_outcome<ImportedModelsStore>, R"({"version":-1})",
       "invalid value: integer `-1`, expected u32 at line 1 column 13"},
      {parse_outcome<ImportedModelsStore>, R"({"version":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 21"},
      {parse_outcome<ImportedModelsStore>, R"({"paths":["x"]})", "ok"},
      {parse_outcome<ImportIgnoreStore>, R"({"models":[1]})", "ok"},
      {parse_outcome<ImportedModel>,
       R"({"id":"m","name":"M","source":"s","quant":"","gguf_path":"p","bytes":1,"imported_at":2})",
       "missing field `sha256` at line 1 column 87"},
      {parse_outcome<ImportedModel>, R"(["m","M","s","",null,"p","",1])",
       "invalid length 8, expected struct ImportedModel with 9 elements at line 1 column 30"},
      {parse_outcome<ImportedModel>, R"(["m","M","s","",null,"p","",1,2])", "ok"},
  };
  for (const ReaderCase& c : cases) EXPECT_EQ(c.read(c.input), c.expected) << c.input;
}

TEST(RecordsFiles, FilesWrittenPrettyWithNullsWhereRequired) {
  const auto auth = parse_auth_json(R"({"token":"k","email":"a@b.c"})");
  ASSERT_TRUE(auth);
  EXPECT_FALSE(auth->key_id.has_value());
  EXPECT_EQ(write_record_pretty(*auth),
            "{\n  \"email\": \"a@b.c\",\n  \"token\": \"k\",\n  \"key_id\": null\n}");

  const auto store = parse_record_text<ImportedModelsStore>(std::string("{\"models\":[{") + kModel + "}]}");
  ASSERT_TRUE(store) << store.error().context;
  ImportedModelsStore no_category = *store;
  no_category.models[0].category.reset();
  EXPECT_EQ(
      write_record_compact(no_category),
      R"({"version":1,"models":[{"id":"m","name":"M","source":"ollama","quant":"Q4_K_M","category":null,)"
      R"("gguf_path":"/x.gguf","sha256":"","bytes":5,"imported_at":1700000000}]})");
  EXPECT_EQ(write_record_pretty(ImportIgnoreStore{}), "{\n  \"version\": 1,\n  \"paths\": []\n}");

  const auto recipe = parse_record_text<Recipe>(R"(["r","t"])");
  ASSERT_TRUE(recipe);
  EXPECT_EQ(recipe->input, (RecipeInput{"term_pairs", "", 8, 8, 5000, 2000}));
  EXPECT_EQ(parse_record_text<Recipe>(R"({"id":"r","title":"t","input":[]})")->input, recipe->input);
}

TEST(RecordsFiles, EveryFileRecordRoundTrips) {
  Recipe recipe{"r",
                "T",
                "e",
                "c",
                "o",
                "i",
                "eta",
                "d",
                "careful",
                "qwen",
                RecipeInput{"chat_samples", "t", 1, 2, 3, 4},
                12,
                1.5,
                0.25};
  const JobView job{"j", "r", "running", std::nullopt, 42, "2026-01-01", std::nullopt, std::nullopt, "train"};
  const CustomModelStore custom{3, {CustomModel{"id", "n", "r", "b", "j", "model.gguf", "ab", 9, "t"}}};
  ImportedModelsStore imported;
  imported.models.push_back(*parse_record_text<ImportedModel>(std::string("{") + kModel + "}"));

  auto check = [](const auto& value) {
    using T = std::remove_cvref_t<decltype(value)>;
    for (const std::string& text : {write_record_pretty(value), write_record_compact(value)}) {
      const auto back = parse_record_text<T>(text);
      ASSERT_TRUE(back) << back.error().context;
      EXPECT_EQ(*back, value) << text;
    }
  };
  check(Auth{"a@b", "tok", "kid"});
  check(recipe);
  check(RecipesResp{{recipe, Recipe{"r2", "t2"}}});
  check(JobsResp{{job, JobView{"a", "b", "c"}}});
  check(DownloadGrant{"https://x/y.gguf", "ff", 18446744073709551615ull});
  check(custom);
  check(imported);
  check(ImportIgnoreStore{1, {"/a b/c.gguf", "C:\\x\\中.gguf"}});
}

TEST(RecordsFiles, ImportStoreLoaderReportsEachFailure) {
  test::TempDir dir;
  const auto missing = load_imported_models_store(dir.path() / "imported-models.json");
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, ImportedModelsStore{});

  const auto newer = dir.write("imported-models.json", R"({"version":2,"models":[]})");
  EXPECT_EQ(load_imported_models_store(newer).error().context,
            "导入模型注册表版本 2 高于本程序支持的 1（请升级 ardvex）：" + newer.string());

  const auto broken = dir.write("broken.json", "{");
  EXPECT_EQ(load_imported_models_store(broken).error().context,
            "导入模型注册表损坏（请检查或删除）：" + broken.string() +
                ": EOF while parsing an object at line 1 column 1");

  const auto zero = dir.write("zero.json", R"({"version":0,"models":[]})");
  ASSERT_TRUE(load_imported_models_store(zero));
  EXPECT_EQ(load_imported_models_store(zero)->version, 0u);
}

TEST(RecordsFiles, CloudOutputsSortMembers) {
  EXPECT_EQ(write_record_compact(term_pair_row("q", "a")), R"(["q","a"])");
  EXPECT_EQ(write_record_compact(chat_sample_row({{"user", "hi"}, {"assistant", "yo"}})),
            R"({"messages":[{"content":"hi","role":"user"},{"content":"yo","role":"assistant"}]})");
  EXPECT_EQ(write_record_line(auth_status_report(std::nullopt, std::nullopt)), "{\"logged_in\":false}\n");
  EXPECT_EQ(write_record_compact(auth_status_report("a@b", std::nullopt)),
            R"({"email":"a@b","logged_in":true})");
  EXPECT_EQ(write_record_compact(auth_status_report("a@b", AccountReply{100.0, "2027-01-01", "pro"})),
            R"({"available":100.0,"email":"a@b","expiresAt":"2027-01-01","logged_in":true,"plan":"pro"})");
  EXPECT_EQ(
      write_record_compact(auth_status_report("a@b", AccountReply{std::nullopt, nullptr, std::nullopt})),
      R"({"available":null,"email":"a@b","expiresAt":null,"logged_in":true,"plan":null})");
  EXPECT_EQ(
      write_record_compact(device_login_pending("ABCD", "https://v", "")),
      R"({"stage":"pending","user_code":"ABCD","verification_uri":"https://v","verification_uri_complete":"https://v"})");
  EXPECT_EQ(write_record_compact(device_login_done("a@b")), R"({"email":"a@b","stage":"done"})");
  EXPECT_EQ(write_record_compact(device_login_error("boom")), R"({"message":"boom","stage":"error"})");
}

}  // namespace
}  // namespace ardvex::records
