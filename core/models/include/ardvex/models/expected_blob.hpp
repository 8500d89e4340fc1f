// Expected files of a catalog variant: path, digest, size, how much the model
// needs the file, which engine component reads it, and the aligner role.
// Also the file-name rule and the media type of every model file. All pure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ardvex::models {

enum class Necessity : std::uint8_t { required = 0, recommended = 1, optional = 2 };

enum class Consumer : std::uint8_t {
  llamacpp_weights = 0,
  llamacpp_mmproj = 1,
  onnx_segmentation = 2,
  onnx_speaker = 3,
  onnx_plda = 4,
  onnx_ocr_det = 5,
  onnx_ocr_rec = 6,
  onnx_ocr_dict = 7,
  onnx_asr_encoder = 8,
  onnx_asr_decoder = 9,
  onnx_asr_ctc = 10,
  onnx_asr_tokens = 11,
  onnx_asr_cmvn = 12,
  onnx_punc_model = 13,
  onnx_punc_tokenizer = 14,
  onnx_punc_dict = 15,
};

enum class AlignerRole : std::uint8_t { backbone = 0, projector = 1, head = 2 };

std::string_view necessity_name(Necessity n);
std::string_view consumer_name(Consumer c);
std::span<const std::string_view> necessity_names();
std::span<const std::string_view> consumer_names();
std::optional<Necessity> parse_necessity(std::string_view text);
std::optional<Consumer> parse_consumer(std::string_view text);

struct ExpectedBlob {
  std::string path;    // inside the repository, "/"-separated
  std::string sha256;  // 64 hex digits; not checked when read
  std::uint64_t size = 0;
  std::optional<Necessity> necessity;
  std::optional<Consumer> consumer;
  std::vector<std::string> enables;
  std::optional<std::string> role;  // aligner role text; other texts are kept but mean nothing
  bool operator==(const ExpectedBlob&) const = default;
};

// The part of the path after its last '/' or '\\'; empty when the path ends with one.
std::string_view expected_blob_file_name(const ExpectedBlob& blob);
std::string_view expected_blob_file_name(std::string_view path);
// One of the nineteen "application/vnd.ardvex." media types.
std::string_view expected_blob_media_type(const ExpectedBlob& blob);
std::optional<AlignerRole> parse_aligner_role(std::string_view text);
std::optional<AlignerRole> expected_blob_aligner_role(const ExpectedBlob& blob);
bool expected_blob_is_projector(const ExpectedBlob& blob);
// Byte-for-byte "mmproj" anywhere in the text.
bool is_mmproj_file_name(std::string_view text);

}  // namespace ardvex::models
