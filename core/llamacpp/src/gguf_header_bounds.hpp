// The header values llama.cpp takes on trust while it loads a model and
// asserts on (ending the whole process) when they are out of its bounds: the
// layer count, the expert counts and their grouping, the rope scaling type,
// the pooling type, the attention head length, the rope dimension count and
// the RMS norm epsilon. A file outside them is refused before llama.cpp sees it,
// with a text naming the key and its value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct gguf_context;

namespace ardvex::llamacpp {

// The bounds llama.cpp is built with (LLAMA_MAX_LAYERS, LLAMA_MAX_EXPERTS).
inline constexpr uint64_t kMaxLayers = 512;
inline constexpr uint64_t kMaxExperts = 1024;
// Far above any real attention head; a length near 2^31 overflows the
// engine's 32-bit sizes.
inline constexpr uint64_t kMaxHeadLength = 65536;

// "<key> = <value>（<bound>）" in the engine's wording for a refused header.
std::string header_bound_text(const std::string& key, const std::string& value, std::string_view bound);

// Absent when every bounded value is inside its bound (or absent: what is
// missing, llama.cpp refuses itself).
std::optional<std::string> gguf_header_out_of_bounds(const gguf_context* g, const std::string& architecture);

// The same for a multimodal projector: the encoder's sizes it divides by or
// builds its first graph from, its norm epsilon, which the engine asserts is
// not negative, and the grid sizes by which it cuts a large picture.
std::optional<std::string> gguf_projector_out_of_bounds(const gguf_context* g);

}  // namespace ardvex::llamacpp
