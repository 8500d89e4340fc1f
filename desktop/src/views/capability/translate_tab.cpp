// The translate tab: source and translation side by side above a bar with
// the direction controls, the copy button and Translate / Stop. The
// language picker opens upward from the direction pill as a popup layer.
// While a run streams, a render changes the output text and nothing else.
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/capability_workspace.hpp"
#include "app/copy_feedback.hpp"
#include "app/page_registry.hpp"
#include "app/translation_run.hpp"
#include "app/update_frame.hpp"
#include "ui/app_theme.hpp"
#include "ui/hover.hpp"
#include "ui/palette.hpp"
#include "ui/qt_text.hpp"
#include "ui/style_registry.hpp"
#include "ui/widgets/box_shadow.hpp"
#include "ui/widgets/keyed_rows.hpp"
#include "ui/widgets/plain_widgets.hpp"
#include "ui/widgets/shadow.hpp"
#include "views/capability/capability_popup.hpp"
#include "views/capability/capability_tab.hpp"
#include "views/capability/workspace_controls.hpp"
#include "views/state_inputs.hpp"

namespace ardvex::desktop {

namespace {

constexpr int kPickerWidthPx = 220;
constexpr int kPickerMaxHeightPx = 320;
constexpr int kPickerRisePx = 46;  // the picker's bottom edge above the group's

QString translate_rules() {
  QString s = QStringLiteral(
                  "*[ui=\"tr-input\"] { background: transparent; border: none; padding: 0; font-size: %1px; }\n"
                  "*[ui=\"tr-output\"] { font-size: %1px; color: %2; }\n"
                  "*[ui=\"tr-output\"][empty=\"true\"] { color: %3; }\n"
                  "*[ui=\"tr-truncated\"] { font-size: %4px; color: %5; }\n"
                  "*[ui=\"tr-note\"] { font-size: %4px; color: %6; }\n"
                  "*[ui=\"tr-auto\"] { font-size: %4px; color: %3; padding: 6px 8px; }\n")
                  .arg(kTextSm)
                  .arg(css(role::ink), css(role::group_label))
                  .arg(kTextXs)
                  .arg(css(role::warning), css(role::ink_muted));
  s += QStringLiteral(
           "*[ui=\"tr-pill\"] { background: %1; color: %2; border: 1px solid %3; border-radius: 10px; "
           "padding: 6px 12px; font-size: %4px; font-weight: 700; }\n"
           "*[ui=\"tr-swap\"] { background: %1; color: %2; border: 1px solid %3; border-radius: 10px; "
           "padding: 6px 8px; font-size: %4px; }\n"
           "*[ui=\"tr-reset\"] { background: transparent; color: %5; border: none; border-radius: 10px; "
           "padding: 6px 8px; font-size: %6px; }\n"
           "*[ui=\"lang-picker\"] { background: %1; border: 1px solid %3; border-radius: 12px; }\n"
           "*[ui=\"lang-item\"] { background: transparent; color: %2; border: none; border-radius: 8px; "
           "padding: 8px 12px; font-size: %4px; text-align: left; }\n"
           "*[ui=\"lang-item\"][current=\"true\"] { color: %7; }\n"
           "*[ui=\"tr-divider\"] { background: %3; border: none; }\n")
           .arg(css(role::card_bg), css(role::ink), css(role::line))
           .arg(kTextSm)
           .arg(css(role::ink_muted))
           .arg(kTextXs)
           .arg(css(role::accent));
  return s;
}
const RegisterStyleFragment kTranslateStyle{StyleRank::Page, "capability-translate", translate_rules};

QFrame* line_divider(bool vertical) {
  auto* line = new QFrame;
  line->setProperty("ui", QStringLiteral("tr-divider"));
  line->setAttribute(Qt::WA_StyledBackground);
  if (vertical)
    line->setFixedWidth(1);
  else
    line->setFixedHeight(1);
  return line;
}

QPushButton* bar_button(const char* id, const char* ui, HoverLook hover) {
  auto* button = new QPushButton;
  button->setObjectName(QString::fromLatin1(id));
  button->setProperty("ui", QString::fromLatin1(ui));
  button->setCursor(Qt::PointingHandCursor);
  button->setFocusPolicy(Qt::TabFocus);
  set_hover_look(button, hover);
  return button;
}

// The "direction label ▾" pill: the label in bold ink, the caret muted.
QString direction_pill_text(const Desktop& desktop, const CatalogTranslationView& meta) {
  const WorkspaceState& w = desktop.workspace;
  std::string left = language_display_name(meta, "zh");
  std::string right = language_display_name(meta, w.translate_foreign_lang);
  if (w.translate_into_chinese) std::swap(left, right);
  return to_qstring(left + " → " + right) + QStringLiteral("  ▾");
}

class LanguagePicker : public QFrame {
 public:
  explicit LanguagePicker(UpdateFrame& frame)
      : rows_(new KeyedRows([this, &frame](const QString& id) { return make_row(frame, id); })) {
    setObjectName(QStringLiteral("lang-picker"));
    setProperty("ui", QStringLiteral("lang-picker"));
    setAttribute(Qt::WA_StyledBackground);
    setFixedWidth(kPickerWidthPx);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kRemPx / 2, kRemPx / 2, kRemPx / 2, kRemPx / 2);
    scroll_ = new QScrollArea;
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setStyleSheet(QString());
    rows_->set_spacing(1);
    scroll_->setWidget(rows_);
    scroll_->viewport()->setAutoFillBackground(false);
    rows_->setAutoFillBackground(false);
    column->addWidget(scroll_);
    shadow_ = new BoxShadow(this, 12);
  }

