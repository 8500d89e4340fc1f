// The update handlers of an OCR run: the accepted image, the elapsed-time
// tick, the result and the cancel button. A result carries the run's
// generation and is dropped once `ocr_generation` moved on.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "app/update_frame.hpp"
#include "serve/ocr_upload.hpp"

namespace ardvex::desktop {

// The dialog closed without a file: the previous result stays.
void abandon_ocr_pick(Frame& frame);
// A file that is not an image: one message block, no request.
void refuse_ocr_file(Frame& frame, const std::filesystem::path& path);
// The image goes to the engine: the old result is emptied and the elapsed
// time starts. False when the run is no longer current.
bool begin_ocr_run(Frame& frame, std::uint64_t generation, const std::filesystem::path& path);
// Redraws the elapsed seconds; false once the run ended or was replaced,
// which stops the ticker.
bool tick_ocr_elapsed(Frame& frame, std::uint64_t generation);
// The markdown to record on success, nothing otherwise or when stale.
std::optional<std::string> finish_ocr_run(Frame& frame, std::uint64_t generation,
                                          const std::expected<OcrReply, std::string>& reply);
// Stop: the request is closed and its outcome dropped.
void cancel_ocr_run(Frame& frame);

}  // namespace ardvex::desktop
