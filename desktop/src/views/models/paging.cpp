#include "views/models/paging.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "app/update_frame.hpp"
#include "ui/app_theme.hpp"
#include "ui/hover.hpp"
#include "ui/palette.hpp"
#include "ui/qt_text.hpp"
#include "ui/style_registry.hpp"
#include "views/models/model_groups.hpp"

namespace ardvex::desktop {
namespace {

QString pager_rules() {
  return QStringLiteral(
             "*[ui=\"models-pager\"] { background: transparent; border: none; border-radius: 6px; "
             "padding: 4px 8px; font-size: %1px; color: %2; }\n"
             "*[ui=\"models-pager\"][state=\"off\"] { color: %3; }\n"
             "*[ui=\"models-pager\"][state=\"number\"] { color: %3; }\n"
             "*[ui=\"models-pager\"][state=\"current\"] { color: %4; background: %5; font-weight: 600; }\n"
             "*[ui=\"models-pager-gap\"] { color: %3; font-size: %1px; }\n")
      .arg(kTextSm)
      .arg(css(role::ink), css(role::ink_muted), css(role::accent), css(role::accent_wash));
}
const RegisterStyleFragment kPagerStyle{StyleRank::Page, "models-pager", pager_rules};

}  // namespace

Pager::Pager(UpdateFrame& frame, ModelsList list, QWidget* parent) : QWidget(parent), frame_(frame), list_(list) {
  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(0, 0, 0, 0);
  row_->setSpacing(4);
}

void Pager::set(std::uint64_t page, std::uint64_t pages) {
  const bool english = UI_LANG_ENGLISH.load();
  if (page == page_ && pages == pages_ && english == english_ && row_->count() > 0) return;
  page_ = page;
  pages_ = pages;
  english_ = english;
  while (QLayoutItem* item = row_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  const QString kind = list_ == ModelsList::Mine ? QStringLiteral("mine") : QStringLiteral("discover");
  const ModelsList list = list_;
  UpdateFrame* frame = &frame_;
  const auto add = [&](const QString& id, const QString& text, const char* state, bool enabled, std::uint64_t target) {
    auto* button = new QPushButton(text, this);
    button->setObjectName(id);
    set_style_property(button, "ui", QStringLiteral("models-pager"));
    set_style_property(button, "state", QString::fromLatin1(state));
    if (enabled) {
      button->setCursor(Qt::PointingHandCursor);
      set_hover_look(button, std::string_view(state) == "nav" ? HoverLook::BgPanel : HoverLook::TextInk);
      connect(button, &QPushButton::clicked, button,
              [frame, list, target] { frame->update([&](Frame& f) { set_list_page(f, list, target); }); });
    } else {
      // Drawn, but inert.
      button->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    row_->addWidget(button);
  };
  const bool first = page == 0;
  const bool last = page + 1 >= pages;
  add(kind + QStringLiteral("-page-first"), tr_key("models.page.first"), first ? "off" : "nav", !first, 0);
  add(kind + QStringLiteral("-page-prev"), tr_key("models.page.prev"), first ? "off" : "nav", !first,
      first ? 0 : page - 1);
  for (const auto& number : pager_numbers(page, pages)) {
    if (!number) {
      auto* gap = new QLabel(QStringLiteral("…"), this);
      set_style_property(gap, "ui", QStringLiteral("models-pager-gap"));
      row_->addWidget(gap);
      continue;
    }
    add(kind + QStringLiteral("-page-num-") + QString::number(*number), QString::number(*number + 1),
        *number == page ? "current" : "number", true, *number);
  }
  add(kind + QStringLiteral("-page-next"), tr_key("models.page.next"), last ? "off" : "nav", !last, page + 1);
  add(kind + QStringLiteral("-page-last"), tr_key("models.page.last"), last ? "off" : "nav", !last, pages - 1);
  row_->addStretch(1);
}

}  // namespace ardvex::desktop
