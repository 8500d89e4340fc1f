// POST /v1/ocr: the text of an uploaded image read by a local OCR model (an
// ONNX detection and recognition pipeline or a vision-language model), as
// plain text, as text with HTML tables, and as typed segments.
#pragma once

#include <cpp-httplib/httplib.h>

#include <nlohmann/json.hpp>

#include "serve/http/api_state.hpp"

namespace ardvex::http {

void handle_ocr(const ApiState& state, const httplib::Request& req, httplib::Response& res);

// The answer body for the blocks read from a model's raw output:
// {"markdown","model","segments","text","timings"}.
nlohmann::json ocr_answer(const ApiState& state, const serve::RecognitionReply& result);

}  // namespace ardvex::http
