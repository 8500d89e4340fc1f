// The download command's pieces that need no hub: the progress line, the
// check labels, the frontier gate and the
// `--check` report, over the built-in catalog in a private HOME.
#include "commands/download_cmd/download_cmd.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "ardvex/common/config.hpp"
#include "ardvex/models/catalog_list.hpp"
#include "ardvex/models/catalog_placeholders.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "common/download_progress.hpp"

namespace ardvex::cli::download_cmd {
namespace {

TEST(CliDownloadProgress, FormatsTheLineOrNothing) {
  struct Case {
    double seconds;
    std::uint64_t done, total;
    std::optional<std::string> line;
  };
  const Case cases[] = {
      {1.0, 5, 0, std::nullopt},
      {0.0, 0, 10'000'000, "\r⬇ 下载中 0% · 0/10 MB · 0.0 MB/s    "},
      {2.0, 5'000'000, 10'000'000, "\r⬇ 下载中 50% · 5/10 MB · 2.5 MB/s    "},
      {1.0, 12'000'000, 10'000'000, "\r⬇ 下载中 100% · 12/10 MB · 12.0 MB/s    "},
      {1.0, 9'999'999, 10'000'000, "\r⬇ 下载中 99% · 10/10 MB · 10.0 MB/s    "},
  };
  for (const Case& c : cases)
    EXPECT_EQ(format_download_progress(kDownloadingLabel, c.seconds, c.done, c.total), c.line) << c.done;
  // Huge counts neither overflow nor round up to 100.
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_TRUE(format_download_progress("复制中", 1.0, kMax - 1, kMax)->starts_with("\r⬇ 复制中 99% · "));
}

// Into a file or a pipe: a line at each tenth reached and after ten quiet
// seconds, with the speed of the bytes this run fetched; a notice never
// shares a line with the progress.
TEST(CliDownloadProgress, WritesMilestoneLinesWhereRedrawsWouldPileUp) {
  using namespace std::chrono_literals;
  std::ostringstream err;
  const auto start = ProgressDisplay::Clock::now();
  {
    ProgressDisplay display(err, ProgressDisplay::Mode::Milestones, kDownloadingLabel, start);
    display.update(40'000'000, 100'000'000, 0, start + 1s);  // resumed at 40 %
    display.update(42'000'000, 100'000'000, 2'000'000, start + 2s);
    display.update(50'000'000, 100'000'000, 10'000'000, start + 4s);
    display.update(55'000'000, 100'000'000, 15'000'000, start + 14s);  // ten seconds without a line
    display.update(56'000'000, 100'000'000, 16'000'000, start + 15s);
    display.notice("从 a 下载失败（x），改用 b 续传…");
    display.update(100'000'000, 100'000'000, 60'000'000, start + 20s);
    display.status("🔍 校验中");
  }
  EXPECT_EQ(err.str(),
            "⬇ 下载中 40% · 40/100 MB · 0.0 MB/s\n"
            "⬇ 下载中 50% · 50/100 MB · 2.5 MB/s\n"
            "⬇ 下载中 55% · 55/100 MB · 1.1 MB/s\n"
            "从 a 下载失败（x），改用 b 续传…\n"
            "⬇ 下载中 100% · 100/100 MB · 3.0 MB/s\n"
            "🔍 校验中\n");
}

TEST(CliDownloadProgress, RedrawsOneLineAndEndsItBeforeANotice) {
  using namespace std::chrono_literals;
  std::ostringstream err;
  const auto start = ProgressDisplay::Clock::now();
  ProgressDisplay display(err, ProgressDisplay::Mode::Redraw, kDownloadingLabel, start);
  display.finish();  // nothing drawn: nothing to end
  display.update(5'000'000, 10'000'000, 1'000'000, start + 1s);
  display.notice("改用镜像");
  display.update(6'000'000, 10'000'000, 2'000'000, start + 2s);
  display.status("🔍");
  display.finish();
  display.finish();
  EXPECT_EQ(err.str(),
            "\r⬇ 下载中 50% · 5/10 MB · 1.0 MB/s    \n改用镜像\n"
            "\r⬇ 下载中 60% · 6/10 MB · 1.0 MB/s    \r🔍" +
                std::string(26, ' ') + "\n");
}

TEST(CliDownload, LabelsTheChecksAndFallsBackForUnknownKeys) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"memory", "内存"},
      {"risk_ack", "风险确认"},
      {"volume_not_system", "外置盘"},
      {"volume_fs", "磁盘格式"},
      {"volume_space", "磁盘空间"},
      {"download_eligible", "写入速度"},
      {"runtime_profile", "读取速度"},
      {"Memory", "其他检查"},
      {"", "其他检查"},
  };
  for (const auto& [key, label] : cases) EXPECT_EQ(precheck_label(key), label) << key;
}

class CliDownloadGate : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& m : models::builtin_catalog_models()) {
      if (m.frontier && models::catalog_entry_downloadable(m) && !frontier_) frontier_ = &m;
      if (!m.frontier && models::catalog_entry_downloadable(m) && !plain_) plain_ = &m;
    }
    ASSERT_NE(frontier_, nullptr);
    ASSERT_NE(plain_, nullptr);
    set_guard("off");
  }
  void set_guard(const std::string& mode) {
    Config config = default_config();
    config.memory_guard = mode;
    ASSERT_TRUE(save_config(config).has_value());
  }
  CommandResult<> gate(std::string_view id, bool yes, bool terminal, const std::string& answer,
                       std::string* asked = nullptr) {
    std::istringstream in(answer);
    std::ostringstream out, err;
    DownloadIo io{&in, &out, &err, terminal};
    auto result = confirm_frontier_model_download(id, yes, io);
    if (asked) *asked = err.str();
    return result;
  }

  ardvex::testing::TempHome home_;
  const models::CatalogModel* frontier_ = nullptr;
  const models::CatalogModel* plain_ = nullptr;
};

