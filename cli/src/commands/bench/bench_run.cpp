#include "commands/bench/bench_run.hpp"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>

#include "ardvex/common/log_text.hpp"
#include "ardvex/llamacpp/model_cell.hpp"
#include "commands/bench/env_fingerprint.hpp"
#include "commands/bench/materials.hpp"
#include "commands/bench/presets.hpp"
#include "commands/bench/remote.hpp"
#include "commands/bench/rss_sampler.hpp"
#include "common/error_context.hpp"
#include "common/text_format.hpp"
#include "engine/engine_bridge.hpp"
#include "engine/memguard.hpp"
#include "engine/model_run.hpp"
#include "engine/trial/model_trial.hpp"
#include "engine/resolution/model_overrides.hpp"
#include "engine/resolution/resolved_model.hpp"
#include "serve/serve_client.hpp"

namespace ardvex::cli::bench {
namespace {

using records::Task;
using resolution::Category;

constexpr std::string_view kUnknownPreset = "未知负载档 {}（可选：quick / full）";
constexpr std::string_view kKeyWithoutUrl =
    "--api-key 只在配 --base-url 打远端端点时有意义（本机进程内跑用不上）";
constexpr std::string_view kServeRunningHint =
    "提示：本机 serve 守护正在运行，其常驻模型会占着内存与 GPU，本次跑分可能偏低。要量干净的数可先 `ardvex "
    "serve stop`。（此事实已记进产物 env.serveRunning）";
constexpr std::string_view kCompanion = "{} 是增强 companion、不能独立推理，无从跑分";
constexpr std::string_view kUnknownModel =
    "我们不认识 {}：精选库里没有它（可能已下架），本地的导入与专属模型记录里也没有。判不出它是哪类模型，"
    "按对话档量出来的数不代表任何东西，所以不测。若确实想测某个模型文件，直接给 .gguf 路径。";
constexpr std::string_view kImportedRegistryUnreadable =
    "读导入模型注册表失败（{}）——判不出 {} 是哪类模型，不敢按对话档跑分";
constexpr std::string_view kCustomRegistryUnreadable =
    "读专属模型注册表失败（{}）——判不出 {} 是哪类模型，不敢按对话档跑分";
constexpr std::string_view kRemoteOnlyChat =
    "远端跑分（--base-url）目前只测对话生成，{} 是{}模型——它的负载不是一段 prompt，隔着 OpenAI "
    "兼容接口量不出对得上的数。去掉 --base-url 可在本机测它。";
constexpr std::string_view kNoTemplate =
    "{} 是翻译模型，但精选库里没有它的翻译模板（translation.promptZh）——按它真实的调用方式无从跑分";
constexpr std::string_view kGenerateFailed = "生成失败：{}";
constexpr std::string_view kEmbedFailed = "嵌入失败：{}";
constexpr std::string_view kOcrFailed = "识别失败：{}";
constexpr std::string_view kTranscribeFailed = "转写失败：{}";
constexpr std::string_view kVectorCount =
    "嵌入后端返回 {} 个向量、输入却是 {} 条——条数对不上，这一轮的吞吐没法算";
constexpr std::string_view kRemoteNotApplicable = "不适用（测的是远端服务）";

std::uint64_t now_unix_millis() {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since)
          .count());
}

bool ascii_ends_with_gguf(std::string_view name) {
  if (name.size() < 5) return false;
  std::string tail(name.substr(name.size() - 5));
  for (char& c : tail)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return tail == ".gguf";
}

records::RunRecord make_run_record(std::string kind, const RawReading& raw) {
  records::RunRecord run;
  run.promptKind = std::move(kind);
  run.promptTokens = raw.prompt_tokens;
  run.completionTokens = raw.completion_tokens;
  run.ttftMs = raw.ttft_ms;
  run.totalMs = raw.total_ms;
  run.prefixReusedTokens = raw.reused_tokens;
  records::compute_run_rates(run);
  return run;
}

// Greedy, unpenalised and with the user's own settings left out, so that
// two machines run exactly the same work.
llamacpp::GenerationParams bench_generation_params(const BenchPreset& preset) {
  llamacpp::GenerationParams params;
  params.max_output_tokens = preset.max_tokens;
  params.temperature = 0.0f;
  params.top_p = 1.0f;
  params.top_k = 0;
  params.repeat_last_n = 0;
  params.repeat_penalty = 1.0f;
  params.n_ctx = 8192;
  return params;
}

