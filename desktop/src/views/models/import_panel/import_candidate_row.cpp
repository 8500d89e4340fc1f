#include "views/models/import_panel/import_candidate_row.hpp"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/import_ops/import_operations.hpp"
#include "app/update_frame.hpp"
#include "common/text_helpers.hpp"
#include "ui/palette.hpp"
#include "ui/qt_text.hpp"
#include "ui/widgets/ellipsis_label.hpp"
#include "ui/widgets/pill_badge.hpp"
#include "views/models/dialog_parts.hpp"

namespace ardvex::desktop {

QString import_candidate_details(const ImportCandidate& candidate) {
  QStringList parts;
  if (!candidate.quant.empty()) parts << to_qstring(candidate.quant);
  if (candidate.size_bytes > 0) parts << to_qstring(format_model_size(candidate.size_bytes));
  return parts.join(QStringLiteral(" · "));
}

ImportCandidateRow::ImportCandidateRow(UpdateFrame& frame, Kind kind, const std::string& gguf_path, QWidget* parent)
    : QWidget(parent),
      kind_(kind),
      status_pill_(new PillBadge),
      tick_(tick_box(to_qstring("import-cb-" + gguf_path))),
      source_pill_(new PillBadge),
      name_(new EllipsisLabel),
      details_(dialog_label(dlg::kSmallMuted)),
      reason_(dialog_label(dlg::kWarning)),
      action_(dialog_link(to_qstring((kind == Kind::Listed ? "import-later-" : "import-restore-") + gguf_path))),
      fade_(new QGraphicsOpacityEffect(this)) {
  setGraphicsEffect(fade_);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(kind == Kind::Listed ? 12 : 12);
  auto* details = new QVBoxLayout;
  details->setSpacing(0);
  name_->setProperty("ui", QString::fromLatin1(dlg::kBody));
  details->addWidget(name_);
  details->addWidget(details_);
  details->addWidget(reason_);
  details_->setWordWrap(false);
  if (kind == Kind::Listed) {
    row->addWidget(status_pill_);
    row->addWidget(tick_);
    row->addWidget(source_pill_);
  } else {
    status_pill_->hide();
    tick_->hide();
    source_pill_->hide();
  }
  row->addLayout(details, 1);
  row->addWidget(action_);
  const std::string path = gguf_path;
  QObject::connect(tick_, &QPushButton::clicked, tick_,
                   [&frame, path] { frame.update([&](Frame& f) { toggle_import_selection(f, path); }); });
  const bool dismiss = kind == Kind::Listed;
  QObject::connect(action_, &QPushButton::clicked, action_, [&frame, path, dismiss] {
    frame.update([&](Frame& f) { spawn_import_ignore_toggle(f, {path}, dismiss); });
  });
}

void ImportCandidateRow::render(const ImportCandidate& candidate, bool selected, bool busy) {
  const bool listed = kind_ == Kind::Listed;
  if (listed) {
    const bool imported = candidate.already_imported;
    const bool pill = imported || !candidate.importable;
    status_pill_->setVisible(pill);
    tick_->setVisible(!pill);
    if (pill)
      status_pill_->set(tr_key(imported ? "models.import.imported" : "models.import.skip"), role::panel_bg.pick(),
                        role::ink_muted.pick());
    set_ticked(tick_, selected);
    source_pill_->set(to_qstring(candidate.source), role::panel_bg.pick(), role::ink.pick());
  }
  name_->set_full_text(to_qstring(candidate.display_name));
  const QString details = import_candidate_details(candidate);
  show_text(details_, details);
  details_->setVisible(!details.isEmpty());
  const bool has_reason = listed && !candidate.importable && candidate.reject_reason;
  reason_->setVisible(has_reason);
  if (has_reason) show_text(reason_, to_qstring(*candidate.reject_reason));
  const bool ready = candidate.importable && !candidate.ignored && !candidate.already_imported;
  action_->setVisible(listed ? ready : true);
  show_text(action_, tr_key(listed ? "models.import.later" : "models.import.restore"));
  double opacity = 1.0;
  if (!listed) {
    opacity = busy ? 0.6 : 0.7;
  } else if (busy || !candidate.importable) {
    opacity = 0.6;
  }
  fade_->setOpacity(opacity);
}

}  // namespace ardvex::desktop
