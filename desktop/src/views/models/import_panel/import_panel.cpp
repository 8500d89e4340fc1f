#include "views/models/import_panel/import_panel.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/import_ops/import_operations.hpp"
#include "app/update_frame.hpp"
#include "common/text_helpers.hpp"
#include "ui/qt_text.hpp"
#include "ui/widgets/keyed_rows.hpp"
#include "ui/widgets/primary_button.hpp"
#include "ui/widgets/status_dot_row.hpp"
#include "views/models/dialog_parts.hpp"
#include "views/models/import_panel/import_candidate_row.hpp"

namespace ardvex::desktop {

namespace {
constexpr int kImportCardWidth = 560;
constexpr int kListMaxHeight = 360;
const QString kFoldIgnored = QStringLiteral("fold-ignored");
const QString kFoldRejected = QStringLiteral("fold-rejected");

const ImportCandidate* find_candidate(const Desktop& desktop, const std::string& path) {
  for (const ImportCandidate& c : desktop.imports.import_candidates)
    if (c.gguf_path == path) return &c;
  return nullptr;
}

QString progress_text(const ImportState& imports) {
  const auto [i, n] = *imports.import_file_position;
  UiTextArgs args{{"i", std::to_string(i)}, {"n", std::to_string(n)}};
  if (!imports.import_progress)
    return tr_key(imports.import_copying ? "models.import.progress_copy_start" : "models.import.progress_start", args);
  args.emplace_back("pct", imports.import_progress->first);
  args.emplace_back("speed", imports.import_progress->second);
  return tr_key(imports.import_copying ? "models.import.progress_copy" : "models.import.progress", args);
}

}  // namespace

ImportPanel::ImportPanel(UpdateFrame& frame, QWidget* parent)
    : ModalOverlay(QStringLiteral("import-scrim"), QStringLiteral("import-modal-card"), kImportCardWidth, parent),
      frame_(frame),
      title_(dialog_label(dlg::kTitle)),
      hint_(dialog_label(dlg::kSubtitle)),
      busy_label_(dialog_label(dlg::kSmallMuted)),
      busy_browse_(dialog_label(dlg::kSmallMuted)),
      rescan_(dialog_link(QStringLiteral("import-rescan"))),
      browse_(dialog_link(QStringLiteral("import-browse"))),
      error_row_(new StatusDotRowWidget),
      done_(dialog_label(dlg::kAccent)),
      empty_(dialog_label(dlg::kMuted)),
      list_scroll_(new QScrollArea),
      rows_(new KeyedRows([this](const QString& key) { return build_row(key); })),
      confirm_(new QWidget),
      confirm_text_(dialog_label(dlg::kWarning)),
      move_go_(new QPushButton),
      move_no_(dialog_link(QStringLiteral("import-move-no"), dlg::kMuted)),
      delete_source_(tick_box(QStringLiteral("import-del-src"))),
      delete_source_label_(dialog_label(dlg::kSmallMuted)),
      ignore_all_(dialog_secondary_button(QStringLiteral("import-ignore-all"))),
      progress_row_(new QWidget),
      progress_(dialog_label(dlg::kMuted)),
      cancel_(dialog_secondary_button(QStringLiteral("import-cancel"))),
      import_do_(new ActionButton(QStringLiteral("import-do"))) {
  QVBoxLayout* column = body();
  column->setSpacing(12);

  auto* header = new QHBoxLayout;
  header->setSpacing(10);
  auto* heading = new QVBoxLayout;
  heading->setSpacing(2);
  heading->addWidget(title_);
  heading->addWidget(hint_);
  header->addLayout(heading, 1);
  auto* close = dialog_close_button(QStringLiteral("import-modal-close"));
  header->addWidget(close, 0, Qt::AlignTop);
  column->addLayout(header);

  auto* toolbar = new QHBoxLayout;
  toolbar->setSpacing(12);
  busy_browse_->setProperty("dimmed", true);
  for (QWidget* w : std::initializer_list<QWidget*>{busy_label_, busy_browse_, rescan_, browse_}) toolbar->addWidget(w);
  toolbar->addStretch(1);
  column->addLayout(toolbar);

  column->addWidget(error_row_);
  column->addWidget(done_);
  column->addWidget(empty_);
  list_scroll_->setObjectName(QStringLiteral("import-candidates-scroll"));
  list_scroll_->setProperty("ui", QStringLiteral("modal-scroll"));
  list_scroll_->setFrameShape(QFrame::NoFrame);
  list_scroll_->setWidgetResizable(true);
  list_scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  rows_->setProperty("ui", QStringLiteral("modal-content"));
  rows_->set_spacing(8);
  list_scroll_->setWidget(rows_);
  column->addWidget(list_scroll_);

  auto* confirm_column = new QVBoxLayout(confirm_);
  confirm_column->setContentsMargins(0, 0, 0, 0);
  confirm_column->setSpacing(8);
  confirm_text_->setProperty("ui", QString::fromLatin1(dlg::kWarning));
  confirm_column->addWidget(confirm_text_);
  auto* confirm_row = new QHBoxLayout;
  confirm_row->setSpacing(12);
  move_go_->setObjectName(QStringLiteral("import-move-go"));
  gradient_primary_button(move_go_);
  confirm_row->addWidget(move_go_);
  confirm_row->addWidget(move_no_);
  confirm_row->addStretch(1);
  confirm_column->addLayout(confirm_row);
  column->addWidget(confirm_);

  auto* footer = new QHBoxLayout;
  footer->setSpacing(12);
  footer->addWidget(delete_source_);
  footer->addWidget(delete_source_label_, 1);
  footer->addWidget(ignore_all_);
  auto* progress_layout = new QHBoxLayout(progress_row_);
  progress_layout->setContentsMargins(0, 0, 0, 0);
  progress_layout->setSpacing(8);
  progress_->setWordWrap(false);
  progress_layout->addWidget(progress_);
  progress_layout->addWidget(cancel_);
  footer->addWidget(progress_row_);
  footer->addWidget(import_do_);
  column->addLayout(footer);

  connect(this, &ModalOverlay::scrim_pressed, this, [&frame] { frame.update(close_import_panel_if_open); });
  on_click(close, frame, close_import_panel_if_open);
  on_click(rescan_, frame, start_import_scan);
  on_click(browse_, frame, browse_import_files);
  on_click(move_go_, frame, confirm_import_move);
  on_click(move_no_, frame, close_import_move_confirm);
  on_click(delete_source_, frame, toggle_import_delete_source);
  on_click(ignore_all_, frame, [](Frame& f) {
    spawn_import_ignore_toggle(f, offered_import_paths(f.state().imports.import_candidates), true);
  });
  on_click(cancel_, frame, cancel_model_import);
  on_click(import_do_->button(), frame, import_selected_models);
}

QWidget* ImportPanel::build_row(const QString& key) {
  if (key == kFoldIgnored || key == kFoldRejected) {
    const bool ignored = key == kFoldIgnored;
    auto* fold = dialog_link(QStringLiteral("import-") + key);
    on_click(fold, frame_, [ignored](Frame& f) {
      ImportState& imports = f.state().imports;
      bool& expanded = ignored ? imports.import_ignored_expanded : imports.import_rejected_expanded;
      expanded = !expanded;
      f.rerender();
    });
    return fold;
  }
  const bool dismissed = key.startsWith(QStringLiteral("ign:"));
  const std::string path = key.mid(4).toStdString();
  return new ImportCandidateRow(frame_, dismissed ? ImportCandidateRow::Kind::Dismissed : ImportCandidateRow::Kind::Listed,
                                path);
}

void ImportPanel::fit_content() {
  QLayout* list = rows_->layout();
  list->activate();
  const int list_width = kImportCardWidth - 2 * 20;
  const int list_height =
      list->hasHeightForWidth() ? list->totalHeightForWidth(list_width) : list->totalSizeHint().height();
  list_scroll_->setFixedHeight(std::min(kListMaxHeight, list_height));
}

void ImportPanel::render(const Desktop& desktop) {
  const ImportState& imports = desktop.imports;
  const bool busy = imports.import_busy;
  show_text(title_, tr_key("models.import.title"));
  show_text(hint_, tr_key("models.import.modal_hint"));

  busy_label_->setVisible(busy);
  busy_browse_->setVisible(busy);
  rescan_->setVisible(!busy);
  browse_->setVisible(!busy);
  show_text(busy_label_, tr_key("models.import.scanning"));
  show_text(busy_browse_, QStringLiteral("📂 ") + tr_key("models.import.browse"));
  show_text(rescan_, QStringLiteral("↻ ") + tr_key("models.import.rescan"));
  show_text(browse_, QStringLiteral("📂 ") + tr_key("models.import.browse"));

  error_row_->setVisible(imports.import_error.has_value());
  if (imports.import_error) {
    StatusDotRow row = StatusDotRow{}.with_detail(to_qstring(*imports.import_error));
    row.title = tr_key("models.import.err");
    row.error = true;
    row.with_dismiss(QStringLiteral("import-err-dismiss"), [this] { frame_.update(dismiss_import_error); });
    error_row_->set(std::move(row));
  }
  done_->setVisible(imports.import_done_count.has_value());
  if (imports.import_done_count)
    show_text(done_, tr_key("models.import.done", {{"n", std::to_string(*imports.import_done_count)}}));

  const auto& candidates = imports.import_candidates;
  empty_->setVisible(candidates.empty());
  list_scroll_->setVisible(!candidates.empty());
  if (candidates.empty()) show_text(empty_, tr_key(busy ? "models.import.scanning" : "models.import.none"));
  const ImportCounts counts = count_import_candidates(candidates);
  QStringList keys;
  for (const ImportCandidate& c : candidates)
    if (c.importable && !c.ignored) keys << QStringLiteral("lst:") + to_qstring(c.gguf_path);
  if (counts.dismissed > 0) {
    keys << kFoldIgnored;
    if (imports.import_ignored_expanded)
      for (const ImportCandidate& c : candidates)
        if (c.importable && c.ignored) keys << QStringLiteral("ign:") + to_qstring(c.gguf_path);
  }
  if (counts.rejected > 0) {
    keys << kFoldRejected;
    if (imports.import_rejected_expanded)
      for (const ImportCandidate& c : candidates)
        if (!c.importable) keys << QStringLiteral("rej:") + to_qstring(c.gguf_path);
  }
  rows_->set_keys(keys);
  for (const QString& key : keys) {
    if (key == kFoldIgnored || key == kFoldRejected) {
      const bool ignored = key == kFoldIgnored;
      const bool expanded = ignored ? imports.import_ignored_expanded : imports.import_rejected_expanded;
      const std::size_t n = ignored ? counts.dismissed : counts.rejected;
      show_text(rows_->row_as<QPushButton>(key),
                QString(expanded ? QStringLiteral("▾  ") : QStringLiteral("▸  ")) +
                    tr_key(ignored ? "models.import.ignored_n" : "models.import.rejected_n",
                           {{"n", std::to_string(n)}}));
      continue;
    }
    const std::string path = key.mid(4).toStdString();
    if (const ImportCandidate* c = find_candidate(desktop, path))
      rows_->row_as<ImportCandidateRow>(key)->render(*c, imports.import_selection.contains(path), busy);
  }

  const auto selection = importable_selected_paths(imports.import_selection, candidates);
  const bool confirming = imports.import_move_confirm && !selection.empty();
  confirm_->setVisible(confirming);
  if (confirming) {
    const std::string size = format_model_size(import_selection_bytes(candidates, selection));
    show_text(confirm_text_,
              tr_key("models.import.move_confirm", {{"n", std::to_string(selection.size())}, {"size", size}}));
    show_text(move_go_, tr_key("models.import.move_go"));
    show_text(move_no_, tr_key("models.cancel"));
  }

  set_ticked(delete_source_, imports.import_move_source);
  show_text(delete_source_label_, tr_key("models.import.delete_source_opt"));
  ignore_all_->setVisible(!busy && counts.ready > 0);
  show_text(ignore_all_, tr_key("models.import.ignore_all"));
  const bool running = imports.import_file_position.has_value();
  progress_row_->setVisible(running);
  import_do_->setVisible(!running);
  if (running) {
    show_text(progress_, progress_text(imports));
    show_text(cancel_, tr_key("models.cancel"));
  } else if (busy) {
    import_do_->set(tr_key("models.import.importing"), false);
  } else {
    import_do_->set(tr_key("models.import.do", {{"n", std::to_string(selection.size())}}), !selection.empty());
  }
  fit();
}

}  // namespace ardvex::desktop
