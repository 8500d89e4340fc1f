#include "serve/subtitle.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "common/text_helpers.hpp"
#include "ardvex/common/utf8.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {
namespace {

enum class PunctClass { None, Closing, Soft };

PunctClass punct_class(char32_t c) {
  switch (c) {
    case U'\u3002':
    case U'\uFF01':
    case U'\uFF1B':
    case U'\uFF1F':
    case U'!':
    case U';':
    case U'?':
      return PunctClass::Closing;
    case U'\uFF0C':
    case U'\uFF1A':
    case U'\u3001':
    case U'\u2026':
    case U',':
    case U':':
      return PunctClass::Soft;
    default:
      return PunctClass::None;
  }
}

// Negative and not-a-number times count as 0, so no cue gets a bogus stamp.
float clean_time(float t) {
  return t > 0 ? t : 0.0F;
}

struct OpenCue {
  std::string text;
  float start = 0;
  float end = 0;
  std::size_t chars = 0;
  bool open = false;

  float span() const { return end - start; }

  void close_into(std::vector<SubtitleCue>& cues) {
    const std::string_view trimmed = trim_unicode_ws(text);
    if (!trimmed.empty()) cues.push_back(SubtitleCue{std::string(trimmed), start, std::max(start, end)});
    *this = OpenCue{};
  }
};

std::string time_stamp(float seconds, char separator) {
  const double ms_real = std::round(static_cast<double>(clean_time(seconds)) * 1000.0);
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t ms = ms_real >= static_cast<double>(kMax) ? kMax : static_cast<std::uint64_t>(ms_real);
  return fmt::format("{:02}:{:02}:{:02}{}{:03}", ms / 3'600'000, (ms / 60'000) % 60, (ms / 1000) % 60,
                     separator, ms % 1000);
}

// The label of the segment holding the cue's midpoint; the last segment
// also holds its own end.
const std::string* cue_speaker(const SubtitleCue& cue, std::span<const TranscriptSegment> segments,
                               std::span<const std::string> labels) {
  const float mid = (clean_time(cue.start) + clean_time(cue.end)) / 2;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const bool last = i + 1 == segments.size();
    if (segments[i].start <= mid && (mid < segments[i].end || (last && mid == segments[i].end)))
      return &labels[i];
  }
  return nullptr;
}

std::vector<std::string> segment_labels(std::span<const TranscriptSegment> segments) {
  std::vector<std::string> labels;
  labels.reserve(segments.size());
  for (const auto& segment : segments) labels.push_back(speaker_display_label(segment.speaker));
  return labels;
}

// Calls `write` with each cue that lasts, its clean times and its speaker.
template <typename Write>
void for_each_written_cue(std::span<const SubtitleCue> cues, std::span<const TranscriptSegment> segments,
                          Write write) {
  const std::vector<std::string> labels = segment_labels(segments);
  for (const auto& cue : cues) {
    const float start = clean_time(cue.start);
    const float end = std::max(start, clean_time(cue.end));
    if (!(start < end)) continue;
    write(cue, start, end, cue_speaker(cue, segments, labels));
  }
}

}  // namespace

std::string speaker_display_label(std::string_view speaker_id) {
  if (speaker_id.empty()) return std::string(translate_ui_key("cap.asr.speaker_unknown"));
  std::size_t digits_from = speaker_id.size();
  while (digits_from > 0 && speaker_id[digits_from - 1] >= '0' && speaker_id[digits_from - 1] <= '9')
    --digits_from;
  const std::string_view digits = speaker_id.substr(digits_from);
  std::uint32_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (!digits.empty() && ec == std::errc{} && end == digits.data() + digits.size() &&
      n < std::numeric_limits<std::uint32_t>::max()) {
    return translate_ui_key_with_args("cap.asr.speaker_n", {{"n", std::to_string(n + 1)}});
  }
  return std::string(speaker_id);
}

