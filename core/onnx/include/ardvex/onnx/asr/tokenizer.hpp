// The speech model's token table: token texts by id, read from a text file
// of "text id" lines, and the ids of the five special tokens. The table
// holds one entry per id up to the largest, so ids are bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/onnx/asr/cmvn.hpp"

namespace ardvex::onnx::asr {

// Far above any speech vocabulary, low enough that a stray number cannot
// make the table exhaust memory.
inline constexpr uint64_t kMaxTokenId = 1'000'000;

class TokenTable {
 public:
  TokenTable(std::vector<std::string> texts, int64_t blank, int64_t unk, int64_t pad, int64_t sos,
             int64_t eos);

  std::size_t vocab_size() const { return texts_.size(); }
  int64_t blank() const { return blank_; }
  int64_t unk() const { return unk_; }
  int64_t pad() const { return pad_; }
  int64_t sos() const { return sos_; }
  int64_t eos() const { return eos_; }

  // Nothing for a negative id, an id past the table and the special ids.
  std::optional<std::string_view> text_of(int64_t id) const;
  // The texts joined, each word-start mark a space, trimmed at both ends.
  std::string ids_to_text(std::span<const int64_t> ids) const;

 private:
  std::vector<std::string> texts_;
  int64_t blank_, unk_, pad_, sos_, eos_;
};

AsrDataResult<TokenTable> read_token_table(const std::filesystem::path& path);
AsrDataResult<TokenTable> parse_token_table(std::string_view text);

// U+2581, which marks the start of a word in token texts.
inline constexpr std::string_view kWordStartMark = "\xE2\x96\x81";

}  // namespace ardvex::onnx::asr
