#include "serve/ocr.hpp"

#include <fmt/format.h>

#include <chrono>

#include "ardvex/models/model_lookup.hpp"
#include "ardvex/protocol/ocr_output.hpp"
#include "ardvex/records/ocr_segment.hpp"
#include "serve/http/error.hpp"
#include "serve/http/reply_wait.hpp"
#include "serve/http/request_image.hpp"
#include "serve/http/route_helpers.hpp"
#include "serve/http/upload_form.hpp"
#include "serve/worker/queue.hpp"
#include "serve/worker/state.hpp"

namespace ardvex::http {
namespace {

constexpr std::string_view kNoImage = "缺少 file 字段（图片）或为空";
constexpr std::string_view kNotOcrModel =
    "模型 {} 属「{}」域、非 OCR 模型；图像识别请用 OCR 模型（如 GLM-OCR）";
constexpr std::string_view kNoResult = "推理后端异常退出，无识别结果";

std::vector<protocol::OcrBlock> blocks_of(const serve::RecognitionReply& result) {
  // An ONNX pipeline answers plain text, whatever markup it happens to read.
  if (models::catalog_model_is_onnx_ocr(result.model)) return protocol::ocr_text_to_blocks(result.text);
  if (result.architecture) {
    return protocol::postprocess_ocr_output(result.text,
                                            protocol::detect_ocr_model_kind(*result.architecture));
  }
  return protocol::postprocess_ocr_output_auto(result.text);
}

}  // namespace

nlohmann::json ocr_answer(const ApiState& state, const serve::RecognitionReply& result) {
  const auto blocks = blocks_of(result);
  std::vector<records::ocr::ApiSegment> segments;
  for (protocol::OcrPart& part : protocol::ocr_blocks_to_parts(blocks)) {
    if (part.is_table) {
      segments.emplace_back(records::ocr::TableSegment{std::move(part.content)});
    } else {
      segments.emplace_back(records::ocr::TextSegment{std::move(part.content)});
    }
  }
  return {{"markdown", protocol::join_ocr_blocks_html(blocks)},
          {"model", canonical_model_id(*state.directory, result.model)},
          {"segments", records::ocr::segments_to_json(segments)},
          {"text", protocol::join_ocr_blocks(blocks)},
          {"timings", serve::generation_timings_json(result.timings)}};
}

void handle_ocr(const ApiState& state, const httplib::Request& req, httplib::Response& res) {
  auto form = read_upload_form(req, res);
  if (!form) return;
  if (!form->file_bytes || form->file_bytes->empty()) return openai_error_response(res, 400, kNoImage);
  auto image = prepare_request_image(std::move(*form->file_bytes));
  form->file_bytes.reset();
  if (!image) return image_error_response(res, image.error());
  if (form->model) {
    if (auto entry = state.directory->find_catalog_model(*form->model);
        entry && entry->category != resolution::Category::Ocr) {
      return openai_error_response(res, 400,
                                   fmt::format(fmt::runtime(kNotOcrModel), entry->id,
                                               resolution::task_display_label(entry->category)));
    }
  }
  const auto [max_tokens, n_ctx] = resolution::resolve_ocr_asr_generation_params(
      *state.directory, state.settings.get(), form->model, false);

  auto [reply, answer] = serve::make_oneshot<serve::WorkerReply<serve::RecognitionReply>>();
  serve::OcrJob job;
  job.image.assign(image->begin(), image->end());
  image->clear();
  job.model = form->model;
  job.max_output_tokens = max_tokens;
  job.n_ctx = n_ctx;
  job.reply = std::move(reply);
  serve::JobSender jobs = state.jobs;
  if (auto queued = serve::enqueue_job(jobs, std::move(job)); !queued) {
    return queue_refusal_response(res, queued.error().status, queued.error().message);
  }

  const auto deadline = serve::ability_deadline_secs("ocr");
  std::optional<serve::WorkerReply<serve::RecognitionReply>> item;
  const auto status =
      serve::wait_for_reply(answer, std::chrono::seconds(deadline.value()), req.is_connection_closed, item);
  // Nobody to answer; the dropped receiver stops the read between its batches of lines.
  if (status == serve::ReplyWait::ClientLeft) return;
  if (status == serve::ReplyWait::Timeout) return openai_error_response(res, 504, kDeadlinePassedText);
  if (status == serve::ReplyWait::Closed) return openai_error_response(res, 500, kNoResult);
  if (!*item) return openai_error_response(res, item->error().bad_request ? 400 : 500, item->error().message);
  json_response(res, 200, ocr_answer(state, **item));
}

}  // namespace ardvex::http
