#include "serve/openai/diarize.hpp"

#include <fmt/format.h>

#include <chrono>
#include <future>

#include "ardvex/common/logging.hpp"
#include "ardvex/common/utf8.hpp"
#include "serve/http/error.hpp"
#include "serve/http/reply_wait.hpp"
#include "serve/http/upload_form.hpp"
#include "serve/openai/transcriptions.hpp"
#include "serve/worker/queue.hpp"
#include "serve/worker/state.hpp"

namespace ardvex::http {
namespace {

constexpr std::string_view kNoModel =
    "缺少 model 字段（说话人分离需 ASR 模型 id 定位增强版自身目录的分离档）";
constexpr std::string_view kNoAudio = "缺少 file 字段（音频）或为空";
constexpr std::string_view kProbeFailed = "说话人分离资源探测异常，请稍后重试";
constexpr std::string_view kUnsupported =
    "模型「{}」不支持说话人分离；该能力仅随增强版一键包（如「Qwen3-ASR 增强版」）提供";
constexpr std::string_view kNotInstalled =
    "模型「{}」的说话人分离档尚未安装或未装全；请在桌面/CLI 重新下载或修复该模型后重试";
constexpr std::string_view kNoResult = "推理后端异常退出，无分离结果";
constexpr std::string_view kWordsUnusable =
    "diarize：words JSON 非空却解析为 0 词（格式不符/空数组）→ 仅出 turns、不归并说话人段";

// The form read from the request keeps its own copy of the upload; the
// request's parts go at once, so a long recording is held once (twice only
// while it is copied) for as long as it waits for the worker. httplib hands
// its own, mutable request to the route as const.
void release_request_parts(const httplib::Request& req) {
  auto& parts = const_cast<httplib::Request&>(req);
  parts.form = {};
  std::string().swap(parts.body);
}

}  // namespace

std::vector<RecognisedWord> parse_words_json(std::string_view text) {
  std::vector<RecognisedWord> words;
  const auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) return words;
  for (const auto& e : doc) {
    if (!e.is_object()) continue;
    const auto word = e.find("word");
    const auto start = e.find("start");
    const auto end = e.find("end");
    if (word == e.end() || !word->is_string()) continue;
    if (start == e.end() || !start->is_number() || end == e.end() || !end->is_number()) continue;
    RecognisedWord w;
    w.word = word->get<std::string>();
    if (const auto surface = e.find("surface"); surface != e.end() && surface->is_string()) {
      if (auto s = surface->get<std::string>(); !s.empty()) w.surface = std::move(s);
    }
    w.start = start->get<double>();
    w.end = end->get<double>();
    words.push_back(std::move(w));
  }
  return words;
}

DiarizationResources probe_diarization_resources(const resolution::ModelDirectory& directory,
                                                 std::string_view model) {
  DiarizationResources r;
  const auto entry = directory.find_catalog_model(model);
  if (!entry) return r;
  r.entry_id = entry->id;
  r.supported = entry->has_diarization_set;
  r.installed = directory.locate_diarization_files(entry->id).has_value();
  r.upgrade_message = entry->engine_too_old;
  return r;
}

void handle_diarize(const ApiState& state, const httplib::Request& req, httplib::Response& res) {
  auto form = read_upload_form(req, res);
  if (!form) return;
  release_request_parts(req);
  const std::string model(form->model ? trim_unicode_ws(*form->model) : std::string_view());
  if (model.empty()) return openai_error_response(res, 400, kNoModel);
  if (!form->file_bytes || form->file_bytes->empty()) return openai_error_response(res, 400, kNoAudio);
  const auto extension = upload_extension(form->file_name);

  std::vector<RecognisedWord> words;
  if (form->words && !form->words->empty()) {
    words = parse_words_json(*form->words);
    if (words.empty()) log::info("ardvex::infer", kWordsUnusable, {});
  }

  // The probe reads catalog and store files: kept off the request thread's
  // own stack of work, and a failure of it is an answer, not a crash.
  std::optional<DiarizationResources> probe;
  try {
    auto task = std::async(std::launch::async,
                           [&state, &model] { return probe_diarization_resources(*state.directory, model); });
    probe = task.get();
  } catch (const std::exception&) {
    return openai_error_response(res, 500, kProbeFailed);
  }
  if (probe->upgrade_message) {
    return openai_error_response_with_code(res, 400, *probe->upgrade_message, "engine_upgrade_required");
  }
  if (!probe->entry_id) {
    return openai_error_response_with_code(res, 400, fmt::format(fmt::runtime(kUnsupported), model),
                                           "diarization_unsupported");
  }
  if (!probe->supported) {
    return openai_error_response_with_code(
        res, 400, fmt::format(fmt::runtime(kUnsupported), *probe->entry_id), "diarization_unsupported");
  }
  if (!probe->installed) {
    return openai_error_response_with_code(
        res, 400, fmt::format(fmt::runtime(kNotInstalled), *probe->entry_id), "diarization_not_installed");
  }

  auto [reply, answer] =
      serve::make_oneshot<std::expected<std::vector<serve::SpeakerSegment>, std::string>>();
  serve::DiarizeJob job;
  job.model = *probe->entry_id;
  job.file_name = extension;
  job.audio.assign(form->file_bytes->begin(), form->file_bytes->end());
  form->file_bytes.reset();
  job.reply = std::move(reply);
  serve::JobSender jobs = state.jobs;
  if (auto queued = serve::enqueue_job(jobs, std::move(job)); !queued) {
    return queue_refusal_response(res, queued.error().status, queued.error().message);
  }

  const auto deadline = serve::ability_deadline_secs("diarize");
  std::optional<std::expected<std::vector<serve::SpeakerSegment>, std::string>> item;
  const auto status =
      serve::wait_for_reply(answer, std::chrono::seconds(deadline.value()), req.is_connection_closed, item);
  // Nobody to answer; a job still queued is skipped.
  if (status == serve::ReplyWait::ClientLeft) return;
  if (status == serve::ReplyWait::Timeout) return openai_error_response(res, 504, kDeadlinePassedText);
  if (status == serve::ReplyWait::Closed) return openai_error_response(res, 500, kNoResult);

  nlohmann::json body = {{"object", "diarization"}, {"speaker_segments", nlohmann::json::array()}};
  if (!*item) {
    body["degraded_reason"] = item->error();
    return json_response(res, 200, body);
  }
  body["speaker_segments"] = speaker_turns_json(**item);
  if (!words.empty() && !(*item)->empty()) body["segments"] = words_to_speaker_segments(words, **item);
  json_response(res, 200, body);
}

}  // namespace ardvex::http
