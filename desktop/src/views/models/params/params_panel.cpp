#include "views/models/params/params_panel.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/model_routing.hpp"
#include "common/text_helpers.hpp"
#include "app/update_frame.hpp"
#include "ardvex/common/ascii.hpp"
#include "ui/hover.hpp"
#include "ui/qt_text.hpp"
#include "ui/widgets/growing_text_edit.hpp"
#include "ui/widgets/primary_button.hpp"
#include "ui/widgets/segmented_control.hpp"
#include "ui/widgets/tab_chip.hpp"
#include "views/models/dialog_parts.hpp"
#include "views/models/params/param_field_row.hpp"
#include "views/state_inputs.hpp"

namespace ardvex::desktop {

namespace {
constexpr int kParamsCardWidth = 440;
constexpr int kNumericBoxWidth = 110;

struct SwitchRowDef {
  SpeechSwitch which;
  const char* id_prefix;
  const char* label_key;
};
constexpr SwitchRowDef kSwitches[] = {
    {SpeechSwitch::WordTimestamps, "wts-", "models.params.word_timestamps"},
    {SpeechSwitch::Diarization, "diar-", "models.params.diarization"},
    {SpeechSwitch::Punctuation, "punc-", "models.params.punctuation"},
    {SpeechSwitch::Biasing, "bias-", "models.params.biasing"},
};

const ModelEntryView* model_entry(const Desktop& desktop, const std::string& model_id) {
  const auto& models = desktop.library.models;
  const auto it =
      std::ranges::find_if(models, [&](const ModelEntryView& m) { return equals_ignore_ascii_case(m.id, model_id); });
  return it == models.end() ? nullptr : &*it;
}

std::optional<std::string> entry_source(const ParamsPanel& panel, std::string_view key) {
  const auto it = std::ranges::find(panel.entries, key, &ModelParamView::key);
  if (it == panel.entries.end()) return std::nullopt;
  return it->src;
}

bool switch_shown(const Desktop& desktop, const ModelEntryView* entry, SpeechSwitch which) {
  if (!entry) return false;
  switch (which) {
    case SpeechSwitch::WordTimestamps:
      return entry->self_aligner || entry->native_word_timestamps ||
             find_installed_companion_model(desktop.library.models, desktop.library.param_panel->model_id);
    case SpeechSwitch::Diarization:
      return entry->diarization;
    case SpeechSwitch::Punctuation:
      return entry->punctuation;
    case SpeechSwitch::Biasing:
      break;
  }
  return entry->biasing;
}

// The note under word timestamps: what the aligner still needs, if anything.
std::optional<std::pair<QString, bool>> aligner_note(const Desktop& desktop, const std::string& model_id) {
  const auto companion = find_installed_companion_model(desktop.library.models, model_id);
  if (!companion) return std::nullopt;
  if (desktop.library.downloading_model_id == *companion)
    return std::pair{tr_key("models.params.wts_dl_downloading"), false};
  if (desktop.library.installed_model_ids.contains(*companion)) return std::nullopt;
  const auto entry = std::ranges::find(desktop.library.models, *companion, &ModelEntryView::id);
  if (entry == desktop.library.models.end()) return std::nullopt;
  const std::string name = desktop_model_display_name(desktop, *companion);
  if (entry->size_bytes > 0)
    return std::pair{tr_key("models.params.wts_dl_needed", {{"name", name}, {"size", format_model_size(entry->size_bytes)}}),
                     true};
  return std::pair{tr_key("models.params.wts_dl_needed_no_size", {{"name", name}}), true};
}

// The On and Off chips of one speech choice: "<prefix><model id>-true" and
// "<prefix><model id>-false".
QString toggle_chip_id(const SwitchRowDef& def, const std::string& model_id, bool value) {
  return to_qstring(def.id_prefix + model_id + (value ? "-true" : "-false"));
}

QPushButton* reset_link(const std::string& key) {
  QPushButton* link = dialog_link(to_qstring("rst-" + key));
  set_hover_look(link, HoverLook::TextWarning);
  return link;
}
}  // namespace

ParamsPanelView::ParamsPanelView(UpdateFrame& frame, const ParamsPanel& panel, QWidget* parent)
    : ModalOverlay(QStringLiteral("params-scrim"), QStringLiteral("params-card"), kParamsCardWidth, parent),
      model_id_(panel.model_id),
      title_(dialog_label(dlg::kTitle)),
      subtitle_(dialog_label(dlg::kSubtitle)),
      loading_(dialog_label(dlg::kMuted)),
      form_(new QWidget),
      aligner_note_(dialog_label(dlg::kNotice)),
      biasing_hint_(dialog_label(dlg::kSmallMuted)),
      hotwords_(new GrowingTextEdit(2, 6)),
      error_(dialog_label(dlg::kWarning)),
      reset_all_(dialog_link(QStringLiteral("params-reset-all"), dlg::kWarning)),
      save_(new QPushButton) {
  QVBoxLayout* column = body();
  column->setSpacing(16);
  auto* header = new QHBoxLayout;
  header->setSpacing(10);
  auto* heading = new QVBoxLayout;
  heading->setSpacing(2);
  heading->addWidget(title_);
  heading->addWidget(subtitle_);
  header->addLayout(heading, 1);
  QPushButton* close = dialog_close_button(QStringLiteral("params-close"));
  header->addWidget(close, 0, Qt::AlignTop);
  column->addLayout(header);
  column->addWidget(loading_);
  column->addWidget(form_);

  auto* rows = new QVBoxLayout(form_);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(12);
  if (panel.shows_thinking) {
    auto* chips = new QWidget;
    chips->setProperty("ui", QStringLiteral("segmented"));
    chips->setAttribute(Qt::WA_StyledBackground);
    auto* chip_row = new QHBoxLayout(chips);
    chip_row->setContentsMargins(2, 2, 2, 2);
    chip_row->setSpacing(2);
    think_on_ = new TabChip(QStringLiteral("th-on"), IconRef{"lightbulb"});
    think_off_ = new TabChip(QStringLiteral("th-off"), IconRef{"lightbulb-off"});
    think_default_ = new TabChip(QStringLiteral("th-def"), IconRef{"rotate-ccw"});
    for (TabChip* chip : {think_on_, think_off_, think_default_}) chip_row->addWidget(chip);
    on_click(think_on_, frame, [](Frame& f) { save_model_param(f, "thinking", std::string("true")); });
    on_click(think_off_, frame, [](Frame& f) { save_model_param(f, "thinking", std::string("false")); });
    on_click(think_default_, frame, [](Frame& f) { save_model_param(f, "thinking", std::nullopt); });
    thinking_row_ = new ParamFieldRow(chips, nullptr, true);
    rows->addWidget(thinking_row_);
  }
  for (const ParamField& field : panel.fields) {
    auto* input = new QLineEdit;
    input->setObjectName(to_qstring("param-" + field.key));
    input->setFixedWidth(kNumericBoxWidth);
    QPushButton* reset = reset_link(field.key);
    auto* row = new ParamFieldRow(input, reset);
    auto* error = dialog_label(dlg::kWarning);
    error->setObjectName(to_qstring("param-err-" + field.key));
    rows->addWidget(row);
    rows->addWidget(error);
    const std::string key = field.key;
    QObject::connect(input, &QLineEdit::textEdited, input, [&frame, key](const QString& text) {
      frame.update([&](Frame& f) { set_param_input(f, key, text.toStdString()); });
    });
    QObject::connect(input, &QLineEdit::returnPressed, input, [&frame] { frame.update(save_params_panel); });
    on_click(reset, frame, [key](Frame& f) { save_model_param(f, key, std::nullopt); });
    numeric_.push_back({field.key, row, input, error});
  }
  if (panel.is_asr) {
    for (const SwitchRowDef& def : kSwitches) {
      auto* control = new SegmentedControl(to_qstring(def.id_prefix + panel.model_id));
      // The chips exist before the panel shows; render sets labels and choice.
      control->set({{toggle_chip_id(def, panel.model_id, true), QString()},
                    {toggle_chip_id(def, panel.model_id, false), QString()}},
                   QString());
      auto* row = new ParamFieldRow(control, nullptr);
      rows->addWidget(row);
      if (def.which == SpeechSwitch::WordTimestamps) rows->addWidget(aligner_note_);
      const SpeechSwitch which = def.which;
      const std::string model_id = panel.model_id;
      const QString on_id = toggle_chip_id(def, model_id, true);
      QObject::connect(control, &SegmentedControl::chosen, control, [&frame, which, model_id, on_id](const QString& id) {
        frame.update([&](Frame& f) { set_pending_speech_switch(f, which, model_id, id == on_id); });
      });
      switches_.push_back({def.which, row, control});
    }
    rows->addWidget(biasing_hint_);
    hotwords_->setObjectName(QStringLiteral("params-hotwords"));
    hotwords_->setPlaceholderText(tr_key("models.params.biasing.ph"));
    hotwords_->setPlainText(to_qstring(panel.hotwords_input));
    rows->addWidget(hotwords_);
    // One term a line: Enter breaks the line here rather than saving.
    QObject::connect(hotwords_, &GrowingTextEdit::submitted, hotwords_,
                     [this] { hotwords_->insertPlainText(QStringLiteral("\n")); });
    QObject::connect(hotwords_, &QPlainTextEdit::textChanged, hotwords_, [this, &frame] {
      frame.update([text = hotwords_->toPlainText().toStdString()](Frame& f) { set_hotwords_input(f, text); });
    });
  } else {
    aligner_note_->hide();
    biasing_hint_->hide();
    hotwords_->hide();
  }
  rows->addWidget(error_);
  auto* footer = new QHBoxLayout;
  footer->addWidget(reset_all_);
  footer->addStretch(1);
  save_->setObjectName(QStringLiteral("params-save"));
  gradient_primary_button(save_);
  footer->addWidget(save_);
  rows->addLayout(footer);

  on_click(close, frame, close_params_panel);
  on_click(reset_all_, frame, reset_all_model_params);
  on_click(save_, frame, save_params_panel);
}

void ParamsPanelView::render(const Desktop& desktop) {
  const ParamsPanel& panel = *desktop.library.param_panel;
  show_text(title_, tr_key("models.params.title") + QStringLiteral(" · ") + to_qstring(panel.title_label));
  show_text(subtitle_, tr_key("models.params.subtitle"));
  const bool loading = panel.busy && panel.entries.empty();
  loading_->setVisible(loading);
  form_->setVisible(!loading);
  show_text(loading_, tr_key("models.params.loading"));
  if (loading) {
    fit();
    return;
  }
  if (thinking_row_) {
    const auto it = std::ranges::find(panel.entries, "thinking", &ModelParamView::key);
    const std::string value = it == panel.entries.end() ? std::string() : it->value;
    thinking_row_->render(tr_key("models.params.thinking"), entry_source(panel, "thinking"));
    think_on_->set(tr_key("models.params.think_on"), value == "true");
    think_off_->set(tr_key("models.params.think_off"), value == "false");
    think_default_->set(tr_key("models.params.think_default"), value != "true" && value != "false");
  }
  const bool error_under_row =
      panel.error && panel.error_key &&
      std::ranges::any_of(numeric_, [&](const NumericRow& r) { return r.key == *panel.error_key; });
  for (std::size_t i = 0; i < numeric_.size(); ++i) {
    NumericRow& row = numeric_[i];
    row.row->render(tr_key(panel.fields[i].label_key), entry_source(panel, row.key));
    show_state_text(row.input, panel.inputs[i].second);
    show_text(row.row->findChild<QPushButton*>(to_qstring("rst-" + row.key)), tr_key("models.params.reset_one"));
    const bool here = error_under_row && *panel.error_key == row.key;
    row.error->setVisible(here);
    if (here) show_text(row.error, tr_key("models.params.err", {{"e", *panel.error}}));
  }
  const ModelEntryView* entry = model_entry(desktop, panel.model_id);
  for (SwitchRow& s : switches_) {
    const bool shown = switch_shown(desktop, entry, s.which);
    s.row->setVisible(shown);
    const auto def = std::ranges::find(kSwitches, s.which, &SwitchRowDef::which);
    s.row->render(tr_key(def->label_key), std::nullopt);
    const bool on = speech_switch_value(desktop, s.which);
    s.control->set({{toggle_chip_id(*def, panel.model_id, true), tr_key("models.params.toggle_on")},
                    {toggle_chip_id(*def, panel.model_id, false), tr_key("models.params.toggle_off")}},
                   toggle_chip_id(*def, panel.model_id, on));
    if (s.which == SpeechSwitch::WordTimestamps) {
      const auto note = shown && on ? aligner_note(desktop, panel.model_id) : std::nullopt;
      aligner_note_->setVisible(note.has_value());
      if (note) {
        show_text(aligner_note_, note->first);
        set_style_property(aligner_note_, "ui", QString::fromLatin1(note->second ? dlg::kNotice : dlg::kSmallMuted));
      }
    }
    if (s.which == SpeechSwitch::Biasing) {
      biasing_hint_->setVisible(shown);
      hotwords_->setVisible(shown);
      show_text(biasing_hint_, tr_key("models.params.biasing.hint"));
    }
  }
  error_->setVisible(panel.error.has_value() && !error_under_row);
  if (panel.error) show_text(error_, tr_key("models.params.err", {{"e", *panel.error}}));
  show_text(reset_all_, tr_key("models.params.reset_all"));
  show_text(save_, tr_key(panel.busy    ? "models.params.saving"
                          : panel.saved ? "models.params.saved"
                                        : "models.params.save"));
  fit();
}

}  // namespace ardvex::desktop
