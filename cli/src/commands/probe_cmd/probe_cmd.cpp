#include "commands/probe_cmd/probe_cmd.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "ardvex/common/ascii.hpp"
#include "ardvex/common/log_text.hpp"
#include "ardvex/common/utf8.hpp"
#include "ardvex/llamacpp/model_cell.hpp"
#include "ardvex/models/gguf_names.hpp"
#include "ardvex/models/records.hpp"
#include "common/format_size.hpp"
#include "engine/resolution/directory.hpp"
#include "engine/trial/model_trial.hpp"

namespace ardvex::cli::probe_cmd {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPathUnreadable = "无法访问路径 {}：{}（权限或 IO 错误）";
constexpr std::string_view kPathMissing = "路径不存在：{}";
constexpr std::string_view kNotAFile = "不是文件：{}（probe 探测单个 .gguf）";
constexpr std::string_view kInvalidLocal = "不是有效的 GGUF 文件（magic 错 / 头损坏 / 打不开）";
constexpr std::string_view kInvalidRemote =
    "远端文件不是有效 GGUF（头 magic/结构不符），或头超过 32MB 上限——请下载后本地探测。";
constexpr std::string_view kRuntimeSkipped = "非可运行主模型（投影器/适配器/分片/截断），跳过运行时试加载。";
constexpr std::string_view kRuntimeSupported = "本机引擎认识该架构，可加载（vocab_only 试加载通过）。";
constexpr std::string_view kRuntimeUnsupported =
    "本版引擎不支持架构 {}（llama.cpp 载入失败），可能需升级 ardvex。原因：{}";
constexpr std::string_view kRuntimeLocalOnly =
    "--check-runtime 需本地文件（vocab_only 试加载）；请下载后本地探测。";

constexpr std::string_view kCapabilityUnknown = "未知（未知≠不支持，见下方提示）";
constexpr std::string_view kQuantUnknown = "未知（无 general.file_type）";
constexpr std::string_view kTemplatePresent = "在场";
constexpr std::string_view kTemplateAbsent = "无（嵌入/基座类，或需外部模板）";
constexpr std::string_view kRunnable = "✓ 可作为模型加载运行";
constexpr std::string_view kHint = "能力未知≠不支持；用 `--check-runtime` 让引擎亲自判定是否认识该架构。";
constexpr std::string_view kInvalidGguf = "无效 GGUF";

struct KindNames {
  std::string_view json;
  std::string_view label;
};

KindNames kind_names(llamacpp::GgufKind kind) {
  switch (kind) {
    case llamacpp::GgufKind::Model:
      return {"language_model", "主模型（可运行语言模型）"};
    case llamacpp::GgufKind::Projector:
      return {"projector", "投影器（mmproj·多模态伴生件，非独立可运行）"};
    case llamacpp::GgufKind::LoraAdapter:
      return {"adapter", "适配器（LoRA·需附着基座，非独立可运行）"};
    case llamacpp::GgufKind::NoTokenEmbedding:
      break;
  }
  return {"unknown", "未知种类（缺可识别的词嵌入张量）"};
}

std::string_view fit_label(FitLevel level) {
  switch (level) {
    case FitLevel::Perfect:
      return "完美·内存充裕";
    case FitLevel::Good:
      return "够用";
    case FitLevel::Strained:
      return "紧张·余量小（体验可能差）";
    case FitLevel::CantRun:
      return "放不下（超本机物理内存）";
    case FitLevel::Unknown:
      break;
  }
  return "未知";
}

std::string category_id(uint8_t code) {
  return std::string(models::category_name(static_cast<models::Category>(code)));
}

std::string_view category_label(uint8_t code) {
  return resolution::task_display_label(static_cast<resolution::Category>(code));
}

// The facts that follow from a readable header, for a local or remote file.
void complete_valid_report(ProbeReport& report, llamacpp::GgufProbe probe, const ProbeEnv& env) {
  report.valid = true;
  if (!llamacpp::gguf_unrunnable_reason(probe)) {
    const uint8_t code =
        models::classify_gguf_architecture(probe.architecture, llamacpp::gguf_probe_declares_pooling(probe));
    if (code != models::kNoCategory) report.category = code;
  }
  if (report.size && *report.size > 0) {
    report.fit = estimate_fit_and_speed(*report.size, std::nullopt, std::nullopt, env.machine, std::nullopt);
  }
  report.probe = std::move(probe);
}

RuntimeCheck check_runtime_locally(const fs::path& path, const llamacpp::GgufProbe& probe,
                                   const ProbeEnv& env) {
  if (llamacpp::gguf_unrunnable_reason(probe)) return {std::nullopt, std::string(kRuntimeSkipped)};
  const auto failed = env.load_vocab_only ? env.load_vocab_only(path) : llamacpp::check_gguf_loads(path);
  if (!failed) return {true, std::string(kRuntimeSupported)};
  return {false,
          fmt::format(fmt::runtime(kRuntimeUnsupported), probe.architecture.value_or("未知"), *failed)};
}

CommandResult<ProbeReport> probe_local(const std::string& target, bool check_runtime, const ProbeEnv& env) {
  const fs::path path(target);
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  // The path is opened as given; only what is shown is escaped.
  const std::string shown = log::shown_name(target);
  if (status.type() == fs::file_type::not_found) {
    return std::unexpected(CommandError(fmt::format(fmt::runtime(kPathMissing), shown)));
  }
  if (ec)
    return std::unexpected(CommandError(fmt::format(fmt::runtime(kPathUnreadable), shown, ec.message())));
  if (!fs::is_regular_file(status)) {
    return std::unexpected(CommandError(fmt::format(fmt::runtime(kNotAFile), shown)));
  }

  ProbeReport report;
  report.input = target;
  const uint64_t size = fs::file_size(path, ec);
  if (!ec) report.size = size;
  auto probe = llamacpp::probe_gguf_file(path);
  if (!probe) {
    report.invalid_reason = std::string(kInvalidLocal);
    return report;
  }
  if (probe->kind == llamacpp::GgufKind::Model) report.projector_siblings = projector_siblings(path);
  if (!llamacpp::gguf_unrunnable_reason(*probe)) probe->failed_trial = refuse_model_failing_trial(path);
  if (check_runtime) report.runtime_check = check_runtime_locally(path, *probe, env);
  complete_valid_report(report, std::move(*probe), env);
  return report;
}

CommandResult<ProbeReport> probe_remote(const std::string& target, bool check_runtime, bool allow_any_host,
                                        const ProbeEnv& env) {
  auto link = models::parse_probe_link(target, allow_any_host, env.remote);
  if (!link) return std::unexpected(CommandError(link.error()));
  auto head = models::fetch_remote_head(*link, models::kProbeHeadBytes, env.remote);
  if (!head) return std::unexpected(CommandError(head.error()));

  ProbeReport report;
  report.input = target;
  report.remote = true;
  report.source = RemoteSource{std::string(link->label), link->file_name};
  report.size = link->listed_size ? link->listed_size : head->total_size;

  const auto parse = [&](const std::string& bytes) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    return llamacpp::probe_gguf_header_bytes(std::span<const uint8_t>(data, bytes.size()),
                                             report.size.has_value(), report.size.value_or(0),
                                             link->file_name);
  };
  auto probe = parse(head->bytes);
  // A header larger than the first fetch: one more try with the larger limit.
  if (!probe && head->bytes.size() >= models::kProbeHeadBytes &&
      (!head->total_size || *head->total_size > models::kProbeHeadBytes)) {
    head = models::fetch_remote_head(*link, models::kProbeHeadBytesLarge, env.remote);
    if (!head) return std::unexpected(CommandError(head.error()));
    probe = parse(head->bytes);
  }
  if (!probe) {
    report.invalid_reason = std::string(kInvalidRemote);
    return report;
  }
  if (check_runtime) report.runtime_check = RuntimeCheck{std::nullopt, std::string(kRuntimeLocalOnly)};
  complete_valid_report(report, std::move(*probe), env);
  return report;
}

