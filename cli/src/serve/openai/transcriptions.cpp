#include "serve/openai/transcriptions.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>

#include "ardvex/common/utf8.hpp"
#include "ardvex/records/command_output.hpp"
#include "serve/http/error.hpp"
#include "serve/http/reply_wait.hpp"
#include "serve/http/upload_form.hpp"
#include "serve/openai/subtitles.hpp"
#include "serve/worker/queue.hpp"
#include "serve/worker/state.hpp"

namespace ardvex::http {
namespace {

constexpr std::string_view kNoAudio = "缺少 file 字段（音频）或为空";
constexpr std::string_view kNotSpeechModel =
    "模型 {} 属「{}」域、非语音识别模型；转写请用 ASR 模型（如 Qwen3-ASR-0.6B）";
constexpr std::string_view kNoTranscript = "推理后端异常退出，无转写结果";
constexpr std::string_view kStreamRefused = "stream 不受支持：转写只返回完整结果";

// The answer shapes a caller may ask for; "json" when none is named.
enum class Shape { Json, Text, Srt, Vtt, Verbose };

std::optional<Shape> answer_shape(const std::optional<std::string>& response_format) {
  const std::string name = response_format.value_or("json");
  if (name == "json") return Shape::Json;
  if (name == "text") return Shape::Text;
  if (name == "srt") return Shape::Srt;
  if (name == "vtt") return Shape::Vtt;
  if (name == "verbose_json") return Shape::Verbose;
  return std::nullopt;
}

nlohmann::json seconds(double value) {
  return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr);
}

nlohmann::json verbose_answer(const ApiState& state, const serve::RecognitionReply& result,
                              const std::optional<std::string>& requested_language) {
  nlohmann::json body = {{"model", canonical_model_id(*state.directory, result.model)},
                         {"task", "transcribe"},
                         {"text", result.text},
                         {"timings", serve::generation_timings_json(result.timings)}};
  if (result.language) {
    body["language"] = *result.language;
  } else if (requested_language) {
    body["language"] = *requested_language;
  } else {
    body["language"] = nullptr;
  }
  body["duration"] = result.duration_secs ? seconds(*result.duration_secs) : nlohmann::json(nullptr);
  if (!result.words.empty()) body["words"] = words_json(result.words);
  if (!result.speakers.empty()) body["speaker_segments"] = speaker_turns_json(result.speakers);
  nlohmann::json segments = nlohmann::json::array();
  if (!result.words.empty() && !result.speakers.empty()) {
    segments = words_to_speaker_segments(result.words, result.speakers);
  }
  if (segments.empty()) {
    for (const TimedLine& line : transcript_lines(result.text, result.words, result.duration_secs)) {
      segments.push_back({{"end", seconds(line.end)},
                          {"start", seconds(line.start)},
                          {"text", std::string(trim_unicode_ws(line.text))}});
    }
  }
  body["segments"] = std::move(segments);
  return body;
}

}  // namespace

nlohmann::json words_json(const std::vector<RecognisedWord>& words) {
  std::vector<records::WordStamp> stamps;
  stamps.reserve(words.size());
  for (const auto& w : words) stamps.push_back({w.start, w.end, w.word, w.surface});
  return records::word_stamps(stamps);
}

nlohmann::json speaker_turns_json(const std::vector<serve::SpeakerSegment>& turns) {
  std::vector<records::SpeakerSegment> segments;
  segments.reserve(turns.size());
  for (const auto& t : turns) segments.push_back({t.start, t.end, t.speaker});
  return records::speaker_segments(segments);
}

nlohmann::json words_to_speaker_segments(const std::vector<RecognisedWord>& words,
                                         const std::vector<serve::SpeakerSegment>& speakers) {
  struct Open {
    std::optional<std::string> speaker;
    double start = 0.0;
    double end = 0.0;
    std::string text;
  };
  nlohmann::json out = nlohmann::json::array();
  const auto emit = [&out](const Open& seg) {
    out.push_back({{"end", seconds(seg.end)},
                   {"speaker", seg.speaker.value_or("")},
                   {"start", seconds(seg.start)},
                   {"text", std::string(trim_unicode_ws(seg.text))}});
  };
  std::optional<Open> open;
  std::optional<std::string> previous;
  for (const RecognisedWord& word : words) {
    const double mid = (word.start + word.end) * 0.5;
    std::optional<std::string> speaker = previous;
    for (const auto& turn : speakers) {
      if (turn.start <= mid && mid < turn.end) {
        speaker = turn.speaker;
        break;
      }
    }
    if (open && open->speaker == speaker) {
      append_word_text(open->text, word);
      open->end = word.end;
    } else {
      if (open) emit(*open);
      open = Open{speaker, word.start, word.end, segment_text_from_word(word)};
    }
    previous = speaker;
  }
  if (open) emit(*open);
  return out;
}

