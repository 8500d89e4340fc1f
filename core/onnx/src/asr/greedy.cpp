#include "ardvex/onnx/asr/greedy.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>

#include "ardvex/engine/loop_guard.hpp"
#include "ardvex/onnx/tensor.hpp"

namespace ardvex::onnx::asr {

namespace {

std::unexpected<EngineError> backend_error(std::string text) {
  return fail(EngineErrc::Backend, std::move(text));
}

std::unexpected<EngineError> step_error(std::string_view step, const OnnxError& error) {
  return backend_error(fmt::format("{}: {}", step, error.context));
}

template <class T>
OnnxResult<Ort::Value> make_input(std::span<const T> data, std::span<const int64_t> shape) {
  return contained(OnnxErrc::Run, [&] { return input_tensor<T>(data, shape); });
}

const std::array<std::string, kDecoderLayers>& layer_names(std::string_view prefix) {
  static const auto cache = [] {
    std::array<std::string, kDecoderLayers> names;
    for (std::size_t i = 0; i < kDecoderLayers; ++i) names[i] = fmt::format("cache_{}", i);
    return names;
  }();
  static const auto new_cache = [] {
    std::array<std::string, kDecoderLayers> names;
    for (std::size_t i = 0; i < kDecoderLayers; ++i) names[i] = fmt::format("new_cache_{}", i);
    return names;
  }();
  return prefix == "cache_" ? cache : new_cache;
}

}  // namespace

template <class T>
Ort::Value input_tensor(std::span<const T> data, std::span<const int64_t> shape) {
  // An empty tensor still needs a pointer the runtime accepts.
  static T empty{};
  T* p = data.empty() ? &empty : const_cast<T*>(data.data());
  return borrow_tensor<T>(std::span<T>(p, data.size()), shape);
}

template Ort::Value input_tensor<float>(std::span<const float>, std::span<const int64_t>);
template Ort::Value input_tensor<int64_t>(std::span<const int64_t>, std::span<const int64_t>);
template Ort::Value input_tensor<bool>(std::span<const bool>, std::span<const int64_t>);

void expect_output(const Ort::Session& session, std::string_view name) {
  const auto names = output_names(session);
  if (std::ranges::find(names, name) == names.end()) {
    throw MissingOutput(fmt::format("the model has no output named \"{}\"", name));
  }
}

std::size_t first_argmax(std::span<const float> scores) {
  std::size_t best_index = 0;
  float best = -std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i < scores.size(); ++i) {
    if (scores[i] > best) {
      best = scores[i];
      best_index = i;
    }
  }
  return best_index;
}

uint64_t decode_step_limit(std::size_t encoder_steps, uint64_t max_new_tokens) {
  return std::max<uint64_t>(1, std::min<uint64_t>(encoder_steps + 8, max_new_tokens));
}

EngineResult<EncoderOutput> run_encoder(Ort::Session& encoder, std::span<const float> features,
                                        std::size_t frames, std::size_t dim) {
  const std::array<int64_t, 3> input_shape{1, static_cast<int64_t>(frames), static_cast<int64_t>(dim)};
  auto input = make_input<float>(features.first(std::min(features.size(), frames * dim)), input_shape);
  if (!input) return step_error("建 encoder 输入张量", input.error());
  const std::array<int64_t, 1> length{static_cast<int64_t>(frames)};
  const std::array<int64_t, 1> length_shape{1};
  auto lengths = make_input<int64_t>(length, length_shape);
  if (!lengths) return step_error("建 encoder 长度张量", lengths.error());

  expect_output(encoder, "output");
  expect_output(encoder, "mask");
  std::vector<Ort::Value> inputs;
  inputs.push_back(std::move(*input));
  inputs.push_back(std::move(*lengths));
  auto outputs = run_session(encoder, {"input", "input_lengths"}, inputs, {"output", "mask"});
  if (!outputs) return step_error("encoder 前向", outputs.error());

  auto states = tensor_view<float>((*outputs)[0]);
  if (!states) return step_error("取 encoder output", states.error());
  auto mask = tensor_view<bool>((*outputs)[1]);
  if (!mask) return step_error("取 encoder mask", mask.error());

  const std::size_t count = states->size();
  if (count == 0 || count % kEncoderDim != 0) {
    return backend_error(fmt::format("encoder 输出维异常：{} 非 {} 整数倍", count, kEncoderDim));
  }
  EncoderOutput encoded;
  encoded.steps = count / kEncoderDim;
  if (mask->size() != encoded.steps) {
    return backend_error(
        fmt::format("encoder mask 长度 {} 与 output 时间步 {} 不符", mask->size(), encoded.steps));
  }
  encoded.states.assign(states->begin(), states->end());
  encoded.mask.reserve(mask->size());
  for (bool m : *mask) encoded.mask.push_back(m ? 1 : 0);
  return encoded;
}

