#include "ardvex/models/expected_blob.hpp"

#include <array>

#include "registry/word_table.hpp"

namespace ardvex::models {
namespace {

constexpr std::array<std::string_view, 3> kNecessities{"required", "recommended", "optional"};

constexpr std::array<std::string_view, 16> kConsumers{
    "llamacpp-weights", "llamacpp-mmproj",  "onnx-segmentation",   "onnx-speaker",
    "onnx-plda",        "onnx-ocr-det",     "onnx-ocr-rec",        "onnx-ocr-dict",
    "onnx-asr-encoder", "onnx-asr-decoder", "onnx-asr-ctc",        "onnx-asr-tokens",
    "onnx-asr-cmvn",    "onnx-punc-model",  "onnx-punc-tokenizer", "onnx-punc-dict"};

constexpr std::array<std::string_view, 16> kConsumerMediaTypes{"application/vnd.ardvex.weights",
                                                               "application/vnd.ardvex.mmproj",
                                                               "application/vnd.ardvex.onnx-segmentation",
                                                               "application/vnd.ardvex.onnx-speaker",
                                                               "application/vnd.ardvex.onnx-plda",
                                                               "application/vnd.ardvex.onnx-ocr-det",
                                                               "application/vnd.ardvex.onnx-ocr-rec",
                                                               "application/vnd.ardvex.onnx-ocr-dict",
                                                               "application/vnd.ardvex.onnx-asr-encoder",
                                                               "application/vnd.ardvex.onnx-asr-decoder",
                                                               "application/vnd.ardvex.onnx-asr-ctc",
                                                               "application/vnd.ardvex.onnx-asr-tokens",
                                                               "application/vnd.ardvex.onnx-asr-cmvn",
                                                               "application/vnd.ardvex.onnx-punc-model",
                                                               "application/vnd.ardvex.onnx-punc-tokenizer",
                                                               "application/vnd.ardvex.onnx-punc-dict"};

constexpr std::array<std::string_view, 3> kAlignerRoles{"aligner-backbone", "aligner-mmproj", "aligner-head"};
constexpr std::array<std::string_view, 3> kAlignerMediaTypes{"application/vnd.ardvex.aligner-backbone",
                                                             "application/vnd.ardvex.aligner-mmproj",
                                                             "application/vnd.ardvex.aligner-head"};
constexpr std::string_view kWeightsMediaType = "application/vnd.ardvex.weights";
constexpr std::string_view kMmprojMediaType = "application/vnd.ardvex.mmproj";

}  // namespace

std::string_view necessity_name(Necessity n) {
  return kNecessities.at(static_cast<std::size_t>(n));
}
std::string_view consumer_name(Consumer c) {
  return kConsumers.at(static_cast<std::size_t>(c));
}
std::span<const std::string_view> necessity_names() {
  return kNecessities;
}
std::span<const std::string_view> consumer_names() {
  return kConsumers;
}
std::optional<Necessity> parse_necessity(std::string_view text) {
  return parse_word<Necessity>(kNecessities, text);
}
std::optional<Consumer> parse_consumer(std::string_view text) {
  return parse_word<Consumer>(kConsumers, text);
}

std::string_view expected_blob_file_name(std::string_view path) {
  const auto cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

std::string_view expected_blob_file_name(const ExpectedBlob& blob) {
  return expected_blob_file_name(blob.path);
}

std::optional<AlignerRole> parse_aligner_role(std::string_view text) {
  return parse_word<AlignerRole>(kAlignerRoles, text);
}

std::optional<AlignerRole> expected_blob_aligner_role(const ExpectedBlob& blob) {
  if (!blob.role) return std::nullopt;
  return parse_aligner_role(*blob.role);
}

bool is_mmproj_file_name(std::string_view text) {
  return text.find("mmproj") != std::string_view::npos;
}

std::string_view expected_blob_media_type(const ExpectedBlob& blob) {
  if (blob.consumer) return kConsumerMediaTypes.at(static_cast<std::size_t>(*blob.consumer));
  if (const auto role = expected_blob_aligner_role(blob))
    return kAlignerMediaTypes.at(static_cast<std::size_t>(*role));
  if (is_mmproj_file_name(expected_blob_file_name(blob))) return kMmprojMediaType;
  return kWeightsMediaType;
}

bool expected_blob_is_projector(const ExpectedBlob& blob) {
  if (blob.consumer) return *blob.consumer == Consumer::llamacpp_mmproj;
  return is_mmproj_file_name(expected_blob_file_name(blob));
}

}  // namespace ardvex::models
