#include "views/search/kb_search_section.hpp"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "app/capability_workspace.hpp"
#include "app/kb_operations.hpp"
#include "app/kb_texts.hpp"
#include "common/text_helpers.hpp"
#include "app/update_frame.hpp"
#include "ardvex/common/utf8.hpp"
#include "ui/app_theme.hpp"
#include "ui/hover.hpp"
#include "ui/palette.hpp"
#include "ui/qt_text.hpp"
#include "ui/widgets/ellipsis_label.hpp"
#include "ui/widgets/flow_layout.hpp"
#include "ui/widgets/keyed_rows.hpp"
#include "ui/widgets/pill_badge.hpp"
#include "ui/widgets/status_dot_row.hpp"
#include "views/capability/workspace_controls.hpp"
#include "views/search/kb_widgets.hpp"
#include "views/state_inputs.hpp"

namespace ardvex::desktop {

namespace {

std::vector<const KbListEntryView*> ready_bases(const Desktop& desktop) {
  std::vector<const KbListEntryView*> ready;
  for (const KbListEntryView& entry : desktop.kb.kb_list)
    if (kb_is_ready(entry)) ready.push_back(&entry);
  return ready;
}

// One hit: a card that opens its file when clicked.
class KbHitCard : public QFrame {
 public:
  KbHitCard(UpdateFrame& frame, std::size_t position)
      : frame_(frame),
        position_(position),
        file_(ellipsis_text_full_width(QString())),
        base_(styled_label("kb-faint")),
        snippet_(styled_label("kb-muted")),
        percent_(styled_label("kb-percent")),
        keyword_(new PillBadge) {
    setObjectName(QStringLiteral("kb-hit-") + QString::number(position));
    setProperty("ui", QStringLiteral("kb-hit"));
    setAttribute(Qt::WA_StyledBackground);
    setCursor(Qt::PointingHandCursor);
    set_hover_look(this, HoverLook::BorderAccent);
    file_->setProperty("ui", QStringLiteral("kb-hit-file"));
    snippet_->setWordWrap(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kRemPx * 3 / 4, kRemPx / 2, kRemPx * 3 / 4, kRemPx / 2);
    column->setSpacing(4);
    column->addWidget(file_);
    column->addWidget(base_);
    column->addWidget(snippet_);
    auto* figures = new QHBoxLayout;
    figures->setSpacing(kRemPx / 2);
    figures->addWidget(percent_);
    figures->addWidget(keyword_);
    figures->addStretch(1);
    column->addLayout(figures);
    for (QWidget* child : findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
  }

  void render(const Desktop& desktop, const KbSearchHit& hit) {
    file_->set_full_text(to_qstring(path_display_name(hit.file)));
    QString base;
    if (!desktop.kb.kb_search_scope)
      for (const KbListEntryView& entry : desktop.kb.kb_list)
        if (entry.id == hit.kb) base = to_qstring(path_display_name(entry.folder));
    set_label_text(base_, base);
    base_->setVisible(!base.isEmpty());
    const std::string snippet = kb_snippet_line(hit.snippet);
    set_label_text(snippet_, to_qstring(snippet));
    snippet_->setVisible(!snippet.empty());
    const auto percent = kb_vector_percent(hit);
    percent_->setVisible(percent.has_value());
    if (percent) set_label_text(percent_, QString::number(*percent) + QLatin1Char('%'));
    keyword_->setVisible(hit.matched_keyword);
    keyword_->set(tr_key("kb.search.kw_badge"), role::panel_bg.pick(), role::ink_muted.pick());
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
      const std::size_t position = position_;
      frame_.update([position](Frame& f) { open_kb_hit(f, position); });
    }
  }

 private:
  UpdateFrame& frame_;
  std::size_t position_;
  EllipsisLabel* file_;
  QLabel* base_;
  QLabel* snippet_;
  QLabel* percent_;
  PillBadge* keyword_;
};

QPushButton* scope_chip(UpdateFrame& frame, std::optional<std::int64_t> kb_id) {
  auto* chip = new QPushButton;
  chip->setObjectName(QStringLiteral("scope-") + QString::number(kb_id.value_or(-1)));
  chip->setProperty("ui", QStringLiteral("kb-scope-chip"));
  chip->setCursor(Qt::PointingHandCursor);
  set_hover_look(chip, HoverLook::BorderAccent);
  QObject::connect(chip, &QPushButton::clicked, chip,
                   [&frame, kb_id] { frame.update([kb_id](Frame& f) { choose_kb_scope(f, kb_id); }); });
  return chip;
}

}  // namespace

KbSearchSection::KbSearchSection(UpdateFrame& frame, QWidget* parent)
    : QWidget(parent),
      frame_(frame),
      scope_label_(styled_label("kb-faint-body")),
      chips_box_(new QWidget),
      chips_(new FlowLayout(chips_box_, kRemPx / 2, kRemPx / 2)),
      clear_(new ChipButton(QStringLiteral("transform-clear-search"))),
      input_(create_kb_search_input(frame, start_kb_search)),
      search_(kb_primary_button(QStringLiteral("kb-search"))),
      stop_(kb_primary_button(QStringLiteral("kb-search-stop"))),
      error_(new StatusDotRowWidget),
      status_(styled_label("kb-faint-body")),
      readouts_(new SpeedReadouts),
      query_label_(styled_label("kb-muted-body")),
      in_all_(styled_label("kb-faint")),
      short_note_(styled_label("kb-faint")),
      hits_(new KeyedRows(
          [&frame](const QString& id) -> QWidget* { return new KbHitCard(frame, id.toULongLong()); })) {
  chips_->setContentsMargins(0, 0, 0, 0);
  hits_->set_spacing(kRemPx / 2);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kRemPx * 3 / 4);
  auto* scope_row = new QHBoxLayout;
  scope_row->setSpacing(kRemPx * 3 / 4);
  scope_row->addWidget(scope_label_, 0, Qt::AlignTop);
  scope_row->addWidget(chips_box_, 1);
  column->addLayout(scope_row);
  auto* query_row = new QHBoxLayout;
  query_row->setSpacing(kRemPx / 2);
  query_row->addWidget(clear_, 0, Qt::AlignTop);
  query_row->addWidget(input_, 1);
  query_row->addWidget(search_, 0, Qt::AlignTop);
  query_row->addWidget(stop_, 0, Qt::AlignTop);
  column->addLayout(query_row);
  column->addWidget(error_);
  column->addWidget(status_);
  column->addWidget(readouts_);
  column->addWidget(query_label_);
  column->addWidget(in_all_);
  column->addWidget(short_note_);
  column->addWidget(hits_);
  QObject::connect(clear_, &QPushButton::clicked, clear_,
                   [&frame] { frame.update([](Frame& f) { clear_capability_tab(f, CapabilityTab::Search); }); });
  QObject::connect(search_, &QPushButton::clicked, search_, [&frame] { frame.update(start_kb_search); });
  QObject::connect(stop_, &QPushButton::clicked, stop_, [&frame] { frame.update(stop_kb_search); });
}

