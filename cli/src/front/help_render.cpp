#include "front/help_render.hpp"

#include <fmt/format.h>

#include <string_view>
#include <utility>
#include <vector>

#include "front/command_def.hpp"
#include "front/text_width.hpp"

namespace ardvex::cli {
namespace {

// The top-level help lists the commands itself, grouped by purpose.
constexpr std::string_view kTopLevelTemplate[] = {
    "{about}",
    "",
    "用法: ardvex run <模型> [输入]   ·   ardvex serve   ·   ardvex --help <命令>",
    "",
    "引擎 · 运行模型:",
    "  run       跑模型一次性推理（自己用；缺则自动下载）",
    "  serve     后台守护引擎（给 Claude Code·Codex·vantor·mirelle 当本地后端；run "
    "会自动用它，通常不用手动开）",
    "资产 · 管理模型:",
    "  download  下载精选模型      list  已装模型      rm  删除模型      verify  自检模型完整性",
    "  doctor    体检/修复已装模型  migrate  升级为去重存储（省盘）",
    "  import    导入本机已有第三方模型（ollama·LM Studio·HF·MS 下过的 GGUF；scan 发现 / add 导入·免重下）",
    "  probe     探测一个 GGUF（本地路径或 MS/HF 链接）引擎是否支持：种类/架构/能力/量化/模板/本机内存适配",
    "  abilities 本机能力矩阵（各能力本地能否服务；同 serve /v1/abilities）",
    "  kb        知识库语义检索（add 添加文件夹 / index 建索引 / search 检索 / list / rm）",
    "  backends  GPU 加速后端（按硬件下载 CUDA·ROCm 重后端；download / list / rm）",
    "微调 · 生产模型:",
    "  finetune  云端炼制你的专属模型（create 炼制 / status 进度 / download 取回 / models 我的专属模型）",
    "辅助 · 协助:",
    "  bench     跑分：在这台机器上测模型跑多快（加载/首字/prefill/生成 tok/s/峰值内存；多模型横向比）",
    "  config    查看 / 修改配置      auth  登录 / 退出云端账号",
    "  engine    接入授权（allow 允许本机接入 / expose 局域网暴露 / status 查看；供 mirelle 零配置接入）",
    "  volume    模型存储盘（register 注册外置盘 / list 查看 / default 设默认超大模型盘 / rm "
    "注销；前沿超大模型可用 --to 存到外置盘）",
    "  log       日志统计 / 导出 / 打开（stats memory|index|speed|gpu · export · open）",
    "",
    "{options}",
};

struct Row {
  std::string left;
  std::string right;  // may hold line breaks
};

// Two-column block: left cells padded to one width, continuation lines of the
// right cell indented to its column.
std::string render_rows(const std::vector<Row>& rows) {
  std::size_t width = 0;
  for (const Row& r : rows) width = std::max(width, display_width(r.left));
  std::string out;
  const auto emit = [&out](std::string line) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line;
    out += '\n';
  };
  for (const Row& r : rows) {
    std::string_view right = r.right;
    std::string line = pad_to_width(r.left, width) + "  ";
    while (true) {
      const std::size_t nl = right.find('\n');
      line += right.substr(0, nl);
      emit(std::move(line));
      if (nl == std::string_view::npos) break;
      right.remove_prefix(nl + 1);
      line = std::string(width + 2, ' ');
    }
  }
  return out;
}

std::string positional_display(const ArgDef& a) {
  std::string s = a.required ? fmt::format("<{}>", a.value_name) : fmt::format("[{}]", a.value_name);
  if (a.multiple) s += "...";
  return s;
}

std::string option_display(const ArgDef& a) {
  std::string s = a.short_name != 0 ? fmt::format("  -{}, --{}", a.short_name, a.long_name)
                                    : fmt::format("      --{}", a.long_name);
  if (!a.value_name.empty()) {
    s += a.optional_value ? fmt::format(" [<{}>]", a.value_name) : fmt::format(" <{}>", a.value_name);
  }
  return s;
}

std::string arg_help(const ArgDef& a, HelpMode mode) {
  std::string text = (mode == HelpMode::Long && !a.long_help.empty()) ? a.long_help : a.help;
  if (a.default_value && !a.default_value->empty()) {
    if (!text.empty()) text += ' ';
    text += fmt::format("[default: {}]", *a.default_value);
  }
  if (!a.possible_values.empty()) {
    std::size_t width = 0;
    for (const PossibleValue& v : a.possible_values) width = std::max(width, display_width(v.name) + 1);
    text += text.empty() ? "\nPossible values:" : "\n\nPossible values:";
    for (const PossibleValue& v : a.possible_values) {
      text += fmt::format("\n- {} {}", pad_to_width(v.name + ":", width), v.help);
    }
  }
  return text;
}

bool has_long_help(const CommandDef& cmd) {
  if (!cmd.long_help.empty()) return true;
  for (const ArgDef& a : cmd.args) {
    if (!a.long_help.empty()) return true;
  }
  return false;
}

std::string_view help_flag_text(const CommandDef& cmd, HelpMode mode) {
  if (!has_long_help(cmd)) return kHelpFlagText;
  return mode == HelpMode::Long ? kHelpFlagSeeSummaryText : kHelpFlagSeeMoreText;
}

// Options of `cmd` in help order: its own, the global switches it does not
// redefine, then help (and version on the top level).
std::vector<Row> option_rows(const CommandDef& cmd, bool top_level, HelpMode mode) {
  std::vector<Row> rows;
  for (const ArgDef& a : cmd.args) {
    if (!a.positional) rows.push_back({option_display(a), arg_help(a, mode)});
  }
  if (!top_level) {
    for (const ArgDef& g : command_tree().args) {
      if (g.global && cmd.find_arg(g.id) == nullptr) rows.push_back({option_display(g), arg_help(g, mode)});
    }
  }
  rows.push_back({"  -h, --help", std::string(help_flag_text(cmd, mode))});
  if (top_level) rows.push_back({"  -V, --version", std::string(kVersionFlagText)});
  return rows;
}

std::string render_top_level(HelpMode mode) {
  const CommandDef& root = command_tree();
  std::string out;
  for (std::string_view line : kTopLevelTemplate) {
    if (line == "{about}") {
      out += root.about;
      out += '\n';
    } else if (line == "{options}") {
      out += render_rows(option_rows(root, true, mode));
    } else {
      out += line;
      out += '\n';
    }
  }
  return out;
}

}  // namespace

