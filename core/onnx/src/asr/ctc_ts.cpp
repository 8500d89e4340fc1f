#include "ardvex/onnx/asr/ctc_ts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "ardvex/common/utf8.hpp"
#include "ardvex/onnx/tensor.hpp"

namespace ardvex::onnx::asr {

namespace {

struct Time {
  double start = 0.0;
  double end = 0.0;
};

std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Char c = decode_utf8_lossy(text, pos);
    out.push_back(c.code_point);
    pos += c.length;
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

char32_t fold(char32_t c) {
  return (c >= U'A' && c <= U'Z') ? c + (U'a' - U'A') : c;
}

bool is_cjk_ideograph(char32_t c) {
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF);
}

// Edit-distance alignment; each transcript character that pairs with an
// equal path character takes its span.
std::vector<std::optional<Time>> trace_alignment(const std::vector<char32_t>& text,
                                                 const std::vector<CharSpan>& path) {
  const std::size_t g = text.size();
  const std::size_t l = path.size();
  const std::size_t width = l + 1;
  std::vector<int32_t> cell((g + 1) * width);
  const auto at = [&](std::size_t i, std::size_t j) -> int32_t& { return cell[i * width + j]; };
  const auto pair_score = [&](std::size_t i, std::size_t j) {
    return fold(text[i - 1]) == fold(path[j - 1].ch) ? 2 : -1;
  };
  for (std::size_t i = 0; i <= g; ++i) at(i, 0) = -static_cast<int32_t>(i);
  for (std::size_t j = 0; j <= l; ++j) at(0, j) = -static_cast<int32_t>(j);
  for (std::size_t i = 1; i <= g; ++i) {
    for (std::size_t j = 1; j <= l; ++j) {
      at(i, j) = std::max({at(i - 1, j - 1) + pair_score(i, j), at(i - 1, j) - 1, at(i, j - 1) - 1});
    }
  }

  std::vector<std::optional<Time>> times(g);
  std::size_t i = g;
  std::size_t j = l;
  while (i > 0 || j > 0) {
    if (i > 0 && j > 0 && at(i, j) == at(i - 1, j - 1) + pair_score(i, j)) {
      if (pair_score(i, j) > 0) times[i - 1] = Time{path[j - 1].start, path[j - 1].end};
      --i;
      --j;
    } else if (i > 0 && (j == 0 || at(i, j) == at(i - 1, j) - 1)) {
      --i;
    } else {
      --j;
    }
  }
  return times;
}

// Times for the characters the path did not give one, spaces excepted.
std::vector<std::optional<Time>> fill_gaps(const std::vector<char32_t>& text,
                                           const std::vector<std::optional<Time>>& reference,
                                           double path_end) {
  std::vector<std::optional<Time>> times = reference;
  double running_end = 0.0;
  const std::size_t g = text.size();
  for (std::size_t i = 0; i < g;) {
    if (text[i] == U' ') {
      ++i;
      continue;
    }
    if (reference[i]) {
      running_end = std::max(running_end, reference[i]->end);
      ++i;
      continue;
    }
    std::size_t run_end = i;
    while (run_end < g && text[run_end] != U' ' && !reference[run_end]) ++run_end;
    const std::size_t n = run_end - i;

    double before = 0.0;
    for (std::size_t k = i; k-- > 0;) {
      if (reference[k]) {
        before = reference[k]->end;
        break;
      }
    }
    const double start = std::max(running_end, before);
    double after = path_end;
    for (std::size_t k = run_end; k < g; ++k) {
      if (reference[k]) {
        after = reference[k]->start;
        break;
      }
    }
    const double span = std::max(0.0, after - start);
    for (std::size_t k = 0; k < n; ++k) {
      const double nd = static_cast<double>(n);
      times[i + k] =
          Time{start + static_cast<double>(k) * span / nd, start + static_cast<double>(k + 1) * span / nd};
    }
    running_end = std::max(running_end, start + span);
    i = run_end;
  }
  return times;
}

std::vector<TranscriptWord> group_words(const std::vector<char32_t>& text,
                                        const std::vector<std::optional<Time>>& times) {
  std::vector<TranscriptWord> words;
  bool open = false;
  const auto close = [&] { open = false; };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    if (c == U' ') {
      close();
      continue;
    }
    const Time t = times[i].value_or(Time{});
    if (is_cjk_ideograph(c)) {
      close();
      words.push_back(TranscriptWord{.word = {}, .surface = std::nullopt, .start = t.start, .end = t.end});
      append_utf8(words.back().word, c);
      continue;
    }
    // The open word is always the last one emitted so far.
    if (!open) {
      words.push_back(TranscriptWord{.word = {}, .surface = std::nullopt, .start = t.start, .end = t.end});
      open = true;
    } else {
      words.back().end = t.end;
    }
    append_utf8(words.back().word, c);
  }
  return words;
}

}  // namespace