void KbSearchSection::render_scope(const Desktop& desktop) {
  set_label_text(scope_label_, tr_key("kb.scope.label"));
  const auto ready = ready_bases(desktop);
  QStringList wanted{QStringLiteral("scope--1")};
  for (const KbListEntryView* entry : ready) wanted << QStringLiteral("scope-") + QString::number(entry->id);
  QStringList shown;
  for (int i = 0; i < chips_->count(); ++i) shown << chips_->itemAt(i)->widget()->objectName();
  if (shown != wanted) {
    while (QLayoutItem* item = chips_->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    chips_->addWidget(scope_chip(frame_, std::nullopt));
    for (const KbListEntryView* entry : ready) chips_->addWidget(scope_chip(frame_, entry->id));
  }
  for (int i = 0; i < chips_->count(); ++i) {
    auto* chip = static_cast<QPushButton*>(chips_->itemAt(i)->widget());
    std::optional<std::int64_t> id;
    QString label = tr_key("kb.scope.all");
    if (i > 0) {
      id = ready[static_cast<std::size_t>(i - 1)]->id;
      label = to_qstring(path_display_name(ready[static_cast<std::size_t>(i - 1)]->folder));
    }
    set_button_text(chip, label);
    set_style_property(chip, "selected",
                       desktop.kb.kb_search_scope == id ? QStringLiteral("true") : QStringLiteral("false"));
  }
}

void KbSearchSection::render_status(const Desktop& desktop) {
  const KnowledgeBaseState& kb = desktop.kb;
  error_->setVisible(kb.kb_search_error.has_value());
  if (kb.kb_search_error) {
    UpdateFrame* frame = &frame_;
    error_->set(
        StatusDotRow{.title = tr_key("search.err"), .error = true}
            .with_detail(to_qstring(*kb.kb_search_error))
            .with_dismiss(QStringLiteral("search-err-dismiss"), [frame] { frame->update(dismiss_kb_search_error); }));
  }
  QString status;
  if (kb.kb_searching) {
    status = tr_key("cap.search.busy");
  } else if (!kb.kb_search_error && kb.kb_search_hits.empty()) {
    status = tr_key(ready_bases(desktop).empty() ? "kb.search.no_kb" : "kb.search.empty");
  }
  set_style_property(status_, "ui", kb.kb_searching ? QStringLiteral("kb-muted-body") : QStringLiteral("kb-faint-body"));
  set_label_text(status_, status);
  status_->setVisible(!status.isEmpty());
}

void KbSearchSection::render(const Desktop& desktop) {
  const KnowledgeBaseState& kb = desktop.kb;
  render_scope(desktop);
  clear_->set(tr_key("cap.transform.clear"), kb.kb_searching);
  show_state_text(input_, kb.search_input);
  set_button_text(search_, tr_key("cap.btn.search"));
  set_button_text(stop_, tr_key("cap.btn.stop"));
  search_->setVisible(!kb.kb_searching);
  stop_->setVisible(kb.kb_searching);
  render_status(desktop);
  readouts_->set(kb.kb_search_readout, !kb.kb_searching, true);

  query_label_->setVisible(!kb.kb_search_query.empty());
  set_label_text(query_label_, tr_key("kb.search.query_label", {{"q", kb.kb_search_query}}));
  const std::size_t ready = ready_bases(desktop).size();
  in_all_->setVisible(!kb.kb_search_scope && ready > 1);
  set_label_text(in_all_, tr_key("kb.search.in_all", {{"n", std::to_string(ready)}}));
  const std::size_t query_chars = char_count(trim_unicode_ws(kb.kb_search_query));
  short_note_->setVisible(query_chars >= 1 && query_chars <= 2);
  set_label_text(short_note_, tr_key("kb.search.short_note"));

  QStringList ids;
  for (std::size_t i = 0; i < kb.kb_search_hits.size(); ++i) ids << QString::number(i);
  hits_->set_keys(ids);
  hits_->setVisible(!ids.isEmpty());
  for (std::size_t i = 0; i < kb.kb_search_hits.size(); ++i)
    static_cast<KbHitCard*>(hits_->row(QString::number(i)))->render(desktop, kb.kb_search_hits[i]);
}

}  // namespace ardvex::desktop
