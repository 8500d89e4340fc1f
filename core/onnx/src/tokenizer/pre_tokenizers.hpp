// The "pre_tokenizer" member of tokenizer.json: the BERT pre-tokenizer,
// white space and word splits, punctuation and digit splits, pattern splits
// (on Oniguruma) and sequences of these. Each cuts a range of normalised
// text into the word ranges that the model then encodes one by one.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <vector>

#include "tokenizer/normalized_text.hpp"
#include "tokenizer/tokenizer_error.hpp"

namespace ardvex::onnx {

class PreTokenizer {
 public:
  virtual ~PreTokenizer() = default;
  // The non-empty words of `piece`, in order.
  virtual std::vector<CharRange> split(const NormalizedText& text, CharRange piece) const = 0;
};

// A null member gives no pre-tokenizer (nullptr): the whole text is one word.
TokenizerResult<std::unique_ptr<PreTokenizer>> parse_pre_tokenizer(const nlohmann::json& spec);

// What a split keeps of the delimiters it finds.
enum class SplitBehavior { Removed, Isolated, MergedWithPrevious, MergedWithNext, Contiguous };

// Cuts `piece` at `matches` (ordered, disjoint, non-empty, inside `piece`);
// with `invert` the matches are the words and the rest the delimiters.
std::vector<CharRange> split_at(CharRange piece, const std::vector<CharRange>& matches,
                                SplitBehavior behavior, bool invert = false);

}  // namespace ardvex::onnx
