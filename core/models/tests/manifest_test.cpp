// Manifests: creation from expected files, validation, the written form,
// the two-step read and the digest set of a stored model.
#include "ardvex/models/manifest.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "ardvex/common/platform.hpp"
#include "ardvex/models/store_paths.hpp"
#include "ardvex/testing/temp_home.hpp"

namespace ardvex::models {
namespace {
namespace fs = std::filesystem;

const std::string kDigestA(64, 'a');
const std::string kDigestB(64, 'b');

std::string layer_json(const std::string& digest, const std::string& view) {
  return R"({"mediaType":"application/vnd.ardvex.weights","digest":")" + digest + R"(","viewName":")" + view +
         R"(","size":1})";
}

std::string manifest_json(const std::string& layers) {
  return R"({"schema":1,"id":"m:1","layers":[)" + layers + "]}";
}

TEST(ModelsManifest, CreatedFromExpectedFilesAndWrittenPretty) {
  const std::vector<ExpectedBlob> blobs{
      {"sub/Model-Q4.gguf",
       std::string(64, 'A'),
       5,
       Necessity::required,
       std::nullopt,
       {"asr"},
       std::nullopt},
      {"mmproj-F16.gguf", kDigestB, 7, std::nullopt, std::nullopt, {}, std::nullopt},
  };
  auto manifest = manifest_from_expected_blobs("m:1", blobs);
  ASSERT_TRUE(manifest.has_value()) << manifest.error().display();
  EXPECT_EQ(manifest->layers[0].digest, kDigestA);  // lower-cased at creation
  EXPECT_EQ(manifest->layers[0].view_name, "Model-Q4.gguf");
  EXPECT_EQ(manifest->layers[1].media_type, "application/vnd.ardvex.mmproj");
  EXPECT_EQ(manifest_to_json(*manifest),
            "{\n"
            "  \"schema\": 1,\n"
            "  \"id\": \"m:1\",\n"
            "  \"layers\": [\n"
            "    {\n"
            "      \"mediaType\": \"application/vnd.ardvex.weights\",\n"
            "      \"digest\": \"" +
                kDigestA +
                "\",\n"
                "      \"viewName\": \"Model-Q4.gguf\",\n"
                "      \"size\": 5,\n"
                "      \"necessity\": \"required\",\n"
                "      \"enables\": [\n"
                "        \"asr\"\n"
                "      ]\n"
                "    },\n"
                "    {\n"
                "      \"mediaType\": \"application/vnd.ardvex.mmproj\",\n"
                "      \"digest\": \"" +
                kDigestB +
                "\",\n"
                "      \"viewName\": \"mmproj-F16.gguf\",\n"
                "      \"size\": 7\n"
                "    }\n"
                "  ]\n"
                "}");
  EXPECT_EQ(weights_layer_view_name(*manifest), "Model-Q4.gguf");

  testing::TempDir dir;
  const fs::path path = *manifest_path_for(dir.path(), "m:1");
  ASSERT_TRUE(write_manifest_file(*manifest, path).has_value());
  auto back = read_manifest_file(path);
  ASSERT_TRUE(back.has_value()) << back.error().display();
  EXPECT_EQ(*back, *manifest);

  auto empty = manifest_from_expected_blobs("m:1", {});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().display(), "manifest 非法: layers 为空（云 blobless 不在范围）");
}

TEST(ModelsManifest, ValidationRulesInOrder) {
  struct Case {
    std::string layers;
    std::string display;  // empty: accepted
  };
  const std::string upper(64, 'A');
  const std::vector<Case> cases{
      {"", "manifest 非法: layers 为空（云 blobless 不在范围）"},
      {layer_json(upper, "m.gguf"), "manifest 非法: digest 非法: " + upper},
      {layer_json(kDigestA, ".hidden"), "manifest 非法: viewName 非法（须为纯 basename）: .hidden"},
      {layer_json(kDigestA, "a/b"), "manifest 非法: viewName 非法（须为纯 basename）: a/b"},
      {layer_json(kDigestA, "a\\\\b"), "manifest 非法: viewName 非法（须为纯 basename）: a\\b"},
      {layer_json(kDigestA, "."), "manifest 非法: viewName 非法（须为纯 basename）: ."},
      {layer_json(kDigestA, ".."), "manifest 非法: viewName 非法（须为纯 basename）: .."},
      {layer_json(kDigestA, ""), "manifest 非法: viewName 非法（须为纯 basename）: "},
      {layer_json(kDigestA, std::string(256, 'n')),
       "manifest 非法: viewName 非法（须为纯 basename）: " + std::string(256, 'n')},
      {layer_json(kDigestA, std::string(255, 'n')), ""},
      {layer_json(kDigestA, "Model.gguf") + "," + layer_json(kDigestB, "model.GGUF"),
       "manifest 非法: viewName 同 manifest 内重复（平铺视图冲突·大小写不敏感）: model.GGUF"},
      {layer_json(kDigestA, "m.gguf") + "," + layer_json(kDigestA, "m.gguf"),
       "manifest 非法: viewName 同 manifest 内重复（平铺视图冲突·大小写不敏感）: m.gguf"},
      // The first layer's problems are reported before the second layer is looked at.
      {layer_json(kDigestA, "x") + "," + layer_json(upper, "X"), "manifest 非法: digest 非法: " + upper},
      {layer_json(kDigestA, "x") + "," + layer_json(kDigestA, "y"), ""},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_manifest_bytes(manifest_json(c.layers));
    EXPECT_EQ(parsed ? std::string() : parsed.error().display(), c.display) << c.layers;
    if (!parsed) {
      EXPECT_EQ(parsed.error().kind, ManifestError::Kind::Invalid);
    }
  }
}

