// What stands between the workspace card's header and the tab body: the
// stopped-engine notice with Start, the degraded-engine notice with
// Restart, the CPU hint, the model gate and the failed model switch. Each widget hides itself while its condition does
// not hold.
#pragma once

#include <QFrame>
#include <QWidget>

#include "app/desktop.hpp"
#include "app/desktop_page.hpp"

class QLabel;
class QPushButton;

namespace ardvex::desktop {

class UpdateFrame;
class StatusDotRowWidget;
class DownloadWarningRow;

class EngineNotices : public QWidget {
  Q_OBJECT
 public:
  explicit EngineNotices(UpdateFrame& frame, QWidget* parent = nullptr);
  void render(const Desktop& desktop);

 private:
  void render_stopped(const EngineState& engine);
  void render_degraded(const EngineState& engine);

  StatusDotRowWidget* stopped_;
  QPushButton* start_;
  StatusDotRowWidget* degraded_;
  QPushButton* restart_;
  StatusDotRowWidget* restart_error_;
};

// Whether the CPU hint shows on `tab`.
bool shows_cpu_slow_hint(const Desktop& desktop, CapabilityTab tab);

class CpuSlowHint : public QWidget {
  Q_OBJECT
 public:
  explicit CpuSlowHint(QWidget* parent = nullptr);
  void render(const Desktop& desktop, CapabilityTab tab);

 private:
  QLabel* text_;
};

// The gate's two cards: the prompt (Download, Cancel) and the progress line.
// A download of the gate's model that failed shows its error above the
// buttons until it is dismissed or the next download starts; one that the
// pre-download check stopped shows the check's warning in their place.
class ModelGate : public QFrame {
  Q_OBJECT
 public:
  explicit ModelGate(UpdateFrame& frame, QWidget* parent = nullptr);
  void render(const Desktop& desktop, CapabilityTab tab);

 private:
  QLabel* title_;
  QLabel* body_;
  StatusDotRowWidget* error_;
  DownloadWarningRow* warning_;
  QWidget* buttons_;
  QLabel* progress_;
};

class SwitchErrorNotice : public QWidget {
  Q_OBJECT
 public:
  explicit SwitchErrorNotice(UpdateFrame& frame, QWidget* parent = nullptr);
  void render(const Desktop& desktop, CapabilityTab tab);

 private:
  StatusDotRowWidget* row_;
};

}  // namespace ardvex::desktop
