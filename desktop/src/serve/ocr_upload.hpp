// OCR through the local engine: one file uploaded to /v1/ocr, the reply
// read as text and table segments with its markdown.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/ocr_segment.hpp"
#include "common/response_timings.hpp"
#include "serve/engine_upload.hpp"

namespace ardvex::desktop {

// The largest upload the engine's OCR route takes; a larger file is
// refused before it is read.
inline constexpr std::uintmax_t kOcrUploadLimit = 25u << 20;

struct OcrReply {
  std::optional<ResponseTimings> timings;
  std::vector<OcrSegment> segments;
  std::string markdown;
};

// The readable segments of a "segments" array, in reply order.
std::vector<OcrSegment> collect_ocr_segments(const nlohmann::json& segments);
// The reply's segments and markdown; nothing when it carries neither
// "segments" nor "text".
std::optional<OcrReply> read_ocr_reply(const nlohmann::json& reply);

std::expected<nlohmann::json, std::string> post_ocr_upload(const UploadTarget& target, const std::string& model,
                                                           const std::filesystem::path& file,
                                                           std::chrono::seconds time_limit);
std::expected<OcrReply, std::string> ocr_file(const std::filesystem::path& file, const std::string& model,
                                              const UploadTarget& target = {});

}  // namespace ardvex::desktop