CommandResult<RawReading> local_chat_repetition(llamacpp::InferenceBackend& cell, const BenchPreset& preset,
                                                const std::string& prompt) {
  const std::vector<llamacpp::ChatMessage> messages = {{"user", prompt, {}, nullptr, {}}};
  std::optional<std::uint64_t> ttft;
  const auto started = std::chrono::steady_clock::now();
  const auto sink = [&](std::string_view piece) {
    if (!ttft && !piece.empty()) ttft = elapsed_ms(started);
    return true;
  };
  auto outcome = cell.chat(messages, bench_generation_params(preset), llamacpp::ChatOptions{}, sink);
  const std::uint64_t total = elapsed_ms(started);
  if (!outcome) return refuse(kGenerateFailed, llamacpp::chat_error_display(outcome.error()));
  return RawReading{ttft, outcome->prompt_tokens, outcome->completion_tokens, total, outcome->reused_tokens};
}

std::size_t repetition_count(const records::BenchRecord& r) {
  return std::max({r.runs.size(), r.pageRuns.size(), r.embedRuns.size(), r.asrRuns.size()});
}

std::string rate_text(const std::optional<double>& value, std::string_view unit) {
  if (!value) return std::string(kNotMeasured);
  return format_text("{} {}", *value, unit);
}

CommandResult<BenchEntry> store_record(records::BenchRecord record) {
  auto saved = save_bench_record(record);
  if (!saved) return std::unexpected(saved.error());
  return BenchEntry{saved->id, saved->path, std::move(record)};
}

// The engine a benchmark measures: the ONNX OCR or speech back end when the
// catalog declares its parts, else the GGUF model (with its projector for
// pictures and sound).
CommandResult<std::unique_ptr<llamacpp::InferenceBackend>> load_bench_engine(
    const resolution::ModelDirectory& directory, const BenchOptions& options,
    resolution::ResolvedModel& model, Task task, const std::string& name) {
  const bool onnx_ocr = task == Task::Ocr && model.catalog && model.catalog->is_onnx_ocr;
  const bool onnx_asr = task == Task::Asr && model.catalog && model.catalog->is_asr;
  if (onnx_ocr || onnx_asr)
    return load_onnx_file_engine(directory, model, options.assume_yes, standard_oneshot_io());
  auto weights = prepare_gguf_weights(directory, model, name, options.assume_yes, standard_oneshot_io());
  if (!weights) return std::unexpected(weights.error());
  if (task == Task::Ocr || task == Task::Asr) {
    auto cell = load_gguf_with_projector(directory, model, *weights,
                                         task == Task::Ocr ? kVisionEncoderLabel : kAudioEncoderLabel);
    if (!cell) return std::unexpected(cell.error());
    return std::unique_ptr<llamacpp::InferenceBackend>(std::move(*cell));
  }
  auto tried = open_tried_model_file(*weights);
  if (!tried)
    return std::unexpected(CommandError(tried.error()).wrap(format_text(ctx::kLoadModelFailed, name)));
  auto cell = tried->load(llamacpp::load_model_cell_text_only);
  if (!cell) {
    return std::unexpected(
        CommandError(tried->shown(cell.error().message)).wrap(format_text(ctx::kLoadModelFailed, name)));
  }
  (*cell)->set_chat_template_seam(protocol_template_seam());
  return std::unique_ptr<llamacpp::InferenceBackend>(std::move(*cell));
}

// A translation model is measured the way it is called: with its catalog
// template, else its base model's (a fine-tuned model); an imported model
// has none and gets the generic one.
CommandResult<std::string> translate_template_of(const resolution::ModelDirectory& directory,
                                                 const resolution::ResolvedModel& model,
                                                 const std::string& name) {
  if (model.catalog && model.catalog->translation_template) return *model.catalog->translation_template;
  if (model.fine_tuned) {
    const auto base = directory.find_catalog_model(model.fine_tuned->base_id);
    if (base && base->translation_template) return *base->translation_template;
  }
  if (model.imported) return std::string(kGenericTranslateTemplate);
  return refuse(kNoTemplate, name);
}

std::vector<uint8_t> engine_bytes(std::string_view bytes) {
  return {bytes.begin(), bytes.end()};
}

