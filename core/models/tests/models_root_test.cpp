// Where the built-in store lives: environment variable, configuration or
// default, with the warnings for rejected sources read from the real log.
#include "ardvex/models/models_root.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "ardvex/common/config.hpp"
#include "ardvex/common/logging.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/common/utf8.hpp"
#include "ardvex/testing/temp_home.hpp"

namespace ardvex::models {
namespace {
namespace fs = std::filesystem;

std::string all_logs(const fs::path& logs) {
  std::string out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(logs, ec)) out += *platform::read_whole_file(e.path());
  return out;
}

TEST(ModelsRegistryRoot, SourcesInOrderWithTheirWarnings) {
  testing::TempHome home;
  log::init_logging("cli");
  const fs::path logs = home.data_root() / "logs";
  const fs::path config = *config_file_path();
  const fs::path fallback = home.path() / ".ardvex" / "models";
  constexpr std::string_view kEnvWarning = "ARDVEX_MODELS_DIR 须为绝对路径，已忽略（防随 CWD 漂移）: ";
  constexpr std::string_view kConfigWarning = "config models_dir 非绝对路径（手改 config.toml？），已忽略: ";
  constexpr std::string_view kUnreadable = "读取 config 失败，暂用默认模型存储位置";

  struct Case {
    std::optional<std::string> env;
    std::optional<std::string> config_text;  // nothing: no file
    fs::path expected;
    std::vector<std::string> warnings;  // in order
  };
  const std::vector<Case> cases{
      {std::nullopt, std::nullopt, fallback, {}},
      {"/abs/env", "models_dir = [", "/abs/env", {}},
      {"", R"(models_dir = "/abs/cfg")", "/abs/cfg", {}},
      {"models", R"(models_dir = "/abs/cfg")", "/abs/cfg", {std::string(kEnvWarning) + "models"}},
      {"/abs/env ", std::nullopt, "/abs/env ", {}},
      {std::nullopt, "models_dir = \" \\u3000/abs/cfg \"", "/abs/cfg", {}},
      {std::nullopt, R"(models_dir = "   ")", fallback, {}},
      {std::nullopt, R"(models_dir = "C:models")", fallback, {std::string(kConfigWarning) + "C:models"}},
      {"rel", "models_dir = [", fallback, {std::string(kUnreadable), std::string(kEnvWarning) + "rel"}},
  };
  for (const Case& c : cases) {
    if (c.env) {
      setenv(kModelsDirEnv, c.env->c_str(), 1);
    } else {
      unsetenv(kModelsDirEnv);
    }
    fs::remove(config);
    if (c.config_text) {
      fs::create_directories(config.parent_path());
      std::ofstream(config) << *c.config_text << "\n";
    }
    const std::size_t before = all_logs(logs).size();
    EXPECT_EQ(resolve_models_root(), c.expected)
        << c.env.value_or("-") << " / " << c.config_text.value_or("-");
    const std::string added = all_logs(logs).substr(before);
    std::size_t at = 0;
    for (const std::string& w : c.warnings) {
      const auto found = added.find(w, at);
      EXPECT_NE(found, std::string::npos) << w << " in " << added;
      if (found != std::string::npos) at = found + w.size();
    }
    if (c.warnings.empty()) {
      EXPECT_EQ(added.find("WARN"), std::string::npos) << added;
    }
    EXPECT_EQ(default_models_root(), fallback);
  }
  unsetenv(kModelsDirEnv);
}

TEST(ModelsRegistryRoot, AbsolutePathRulesOfBothPlatforms) {
  struct Case {
    std::string text;
    bool posix, windows;
  };
  const std::vector<Case> cases{
      {"/a", true, false},
      {"a/b", false, false},
      {"C:\\x", false, true},
      {"c:/x", false, true},
      {"C:models", false, false},
      {"\\rooted", false, false},
      {"\\\\srv\\share", false, true},
      {"\\\\srv", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_absolute_path_text(c.text, PathFlavor::Posix), c.posix) << c.text;
    EXPECT_EQ(is_absolute_path_text(c.text, PathFlavor::Windows), c.windows) << c.text;
  }
  EXPECT_EQ(trim_unicode_ws("\u3000 a b\u00a0\t"), "a b");
  EXPECT_EQ(trim_unicode_ws(" \u2029 "), "");
}

}  // namespace
}  // namespace ardvex::models
