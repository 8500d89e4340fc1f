// What the engine needs to know about a .gguf file without loading a model:
// architecture, quantisation, pooling, context length, chat template, whether
// it is a main model or a companion (projector, LoRA adapter), whether it is
// one shard of a split model and whether it holds all of its tensor data.
// Only the header, key-value pairs and tensor directory are read; the probe
// never fails with an error, an unreadable file simply gives no probe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace ardvex::llamacpp {

enum class GgufKind : uint8_t {
  Model = 0,             // a runnable main model
  Projector = 1,         // a multimodal projector
  LoraAdapter = 2,       // a LoRA adapter
  NoTokenEmbedding = 3,  // neither a token embedding nor projector tensors
};

struct GgufProbe {
  std::optional<std::string> architecture;
  std::optional<int32_t> pooling_type;
  std::optional<uint32_t> file_type;
  std::optional<uint32_t> context_length;
  int64_t tensor_count = 0;
  std::optional<std::pair<uint32_t, uint32_t>> shard;  // (index, count)
  bool complete = true;
  bool has_chat_template = false;
  GgufKind kind = GgufKind::NoTokenEmbedding;
  // A header value llama.cpp would assert on while loading (the layer count,
  // expert counts, rope scaling or pooling type), named with its value; or a
  // header too large to read at all (then nothing else of the probe is known).
  std::optional<std::string> out_of_bounds;
  // Set by the caller that ran the file once in a child: why that child died.
  std::optional<std::string> failed_trial;
};

inline constexpr std::string_view kShardUnsupported = "分片模型暂不支持，请使用合并后的单文件版本";
inline constexpr std::string_view kIsProjector = "这是多模态投影器（mmproj），不是可独立运行的模型";
inline constexpr std::string_view kIsLoraAdapter = "这是适配器（LoRA），需附着基座模型，不能单独导入";
inline constexpr std::string_view kNoTokenEmbedding = "无法识别为可运行的语言模型（缺少词嵌入张量）";
inline constexpr std::string_view kIncompleteFile = "文件不完整（可能下载未完成或已损坏）";

std::optional<GgufProbe> probe_gguf_file(const std::filesystem::path& path);
// The same probe over the first bytes of a file (a remote file's head);
// `total_size` is the whole file's size when known.
std::optional<GgufProbe> probe_gguf_header_bytes(std::span<const uint8_t> head, bool total_size_known,
                                                 uint64_t total_size, std::string_view file_name);

// Why the file cannot be run as a model; absent when it can. The text may be
// the probe's own `out_of_bounds` or `failed_trial`, so the probe must
// outlive it.
std::optional<std::string_view> gguf_unrunnable_reason(const GgufProbe& probe);
std::optional<std::string_view> gguf_quant_name(const GgufProbe& probe);
// True when the file declares a pooling type above 0: an embedding model.
bool gguf_probe_declares_pooling(const GgufProbe& probe);
std::optional<std::string> gguf_projector_type(const std::filesystem::path& path);
bool gguf_has_vision_encoder(const std::filesystem::path& path);
// The side of the square pictures a vision encoder reads, from its header.
std::optional<uint32_t> gguf_vision_image_side(const std::filesystem::path& path);
// name-00001-of-00003.gguf → (1, 3); only counts of 2 or more with 1 ≤ index ≤ count.
std::optional<std::pair<uint32_t, uint32_t>> parse_shard_file_name(std::string_view file_name);

}  // namespace ardvex::llamacpp
