// The "normalizer" member of tokenizer.json: the BERT normaliser, case
// folding, the Unicode normal forms, accent stripping, trimming, pattern
// replacement and sequences of these. Each rewrites a NormalizedText in
// place and keeps every character's origin.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>

#include "tokenizer/normalized_text.hpp"
#include "tokenizer/tokenizer_error.hpp"

namespace ardvex::onnx {

class Normalizer {
 public:
  virtual ~Normalizer() = default;
  virtual void apply(NormalizedText& text) const = 0;
};

// A null member gives no normaliser (nullptr).
TokenizerResult<std::unique_ptr<Normalizer>> parse_normalizer(const nlohmann::json& spec);

}  // namespace ardvex::onnx
