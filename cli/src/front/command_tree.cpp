// The definition of every command, option and help text of `ardvex`.
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "front/command_def.hpp"

namespace ardvex::cli {
namespace {

CommandDef& add_command(CommandDef& parent, std::string name, std::string about) {
  parent.subcommands.push_back(CommandDef{.name = std::move(name), .about = std::move(about)});
  return parent.subcommands.back();
}

CommandDef& add_command(CommandDef& parent, std::string name, std::string about, std::vector<ArgDef> args) {
  CommandDef& command = add_command(parent, std::move(name), std::move(about));
  command.args = std::move(args);
  return command;
}

CommandDef& command_at(CommandDef& root, std::initializer_list<std::string_view> path) {
  CommandDef* cur = &root;
  for (std::string_view name : path) {
    auto found = std::ranges::find(cur->subcommands, name, &CommandDef::name);
    cur = &*found;
  }
  return *cur;
}

// Which commands print text only, and which have their document only with
// certain switches (`download --check`, the dry run of a models-folder move,
// the device sign-in).
void mark_json_documents(CommandDef& root) {
  for (auto path : {std::initializer_list<std::string_view>{"serve", "stop"},
                    {"serve", "restart"},
                    {"serve", "sleep"},
                    {"serve", "load"},
                    {"rm"},
                    {"config", "profile", "list"},
                    {"config", "profile", "use"},
                    {"config", "profile", "new"},
                    {"config", "model", "set"},
                    {"config", "model", "reset"},
                    {"engine", "allow"},
                    {"engine", "expose"},
                    {"kb", "add"},
                    {"kb", "rm"},
                    {"log", "open"},
                    {"log", "reveal"},
                    {"log", "export"},
                    {"auth", "logout"},
                    {"auth", "handoff-token"},
                    {"backends", "download"},
                    {"backends", "rm"}})
    command_at(root, path).no_json_document = true;
  command_at(root, {"download"}).json_only_with = {"check"};
  command_at(root, {"auth", "login"}).json_only_with = {"device"};
  command_at(root, {"config", "set"}).json_only_with = {"migrate", "dry_run"};
}

// The common argument forms. An option's name is its id with dashes; the rarer
// forms (defaults, short names, several values, choices) are spelled out in full.
std::string option_name(std::string_view id) {
  std::string name(id);
  for (char& c : name) {
    if (c == '_') c = '-';
  }
  return name;
}

ArgDef flag(std::string id, std::string help) {
  std::string long_name = option_name(id);
  return ArgDef{.id = std::move(id),
                .long_name = std::move(long_name),
                .type = ValueType::Switch,
                .help = std::move(help)};
}

ArgDef option(std::string id, std::string value_name, ValueType type, std::string help) {
  std::string long_name = option_name(id);
  return ArgDef{.id = std::move(id),
                .long_name = std::move(long_name),
                .value_name = std::move(value_name),
                .type = type,
                .help = std::move(help)};
}

ArgDef positional(std::string id, std::string value_name, ValueType type, std::string help) {
  return ArgDef{.id = std::move(id),
                .value_name = std::move(value_name),
                .type = type,
                .positional = true,
                .help = std::move(help)};
}

ArgDef required(std::string id, std::string value_name, ValueType type, std::string help = {}) {
  ArgDef arg = positional(std::move(id), std::move(value_name), type, std::move(help));
  arg.required = true;
  return arg;
}

// The `on|off` argument of the `engine` switches.
ArgDef on_off_toggle() {
  return ArgDef{.id = "toggle",
                .value_name = "on|off",
                .type = ValueType::Choice,
                .positional = true,
                .required = true,
                .possible_values = {{"on", "开启。"}, {"off", "关闭。"}}};
}

// Every `log stats` statistic reads its own sample file, over a time window,
// optionally narrowed by one filter, and can answer in JSON.
std::vector<ArgDef> log_stats_args(std::string_view sample_file, std::optional<ArgDef> filter) {
  std::vector<ArgDef> args{
      option("since", "时段", ValueType::Text, "只统计近 N 时段（`90s`/`30m`/`24h`/`7d`，省略=全部历史）")};
  if (filter) args.push_back(std::move(*filter));
  args.push_back(option(
      "file", "路径", ValueType::Path,
      "离线分析指定采样文件（导出/内测 zip 里的 `" + std::string(sample_file) + "`）；省略读本机 logs"));
  args.push_back(flag("json", "输出机读 JSON"));
  return args;
}

// `run`: one inference in this process.
void add_run_command(CommandDef& root) {
  CommandDef& c0 = add_command(root, "run", "运行：把模型跑一次性推理（自己用）。");
  c0.long_help =
      c0.about + "\n\n`ardvex run <模型> [输入]`——缺模型自动下载；省略输入则读 stdin。" +
      "\n\n**输入按模型类别解释**：对话/编程/嵌入模型吃文本，OCR 模型吃图片路径，语音模型吃音频路径。 配 "
      "`--json` 就是可脚本化的批处理，比如同一份材料让几个 OCR 模型各跑一遍再横向比：" +
      "\n\nfor m in glm-ocr:1b-q8_0 hyocr:1b-q8_0; do ardvex run $m page.png --json > $m.json; done" +
      "\n\n（把模型接到 Claude Code / Codex 等工具已交由专门的 vantor 承接；引擎只按标准协议端出端点，见 "
      "`serve`。）";
  c0.args = {
      required("target", "模型", ValueType::Text, "模型（精选短名 / .gguf 路径）。"),
      positional("input", "输入", ValueType::Text,
                 "输入：文本，或**文件路径**——OCR 模型给图片、语音模型给音频（省略则读 stdin）。"),
  };
}

// `serve` and the control of a running server.
void add_serve_commands(CommandDef& root) {
  CommandDef& c0 = add_command(root, "serve",
                               "引擎守护：持续运行 OpenAI + Anthropic 兼容后端（给 Claude Code / Codex / "
                               "vantor / mirelle 当本地后端）。");
  c0.long_help =
      c0.about +
      "\n\n后台发动机——`run` 会按需自动拉起它，日常通常无需手动开。无子命令 = 启动； `serve "
      "stop|restart|sleep|status|load <模型>` 控制运行中的守护（内存占用统计见 `log stats memory`）。";
  c0.args = {
      option("port", "PORT", ValueType::Port,
             "端口（仅启动时；省略用 profile 的 serve_port，默认 11520）。"),
      option("model", "MODEL", ValueType::Text,
             "预加载模型（仅启动时；省略则按请求 `model` 名按需加载切换）。"),
  };
  add_command(c0, "stop", "停止守护");
  add_command(c0, "restart", "重启守护");
  add_command(c0, "sleep", "休眠：卸载已加载的模型释放内存、保留监听（下次请求自动重载）");
  add_command(c0, "status", "运行状态 / 端口 / 已载入模型",
              {flag("json", "输出机读 JSON（`{running, port, loaded}`），供桌面读取真实加载模型")});
  add_command(c0, "load", "切换当前加载的模型", {required("model", "模型", ValueType::Text)});
  add_command(c0, "sched", "调度快照：当前作业 / 队列深度 / 是否正在换载模型（非阻塞，长转写期间也可查）",
              {flag("json", "输出机读 JSON（`{running, current, queue_len, loading}`）")});
}

// The model library: downloads, the listings, removal and the store's checks.
void add_library_commands(CommandDef& root) {
  add_command(root, "download", "下载精选模型（ModelScope 优先）。",
              {
                  required("id", "模型", ValueType::Text),
                  flag("check",
                       "只做下载前预检（不下载）：内存能否加载 + 前沿模型的内存检查 + 外置盘体检预览。配合 "
                       "`--json` 给桌面用。"),
                  option("to", "盘", ValueType::Text,
                         "实下载：显式存到指定**已注册的外置盘**（编号或名字·`volume list` "
                         "查看）·下载前跑存放检查（空间/写 入）。**省略=存到本机内置盘（默认位置）**。"),
                  option("probe_path", "路径", ValueType::Text,
                         "**仅 `--check`**：要体检的外置盘**文件系统路径**（信息性预览）。省略=体检项显 "
                         "「待选择外置盘」。与 `--to`（已注册的盘·决定实际存到哪）语义独立——`--probe-path` "
                         "只用于体检呈现。"),
                  flag("speed_probe",
                       "**仅 `--check --probe-path`**：额外跑写入/读取**测速探针**（写 "
                       "256MiB·有副作用）。省略=不测速 "
                       "（写速/读速项显「未测」·**确定性三项**非系统盘/磁盘格式/空间仍照常检）。测速是 "
                       "advisory·不影响能否 下载·故默认不跑（免桌面自动复核时无谓写盘·PR-B1 评审 P2）。"),
              });
  add_command(
      root, "list", "列出精选库 + 本地已下载状态。",
      {
          flag("refresh",
               "先**联网刷新一次**精选清单再列出：拉取新增量化档等最新目录。 "
               "best-effort——离线/"
               "失败静默用本地缓存兜底，不阻断列出。桌面「打开模型库」经此拿最新「更多模型」。"),
          option("view", "VIEW", ValueType::Text,
                 "视图（arch/030 A4）：`library`=我的模型（仅已装）/`discover`=发现（全部）。缺省=全部。"),
          option("task", "TASK", ValueType::Text,
                 "按用途 facet 过滤（能力键：chat/code_agent/embed/ocr/asr/translate）——按模型 "
                 "**tasks 全集**匹配。"),
          option("memory", "MEMORY", ValueType::Text, "按内存档 facet 过滤：`entry`/`main`/`high`。"),
          option("maturity", "MATURITY", ValueType::Text, "按成熟度 facet 过滤：`stable`/`frontier`。"),
          option("sort", "SORT", ValueType::Text,
                 "排序：`added`/`params`/`size`/`name`/`popularity`/"
                 "`fit`（本机适配·FitLevel+估速·advisory·PR-D）。缺省=策展序。"),
          option("installed", "INSTALLED", ValueType::Text,
                 "按安装态 facet 过滤：`yes`=只看已装 / "
                 "`no`=只看未装。缺省=全部。发现页「已装」筛选（UI 整改 P3）。"),
          flag("runnable", "只列本机跑得动的模型（物理内存放得下；「有点吃力」也算能跑）。"),
      });
  {
    CommandDef& c0 = add_command(
        root, "abilities",
        "本机能力矩阵：各能力（翻译/转录/OCR/对话/检索/编程）是否有已装模型可服务（`--json` 机读）。");
    c0.long_help = c0.about +
                   "\n\n与 serve `GET /v1/abilities` "
                   "**同源**——把已装模型（含本机专属/微调）按能力聚合，离线、零网络零计费。";
  }
  add_command(root, "rm", "删除本地已下载模型。", {required("id", "模型", ValueType::Text)});
  {
    CommandDef& c0 =
        add_command(root, "mv", "把已下载模型**搬到另一块存储盘**（跨盘迁移·崩溃安全·完成后删除源副本）。");
    c0.long_help = c0.about +
                   "\n\n**暂未对用户开放**"
                   "：当前发布构建不含迁移功能·调用返回「即将开放」；后续版本补齐运行期盘保护后正式开放。 "
                   "`--to <盘>` 搬到外置盘 / `--to internal` 搬回内置盘。";
    c0.hidden = true;
    c0.args = {
        required("model", "模型", ValueType::Text),
        ArgDef{.id = "to",
               .long_name = "to",
               .value_name = "盘|internal",
               .type = ValueType::Text,
               .required = true,
               .help = "目标：外置盘的编号/名字，或 `internal` 搬回内置盘。"},
    };
  }
  add_command(root, "verify",
              "自检一个精选模型的完整性（模型说明 + 已下载则逐文件校验 + 角色文件可解析）。`--json` 机读。",
              {required("id", "模型", ValueType::Text)});
  add_command(
      root, "doctor",
      "体检已装模型：核对精选库记录与本地文件（缺哪些文件/在不在库）。`--repair` "
      "从本地已有文件自愈缺失部分 （即时·不下载）；`--orphans` "
      "另列本地无用的残留文件。全局 `--json` 机读（供桌面/webapp 调用）。",
      {
          flag("repair",
               "从本地已有文件自愈缺失的模型文件（就地重建·不下载·不扣额度）；本地也缺则提示 `download`。"),
          flag("orphans", "另列本地无用的残留文件（没有任何模型引用·下次启动会自动清理）。"),
      });
  {
    CommandDef& c0 = add_command(root, "migrate",
                                 "把已下载模型升级为去重存储（多个模型共享相同底座·省盘·完整性可校验）。");
    c0.long_help =
        c0.about +
        "\n\nserve "
        "启动会自动后台迁移（保守·不动加载中的文件）；本命令**显式**跑一轮并回收重复占用（建议模型未在 "
        "使用时跑）。就地升级、崩溃安全、可回滚（旧版仍能只读加载）。`--json` 机读。";
  }
}

// `import`: models other local tools have downloaded.
void add_import_commands(CommandDef& root) {
  CommandDef& c0 = add_command(
      root, "import",
      "导入本机已有第三方模型（ollama / LM Studio / HuggingFace / ModelScope 下过的 GGUF），无需重下。");
  c0.long_help =
      c0.about +
      "\n\n`import scan` 发现本机已有模型（只读·`--json` 机读）→ `import add <路径>` 导入为 ardvex 格式 "
      "（本地复制入库·**默认保留源文件**；`--move` 才删源）。导入后即可 `ardvex run <id>`。";
  c0.needs_subcommand = true;
  add_command(c0, "scan",
              "发现本机第三方工具（ollama/LM Studio/HuggingFace/ModelScope）已下载的 "
              "GGUF（只读·`--json` 机读）。",
              {option("source", "来源", ValueType::Text,
                      "只扫某一来源（`ollama`/`lmstudio`/`hf`/`modelscope`）；省略=全部。")});
  add_command(
      c0, "add",
      "把一个第三方 GGUF 落地为 ardvex 格式（本地 copy "
      "入库·独立不可变副本·默认保留源）。落地后即可 `ardvex run <id>`。",
      {
          required("path", "GGUF路径", ValueType::Path,
                   "源 GGUF 绝对路径（`import scan` 输出的 `gguf_path`）。"),
          option("id", "id", ValueType::Text, "覆盖运行 id（省略=从文件名/来源自动合成路径安全 slug）。"),
          option("mmproj", "mmproj路径", ValueType::Path,
                 "配套的多模态投影器（mmproj）。视觉 / 语音模型分成「主权重 + mmproj」两个文件发布， "
                 "只导主权重会**丢掉看图·听音能力**。省略时会自动发现——但**只在同目录「恰好一个可运行 "
                 "模型 + 恰好一个投影器」**这种一一对应的形态下才提示并询问；多模型混放的目录里认不出 "
                 "谁配谁，请显式传 `--mmproj`。"),
          ArgDef{.id = "move_source",
                 .long_name = "move",
                 .type = ValueType::Switch,
                 .help = "落地成功后**删除源文件**（默认保留源）。删用户数据 → 须交互确认或 `-y`。"},
          ArgDef{.id = "yes",
                 .long_name = "yes",
                 .short_name = 'y',
                 .type = ValueType::Switch,
                 .help = "跳过确认（供自动化，用于 `--move` 删源）。",
                 .long_help =
                     "跳过确认（供自动化，用于 `--move` 删源）。\n\n**注意它不会替你收下自动发现的 "
                     "mmproj**：那条只在交互确认下生效——同目录「一个模型 + "
                     "一个投影器」证明不了两者是一对（可能是别的模型删剩的编码器），而配错编码器会*"
                     "*静默产出 错误结果**。自动化要带伴生件，请显式 `--mmproj <路径>`。"},
      });
  add_command(
      c0, "list",
      "列出已导入的本机模型（读 imported-models.json·`--json` 机读，供桌面「导入的模型」区展示）。");
  add_command(c0, "ignore",
              "把扫描候选标记「暂不导入」（不再计入待导入提醒；`--undo` 恢复提醒）。仅影响提醒，不动文件。",
              {
                  ArgDef{.id = "paths",
                         .value_name = "GGUF路径",
                         .type = ValueType::Text,
                         .positional = true,
                         .multiple = true,
                         .help = "候选源 GGUF 绝对路径（`import scan` 输出的 "
                                 "`ggufPath`），可一次传多个（批量一次落盘）。"},
                  flag("undo", "恢复：从「暂不导入」清单移除、重新计入提醒。"),
              });
  add_command(
      c0, "set-capability",
      "手动改一个导入模型的能力（未知架构默认对话·此处可改成 code_agent/embed/ocr/asr/translate）。",
      {
          required("id", "id", ValueType::Text, "导入模型 id（`import list` 输出的 `id`）。"),
          required("capability", "能力", ValueType::Text,
                   "能力 key：chat / code_agent / embed / ocr / asr / translate。"),
      });
}

// `bench` and its records.
void add_bench_commands(CommandDef& root) {
  CommandDef& c0 = add_command(root, "bench", "跑分：在**这台机器上**测模型跑得多快（arch/033）。");
  c0.long_help =
      c0.about +
      "\n\n`ardvex bench <模型...>`——跑一组**写死的**标准负载，出可比、可复现的数：加载耗时 · 首字延迟 · "
      "prefill tok/s · 生成 tok/s · 峰值内存。多次取中位（单次会被后台负载和温度墙左右）。 记录落 "
      "`<profile>/bench/`，`--json` 出同一份结构。" +
      "\n\n两种用法其实是同一次测量固定不同的维：**固定模型比机器**（我这台新硬件比旧的快多少）、 "
      "**固定机器比模型**（同类模型里在我这台机器上哪个最好——公开排行榜是在别人的 H100 上跑的， "
      "这个问题只有本地引擎能回答）。给多个模型即串行跑完横向比：" +
      "\n\nardvex bench qwen3.5:9b-q4_k_m qwen3.6:27b-q4_k_m --json > bench.json" +
      "\n\n**只测性能，不判质量**：谁会改字、谁会掉字要 ground truth 和人的眼睛，bench 不做也做不了。" +
      "\n\n`bench list` 看历史记录，`bench export [记录] [--out 路径]` 导出成可贴给别人的文本， `bench "
      "compare <记录> <记录>` 对照两次（**负载档或其版本不同即拒绝对照** ——preset "
      "哪怕只改两个字符，送进模型的 token 序列就变了）。";
  c0.args_exclude_subcommands = true;
  c0.args = {
      ArgDef{.id = "targets",
             .value_name = "模型",
             .type = ValueType::Text,
             .positional = true,
             .required = true,
             .multiple = true,
             .help = "模型（精选短名 / .gguf "
                     "路径），可给多个；串行跑完（并行会互抢内存带宽，量出来的数谁也不代表）。"},
      ArgDef{.id = "preset",
             .long_name = "preset",
             .value_name = "档",
             .type = ValueType::Text,
             .default_value = "quick",
             .help = "负载档：`quick`（1 条 prompt × 3 次·几十秒）/ `full`（短中长三种 prompt × 6 "
                     "次·更能看出长上下文表现）。"},
      option("input", "图片", ValueType::Path,
             "**仅 OCR 模型**：换成你自己的图片跑（省略=用内置基准页）。素材的 sha256 会记进产物， "
             "`bench compare` 据此判定两次是不是同一份材料——素材换了，「每页耗时」就不该放在一起比。"),
      option("base_url", "地址", ValueType::Text,
             "改打**任意 OpenAI 兼容端点**（ollama / LM Studio / 远端服务），同口径对照。 如 "
             "`--base-url http://localhost:11434/v1`。**我们不集成它们**，只保证口径可对。 "
             "远端测不到的（加载耗时 / 峰值内存 / 实际后端）在产物里**缺席**，不拿本机的数顶替。"),
      option("api_key", "密钥", ValueType::Text,
             "远端端点的 API key（仅配 `--base-url` "
             "时有意义）。**不进产物**——记录是要拿去贴给别人比对的。"),
      flag("allow_insecure_key",
           "允许 `--api-key` 经明文 http:// 发往本机以外的主机（默认拒绝：密钥会在网络上裸奔）。"),
  };
  add_command(c0, "list", "列出历史跑分记录（新的在前）；`--json` 机读。");
  {
    CommandDef& c1 = add_command(
        c0, "export",
        "导出一次跑分为**人读文本**（贴 issue / 发给别人比对用）：`export [记录] [--out 路径]`。");
    c1.long_help = c1.about +
                   "\n\n省略记录 = 最近一次；省略 `--out` = 打到标准输出（可直接管道/复制）；给了 `--out` "
                   "就写文件。 不带值的 `--out` 落到桌面（同 `log export` 的习惯）。";
    c1.args = {
        positional("record", "记录", ValueType::Text,
                   "记录 id（`bench list` 里那个）或 json 文件路径；省略 = 最近一次。"),
        ArgDef{.id = "out",
               .long_name = "out",
               .value_name = "路径",
               .type = ValueType::Text,
               .optional_value = true,
               .help = "写到文件（省略此项 = 打到标准输出；给了但不带路径 = 落桌面）。"},
    };
  }
  {
    CommandDef& c1 = add_command(
        c0, "compare",
        "对照两次跑分：`compare <记录A> <记录B>`。记录用 `bench list` 里的 id，或直接给 json 文件路径。");
    c1.long_help =
        c1.about +
        "\n\n**负载档或其版本不同会被拒绝**——拿两组不同工作量的数比出一个百分比，正是跑分最容易骗人的 "
        "地方。模型不同或机器不同都可以比（那正是跑分的两种用法），但两者同时变会明确标出「归因不清」。";
    c1.args = {
        required("a", "记录A", ValueType::Text),
        required("b", "记录B", ValueType::Text),
    };
  }
}

// `probe`: whether the engine supports one GGUF file.
void add_probe_command(CommandDef& root) {
  CommandDef& c0 = add_command(
      root, "probe",
      "探测一个 GGUF 引擎是否支持（运营快速判定新模型能否落地）：本地 `.gguf` 路径或 ModelScope/HF 链接。");
  c0.long_help =
      c0.about +
      "\n\n默认低成本档（秒级·只读头）：有效 GGUF？种类（主模型/mmproj/LoRA/分片）、架构 + 能力归类 "
      "（chat/embed/…·未知≠不支持）、量化类型、chat 模板在场、本机内存适配（档位 + 预估 tok/s）、同目录 "
      "mmproj 伴生。 `--check-runtime` 让 llama.cpp 亲自 vocab_only 试加载判架构（中成本）。链接输入用 "
      "HTTP Range 只取头部字节， 不整文件下载、不落任何文件。全局 `--json` 机读。" +
      "\n\n安全：链接默认只接受 ModelScope / HuggingFace（https）；任意主机的 .gguf 直链须加 "
      "--allow-any-host 且仅 https、拒解析到内网 IP。`--check-runtime` 会调用引擎**完整 C "
      "解析器**（vocab_only），仅对**可信来源**使用。";
  c0.args = {
      required("target", "路径|链接", ValueType::Text,
               "本地 `.gguf` 路径，或 ModelScope（https://modelscope.cn/models/<组织>/<仓库>）/ "
               "HuggingFace 链接 / .gguf 直链。"),
      flag("check_runtime",
           "中成本档：用 vocab_only 试加载让 llama.cpp 亲自判是否认识该架构（仅本地文件可用）。 "
           "注意：会调用引擎完整解析器，**仅对可信来源使用**。"),
      flag("allow_any_host",
           "允许探测**任意主机**的 https .gguf 直链（默认只允许 "
           "ModelScope/HF）。仅对可信来源使用—— 本工具会对你粘贴的链接发起请求（SSRF "
           "面）；即便开启也强制 https 且拒绝内网/环回/元数据 IP。"),
  };
}

// `backends`: the GPU backend packages.
void add_backends_commands(CommandDef& root) {
  CommandDef& c0 = add_command(root, "backends", "GPU 加速后端：按硬件下载/管理 CUDA·ROCm 重后端。");
  c0.long_help = c0.about +
                 "\n\n安装包只含稳定档（mac=Metal / win·linux=Vulkan）；NVIDIA/AMD 独显的重运行时（GB "
                 "级）按硬件动态下载。 `backends download [加速后端名]` 下载（省略按硬件自动选）→ "
                 "`backends list` 看已装 → `backends rm <加速后端名>` 删。";
  c0.needs_subcommand = true;
  add_command(c0, "download", "下载并安装一个 GPU 加速后端（省略则按硬件自动选；大下载须确认或 `-y`）。",
              {positional("variant", "加速后端名", ValueType::Text,
                          "加速后端名（如 `cuda_v12`/`rocm_v7`）；省略则按检测到的硬件自动选。")});
  add_command(c0, "list", "列出已下载安装的 GPU 加速后端（`--json` 机读）。");
  add_command(c0, "rm", "删除一个已安装的 GPU 加速后端。",
              {required("variant", "加速后端名", ValueType::Text)});
}

// The hidden commands that the program, the desktop and the release scripts start.
void add_internal_commands(CommandDef& root) {
  {
    CommandDef& c0 =
        add_command(root, "__canary",
                    "【内部】GPU 数值健全金丝雀子进程：跑 teacher-forced 探针把裁决打到 stdout。 "
                    "**非用户命令**——由 serve 隔离 spawn（GPU 驱动崩不带崩 serve），故 `hide`。");
    c0.hidden = true;
    c0.args = {
        required("gguf", "gguf", ValueType::Path,
                 "用于金丝雀的本地 GGUF 路径（复用真实模型，无需 tiny 模型）。"),
    };
  }
  {
    CommandDef& c0 =
        add_command(root, "__trial-load",
                    "【内部】模型文件首次试运行子进程：小上下文载入（权重映射）并解码一个 token。 "
                    "**非用户命令**——首次加载一个模型文件前隔离 spawn（头部参数令引擎断言只崩此子进程），故 `hide`。");
    c0.hidden = true;
    c0.args = {
        required("gguf", "gguf", ValueType::Path, "要试运行的本地 GGUF 路径。"),
        option("mmproj", "mmproj", ValueType::Path,
               "与模型一同试运行的投影器：编码一张小图（或一小段音频）。"),
        option("stamp", "stamp", ValueType::Text, "父进程记下的模型文件版本；路径下已换了文件则不试。"),
        option("mmproj_stamp", "stamp", ValueType::Text, "父进程记下的投影器文件版本。"),
    };
  }
  {
    CommandDef& c0 = add_command(
        root, "__runner",
        "【内部】推理 runner 子进程：内嵌 HTTP 推理栈、绑回环随机端口、出就绪握手到 stdout。 "
        "**非用户命令**——由 serve 瘦壳隔离 spawn（GPU 崩只崩 runner、不带崩 serve），故 `hide`。");
    c0.hidden = true;
    c0.args = {
        option("model", "MODEL", ValueType::Text,
               "预加载模型（省略则按请求 `model` 名按需加载切换）；serve 把自身 `--model` 透传到此。"),
    };
  }
  {
    CommandDef& c0 = add_command(
        root, "__template-sandbox",
        "【内部】聊天模板渲染子进程：从 stdin 读渲染请求帧、在内存与 CPU 限额内渲染、把结果帧写到 stdout。 "
        "**非用户命令**——由 runner / run 隔离 spawn（恶意模板耗尽内存或时间只毁此进程），故 `hide`。");
    c0.hidden = true;
    c0.args = {
        option("parent", "PID", ValueType::UnsignedInt, "父进程 pid：父进程结束时本进程随之结束。"),
    };
  }
  {
    CommandDef& c0 = add_command(
        root, "__gpu-discover",
        "【内部】GPU 硬件发现子进程：扫设备 + 两遍过滤（CC/驱动/独显优先），落 gpu-discover.json。 "
        "**非用户命令**——由 serve/runner 隔离 spawn（dlopen libcuda 探坏驱动崩不带崩 serve），故 `hide`。");
    c0.hidden = true;
  }
  {
    CommandDef& c0 =
        add_command(root, "__gen-backend-manifest",
                    "【内部·发版/CI】产 GPU 加速后端目录的 `manifest.json`（扫目录 + sha256/size）到 "
                    "stdout。 **非用户命令**——发版脚本上传 CDN 前调，故 `hide`。");
    c0.hidden = true;
    c0.args = {
        required("dir", "dir", ValueType::Path, "已构建的加速后端目录（含 ggml-cuda.* / libnccl.so 等）。"),
        required("variant", "variant", ValueType::Text, "variant 名（`cuda_v12` / `rocm_v7` …）。"),
        ArgDef{.id = "llama_version",
               .value_name = "llama_version",
               .type = ValueType::Text,
               .positional = true,
               .default_value = "",
               .help = "构建该加速后端所用的 llama.cpp 绑定版本，作为 ABI "
                       "键；发版脚本从构建的依赖锁传入。省略=空=不复用。"},
        ArgDef{.id = "files_base",
               .value_name = "files_base",
               .type = ValueType::Text,
               .positional = true,
               .default_value = "",
               .help = "文件基址（解耦寻址新布局，如 "
                       "`blobs/linux-x86_64/cuda_v12/0.1.152`）；省略=空=旧布局（文件与 manifest 同目录）。"},
    };
  }
  {
    CommandDef& c0 = add_command(
        root, "__dismiss-cuda-prompt",
        "【内部】记住「用户拒绝 CUDA 后端下载提示」：写拒绝标记，令 `run`/`backends list`/桌面卡片 "
        "三面统一安静（换引擎版本自动重现）。**非用户命令**——桌面卡片「×」薄包装调它，故 `hide`。");
    c0.hidden = true;
  }
}

// `config`: settings, profiles and per-model parameters.
void add_config_commands(CommandDef& root) {
  CommandDef& c0 = add_command(root, "config", "配置：查看 / 设置。");
  c0.needs_subcommand = true;
  add_command(
      c0, "show", "显示当前配置 + 文件路径 + 活动 profile（`--json` 输出机读结构）",
      {flag("show_api_key",
            "显示完整 API key（默认打码）。要读取密钥的程序用 `config show --json --show-api-key`。")});
  add_command(
      c0, "set", "设置一项：serve-port / download-source / models-dir …",
      {
          required("key", "KEY", ValueType::Text),
          required("value", "VALUE", ValueType::Text),
          flag("migrate",
               "仅 "
               "models-"
               "dir：把已下载模型一并迁移到新位置（拷贝→校验→切指针→删旧，崩溃安全、绝不丢数据）。"),
          ArgDef{
              .id = "yes",
              .long_name = "yes",
              .short_name = 'y',
              .type = ValueType::Switch,
              .help =
                  "跳过交互确认（自动化/桌面用）。非交互终端无 `-y` 时迁移会被拒绝（防脚本误迁+删旧）。"},
          flag("dry_run",
               "配合 "
               "`--migrate`"
               "：只预估「将迁移几个模型、约多少字节」并退出，不做任何改动（桌面确认弹窗取数用）。"),
      });
  {
    CommandDef& c1 = add_command(c0, "profile", "profile 管理：列表 / 切换 / 新建（隔离账号·密钥·偏好）");
    c1.needs_subcommand = true;
    add_command(c1, "list", "列出所有 profile（标注当前）");
    add_command(c1, "use", "切换活动 profile", {required("name", "NAME", ValueType::Text)});
    add_command(c1, "new", "新建 profile", {required("name", "NAME", ValueType::Text)});
  }
  {
    CommandDef& c1 = add_command(
        c0, "model",
        "每模型推理参数：查看/设置/重置（按模型持久化，serve 与 run 推理均生效；替代硬编码 #235）");
    c1.needs_subcommand = true;
    add_command(c1, "show",
                "显示某模型各旋钮「serve 口径」的生效值 + 来源；run "
                "口径不同处另行列出（--json 见 run_effective）",
                {required("id", "ID", ValueType::Text)});
    add_command(
        c1, "set",
        "设置一项覆盖：采样类 temperature/top-p/top-k/repeat-last-n/repeat-penalty/thinking； 通用 n-ctx "
        "与 max-output-tokens；采样/思考类仅文本生成",
        {
            required("id", "ID", ValueType::Text),
            required("key", "KEY", ValueType::Text),
            required("value", "VALUE", ValueType::Text),
        });
    add_command(c1, "reset", "重置覆盖：给 key 只重置该项；不给 key 清空该模型全部覆盖",
                {
                    required("id", "ID", ValueType::Text),
                    ArgDef{.id = "key", .value_name = "KEY", .type = ValueType::Text, .positional = true},
                });
  }
}

// `engine`: which local applications may reach the engine.
void add_engine_commands(CommandDef& root) {
  CommandDef& c0 =
      add_command(root, "engine", "引擎接入授权：控制本机应用（如 mirelle）能否发现并接入本地引擎。");
  c0.long_help = c0.about +
                 "\n\n**运行 ≠ 授权**——serve 在跑不等于放行接入（对齐 Ollama「Expose to the network」）。 "
                 "`engine allow on|off` 控制是否向本机广播握手端点（mirelle 零配置发现）；`engine expose "
                 "on|off` 控制是否绑局域网（默认仅本机 127.0.0.1）；`engine status` 查看授权与端点。";
  c0.needs_subcommand = true;
  add_command(c0, "status",
              "查看接入授权：本机接入开关 / 局域网暴露开关 / 当前广播的握手端点（`--json` 机读）。");
  add_command(c0, "allow",
              "允许 / 禁止本机应用接入本地引擎。`off` 即时撤销握手端点，mirelle "
              "立刻无法发现（安全方向即时生效）。",
              {on_off_toggle()});
  add_command(c0, "expose",
              "暴露 / 收回局域网访问（绑 `0.0.0.0` / 仅 "
              "`127.0.0.1`）。默认仅本机；改动需重启 serve 重新绑定生效。",
              {on_off_toggle()});
}

// `auth`: the cloud account.
void add_auth_commands(CommandDef& root) {
  CommandDef& c0 = add_command(root, "auth",
                               std::string("账号：登录 / 退出云端（") + std::string(kCloudServiceHost) +
                                   "）。登录即切到本账号环境。");
  c0.long_help =
      c0.about +
      "\n\n`ardvex auth login` 邮箱验证码登录；`auth status` 看登录态/套餐/算力；`auth logout` 退出。";
  c0.needs_subcommand = true;
  add_command(
      c0, "login", "登录云端账号：默认邮箱验证码（交互式）；`--device` 走设备码授权（桌面/无浏览器）",
      {flag("device", "设备码授权（RFC 8628）：显示授权码、用户去网页批准；桌面 shell-out 本路径")});
  add_command(c0, "logout", "退出登录（吊销服务端凭证 + 清除本机当前账号 token）");
  add_command(c0, "status", "登录状态 / 套餐 / 算力余额");
  add_command(
      c0, "handoff-token",
      "铸一次性握手令牌（桌面→webapp 免登录 SSO）：用 api-key 换短时 one-time-token，打印到 stdout。");
}

// `volume`: the registered storage disks.
void add_volume_commands(CommandDef& root) {
  CommandDef& c0 = add_command(root, "volume", "模型存储盘：注册 / 列出 / 注销外置存储盘。");
  c0.long_help = c0.about +
                 "\n\n前沿超大模型（80–400GB）建议用 `--to` 存到**外置盘**、不占系统盘。`volume register "
                 "<路径>` 注册一块 合格外置盘（`--frontier` 超大模型盘 / 默认普通模型盘）；`volume list` "
                 "看内置盘 + 已注册的盘及状态； `volume rm <标识>` 注销（不删盘上模型）。";
  c0.needs_subcommand = true;
  {
    CommandDef& c1 = add_command(
        c0, "register",
        "注册一块外置存储盘。默认为普通模型盘；`--frontier` 注册为超大模型盘（存 80–400GB 超大模型）。");
    c1.long_help = c1.about +
                   "\n\n条件：普通模型盘须非网络盘/非云同步盘/非备份盘 + "
                   "磁盘格式兼容且当前可写（exFAT/FAT32 不支持）；超大模型盘另须**外置**（不占系统盘）。";
    c1.args = {
        required("path", "路径", ValueType::Path, "目标路径（盘上任意已存在目录·取其所在盘）。"),
        flag("frontier", "注册为超大模型盘（存前沿超大模型·须外置盘）。"),
        flag("general",
             "注册为普通模型盘（默认；存日常模型）。注：macOS 目前仅支持外置盘（系统盘无需注册）。"),
        option("label", "名字", ValueType::Text, "人读名字（省略用挂载点名）。"),
    };
  }
  add_command(c0, "list", "列出内置根 + 已注册的盘及其状态（`--json` 机读，供桌面渲染）。");
  add_command(c0, "default",
              "设置**默认超大模型盘**（须是已注册的超大模型盘）。下载这类模型时用 `--to` 指定存到哪块盘。",
              {required("id", "标识", ValueType::Text, "超大模型盘的编号或名字（`volume list` 查看）。")});
  add_command(
      c0, "rm",
      "注销一个已注册的盘（按编号或名字）。**不删盘上模型**——仅从库移除该根。删数据 → 须确认或 `-y`。",
      {required("id", "标识", ValueType::Text, "盘的编号或名字（`volume list` 查看）。")});
}

// `kb`: the knowledge bases.
void add_kb_commands(CommandDef& root) {
  CommandDef& c0 = add_command(root, "kb", "知识库：对本地文件夹做语义检索（全程本机、不外传）。");
  c0.long_help = c0.about +
                 "\n\n`kb add <文件夹>` 注册 → `kb index <id>` 建索引 → `kb search <关键词>` 检索； `kb "
                 "list` 看库与状态，`kb rm <id>` 删库。嵌入经本机 serve，索引持久化、可增量重建。";
  c0.needs_subcommand = true;
  add_command(c0, "add", "添加本地文件夹为知识库（注册，不立即建索引；返回库 id）。",
              {required("folder", "文件夹", ValueType::Path),
               option("model", "MODEL", ValueType::Text, "绑定的嵌入模型（省略用默认嵌入模型 Qwen3-Embedding-0.6B）。")});
  {
    CommandDef& c1 = add_command(
        c0, "index", "建立 / 重建索引（增量：只重嵌改动过的文件）。指定库 id，或 `--all` 全部。");
    c1.long_help = c1.about +
                   "\n\n大目录扫描后预估耗时、超阈值要求确认（`-y` 跳过）；前台运行，Ctrl-C 可中断 "
                   "（中断后下次会重新建该库索引，非断点续跑）。";
    c1.args = {
        positional("id", "id", ValueType::SignedInt, "知识库 id（省略须配 `--all`）。"),
        flag("all", "对所有已注册知识库建 / 重建索引。"),
        flag("estimate", "只预估本次需嵌入的块数与耗时（dry-run），不建索引（供桌面建库前确认）。"),
    };
  }
  add_command(c0, "search", "语义检索：返回命中文件 + 片段 + 相似度（`--json` 机读）。",
              {
                  required("query", "关键词", ValueType::Text),
                  option("kb", "KB", ValueType::SignedInt, "限定某个知识库 id（省略则检索全部库）。"),
                  ArgDef{.id = "k",
                         .long_name = "k",
                         .short_name = 'k',
                         .value_name = "K",
                         .type = ValueType::UnsignedInt,
                         .default_value = "5",
                         .help = "返回命中条数（默认 5）。"},
              });
  add_command(c0, "list", "列出知识库（id / 文件夹 / 状态 / chunk 数）。");
  add_command(c0, "rm", "删除知识库（级联删元数据 + 向量 sidecar 文件）。",
              {required("id", "id", ValueType::SignedInt)});
}

// `finetune`: cloud fine-tuning.
void add_finetune_commands(CommandDef& root) {
  CommandDef& c0 = add_command(root, "finetune", "云端微调：炼制你的专属模型（登录后用）。");
  c0.long_help =
      c0.about +
      "\n\n`finetune create <食谱> <术语表>` 提交 → `finetune status <job>` 轮询 → `finetune download "
      "<job>` 取回产物注册为专属模型 → `ardvex run` 运行。`finetune models` 看「我的专属模型」。";
  c0.needs_subcommand = true;
  add_command(c0, "recipes", "列出可用微调方案（按能力分组：让〈能力〉更懂你）。");
  add_command(
      c0, "validate",
      "校验数据质量（提交微调前先过此关）：`validate <方案id> <数据文件>`，报条数 / 错误 / 警告 "
      "（`--json` 机读）。要准备什么料由方案决定（`finetune recipes` 查看）。本地解析、不上传、不计费。",
      {
          required("recipe", "方案", ValueType::Text, "微调方案 id（`finetune recipes` 查看）。"),
          required("data", "数据文件", ValueType::Text,
                   "数据文件路径。术语表方案：TSV/CSV「中文<TAB>英文」；对话方案：TSV/"
                   "CSV「问题<TAB>回答」或 JSONL。"),
      });
  add_command(
      c0, "create", "提交微调任务：`create <方案id> <数据文件>`。提交前会先跑一遍校验，不达标直接阻断。",
      {
          required("recipe", "方案", ValueType::Text, "微调方案 id（`finetune recipes` 查看）。"),
          required("data", "数据文件", ValueType::Text,
                   "数据文件路径（格式随方案，见 `finetune recipes`）。"),
          option("request_id", "REQUEST_ID", ValueType::Text,
                 "幂等键（重试复用同一个不重复扣费；省略则自动生成）。"),
          ArgDef{.id = "yes",
                 .long_name = "yes",
                 .short_name = 'y',
                 .type = ValueType::Switch,
                 .help = "跳过扣费二次确认（自动化/脚本/"
                         "桌面已确认时用）。原则：所有额度扣除默认需用户显性同意，`-y` 显式 opt-in。"},
          option("confirmed_mc", "mc", ValueType::UnsignedInt,
                 "**调用方展示给用户并已获确认的额度**（mc）。配 `-y` 用：桌面等前端自己弹了确认框时， "
                 "必须把**它显示的那个数**传进来——否则 CLI 会自己重算，版本差异下会扣掉用户没看见的钱。"),
      });
  add_command(c0, "status", "查询任务状态 / 进度（`--json` 机读）。",
              {required("job", "job", ValueType::Text)});
  add_command(c0, "list", "列出我的微调任务。");
  add_command(c0, "download", "取回已完成任务的产物，注册为本地专属模型。",
              {
                  required("job", "job", ValueType::Text),
                  option("name", "NAME", ValueType::Text, "专属模型展示名（省略用默认名）。"),
              });
  add_command(c0, "cancel", "取消任务（cancel 云端 + 退算力）。",
              {required("job", "job", ValueType::Text)});
  add_command(c0, "models", "列出本地「我的专属模型」（已下载注册的微调产物）。");
  add_command(c0, "rm", "删除本地专属模型（注销 + 删 GGUF）。", {required("id", "id", ValueType::Text)});
}

// `log`: statistics, export and the log folder.
void add_log_commands(CommandDef& root) {
  CommandDef& c0 = add_command(root, "log", "日志：统计 / 导出 / 打开诊断日志（辅助）。");
  c0.long_help = c0.about +
                 "\n\n`log stats memory` 看各模型内存占用、`log stats index` 看各库建索引耗时； `log "
                 "export` 导出日志包附反馈页；`log open` 打开日志目录。";
  c0.needs_subcommand = true;
  add_command(c0, "open", "在系统文件管理器中打开日志目录。");
  add_command(c0, "reveal",
              "在系统文件管理器中**选中**某个文件（桌面「在访达中显示」导出的 zip 薄包装此）。",
              {required("path", "路径", ValueType::Path, "要选中的文件路径（如导出的 zip）。")});
  add_command(c0, "export", "导出全部日志 + 环境信息为单个 zip（附到反馈页便于排查）；省略路径落桌面。",
              {positional("dest", "路径", ValueType::Path,
                          "导出目标路径（省略 → 桌面/家目录下 `ardvex-logs-<ts>.zip`）。")});
  {
    CommandDef& c1 =
        add_command(c0, "stats", "日志统计：离线读采样日志，按维度算均值/中位数/标准差/最小/最大。");
    c1.needs_subcommand = true;
    const ArgDef model_filter = option("model", "模型", ValueType::Text, "只统计某模型（省略=全部模型）");
    add_command(c1, "memory",
                "内存占用统计：按模型算 RSS（MB）均值/中位数/标准差/最小/最大（判断哪个模型跑得异常）。",
                log_stats_args("memstat.jsonl", model_filter));
    add_command(
        c1, "index", "建索引耗时统计：按知识库算耗时（秒）均值/中位数/标准差/最小/最大（看哪个库建得慢）。",
        log_stats_args("kb-index.jsonl",
                       option("kb", "库id", ValueType::SignedInt, "只统计某知识库 id（省略=全部库）")));
    add_command(c1, "speed",
                "生成速度统计：按模型算生成速度（tok/s）均值/中位数/标准差/最小/最大（看模型实测快慢）。",
                log_stats_args("speedstat.jsonl", model_filter));
    add_command(c1, "gpu",
                "GPU 诊断统计：按设备算装载次数 / 落CPU / 部分offload / 中位offload层 "
                "/ 中位空闲VRAM，并汇总「静默退 CPU / 纯 CPU 请求 / 部分 "
                "offload」三分诊桶（帮助分清「假 GPU / Vulkan 慢 / 模型大」）。",
                log_stats_args("gpustat.jsonl", std::nullopt));
  }
}

CommandDef build_tree() {
  CommandDef root{.name = std::string(kProgramName), .about = "Lumeri模型 ardvex — 你的 AI 模型引擎"};
  root.needs_subcommand = true;
  root.args = {
      ArgDef{.id = "json",
             .long_name = "json",
             .type = ValueType::Switch,
             .global = true,
             .help = "以 JSON 输出（机读；各命令端出各自的结构，如 `run` 带 usage、`bench` 带跑分记录）。"},
      ArgDef{.id = "yes",
             .long_name = "yes",
             .short_name = 'y',
             .type = ValueType::Switch,
             .global = true,
             .help = "自动确认：未下载的精选模型直接下载、不询问（供脚本/agent）。"},
  };
  add_run_command(root);
  add_serve_commands(root);
  add_library_commands(root);
  add_import_commands(root);
  add_bench_commands(root);
  add_probe_command(root);
  add_backends_commands(root);
  add_internal_commands(root);
  add_config_commands(root);
  add_engine_commands(root);
  add_auth_commands(root);
  add_volume_commands(root);
  add_kb_commands(root);
  add_finetune_commands(root);
  add_log_commands(root);
  mark_json_documents(root);
  return root;
}

}  // namespace

const CommandDef* CommandDef::find_subcommand(std::string_view sub) const {
  for (const CommandDef& c : subcommands) {
    if (c.name == sub) return &c;
  }
  return nullptr;
}

const ArgDef* CommandDef::find_arg(std::string_view arg_id) const {
  for (const ArgDef& a : args) {
    if (a.id == arg_id) return &a;
  }
  return nullptr;
}

const CommandDef& command_tree() {
  static const CommandDef tree = build_tree();
  return tree;
}

const CommandDef* find_command(std::span<const std::string> path) {
  const CommandDef* cur = &command_tree();
  for (const std::string& name : path) {
    cur = cur->find_subcommand(name);
    if (cur == nullptr) return nullptr;
  }
  return cur;
}

namespace {
void collect_paths(const CommandDef& cmd, std::vector<std::string>& prefix,
                   std::vector<std::vector<std::string>>& out) {
  for (const CommandDef& sub : cmd.subcommands) {
    prefix.push_back(sub.name);
    out.push_back(prefix);
    collect_paths(sub, prefix, out);
    prefix.pop_back();
  }
}
}  // namespace

std::vector<std::vector<std::string>> all_command_paths() {
  std::vector<std::vector<std::string>> out;
  std::vector<std::string> prefix;
  collect_paths(command_tree(), prefix, out);
  return out;
}

}  // namespace ardvex::cli