CommandResult<BenchEntry> bench_local(const resolution::ModelDirectory& directory,
                                      const BenchOptions& options, const BenchPreset& preset,
                                      const std::string& name) {
  auto task = resolve_bench_task(directory, name);
  if (!task) return std::unexpected(task.error());
  auto material = prepare_bench_material(*task, options.input);
  if (!material) return std::unexpected(material.error());
  resolution::ResolvedModel model = resolution::resolve_model(directory, name);
  if (model.blocker == resolution::ModelBlocker::Relocating)
    return refuse(resolution::kModelRelocating, model.id);

  std::string translate_template;
  if (*task == Task::Translate) {
    auto chosen = translate_template_of(directory, model, name);
    if (!chosen) return std::unexpected(chosen.error());
    translate_template = std::move(*chosen);
  }

  records::BenchRecord record;
  record.preset = std::string(preset.name);
  record.task = *task;
  if (*material) record.material = (*material)->material;
  record.env = build_env_fingerprint(is_local_engine_up());

  RssSampler sampler;
  record.startedAtMs = now_unix_millis();
  const auto load_started = std::chrono::steady_clock::now();
  auto engine = load_bench_engine(directory, options, model, *task, name);
  if (!engine) return std::unexpected(engine.error());
  // Paging the weights in and starting the compute threads belong to the
  // load; otherwise the first repetition, the only one whose prompt is not
  // partly cached, would carry them into the prefill figure.
  if (*task == Task::Chat || *task == Task::Translate) {
    if (auto warm = (*engine)->warm_up(bench_generation_params(preset)); !warm)
      return std::unexpected(CommandError(warm.error()).wrap(format_text(ctx::kLoadModelFailed, name)));
  }
  record.loadMs = elapsed_ms(load_started);

  // The recording is decoded once; every repetition hears the same WAV.
  std::optional<MeasuredAudio> audio;
  if (*task == Task::Asr) {
    auto measured = measure_audio_ms((*material)->bytes, (*material)->extension);
    if (!measured) return std::unexpected(measured.error());
    audio = std::move(*measured);
  }
  std::vector<uint8_t> input;
  std::pair<uint64_t, uint32_t> limits;
  if (*task == Task::Ocr || *task == Task::Asr) {
    input = engine_bytes(*task == Task::Ocr ? std::string_view((*material)->bytes)
                                            : std::string_view(audio->wav));
    limits = file_run_limits(directory, name, *task == Task::Asr);
  }
  const auto never_cancel = [] { return false; };

  for (std::size_t i = 0; i < preset.repetitions; ++i) {
    if (*task == Task::Ocr) {
      const auto started = std::chrono::steady_clock::now();
      auto page = (*engine)->ocr(input, limits.first, limits.second, never_cancel);
      const std::uint64_t total = elapsed_ms(started);
      if (!page) return refuse(kOcrFailed, llamacpp::engine_error_display(page.error()));
      record.pageRuns.push_back({total, page->generated_tokens});
      continue;
    }
    if (*task == Task::Asr) {
      const auto started = std::chrono::steady_clock::now();
      auto heard = (*engine)->transcribe(input, limits.first, limits.second, std::nullopt, never_cancel);
      const std::uint64_t total = elapsed_ms(started);
      if (!heard) return refuse(kTranscribeFailed, llamacpp::engine_error_display(heard.error()));
      record.asrRuns.push_back({total, audio->audio_ms, heard->generated_tokens});
      continue;
    }
    if (*task == Task::Embed) {
      const std::vector<std::string> items = embed_bench_items();
      const auto started = std::chrono::steady_clock::now();
      auto embedded = (*engine)->embed(items, resolution::run_embedding_context(name, std::cerr));
      const std::uint64_t total = elapsed_ms(started);
      if (!embedded) return refuse(kEmbedFailed, llamacpp::engine_error_display(embedded.error()));
      if (embedded->vectors.size() != items.size())
        return refuse(kVectorCount, embedded->vectors.size(), items.size());
      record.embedRuns.push_back({total, items.size()});
      continue;
    }
    std::string kind = preset_prompt_kind(preset, i);
    std::string prompt = bench_chat_prompt(preset, i);
    if (*task == Task::Translate) {
      const PresetPrompt source = translation_source(preset, i);
      kind = std::string(source.kind);
      prompt = bench_translate_prompt(translate_template, source.text, i);
    }
    auto reading = local_chat_repetition(**engine, preset, prompt);
    if (!reading) return std::unexpected(reading.error());
    record.runs.push_back(make_run_record(std::move(kind), *reading));
  }

  record.model.id = model.catalog ? model.catalog->run_id : model.id;
  record.model.backend = (*engine)->engine_name();
  record.model.onCpu = (*engine)->on_cpu();
  if (model.catalog && model.catalog->expected_bytes > 0)
    record.model.sizeBytes = model.catalog->expected_bytes;
  engine->reset();
  sampler.stop();
  record.peakRssBytes = sampler.peak();
  record.baselineRssBytes = sampler.baseline();
  if (record.peakRssBytes) record.peakRssNote = std::string(records::kPeakRssNote);
  record.summary =
      records::summarize(record.task, record.runs, record.pageRuns, record.embedRuns, record.asrRuns);
  return store_record(std::move(record));
}

