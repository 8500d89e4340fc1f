#include "views/settings_storage_card.hpp"

#include <QLabel>
#include <QVBoxLayout>

#include "app/engine_settings.hpp"
#include "app/update_frame.hpp"
#include "ui/app_theme.hpp"
#include "ui/qt_text.hpp"
#include "ui/widgets/segmented_control.hpp"
#include "ui/widgets/switch.hpp"
#include "views/models_dir_setting.hpp"
#include "views/settings_rows.hpp"

namespace ardvex::desktop {

namespace {
struct SourceOption {
  const char* value;
  const char* label_key;
};
constexpr SourceOption kSources[] = {{"auto", "settings.dl_source.auto"},
                                     {"modelscope,huggingface", "settings.dl_source.cn"},
                                     {"huggingface,modelscope", "settings.dl_source.intl"}};
}  // namespace

QString download_source_hint(const std::string& source) {
  for (const SourceOption& option : kSources)
    if (source == option.value) return tr_key("settings.dl_source.hint");
  if (source == "huggingface")
    return tr_key("settings.dl_source.locked_note",
                  {{"platform", std::string(translate_ui_key("settings.dl_source.intl_name"))}});
  if (source == "modelscope")
    return tr_key("settings.dl_source.locked_note",
                  {{"platform", std::string(translate_ui_key("settings.dl_source.cn_name"))}});
  return tr_key("settings.dl_source.custom_note", {{"value", source}});
}

SettingsStorageCard::SettingsStorageCard(UpdateFrame& frame, QWidget* parent)
    : SettingsSection(QStringLiteral("settings-storage"), parent),
      source_label_(settings_text(SettingsTextLook::Label)),
      source_saving_(settings_text(SettingsTextLook::Muted, QStringLiteral("dl-source-saving"))),
      source_(new SegmentedControl(QStringLiteral("dl-source"))),
      source_error_(settings_text(SettingsTextLook::Error, QStringLiteral("dl-source-error"))),
      source_hint_(settings_text(SettingsTextLook::Hint, QStringLiteral("dl-source-hint"))),
      models_dir_(new ModelsDirSettingView(frame)),
      copy_label_(settings_text(SettingsTextLook::Label)),
      copy_input_(new Switch(QStringLiteral("sw-copy-input"))),
      copy_error_(settings_error_text(QStringLiteral("sw-copy-input-error"))),
      copy_hint_(settings_text(SettingsTextLook::Hint)) {
  QVBoxLayout* column = body();
  column->setSpacing(kRemPx / 2);
  source_error_->setWordWrap(true);
  column->addLayout(settings_row(source_label_, {source_saving_, source_}));
  column->addWidget(source_error_);
  column->addWidget(source_hint_);
  column->addWidget(models_dir_);
  column->addLayout(settings_row(copy_label_, {copy_input_}));
  column->addWidget(copy_error_);
  column->addWidget(copy_hint_);
  QObject::connect(source_, &SegmentedControl::chosen, source_, [&frame](const QString& value) {
    frame.update([value = value.toStdString()](Frame& f) { set_download_source(f, value); });
  });
  QObject::connect(copy_input_, &QAbstractButton::clicked, copy_input_, [&frame] {
    frame.update([](Frame& f) {
      toggle_copy_input(f);
      f.rerender();
    });
  });
}

void SettingsStorageCard::render_state(const Desktop& desktop) {
  render(tr_key("settings.sec.storage"));
  const SettingsPageState& page = desktop.settings_page;
  set_text(source_label_, tr_key("settings.dl_source"));
  show_optional_text(source_saving_, page.download_source_saving
                                         ? std::optional(tr_key("settings.dl_source.saving"))
                                         : std::nullopt);
  QList<Segment> options;
  for (const SourceOption& option : kSources)
    options.append({QString::fromLatin1(option.value), tr_key(option.label_key)});
  source_->set(options, to_qstring(desktop.settings.download_source));
  show_optional_text(source_error_, page.download_source_error
                                        ? std::optional(to_qstring(*page.download_source_error))
                                        : std::nullopt);
  set_text(source_hint_, download_source_hint(desktop.settings.download_source));
  models_dir_->render(desktop);
  set_text(copy_label_, tr_key("settings.copy_input"));
  copy_input_->set(desktop.settings.copy_input);
  show_error_text(copy_error_, page.copy_input_error);
  set_text(copy_hint_, tr_key("settings.copy_input.hint"));
}

}  // namespace ardvex::desktop
