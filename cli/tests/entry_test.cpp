// Decisions the entry takes before and after parsing, checked in-process.
#include "front/entry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <set>

#include "commands/list_cmd/abilities_output.hpp"
#include "front/command_def.hpp"
#include "front/dispatch.hpp"

namespace ardvex::cli {
namespace {

namespace fs = std::filesystem;

TEST(CliEntry, LogRoleComesFromTheFirstArgumentAlone) {
  const struct {
    std::vector<std::string> args;
    std::string_view role;
  } cases[] = {
      {{}, "cli"},
      {{"serve"}, "serve"},
      {{"serve", "--json"}, "serve"},
      {{"serve", "stop"}, "serve"},
      {{"--json", "serve"}, "cli"},
      {{"__runner", "--model", "m"}, "serve"},
      {{"__gpu-discover"}, "serve"},
      {{"__canary", "m.gguf"}, "cli"},
      {{"Serve"}, "cli"},
      {{"serve "}, "cli"},
      {{"\xff\xfe"}, "cli"},
      {{"run", "serve"}, "cli"},
  };
  for (const auto& tc : cases) EXPECT_EQ(log_role_for(tc.args), tc.role) << ::testing::PrintToString(tc.args);
}

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("ardvex-cli-test-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(CliEntry, OnnxRuntimePathIsSetOnlyWhenUnsetAndTheLibraryIsAFile) {
  TempDir with_file;
  std::ofstream(with_file.path() / kOnnxRuntimeLibraryName) << "elf";
  TempDir with_folder;
  fs::create_directory(with_folder.path() / kOnnxRuntimeLibraryName);
  TempDir empty;
  const fs::path library = with_file.path() / kOnnxRuntimeLibraryName;

  const struct {
    const char* current;
    std::optional<fs::path> exe_dir;
    std::optional<fs::path> expected;
  } cases[] = {
      {nullptr, with_file.path(), library},
      {"", with_file.path(), std::nullopt},
      {"/elsewhere/libonnxruntime.so", with_file.path(), std::nullopt},
      {nullptr, with_folder.path(), std::nullopt},
      {nullptr, empty.path(), std::nullopt},
      {nullptr, std::nullopt, std::nullopt},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(onnxruntime_path_to_set(tc.current, tc.exe_dir), tc.expected)
        << (tc.current ? tc.current : "(unset)") << " " << (tc.exe_dir ? tc.exe_dir->string() : "(no dir)");
  }
}

TEST(CliEntry, ParentPidIsTrimmedAndRead) {
  const struct {
    std::string_view text;
    std::optional<long> pid;
  } cases[] = {
      {"1234", 1234},       {" 42\n", 42},        {"\t7 ", 7},
      {"", std::nullopt},   {"  ", std::nullopt}, {"12a", std::nullopt},
      {"-5", std::nullopt}, {"0", std::nullopt},  {"99999999999999999999", std::nullopt},
  };
  for (const auto& tc : cases) EXPECT_EQ(parse_parent_pid(tc.text), tc.pid) << tc.text;
}

TEST(CliEntry, OnlyModelRunningCommandsRegisterGpuBackends) {
  const struct {
    std::vector<std::string> path;
    bool model_running;
  } cases[] = {
      {{"run"}, true},       {{"serve"}, true},          {{"serve", "stop"}, true},
      {{"bench"}, true},     {{"bench", "list"}, true},  {{"__canary"}, true},
      {{"__runner"}, true},  {{"__gpu-discover"}, true}, {{"list"}, false},
      {{"download"}, false}, {{"kb", "index"}, false},   {{"__dismiss-cuda-prompt"}, false},
      {{}, false},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(is_model_running_command(tc.path), tc.model_running) << join_path(tc.path);
  }
}

// A command is dispatchable when the parser can hand it over: every command
// except groups that need a subcommand.
std::set<std::string> dispatchable_paths() {
  std::set<std::string> out;
  for (const std::vector<std::string>& path : all_command_paths()) {
    if (!find_command(path)->needs_subcommand) out.insert(join_path(path));
  }
  return out;
}

TEST(CliEntry, EveryCommandHasOneHandler) {
  std::set<std::string> handled;
  for (std::string_view p : commands_with_handler()) {
    EXPECT_TRUE(handled.insert(std::string(p)).second) << "handled twice: " << p;
  }
  EXPECT_EQ(handled, dispatchable_paths());
}

TEST(CliEntry, AbilitiesPrintForPeopleAndMachines) {
  const std::vector<AbilityEntry> rows = {
      {.ability = "translate", .label = "翻译", .available = true, .model = "hy-mt:7b"},
      {.ability = "asr", .label = "语音识别", .available = false},
      {.ability = "chat", .label = "对话", .available = true},
  };
  EXPECT_EQ(render_abilities_text(rows),
            "本机能力矩阵（各能力本地能否服务 · 与 serve /v1/abilities 同源 · 离线零计费）：\n\n"
            "  ✓ 翻译  hy-mt:7b\n"
            "    语音识别  （无可用模型）\n"
            "  ✓ 对话  （专属模型；finetune models 查本地 id 作 model 用）\n");
  EXPECT_EQ(render_abilities_json(rows),
            "{\"abilities\":[{\"ability\":\"translate\",\"available\":true,\"label\":\"翻译\",\"model\":\"hy-"
            "mt:7b\"},"
            "{\"ability\":\"asr\",\"available\":false,\"label\":\"语音识别\",\"model\":null},"
            "{\"ability\":\"chat\",\"available\":true,\"label\":\"对话\",\"model\":null}]}\n");
  EXPECT_EQ(render_abilities_json({}), "{\"abilities\":[]}\n");
}

}  // namespace
}  // namespace ardvex::cli