CommandResult<BenchEntry> bench_remote(const resolution::ModelDirectory& directory,
                                       const BenchOptions& options, const BenchPreset& preset,
                                       const std::string& endpoint, const std::string& name) {
  if (auto task = resolve_bench_task(directory, name); task && *task != Task::Chat)
    return refuse(kRemoteOnlyChat, name, bench_task_label(*task));
  records::BenchRecord record;
  record.preset = std::string(preset.name);
  record.startedAtMs = now_unix_millis();
  for (std::size_t j = 0; j < preset.repetitions; ++j) {
    RemoteRequest request{endpoint, name, bench_chat_prompt(preset, j), preset.max_tokens, options.api_key};
    auto reading = run_remote_repetition(request);
    if (!reading) return std::unexpected(reading.error());
    record.runs.push_back(make_run_record(preset_prompt_kind(preset, j), *reading));
  }
  record.task = Task::Chat;
  record.model.id = name;
  record.model.backend = std::string(kRemoteBackend);
  record.endpoint = endpoint;
  record.env = build_env_fingerprint(is_local_engine_up());
  record.summary =
      records::summarize(record.task, record.runs, record.pageRuns, record.embedRuns, record.asrRuns);
  return store_record(std::move(record));
}

}  // namespace

CommandResult<Task> resolve_bench_task(const resolution::ModelDirectory& directory, const std::string& name) {
  const resolution::ResolvedModel model = resolution::resolve_model(directory, name);
  if (model.blocker == resolution::ModelBlocker::Companion) return refuse(kCompanion, name);
  if (model.blocker == resolution::ModelBlocker::EngineTooOld)
    return std::unexpected(CommandError(model.blocker_text));
  if (model.category) {
    switch (*model.category) {
      case Category::Embed:
        return Task::Embed;
      case Category::Ocr:
        return Task::Ocr;
      case Category::Asr:
        return Task::Asr;
      case Category::Translate:
        return Task::Translate;
      default:
        return Task::Chat;
    }
  }
  // A damaged registry is no reason to call the model unknown.
  if (auto listed = directory.load_imported_models(); !listed)
    return refuse(kImportedRegistryUnreadable, listed.error(), log::shown_name(name));
  if (auto listed = directory.load_custom_models(); !listed)
    return refuse(kCustomRegistryUnreadable, listed.error(), log::shown_name(name));
  if (model.imported || model.fine_tuned || name.find('/') != std::string::npos ||
      name.find('\\') != std::string::npos || ascii_ends_with_gguf(name)) {
    return Task::Chat;
  }
  return refuse(kUnknownModel, name);
}

