#include "serve/speech_uploads.hpp"

#include <thread>

#include "ardvex/common/utf8.hpp"
#include "serve/account_queries.hpp"
#include "serve/cli_time_limits.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {
namespace {

constexpr std::chrono::seconds kTranscriptionLimit{300};
constexpr std::chrono::seconds kDiarizationLimit{2280};
constexpr int kBusyResends = 3;
constexpr int kMaxSplitDepth = 2;

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put_u16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>(v >> 8));
}

std::optional<float> seconds_member(const nlohmann::json& element, const char* name) {
  const auto it = element.find(name);
  if (it == element.end() || !it->is_number()) return std::nullopt;
  return static_cast<float>(it->get<double>());
}

const std::string* text_member(const nlohmann::json& element, const char* name) {
  const auto it = element.find(name);
  return it != element.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

bool has_non_space(std::string_view text) { return !trim_unicode_ws(text).empty(); }

std::vector<MultipartField> transcription_fields(const TranscriptionOptions& options) {
  std::vector<MultipartField> fields = {{"model", options.model}};
  if (options.word_timestamps) {
    fields.push_back({"response_format", "verbose_json"});
    fields.push_back({"timestamp_granularities[]", "word"});
  }
  if (options.punctuate) fields.push_back({"punctuate", "true"});
  if (options.context && has_non_space(*options.context)) fields.push_back({"context", *options.context});
  return fields;
}

std::expected<SamplesTranscription, UiNotice> transcribe_at_depth(std::span<const std::int16_t> samples,
                                                                  const TranscriptionOptions& options,
                                                                  const UploadTarget& target, int depth) {
  auto chunk = post_transcription_chunk(options, samples, target);
  if (chunk) {
    SamplesTranscription run{std::move(chunk->text), {}, std::move(chunk->words)};
    if (chunk->timings) run.timings.push_back(*chunk->timings);
    return run;
  }
  if (const auto* message = std::get_if<UiNotice>(&chunk.error())) return std::unexpected(*message);
  if (samples.size() <= kSpeechSampleRate || depth >= kMaxSplitDepth) {
    return std::unexpected(UiNotice::of("serve.err.input_too_large"));
  }
  const std::size_t half = samples.size() / 2;
  auto first = transcribe_at_depth(samples.first(half), options, target, depth + 1);
  if (!first) return first;
  auto second = transcribe_at_depth(samples.subspan(half), options, target, depth + 1);
  if (!second) return second;
  first->text += "\n" + second->text;
  first->timings.insert(first->timings.end(), second->timings.begin(), second->timings.end());
  const float offset = static_cast<float>(half) / static_cast<float>(kSpeechSampleRate);
  for (TranscriptWord& word : second->words) {
    word.start += offset;
    word.end += offset;
    first->words.push_back(std::move(word));
  }
  return first;
}

}  // namespace

std::string encode_wav(std::span<const std::int16_t> samples) {
  const auto data_size = static_cast<std::uint32_t>(samples.size() * 2);
  std::string out;
  out.reserve(44 + data_size);
  out += "RIFF";
  put_u32(out, 36 + data_size);
  out += "WAVEfmt ";
  put_u32(out, 16);
  put_u16(out, 1);
  put_u16(out, 1);
  put_u32(out, kSpeechSampleRate);
  put_u32(out, kSpeechSampleRate * 2);
  put_u16(out, 2);
  put_u16(out, 16);
  out += "data";
  put_u32(out, data_size);
  for (const std::int16_t s : samples) put_u16(out, static_cast<std::uint16_t>(s));
  return out;
}

std::vector<TranscriptWord> read_transcript_words(const nlohmann::json& words) {
  std::vector<TranscriptWord> out;
  if (!words.is_array()) return out;
  for (const auto& element : words) {
    if (!element.is_object()) continue;
    const std::string* word = text_member(element, "word");
    const auto start = seconds_member(element, "start");
    const auto end = seconds_member(element, "end");
    if (word == nullptr || !start || !end) continue;
    const std::string* surface = text_member(element, "surface");
    out.push_back(TranscriptWord{*word, surface != nullptr && !surface->empty() ? std::optional(*surface) : std::nullopt,
                                 *start, *end});
  }
  return out;
}