nlohmann::json optional_json(const auto& value) {
  if (!value) return nullptr;
  return *value;
}

}  // namespace

std::vector<std::string> projector_siblings(const fs::path& model) {
  std::vector<std::string> names;
  const fs::path own = model.filename();
  const fs::path dir = model.has_parent_path() ? model.parent_path() : fs::path(".");
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code e;
    const fs::file_status link_status = it->symlink_status(e);
    if (e || fs::is_directory(link_status) || fs::is_symlink(link_status)) continue;
    const std::string name = it->path().filename().string();
    if (!is_valid_utf8(name) || it->path().filename() == own) continue;
    const std::string lower = ascii_lower(name);
    if (lower.ends_with(".gguf") && lower.find("mmproj") != std::string::npos) names.push_back(name);
  }
  return names;
}

CommandResult<ProbeReport> build_probe_report(const std::string& target, bool check_runtime,
                                              bool allow_any_host, const ProbeEnv& env) {
  if (models::looks_like_http_link(target)) return probe_remote(target, check_runtime, allow_any_host, env);
  return probe_local(target, check_runtime, env);
}

std::string render_probe_text(const ProbeReport& r) {
  std::string out = fmt::format("探测：{}\n", log::shown_name(r.input));
  if (r.source) out += fmt::format("  来源      {} · {}\n", r.source->provider, r.source->file_name);
  if (!r.valid || !r.probe) {
    out += fmt::format("  结论      ✗ {}\n", r.invalid_reason.value_or(std::string(kInvalidGguf)));
    if (r.runtime_check) out += fmt::format("  运行时    {}\n", r.runtime_check->message);
    return out;
  }
  const llamacpp::GgufProbe& p = *r.probe;
  out += fmt::format("  有效 GGUF ✓  ·  {}\n", kind_names(p.kind).label);
  if (p.architecture) out += fmt::format("  架构      {}\n", *p.architecture);
  out += fmt::format("  能力      {}\n", r.category ? category_label(*r.category) : kCapabilityUnknown);
  const auto quant = llamacpp::gguf_quant_name(p);
  out += fmt::format("  量化      {}\n", quant ? *quant : kQuantUnknown);
  out += fmt::format("  chat 模板 {}\n", p.has_chat_template ? kTemplatePresent : kTemplateAbsent);
  if (p.shard) {
    out +=
        fmt::format("  分片      第 {}/{} 片（分片模型暂不支持单片运行）\n", p.shard->first, p.shard->second);
  }
  if (r.size) out += fmt::format("  体积      {}\n", format_size(*r.size));
  if (r.fit) {
    out += fmt::format("  本机适配  {}", fit_label(r.fit->level));
    if (r.fit->est_tps) out += fmt::format(" · 预估 {:.0f} tok/s", *r.fit->est_tps);
    out += '\n';
  }
  if (!r.projector_siblings.empty()) {
    std::string joined;
    for (const auto& name : r.projector_siblings) joined += (joined.empty() ? "" : " · ") + name;
    out += fmt::format("  伴生 mmproj  {}\n", joined);
  }
  const auto reject = llamacpp::gguf_unrunnable_reason(p);
  out += reject ? fmt::format("  可运行    ✗ {}\n", *reject) : fmt::format("  可运行    {}\n", kRunnable);
  if (!r.category && p.kind == llamacpp::GgufKind::Model && !reject)
    out += fmt::format("  提示      {}\n", kHint);
  if (r.runtime_check) {
    const auto& check = *r.runtime_check;
    const std::string_view mark = !check.supported ? "·" : *check.supported ? "✓" : "✗";
    out += fmt::format("  运行时    {} {}\n", mark, check.message);
  }
  return out;
}

