// The punctuation back end: a word-piece token classifier that predicts, for
// every token of a finished transcript, which mark follows it. The model runs
// over the text in windows of at most 511 tokens behind the classification
// token, and the predicted marks are joined back into text and cleaned up for
// English. A back end is immutable once built; punctuation never reports an
// error, it yields nothing and the caller keeps the text it had.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/onnx/runtime.hpp"

namespace ardvex::onnx {

// Files of a punctuation model directory.
inline constexpr std::string_view kPuncModelFile = "punc.int8.onnx";
inline constexpr std::string_view kPuncTokenizerFile = "tokenizer.json";
inline constexpr std::string_view kPuncLabelFile = "out_dict";

// Tokens per model run; the classification token makes 512 positions.
inline constexpr std::size_t kPuncWindowTokens = 511;
inline constexpr int64_t kPuncClassificationId = 101;

class FireRedPuncBackend {
 public:
  FireRedPuncBackend(FireRedPuncBackend&&) noexcept;
  FireRedPuncBackend& operator=(FireRedPuncBackend&&) noexcept;
  ~FireRedPuncBackend();

  // The label written after a token of each class (" " for no mark).
  const std::vector<std::string>& labels() const;

 private:
  struct Parts;
  explicit FireRedPuncBackend(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;

  friend OnnxResult<FireRedPuncBackend> load_fireredpunc_backend(const std::filesystem::path& model_dir);
  friend std::optional<std::string> punctuate_text(const FireRedPuncBackend& backend, std::string_view text);
};

// Builds the back end from a model directory; the error text is the message
// for the user.
OnnxResult<FireRedPuncBackend> load_fireredpunc_backend(const std::filesystem::path& model_dir);

// The punctuated text, or nothing when the text is blank or any step fails.
std::optional<std::string> punctuate_text(const FireRedPuncBackend& backend, std::string_view text);

}  // namespace ardvex::onnx
