// The small controls the capability tabs share: the bordered Copy button of
// a result, the borderless copy button under a chat message, the chip of
// Clear and of the conversation toolbar, the bold section label, the
// primary action button and the one-line speed readouts. Each is built once
// and brought in line with the state by its render call.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <optional>
#include <string>

#include "common/response_timings.hpp"
#include "ui/widgets/plain_widgets.hpp"

namespace ardvex::desktop {

struct Desktop;

// "Copy", or "Copied" while the copied mark is on `objectName()`.
class CopyButton : public QPushButton {
  Q_OBJECT
 public:
  enum class Look { Bordered, Message };
  CopyButton(const QString& element_id, Look look, QWidget* parent = nullptr);
  void render(const Desktop& desktop);

 private:
  Look look_;
};

// The Clear chip and the chips of the conversation toolbar. A busy chip is
// dimmed and ignores clicks.
class ChipButton : public QPushButton {
  Q_OBJECT
 public:
  explicit ChipButton(const QString& element_id, QWidget* parent = nullptr);
  void set(const QString& label, bool busy = false);
};

QLabel* section_label(const QString& text, QWidget* parent = nullptr);

// The gradient button of a tab's main action (Translate, Send, Stop).
QPushButton* primary_action_button(const QString& element_id, QWidget* parent = nullptr);

// "· 42 tok/s (writing) · first token 0.3s", or empty when there is nothing
// to show. `throughput` is the form of embedding work.
QString speed_readout_text(const std::optional<ResponseTimings>& timings, bool throughput = false);

// The readout line; hidden while it has no text.
class SpeedReadouts : public QLabel {
  Q_OBJECT
 public:
  explicit SpeedReadouts(QWidget* parent = nullptr);
  void set(const std::optional<ResponseTimings>& timings, bool shown, bool throughput = false);
};

}  // namespace ardvex::desktop
