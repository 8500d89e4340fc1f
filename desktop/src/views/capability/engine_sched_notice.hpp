// Why a transcription or OCR request has not started yet, from the engine's
// schedule: it is switching models, or busy with another kind of job, and
// where this request waits in its queue. Also the small muted line that
// shows such one-line notices.
#pragma once

#include <QLabel>
#include <optional>
#include <string>

#include "app/capability_kind.hpp"

namespace ardvex::desktop {

struct Desktop;

// Nothing while the engine is idle, runs this tab's own kind of job, or
// loads the model of a switch the workspace already shows.
std::optional<std::string> engine_sched_notice(const Desktop& desktop, CapabilityKind own);

// Styles `label` as a notice line.
QLabel* notice_text_line(QLabel* label);

}  // namespace ardvex::desktop
