#include "views/capability/engine_sched_notice.hpp"

#include <fmt/format.h>

#include "app/desktop.hpp"
#include "ui/app_theme.hpp"
#include "ui/hover.hpp"
#include "ui/palette.hpp"
#include "ui/style_registry.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {
namespace {

QString notice_line_rules() {
  return QStringLiteral("*[ui=\"notice-line\"] { font-size: %1px; color: %2; }\n")
      .arg(QString::number(kRemPx * 3 / 4), css(role::ink_muted));
}
const RegisterStyleFragment kNoticeLineStyle{StyleRank::Page, "notice-line", notice_line_rules};

std::string_view ability_key(const std::string& ability) {
  if (ability == "asr") return "cap.sched.ab.asr";
  if (ability == "ocr") return "cap.sched.ab.ocr";
  if (ability == "chat") return "cap.sched.ab.chat";
  if (ability == "embed") return "cap.sched.ab.embed";
  if (ability == "diarize") return "cap.sched.ab.diarize";
  return "cap.sched.ab.other";
}

}  // namespace

std::optional<std::string> engine_sched_notice(const Desktop& desktop, CapabilityKind own) {
  const auto& sched = desktop.engine.engine_sched;
  if (!sched || !sched->running) return std::nullopt;
  if (sched->loading) {
    if (desktop.engine.pending_switch_capability == own && desktop.engine.pending_switch_model)
      return std::nullopt;
    return translate_ui_key_with_args("cap.sched.loading_to", {{"model", *sched->loading}});
  }
  if (!sched->current_ability) return std::nullopt;
  const std::string& ability = *sched->current_ability;
  if ((ability == "asr" && own == CapabilityKind::Asr) || (ability == "ocr" && own == CapabilityKind::Ocr))
    return std::nullopt;
  std::string text = translate_ui_key_with_args(
      "cap.sched.other_busy", {{"cap", std::string(translate_ui_key(ability_key(ability)))}});
  if (sched->queue_len && *sched->queue_len > 0) {
    text += " · " +
            translate_ui_key_with_args("cap.sched.queue_n", {{"n", fmt::format("{}", *sched->queue_len)}});
  }
  return text;
}

QLabel* notice_text_line(QLabel* label) {
  set_style_property(label, "ui", QStringLiteral("notice-line"));
  label->setWordWrap(true);
  return label;
}

}  // namespace ardvex::desktop