std::string render_probe_json(const ProbeReport& r) {
  using nlohmann::json;
  const llamacpp::GgufProbe* p = r.probe ? &*r.probe : nullptr;
  json doc = json::object();
  doc["arch"] = p ? optional_json(p->architecture) : json(nullptr);
  doc["capability"] = r.category ? json(category_id(*r.category)) : json(nullptr);
  doc["capabilityKnown"] = r.category.has_value();
  doc["chatTemplate"] = p ? json(p->has_chat_template) : json(nullptr);
  doc["checkRuntime"] = r.runtime_check ? json{{"message", r.runtime_check->message},
                                               {"supported", optional_json(r.runtime_check->supported)}}
                                        : json(nullptr);
  doc["complete"] = p ? json(p->complete) : json(nullptr);
  doc["fileType"] = p ? optional_json(p->file_type) : json(nullptr);
  doc["fit"] = r.fit ? fit_estimate_to_json(*r.fit) : json(nullptr);
  doc["importable"] = p ? json(!llamacpp::gguf_unrunnable_reason(*p)) : json(nullptr);
  // JSON carries text: a name that is not UTF-8 goes out escaped.
  doc["input"] = is_valid_utf8(r.input) ? r.input : log::shown_name(r.input);
  doc["invalidReason"] = optional_json(r.invalid_reason);
  doc["kind"] = p ? json(kind_names(p->kind).json) : json(nullptr);
  doc["mmprojSiblings"] = r.projector_siblings;
  const auto quant = p ? llamacpp::gguf_quant_name(*p) : std::nullopt;
  doc["quant"] = quant ? json(*quant) : json(nullptr);
  const auto reject = p ? llamacpp::gguf_unrunnable_reason(*p) : std::nullopt;
  doc["rejectReason"] = reject ? json(*reject) : json(nullptr);
  doc["remote"] =
      r.source ? json{{"fileName", r.source->file_name}, {"provider", r.source->provider}} : json(nullptr);
  doc["shard"] = p && p->shard ? json{{"count", p->shard->second}, {"no", p->shard->first}} : json(nullptr);
  doc["sizeBytes"] = optional_json(r.size);
  doc["source"] = r.remote ? "remote" : "local";
  doc["validGguf"] = r.valid;
  return doc.dump(-1, ' ', false, json::error_handler_t::replace);
}

CommandResult<> run_probe(const std::string& target, bool check_runtime, bool allow_any_host, bool json,
                          std::ostream& out, const ProbeEnv& env) {
  auto report = build_probe_report(target, check_runtime, allow_any_host, env);
  if (!report) return std::unexpected(report.error());
  out << (json ? render_probe_json(*report) + "\n" : render_probe_text(*report));
  return {};
}

}  // namespace ardvex::cli::probe_cmd
