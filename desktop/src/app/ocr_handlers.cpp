#include "app/ocr_handlers.hpp"

#include "ui/ui_text.hpp"

namespace ardvex::desktop {
namespace {

std::string path_text(const std::filesystem::path& path) {
  return path.string();
}

void stop_busy(Desktop& d) {
  d.workspace.ocr_busy = false;
  d.workspace.ocr_started_at.reset();
  // What the engine was busy with meant this run; a read still in flight
  // would keep its note up after the text is shown.
  if (!d.workspace.transcribing) d.engine.engine_sched.reset();
}

}  // namespace

void abandon_ocr_pick(Frame& frame) {
  stop_busy(frame.state());
  frame.rerender();
}

void refuse_ocr_file(Frame& frame, const std::filesystem::path& path) {
  WorkspaceState& w = frame.state().workspace;
  w.ocr_source_path = path_text(path);
  w.ocr_markdown.clear();
  w.ocr_blocks = {OcrSegment{OcrSegment::Kind::Text, std::string(translate_ui_key("cap.ocr.not_image"))}};
  w.ocr_timings.reset();
  stop_busy(frame.state());
  frame.rerender();
}

bool begin_ocr_run(Frame& frame, std::uint64_t generation, const std::filesystem::path& path) {
  WorkspaceState& w = frame.state().workspace;
  if (w.ocr_generation != generation) return false;
  w.ocr_source_path = path_text(path);
  w.ocr_blocks.clear();
  w.ocr_markdown.clear();
  w.ocr_timings.reset();
  w.ocr_busy = true;
  w.ocr_started_at = frame.host().now();
  frame.rerender();
  return true;
}

bool tick_ocr_elapsed(Frame& frame, std::uint64_t generation) {
  const WorkspaceState& w = frame.state().workspace;
  if (w.ocr_generation != generation || !w.ocr_busy) return false;
  frame.rerender();
  return true;
}

std::optional<std::string> finish_ocr_run(Frame& frame, std::uint64_t generation,
                                          const std::expected<OcrReply, std::string>& reply) {
  WorkspaceState& w = frame.state().workspace;
  if (w.ocr_generation != generation) return std::nullopt;
  stop_busy(frame.state());
  frame.rerender();
  if (!reply) {
    w.ocr_blocks = {OcrSegment{OcrSegment::Kind::Text, "⚠ " + reply.error()}};
    w.ocr_markdown.clear();
    w.ocr_timings.reset();
    return std::nullopt;
  }
  w.ocr_blocks = reply->segments;
  w.ocr_markdown = reply->markdown;
  w.ocr_timings = reply->timings;
  return w.ocr_markdown;
}

void cancel_ocr_run(Frame& frame) {
  WorkspaceState& w = frame.state().workspace;
  ++w.ocr_generation;
  w.ocr_stop.request();
  stop_busy(frame.state());
  frame.rerender();
}

}  // namespace ardvex::desktop
