// A reader of tokenizer.json files with a word-piece model: added tokens,
// the normaliser, the pre-tokenizer and the vocabulary, and an encoder that
// returns every token with its text, id and byte range in the input.
// Encoding never adds special tokens and never truncates or pads, whatever
// the file declares: callers map tokens back onto the whole text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tokenizer/tokenizer_error.hpp"

namespace ardvex::onnx {

struct EncodedToken {
  std::string text;  // vocabulary text; continuation pieces carry the prefix
  uint32_t id = 0;
  std::size_t start = 0;  // byte range in the encoded text
  std::size_t end = 0;
};

class Tokenizer {
 public:
  static TokenizerResult<Tokenizer> load(const std::filesystem::path& path);
  static TokenizerResult<Tokenizer> parse(std::string_view json_text);

  Tokenizer(Tokenizer&&) noexcept;
  Tokenizer& operator=(Tokenizer&&) noexcept;
  ~Tokenizer();

  TokenizerResult<std::vector<EncodedToken>> encode(std::string_view text) const;

 private:
  struct Parts;
  explicit Tokenizer(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

}  // namespace ardvex::onnx
