#include "ardvex/common/logging.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "ardvex/common/log_text.hpp"
#include "ardvex/common/platform.hpp"
#include "ardvex/testing/forked_child.hpp"
#include "ardvex/testing/temp_home.hpp"
#include "logging/daily_log_file.hpp"

namespace fs = std::filesystem;
using namespace std::chrono;
using ardvex::log::Level;
using ardvex::log::LogFilter;

namespace {

system_clock::time_point utc(int y, unsigned m, unsigned d, int hh, int mm, int ss, int us = 0) {
  return sys_days(year(y) / month(m) / day(d)) + hours(hh) + minutes(mm) + seconds(ss) + microseconds(us);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

TEST(CommonLog, ParsesFilters) {
  struct Case {
    std::string filter;
    Level level;
    std::string target;
    bool enabled;
  };
  const Case cases[] = {
      {"ardvex=info,warn", Level::Info, "ardvex::serve::worker", true},
      {"ardvex=info,warn", Level::Info, "ardvex", true},
      {"ardvex=info,warn", Level::Debug, "ardvex::infer", false},
      {"ardvex=info,warn", Level::Info, "ardvex_models::store::guard", false},
      {"ardvex=info,warn", Level::Warn, "ardvex_models::store::guard", true},
      {"ardvex=info,warn", Level::Info, "hyper", false},
      {"debug", Level::Debug, "anything", true},
      {"debug", Level::Trace, "anything", false},
      {"ardvex::serve=trace,ardvex=warn", Level::Trace, "ardvex::serve::proxy", true},
      {"ardvex::serve=trace,ardvex=warn", Level::Info, "ardvex::infer", false},
      {"ardvex::serve=trace,ardvex=warn", Level::Error, "other", true},  // no match: errors only
      {"ardvex::serve=trace,ardvex=warn", Level::Warn, "other", false},
      {"ardvex=off", Level::Error, "ardvex::x", false},
      {"ARDVEX_MODELS=DEBUG", Level::Debug, "ARDVEX_MODELS", true},
      {" ardvex = debug , error ", Level::Debug, "ardvex::x", true},
  };
  for (const auto& c : cases) {
    auto f = LogFilter::parse(c.filter);
    ASSERT_TRUE(f.has_value()) << c.filter;
    EXPECT_EQ(f->enabled(c.level, c.target), c.enabled) << c.filter << " " << c.target;
  }
  for (const char* bad : {"", "  ", "ardvex=loud", "loud", "=info", "a b=info", "ardvex=info=warn"}) {
    EXPECT_FALSE(LogFilter::parse(bad).has_value()) << bad;
  }
}

TEST(CommonLog, ChoosesRoleFromFirstArgument) {
  struct Case {
    std::optional<std::string_view> arg;
    std::string_view role;
  };
  for (const auto& c : {Case{"serve", "serve"}, Case{"__runner", "serve"}, Case{"__gpu-discover", "serve"},
                        Case{"list", "cli"}, Case{"__canary", "cli"}, Case{"--json", "cli"},
                        Case{std::nullopt, "cli"}, Case{"Serve", "cli"}}) {
    EXPECT_EQ(ardvex::log::cli_log_role(c.arg), c.role);
  }
}

TEST(CommonLog, NamesDailyFilesByUtcDate) {
  EXPECT_EQ(ardvex::log::log_file_name("cli", utc(2026, 12, 16, 0, 0, 0)), "cli.log.2026-12-16");
  EXPECT_EQ(ardvex::log::log_file_name("serve", utc(2026, 12, 16, 23, 59, 59, 999999)),
            "serve.log.2026-12-16");
  EXPECT_EQ(ardvex::log::log_file_name("desktop", utc(2027, 1, 1, 0, 0, 0)), "desktop.log.2027-01-01");
  EXPECT_EQ(ardvex::log::log_file_name("cli", utc(2024, 2, 29, 12, 0, 0)), "cli.log.2024-02-29");
}

TEST(CommonLog, FormatsTextAndJsonLines) {
  const auto when = utc(2026, 12, 16, 8, 1, 2, 123456);
  const std::vector<ardvex::log::Field> fields{{"path", "/x/onnx.so"}, {"required_minor", "23"}};
  EXPECT_EQ(ardvex::log::format_text_line(when, Level::Warn, "ardvex::infer", "过旧", fields, false),
            "2026-12-16T08:01:02.123456Z  WARN ardvex::infer: 过旧 path=/x/onnx.so required_minor=23");
  EXPECT_EQ(ardvex::log::format_text_line(when, Level::Error, "t", "m", {}, false),
            "2026-12-16T08:01:02.123456Z ERROR t: m");
  EXPECT_EQ(ardvex::log::format_text_line(when, Level::Info, "t", "m", {}, true),
            "2026-12-16T08:01:02.123456Z \x1b[32m INFO\x1b[0m t: m");
  EXPECT_EQ(ardvex::log::format_json_line(when, Level::Debug, "ardvex::x", "hi \"q\"", fields),
            R"({"timestamp":"2026-12-16T08:01:02.123456Z","level":"DEBUG","fields":{"message":"hi \"q\"",)"
            R"("path":"/x/onnx.so","required_minor":"23"},"target":"ardvex::x"})");

  const std::vector<ardvex::log::SpanInfo> spans{{"job", {{"id", "7"}, {"kind", "chat"}}}, {"swap", {}}};
  EXPECT_EQ(ardvex::log::format_text_line(when, Level::Info, "ardvex::serve::worker", "m", {{"a", "b"}},
                                          false, spans),
            "2026-12-16T08:01:02.123456Z  INFO job{id=7 kind=chat}:swap: ardvex::serve::worker: m a=b");
  EXPECT_EQ(
      ardvex::log::format_json_line(when, Level::Info, "t", "m", {}, spans),
      R"({"timestamp":"2026-12-16T08:01:02.123456Z","level":"INFO","fields":{"message":"m"},"target":"t",)"
      R"("span":{"name":"swap"},"spans":[{"name":"job","id":"7","kind":"chat"},{"name":"swap"}]})");
}

// Model names, paths and other client text reach log lines as messages and
// field values; none of it can start a line, drive a terminal or flood a line.
TEST(CommonLog, ClientTextIsEscapedAndCut) {
  using ardvex::log::escape_log_text;
  struct Case {
    std::string text;
    std::string written;
  };
  std::string two_hundred_han;
  for (int i = 0; i < 200; ++i) two_hundred_han += "中";
  const Case cases[] = {
      {std::string("/etc/passwd\0.gguf", 17), "/etc/passwd\\x00.gguf"},
      {"m\n2026-12-16T08:01:02.123456Z  INFO forged", "m\\n2026-12-16T08:01:02.123456Z  INFO forged"},
      {"a\rb\tc", "a\\rb\\tc"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {"del\x7f", "del\\x7f"},
      {"next\xc2\x85line", "next\\u{85}line"},
      {"bad\xff\xc3", "bad\\xff\\xc3"},
      {"模型 qwen3:8b C:\\m", "模型 qwen3:8b C:\\m"},
      {std::string(512, 'a'), std::string(512, 'a')},
      {std::string(600, 'a'), std::string(512, 'a') + "…(+88 bytes)"},
      {two_hundred_han, two_hundred_han.substr(0, 510) + "…(+90 bytes)"},
      {std::string(510, 'a') + "\n", std::string(510, 'a') + "\\n"},
      {std::string(511, 'a') + "\n", std::string(511, 'a') + "…(+1 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(escape_log_text(c.text, 512), c.written);
  }

  const auto when = utc(2026, 12, 16, 8, 1, 2, 123456);
  const std::string forged = "gpt\n2026-12-16T08:01:03.000000Z ERROR ardvex::serve: 伪造";
  const std::string line = ardvex::log::format_text_line(
      when, Level::Info, "ardvex::infer", "未知模型名 " + forged,
      {{"requested", forged}, {"path", std::string(9000, 'p')}}, false, {{"job", {{"model", forged}}}});
  EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  EXPECT_NE(line.find("requested=gpt\\n2026-12-16T08:01:03.000000Z ERROR"), std::string::npos) << line;
  EXPECT_NE(line.find("path=" + std::string(512, 'p') + "…(+8488 bytes)"), std::string::npos);
  EXPECT_LT(line.size(), 2000u);

  const auto json = nlohmann::json::parse(
      ardvex::log::format_json_line(when, Level::Info, "t", std::string(5000, 'm'),
                                    {{"requested", forged}, {"path", std::string(9000, 'p')}}));
  EXPECT_EQ(json["fields"]["requested"], forged);  // JSON escapes it by itself
  EXPECT_EQ(json["fields"]["path"], std::string(512, 'p') + "…(+8488 bytes)");
  EXPECT_EQ(json["fields"]["message"], std::string(4096, 'm') + "…(+904 bytes)");
}

TEST(CommonLog, SpansNestPerThread) {
  using ardvex::log::current_spans;
  EXPECT_TRUE(current_spans().empty());
  {
    ardvex::log::Span outer("load", {{"model", "m"}});
    {
      ardvex::log::Span inner("fit");
      ASSERT_EQ(current_spans().size(), 2u);
      EXPECT_EQ(current_spans()[0].name, "load");
      EXPECT_EQ(current_spans()[0].fields[0].value, "m");
      EXPECT_EQ(current_spans()[1].name, "fit");
      size_t other_thread = 99;
      std::thread([&] { other_thread = current_spans().size(); }).join();
      EXPECT_EQ(other_thread, 0u);
    }
    EXPECT_EQ(current_spans().size(), 1u);
  }
  EXPECT_TRUE(current_spans().empty());
}

TEST(CommonLog, DailyFileRollsOverAtUtcMidnight) {
  ardvex::testing::TempHome home;
  ardvex::testing::TempDir dir;
  const fs::path logs = dir.path() / "logs";
  ardvex::log::DailyLogFile file(logs, "serve");
  ASSERT_TRUE(file.open(utc(2026, 12, 16, 23, 59, 58)));
  file.write_line("before", utc(2026, 12, 16, 23, 59, 59, 999999));
  fs::remove_all(logs);  // a vanished folder is created again at the switch
  file.write_line("after", utc(2026, 12, 17, 0, 0, 0));
  file.write_line("later", utc(2026, 12, 17, 13, 0, 0));
  EXPECT_EQ(*ardvex::platform::read_whole_file(logs / "serve.log.2026-12-17"), "after\nlater\n");

  // The next day's file cannot be opened: writing goes on in the current one.
  fs::create_directory(logs / "serve.log.2026-12-18");
  testing::internal::CaptureStderr();
  file.write_line("stuck", utc(2026, 12, 18, 0, 0, 1));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("Couldn't create writer for logs: ")) << err;
  EXPECT_EQ(*ardvex::platform::read_whole_file(logs / "serve.log.2026-12-17"), "after\nlater\nstuck\n");
}

TEST(CommonLogProcess, InitLoggingWritesFilteredEventsToTheDailyFile) {
  struct Case {
    std::optional<std::string> json_env;
    std::optional<std::string> filter_env;
    bool json_file;
    bool debug_passes;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, false, false},
      {"1", std::nullopt, true, false},
      {"true", "ardvex=debug", true, true},
      {"TRUE", "ardvex=loud", false, false},  // unparsable filter = default filter
      {"yes", std::nullopt, false, false},
      {"0", "ardvex=debug,ardvex_models=off", false, true},
  };
  for (const auto& c : cases) {
    ardvex::testing::TempHome home;
    const fs::path err_file = home.path() / "stderr.txt";
    ardvex::testing::ForkedChild child([&](ardvex::testing::ChildSignals&) {
      int fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 2);
      ::close(fd);
      for (auto [name, value] :
           {std::pair{"ARDVEX_LOG_JSON", c.json_env}, std::pair{"ARDVEX_LOG", c.filter_env}}) {
        if (value) {
          ::setenv(name, value->c_str(), 1);
        } else {
          ::unsetenv(name);
        }
      }
      ::setenv("NO_COLOR", "1", 1);
      auto early = ardvex::log::logger("ardvex::early");  // taken before the set-up
      ardvex::log::init_logging("cli");
      ardvex::log::init_logging("serve");  // a second set-up is ignored
      {
        ardvex::log::Span job("job", {{"id", "1"}});
        ardvex::log::info("ardvex::serve::worker", "loaded", {{"model", "qwen:7b"}});
      }
      ardvex::log::debug("ardvex::infer", "detail");
      ardvex::log::info("ardvex_models::store", "hidden");
      spdlog::warn("plain {} call", "spdlog");
      early->error("early logger");
      return 0;
    });
    ASSERT_EQ(child.wait(), 0);
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(home.data_root() / "logs")) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(files[0].filename().string().starts_with("cli.log.")) << files[0];
    const auto file_lines = lines_of(*ardvex::platform::read_whole_file(files[0]));
    const auto err_lines = lines_of(*ardvex::platform::read_whole_file(err_file));
    ASSERT_EQ(file_lines.size(), c.debug_passes ? 4u : 3u) << c.json_env.value_or("-");
    ASSERT_EQ(err_lines.size(), file_lines.size());
    for (const auto& line : err_lines) EXPECT_NE(line.front(), '{') << line;  // console stays text
    EXPECT_NE(err_lines[0].find(" INFO job{id=1}: ardvex::serve::worker: loaded model=qwen:7b"),
              std::string::npos)
        << err_lines[0];
    EXPECT_NE(err_lines[err_lines.size() - 2].find(" WARN ardvex: plain spdlog call"), std::string::npos);
    EXPECT_NE(err_lines.back().find("ERROR ardvex::early: early logger"), std::string::npos)
        << err_lines.back();
    if (c.json_file) {
      auto first = nlohmann::json::parse(file_lines[0]);
      EXPECT_EQ(first["level"], "INFO");
      EXPECT_EQ(first["target"], "ardvex::serve::worker");
      EXPECT_EQ(first["fields"]["message"], "loaded");
      EXPECT_EQ(first["fields"]["model"], "qwen:7b");
      EXPECT_EQ(first["span"]["name"], "job");
      EXPECT_EQ(first["spans"][0]["id"], "1");
    } else {
      EXPECT_EQ(file_lines, err_lines);
    }
  }
}
