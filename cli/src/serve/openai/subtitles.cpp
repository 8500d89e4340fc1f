#include "serve/openai/subtitles.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "ardvex/common/utf8.hpp"

namespace ardvex::http {
namespace {

constexpr double kPauseSecs = 1.0;
constexpr double kLongestLineSecs = 7.0;

bool ends_sentence(std::string_view text) {
  for (std::string_view mark : {".", "?", "!", "。", "？", "！"}) {
    if (text.ends_with(mark)) return true;
  }
  return false;
}

std::string_view shown(const RecognisedWord& word) {
  return word.surface && !word.surface->empty() ? std::string_view(*word.surface) : std::string_view(word.word);
}

// "HH:MM:SS" and the milliseconds; times that are not finite or negative read as 0.
std::pair<std::string, long long> clock_parts(double secs) {
  const long long ms = std::isfinite(secs) && secs > 0 ? std::llround(secs * 1000.0) : 0;
  return {fmt::format("{:02}:{:02}:{:02}", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60), ms % 1000};
}

std::string srt_time(double secs) {
  const auto [clock, ms] = clock_parts(secs);
  return fmt::format("{},{:03}", clock, ms);
}

std::string vtt_time(double secs) {
  const auto [clock, ms] = clock_parts(secs);
  return fmt::format("{}.{:03}", clock, ms);
}

// A cue's text never holds an empty line, which would end the cue.
std::string cue_text(std::string_view text) {
  std::string out;
  for (const char c : trim_unicode_ws(text)) {
    if (c == '\r') continue;
    if (c == '\n' && !out.empty() && out.back() == '\n') continue;
    out += c;
  }
  return out;
}

}  // namespace

std::vector<TimedLine> lines_from_words(const std::vector<RecognisedWord>& words) {
  std::vector<TimedLine> lines;
  bool close_before_next = false;
  for (const RecognisedWord& word : words) {
    const bool fresh = lines.empty() || close_before_next || word.start - lines.back().end >= kPauseSecs ||
                       word.end - lines.back().start > kLongestLineSecs;
    if (fresh) {
      lines.push_back({word.start, word.end, segment_text_from_word(word)});
    } else {
      append_word_text(lines.back().text, word);
      lines.back().end = std::max(lines.back().end, word.end);
    }
    close_before_next = ends_sentence(shown(word));
  }
  return lines;
}

std::vector<TimedLine> transcript_lines(const std::string& text, const std::vector<RecognisedWord>& words,
                                        std::optional<double> duration_secs) {
  if (!words.empty()) return lines_from_words(words);
  if (trim_unicode_ws(text).empty()) return {};
  return {{0.0, duration_secs.value_or(0.0), text}};
}

std::string srt_document(const std::vector<TimedLine>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += fmt::format("{}\n{} --> {}\n{}\n\n", i + 1, srt_time(lines[i].start), srt_time(lines[i].end),
                       cue_text(lines[i].text));
  }
  return out;
}

std::string vtt_document(const std::vector<TimedLine>& lines) {
  std::string out = "WEBVTT\n\n";
  for (const TimedLine& line : lines) {
    out += fmt::format("{} --> {}\n{}\n\n", vtt_time(line.start), vtt_time(line.end), cue_text(line.text));
  }
  return out;
}

}  // namespace ardvex::http
