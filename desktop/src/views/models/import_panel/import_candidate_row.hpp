// One candidate of the import panel: its status (imported, a tick box, or
// not importable), the tool it came from, its name with quant and size (and
// the reason it cannot be imported), and "Not now" while it is ready. A
// dismissed candidate's row shows the details and "Restore" instead.
#pragma once

#include <QWidget>

#include "serve/cli_reply.hpp"

class QLabel;
class QPushButton;
class QGraphicsOpacityEffect;

namespace ardvex::desktop {

class UpdateFrame;
class EllipsisLabel;
class PillBadge;

// The details text of a candidate: quant and size joined by " · ".
QString import_candidate_details(const ImportCandidate& candidate);

class ImportCandidateRow : public QWidget {
  Q_OBJECT
 public:
  enum class Kind { Listed, Dismissed };
  ImportCandidateRow(UpdateFrame& frame, Kind kind, const std::string& gguf_path, QWidget* parent = nullptr);
  void render(const ImportCandidate& candidate, bool selected, bool busy);

 private:
  Kind kind_;
  PillBadge* status_pill_;
  QPushButton* tick_;
  PillBadge* source_pill_;
  EllipsisLabel* name_;
  QLabel* details_;
  QLabel* reason_;
  QPushButton* action_;  // "Not now" or "Restore"
  QGraphicsOpacityEffect* fade_;
};

}  // namespace ardvex::desktop
