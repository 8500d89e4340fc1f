#include "gguf_header_bounds.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "gguf.h"

namespace ardvex::llamacpp {
namespace {

constexpr std::string_view kOutOfBounds = "模型文件头的数值超出引擎界限：{} = {}（{}）";

// An integer key of any integer type, widened; absent when missing or of
// another type (llama.cpp then refuses the type itself).
std::optional<int64_t> read_any_integer(const gguf_context* g, int64_t id) {
  switch (gguf_get_kv_type(g, id)) {
    case GGUF_TYPE_UINT8: return gguf_get_val_u8(g, id);
    case GGUF_TYPE_INT8: return gguf_get_val_i8(g, id);
    case GGUF_TYPE_UINT16: return gguf_get_val_u16(g, id);
    case GGUF_TYPE_INT16: return gguf_get_val_i16(g, id);
    case GGUF_TYPE_UINT32: return gguf_get_val_u32(g, id);
    case GGUF_TYPE_INT32: return gguf_get_val_i32(g, id);
    case GGUF_TYPE_INT64: return gguf_get_val_i64(g, id);
    case GGUF_TYPE_UINT64: {
      const uint64_t v = gguf_get_val_u64(g, id);
      return v > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(v);
    }
    default: return std::nullopt;
  }
}

std::optional<int64_t> read_any_integer(const gguf_context* g, const std::string& key) {
  const int64_t id = gguf_find_key(g, key.c_str());
  if (id < 0) return std::nullopt;
  return read_any_integer(g, id);
}

// A value given once for all layers or as an array of one per layer: the
// largest one. Arrays of another length or type llama.cpp refuses itself.
std::optional<int64_t> read_per_layer_max(const gguf_context* g, const std::string& key, int64_t layers) {
  const int64_t id = gguf_find_key(g, key.c_str());
  if (id < 0) return std::nullopt;
  if (gguf_get_kv_type(g, id) != GGUF_TYPE_ARRAY) return read_any_integer(g, id);
  const auto n = static_cast<int64_t>(gguf_get_arr_n(g, id));
  if (n != layers) return std::nullopt;
  const void* data = gguf_get_arr_data(g, id);
  int64_t largest = 0;
  for (int64_t i = 0; i < n; ++i) {
    switch (gguf_get_arr_type(g, id)) {
      case GGUF_TYPE_UINT32: largest = std::max<int64_t>(largest, static_cast<const uint32_t*>(data)[i]); break;
      case GGUF_TYPE_INT32: largest = std::max<int64_t>(largest, static_cast<const int32_t*>(data)[i]); break;
      default: return std::nullopt;
    }
  }
  return largest;
}

std::optional<std::string> read_string_value(const gguf_context* g, const std::string& key) {
  const int64_t id = gguf_find_key(g, key.c_str());
  if (id < 0 || gguf_get_kv_type(g, id) != GGUF_TYPE_STRING) return std::nullopt;
  return std::string(gguf_get_val_str(g, id));
}

std::optional<std::string> experts_out_of_bounds(const gguf_context* g, const std::string& arch, int64_t layers) {
  const std::string count_key = arch + ".expert_count";
  const std::string used_key = arch + ".expert_used_count";
  const std::string groups_key = arch + ".expert_group_count";
  const std::string group_used_key = arch + ".expert_group_used_count";
  const int64_t experts = read_any_integer(g, count_key).value_or(0);
  // These two treat a single expert as none and ignore the used count then.
  if ((arch == "hunyuan_vl" || arch == "hunyuan-dense") && experts <= 1) return std::nullopt;
  const int64_t used = read_per_layer_max(g, used_key, layers).value_or(0);
  const int64_t groups = read_any_integer(g, groups_key).value_or(0);
  const int64_t group_used = read_any_integer(g, group_used_key).value_or(0);
  const auto show = [](int64_t v) { return std::to_string(v); };

  if (experts < 0 || static_cast<uint64_t>(experts) > kMaxExperts)
    return header_bound_text(count_key, show(experts), fmt::format("应在 0 到 {} 之间", kMaxExperts));
  if (experts == 0) {
    if (used != 0) return header_bound_text(used_key, show(used), "无专家时应为 0");
    if (groups != 0) return header_bound_text(groups_key, show(groups), "无专家时应为 0");
    return std::nullopt;
  }
  if (used < 1 || used > experts)
    return header_bound_text(used_key, show(used), fmt::format("应在 1 到 {} 之间", experts));
  if (groups < 0 || groups >= experts)
    return header_bound_text(groups_key, show(groups), fmt::format("应小于专家数 {}", experts));
  if (groups > 1) {
    if (experts % groups != 0)
      return header_bound_text(groups_key, show(groups), fmt::format("应能整除专家数 {}", experts));
    if (group_used < 1 || group_used >= groups)
      return header_bound_text(group_used_key, show(group_used), fmt::format("应在 1 到 {} 之间", groups - 1));
  }
  return std::nullopt;
}

// Head length and rope dimensions: 0 or a length near 2^31 end the engine
// in its first graph.
std::optional<std::string> head_lengths_out_of_bounds(const gguf_context* g, const std::string& arch) {
  for (const char* suffix : {".attention.key_length", ".rope.dimension_count"}) {
    const std::string key = arch + suffix;
    const auto value = read_any_integer(g, key);
    if (value && (*value < 1 || static_cast<uint64_t>(*value) > kMaxHeadLength))
      return header_bound_text(key, std::to_string(*value), fmt::format("应在 1 到 {} 之间", kMaxHeadLength));
  }
  return std::nullopt;
}

std::optional<std::string> epsilon_out_of_bounds(const gguf_context* g, const std::string& arch) {
  const std::string key = arch + ".attention.layer_norm_rms_epsilon";
  const int64_t id = gguf_find_key(g, key.c_str());
  if (id < 0 || gguf_get_kv_type(g, id) != GGUF_TYPE_FLOAT32) return std::nullopt;
  const float epsilon = gguf_get_val_f32(g, id);
  if (std::isfinite(epsilon)) return std::nullopt;
  return header_bound_text(key, fmt::format("{}", epsilon), "应为有限数");
}

// Far above any real encoder.
constexpr int64_t kMaxEncoderWidth = 1 << 20;
constexpr int64_t kMaxEncoderImageSide = 8192;
// A picture larger than the encoder's side is resized to the grid size that
// fits it best and cut into squares of that side, each encoded on its own:
// a grid size prices every picture sent. The largest real grids are a few
// dozen sizes up to some 2300 pixels, 36 squares.
constexpr size_t kMaxGridSizes = 64;
constexpr int64_t kMaxGridSide = 4096;
constexpr int64_t kMaxGridSquares = 64;

std::string grid_text(const int32_t* sides, size_t index) {
  const size_t first = index - index % 2;
  return fmt::format("[{}, {}]", sides[first], sides[first + 1]);
}

// Pairs of sizes, each a whole number of the encoder's squares (a piece cut
// short holds no patch, or leaves the grid short of a square, and ends the
// engine) and small enough that one picture costs a bounded number of
// squares. Arrays of another type llama.cpp refuses itself.
std::optional<std::string> grid_out_of_bounds(const gguf_context* g, const std::string& prefix) {
  const std::string key = prefix + "image_grid_pinpoints";
  const int64_t id = gguf_find_key(g, key.c_str());
  if (id < 0 || gguf_get_kv_type(g, id) != GGUF_TYPE_ARRAY || gguf_get_arr_type(g, id) != GGUF_TYPE_INT32)
    return std::nullopt;
  const size_t count = gguf_get_arr_n(g, id);
  if (count == 0) return std::nullopt;
  if (count % 2 != 0 || count / 2 > kMaxGridSizes)
    return header_bound_text(key, fmt::format("共 {} 个值", count),
                             fmt::format("应为 1 到 {} 对宽高", kMaxGridSizes));
  const auto* sides = static_cast<const int32_t*>(gguf_get_arr_data(g, id));
  const int64_t patch = read_any_integer(g, prefix + "patch_size").value_or(1);
  const int64_t square = read_any_integer(g, prefix + "image_size").value_or(0);
  const int64_t unit = square > 0 ? square : patch;
  for (size_t i = 0; i < count; ++i) {
    if (sides[i] < unit || sides[i] > kMaxGridSide || sides[i] % unit != 0)
      return header_bound_text(key, grid_text(sides, i),
                               fmt::format("每边应为方块边长 {} 的正整数倍且不大于 {}", unit, kMaxGridSide));
  }
  if (square < 1) return std::nullopt;
  for (size_t i = 0; i < count; i += 2) {
    const int64_t squares = ((sides[i] + square - 1) / square) * ((sides[i + 1] + square - 1) / square);
    if (squares > kMaxGridSquares)
      return header_bound_text(key, grid_text(sides, i),
                               fmt::format("一张图切成 {} 块，应不多于 {} 块", squares, kMaxGridSquares));
  }
  return std::nullopt;
}

std::optional<std::string> encoder_out_of_bounds(const gguf_context* g, const std::string& encoder) {
  const std::string prefix = "clip." + encoder + ".";
  const auto in_range = [&](const std::string& name, int64_t low,
                            int64_t high) -> std::optional<std::string> {
    const std::string key = prefix + name;
    const auto value = read_any_integer(g, key);
    if (value && (*value < low || *value > high))
      return header_bound_text(key, std::to_string(*value), fmt::format("应在 {} 到 {} 之间", low, high));
    return std::nullopt;
  };
  const auto width = read_any_integer(g, prefix + "embedding_length");
  for (auto check : {in_range("embedding_length", 1, kMaxEncoderWidth),
                     in_range("feed_forward_length", 1, kMaxEncoderWidth),
                     in_range("block_count", 1, static_cast<int64_t>(kMaxLayers)),
                     in_range("attention.head_count", 1, width.value_or(kMaxEncoderWidth)),
                     in_range("attention.head_count_kv", 1, width.value_or(kMaxEncoderWidth))}) {
    if (check) return check;
  }
  // Without a head length of its own, the width is shared out among the heads.
  const std::string heads_key = prefix + "attention.head_count";
  const auto heads = read_any_integer(g, heads_key);
  const bool own_head_length = read_any_integer(g, prefix + "attention.head_dim").has_value();
  if (width && heads && !own_head_length && *width % *heads != 0)
    return header_bound_text(heads_key, std::to_string(*heads),
                             fmt::format("应能整除 embedding_length {}", *width));
  const std::string eps_key = prefix + "attention.layer_norm_epsilon";
  const int64_t id = gguf_find_key(g, eps_key.c_str());
  if (id >= 0 && gguf_get_kv_type(g, id) == GGUF_TYPE_FLOAT32) {
    const float epsilon = gguf_get_val_f32(g, id);
    if (!std::isfinite(epsilon) || epsilon < 0.0f)
      return header_bound_text(eps_key, fmt::format("{}", epsilon), "应为不小于 0 的有限数");
  }
  if (encoder != "vision") return std::nullopt;
  if (auto side = in_range("image_size", 0, kMaxEncoderImageSide)) return side;
  if (auto patch = in_range("patch_size", 1, kMaxEncoderImageSide)) return patch;
  return grid_out_of_bounds(g, prefix);
}

}  // namespace

std::string header_bound_text(const std::string& key, const std::string& value, std::string_view bound) {
  return fmt::format(fmt::runtime(kOutOfBounds), key, value, bound);
}

std::optional<std::string> gguf_header_out_of_bounds(const gguf_context* g, const std::string& arch) {
  const std::string layers_key = arch + ".block_count";
  const auto layers = read_any_integer(g, layers_key);
  if (!layers) return std::nullopt;
  if (*layers < 1 || static_cast<uint64_t>(*layers) > kMaxLayers)
    return header_bound_text(layers_key, std::to_string(*layers), fmt::format("应在 1 到 {} 之间", kMaxLayers));

  const std::string nextn_key = arch + ".nextn_predict_layers";
  if (const auto nextn = read_any_integer(g, nextn_key); nextn && (*nextn < 0 || *nextn > *layers))
    return header_bound_text(nextn_key, std::to_string(*nextn), fmt::format("应在 0 到层数 {} 之间", *layers));

  if (auto experts = experts_out_of_bounds(g, arch, *layers)) return experts;
  if (auto heads = head_lengths_out_of_bounds(g, arch)) return heads;
  if (auto epsilon = epsilon_out_of_bounds(g, arch)) return epsilon;

  const std::string rope_key = arch + ".rope.scaling.type";
  if (const auto rope = read_string_value(g, rope_key)) {
    constexpr std::array<std::string_view, 4> kKnown{"none", "linear", "yarn", "longrope"};
    if (std::find(kKnown.begin(), kKnown.end(), *rope) == kKnown.end())
      return header_bound_text(rope_key, fmt::format("\"{}\"", *rope), "应为 none、linear、yarn 或 longrope");
  }

  // Outside llama.cpp's pooling types, the first embedding or decode aborts.
  // llama.cpp reads it as a signed 32-bit number whatever the stored type.
  const std::string pooling_key = arch + ".pooling_type";
  auto pooling = read_any_integer(g, pooling_key);
  if (pooling && gguf_get_kv_type(g, gguf_find_key(g, pooling_key.c_str())) == GGUF_TYPE_UINT32)
    pooling = static_cast<int32_t>(static_cast<uint32_t>(*pooling));
  if (pooling && (*pooling < -1 || *pooling > 4))
    return header_bound_text(pooling_key, std::to_string(*pooling), "应在 -1 到 4 之间");
  return std::nullopt;
}

std::optional<std::string> gguf_projector_out_of_bounds(const gguf_context* g) {
  for (const char* encoder : {"vision", "audio"}) {
    if (auto refused = encoder_out_of_bounds(g, encoder)) return refused;
  }
  return std::nullopt;
}

}  // namespace ardvex::llamacpp