  void render(const CatalogTranslationView& meta, const std::string& target) {
    QStringList ids;
    for (const CatalogLanguage& lang : meta.langs)
      if (lang.code != "zh") ids << QStringLiteral("lang-") + to_qstring(lang.code);
    rows_->set_keys(ids);
    for (const CatalogLanguage& lang : meta.langs) {
      if (lang.code == "zh") continue;
      auto* item = rows_->row_as<QPushButton>(QStringLiteral("lang-") + to_qstring(lang.code));
      set_button_text(item, to_qstring(language_display_name(meta, lang.code)));
      set_style_property(item, "current", lang.code == target ? QStringLiteral("true") : QStringLiteral("false"));
    }
    shadow_->set_layers({popup_shadow()});
    shadow_->render_theme();
    const int content = rows_->sizeHint().height() + kRemPx + 2;
    setFixedHeight(std::min(kPickerMaxHeightPx, content));
  }

 private:
  QWidget* make_row(UpdateFrame& frame, const QString& id) {
    auto* item = new QPushButton;
    item->setObjectName(id);
    item->setProperty("ui", QStringLiteral("lang-item"));
    item->setCursor(Qt::PointingHandCursor);
    set_hover_look(item, HoverLook::BgPanel);
    const std::string code = id.mid(5).toStdString();
    QObject::connect(item, &QPushButton::clicked, item,
                     [&frame, code] { frame.update([code](Frame& f) { choose_translate_target(f, code); }); });
    return item;
  }

