#include "ardvex/llamacpp/gguf_probe.hpp"

#include <charconv>
#include <limits>
#include <memory>
#include <system_error>

#include "ardvex/common/ascii.hpp"
#include "gguf.h"
#include "gguf_header_bounds.hpp"
#include "gguf_header_size.hpp"
#include "text_util.hpp"

namespace ardvex::llamacpp {
namespace {

struct GgufFree {
  void operator()(gguf_context* c) const { gguf_free(c); }
};
using GgufPtr = std::unique_ptr<gguf_context, GgufFree>;

constexpr gguf_init_params kHeaderOnly{.no_alloc = true, .ctx = nullptr};

std::optional<std::string> read_text(const gguf_context* g, const std::string& key) {
  const int64_t id = gguf_find_key(g, key.c_str());
  if (id < 0 || gguf_get_kv_type(g, id) != GGUF_TYPE_STRING) return std::nullopt;
  const char* value = gguf_get_val_str(g, id);
  if (value == nullptr || !text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<uint32_t> read_small_int(const gguf_context* g, const std::string& key) {
  const int64_t id = gguf_find_key(g, key.c_str());
  if (id < 0) return std::nullopt;
  switch (gguf_get_kv_type(g, id)) {
    case GGUF_TYPE_UINT32: return gguf_get_val_u32(g, id);
    case GGUF_TYPE_INT32: return static_cast<uint32_t>(gguf_get_val_i32(g, id));
    default: return std::nullopt;
  }
}

std::optional<uint32_t> read_length(const gguf_context* g, const std::string& key) {
  const int64_t id = gguf_find_key(g, key.c_str());
  if (id < 0) return std::nullopt;
  constexpr uint64_t kMax = std::numeric_limits<uint32_t>::max();
  switch (gguf_get_kv_type(g, id)) {
    case GGUF_TYPE_UINT32: return gguf_get_val_u32(g, id);
    case GGUF_TYPE_INT32: {
      const int32_t v = gguf_get_val_i32(g, id);
      return v < 0 ? std::nullopt : std::optional<uint32_t>(static_cast<uint32_t>(v));
    }
    case GGUF_TYPE_UINT64: {
      const uint64_t v = gguf_get_val_u64(g, id);
      return v > kMax ? std::nullopt : std::optional<uint32_t>(static_cast<uint32_t>(v));
    }
    case GGUF_TYPE_INT64: {
      const int64_t v = gguf_get_val_i64(g, id);
      if (v < 0 || static_cast<uint64_t>(v) > kMax) return std::nullopt;
      return static_cast<uint32_t>(v);
    }
    default: return std::nullopt;
  }
}

std::optional<bool> read_flag(const gguf_context* g, const char* key) {
  const int64_t id = gguf_find_key(g, key);
  if (id < 0 || gguf_get_kv_type(g, id) != GGUF_TYPE_BOOL) return std::nullopt;
  return gguf_get_val_bool(g, id);
}

bool has_key_prefix(const gguf_context* g, std::string_view prefix) {
  const int64_t n = gguf_get_n_kv(g);
  for (int64_t i = 0; i < n; ++i) {
    const char* key = gguf_get_key(g, i);
    if (key != nullptr && std::string_view(key).starts_with(prefix)) return true;
  }
  return false;
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

GgufProbe build_probe(const gguf_context* g, std::optional<uint64_t> file_size, std::optional<std::string_view> name) {
  GgufProbe p;
  p.architecture = read_text(g, "general.architecture");
  if (p.architecture) p.context_length = read_length(g, *p.architecture + ".context_length");
  const auto general_type = read_text(g, "general.type");

  p.tensor_count = gguf_get_n_tensors(g);
  bool token_embedding = false;
  bool vision = false;
  uint64_t extent = 0;
  for (int64_t i = 0; i < p.tensor_count; ++i) {
    extent = std::max(extent, saturating_add(gguf_get_tensor_offset(g, i), gguf_get_tensor_size(g, i)));
    const char* raw = gguf_get_tensor_name(g, i);
    if (raw == nullptr || !text::is_valid_utf8(raw)) continue;
    const std::string_view t = raw;
    if (t == "token_embd.weight" || t.ends_with(".token_embd.weight")) token_embedding = true;
    if (t.starts_with("mm.") || t.starts_with("v.") || t.find("vision_model") != std::string_view::npos ||
        t.find("mmproj") != std::string_view::npos) {
      vision = true;
    }
  }

  const std::string arch_lower = p.architecture ? ascii_lower(*p.architecture) : std::string();
  if (general_type == "adapter") {
    p.kind = GgufKind::LoraAdapter;
  } else if (p.architecture && (arch_lower.starts_with("clip") || arch_lower == "mmproj")) {
    p.kind = GgufKind::Projector;
  } else if (token_embedding) {
    p.kind = GgufKind::Model;
  } else if (vision) {
    p.kind = GgufKind::Projector;
  } else {
    p.kind = GgufKind::NoTokenEmbedding;
  }

  if (p.architecture) {
    if (const auto v = read_small_int(g, *p.architecture + ".pooling_type")) p.pooling_type = static_cast<int32_t>(*v);
  }
  if (const auto ft = read_small_int(g, "general.file_type"); ft && static_cast<int32_t>(*ft) >= 0) p.file_type = ft;
  const auto tmpl = read_text(g, "tokenizer.chat_template");
  p.has_chat_template = tmpl && !text::trim(*tmpl).empty();
  if (name) p.shard = parse_shard_file_name(*name);
  if (file_size) p.complete = *file_size >= saturating_add(gguf_get_data_offset(g), extent);
  if (p.kind == GgufKind::Projector) {
    p.out_of_bounds = gguf_projector_out_of_bounds(g);
  } else if (p.architecture) {
    p.out_of_bounds = gguf_header_out_of_bounds(g, *p.architecture);
  }
  return p;
}

bool is_readable_model_path(const std::filesystem::path& path) {
  // A path is bytes: a name that is not UTF-8 is opened as given, as the
  // loader does, so every command agrees on what is a model.
  if (path.native().find('\0') != std::string::npos) return false;
  // A pipe or device named like a model would block the reader.
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// The header read into memory, unless reading it would take more than any
// model's header does (then `oversized` says why).
struct OpenedHeader {
  GgufPtr g;
  std::optional<std::string> oversized;
};

OpenedHeader open_file(const std::filesystem::path& path) {
  if (!is_readable_model_path(path)) return {};
  auto read = read_gguf_header(path);
  if (!read) return {};
  if (read->oversized) return {nullptr, std::move(read->oversized)};
  if (read->bytes.empty()) return {};
  return {GgufPtr(gguf_init_from_buffer(read->bytes.data(), read->bytes.size(), kHeaderOnly)), std::nullopt};
}

std::optional<uint32_t> parse_digits(std::string_view s) {
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint32_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<std::pair<uint32_t, uint32_t>> parse_shard_file_name(std::string_view file_name) {
  const size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || !equals_ignore_ascii_case(file_name.substr(dot), ".gguf")) return std::nullopt;
  const std::string stem = ascii_lower(file_name.substr(0, dot));
  const size_t of = stem.rfind("-of-");
  if (of == std::string::npos) return std::nullopt;
  const auto count = parse_digits(std::string_view(stem).substr(of + 4));
  const std::string_view before = std::string_view(stem).substr(0, of);
  const size_t dash = before.rfind('-');
  if (!count || dash == std::string_view::npos) return std::nullopt;
  const auto index = parse_digits(before.substr(dash + 1));
  if (!index || *count < 2 || *index < 1 || *index > *count) return std::nullopt;
  return std::pair{*index, *count};
}

std::optional<GgufProbe> probe_gguf_file(const std::filesystem::path& path) {
  auto [g, oversized] = open_file(path);
  if (oversized) {
    // Nothing of it was read; as a model it is refused by name, as a header
    // value out of bounds is, so every command that would load it says why.
    GgufProbe refused;
    refused.kind = GgufKind::Model;
    refused.out_of_bounds = std::move(oversized);
    return refused;
  }
  if (!g) return std::nullopt;
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(path, ec);
  const std::string name = path.filename().string();
  std::optional<std::string_view> shard_name;
  if (text::is_valid_utf8(name)) shard_name = name;
  return build_probe(g.get(), ec ? std::nullopt : std::optional<uint64_t>(size), shard_name);
}

std::optional<GgufProbe> probe_gguf_header_bytes(std::span<const uint8_t> head, bool total_size_known,
                                                 uint64_t total_size, std::string_view file_name) {
  if (head.empty()) return std::nullopt;
  GgufPtr g(gguf_init_from_buffer(head.data(), head.size(), kHeaderOnly));
  if (!g) return std::nullopt;
  return build_probe(g.get(), total_size_known ? std::optional<uint64_t>(total_size) : std::nullopt, file_name);
}

std::optional<std::string_view> gguf_unrunnable_reason(const GgufProbe& probe) {
  if (probe.shard && probe.shard->second > 1) return kShardUnsupported;
  switch (probe.kind) {
    case GgufKind::Projector: return kIsProjector;
    case GgufKind::LoraAdapter: return kIsLoraAdapter;
    case GgufKind::NoTokenEmbedding: return kNoTokenEmbedding;
    case GgufKind::Model: break;
  }
  if (probe.out_of_bounds) return *probe.out_of_bounds;
  if (probe.failed_trial) return *probe.failed_trial;
  if (!probe.complete) return kIncompleteFile;
  return std::nullopt;
}

std::optional<std::string_view> gguf_quant_name(const GgufProbe& probe) {
  if (!probe.file_type) return std::nullopt;
  switch (*probe.file_type) {
    case 0: return "F32";
    case 1: return "F16";
    case 2: return "Q4_0";
    case 3: return "Q4_1";
    case 7: return "Q8_0";
    case 8: return "Q5_0";
    case 9: return "Q5_1";
    case 10: return "Q2_K";
    case 11: return "Q3_K_S";
    case 12: return "Q3_K_M";
    case 13: return "Q3_K_L";
    case 14: return "Q4_K_S";
    case 15: return "Q4_K_M";
    case 16: return "Q5_K_S";
    case 17: return "Q5_K_M";
    case 18: return "Q6_K";
    case 19: return "IQ2_XXS";
    case 20: return "IQ2_XS";
    case 21: return "Q2_K_S";
    case 22: return "IQ3_XS";
    case 23: return "IQ3_XXS";
    case 24: return "IQ1_S";
    case 25: return "IQ4_NL";
    case 26: return "IQ3_S";
    case 27: return "IQ3_M";
    case 28: return "IQ2_S";
    case 29: return "IQ2_M";
    case 30: return "IQ4_XS";
    case 31: return "IQ1_M";
    case 32: return "BF16";
    case 36: return "TQ1_0";
    case 37: return "TQ2_0";
    case 38: return "MXFP4_MOE";
    case 39: return "NVFP4";
    case 40: return "Q1_0";
    case 1024: return "未知量化(guessed)";
    default: return "未知量化";
  }
}

bool gguf_probe_declares_pooling(const GgufProbe& probe) { return probe.pooling_type && *probe.pooling_type > 0; }

std::optional<std::string> gguf_projector_type(const std::filesystem::path& path) {
  const GgufPtr g = open_file(path).g;
  if (!g) return std::nullopt;
  for (const char* key : {"clip.projector_type", "clip.vision.projector_type"}) {
    if (auto v = read_text(g.get(), key); v && !v->empty()) return v;
  }
  return std::nullopt;
}

bool gguf_has_vision_encoder(const std::filesystem::path& path) {
  const GgufPtr g = open_file(path).g;
  if (!g) return false;
  if (const auto flag = read_flag(g.get(), "clip.has_vision_encoder")) return *flag;
  return has_key_prefix(g.get(), "clip.vision.");
}

std::optional<uint32_t> gguf_vision_image_side(const std::filesystem::path& path) {
  const GgufPtr g = open_file(path).g;
  if (!g) return std::nullopt;
  return read_length(g.get(), "clip.vision.image_size");
}

}  // namespace ardvex::llamacpp
