#include "views/search/kb_list_section.hpp"

#include <QHBoxLayout>
#include <algorithm>
#include <cstdint>
#include <QVBoxLayout>

#include "app/kb_operations.hpp"
#include "app/kb_texts.hpp"
#include "app/update_frame.hpp"
#include "ui/app_theme.hpp"
#include "ui/hover.hpp"
#include "ui/palette.hpp"
#include "ui/qt_text.hpp"
#include "ui/ui_text.hpp"
#include "ui/widgets/ellipsis_label.hpp"
#include "ui/widgets/keyed_rows.hpp"
#include "ui/widgets/pill_badge.hpp"
#include "ui/widgets/status_dot_row.hpp"
#include "views/search/kb_widgets.hpp"

namespace ardvex::desktop {

namespace {

struct BadgeLook {
  std::string_view key;
  ColorPair background;
  ColorPair text;
};

BadgeLook badge_look(const std::string& status) {
  if (status == "ready") return {"kb.status.ready", role::accent_wash, role::accent_pressed};
  if (status == "indexing") return {"kb.status.indexing", role::accent_wash, role::accent_pressed};
  if (status == "failed") return {"kb.status.failed", role::panel_bg, role::warning};
  return {"kb.status.pending", role::panel_bg, role::ink_muted};
}

const KbListEntryView* find_entry(const Desktop& desktop, std::int64_t id) {
  for (const KbListEntryView& entry : desktop.kb.kb_list)
    if (entry.id == id) return &entry;
  return nullptr;
}

// One knowledge base: its name and folder, then either the index progress
// with Stop or its badge, figures and buttons.
class KbRow : public QFrame {
 public:
  KbRow(UpdateFrame& frame, std::int64_t id)
      : name_(styled_label("kb-name")),
        folder_(ellipsis_text_full_width(QString())),
        progress_(styled_label("kb-accent")),
        badge_(new PillBadge),
        chunks_(styled_label("kb-muted")),
        model_(styled_label("kb-muted")) {
    const QString key = QString::number(id);
    open_ = kb_row_button(QStringLiteral("kb-open-") + key);
    index_ = kb_row_button(QStringLiteral("kb-index-") + key);
    delete_ = kb_row_button(QStringLiteral("kb-del-") + key);
    cancel_ = kb_row_button(QStringLiteral("kb-cancel-") + key);
    folder_->setProperty("ui", QStringLiteral("kb-muted"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, kRemPx / 2, 0, kRemPx / 2);
    row->setSpacing(kRemPx * 3 / 4);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(name_);
    texts->addWidget(folder_);
    row->addLayout(texts, 1);
    for (QWidget* w : std::initializer_list<QWidget*>{progress_, badge_, chunks_, model_, open_, index_, delete_,
                                                      cancel_})
      row->addWidget(w);
    const auto on = [&frame](QPushButton* button, auto handler) {
      QObject::connect(button, &QPushButton::clicked, button, [&frame, handler] { frame.update(handler); });
    };
    on(open_, [id](Frame& f) {
      if (const KbListEntryView* entry = find_entry(f.state(), id))
        f.host().reveal(std::filesystem::path(entry->folder));
    });
    on(index_, [id](Frame& f) { request_kb_index(f, id); });
    on(delete_, [id](Frame& f) { remove_kb(f, id); });
    on(cancel_, [](Frame& f) { cancel_kb_index(f); });
  }

  void render(const KbListEntryView& entry, const KnowledgeBaseState& kb) {
    set_label_text(name_, to_qstring(path_display_name(entry.folder)));
    folder_->set_full_text(to_qstring(entry.folder));
    const bool indexing = kb.kb_indexing == entry.id;
    const bool idle = !kb.kb_indexing.has_value();
    progress_->setVisible(indexing);
    cancel_->setVisible(indexing);
    if (indexing)
      set_label_text(progress_, tr_key("kb.indexing_progress", {{"n", std::to_string(kb.kb_indexed_chunks)}}));
    set_button_text(cancel_, tr_key("cap.btn.stop"));
    const BadgeLook look = badge_look(entry.status);
    badge_->set(tr_key(look.key), look.background.pick(), look.text.pick());
    badge_->setVisible(!indexing);
    chunks_->setVisible(!indexing);
    set_label_text(chunks_, tr_key("kb.chunks", {{"n", std::to_string(entry.chunks)}}));
    model_->setVisible(!indexing && !entry.embed_model.empty());
    set_label_text(model_, tr_key("kb.embed_model", {{"m", entry.embed_model}}));
    open_->setVisible(!indexing);
    set_button_text(open_, tr_key("kb.btn.open"));
    const bool removing = kb.kb_removing.contains(entry.id);
    index_->setVisible(idle);
    index_->setEnabled(!removing);
    set_button_text(index_, tr_key(entry.status == "ready" ? "kb.btn.reindex" : "kb.btn.index"));
    delete_->setVisible(idle);
    delete_->setEnabled(!removing);
    set_button_text(delete_, tr_key("kb.btn.delete"));
  }

 private:
  QLabel* name_;
  EllipsisLabel* folder_;
  QLabel* progress_;
  PillBadge* badge_;
  QLabel* chunks_;
  QLabel* model_;
  QPushButton* open_;
  QPushButton* index_;
  QPushButton* delete_;
  QPushButton* cancel_;
};

}  // namespace

KbConfirmCard::KbConfirmCard(UpdateFrame& frame, QWidget* parent)
    : QFrame(parent),
      bind_note_(styled_label("kb-body")),
      body_(styled_label("kb-muted")),
      go_(kb_primary_button(QStringLiteral("kb-confirm"))),
      cancel_(kb_row_button(QStringLiteral("kb-confirm-cancel"))) {
  setProperty("ui", QStringLiteral("kb-confirm-card"));
  setAttribute(Qt::WA_StyledBackground);
  bind_note_->setWordWrap(true);
  body_->setWordWrap(true);
  auto* column = new QVBoxLayout(this);
  const int pad = kRemPx;
  column->setContentsMargins(pad, pad, pad, pad);
  column->setSpacing(kRemPx * 3 / 4);
  column->addWidget(bind_note_);
  column->addWidget(body_);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(kRemPx * 3 / 4);
  buttons->addWidget(go_);
  buttons->addWidget(cancel_);
  buttons->addStretch(1);
  column->addLayout(buttons);
  QObject::connect(go_, &QPushButton::clicked, go_, [&frame] { frame.update(confirm_kb_index); });
  QObject::connect(cancel_, &QPushButton::clicked, cancel_, [&frame] { frame.update(cancel_kb_index_confirm); });
}

void KbConfirmCard::render(const Desktop& desktop) {
  const auto& confirm = desktop.kb.kb_index_confirm;
  setVisible(confirm.has_value());
  if (!confirm) return;
  set_style_property(this, "warn", confirm->warning ? QStringLiteral("true") : QStringLiteral("false"));
  const KbListEntryView* entry = find_entry(desktop, confirm->kb_id);
  const bool bound = entry && !entry->embed_model.empty();
  bind_note_->setVisible(bound);
  if (bound) set_label_text(bind_note_, tr_key("kb.bind_note", {{"m", entry->embed_model}}));
  body_->setVisible(confirm->warning);
  const auto seconds = static_cast<std::int64_t>(std::min<std::uint64_t>(confirm->estimated_seconds, INT64_MAX));
  set_label_text(body_, tr_key("kb.confirm.body", {{"chunks", std::to_string(confirm->estimated_chunks)},
                                                   {"time", kb_duration_text(seconds, UI_LANG_ENGLISH.load())}}));
  set_button_text(go_, tr_key("kb.confirm.go"));
  set_button_text(cancel_, tr_key("kb.btn.cancel"));
}

KbListSection::KbListSection(UpdateFrame& frame, QWidget* parent)
    : QWidget(parent),
      frame_(frame),
      title_(styled_label("kb-title")),
      add_(kb_primary_button(QStringLiteral("kb-add"))),
      error_(new StatusDotRowWidget),
      empty_(styled_label("kb-faint-body")),
      rows_(new KeyedRows([&frame](const QString& id) -> QWidget* { return new KbRow(frame, id.toLongLong()); })) {
  rows_->setObjectName(QStringLiteral("kb-list"));
  rows_->set_spacing(0);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kRemPx * 3 / 4);
  auto* header = new QHBoxLayout;
  header->addWidget(title_, 1);
  header->addWidget(add_);
  column->addLayout(header);
  column->addWidget(error_);
  column->addWidget(empty_);
  column->addWidget(rows_);
  QObject::connect(add_, &QPushButton::clicked, add_, [&frame] { frame.update(add_kb_folder); });
}

void KbListSection::render(const Desktop& desktop) {
  const KnowledgeBaseState& kb = desktop.kb;
  set_label_text(title_, tr_key("kb.section.title"));
  set_button_text(add_, tr_key("kb.add"));
  add_->setVisible(!kb.kb_indexing.has_value());
  error_->setVisible(kb.kb_error.has_value());
  if (kb.kb_error) {
    UpdateFrame* frame = &frame_;
    error_->set(StatusDotRow{.title = tr_key("kb.err"), .error = true}
                    .with_detail(to_qstring(*kb.kb_error))
                    .with_dismiss(QStringLiteral("kb-err-dismiss"), [frame] { frame->update(dismiss_kb_error); }));
  }
  empty_->setVisible(kb.kb_list.empty());
  set_label_text(empty_, tr_key("kb.empty"));
  QStringList ids;
  for (const KbListEntryView& entry : kb.kb_list) ids << QString::number(entry.id);
  rows_->set_keys(ids);
  rows_->setVisible(!kb.kb_list.empty());
  for (const KbListEntryView& entry : kb.kb_list)
    static_cast<KbRow*>(rows_->row(QString::number(entry.id)))->render(entry, kb);
}

}  // namespace ardvex::desktop