  QScrollArea* scroll_;
  KeyedRows* rows_;
  BoxShadow* shadow_;
};

class TranslateTab : public CapabilityTabView {
 public:
  explicit TranslateTab(UpdateFrame& frame) : frame_(frame) {
    setObjectName(QStringLiteral("translate-tab"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* content = new QHBoxLayout;
    content->setSpacing(0);
    auto* source = new QVBoxLayout;
    const int pad = kRemPx * 5 / 4;
    source->setContentsMargins(pad, pad, pad, pad);
    source->setSpacing(kRemPx / 2);
    source_label_ = section_label(QString());
    input_ = create_translate_input(frame, start_translation);
    input_->setProperty("ui", QStringLiteral("tr-input"));
    // The whole column is the box: a click anywhere below the text lands in it.
    input_->set_fills_height(true);
    source->addWidget(source_label_);
    source->addWidget(input_, 1);
    auto* output = new QVBoxLayout;
    output->setContentsMargins(pad, pad, pad, pad);
    output->setSpacing(kRemPx / 2);
    target_label_ = section_label(QString());
    output_ = new QLabel;
    output_->setObjectName(QStringLiteral("translate-output"));
    output_->setProperty("ui", QStringLiteral("tr-output"));
    output_->setWordWrap(true);
    output_->setTextFormat(Qt::PlainText);
    output_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    output_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    truncated_ = new QLabel;
    truncated_->setObjectName(QStringLiteral("translate-truncated"));
    truncated_->setProperty("ui", QStringLiteral("tr-truncated"));
    truncated_->setWordWrap(true);
    truncated_->hide();
    readouts_ = new SpeedReadouts;
    readouts_->setObjectName(QStringLiteral("translate-readouts"));
    output->addWidget(target_label_);
    output->addWidget(output_);
    output->addWidget(truncated_);
    output->addWidget(readouts_);
    output->addStretch(1);
    auto* source_box = new QWidget;
    source_box->setLayout(source);
    auto* output_box = new QWidget;
    output_box->setLayout(output);
    // Equal halves whatever they hold: a translation arriving must not
    // move the divider towards the shorter text.
    for (QWidget* half : {source_box, output_box}) {
      half->setMinimumWidth(0);
      half->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    content->addWidget(source_box, 1);
    content->addWidget(line_divider(true));
    content->addWidget(output_box, 1);
    auto* content_box = new QWidget;
    content_box->setLayout(content);
    content_box->setMinimumHeight(240);
    column->addWidget(content_box, 1);
    column->addWidget(line_divider(false));

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(pad, kRemPx * 3 / 4, pad, kRemPx * 3 / 4);
    bar->setSpacing(kRemPx * 3 / 4);
    group_ = new QWidget;
    auto* group = new QHBoxLayout(group_);
    group->setContentsMargins(0, 0, 0, 0);
    group->setSpacing(kRemPx / 2);
    dir_ = bar_button("translate-dir", "tr-pill", HoverLook::BorderAccent);
    swap_ = bar_button("translate-swap", "tr-swap", HoverLook::BorderAccent);
    set_button_text(swap_, QStringLiteral("⇄"));
    reset_ = bar_button("translate-auto-reset", "tr-reset", HoverLook::TextInk);
    auto_ = new QLabel;
    auto_->setProperty("ui", QStringLiteral("tr-auto"));
    fixed_dir_ = new QLabel;
    fixed_dir_->setProperty("ui", QStringLiteral("tr-pill"));
    fixed_dir_->setAttribute(Qt::WA_StyledBackground);
    group->addWidget(dir_);
    group->addWidget(fixed_dir_);
    group->addWidget(swap_);
    group->addWidget(reset_);
    group->addWidget(auto_);
    note_ = new QLabel;
    note_->setProperty("ui", QStringLiteral("tr-note"));
    copy_ = new CopyButton(QStringLiteral("copy-translate"), CopyButton::Look::Bordered);
    translate_ = primary_action_button(QStringLiteral("btn-translate"));
    stop_ = primary_action_button(QStringLiteral("btn-translate-stop"));
    bar->addWidget(group_);
    bar->addStretch(1);
    bar->addWidget(note_);
    bar->addWidget(copy_);
    bar->addWidget(translate_);
    bar->addWidget(stop_);
    column->addLayout(bar);

    picker_ = new LanguagePicker(frame);
    picker_->hide();

    connect(dir_, &QPushButton::clicked, this, [this] { frame_.update(toggle_translate_picker); });
    connect(swap_, &QPushButton::clicked, this, [this] { frame_.update(swap_translate_direction); });
    connect(reset_, &QPushButton::clicked, this, [this] { frame_.update(reset_translate_direction); });
    connect(translate_, &QPushButton::clicked, this, [this] { frame_.update(start_translation); });
    connect(stop_, &QPushButton::clicked, this, [this] { frame_.update(stop_translation); });
    connect(copy_, &QPushButton::clicked, this, [this] {
      frame_.update([](Frame& f) {
        show_transient_notice(f, "copy-translate", f.state().workspace.translate_output);
      });
    });
  }

  // The picker lives in the overlay host while open; it goes with the tab.
  ~TranslateTab() override { delete picker_.data(); }

  void render(const Desktop& desktop) override {
    const WorkspaceState& w = desktop.workspace;
    set_label_text(source_label_, tr_key("cap.translate.source"));
    set_label_text(target_label_, tr_key("cap.translate.target"));
    show_state_text(input_, w.translate_input);
    const bool empty = w.translate_output.empty();
    set_label_text(output_, empty ? tr_key(w.translating ? "cap.translate.busy" : "cap.translate.output_placeholder")
                                  : to_qstring(w.translate_output));
    set_style_property(output_, "empty", empty ? QStringLiteral("true") : QStringLiteral("false"));
    truncated_->setVisible(w.translate_truncated && !w.translating);
    if (truncated_->isVisible()) set_label_text(truncated_, tr_key("cap.translate.truncated"));
    readouts_->set(w.translate_timings, !w.translating);

    const CatalogTranslationView* meta = translation_meta(desktop);
    dir_->setVisible(meta != nullptr);
    swap_->setVisible(meta != nullptr);
    fixed_dir_->setVisible(meta == nullptr);
    reset_->setVisible(meta && w.translate_direction_manual);
    auto_->setVisible(meta && !w.translate_direction_manual);
    if (meta) {
      set_button_text(dir_, direction_pill_text(desktop, *meta));
      set_button_text(reset_, tr_key("cap.translate.auto_reset"));
      set_label_text(auto_, tr_key("cap.translate.auto"));
    } else {
      set_label_text(fixed_dir_, tr_key("cap.translate.dir"));
    }
    set_label_text(note_, tr_key("cap.on_device_inference"));
    copy_->render(desktop);
    translate_->setVisible(!w.translating);
    stop_->setVisible(w.translating);
    set_button_text(translate_, tr_key("cap.btn.translate"));
    set_button_text(stop_, tr_key("cap.btn.stop"));
    render_picker(meta && w.translate_lang_picker_open ? meta : nullptr, w.translate_foreign_lang);
  }

 private:
  void render_picker(const CatalogTranslationView* meta, const std::string& target) {
    if (meta) picker_->render(*meta, target);
    QWidget* surface = show_capability_popup(this, picker_, meta && isVisible(), frame_);
    if (!surface) return;
    // Opens upward from the direction group, aligned with its left edge.
    const QPoint group_bottom_left = group_->mapTo(surface, QPoint(0, group_->height()));
    picker_->move(group_bottom_left.x(), group_bottom_left.y() - kPickerRisePx - picker_->height());
  }

  UpdateFrame& frame_;
  QLabel* source_label_;
  QLabel* target_label_;
  GrowingTextEdit* input_;
  QLabel* output_;
  QLabel* truncated_;
  SpeedReadouts* readouts_;
  QWidget* group_;
  QPushButton* dir_;
  QPushButton* swap_;
  QPushButton* reset_;
  QLabel* auto_;
  QLabel* fixed_dir_;
  QLabel* note_;
  CopyButton* copy_;
  QPushButton* translate_;
  QPushButton* stop_;
  QPointer<LanguagePicker> picker_;
};

CapabilityTabView* build_translate_tab(UpdateFrame& frame) {
  return new TranslateTab(frame);
}
const RegisterCapabilityTab kTranslateTab{{CapabilityTab::Translate, build_translate_tab}};

}  // namespace

}  // namespace ardvex::desktop
