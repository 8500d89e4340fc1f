#include "views/root_view.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyleOption>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/page_registry.hpp"
#include "sidebar/sidebar.hpp"
#include "ui/app_theme.hpp"
#include "ui/palette.hpp"
#include "ui/style_registry.hpp"
#include "ui/widgets/overlay_host.hpp"
#include "views/bench/bench_dialog.hpp"
#include "views/focus_keeper.hpp"
#include "views/models/model_dialogs.hpp"
#include "views/page_view.hpp"
#include "views/title_bar.hpp"

namespace ardvex::desktop {

namespace {
QString root_rules() {
  return QStringLiteral(
             "QWidget#root-view { background: %1; }\n"
             "QScrollArea#content { background: transparent; border: none; }\n")
      .arg(css(fill::content_backdrop_gradient()));
}

// A CSS-style linear gradient over `box`: 0 degrees points up, clockwise.
QLinearGradient gradient_over(const QRectF& box, const LinearFill& fill) {
  const double rad = fill.angle_deg * std::numbers::pi / 180.0;
  const QPointF half(std::sin(rad) * box.width() / 2, -std::cos(rad) * box.height() / 2);
  QLinearGradient gradient(box.center() - half, box.center() + half);
  for (const GradientStop& stop : fill.stops) gradient.setColorAt(stop.at, to_qcolor(stop.color));
  return gradient;
}

void paint_glow(QPainter& painter, const QRectF& box, const LinearFill& fill) {
  painter.setPen(Qt::NoPen);
  painter.setBrush(gradient_over(box, fill));
  painter.drawEllipse(box);
}
const RegisterStyleFragment kRootViewStyle{StyleRank::Chrome, "root-view", root_rules};

// The page stack as tall as the shown page. Qt's stack answers the height
// for a width with the tallest of all its pages, hidden ones included, and
// the scroll area sizes its content by that answer whenever a page wraps
// text: a short page after a tall one would scroll into empty space.
class ShownPageStack : public QStackedWidget {
 public:
  int heightForWidth(int width) const override {
    const QWidget* page = currentWidget();
    if (!page) return QStackedWidget::heightForWidth(width);
    const int wanted = page->hasHeightForWidth() ? page->heightForWidth(width) : page->sizeHint().height();
    return std::max(wanted, page->minimumSizeHint().height());
  }
};

// The overview does not fit the smallest window: the content area scrolls.
const RegisterShots kRootViewShots{{
    {.name = "minimum-window-scroll", .page = DesktopPage::of(PageKind::Capabilities), .width = 880, .height = 600},
}};
}  // namespace

RootView::RootView(UpdateFrame& frame, QWidget* parent)
    : QWidget(parent), frame_(frame), sidebar_(new Sidebar(frame)), pages_(new ShownPageStack) {
  setObjectName(QStringLiteral("root-view"));
  setAttribute(Qt::WA_StyledBackground);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  title_bar_ = new TitleBar(frame);
  column->addWidget(title_bar_);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  column->addLayout(row, 1);
  row->addWidget(sidebar_);
  // The content area scrolls a page taller than the window; it never
  // scrolls sideways.
  content_ = new QScrollArea;
  content_->setObjectName(QStringLiteral("content"));
  content_->setFrameShape(QFrame::NoFrame);
  content_->setWidgetResizable(true);
  content_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  content_->setWidget(pages_);
  row->addWidget(content_, 1);
  overlays_ = new OverlayHost(this);
  dialogs_ = std::make_unique<ModelDialogs>(frame, *overlays_);
}

RootView::~RootView() = default;

void RootView::paintEvent(QPaintEvent* event) {
  QStyleOption option;
  option.initFrom(this);
  QPainter painter(this);
  style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
  painter.setRenderHint(QPainter::Antialiasing);
  paint_glow(painter, QRectF(20, -180, 620, 620), fill::accent_glow_gradient());
  paint_glow(painter, QRectF(width() + 120 - 900, height() + 260 - 820, 900, 820), fill::gold_glow_gradient());
  QWidget::paintEvent(event);
}

void RootView::render(const Desktop& desktop) {
  const FocusKeeper focus(current_, {sidebar_, title_bar_});
  title_bar_->render(desktop);
  sidebar_->render(desktop);
  auto [it, inserted] = built_.try_emplace(desktop.page.kind, nullptr);
  if (inserted) {
    it->second = create_page_view(desktop.page.kind, frame_);
    pages_->addWidget(it->second);
  }
  if (current_ != it->second) {
    // Only the shown page sizes the stack: a tall page built earlier must
    // not make a short one scroll.
    for (const auto& [kind, page] : built_)
      page->setSizePolicy(page->sizePolicy().horizontalPolicy(),
                          page == it->second ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    current_ = it->second;
    pages_->setCurrentWidget(current_);
    pages_->updateGeometry();
    // Another page opens at its top, not at the depth the last one was read to.
    content_->verticalScrollBar()->setValue(0);
  }
  current_->render(desktop);
  dialogs_->render(desktop);
  render_bench_dialog(desktop);
  focus.restore(current_);
}

OverlayHost* overlay_host_of(QWidget* widget) {
  for (QWidget* w = widget; w; w = w->parentWidget())
    if (auto* root = qobject_cast<RootView*>(w)) return root->overlays();
  return nullptr;
}

void RootView::render_bench_dialog(const Desktop& desktop) {
  if (!desktop.bench.bench_model) {
    if (bench_dialog_ && overlays_->is_open(bench_dialog_)) overlays_->close(bench_dialog_);
    return;
  }
  if (!bench_dialog_) bench_dialog_ = new BenchDialog(frame_, this);
  bench_dialog_->render(desktop);
  if (!overlays_->is_open(bench_dialog_))
    overlays_->open(bench_dialog_, OverlayPriority::Dialog,
                    {.modal = true, .scrim_name = QStringLiteral("bench-scrim"), .centred = true});
}

}  // namespace ardvex::desktop
