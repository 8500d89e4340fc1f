#include "views/capability/engine_sched_notice.hpp"

#include <QLabel>
#include <string_view>

#include "app/desktop.hpp"
#include "ui/app_theme.hpp"
#include "ui/palette.hpp"
#include "ui/style_registry.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {
namespace {

QString notice_line_rules() {
  return QStringLiteral(
             "*[ui=\"notice-text-line\"] { font-size: %1px; color: %2; background: transparent; }\n")
      .arg(kTextXs)
      .arg(css(role::ink_muted));
}
const RegisterStyleFragment kNoticeLineStyle{StyleRank::Widget, "notice-text-line", notice_line_rules};

// Exact names only: "ASR" is another task.
std::string_view ability_key(std::string_view ability) {
  if (ability == "asr") return "cap.sched.ab.asr";
  if (ability == "ocr") return "cap.sched.ab.ocr";
  if (ability == "chat") return "cap.sched.ab.chat";
  if (ability == "embed") return "cap.sched.ab.embed";
  if (ability == "diarize") return "cap.sched.ab.diarize";
  return "cap.sched.ab.other";
}

}  // namespace

std::optional<std::string> engine_sched_notice(const Desktop& desktop, CapabilityKind own) {
  const EngineState& engine = desktop.engine;
  if (!engine.engine_sched || !engine.engine_sched->running) return std::nullopt;
  const EngineSchedView& sched = *engine.engine_sched;
  if (sched.loading) {
    // The workspace shows its own switch already.
    if (engine.pending_switch_capability == own && engine.pending_switch_model) return std::nullopt;
    return translate_ui_key_with_args("cap.sched.loading_to", {{"model", *sched.loading}});
  }
  if (!sched.current_ability) return std::nullopt;
  const std::string& ability = *sched.current_ability;
  if ((ability == "asr" && own == CapabilityKind::Asr) || (ability == "ocr" && own == CapabilityKind::Ocr))
    return std::nullopt;
  std::string text = translate_ui_key_with_args(
      "cap.sched.other_busy", {{"cap", std::string(translate_ui_key(ability_key(ability)))}});
  if (sched.queue_len && *sched.queue_len > 0)
    text +=
        " · " + translate_ui_key_with_args("cap.sched.queue_n", {{"n", std::to_string(*sched.queue_len)}});
  return text;
}

QLabel* notice_text_line(const QString& text, QWidget* parent) {
  auto* line = new QLabel(text, parent);
  line->setProperty("ui", QStringLiteral("notice-text-line"));
  return line;
}

}  // namespace ardvex::desktop
