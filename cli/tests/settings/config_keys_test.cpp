// The keys of `config set`: every key's refusal text, what an accepted value
// becomes in the record, and the lines printed for it.
#include "commands/config_cmd/config_keys.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "ardvex/common/config.hpp"
#include "ardvex/models/catalog_list.hpp"
#include "ardvex/models/catalog_model.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "commands/config_cmd/config_cmd.hpp"

namespace ardvex::cli::config_cmd {
namespace {

namespace fs = std::filesystem;

// The first built-in catalog model of a category.
const models::CatalogModel& first_of(models::Category category) {
  for (const auto& m : models::builtin_catalog_models()) {
    if (m.category == category) return m;
  }
  throw std::runtime_error("no catalog model of the category");
}

Config applied(std::string_view key, std::string_view value, std::vector<OutputLine>* lines = nullptr) {
  auto change = prepare_config_change(key, value);
  EXPECT_TRUE(change.has_value()) << key << "=" << value << ": " << (change ? "" : change.error().message());
  Config config = default_config();
  if (!change) return config;
  std::vector<OutputLine> after;
  change->apply(config, after);
  if (lines) {
    *lines = change->lines;
    lines->insert(lines->end(), after.begin(), after.end());
  }
  return config;
}

class CliConfigKeys : public ::testing::Test {
 protected:
  ardvex::testing::TempHome home_;
};

TEST_F(CliConfigKeys, EveryKeyRefusesBadValuesWithItsMessage) {
  const auto& embed = first_of(models::Category::embed);
  const auto& translate = first_of(models::Category::translate);
  const std::string embed_run_id = models::format_family_variant_run_id(embed);
  struct Case {
    std::string key;
    std::string value;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"serve-port", "1023", "serve-port 须为 1024..=65535 的端口（<1024 需 root，禁用）: 1023"},
      {"serve_port", "80", "serve-port 须为 1024..=65535 的端口（<1024 需 root，禁用）: 80"},
      {"serve-port", "65536", "serve-port 须为 1024..=65535 的端口（<1024 需 root，禁用）: 65536"},
      {"serve-port", " 1234", "serve-port 须为 1024..=65535 的端口（<1024 需 root，禁用）:  1234"},
      {"serve-port", "++1234", "serve-port 须为 1024..=65535 的端口（<1024 需 root，禁用）: ++1234"},
      {"serve-port", "-1234", "serve-port 须为 1024..=65535 的端口（<1024 需 root，禁用）: -1234"},
      {"download-source", "  ", "download-source 不能为空；要用自动请写 `auto`"},
      {"download-source", "ftp", "download-source: 不认识的来源 `ftp`（可用 modelscope / huggingface）"},
      {"download-source", "auto,modelscope",
       "download-source: `auto` 是整体语义（按 catalog "
       "源序），不能与具体来源混写；要回退链就直接写出顺序，如 "
       "`modelscope,huggingface`"},
      {"download_source", "modelscope,,huggingface",
       "download-source: `modelscope,,huggingface` 里有空的一段（多打了逗号？）；正确写法如 `auto` / "
       "`modelscope` / "
       "`modelscope,huggingface`"},
      {"cloud-url", "http://example.com",
       "cloud-url 须为 https（仅 localhost 允许 http）: http://example.com"},
      {"cloud_url", "http://localhost.evil.com",
       "cloud-url 须为 https（仅 localhost 允许 http）: http://localhost.evil.com"},
      {"cloud-url", "http://127.0.0.12", "cloud-url 须为 https（仅 localhost 允许 http）: http://127.0.0.12"},
      {"memory-guard", "loose",
       "memory-guard 须为 off / relaxed / balanced / strict / custom，不得为: loose"},
      {"memory-guard-max-gb", "0", "memory-guard-max-gb 须为正数（GB）: 0"},
      {"memory-guard-max-gb", "-2", "memory-guard-max-gb 须为正数（GB）: -2"},
      {"memory-guard-max-gb", "lots", "memory-guard-max-gb 须为正数（GB）: lots"},
      {"memory_guard_max_gb", "nan", "memory-guard-max-gb 须为正数（GB）: nan"},
      {"api-key", "has space",
       "API key 只能含可打印 ASCII 字符（无空格/换行/控制符/中文）；或用 `config set api-key generate` 生成"},
      {"api_key", "密钥abc",
       "API key 只能含可打印 ASCII 字符（无空格/换行/控制符/中文）；或用 `config set api-key generate` 生成"},
      {"image-max-px", "255", "image-max-px 须为 256..=16384 的整数: 255"},
      {"image-max-px", "16385", "image-max-px 须为 256..=16384 的整数: 16385"},
      {"idle-unload-minutes", "-1", "idle-unload-minutes 须为非负整数（0=关闭）: -1"},
      {"idle_unload_minutes", "1.5", "idle-unload-minutes 须为非负整数（0=关闭）: 1.5"},
      {"artifacts-copy-input", "maybe", "artifacts-copy-input 须为 true/false（on/off、1/0、yes/no）: maybe"},
      {"models-dir", "relative/dir",
       "models-dir 须为绝对路径（如 /Users/<你>/ardvex-models 或 D:\\ardvex-models）: relative/dir"},
      {"models_dir", "/tmp/a\x01b", "路径含控制字符，拒绝: /tmp/a\x01b"},
      {"models-dir", "/tmp/a\xc2\x85z", "路径含控制字符，拒绝: /tmp/a\xc2\x85z"},
      {"models-dir", "/dev/null/models", "创建目标目录失败（检查路径/权限/盘符是否存在）: /dev/null/models"},
      {"accel-mode", "turbo", "accel-mode 须为 stable / aggressive: turbo"},
      {"default-chat-model", "no-such-model",
       "未知模型: no-such-model（`ardvex list` 查看精选库；或先 download）"},
      {"default-chat-model", embed.id,
       fmt::format("{} 是「嵌入检索」模型，不能作 chat 能力的默认模型", embed_run_id)},
      {"default-translate-model", translate.id,
       "未知配置项: default-translate-model（可选 serve-port / download-source / cloud-url / memory-guard / "
       "memory-guard-max-gb / api-key / image-max-px / idle-unload-minutes / artifacts-copy-input / "
       "models-dir / "
       "accel-mode / default-{chat,embed,asr,ocr}-model）"},
      {"default_chat_model", embed.id,
       "未知配置项: default_chat_model（可选 serve-port / download-source / cloud-url / memory-guard / "
       "memory-guard-max-gb / api-key / image-max-px / idle-unload-minutes / artifacts-copy-input / "
       "models-dir / "
       "accel-mode / default-{chat,embed,asr,ocr}-model）"},
      {"Serve-Port", "1234",
       "未知配置项: Serve-Port（可选 serve-port / download-source / cloud-url / memory-guard / "
       "memory-guard-max-gb / api-key / image-max-px / idle-unload-minutes / artifacts-copy-input / "
       "models-dir / "
       "accel-mode / default-{chat,embed,asr,ocr}-model）"},
      {"allow-local-access", "off",
       "未知配置项: allow-local-access（可选 serve-port / download-source / cloud-url / memory-guard / "
       "memory-guard-max-gb / api-key / image-max-px / idle-unload-minutes / artifacts-copy-input / "
       "models-dir / "
       "accel-mode / default-{chat,embed,asr,ocr}-model）"},
  };
  for (const Case& c : cases) {
    auto change = prepare_config_change(c.key, c.value);
    ASSERT_FALSE(change.has_value()) << c.key << "=" << c.value;
    EXPECT_EQ(change.error().message(), c.error) << c.key << "=" << c.value;
  }
}

TEST_F(CliConfigKeys, AcceptedValuesAreStoredInTheirCanonicalForm) {
  EXPECT_EQ(applied("serve-port", "1024").serve_port, 1024);
  EXPECT_EQ(applied("serve_port", "+65535").serve_port, 65535);
  EXPECT_EQ(applied("download-source", " HuggingFace , modelscope,huggingface").download_source,
            "huggingface,modelscope");
  EXPECT_EQ(applied("download-source", "auto").download_source, "auto");
  EXPECT_EQ(applied("cloud-url", "https://cloud.example/api///").cloud_url, "https://cloud.example/api");
  EXPECT_EQ(applied("cloud-url", "http://localhost:8080/").cloud_url, "http://localhost:8080");
  EXPECT_EQ(applied("cloud-url", "http://[::1]").cloud_url, "http://[::1]");
  EXPECT_EQ(applied("memory-guard", "Custom").memory_guard, "custom");
  EXPECT_EQ(applied("memory-guard-max-gb", "+12.5").memory_guard_max_gb, 12.5);
  EXPECT_EQ(applied("image-max-px", "256").image_max_px, 256u);
  EXPECT_EQ(applied("image-max-px", "16384").image_max_px, 16384u);
  EXPECT_EQ(applied("idle-unload-minutes", "0").idle_unload_minutes, 0u);
  EXPECT_TRUE(applied("artifacts-copy-input", " YES ").artifacts_copy_input);
  EXPECT_FALSE(applied("artifacts_copy_input", "n").artifacts_copy_input);
  EXPECT_EQ(applied("accel-mode", " Aggressive ").accel_mode, "aggressive");
  EXPECT_EQ(applied("api-key", " my-secret-key ").api_key, "my-secret-key");

  Config with_key = default_config();
  with_key.api_key = "old";
  with_key.default_models["chat"] = "x";
  with_key.models_dir = "/somewhere";
  for (const auto& [key, value] :
       std::vector<std::pair<std::string, std::string>>{{"api-key", "   "},
                                                        {"api-key", "OFF"},
                                                        {"default-chat-model", "none"},
                                                        {"models-dir", "Default"}}) {
    auto change = prepare_config_change(key, value);
    ASSERT_TRUE(change) << key;
    Config c = with_key;
    std::vector<OutputLine> lines;
    change->apply(c, lines);
    if (key == "api-key") {
      EXPECT_FALSE(c.api_key) << value;
    } else if (key == "default-chat-model") {
      EXPECT_FALSE(c.default_models.contains("chat"));
    } else {
      EXPECT_FALSE(c.models_dir);
    }
  }

  const auto& chat = first_of(models::Category::chat);
  const Config with_default = applied("default-chat-model", chat.id);
  EXPECT_EQ(with_default.default_models.at("chat"), models::format_family_variant_run_id(chat));
  const auto& agent = first_of(models::Category::code_agent);
  EXPECT_EQ(applied("default-chat-model", agent.id).default_models.at("chat"),
            models::format_family_variant_run_id(agent));
}

TEST_F(CliConfigKeys, ApiKeysAreGeneratedFromTheRandomSourceAndShortOnesWarned) {
  std::vector<OutputLine> lines;
  const Config generated = applied("api-key", "GENERATE", &lines);
  ASSERT_TRUE(generated.api_key);
  const std::string& key = *generated.api_key;
  ASSERT_EQ(key.size(), 37u);
  EXPECT_TRUE(key.starts_with("ardx-"));
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef", 5), std::string::npos);
  EXPECT_NE(key, *applied("api-key", "generate").api_key);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text,
            "✓ API key 已设置：" + key +
                "\n  之后 /v1/* 只认此 key（Authorization: Bearer 或 x-api-key）；需重启引擎生效。");