void handle_transcription(const ApiState& state, const httplib::Request& req, httplib::Response& res) {
  auto form = read_upload_form(req, res);
  if (!form) return;
  if (!form->file_bytes || form->file_bytes->empty()) return openai_error_response(res, 400, kNoAudio);
  if (form->stream) return openai_error_response(res, 400, kStreamRefused);
  const auto shape = answer_shape(form->response_format);
  if (!shape) {
    return openai_error_response(
        res, 400,
        fmt::format("response_format 不受支持：{}（可用 json、text、srt、verbose_json、vtt）",
                    *form->response_format));
  }
  const bool subtitles = *shape == Shape::Srt || *shape == Shape::Vtt;

  // Subtitles take their cue times from the words when they can be had.
  const bool want_words =
      subtitles || wants_granularity(form->response_format, form->timestamp_granularities, "word");
  const bool want_speakers =
      wants_granularity(form->response_format, form->timestamp_granularities, "speaker");
  if (form->model) {
    if (auto entry = state.directory->find_catalog_model(*form->model);
        entry && entry->category != resolution::Category::Asr) {
      return openai_error_response(res, 400,
                                   fmt::format(fmt::runtime(kNotSpeechModel), entry->id,
                                               resolution::task_display_label(entry->category)));
    }
  }
  const auto [max_tokens, n_ctx] = resolution::resolve_ocr_asr_generation_params(
      *state.directory, state.settings.get(), form->model, true);

  auto [reply, answer] = serve::make_oneshot<serve::WorkerReply<serve::RecognitionReply>>();
  serve::AsrJob job;
  job.model = form->model;
  job.file_name = upload_extension(form->file_name);
  job.language = form->language;
  job.prompt = form->prompt;
  job.audio.assign(form->file_bytes->begin(), form->file_bytes->end());
  form->file_bytes.reset();  // one copy of the upload is enough
  job.max_output_tokens = max_tokens;
  job.n_ctx = n_ctx;
  job.reply = std::move(reply);
  job.want_words = want_words;
  job.want_speakers = want_speakers;
  job.want_punctuation = form->punctuate;
  job.want_duration = subtitles || *shape == Shape::Verbose;
  serve::JobSender jobs = state.jobs;
  if (auto queued = serve::enqueue_job(jobs, std::move(job)); !queued) {
    return queue_refusal_response(res, queued.error().status, queued.error().message);
  }

  const auto deadline = serve::ability_deadline_secs("asr");
  std::optional<serve::WorkerReply<serve::RecognitionReply>> item;
  const auto status =
      serve::wait_for_reply(answer, std::chrono::seconds(deadline.value()), req.is_connection_closed, item);
  // Nobody to answer; the dropped receiver stops the transcription between its steps.
  if (status == serve::ReplyWait::ClientLeft) return;
  if (status == serve::ReplyWait::Timeout) return openai_error_response(res, 504, kDeadlinePassedText);
  if (status == serve::ReplyWait::Closed) return openai_error_response(res, 500, kNoTranscript);
  if (!*item) {
    const serve::WorkerError& error = item->error();
    std::optional<std::string_view> code;
    if (error.code) code = *error.code;
    return openai_error_response_with_code(res, error.bad_request ? 400 : 500, error.message, code);
  }
  const serve::RecognitionReply& result = **item;
  switch (*shape) {
    case Shape::Verbose:
      return json_response(res, 200, verbose_answer(state, result, form->language));
    case Shape::Text:
      res.status = 200;
      return res.set_content(result.text + "\n", "text/plain; charset=utf-8");
    case Shape::Srt:
      res.status = 200;
      return res.set_content(srt_document(transcript_lines(result.text, result.words, result.duration_secs)),
                             "application/x-subrip; charset=utf-8");
    case Shape::Vtt:
      res.status = 200;
      return res.set_content(vtt_document(transcript_lines(result.text, result.words, result.duration_secs)),
                             "text/vtt; charset=utf-8");
    case Shape::Json:
      break;
  }
  json_response(res, 200,
                {{"model", canonical_model_id(*state.directory, result.model)},
                 {"text", result.text},
                 {"timings", serve::generation_timings_json(result.timings)}});
}

}  // namespace ardvex::http
