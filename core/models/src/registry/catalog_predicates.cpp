#include "ardvex/models/catalog_predicates.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <unordered_set>

#include "ardvex/common/ascii.hpp"

namespace ardvex::models {
namespace {

bool has_consumer_in(const CatalogModel& entry, Consumer low, Consumer high) {
  return std::any_of(entry.expected_blobs.begin(), entry.expected_blobs.end(), [&](const ExpectedBlob& b) {
    return b.consumer && *b.consumer >= low && *b.consumer <= high;
  });
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// "<decimal>B" or "<decimal>b".
std::optional<double> read_billions(std::string_view text) {
  text = trim(text);
  if (text.empty() || (text.back() != 'B' && text.back() != 'b')) return std::nullopt;
  text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  double value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

bool variant_has_consumer(const CatalogModel& entry, Consumer consumer) {
  return has_consumer_in(entry, consumer, consumer);
}

bool variant_has_asr_blobs(const CatalogModel& entry) {
  return has_consumer_in(entry, Consumer::onnx_asr_encoder, Consumer::onnx_asr_cmvn);
}

bool variant_has_ocr_blobs(const CatalogModel& entry) {
  return has_consumer_in(entry, Consumer::onnx_ocr_det, Consumer::onnx_ocr_dict);
}

bool variant_has_diarization_set(const CatalogModel& entry) {
  return variant_has_consumer(entry, Consumer::onnx_segmentation) &&
         variant_has_consumer(entry, Consumer::onnx_speaker) &&
         variant_has_consumer(entry, Consumer::onnx_plda);
}

bool variant_has_punctuation_set(const CatalogModel& entry) {
  return variant_has_consumer(entry, Consumer::onnx_punc_model) &&
         variant_has_consumer(entry, Consumer::onnx_punc_tokenizer) &&
         variant_has_consumer(entry, Consumer::onnx_punc_dict);
}

bool variant_has_native_word_timestamps(const CatalogModel& entry) {
  return variant_has_consumer(entry, Consumer::onnx_asr_ctc);
}

bool variant_has_self_aligner(const CatalogModel& entry) {
  bool seen[3] = {false, false, false};
  for (const ExpectedBlob& b : entry.expected_blobs) {
    if (const auto role = expected_blob_aligner_role(b)) seen[static_cast<std::size_t>(*role)] = true;
  }
  return seen[0] && seen[1] && seen[2];
}

bool variant_supports_biasing(const CatalogModel& entry) {
  return entry.category == Category::asr && entry.family.starts_with("qwen3-asr");
}

std::uint64_t variant_unique_blob_bytes(const CatalogModel& entry) {
  std::unordered_set<std::string> digests;
  std::uint64_t sum = 0;
  for (const ExpectedBlob& b : entry.expected_blobs) {
    std::string digest = ascii_lower(b.sha256);
    if (!digests.insert(std::move(digest)).second) continue;
    sum = b.size > std::numeric_limits<std::uint64_t>::max() - sum ? std::numeric_limits<std::uint64_t>::max()
                                                                   : sum + b.size;
  }
  return sum;
}

std::string variant_quant_label(const CatalogModel& entry) {
  if (entry.gguf_include.empty()) return {};
  std::string upper = entry.gguf_include.front();
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (std::size_t i = 0; i + 1 < upper.size(); ++i) {
    if (upper[i] != 'Q' || upper[i + 1] < '0' || upper[i + 1] > '9') continue;
    const std::size_t start = (i > 0 && upper[i - 1] == 'I') ? i - 1 : i;
    std::size_t end = i + 1;
    while (end < upper.size() && upper[end] >= '0' && upper[end] <= '9') ++end;
    return upper.substr(start, end - start);
  }
  return {};
}

ParamBillions parse_param_billions(const CatalogModel& entry) {
  ParamBillions result;
  std::string_view rest = entry.params;
  while (true) {
    const auto cut = rest.find_first_of("- /");
    std::string_view piece = trim(rest.substr(0, cut));
    if (!piece.empty()) {
      if ((piece.front() == 'A' || piece.front() == 'a') && read_billions(piece.substr(1))) {
        if (!result.has_active) {
          result.has_active = true;
          result.active = *read_billions(piece.substr(1));
        }
      } else if (result.total == 0) {
        if (const auto total = read_billions(piece)) result.total = *total;
      }
    }
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  return result;
}

}  // namespace ardvex::models