std::vector<CharSpan> ctc_char_spans(std::span<const float> scores, std::size_t steps,
                                     const TokenTable& tokens) {
  std::vector<CharSpan> spans;
  if (steps == 0) return spans;
  const std::size_t vocab = scores.size() / steps;
  std::vector<int64_t> best(steps);
  for (std::size_t t = 0; t < steps; ++t) {
    best[t] = static_cast<int64_t>(first_argmax(scores.subspan(t * vocab, vocab)));
  }
  for (std::size_t t = 0; t < steps;) {
    const int64_t token = best[t];
    if (token == tokens.blank()) {
      ++t;
      continue;
    }
    std::size_t q = t + 1;
    while (q < steps && best[q] == token) ++q;
    const double start = static_cast<double>(t) * kEncoderStepSeconds;
    const double end = static_cast<double>(q) * kEncoderStepSeconds;
    t = q;

    const auto text = tokens.text_of(token);
    if (!text || text->empty()) continue;
    std::vector<char32_t> chars;
    for (std::size_t pos = 0; pos < text->size();) {
      if (text->compare(pos, kWordStartMark.size(), kWordStartMark) == 0) {
        chars.push_back(U' ');
        pos += kWordStartMark.size();
        continue;
      }
      const Utf8Char c = decode_utf8_lossy(*text, pos);
      chars.push_back(c.code_point);
      pos += c.length;
    }
    const double d = end - start;
    const double c = static_cast<double>(chars.size());
    for (std::size_t k = 0; k < chars.size(); ++k) {
      spans.push_back(CharSpan{start + static_cast<double>(k) * d / c,
                               start + static_cast<double>(k + 1) * d / c, chars[k]});
    }
  }
  return spans;
}

std::vector<TranscriptWord> align_transcript(const std::vector<CharSpan>& path, std::string_view transcript) {
  const std::vector<char32_t> text = code_points(transcript);
  const std::size_t g = text.size();
  const std::size_t l = path.size();
  if (g == 0 || l == 0) return {};
  // Divided rather than multiplied, so the product cannot overflow.
  if (g + 1 > kMaxAlignmentCells / (l + 1)) return {};

  const auto reference = trace_alignment(text, path);
  if (std::ranges::none_of(reference, [](const auto& t) { return t.has_value(); })) return {};
  const auto times = fill_gaps(text, reference, path.back().end);
  return group_words(text, times);
}

Result<std::vector<TranscriptWord>, EngineErrc> ctc_word_timestamps(Ort::Session& ctc,
                                                                    const TokenTable& tokens,
                                                                    const EncoderOutput& encoded,
                                                                    std::string_view transcript) {
  const auto steps = static_cast<int64_t>(encoded.steps);
  const std::array<int64_t, 3> shape{1, steps, static_cast<int64_t>(kEncoderDim)};
  auto input = contained(OnnxErrc::Run, [&] { return input_tensor<float>(encoded.states, shape); });
  if (!input) return fail(EngineErrc::Backend, "建 encoder_outputs 张量: " + input.error().context);
  std::vector<Ort::Value> inputs;
  inputs.push_back(std::move(*input));
  auto outputs = run_session(ctc, {"encoder_outputs"}, inputs, {"logits"});
  if (!outputs) return fail(EngineErrc::Backend, "ctc 前向: " + outputs.error().context);
  auto logits = tensor_view<float>((*outputs)[0], 3);
  if (!logits) return fail(EngineErrc::Backend, "取 ctc logits: " + logits.error().context);
  const auto dims = tensor_shape((*outputs)[0]);
  const int64_t vocab = static_cast<int64_t>(tokens.vocab_size());
  if (dims[0] != 1 || dims[1] != steps || dims[2] != vocab || steps <= 0 || vocab <= 0) {
    return fail(EngineErrc::Backend,
                fmt::format("ctc logits 形状异常：[{}, {}, {}]", dims[0], dims[1], dims[2]));
  }
  return align_transcript(ctc_char_spans(*logits, encoded.steps, tokens), transcript);
}

}  // namespace ardvex::onnx::asr
