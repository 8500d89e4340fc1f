// Why a transcription or OCR request waits: the engine is busy with another
// ability (and where the request stands in its queue), or it is switching
// to another model. Composed from the scheduler reading that the poll keeps
// in `Desktop` while such a run is under way; drawn as one small muted line.
#pragma once

#include <QString>
#include <optional>
#include <string>

#include "app/capability_kind.hpp"

class QLabel;
class QWidget;

namespace ardvex::desktop {

struct Desktop;

// The notice for the tab of `own` (asr or ocr) in the current language.
std::optional<std::string> engine_sched_notice(const Desktop& desktop, CapabilityKind own);

// A single line of small muted text.
QLabel* notice_text_line(const QString& text, QWidget* parent = nullptr);

}  // namespace ardvex::desktop
