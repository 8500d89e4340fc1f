#include "views/settings_appearance_card.hpp"

#include <QLabel>
#include <QVBoxLayout>

#include "app/appearance.hpp"
#include "app/update_frame.hpp"
#include "ui/app_theme.hpp"
#include "ui/qt_text.hpp"
#include "ui/widgets/segmented_control.hpp"
#include "views/settings_rows.hpp"

namespace ardvex::desktop {

SettingsAppearanceCard::SettingsAppearanceCard(UpdateFrame& frame, QWidget* parent)
    : SettingsSection(QStringLiteral("settings-appearance"), parent),
      theme_label_(settings_text(SettingsTextLook::Label)),
      theme_(new SegmentedControl(QStringLiteral("theme-choice"))),
      lang_label_(settings_text(SettingsTextLook::Label)),
      lang_(new SegmentedControl(QStringLiteral("lang-choice"))),
      unsaved_(settings_text(SettingsTextLook::Error, QStringLiteral("settings-prefs-unsaved"))) {
  body()->setSpacing(kRemPx / 2);
  body()->addLayout(settings_row(theme_label_, {theme_}));
  body()->addLayout(settings_row(lang_label_, {lang_}));
  unsaved_->setWordWrap(true);
  body()->addWidget(unsaved_);
  QObject::connect(theme_, &SegmentedControl::chosen, theme_, [&frame](const QString& id) {
    frame.update([light = id == QStringLiteral("th-light")](Frame& f) { apply_theme_choice(f, light ? "light" : "dark"); });
  });
  QObject::connect(lang_, &SegmentedControl::chosen, lang_, [&frame](const QString& id) {
    frame.update([en = id == QStringLiteral("lang-en")](Frame& f) { apply_language_choice(f, en ? "en" : "zh"); });
  });
}

void SettingsAppearanceCard::render_state(const Desktop& desktop) {
  render(tr_key("settings.sec.appear"));
  set_text(theme_label_, tr_key("settings.theme"));
  // Any theme but "light" draws dark, so Dark shows chosen for it.
  theme_->set({{QStringLiteral("th-dark"), tr_key("settings.theme.dark")},
               {QStringLiteral("th-light"), tr_key("settings.theme.light")}},
              desktop.settings.theme == "light" ? QStringLiteral("th-light") : QStringLiteral("th-dark"));
  set_text(lang_label_, tr_key("settings.lang"));
  lang_->set({{QStringLiteral("lang-zh"), tr_key("settings.lang.zh")},
              {QStringLiteral("lang-en"), tr_key("settings.lang.en")}},
             desktop.settings.lang == "en" ? QStringLiteral("lang-en") : QStringLiteral("lang-zh"));
  const std::optional<std::string>& unsaved = desktop.settings.prefs_unsaved;
  show_optional_text(unsaved_, unsaved ? std::optional(tr_key("settings.prefs_unsaved", {{"e", *unsaved}}))
                                       : std::nullopt);
}

}  // namespace ardvex::desktop
