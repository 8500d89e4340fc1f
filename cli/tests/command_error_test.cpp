// Command errors, their printed form and the context sentences that wrap them.
#include "common/command_error.hpp"

#include <gtest/gtest.h>

#include "common/error_context.hpp"

namespace ardvex::cli {
namespace {

enum class StoreErrc { Io, Corrupt };

// Counts how often it is formatted, to prove that a success builds no message.
struct Counted {
  int* formatted;
};

}  // namespace
}  // namespace ardvex::cli

template <>
struct fmt::formatter<ardvex::cli::Counted> : fmt::formatter<std::string_view> {
  auto format(const ardvex::cli::Counted& c, fmt::format_context& ctx) const {
    ++*c.formatted;
    return fmt::formatter<std::string_view>::format("counted", ctx);
  }
};

namespace ardvex::cli {
namespace {

CommandError chain(std::vector<std::string> messages) {
  CommandError e(messages.back());
  for (auto it = messages.rbegin() + 1; it != messages.rend(); ++it) e = std::move(e).wrap(*it);
  return e;
}

TEST(CliEntry, ErrorReportShowsTheChainOfCauses) {
  const struct {
    std::vector<std::string> chain;  // outermost first
    std::string report;
  } cases[] = {
      {{"boom"}, "Error: boom\n"},
      {{"读 /p 失败", "No such file or directory"},
       "Error: 读 /p 失败\n\nCaused by:\n    No such file or directory\n"},
      {{"导入 m 失败", "读 /r 失败", "permission denied"},
       "Error: 导入 m 失败\n\nCaused by:\n    0: 读 /r 失败\n    1: permission denied\n"},
      {{"top", "line one\nline two"}, "Error: top\n\nCaused by:\n    line one\n    line two\n"},
      {{"top", "a\nb", "c"}, "Error: top\n\nCaused by:\n    0: a\n       b\n    1: c\n"},
      {{"multi\nline top", "cause"}, "Error: multi\nline top\n\nCaused by:\n    cause\n"},
      // A name carrying terminal controls is shown escaped, never obeyed.
      {{"未知模型: a\x1b[2J\rb", "读 /p\x07 失败"},
       "Error: 未知模型: a\\x1b[2J\\rb\n\nCaused by:\n    读 /p\\x07 失败\n"},
  };
  for (const auto& tc : cases) {
    const CommandError e = chain(tc.chain);
    EXPECT_EQ(render_error_report(e), tc.report);
    EXPECT_EQ(e.message(), tc.chain.front());
    EXPECT_EQ(e.causes(), std::vector<std::string>(tc.chain.begin() + 1, tc.chain.end()));
  }
  std::vector<std::string> eleven;
  for (int i = 0; i <= 11; ++i) eleven.push_back("e" + std::to_string(i));
  const std::string report = render_error_report(chain(eleven));
  EXPECT_NE(report.find("\n    9: e10\n   10: e11\n"), std::string::npos) << report;
}

TEST(CliEntry, ModuleErrorsBecomeCommandErrors) {
  const Result<int, StoreErrc> failed = fail(StoreErrc::Corrupt, "manifest 损坏");
  const CommandError e = failed.error();
  EXPECT_EQ(e.message(), "manifest 损坏");
  EXPECT_TRUE(e.causes().empty());
  EXPECT_EQ(to_command_error(std::make_error_code(std::errc::no_such_file_or_directory)).message(),
            std::make_error_code(std::errc::no_such_file_or_directory).message());
}

TEST(CliErrorContext, SuccessPassesThroughWithoutBuildingTheMessage) {
  int formatted = 0;
  Result<std::string, StoreErrc> ok = std::string("value");
  const CommandResult<std::string> r = context_fmt(std::move(ok), ctx::kReadFileFailed, Counted{&formatted});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, "value");
  EXPECT_EQ(formatted, 0);

  std::expected<void, std::error_code> done;
  EXPECT_TRUE(context(std::move(done), ctx::kReadStdinFailed).has_value());

  Result<int, StoreErrc> bad = fail(StoreErrc::Io, "disk");
  const CommandResult<int> wrapped = context_fmt(std::move(bad), ctx::kReadFileFailed, Counted{&formatted});
  ASSERT_FALSE(wrapped.has_value());
  EXPECT_EQ(formatted, 1);
  EXPECT_EQ(wrapped.error().message(), "读 counted 失败");
}

TEST(CliErrorContext, WrappedErrorsKeepTheirCauses) {
  struct Case {
    CommandResult<int> result;
    std::string report;
  };
  const std::vector<Case> cases = [] {
    std::vector<Case> v;
    v.push_back(
        {context_fmt(Result<int, StoreErrc>(fail(StoreErrc::Corrupt, "expected value at line 1 column 2")),
                     ctx::kImportRegistryCorrupt, "/h/.ardvex/profiles/default/imported-models.json"),
         "Error: 导入模型注册表损坏（请检查或删除）：/h/.ardvex/profiles/default/imported-models.json\n\n"
         "Caused by:\n    expected value at line 1 column 2\n"});
    v.push_back(
        {context_fmt(Result<int, StoreErrc>(fail(StoreErrc::Io, "locked")), ctx::kDeleteKbRowsFailed, 7, 7),
         "Error: 删除知识库 [7] 元数据失败（sidecar 已删，可再次 `kb rm 7` 收尾）\n\nCaused by:\n    "
         "locked\n"});
    v.push_back({context_fmt(Result<int, StoreErrc>(fail(StoreErrc::Io, "timeout")),
                             ctx::kPartGroupDownloadFailed, "qwen3:8b", 0),
                 "Error: qwen3:8b 部件组 0 下载失败\n\nCaused by:\n    timeout\n"});
    // Wrapping twice keeps the whole chain, outermost first.
    CommandResult<int> inner = context(std::expected<int, std::error_code>(std::unexpected(
                                           std::make_error_code(std::errc::connection_refused))),
                                       ctx::kConnectEngineFailed);
    v.push_back({context_fmt(std::move(inner), ctx::kLoadModelFailed, "m"),
                 "Error: 加载模型 m 失败\n\nCaused by:\n    0: 连接本机引擎失败\n    1: " +
                     std::make_error_code(std::errc::connection_refused).message() + "\n"});
    return v;
  }();
  for (const Case& tc : cases) {
    ASSERT_FALSE(tc.result.has_value());
    EXPECT_EQ(render_error_report(tc.result.error()), tc.report);
  }
}

}  // namespace
}  // namespace ardvex::cli