TEST(ModelsManifest, ReadingProbesTheSchemaFirst) {
  struct Case {
    std::string text;
    ManifestError::Kind kind;
    std::string display_prefix;
  };
  const std::vector<Case> cases{
      {R"({"schema":2,"layers":"not a list"})", ManifestError::Kind::Schema,
       "manifest schema=2 不支持（期望 1）——引擎升级后须迁移"},
      {R"({"id":"m:1","layers":[]})", ManifestError::Kind::Json, "manifest JSON: missing field `schema`"},
      {R"({"schema":"1","id":"m:1","layers":[]})", ManifestError::Kind::Json, "manifest JSON: invalid type"},
      {R"({"schema":4294967296})", ManifestError::Kind::Json, "manifest JSON: invalid value"},
      {manifest_json(layer_json(kDigestA, "m")) + " x", ManifestError::Kind::Json, "manifest JSON: "},
      {R"({"schema":1,"id":"m:1","layers":[{"mediaType":"t","digest":")" + kDigestA +
           R"(","viewName":"m","size":1,"enables":null}]})",
       ManifestError::Kind::Json, "manifest JSON: invalid type: null"},
      {R"({"schema":1,"schema":1,"id":"m","layers":[]})", ManifestError::Kind::Json,
       "manifest JSON: duplicate field `schema`"},
      {R"({"schema":1,"id":"m","layers":[{"mediaType":"t","digest":")" + kDigestA +
           R"(","viewName":"m","size":-1}]})",
       ManifestError::Kind::Json, "manifest JSON: invalid value"},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_manifest_bytes(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error().kind, c.kind) << c.text;
    EXPECT_TRUE(parsed.error().display().starts_with(c.display_prefix)) << parsed.error().display();
  }
  EXPECT_EQ(parse_manifest_bytes(R"({"schema":2})").error().debug(), "Schema { got: 2, want: 1 }");
  // The debug form escapes like every other error value's, so a cause stays on one line.
  EXPECT_EQ(ManifestError::json("bad \"key\"\\\n\tend\x01").debug(), R"(Json("bad \"key\"\\\n\tend\u{1}"))");
  EXPECT_EQ(ManifestError::invalid(std::string("a\0b", 3)).debug(), R"(Invalid("a\0b"))");
}

TEST(ModelsManifest, UnknownKeysNullRevisionAndDefaults) {
  const std::string text = R"({"extra":{"deep":[1,2]},"schema":1,"id":"m:1","revision":null,"layers":[
      {"mediaType":"application/vnd.ardvex.weights","digest":")" +
                           kDigestA + R"(","viewName":"w.gguf","size":3,"necessity":null,"other":true}]})";
  auto parsed = parse_manifest_bytes(text);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().display();
  EXPECT_FALSE(parsed->revision.has_value());
  EXPECT_FALSE(parsed->layers[0].necessity.has_value());
  EXPECT_TRUE(parsed->layers[0].enables.empty());
  const std::string written = manifest_to_json(*parsed);
  EXPECT_EQ(written.find("revision"), std::string::npos);
  EXPECT_EQ(written.find("extra"), std::string::npos);
  EXPECT_EQ(written.find("necessity"), std::string::npos);
  EXPECT_EQ(written.find("enables"), std::string::npos);
  EXPECT_EQ(*parse_manifest_bytes(written), *parsed);

  Manifest with_revision = *parsed;
  with_revision.revision = "abc";
  EXPECT_NE(manifest_to_json(with_revision).find("\"revision\": \"abc\""), std::string::npos);
}

TEST(ModelsManifest, WeightsLayerIsTheFirstExactMatch) {
  Manifest m;
  m.layers = {{"application/vnd.ardvex.mmproj", kDigestA, "p", 1, {}, {}},
              {"application/vnd.ardvex.WEIGHTS", kDigestA, "upper", 1, {}, {}},
              {"application/vnd.ardvex.weights", kDigestA, "first", 1, {}, {}},
              {"application/vnd.ardvex.weights", kDigestA, "second", 1, {}, {}}};
  EXPECT_EQ(weights_layer_view_name(m), "first");
  m.layers.resize(2);
  EXPECT_EQ(weights_layer_view_name(m), std::nullopt);
}

TEST(ModelsManifest, FilesAndDigestSets) {
  testing::TempDir dir;
  const fs::path root = dir.path();
  // Nothing written when the manifest is invalid.
  Manifest bad;
  bad.id = "m:1";
  EXPECT_EQ(write_manifest_file(bad, root / "bad.json").error().kind, ManifestError::Kind::Invalid);
  EXPECT_FALSE(fs::exists(root / "bad.json"));

  auto missing = read_manifest_file(root / "none.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, ManifestError::Kind::Io);
  EXPECT_TRUE(missing.error().display().starts_with("manifest I/O: "));

  EXPECT_EQ(*manifest_digest_set(root, "m:1"), std::nullopt);
  EXPECT_EQ(*manifest_digest_set(root, ".bad"), std::nullopt);
  fs::create_directories(root / ".manifests");
  std::ofstream(*manifest_path_for(root, "m:1"))
      << manifest_json(layer_json(kDigestB, "b") + "," + layer_json(kDigestA, "a") + "," + layer_json(kDigestB, "c"));
  EXPECT_EQ(**manifest_digest_set(root, "m:1"), (std::vector<std::string>{kDigestA, kDigestB}));

  std::ofstream(*manifest_path_for(root, "m:2")) << "{";
  auto broken = manifest_digest_set(root, "m:2");
  ASSERT_FALSE(broken.has_value());
  EXPECT_TRUE(broken.error().starts_with("读 m:2 manifest 核指纹失败: manifest JSON: ")) << broken.error();
}

}  // namespace
}  // namespace ardvex::models
