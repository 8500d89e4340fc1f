// One upload to the local engine: a multipart POST with the key header,
// the file's bytes streamed between the body's head and closing without a
// copy, its reply read whole whatever the status. Shared by the speech and OCR
// calls.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "serve/multipart_body.hpp"
#include "ui/ui_notice.hpp"

namespace ardvex::desktop {

// Where an upload goes and how the caller stops it.
struct UploadTarget {
  std::uint16_t port = 0;  // 0: the engine port
  // Set true to stop: the connection is closed so the engine drops the job.
  const std::atomic<bool>* stop = nullptr;
  // The engine on the port is not known to be ours: nothing is sent, the
  // call fails with it.
  std::optional<UiNotice> refused;
};

struct EngineReply {
  long status = 0;
  std::string body;
};

// The reply, or why there is none for the user; an empty notice when the
// caller stopped the upload.
std::expected<EngineReply, UiNotice> post_engine_upload(const UploadTarget& target, std::string_view path,
                                                           const MultipartBody& body,
                                                           std::string_view file_bytes,
                                                           std::chrono::seconds time_limit);

}  // namespace ardvex::desktop