std::string render_usage(std::span<const std::string> path) {
  const CommandDef* cmd = find_command(path);
  if (cmd == nullptr) return {};
  const std::string name =
      path.empty() ? std::string(kProgramName) : fmt::format("{} {}", kProgramName, join_path(path));
  std::string line = fmt::format("Usage: {} [OPTIONS]", name);
  for (const ArgDef& a : cmd->args) {
    if (a.positional) line += " " + positional_display(a);
  }
  if (cmd->subcommands.empty()) return line + "\n";
  if (cmd->args_exclude_subcommands) {
    return fmt::format("{}\n       {} <COMMAND>\n", line, name);
  }
  line += cmd->needs_subcommand ? " <COMMAND>" : " [COMMAND]";
  return line + "\n";
}

std::string render_help(std::span<const std::string> path, HelpMode mode) {
  if (path.empty()) return render_top_level(mode);
  const CommandDef* cmd = find_command(path);
  if (cmd == nullptr) return {};

  std::string out = (mode == HelpMode::Long && !cmd->long_help.empty()) ? cmd->long_help : cmd->about;
  out += "\n\n";
  out += render_usage(path);

  if (!cmd->subcommands.empty()) {
    std::vector<Row> rows;
    for (const CommandDef& sub : cmd->subcommands) {
      if (!sub.hidden) rows.push_back({"  " + sub.name, sub.about});
    }
    rows.push_back({"  " + std::string(kHelpSubcommandName), std::string(kHelpSubcommandAbout)});
    out += "\nCommands:\n" + render_rows(rows);
  }

  std::vector<Row> positionals;
  for (const ArgDef& a : cmd->args) {
    if (a.positional) positionals.push_back({"  " + positional_display(a), arg_help(a, mode)});
  }
  if (!positionals.empty()) out += "\nArguments:\n" + render_rows(positionals);

  out += "\nOptions:\n" + render_rows(option_rows(*cmd, false, mode));
  return out;
}

std::string render_help_subcommand_help(std::span<const std::string> parent_path) {
  const std::string name = parent_path.empty()
                               ? fmt::format("{} help", kProgramName)
                               : fmt::format("{} {} help", kProgramName, join_path(parent_path));
  std::string out = fmt::format("{}\n\nUsage: {} [COMMAND]...\n", kHelpSubcommandAbout, name);
  out += "\nArguments:\n" + render_rows({{"  [COMMAND]...", "Print help for the subcommand(s)"}});
  return out;
}

}  // namespace ardvex::cli