std::vector<TranscriptSegment> read_transcript_segments(const nlohmann::json& segments) {
  std::vector<TranscriptSegment> out;
  if (!segments.is_array()) return out;
  for (const auto& element : segments) {
    if (!element.is_object()) continue;
    const std::string* text = text_member(element, "text");
    const auto start = seconds_member(element, "start");
    const auto end = seconds_member(element, "end");
    if (text == nullptr || !start || !end) continue;
    const std::string* speaker = text_member(element, "speaker");
    out.push_back(TranscriptSegment{speaker != nullptr ? *speaker : std::string(), *text, *start, *end});
  }
  return out;
}

std::expected<ChunkTranscription, ChunkFailure> post_transcription_chunk(const TranscriptionOptions& options,
                                                                         std::span<const std::int16_t> samples,
                                                                         const UploadTarget& target) {
  const std::string wav = encode_wav(samples);
  const MultipartBody body = build_multipart_body(transcription_fields(options), "chunk.wav", wav);
  for (int resends = 0;; ++resends) {
    auto reply = post_engine_upload(target, "/v1/audio/transcriptions", body, wav, kTranscriptionLimit);
    if (!reply) return std::unexpected(ChunkFailure{std::move(reply.error())});
    if (reply->status == 503) {
      if (resends == kBusyResends) return std::unexpected(ChunkFailure{UiNotice::of("serve.err.engine_busy_persistent")});
      // 1 s, then 2 s, under the desktop's time scale.
      std::this_thread::sleep_for(scaled_desktop_interval(std::chrono::seconds(resends + 1)));
      continue;
    }
    if (reply->status >= 400) {
      auto error = engine_http_error(static_cast<std::uint16_t>(reply->status), reply->body);
      if (error.code == "input_too_large") return std::unexpected(ChunkFailure{ChunkTooLarge{}});
      return std::unexpected(ChunkFailure{std::move(error.message)});
    }
    const auto json = nlohmann::json::parse(reply->body, nullptr, false);
    const std::string* text = json.is_object() ? text_member(json, "text") : nullptr;
    if (text == nullptr) return std::unexpected(ChunkFailure{UiNotice::of("serve.err.bad_response")});
    ChunkTranscription chunk{parse_response_timings(json), *text, {}};
    if (options.word_timestamps && json.contains("words")) chunk.words = read_transcript_words(json["words"]);
    return chunk;
  }
}

std::expected<SamplesTranscription, UiNotice> transcribe_samples(std::span<const std::int16_t> samples,
                                                                 const TranscriptionOptions& options,
                                                                 const UploadTarget& target) {
  return transcribe_at_depth(samples, options, target, 0);
}

std::expected<std::vector<TranscriptSegment>, std::string> diarize_audio(const std::string& model,
                                                                         std::string_view wav_bytes,
                                                                         const std::string& words,
                                                                         const UploadTarget& target) {
  std::vector<MultipartField> fields = {{"model", model}};
  if (!words.empty()) fields.push_back({"words", words});
  const MultipartBody body = build_multipart_body(fields, "audio.wav", wav_bytes);
  auto reply = post_engine_upload(target, "/v1/diarize", body, wav_bytes, kDiarizationLimit);
  if (!reply) return std::unexpected(reply.error().text());
  if (reply->status == 413) return std::unexpected(ui_text("serve.err.diarize_too_large"));
  if (reply->status >= 400) {
    return std::unexpected(engine_http_error(static_cast<std::uint16_t>(reply->status), reply->body).message.text());
  }
  const auto json = nlohmann::json::parse(reply->body, nullptr, false);
  if (json.is_discarded()) return std::unexpected(ui_text("serve.err.bad_response"));
  if (!json.is_object()) return std::vector<TranscriptSegment>{};
  if (const std::string* degraded = text_member(json, "degraded_reason"); degraded && has_non_space(*degraded)) {
    return std::unexpected(*degraded);
  }
  auto segments = json.contains("segments") ? read_transcript_segments(json["segments"]) : std::vector<TranscriptSegment>{};
  if (segments.empty()) {
    const auto it = json.find("speaker_segments");
    if (it != json.end() && it->is_array() && !it->empty()) return std::unexpected(ui_text("serve.err.diarize_no_word_ts"));
  }
  return segments;
}

}  // namespace ardvex::desktop
