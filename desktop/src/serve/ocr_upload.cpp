#include "serve/ocr_upload.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

#include "ardvex/common/utf8.hpp"
#include "serve/account_queries.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {
namespace {

constexpr std::chrono::seconds kOcrLimit{600};

std::string read_failure(const std::string& reason) {
  return translate_ui_key_with_args("serve.err.read_file", {{"e", reason}});
}

std::expected<std::string, std::string> read_upload_file(const std::filesystem::path& file) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) return std::unexpected(read_failure(ec.message()));
  if (size > kOcrUploadLimit) return std::unexpected(ui_text("serve.err.file_too_large"));
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(read_failure(std::generic_category().message(errno)));
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return std::unexpected(read_failure(std::generic_category().message(errno)));
  std::string out = std::move(bytes).str();
  // The file may have grown since it was measured.
  if (out.size() > kOcrUploadLimit) return std::unexpected(ui_text("serve.err.file_too_large"));
  return out;
}

}  // namespace

std::vector<OcrSegment> collect_ocr_segments(const nlohmann::json& segments) {
  std::vector<OcrSegment> out;
  for (const auto& element : segments) {
    if (auto segment = parse_ocr_segment(element)) out.push_back(std::move(*segment));
  }
  return out;
}

std::optional<OcrReply> read_ocr_reply(const nlohmann::json& reply) {
  if (!reply.is_object()) return std::nullopt;
  OcrReply out;
  out.timings = parse_response_timings(reply);
  if (const auto it = reply.find("markdown"); it != reply.end() && it->is_string()) out.markdown = it->get<std::string>();
  if (const auto it = reply.find("segments"); it != reply.end() && it->is_array()) {
    out.segments = collect_ocr_segments(*it);
    return out;
  }
  if (const auto it = reply.find("text"); it != reply.end() && it->is_string()) {
    out.segments.push_back(OcrSegment{OcrSegment::Kind::Text, it->get<std::string>()});
    if (out.markdown.empty()) out.markdown = it->get<std::string>();
    return out;
  }
  return std::nullopt;
}

std::expected<nlohmann::json, std::string> post_ocr_upload(const UploadTarget& target, const std::string& model,
                                                           const std::filesystem::path& file,
                                                           std::chrono::seconds time_limit) {
  auto bytes = read_upload_file(file);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  const std::string name = file.filename().string();
  const std::vector<MultipartField> fields = {{"model", model}};
  const MultipartBody body = build_multipart_body(fields, is_valid_utf8(name) && !name.empty() ? name : "file", *bytes);
  auto reply = post_engine_upload(target, "/v1/ocr", body, *bytes, time_limit);
  if (!reply) return std::unexpected(reply.error().text());
  if (reply->status >= 400) {
    return std::unexpected(engine_http_error(static_cast<std::uint16_t>(reply->status), reply->body).message.text());
  }
  auto json = nlohmann::json::parse(reply->body, nullptr, false);
  if (json.is_discarded()) return std::unexpected(ui_text("serve.err.bad_response"));
  return json;
}

std::expected<OcrReply, std::string> ocr_file(const std::filesystem::path& file, const std::string& model,
                                              const UploadTarget& target) {
  auto json = post_ocr_upload(target, model, file, kOcrLimit);
  if (!json) return std::unexpected(std::move(json.error()));
  auto reply = read_ocr_reply(*json);
  if (!reply) return std::unexpected(ui_text("serve.err.bad_response"));
  return std::move(*reply);
}

}  // namespace ardvex::desktop
