#include "engine/resolution/fetch_display.hpp"

namespace ardvex::resolution {
namespace {

constexpr std::string_view kVerifying = "🔍 校验中（完整性校验，请稍候）…";

}  // namespace

FetchDisplay fetch_display_on(cli::ProgressDisplay& display, bool show_progress) {
  FetchDisplay shown;
  shown.reporter.transfer_notice = [&display](std::string_view text) { display.notice(text); };
  shown.ended = [&display] { display.finish(); };
  if (!show_progress) return shown;
  shown.reporter.transfer_progress = [&display](const models::TransferProgress& at) {
    display.update(at.done, at.total, at.fetched());
  };
  shown.reporter.verifying = [&display] { display.status(kVerifying); };
  return shown;
}

}  // namespace ardvex::resolution
