#include "serve/http/attachment.hpp"

#include <fmt/format.h>

#include <array>

#include "ardvex/common/ascii.hpp"
#include "ardvex/common/utf8.hpp"
#include "ardvex/records/text_utils.hpp"
#include "serve/http/request_image.hpp"

namespace ardvex::http {
namespace {

// Types whose content is text a model reads as written.
constexpr std::array<std::string_view, 12> kTextualApplicationTypes = {
    "application/json",     "application/xml",        "application/yaml",  "application/x-yaml",
    "application/toml",     "application/javascript", "application/x-sh",  "application/sql",
    "application/x-ndjson", "application/csv",        "application/x-tex", "application/markdown",
};

// Says nothing about the content, which then decides alone.
constexpr std::string_view kUndeclaredType = "application/octet-stream";

std::string bare_media_type(std::string_view declared) {
  std::string type = ascii_lower(declared.substr(0, declared.find(';')));
  while (!type.empty() && type.back() == ' ') type.pop_back();
  while (!type.empty() && type.front() == ' ') type.erase(type.begin());
  return type;
}

bool is_textual_type(std::string_view type) {
  if (type.starts_with("text/") || type.ends_with("+json") || type.ends_with("+xml")) return true;
  for (const std::string_view known : kTextualApplicationTypes) {
    if (type == known) return true;
  }
  return false;
}

// Plain text: valid UTF-8 without NUL or other control bytes than the
// usual white space.
bool is_plain_text(std::string_view bytes) {
  if (!ardvex::is_valid_utf8(bytes)) return false;
  for (const char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 && c != '\n' && c != '\r' && c != '\t' && c != '\f') return false;
  }
  return true;
}

std::string shown_name(const AttachedFile& file) {
  return file.name ? fmt::format("「{}」", *file.name) : std::string("文件");
}

}  // namespace

std::expected<AttachedFile, std::string> file_from_base64(std::string_view part, std::string_view data,
                                                          std::optional<std::string> name) {
  AttachedFile file{std::string(part), std::move(name), std::nullopt, {}};
  std::string_view payload = data;
  if (data.starts_with("data:")) {
    const auto url = split_data_url(data);
    if (!url || !url->base64) {
      return std::unexpected(fmt::format("{} 的文件须为 data:<类型>;base64,<内容> 形式的 base64 数据", part));
    }
    if (!url->media_type.empty()) file.media_type = std::string(url->media_type);
    payload = url->payload;
  }
  auto bytes = decode_base64_strict(records::strip_base64_whitespace(payload));
  if (!bytes) return std::unexpected(fmt::format("{} 的文件不是有效的 base64：{}", part, bytes.error()));
  file.bytes = std::move(*bytes);
  return file;
}

std::expected<std::string, std::string> attached_file_text(const AttachedFile& file) {
  if (file.media_type) {
    const std::string type = bare_media_type(*file.media_type);
    if (!type.empty() && type != kUndeclaredType && !is_textual_type(type)) {
      return std::unexpected(
          fmt::format("{} 不受支持：{}的类型为 {}，只能读取纯文本文件（PDF、图片等请先转换为文本）",
                      file.part, shown_name(file), type));
    }
  }
  if (!is_plain_text(file.bytes)) {
    return std::unexpected(
        fmt::format("{} 不受支持：{}不是 UTF-8 纯文本，只能读取纯文本文件", file.part, shown_name(file)));
  }
  if (!file.name) return file.bytes;
  return fmt::format("[{}]\n{}", *file.name, file.bytes);
}

void append_part_text(std::string& content, std::string_view text) {
  if (!content.empty()) content += '\n';
  content += text;
}

std::string file_reference_refusal(std::string_view part, std::string_view member) {
  return fmt::format("{} 的 {} 不受支持：服务不保存也不下载文件，请以 base64 内联文件内容", part, member);
}

std::string file_missing_refusal(std::string_view part, std::string_view member) {
  return fmt::format("{} 缺少 {}：请以 base64 内联文件内容", part, member);
}

}  // namespace ardvex::http