  applied("api-key", "short7!", &lines);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "提示：key 较短易被穷举，建议 ≥8 字符，或用 `config set api-key generate` 生成。");

  applied("api-key", " none ", &lines);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, fmt::format("✓ 已恢复默认密钥（/v1/* 强制「{}」）", fallback_api_key()));
}

TEST_F(CliConfigKeys, HintsDependOnTheRecordTheyAreAppliedTo) {
  auto custom = prepare_config_change("memory-guard", "custom");
  ASSERT_TRUE(custom);
  Config without_limit = default_config();
  std::vector<OutputLine> lines;
  custom->apply(without_limit, lines);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text,
            "提示：custom 档需同时 `ardvex config set memory-guard-max-gb <GB>`，否则加载时按 strict 处理。");
  Config with_limit = default_config();
  with_limit.memory_guard_max_gb = 8;
  lines.clear();
  custom->apply(with_limit, lines);
  EXPECT_TRUE(lines.empty());

  applied("accel-mode", "aggressive", &lines);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].text.starts_with("提示：本机稳定档本已用 GPU（Vulkan）")) << lines[0].text;
  EXPECT_EQ(lines[1].text, "提示：正在运行的引擎需重启（`ardvex serve restart`）后新档才生效。");
  applied("accel-mode", "stable", &lines);
  EXPECT_EQ(lines[0].text, "提示：稳定档 = 现状（非尝鲜用户的默认，零行为变化）。");
}