TEST_F(CliDownloadGate, AsksOnlyOnATerminalAndOnlyForFrontierModels) {
  const std::string id = frontier_->id;
  struct Case {
    std::string id;
    bool yes, terminal;
    std::string answer;
    std::optional<std::string> error;
    bool asks;
  };
  const std::string needs_terminal =
      "前沿模型「" + id + "」需要你确认风险后才能下载：请在终端里运行 `ardvex download " + id +
      "` 手动确认；自动化/后台环境不会自动下载这类模型（或加 `-y`/`--yes` 跳过确认）。";
  const Case cases[] = {
      {"no-such-model", false, false, "", std::nullopt, false},
      {plain_->id, false, false, "", std::nullopt, false},
      {id, true, false, "", std::nullopt, false},
      {id, false, false, "y\n", needs_terminal, false},
      {id, false, true, "\n", std::nullopt, true},
      {id, false, true, " YES \n", std::nullopt, true},
      {id, false, true, "n\n", "已取消下载。", true},
      {id, false, true, "", "读取确认输入失败", true},
  };
  for (const Case& c : cases) {
    std::string asked;
    const auto result = gate(c.id, c.yes, c.terminal, c.answer, &asked);
    if (c.error) {
      ASSERT_FALSE(result.has_value()) << c.id << " " << c.answer;
      EXPECT_EQ(result.error().message(), *c.error);
    } else {
      EXPECT_TRUE(result.has_value()) << c.id << " " << c.answer << " " << result.error().message();
    }
    EXPECT_EQ(!asked.empty(), c.asks) << c.answer;
    if (c.asks) {
      EXPECT_TRUE(asked.starts_with("⚠ 「" + id + "」是")) << asked;
      EXPECT_TRUE(asked.ends_with("知晓上述风险并继续下载？[Y/n] ")) << asked;
    }
  }
}

TEST_F(CliDownloadGate, TheMemoryCheckHoldsEvenWithYes) {
  set_guard("strict");
  models::CatalogModel huge = *frontier_;
  const auto result = gate(frontier_->id, true, true, "");
  // Frontier models are far larger than this machine's memory.
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(
      result.error().message().starts_with("前沿模型「" + frontier_->id + "」暂不满足下载条件——内存："))
      << result.error().message();
}

TEST_F(CliDownloadGate, CheckReportsShowMemoryAloneOrAllSevenFrontierItems) {
  std::ostringstream plain;
  ASSERT_TRUE(report_download_check(plain_->id, std::nullopt, false, plain).has_value());
  EXPECT_EQ(plain.str(), "✓ 当前可用内存可加载 " + plain_->id + "\n");

  std::ostringstream text;
  ASSERT_TRUE(report_download_check(frontier_->id, std::nullopt, false, text).has_value());
  EXPECT_EQ(text.str(), "前沿模型「" + frontier_->id +
                            "」下载前检查（外置盘相关项仅供参考，不影响能否下载）：\n"
                            "  [✓] 内存\n"
                            "  [○] 外置盘 — 请先选择要下载到的外置盘\n"
                            "  [○] 磁盘格式 — 请先选择要下载到的外置盘\n"
                            "  [○] 磁盘空间 — 请先选择要下载到的外置盘\n"
                            "  [○] 写入速度 — 请先选择要下载到的外置盘\n"
                            "  [○] 读取速度 — 请先选择要下载到的外置盘\n"
                            "  [○] 风险确认 — 下载时需确认风险（`-y` 跳过）\n");

  std::ostringstream json;
  ASSERT_TRUE(report_download_check(frontier_->id, home_.path().string(), true, json).has_value());
  const auto doc = nlohmann::json::parse(json.str());
  EXPECT_EQ(doc["fits"], true);
  EXPECT_EQ(doc["frontier"], true);
  EXPECT_EQ(doc["gate_ok"], true);
  ASSERT_EQ(doc["checks"].size(), 7u);
  EXPECT_EQ(doc["checks"][0]["id"], "memory");
  EXPECT_EQ(
      doc["checks"][1],
      nlohmann::json::parse(
          R"({"advisory":true,"id":"volume_not_system","message":"当前平台暂不支持外置盘检测（目前仅 macOS 支持）","ok":false,"pending":false})"));
  EXPECT_EQ(
      doc["checks"][6],
      nlohmann::json::parse(
          R"({"advisory":false,"id":"risk_ack","message":"下载时需交互确认风险（-y 跳过）","ok":false,"pending":true})"));
  EXPECT_TRUE(json.str().starts_with(R"({"checks":)")) << json.str();

  set_guard("strict");
  std::ostringstream refused;
  ASSERT_TRUE(report_download_check(frontier_->id, std::nullopt, true, refused).has_value());
  const auto strict = nlohmann::json::parse(refused.str());
  EXPECT_EQ(strict["fits"], false);
  EXPECT_EQ(strict["gate_ok"], false);
  EXPECT_EQ(strict["checks"][0]["message"], strict["message"]);
  EXPECT_NE(strict["message"], "");
}

}  // namespace
}  // namespace ardvex::cli::download_cmd
