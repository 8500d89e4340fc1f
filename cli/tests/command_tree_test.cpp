// The command tree and the help rendered from it.
#include <gtest/gtest.h>

#include <set>

#include "front/command_def.hpp"
#include "front/help_render.hpp"
#include "front/text_width.hpp"

namespace ardvex::cli {
namespace {

bool contains(const std::string& haystack, std::string_view needle) {
  return haystack.find(needle) != std::string::npos;
}

// Lines of a help block between `heading` and the next blank line.
std::vector<std::string> block_lines(const std::string& help, std::string_view heading) {
  std::vector<std::string> out;
  const std::size_t start = help.find(std::string(heading) + "\n");
  if (start == std::string::npos) return out;
  std::size_t pos = start + heading.size() + 1;
  while (pos < help.size()) {
    const std::size_t nl = help.find('\n', pos);
    const std::string line = help.substr(pos, nl - pos);
    if (line.empty()) break;
    out.push_back(line);
    pos = nl + 1;
  }
  return out;
}

TEST(CliTree, NamesAndArgumentsAreWellFormed) {
  for (const std::vector<std::string>& path : all_command_paths()) {
    SCOPED_TRACE(join_path(path));
    const CommandDef* cmd = find_command(path);
    ASSERT_NE(cmd, nullptr);
    EXPECT_FALSE(cmd->about.empty());
    if (!cmd->long_help.empty()) {
      EXPECT_TRUE(cmd->long_help.starts_with(cmd->about + "\n\n"));
    }
    std::set<std::string> names;
    for (const CommandDef& sub : cmd->subcommands) EXPECT_TRUE(names.insert(sub.name).second) << sub.name;
    EXPECT_EQ(names.count("help"), 0u) << "`help` is added by the parser";
    std::set<std::string> ids;
    bool optional_positional_seen = false;
    for (const ArgDef& a : cmd->args) {
      EXPECT_TRUE(ids.insert(a.id).second) << a.id;
      EXPECT_FALSE(a.global) << "only the top level has global switches";
      if (a.positional) {
        EXPECT_TRUE(a.long_name.empty());
        EXPECT_FALSE(a.value_name.empty());
        // A required positional after an optional one could never be filled.
        if (a.required) {
          EXPECT_FALSE(optional_positional_seen) << a.id;
        }
        if (!a.required) optional_positional_seen = true;
      } else {
        EXPECT_FALSE(a.long_name.empty());
        EXPECT_EQ(a.type == ValueType::Switch, a.value_name.empty()) << a.id;
      }
      if (a.type == ValueType::Choice) {
        EXPECT_FALSE(a.possible_values.empty());
      }
    }
  }
}

TEST(CliTree, EveryCommandHelpShowsItsTextsAligned) {
  for (const std::vector<std::string>& path : all_command_paths()) {
    const CommandDef* cmd = find_command(path);
    for (const HelpMode mode : {HelpMode::Short, HelpMode::Long}) {
      SCOPED_TRACE(join_path(path) + (mode == HelpMode::Long ? " --help" : " -h"));
      const std::string help = render_help(path, mode);
      const std::string& intro =
          (mode == HelpMode::Long && !cmd->long_help.empty()) ? cmd->long_help : cmd->about;
      EXPECT_TRUE(help.starts_with(intro + "\n\nUsage: ardvex " + join_path(path) + " [OPTIONS]")) << help;
      for (const ArgDef& a : cmd->args) {
        const std::string& text = (mode == HelpMode::Long && !a.long_help.empty()) ? a.long_help : a.help;
        std::string first_line = text.substr(0, text.find('\n'));
        EXPECT_TRUE(contains(help, first_line)) << a.id;
        EXPECT_TRUE(contains(help, a.positional ? a.value_name : "--" + a.long_name)) << a.id;
      }
      for (const CommandDef& sub : cmd->subcommands) {
        EXPECT_EQ(contains(help, "  " + sub.name + " "), !sub.hidden) << sub.name;
      }
      EXPECT_TRUE(contains(help, "  -h, --help"));
      EXPECT_FALSE(contains(help, "--version"));
      // Every option's help text starts in one column, counted in display width.
      std::set<std::size_t> columns;
      for (const std::string& line : block_lines(help, "Options:")) {
        const std::size_t name_at = line.find_first_not_of(' ');
        if (name_at == std::string::npos || line[name_at] != '-') continue;  // continuation line
        const std::size_t gap = line.find("  ", name_at);
        if (gap == std::string::npos) continue;
        const std::size_t text_at = line.find_first_not_of(' ', gap);
        columns.insert(display_width(line.substr(0, text_at)));
      }
      EXPECT_LE(columns.size(), 1u);
    }
  }
}

struct HelpCase {
  std::vector<std::string> path;
  HelpMode mode;
  std::vector<std::string> shown;
  std::vector<std::string> absent;
};

TEST(CliTree, HelpCarriesTheCommandsOwnTexts) {
  const std::vector<HelpCase> cases = {
      {{},
       HelpMode::Short,
       {"Lumeri模型 ardvex — 你的 AI 模型引擎\n\n用法: ardvex run <模型> [输入]   ·   ardvex serve   ·   "
        "ardvex --help <命令>\n",
        "  log       日志统计 / 导出 / 打开（stats memory|index|speed|gpu · export · open）\n\n",
        "      --json     以 JSON 输出", "  -y, --yes      自动确认", "  -h, --help     Print help\n",
        "  -V, --version  Print version\n"},
       {"__runner", "Commands:", "mv "}},
      {{"serve"},
       HelpMode::Short,
       {"      --port <PORT>    端口", "  -h, --help           Print help (see more with '--help')",
        "  help     Print this message or the help of the given subcommand(s)"},
       {"后台发动机"}},
      {{"serve"},
       HelpMode::Long,
       {"\n\n后台发动机——`run` 会按需自动拉起它", "Print help (see a summary with '-h')"},
       {}},
      {{"serve", "status"},
       HelpMode::Short,
       {"      --json  输出机读 JSON（`{running, port, loaded}`），供桌面读取真实加载模型", "  -y, --yes"},
       {"以 JSON 输出", "see more"}},
      {{"config", "set"},
       HelpMode::Short,
       {"  -y, --yes", "跳过交互确认（自动化/桌面用）"},
       {"自动确认：未下载"}},
      {{"import", "add"},
       HelpMode::Short,
       {"跳过确认（供自动化，用于 `--move` 删源）。", "      --move", "Print help (see more with '--help')"},
       {"**注意它不会替你收下自动发现的 mmproj**"}},
      {{"import", "add"}, HelpMode::Long, {"**注意它不会替你收下自动发现的 mmproj**"}, {}},
      {{"engine", "allow"},
       HelpMode::Short,
       {"Usage: ardvex engine allow [OPTIONS] <on|off>", "Possible values:", "- on:  开启。",
        "- off: 关闭。"},
       {}},
      {{"kb", "search"}, HelpMode::Short, {"  -k, --k <K>", "返回命中条数（默认 5）。 [default: 5]"}, {}},
      {{"bench"},
       HelpMode::Short,
       {"Usage: ardvex bench [OPTIONS] <模型>...\n       ardvex bench <COMMAND>\n", "[default: quick]",
        "如 `--base-url http://localhost:11434/v1`。"},
       {}},
      {{"bench", "export"}, HelpMode::Short, {"      --out [<路径>]", "  [记录]"}, {}},
      {{"import", "ignore"}, HelpMode::Short, {"Usage: ardvex import ignore [OPTIONS] [GGUF路径]..."}, {}},
      {{"mv"}, HelpMode::Short, {"      --to <盘|internal>", "Usage: ardvex mv [OPTIONS] <模型>"}, {}},
      {{"auth"},
       HelpMode::Short,
       {"账号：登录 / 退出云端（cloud.lumeri.example）。登录即切到本账号环境。"},
       {}},
      {{"finetune"}, HelpMode::Short, {"云端微调：炼制你的专属模型（登录后用）。"}, {}},
      {{"probe"},
       HelpMode::Short,
       {"ModelScope（https://modelscope.cn/models/<组织>/<仓库>）/ HuggingFace 链接"},
       {}},
  };
  for (const HelpCase& tc : cases) {
    SCOPED_TRACE(join_path(tc.path));
    const std::string help = render_help(tc.path, tc.mode);
    for (const std::string& s : tc.shown) EXPECT_TRUE(contains(help, s)) << s << "\n---\n" << help;
    for (const std::string& s : tc.absent) EXPECT_FALSE(contains(help, s)) << s << "\n---\n" << help;
  }
}

TEST(CliTree, DisplayWidthCountsWideCharactersTwice) {
  const struct {
    std::string_view text;
    std::size_t width;
  } cases[] = {
      {"", 0},        {"abc", 3},  {"模型", 4},     {"<模型>...", 9}, {"（）", 4}, {"·—", 2},
      {"e\u0301", 1}, {"\xff", 1}, {"\xe6\xa8", 2}, {"가", 2},        {"ｱ", 1},    {"Ａ", 2},
  };
  for (const auto& tc : cases) EXPECT_EQ(display_width(tc.text), tc.width) << tc.text;
  EXPECT_EQ(pad_to_width("模型", 6), "模型  ");
  EXPECT_EQ(pad_to_width("模型", 3), "模型");
}

}  // namespace
}  // namespace ardvex::cli
