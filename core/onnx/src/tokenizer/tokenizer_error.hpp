// Failures of the tokenizer.json reader.
#pragma once

#include "ardvex/common/result.hpp"

namespace ardvex::onnx {

enum class TokenizerErrc {
  Io,           // the file cannot be read
  Format,       // not JSON, or a member is missing or of the wrong kind
  Unsupported,  // a component this reader does not implement
  Input,        // the text to encode is not valid UTF-8
};

template <class T>
using TokenizerResult = Result<T, TokenizerErrc>;

}  // namespace ardvex::onnx
