#include "commands/bench/presets.hpp"

#include <algorithm>
#include <array>
#include <fstream>

#include "ardvex/common/sha256.hpp"
#include "commands/bench/materials.hpp"
#include "common/text_format.hpp"

namespace ardvex::cli::bench {
namespace {

constexpr std::string_view kShortPrompt = "用一段话说明为什么本地跑大模型比调云端 API 更适合处理隐私数据。";
constexpr std::string_view kMediumPrompt =
    "请向一位没有技术背景的同事解释什么是模型量化：先说清它要解决的问题，再讲为什么量化后的模型能在普通"
    "笔记本电脑上顺畅地运行，最后说明它付出的代价以及在哪些场合这种代价可以接受。请用连贯的段落来写，不要"
    "使用列表、表格或小标题。";
constexpr std::string_view kLongPrompt =
    "请阅读下面三段材料，写一份简明的工程总结。\n\n"
    "材料一：在本地生成文本时，每生成一个 token，模型的全部权重都要从内存读一遍。对于几十亿参数的模型，"
    "这意味着每一步都要搬运数 GB 的数据，因此生成速度的上限通常由内存带宽决定，而不是由算力决定。"
    "量化减少了权重的字节数，所以同样的带宽下每秒能走更多步。这也解释了为什么同一个模型在带宽更高的机器上"
    "明显更快，而单纯增加处理器核心数带来的提升却很有限。\n\n"
    "材料二：首字延迟和生成速度是两件不同的事。首字延迟主要由 prefill 决定，也就是把整段输入一次性算完，"
    "这一步能并行，吃的是算力；生成阶段逐个 token 进行，吃的是带宽。输入越长，首字延迟越明显，"
    "而生成速度几乎不受影响。因此评价一次推理的体验时，需要把这两个数字分开记录，不能只看其中一个。\n\n"
    "材料三：同一台机器上测出的数会受到外部因素影响：后台常驻的模型占着内存和显卡，笔记本发热后会降频，"
    "模型放在慢速外置盘上会拖慢加载。单次测量很容易被这些因素左右，所以可靠的做法是重复多次、取中位数，"
    "并记下当时的机器状态。\n\n"
    "请总结：哪些指标最能反映本地推理的体验，为什么单次测量需要谨慎对待，以及应当怎样测量才能比较。";

constexpr std::string_view kShortSource = "ardvex 是一个在你自己的电脑上运行 AI 大模型的推理引擎。";
constexpr std::string_view kMediumSource =
    "ardvex 是一个在本机运行大模型的推理引擎。它能管理模型库、下载和校验模型文件，并在本地提供与常见"
    "接口兼容的服务，让其他应用无需联网就能调用模型完成对话、检索和 OCR 识别。";
constexpr std::string_view kLongSource =
    "ardvex 是一个在本机运行大模型的推理引擎。它能管理模型库、下载和校验模型文件，并在本地提供与常见"
    "接口兼容的服务，让其他应用无需联网就能调用模型完成对话、检索和 OCR 识别。本地生成的速度主要受内存带宽"
    "限制，因此引擎会优先选择量化后的模型，用较小的精度损失换取更快的速度和更低的内存占用。引擎通过标准协议"
    "对外提供模型服务，客户端和开发工具只需改一个地址就能接入，数据留在这台机器上。";

constexpr std::array<std::string_view, 8> kLabels = {"甲", "乙", "丙", "丁", "戊", "己", "庚", "辛"};

constexpr std::string_view kInputNotAccepted =
    "{} 类模型的跑分负载写在 preset 里，不吃 --input（你给的是 {}）。要换负载请改 preset 并 bump "
    "版本号，否则两次跑分的数不可比。";
constexpr std::string_view kCannotOpen = "读不到跑分素材 {}：{}";
constexpr std::string_view kReadFailed = "读跑分素材 {} 失败：{}";
constexpr std::string_view kTooLarge =
    "跑分素材 {} 超过上限 {}MB——OCR 的输入是一页图，这个体积多半是路径敲错了。";
constexpr std::string_view kEmptyFile = "跑分素材 {} 是空文件";

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

std::optional<BenchPreset> find_bench_preset(std::string_view name) {
  if (name == "quick") return BenchPreset{"quick", {{"medium", kMediumPrompt}}, 3, 128};
  if (name == "full") {
    return BenchPreset{
        "full", {{"short", kShortPrompt}, {"medium", kMediumPrompt}, {"long", kLongPrompt}}, 6, 256};
  }
  return std::nullopt;
}

std::string_view repetition_label(std::size_t i) {
  return kLabels[i % kLabels.size()];
}

std::string bench_chat_prompt(const BenchPreset& preset, std::size_t i) {
  return std::string(repetition_label(i)) + "、" +
         std::string(preset.prompts[i % preset.prompts.size()].text);
}

std::string preset_prompt_kind(const BenchPreset& preset, std::size_t i) {
  return std::string(preset.prompts[i % preset.prompts.size()].kind);
}

PresetPrompt translation_source(const BenchPreset& preset, std::size_t i) {
  if (preset.prompts.size() == 1) return {"medium", kMediumSource};
  constexpr std::array<PresetPrompt, 3> kSources = {
      {{"short", kShortSource}, {"medium", kMediumSource}, {"long", kLongSource}}};
  return kSources[i % kSources.size()];
}

std::string bench_translate_prompt(std::string_view template_text, std::string_view source, std::size_t i) {
  std::string text = replace_all(std::string(template_text), "<target_language>", kTargetLanguage);
  text = replace_all(std::move(text), "<source_text>", source);
  return std::string(repetition_label(i)) + "、" + text;
}

std::vector<std::string> embed_bench_items() {
  return {
      "本地推理引擎的瓶颈通常是内存带宽而不是算力。",
      "量化把权重变小，于是同一个模型能在笔记本上跑起来，代价是精度损失。",
      "首字延迟由 prefill 决定，生成速度由逐 token 的解码循环决定，两者受制于不同的硬件资源。",
      "Embedding models turn text into vectors so that semantic search can find related passages.",
      "混合专家模型每一步只激活一部分专家，因此在同等总参数下比稠密模型更快。",
      "跑分记录必须带上环境指纹，否则两台机器的数字放在一起没有意义。",
      "知识库检索的召回质量既取决于嵌入模型，也取决于切分策略与索引参数。",
      "A benchmark that silently changes its workload between runs is worse than no benchmark.",
  };
}

std::string_view bench_task_label(records::Task task) {
  switch (task) {
    case records::Task::Chat:
      return "对话生成";
    case records::Task::Ocr:
      return "文档识别";
    case records::Task::Embed:
      return "嵌入检索";
    case records::Task::Asr:
      return "语音识别";
    case records::Task::Translate:
      return "翻译";
  }
  return "对话生成";
}

std::string describe_material(const records::Material& material) {
  if (const auto* builtin = std::get_if<records::BuiltinMaterial>(&material)) {
    std::string_view shown = builtin->name;
    if (builtin->name == "speech") shown = "17 秒普通话录音";
    if (builtin->name == "ocr-page") shown = "一页中英混排文档（含标题、表格）";
    return format_text("内置{}·v{}", shown, builtin->version);
  }
  const auto& file = std::get<records::FileMaterial>(material);
  return format_text("{} · {:.1f}MB · sha256 {}…", file.name, static_cast<double>(file.size) / 1e6,
                     file.sha256.substr(0, 12));
}

CommandResult<PreparedMaterial> load_material_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return refuse(kCannotOpen, path.string(), std::error_code(errno, std::generic_category()).message());
  // Read in pieces up to one byte past the limit: the bytes stay in memory
  // for the whole benchmark, so a buffer of the limit's size would sit in
  // the resident memory the record reports.
  std::string bytes;
  std::error_code size_error;
  if (const auto size = std::filesystem::file_size(path, size_error); !size_error)
    bytes.reserve(static_cast<std::size_t>(std::min<std::uintmax_t>(size, kMaterialLimitBytes + 1)));
  std::array<char, 1 << 16> piece{};
  while (bytes.size() <= kMaterialLimitBytes && in) {
    const std::size_t want = std::min(piece.size(), kMaterialLimitBytes + 1 - bytes.size());
    in.read(piece.data(), static_cast<std::streamsize>(want));
    bytes.append(piece.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad())
    return refuse(kReadFailed, path.string(), std::error_code(errno, std::generic_category()).message());
  if (bytes.size() > kMaterialLimitBytes) return refuse(kTooLarge, path.string(), 64);
  if (bytes.empty()) return refuse(kEmptyFile, path.string());
  records::FileMaterial file;
  file.name = path.filename().empty() ? std::string(records::kUnknownFileName) : path.filename().string();
  auto digest = sha256_hex(bytes);
  if (!digest) return refuse(kReadFailed, path.string(), digest.error().message());
  file.sha256 = std::move(*digest);
  file.size = bytes.size();
  std::optional<std::string> extension;
  if (const std::string ext = path.extension().string(); ext.size() > 1) extension = ext.substr(1);
  return PreparedMaterial{records::Material(std::move(file)), std::move(bytes), std::move(extension)};
}

CommandResult<std::optional<PreparedMaterial>> prepare_bench_material(
    records::Task task, const std::optional<std::filesystem::path>& input) {
  if (task == records::Task::Ocr || task == records::Task::Asr) {
    if (input) {
      auto loaded = load_material_file(*input);
      if (!loaded) return std::unexpected(loaded.error());
      return std::optional<PreparedMaterial>(std::move(*loaded));
    }
    const EmbeddedMaterial& builtin = task == records::Task::Ocr ? builtin_ocr_page() : builtin_speech();
    return std::optional<PreparedMaterial>(
        PreparedMaterial{records::BuiltinMaterial{std::string(builtin.name), builtin.version},
                         std::string(builtin.bytes), std::string(builtin.extension)});
  }
  if (input) return refuse(kInputNotAccepted, bench_task_label(task), input->string());
  return std::optional<PreparedMaterial>();
}

}  // namespace ardvex::cli::bench
