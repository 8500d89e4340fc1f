// The capability workspace's search tab: the knowledge-base page, its list
// half above a divider and its search half below.
#include <QVBoxLayout>

#include "app/update_frame.hpp"
#include "ui/app_theme.hpp"
#include "views/capability/capability_tab.hpp"
#include "views/search/kb_list_section.hpp"
#include "views/search/kb_search_section.hpp"
#include "views/search/kb_widgets.hpp"

namespace ardvex::desktop {

namespace {

class KbTab : public CapabilityTabView {
 public:
  explicit KbTab(UpdateFrame& frame)
      : confirm_(new KbConfirmCard(frame)), list_(new KbListSection(frame)), search_(new KbSearchSection(frame)) {
    setObjectName(QStringLiteral("kb-page"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(static_cast<int>(1.25 * kRemPx));
    column->addWidget(confirm_);
    column->addWidget(list_);
    column->addWidget(kb_divider());
    column->addWidget(search_);
    column->addStretch(1);
  }

  void render(const Desktop& desktop) override {
    confirm_->render(desktop);
    list_->render(desktop);
    search_->render(desktop);
  }

 private:
  KbConfirmCard* confirm_;
  KbListSection* list_;
  KbSearchSection* search_;
};

CapabilityTabView* build_kb_tab(UpdateFrame& frame) {
  return new KbTab(frame);
}

const RegisterCapabilityTab kKbTab{{CapabilityTab::Search, build_kb_tab}};

}  // namespace

}  // namespace ardvex::desktop