std::vector<SubtitleCue> build_subtitle_cues(std::span<const TranscriptWord> words,
                                             std::string_view transcript) {
  std::vector<SubtitleCue> cues;
  if (words.empty() || transcript.empty()) return cues;
  OpenCue cue;
  std::size_t next = 0;
  std::size_t pos = 0;
  while (pos < transcript.size()) {
    if (const std::size_t ws = unicode_whitespace_at(transcript, pos); ws > 0) {
      if (cue.open) cue.text.push_back(' ');
      pos += ws;
      continue;
    }
    const Utf8Char ch = decode_utf8_lossy(transcript, pos);
    if (const PunctClass punct = punct_class(ch.code_point); punct != PunctClass::None) {
      if (cue.open) {
        cue.text.append(transcript.substr(pos, ch.length));
        if (cue.span() >= 6.0F || punct == PunctClass::Closing || cue.chars >= 16) cue.close_into(cues);
      }
      pos += ch.length;
      continue;
    }
    while (next < words.size() && words[next].word.empty()) ++next;
    const std::string_view rest = transcript.substr(pos);
    std::optional<std::size_t> taken;
    if (next < words.size() && rest.starts_with(words[next].word)) {
      taken = next;
    } else if (next + 1 < words.size() && !words[next + 1].word.empty() &&
               rest.starts_with(words[next + 1].word)) {
      taken = next + 1;
    }
    if (!taken) {
      pos += ch.length;
      continue;
    }
    const TranscriptWord& word = words[*taken];
    if (!cue.open) cue.start = clean_time(word.start);
    cue.end = clean_time(word.end);
    cue.text += word.word;
    cue.chars += char_count(word.word);
    cue.open = true;
    pos += word.word.size();
    next = *taken + 1;
    if (cue.chars > 31 || cue.span() >= 12.0F) cue.close_into(cues);
  }
  if (cue.open) cue.close_into(cues);
  return cues;
}

std::string write_srt_document(std::span<const SubtitleCue> cues,
                               std::span<const TranscriptSegment> speakers) {
  std::string out;
  std::size_t number = 0;
  for_each_written_cue(
      cues, speakers, [&](const SubtitleCue& cue, float start, float end, const std::string* label) {
        out += fmt::format("{}\n{} --> {}\n", ++number, time_stamp(start, ','), time_stamp(end, ','));
        if (label != nullptr) {
          std::string name = *label;
          std::replace(name.begin(), name.end(), '\n', ' ');
          std::replace(name.begin(), name.end(), '\r', ' ');
          name = replace_all(std::move(name), "-->", "－－＞");
          out += translate_ui_key_with_args("subtitle.speaker_prefix", {{"name", std::move(name)}});
        }
        out += cue.text;
        out += "\n\n";
      });
  return out;
}

std::string write_webvtt_document(std::span<const SubtitleCue> cues,
                                  std::span<const TranscriptSegment> speakers) {
  std::string out = "WEBVTT\n\n";
  for_each_written_cue(cues, speakers,
                       [&](const SubtitleCue& cue, float start, float end, const std::string* label) {
                         out += fmt::format("{} --> {}\n", time_stamp(start, '.'), time_stamp(end, '.'));
                         std::string text = cue.text;
                         // A line break would end the cue early and "-->" would read as a timing
                         // line, so neither may reach the document.
                         std::replace(text.begin(), text.end(), '\n', ' ');
                         std::replace(text.begin(), text.end(), '\r', ' ');
                         text = replace_all(std::move(text), "&", "&amp;");
                         text = replace_all(std::move(text), "<", "&lt;");
                         text = replace_all(std::move(text), "-->", "--&gt;");
                         if (label != nullptr) {
                           out += fmt::format("<v {}>{}</v>", clean_vtt_voice_name(*label), text);
                         } else {
                           out += text;
                         }
                         out += "\n\n";
                       });
  return out;
}

}  // namespace ardvex::desktop