EngineResult<DecodedText> decode_greedy(Ort::Session& decoder, const TokenTable& tokens,
                                        const EncoderOutput& encoded, uint64_t max_new_tokens,
                                        const CancelCheck& cancel) {
  const auto& cache_names = layer_names("cache_");
  const auto& new_cache_names = layer_names("new_cache_");
  expect_output(decoder, "output");
  for (const std::string& name : new_cache_names) expect_output(decoder, name);

  const int64_t steps = static_cast<int64_t>(encoded.steps);
  const std::array<int64_t, 3> states_shape{1, steps, static_cast<int64_t>(kEncoderDim)};
  auto states = make_input<float>(encoded.states, states_shape);
  if (!states) return step_error("建 encoder_outputs 张量", states.error());
  const std::unique_ptr<bool[]> mask_values(new bool[encoded.mask.size() + 1]);
  for (std::size_t i = 0; i < encoded.mask.size(); ++i) mask_values[i] = encoded.mask[i] != 0;
  const std::array<int64_t, 3> mask_shape{1, 1, steps};
  auto src_mask = make_input<bool>(std::span<const bool>(mask_values.get(), encoded.mask.size()), mask_shape);
  if (!src_mask) return step_error("建 src_mask 张量", src_mask.error());

  std::vector<const char*> input_names{"ys", "encoder_outputs", "src_mask"};
  for (const std::string& name : cache_names) input_names.push_back(name.c_str());
  std::vector<const char*> output_names{"output"};
  for (const std::string& name : new_cache_names) output_names.push_back(name.c_str());

  std::vector<int64_t> prefix{tokens.sos()};
  std::vector<int64_t> produced;
  // The previous run's outputs hold the caches the next run reads.
  std::vector<Ort::Value> previous;
  std::size_t cache_length = 0;
  auto guard = engine::new_loop_guard();
  const std::size_t vocab = tokens.vocab_size();

  const uint64_t limit = decode_step_limit(encoded.steps, max_new_tokens);
  for (uint64_t step = 0; step < limit; ++step) {
    if (cancel && cancel()) return fail(EngineErrc::Cancelled, std::string());

    std::vector<Ort::Value> inputs;
    inputs.reserve(3 + kDecoderLayers);
    const std::array<int64_t, 2> ys_shape{1, static_cast<int64_t>(prefix.size())};
    auto ys = make_input<int64_t>(prefix, ys_shape);
    if (!ys) return step_error("建 ys 张量", ys.error());
    inputs.push_back(std::move(*ys));
    inputs.push_back(std::move(*states));
    inputs.push_back(std::move(*src_mask));
    const std::array<int64_t, 3> cache_shape{1, static_cast<int64_t>(cache_length),
                                             static_cast<int64_t>(kEncoderDim)};
    for (std::size_t layer = 0; layer < kDecoderLayers; ++layer) {
      std::span<const float> values;
      if (!previous.empty()) {
        const Ort::Value& held = previous[1 + layer];
        values = std::span<const float>(held.GetTensorData<float>(), cache_length * kEncoderDim);
      }
      auto cache = make_input<float>(values, cache_shape);
      if (!cache) return step_error("建 cache 张量", cache.error());
      inputs.push_back(std::move(*cache));
    }

    auto outputs = run_session(decoder, input_names, inputs, output_names);
    // The shared inputs go back for the next step.
    states = std::move(inputs[1]);
    src_mask = std::move(inputs[2]);
    if (!outputs) return step_error("decoder 前向", outputs.error());

    auto scores = tensor_view<float>((*outputs)[0]);
    if (!scores) return step_error("取 decoder output", scores.error());
    if (scores->size() != vocab) {
      return backend_error(fmt::format("decoder output 维 {} != 词表 {}", scores->size(), vocab));
    }
    const auto token = static_cast<int64_t>(first_argmax(*scores));

    std::size_t first_count = 0;
    for (std::size_t layer = 0; layer < kDecoderLayers; ++layer) {
      auto cache = tensor_view<float>((*outputs)[1 + layer]);
      if (!cache) return step_error("取 decoder new_cache", cache.error());
      const std::size_t count = cache->size();
      if (count % kEncoderDim != 0) {
        return backend_error(fmt::format("new_cache_{} 维 {} 非 {} 整数倍", layer, count, kEncoderDim));
      }
      if (layer == 0) {
        first_count = count;
      } else if (count != first_count) {
        return backend_error(
            fmt::format("new_cache 各层长度不一致：层 {}={} 期望 {}", layer, count, first_count));
      }
    }
    previous = std::move(*outputs);
    cache_length = first_count / kEncoderDim;

    if (token == tokens.eos()) break;
    produced.push_back(token);
    prefix.push_back(token);
    const auto pushed = engine::loop_guard_push(guard, static_cast<uint64_t>(token));
    if (pushed.repeating) {
      const std::size_t surplus = std::min<std::size_t>(pushed.trim, produced.size());
      produced.resize(produced.size() - surplus);
      break;
    }
  }
  return DecodedText{tokens.ids_to_text(produced), produced.size()};
}

EngineResult<DecodedText> transcribe_features(Ort::Session& encoder, Ort::Session& decoder,
                                              const TokenTable& tokens, std::span<const float> features,
                                              std::size_t frames, std::size_t dim, uint64_t max_new_tokens,
                                              const CancelCheck& cancel) {
  auto encoded = run_encoder(encoder, features, frames, dim);
  if (!encoded) return std::unexpected(encoded.error());
  return decode_greedy(decoder, tokens, *encoded, max_new_tokens, cancel);
}

}  // namespace ardvex::onnx::asr