TEST_F(CliConfigKeys, ModelsDirIsCreatedAndWriteTestedBeforeItIsStored) {
  const fs::path target = home_.path() / "elsewhere" / "models";
  std::vector<OutputLine> lines;
  const Config c = applied("models-dir", " " + target.string() + " ", &lines);
  EXPECT_EQ(c.models_dir, target.string());
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_TRUE(fs::is_empty(target)) << "the write-test file is removed";
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "✓ 模型存储位置已设为: " + target.string());
  EXPECT_TRUE(
      lines[1].text.starts_with("提示：已下载的旧模型仍在原位置 " + (home_.data_root() / "models").string()))
      << lines[1].text;

  const fs::path read_only = home_.path() / "read-only";
  fs::create_directories(read_only);
  fs::permissions(read_only, fs::perms::owner_read | fs::perms::owner_exec);
  auto refused = prepare_config_change("models-dir", read_only.string());
  fs::permissions(read_only, fs::perms::owner_all);
  if (::geteuid() != 0) {
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "目标目录不可写: " + read_only.string());
    EXPECT_EQ(refused.error().causes().size(), 1u);
  }
}

TEST(CliConfigShow, KeysAreMaskedUnlessAskedFor) {
  EXPECT_EQ(mask_api_key("k7vqtrn"), "••••");
  EXPECT_EQ(mask_api_key("ardx-0123456789abcdef0123456789abcdef"), "••••cdef");
  Config c = default_config();
  c.api_key = "ardx-0123456789abcdef0123456789abcdef";
  const auto masked = nlohmann::json::parse(render_config_json(c, "default", "/p/config.toml", false));
  EXPECT_EQ(masked["api_key"], "••••cdef");
  const auto shown = nlohmann::json::parse(render_config_json(c, "default", "/p/config.toml", true));
  EXPECT_EQ(shown["api_key"], "ardx-0123456789abcdef0123456789abcdef");
  c.api_key.reset();
  EXPECT_TRUE(nlohmann::json::parse(render_config_json(c, "default", "/p", true))["api_key"].is_null());
}

}  // namespace
}  // namespace ardvex::cli::config_cmd