std::string bench_target_report(const BenchEntry& entry) {
  const records::BenchRecord& r = entry.record;
  const records::Summary& s = r.summary;
  std::string out;
  std::string device;
  if (r.model.onCpu) device = *r.model.onCpu ? " · CPU" : " · GPU";
  out += format_text("\n{}（{}{}）\n", r.model.id, r.model.backend, device);
  out += format_text("  负载        {} v{} · {}（{} 次取中位）\n", r.preset, r.presetVersion,
                     bench_task_label(r.task), repetition_count(r));
  if (r.material) out += format_text("  素材        {}\n", describe_material(*r.material));
  if (r.endpoint)
    out += format_text("  远端服务    {}（加载耗时与峰值内存不是本机的事，故记为不适用）\n", *r.endpoint);
  const std::string missing = r.endpoint ? std::string(kRemoteNotApplicable) : std::string(kNotMeasured);
  if (r.loadMs) {
    out += format_text("  加载        {:.1f}s\n", static_cast<double>(*r.loadMs) / 1000.0);
  } else {
    out += format_text("  加载        {}\n", missing);
  }
  if (s.msPerPage) out += format_text("  每页耗时    {:.0f} ms\n", *s.msPerPage);
  if (s.msPerItem) out += format_text("  每条耗时    {:.1f} ms\n", *s.msPerItem);
  if (s.itemsPerS) out += format_text("  吞吐        {:.1f} 条/s\n", *s.itemsPerS);
  switch (r.task) {
    case Task::Ocr:
      out += format_text("  出字速度    {}\n", rate_text(s.outputTokPerS, "tok/s"));
      break;
    case Task::Asr:
      out +=
          format_text("  速度        {}\n", s.realtimeFactor ? format_text("{:.1f}× 实时", *s.realtimeFactor)
                                                             : std::string(kNotMeasured));
      out += format_text("  每分钟音频  {}\n", s.msPerAudioMin
                                                   ? format_text("{:.1f} s", *s.msPerAudioMin / 1000.0)
                                                   : std::string(kNotMeasured));
      break;
    case Task::Chat:
    case Task::Translate:
      out += format_text("  首字延迟    {}\n", rate_text(s.ttftMs, "ms"));
      if (s.prefillByPromptKind.size() < 2) {
        out += format_text("  prefill     {}\n", rate_text(s.prefillTokPerS, "tok/s"));
      } else {
        for (const auto& [kind, rate] : s.prefillByPromptKind)
          out += format_text("  prefill·{:<6} {} tok/s\n", kind, rate);
      }
      out += format_text("  生成        {}\n", rate_text(s.decodeTokPerS, "tok/s"));
      break;
    case Task::Embed:
      break;
  }
  if (r.peakRssBytes) {
    out +=
        format_text("  峰值内存    {:.1f} GB\n", static_cast<double>(*r.peakRssBytes) / double(1ull << 30));
  } else {
    out += format_text("  峰值内存    {}\n", missing);
  }
  std::size_t reused_runs = 0;
  const records::RunRecord* largest = nullptr;
  for (const records::RunRecord& run : r.runs) {
    if (run.prefixReusedTokens == 0) continue;
    ++reused_runs;
    if (!largest || std::pair(run.prefixReusedTokens, run.promptTokens) >=
                        std::pair(largest->prefixReusedTokens, largest->promptTokens)) {
      largest = &run;
    }
  }
  if (largest) {
    out += format_text(
        "  ⚠ {}/{} 轮命中了 KV 前缀缓存（最多 {}/{} 个 token）→ 已撤回其 prefill 读数\n"
        "             （只占开头几个 token = "
        "模板固定前缀，躲不掉；若接近整段，说明防缓存设计对当前后端已失效）\n",
        reused_runs, r.runs.size(), largest->prefixReusedTokens, largest->promptTokens);
  }
  out += format_text("  记录        {}\n", entry.path.string());
  return out;
}

CommandResult<> run_bench(const resolution::ModelDirectory& directory, const BenchOptions& options) {
  const auto preset = find_bench_preset(options.preset);
  if (!preset) return refuse(kUnknownPreset, options.preset);
  std::optional<std::string> endpoint;
  if (options.base_url) {
    auto checked = check_base_url(*options.base_url);
    if (!checked) return std::unexpected(checked.error());
    endpoint = std::move(*checked);
  }
  if (options.api_key && !endpoint) return refuse(kKeyWithoutUrl);
  if (endpoint) {
    if (auto allowed =
            check_key_transport(*endpoint, options.api_key.has_value(), options.allow_insecure_key);
        !allowed) {
      return allowed;
    }
  }
  if (!options.json && is_local_engine_up()) std::cerr << kServeRunningHint << '\n';

  std::vector<nlohmann::json> printed;
  for (const std::string& name : options.targets) {
    auto entry = endpoint ? bench_remote(directory, options, *preset, *endpoint, name)
                          : bench_local(directory, options, *preset, name);
    if (!entry) return std::unexpected(entry.error());
    if (options.json) {
      printed.push_back(records::attach_record_id_to_json(*entry));
    } else {
      std::fputs(bench_target_report(*entry).c_str(), stdout);
      std::fflush(stdout);
    }
  }
  if (options.json) {
    const nlohmann::json out = printed.size() == 1 ? printed.front() : nlohmann::json(printed);
    std::fputs((out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n").c_str(), stdout);
    std::fflush(stdout);
  }
  return {};
}

}  // namespace ardvex::cli::bench
