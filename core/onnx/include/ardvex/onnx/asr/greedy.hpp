// Speech to text: the encoder turns normalised features into 1280-wide
// states at a quarter of the frame rate, and the attention decoder picks one
// token at a time, greedily, with its per-layer caches fed back, until the end
// token, the step limit or the repetition guard stops it.
//
// Failures of the runtime and of output shapes are `Backend` errors named by
// the step. A model that lacks an expected output throws MissingOutput, which
// the back end's containment reports as an internal failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ardvex/llamacpp/backend.hpp"
#include "ardvex/onnx/asr/tokenizer.hpp"
#include "ardvex/onnx/session.hpp"

namespace ardvex::onnx::asr {

using llamacpp::CancelCheck;
using llamacpp::EngineErrc;
using llamacpp::EngineError;
using llamacpp::EngineResult;

inline constexpr std::size_t kEncoderDim = 1280;
inline constexpr std::size_t kDecoderLayers = 16;

struct MissingOutput : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct EncoderOutput {
  std::vector<float> states;  // steps × kEncoderDim, time-major
  std::size_t steps = 0;
  std::vector<uint8_t> mask;  // one truth value per step, as the encoder gave it
};

struct DecodedText {
  std::string text;
  uint64_t tokens = 0;
};

EngineResult<EncoderOutput> run_encoder(Ort::Session& encoder, std::span<const float> features,
                                        std::size_t frames, std::size_t dim);

// The first index of the largest value; NaN never wins, and 0 when every
// value is NaN (or there are none).
std::size_t first_argmax(std::span<const float> scores);

// The decoder runs at most this many steps.
uint64_t decode_step_limit(std::size_t encoder_steps, uint64_t max_new_tokens);

EngineResult<DecodedText> decode_greedy(Ort::Session& decoder, const TokenTable& tokens,
                                        const EncoderOutput& encoded, uint64_t max_new_tokens,
                                        const CancelCheck& cancel);

EngineResult<DecodedText> transcribe_features(Ort::Session& encoder, Ort::Session& decoder,
                                              const TokenTable& tokens, std::span<const float> features,
                                              std::size_t frames, std::size_t dim, uint64_t max_new_tokens,
                                              const CancelCheck& cancel);

// A tensor over memory the run only reads. The runtime's API takes inputs as
// writable pointers but never writes them.
template <class T>
Ort::Value input_tensor(std::span<const T> data, std::span<const int64_t> shape);

// Throws MissingOutput when the session declares no output `name`.
void expect_output(const Ort::Session& session, std::string_view name);

}  // namespace ardvex::onnx::asr
