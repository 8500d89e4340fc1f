#include "ardvex/models/gguf_names.hpp"

#include <algorithm>
#include <array>

#include "ardvex/common/ascii.hpp"
#include "ardvex/records/json_reader.hpp"

namespace ardvex::models {
namespace {

constexpr std::array<std::string_view, 28> kQuantLabels{
    "IQ3_XXS", "IQ2_XXS", "IQ4_NL", "IQ4_XS", "IQ3_XS", "IQ2_XS", "Q3_K_S", "Q3_K_M", "Q3_K_L", "Q4_K_S",
    "Q4_K_M",  "Q5_K_S",  "Q5_K_M", "Q2_K_S", "IQ3_M",  "IQ2_S",  "IQ2_M",  "IQ1_S",  "Q2_K",   "Q6_K",
    "Q4_0",    "Q4_1",    "Q5_0",   "Q5_1",   "Q8_0",   "BF16",   "F16",    "F32"};

constexpr std::array<std::string_view, 40> kChatArchitectures{
    "llama",      "llama4",     "qwen2",     "qwen3",     "qwen35",  "qwen36",   "qwen2moe",  "qwen3moe",
    "gemma",      "gemma2",     "gemma3",    "phi2",      "phi3",    "phi4",     "mistral",   "mixtral",
    "deepseek",   "deepseek2",  "deepseek3", "command-r", "cohere2", "olmo",     "olmo2",     "granite",
    "granitemoe", "starcoder2", "gpt2",      "gptneox",   "falcon",  "stablelm", "internlm2", "minicpm",
    "minicpm3",   "orion",      "exaone",    "glm4",      "chatglm", "nemotron", "bitnet",    "mpt"};

constexpr std::array<std::string_view, 6> kEmbedArchitectures{"bert",         "nomic-bert", "nomic-bert-moe",
                                                              "jina-bert-v2", "gte",        "modernbert"};

bool slug_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_';
}

void strip_ends(std::string& s) {
  const auto first = s.find_first_not_of("-.");
  if (first == std::string::npos) {
    s.clear();
    return;
  }
  s = s.substr(first, s.find_last_not_of("-.") - first + 1);
}

}  // namespace

std::uint8_t architecture_category(std::string_view architecture) {
  const std::string lower = ascii_lower(architecture);
  if (std::find(kChatArchitectures.begin(), kChatArchitectures.end(), lower) != kChatArchitectures.end())
    return 0;
  if (std::find(kEmbedArchitectures.begin(), kEmbedArchitectures.end(), lower) != kEmbedArchitectures.end())
    return 2;
  return kNoCategory;
}

std::uint8_t classify_gguf_architecture(std::optional<std::string_view> architecture, bool declares_pooling) {
  if (declares_pooling) return 2;
  if (!architecture) return kNoCategory;
  return architecture_category(*architecture);
}

std::string detect_quant_label(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (const std::string_view label : kQuantLabels) {
    if (upper.find(label) != std::string::npos) return std::string(label);
  }
  return {};
}

std::optional<std::string> slugify_run_id(std::string_view name, std::string_view quant) {
  std::string source(name);
  if (!quant.empty()) {
    source += '-';
    source += quant;
  }
  std::string slug;
  bool in_run = false;
  for (const char raw : source) {
    const char c = ascii_lower(raw);
    if (slug_char(c)) {
      slug += c;
      in_run = false;
    } else if (!in_run) {
      slug += '-';  // every byte of a multi-byte character falls in the same run
      in_run = true;
    }
  }
  strip_ends(slug);
  if (slug.size() > 128) slug.resize(128);
  while (!slug.empty() && (slug.back() == '-' || slug.back() == '.')) slug.pop_back();
  if (slug.empty() || slug.size() > 128 || slug.front() == '.') return std::nullopt;
  if (!std::all_of(slug.begin(), slug.end(), [](char c) { return slug_char(c) || c == '-'; }))
    return std::nullopt;
  return slug;
}

std::optional<std::string> run_id_from_file_name(std::string_view path) {
  const auto cut = path.find_last_of("/\\");
  std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  const std::string_view stem = (dot == std::string_view::npos || dot == 0) ? name : name.substr(0, dot);
  if (stem.empty() || !records::is_valid_utf8(stem)) return std::nullopt;
  return slugify_run_id(stem, "");
}

}  // namespace ardvex::models
