#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <span>

#include "ardvex/common/platform.hpp"
#include "ardvex/common/utf8.hpp"
#include "ardvex/onnx/punc.hpp"
#include "ardvex/onnx/session.hpp"
#include "ardvex/onnx/tensor.hpp"
#include "punc/best_class.hpp"
#include "punc/out_dict.hpp"
#include "punc/postprocess.hpp"
#include "tokenizer/tokenizer.hpp"

namespace ardvex::onnx {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUnknownToken = "[UNK]";
constexpr std::string_view kBuildCrashText = "建 FireRedPunc 后端时内部异常（已隔离）";

bool on_char_boundary(std::string_view text, std::size_t pos) {
  return pos >= text.size() || (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80;
}

// Vocabulary texts, except that an unknown piece with a usable byte range
// gets back the characters it stood for.
std::vector<std::string> token_texts(const std::vector<EncodedToken>& tokens, std::string_view text) {
  std::vector<std::string> out;
  out.reserve(tokens.size());
  for (const EncodedToken& t : tokens) {
    const bool restorable = t.text == kUnknownToken && t.start < t.end && t.end <= text.size() &&
                            on_char_boundary(text, t.start) && on_char_boundary(text, t.end);
    out.push_back(restorable ? std::string(text.substr(t.start, t.end - t.start)) : t.text);
  }
  return out;
}

}  // namespace

struct FireRedPuncBackend::Parts {
  Ort::Session session;
  Tokenizer tokenizer;
  std::vector<std::string> labels;

  // One class per token of the window, or nothing when the run fails or
  // its output is not [1, n, L] floats.
  std::optional<std::vector<std::size_t>> classify(std::span<const uint32_t> ids) {
    const std::size_t n = ids.size();
    std::vector<int64_t> input_ids;
    input_ids.reserve(n + 1);
    input_ids.push_back(kPuncClassificationId);
    for (uint32_t id : ids) input_ids.push_back(static_cast<int64_t>(id));
    std::vector<int64_t> attention_mask(n + 1, 1);
    const std::array<int64_t, 2> shape{1, static_cast<int64_t>(n + 1)};
    std::vector<Ort::Value> inputs;
    inputs.push_back(borrow_tensor<int64_t>(input_ids, shape));
    inputs.push_back(borrow_tensor<int64_t>(attention_mask, shape));
    auto outputs = run_session(session, {"input_ids", "attention_mask"}, inputs, {"logits"});
    if (!outputs || outputs->size() != 1) return std::nullopt;
    auto logits = tensor_view<float>(outputs->front(), 3);
    if (!logits) return std::nullopt;
    const std::vector<int64_t> expected{1, static_cast<int64_t>(n), static_cast<int64_t>(labels.size())};
    if (tensor_shape(outputs->front()) != expected) return std::nullopt;
    std::vector<std::size_t> classes;
    classes.reserve(n);
    for (std::size_t row = 0; row < n; ++row)
      classes.push_back(best_class(logits->subspan(row * labels.size(), labels.size())));
    return classes;
  }
};

FireRedPuncBackend::FireRedPuncBackend(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}
FireRedPuncBackend::FireRedPuncBackend(FireRedPuncBackend&&) noexcept = default;
FireRedPuncBackend& FireRedPuncBackend::operator=(FireRedPuncBackend&&) noexcept = default;
FireRedPuncBackend::~FireRedPuncBackend() = default;

const std::vector<std::string>& FireRedPuncBackend::labels() const {
  return parts_->labels;
}

OnnxResult<FireRedPuncBackend> load_fireredpunc_backend(const fs::path& model_dir) {
  if (auto ready = ensure_onnx_runtime(); !ready) return std::unexpected(ready.error());
  const int threads = usable_intra_op_threads();
  try {
    const fs::path model = model_dir / kPuncModelFile;
    auto session = open_session(
        model,
        SessionSettings{.intra_op_threads = threads, .memory_pattern = false, .cpu_memory_arena = false});
    if (!session) {
      return fail(OnnxErrc::Load,
                  fmt::format("加载 FireRedPunc ONNX 失败 {}: {}", model.string(), session.error().context));
    }
    auto tokenizer = Tokenizer::load(model_dir / kPuncTokenizerFile);
    if (!tokenizer) {
      return fail(OnnxErrc::Load,
                  fmt::format("加载 punc tokenizer.json 失败: {}", tokenizer.error().context));
    }
    const fs::path dict = model_dir / kPuncLabelFile;
    auto dict_text = platform::read_whole_file(dict);
    if (!dict_text) {
      return fail(OnnxErrc::Load,
                  fmt::format("读 out_dict 失败 {}: {}", dict.string(), dict_text.error().message()));
    }
    if (!is_valid_utf8(*dict_text)) {
      return fail(OnnxErrc::Load, fmt::format("读 out_dict 失败 {}: 不是有效的 UTF-8 文本", dict.string()));
    }
    auto labels = parse_out_dict(*dict_text);
    if (!labels) return std::unexpected(labels.error());
    return FireRedPuncBackend(std::make_unique<FireRedPuncBackend::Parts>(
        std::move(*session), std::move(*tokenizer), std::move(*labels)));
  } catch (...) {
    return fail(OnnxErrc::Load, std::string(kBuildCrashText));
  }
}

std::optional<std::string> punctuate_text(const FireRedPuncBackend& backend, std::string_view text) {
  if (trim_unicode_ws(text).empty()) return std::nullopt;
  try {
    FireRedPuncBackend::Parts& parts = *backend.parts_;
    auto tokens = parts.tokenizer.encode(text);
    if (!tokens || tokens->empty()) return std::nullopt;
    const std::vector<std::string> texts = token_texts(*tokens, text);
    std::vector<uint32_t> ids;
    ids.reserve(tokens->size());
    for (const EncodedToken& t : *tokens) ids.push_back(t.id);

    // Windows share nothing: no overlap and no context carried over.
    std::vector<std::size_t> classes;
    classes.reserve(ids.size());
    for (std::size_t begin = 0; begin < ids.size(); begin += kPuncWindowTokens) {
      const std::size_t n = std::min(kPuncWindowTokens, ids.size() - begin);
      auto window = parts.classify(std::span<const uint32_t>(ids).subspan(begin, n));
      if (!window) return std::nullopt;
      classes.insert(classes.end(), window->begin(), window->end());
    }
    if (classes.size() != texts.size()) return std::nullopt;

    const std::string joined = assemble_punctuated_text(texts, classes, parts.labels);
    if (joined.find(kUnknownToken) != std::string::npos &&
        text.find(kUnknownToken) == std::string_view::npos) {
      return std::nullopt;
    }
    return postprocess_punctuation(joined, true);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace ardvex::onnx
