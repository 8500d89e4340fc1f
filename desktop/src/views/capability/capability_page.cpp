#include "views/capability/capability_page.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/capability_workspace.hpp"
#include "app/conversation_history.hpp"
#include "app/model_routing.hpp"
#include "app/navigation.hpp"
#include "app/kb_operations.hpp"
#include "app/page_registry.hpp"
#include "app/update_frame.hpp"
#include "ui/app_theme.hpp"
#include "ui/icons.hpp"
#include "ui/palette.hpp"
#include "ui/qt_text.hpp"
#include "ui/style_registry.hpp"
#include "ui/widgets/card_surface.hpp"
#include "ui/widgets/ellipsis_label.hpp"
#include "ui/widgets/fit_scroll_area.hpp"
#include "ui/widgets/page_header.hpp"
#include "ui/widgets/pill_badge.hpp"
#include "ui/widgets/tab_chip.hpp"
#include "views/capability/capability_names.hpp"
#include "views/capability/capability_notices.hpp"
#include "views/capability/capability_tab.hpp"
#include "views/capability/workspace_controls.hpp"

namespace ardvex::desktop {

namespace {

constexpr int kIconTilePx = 36;  // 2.25 rem
constexpr int kIconPx = 18;

QString page_rules() {
  return QStringLiteral(
             "*[ui=\"cap-icon-tile\"] { background: %1; border-radius: 11px; }\n"
             "*[ui=\"cap-name\"] { font-size: %2px; font-weight: 700; color: %3; }\n"
             "*[ui=\"cap-model-line\"] { font-size: %4px; color: %5; }\n"
             "*[ui=\"cap-divider\"] { background: %6; border: none; }\n"
             "*[ui=\"cap-placeholder\"] { font-size: %2px; color: %7; }\n")
      .arg(css(role::accent_wash))
      .arg(kTextSm)
      .arg(css(role::ink))
      .arg(kTextXs)
      .arg(css(role::ink_muted), css(role::line), css(role::group_label));
}
const RegisterStyleFragment kCapabilityPageStyle{StyleRank::Page, "page-capability", page_rules};

PageView* build_capability_page(UpdateFrame& frame) {
  return new CapabilityPage(frame);
}
// Entering a conversation tab reloads its history list; the search tab
// reads the knowledge bases again, so that one added from a terminal shows.
void enter_capability_page(Frame& frame) {
  const CapabilityTab tab = frame.state().page.tab;
  if (tab == CapabilityTab::Chat || tab == CapabilityTab::Code) spawn_refresh_history_list(frame);
  if (tab == CapabilityTab::Search) spawn_refresh_kb_list(frame);
}
const RegisterPage kCapabilityPage{
    {PageKind::Capability, "page-capability", build_capability_page, enter_capability_page}};

QWidget* divider() {
  auto* line = new QFrame;
  line->setProperty("ui", QStringLiteral("cap-divider"));
  line->setAttribute(Qt::WA_StyledBackground);
  line->setFixedHeight(1);
  return line;
}

// The model line: the model being switched to while this tab's switch
// runs, else the model in use and the blurb.
QString model_line_text(const Desktop& desktop, CapabilityTab tab) {
  const CapabilityKind kind = capability_of_tab(tab);
  const EngineState& engine = desktop.engine;
  if (engine.pending_switch_capability == kind && engine.pending_switch_model)
    return tr_key("cap.switching_to",
                  {{"model", desktop_model_display_name(desktop, *engine.pending_switch_model)}});
  const std::string model = model_for_capability(desktop, kind);
  const std::string name = model.empty() ? std::string() : desktop_model_display_name(desktop, model);
  const QString blurb = tr_key(tab_texts(tab).blurb);
  // No model of the kind: the blurb alone, not behind a separator.
  return name.empty() ? blurb : to_qstring(name) + QStringLiteral(" · ") + blurb;
}

// The busy flag of a tab's Clear chip; only tabs with a clear row have one.
bool clear_busy(const Desktop& desktop, CapabilityTab tab) {
  const WorkspaceState& w = desktop.workspace;
  switch (tab) {
    case CapabilityTab::Translate: return w.translating;
    case CapabilityTab::Asr: return w.transcribing || w.diarizing;
    case CapabilityTab::Ocr: return w.ocr_busy;
    default: return false;
  }
}

bool has_clear_row(CapabilityTab tab) {
  return tab == CapabilityTab::Translate || tab == CapabilityTab::Asr || tab == CapabilityTab::Ocr;
}

}  // namespace

CapabilityPage::CapabilityPage(UpdateFrame& frame, QWidget* parent)
    : PageView(parent),
      frame_(frame),
      column_(new QVBoxLayout(this)),
      header_(new PageHeaderBlock),
      card_(new CardSurface),
      icon_tile_(new QLabel),
      name_(ellipsis_text_flex(QString())),
      model_line_(ellipsis_text_full_width(QString())),
      badge_(new PillBadge),
      engine_notices_(new EngineNotices(frame)),
      cpu_hint_(new CpuSlowHint),
      gate_(new ModelGate(frame)),
      switch_error_(new SwitchErrorNotice(frame)),
      bodies_(new QVBoxLayout) {
  column_->setContentsMargins(2 * kRemPx, kRemPx * 7 / 4, 2 * kRemPx, kRemPx * 7 / 4);
  column_->setSpacing(kRemPx * 5 / 4);
  header_->setObjectName(QStringLiteral("page-capability-header"));
  column_->addWidget(header_);

  auto* strip = new QHBoxLayout;
  strip->setSpacing(kRemPx / 2);
  for (const CapabilityTabTexts& texts : kCapabilityTabTexts) {
    auto* pill = new TabChip(to_qstring(texts.pill_id), IconRef{texts.icon});
    const CapabilityTab tab = texts.tab;
    connect(pill, &QPushButton::clicked, this,
            [this, tab] { frame_.update([tab](Frame& f) { choose_capability_page(f, tab); }); });
    pills_[static_cast<std::size_t>(tab)] = pill;
    strip->addWidget(pill);
  }
  strip->addStretch(1);
  column_->addLayout(strip);

  card_->setObjectName(QStringLiteral("cap-card"));
  auto* card_column = new QVBoxLayout(card_);
  card_column->setContentsMargins(0, 0, 0, 0);
  card_column->setSpacing(0);
  auto* head = new QHBoxLayout;
  head->setContentsMargins(kRemPx * 5 / 4, kRemPx, kRemPx * 5 / 4, kRemPx);
  head->setSpacing(kRemPx * 3 / 4);
  icon_tile_->setProperty("ui", QStringLiteral("cap-icon-tile"));
  icon_tile_->setAttribute(Qt::WA_StyledBackground);
  icon_tile_->setFixedSize(kIconTilePx, kIconTilePx);
  icon_tile_->setAlignment(Qt::AlignCenter);
  auto* names = new QVBoxLayout;
  names->setSpacing(2);
  name_->setProperty("ui", QStringLiteral("cap-name"));
  model_line_->setObjectName(QStringLiteral("cap-model-line"));
  model_line_->setProperty("ui", QStringLiteral("cap-model-line"));
  names->addWidget(name_);
  names->addWidget(model_line_);
  head->addWidget(icon_tile_);
  head->addLayout(names, 1);
  head->addWidget(badge_);
  card_column->addLayout(head);
  card_column->addWidget(divider());
  // The notices and the gate show whole where there is room; in a short
  // window they scroll, so that a chat's composer stays in sight.
  auto* notices = new QWidget;
  auto* notice_column = new QVBoxLayout(notices);
  notice_column->setContentsMargins(0, 0, 0, 0);
  notice_column->setSpacing(0);
  notice_column->addWidget(engine_notices_);
  notice_column->addWidget(cpu_hint_);
  // The gate's margin goes with it: a hidden gate leaves no gap.
  gate_holder_ = new QWidget;
  auto* gate_margin = new QVBoxLayout(gate_holder_);
  gate_margin->setContentsMargins(kRemPx, kRemPx, kRemPx, kRemPx);
  gate_margin->addWidget(gate_);
  notice_column->addWidget(gate_holder_);
  notice_column->addWidget(switch_error_);
  notice_area_ = new FitScrollArea(notices, 6 * kRemPx);
  notice_area_->setObjectName(QStringLiteral("cap-notices"));
  card_column->addWidget(notice_area_);
  bodies_->setContentsMargins(0, 0, 0, 0);
  bodies_->setSpacing(0);
  card_column->addLayout(bodies_, 1);
  column_->addWidget(card_);
  column_->addStretch(1);
}

CapabilityTabView* CapabilityPage::tab_view(CapabilityTab tab) const {
  return tabs_[static_cast<std::size_t>(tab)].view;
}

CapabilityPage::TabBody& CapabilityPage::body_for(CapabilityTab tab) {
  TabBody& body = tabs_[static_cast<std::size_t>(tab)];
  if (body.holder) return body;
  body.holder = new QWidget;
  auto* column = new QVBoxLayout(body.holder);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  if (has_clear_row(tab)) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(kRemPx, kRemPx, kRemPx, 0);
    row->setSpacing(kRemPx / 2);
    body.clear = new ChipButton(QStringLiteral("transform-clear-") + to_qstring(tab_texts(tab).slug));
    connect(body.clear, &QPushButton::clicked, this,
            [this, tab] { frame_.update([tab](Frame& f) { clear_capability_tab(f, tab); }); });
    row->addWidget(body.clear);
    row->addStretch(1);
    column->addLayout(row);
  }
  if (const CapabilityTabRegistration* registered = find_capability_tab(tab)) {
    body.view = registered->create(frame_);
    column->addWidget(body.view, 1);
  } else {
    auto* placeholder = new QLabel(tr_key("cap.tab.placeholder"));
    placeholder->setObjectName(QStringLiteral("cap-tab-placeholder"));
    placeholder->setProperty("ui", QStringLiteral("cap-placeholder"));
    placeholder->setAlignment(Qt::AlignCenter);
    placeholder->setMinimumHeight(160);
    column->addWidget(placeholder, 1);
  }
  body.holder->hide();
  bodies_->addWidget(body.holder, 1);
  return body;
}

