#include "app/check_helpers.hpp"

#include <algorithm>
#include <array>

#include "ardvex/common/utf8.hpp"
#include "serve/cli_error_text.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {
namespace {

constexpr std::size_t kCjkScanLimit = 4096;

bool is_cjk_ideograph(char32_t c) {
  return (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF);
}

}  // namespace

bool text_contains_cjk(std::string_view text) {
  std::size_t pos = 0;
  for (std::size_t seen = 0; pos < text.size() && seen < kCjkScanLimit; ++seen) {
    const Utf8Char c = decode_utf8_lossy(text, pos);
    if (is_cjk_ideograph(c.code_point)) return true;
    pos += std::max<std::size_t>(1, c.length);
  }
  return false;
}

bool is_image_file_path(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string extension = name.substr(dot + 1);
  if (!is_valid_utf8(extension)) return false;
  std::ranges::transform(extension, extension.begin(),
                         [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return std::ranges::find(kImageFileExtensions, extension) != kImageFileExtensions.end();
}

std::string migration_failure_message(std::string_view output) {
  if (auto line = extract_cli_error_line_from_text(output)) return *line;
  return std::string(translate_ui_key("settings.models_dir.migrate_failed"));
}

}  // namespace ardvex::desktop
