#include "engine/resolution/directory.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <system_error>

#include "ardvex/common/ascii.hpp"
#include "ardvex/common/log_text.hpp"
#include "ardvex/models/store_locate.hpp"

namespace ardvex::resolution {

namespace fs = std::filesystem;

namespace {

bool ends_with_ci(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  return equals_ignore_ascii_case(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace

std::optional<Category> parse_task_kind(std::string_view name) {
  if (name == "chat") return Category::Chat;
  if (name == "embed") return Category::Embed;
  if (name == "asr") return Category::Asr;
  if (name == "ocr") return Category::Ocr;
  return std::nullopt;
}

Category parse_model_category(std::string_view name) {
  if (name == "chat") return Category::Chat;
  if (name == "code_agent") return Category::CodeAgent;
  if (name == "embed") return Category::Embed;
  if (name == "ocr") return Category::Ocr;
  if (name == "asr") return Category::Asr;
  if (name == "translate") return Category::Translate;
  return Category::Other;
}

std::string_view task_display_label(Category category) {
  switch (category) {
    case Category::Chat:
      return "通用对话";
    case Category::CodeAgent:
      return "编程·Agent";
    case Category::Embed:
      return "嵌入检索";
    case Category::Ocr:
      return "OCR";
    case Category::Asr:
      return "语音识别";
    case Category::Translate:
      return "翻译";
    case Category::Other:
      break;
  }
  return "可用";
}

bool looks_like_path(std::string_view name) {
  return name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
         ends_with_ci(name, ".gguf");
}

std::optional<std::expected<ModelArgument, std::string>> resolve_path_argument(std::string_view name) {
  std::error_code ec;
  const fs::path path{std::string(name)};
  if (!name.empty() && fs::is_regular_file(path, ec)) {
    if (auto refused = models::gguf_file_refusal(path)) return std::unexpected(*refused);
    return ModelArgument{path};
  }
  if (looks_like_path(name))
    return std::unexpected(fmt::format(fmt::runtime(kModelFileMissing), log::shown_name(name)));
  return std::nullopt;
}

std::vector<bool> ModelDirectory::are_models_installed(std::span<const std::string> ids) const {
  std::vector<bool> out;
  out.reserve(ids.size());
  for (const std::string& id : ids) out.push_back(is_model_installed(id));
  return out;
}

}  // namespace ardvex::resolution