void CapabilityPage::render_header(const Desktop& desktop, CapabilityTab tab) {
  const CapabilityTabTexts& texts = tab_texts(tab);
  header_->set(tr_key(texts.name), tr_key(texts.subtitle));
  for (const CapabilityTabTexts& pill_texts : kCapabilityTabTexts)
    pills_[static_cast<std::size_t>(pill_texts.tab)]->set(tr_key(pill_texts.name), pill_texts.tab == tab);
  if (icon_tab_ != static_cast<int>(tab) || light_icon_ != light_theme()) {
    icon_tab_ = static_cast<int>(tab);
    light_icon_ = light_theme();
    icon_tile_->setPixmap(icon_pixmap(IconRef{texts.icon}, to_qcolor(role::accent.pick()), kIconPx));
  }
  name_->set_full_text(tr_key(texts.name));
  model_line_->set_full_text(model_line_text(desktop, tab));
  badge_->set(tr_key("cap.badge.on_device"), role::accent_wash.pick(), role::accent_pressed.pick());
}

void CapabilityPage::render(const Desktop& desktop) {
  const CapabilityTab tab = desktop.page.tab;
  render_header(desktop, tab);
  card_->render_theme();
  engine_notices_->render(desktop);
  cpu_hint_->render(desktop, tab);
  gate_->render(desktop, tab);
  gate_holder_->setVisible(!gate_->isHidden());
  switch_error_->render(desktop, tab);
  // Asked for its new height in this pass, with everything else.
  notice_area_->updateGeometry();

  TabBody& body = body_for(tab);
  if (shown_ != body.holder) {
    if (shown_) shown_->hide();
    shown_ = body.holder;
    shown_->show();
    // Chat and code stretch the card to the window's bottom.
    const bool fills = tab_fills_height(tab);
    column_->setStretchFactor(card_, fills ? 1 : 0);
    column_->setStretch(column_->count() - 1, fills ? 0 : 1);
  }
  if (body.clear) body.clear->set(tr_key("cap.transform.clear"), clear_busy(desktop, tab));
  if (body.view) body.view->render(desktop);
}

}  // namespace ardvex::desktop
