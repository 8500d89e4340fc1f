// The desktop's render costs, the old path beside the new in one run.
//   QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR=1 build/bin/compare_desktop_render
// Old paths are kept here only: icons rasterised from SVG on every pass, a
// card shadow as a QGraphicsDropShadowEffect, long lists as one styled
// QLabel per row.
#include <QAbstractListModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QSvgRenderer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "app/navigation.hpp"
#include "main/main_window.hpp"
#include "sidebar/nav_items.hpp"
#include "ui/app_theme.hpp"
#include "ui/palette.hpp"
#include "ui/ui_text.hpp"
#include "ui/widgets/box_shadow.hpp"
#include "ui/widgets/card_surface.hpp"
#include "ui/widgets/shadow.hpp"
#include "ui/widgets/tab_chip.hpp"

using namespace ardvex::desktop;

namespace {

// Median of `runs` timings of `work`, in ms.
double median_ms(int runs, const std::function<void()>& work) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    QElapsedTimer t;
    t.start();
    work();
    ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

void row(const char* what, double before, double after, const char* goal) {
  std::printf("| %-44s | %10.3f | %10.3f | %6.1f× | %s\n", what, before, after,
              before / std::max(after, 1e-6), goal);
}

// The old icon path: read the SVG, replace the colour, rasterise.
QIcon rasterise_uncached(const char* name, const QColor& color, int size) {
  QFile file(QStringLiteral(":/icons/%1.svg").arg(QLatin1String(name)));
  file.open(QIODevice::ReadOnly);
  QByteArray svg = file.readAll();
  svg.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
  QSvgRenderer renderer(svg);
  QPixmap pixmap(size * 2, size * 2);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  renderer.render(&painter);
  painter.end();
  pixmap.setDevicePixelRatio(2.0);
  return QIcon(pixmap);
}

double settings_pass(bool old_path) {
  MainWindow window(Desktop(DesktopPrefs{}), "/nonexistent/ardvex");
  window.show();
  window.frame().update([](Frame& f) { refresh_page_data(f, DesktopPage::of(PageKind::Settings)); });
  window.render_now();
  QCoreApplication::processEvents();
  const auto chips = window.findChildren<TabChip*>();
  const auto rows = window.findChildren<NavRow*>();
  const QColor ink = to_qcolor(role::ink.pick());
  return median_ms(400, [&] {
    window.render_now();
    if (old_path) {
      // What every pass did before: each chip and row drew its icon anew.
      for (TabChip* chip : chips) chip->setIcon(rasterise_uncached("sun", ink, 15));
      for (NavRow* r : rows) r->setIcon(rasterise_uncached("cpu", ink, 16));
    }
  });
}

enum class CardShadow { None, Effect, Painted };

double label_in_card(CardShadow shadow) {
  QWidget page;
  page.resize(900, 600);
  auto* column = new QVBoxLayout(&page);
  column->setContentsMargins(40, 40, 40, 40);
  auto* card = new CardSurface;
  auto* inner = new QVBoxLayout(card);
  inner->setContentsMargins(20, 16, 20, 16);
  auto* label = new QLabel(QStringLiteral("0 %"));
  for (int i = 0; i < 6; ++i) inner->addWidget(new QLabel(QStringLiteral("A line of the card %1").arg(i)));
  inner->addWidget(label);
  column->addWidget(card);
  column->addStretch(1);
  if (shadow != CardShadow::Painted) card->shadow()->set_layers({});
  if (shadow == CardShadow::Effect) apply_shadow(card, card_shadow());
  page.show();
  QCoreApplication::processEvents();
  int n = 0;
  return median_ms(300, [&] {
    label->setText(QStringLiteral("%1 %").arg(++n % 100));
    QCoreApplication::processEvents();  // the repaint the change causes
  });
}

// Rows painted by a delegate: colours picked from the theme at paint time,
// so a theme switch re-polishes one view instead of every row.
class RowModel : public QAbstractListModel {
 public:
  explicit RowModel(int n) : n_(n) {}
  int rowCount(const QModelIndex&) const override { return n_; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role == Qt::DisplayRole) return QStringLiteral("model-%1.gguf · 4.1 GB").arg(index.row());
    return {};
  }

 private:
  int n_;
};

class ThemedRowDelegate : public QStyledItemDelegate {
 public:
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    p->setPen(to_qcolor(role::ink_muted.pick()));
    p->drawText(option.rect.adjusted(8, 0, -8, 0), Qt::AlignVCenter, index.data().toString());
  }
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {300, 22}; }
};

double theme_switch(int extra_rows, bool delegate_rows) {
  UI_THEME_LIGHT = true;
  apply_app_theme(*qApp);
  MainWindow window(Desktop(DesktopPrefs{}), "/nonexistent/ardvex");
  window.show();
  // Visited pages stay built: the rows sit on a page that is not shown.
  QWidget rows_page;
  auto* column = new QVBoxLayout(&rows_page);
  RowModel model(extra_rows);
  ThemedRowDelegate delegate;
  if (delegate_rows) {
    auto* view = new QListView;
    view->setModel(&model);
    view->setItemDelegate(&delegate);
    view->setUniformItemSizes(true);
    column->addWidget(view);
  } else {
    for (int i = 0; i < extra_rows; ++i) {
      auto* label = new QLabel(QStringLiteral("model-%1.gguf · 4.1 GB").arg(i));
      label->setProperty("ui", QStringLiteral("stat-sub"));
      column->addWidget(label);
    }
  }
  rows_page.resize(400, 600);
  rows_page.show();
  QCoreApplication::processEvents();
  bool light = true;
  const double ms = median_ms(7, [&] {
    light = !light;
    UI_THEME_LIGHT = light;
    apply_app_theme(*qApp);
    window.render_now();
    QCoreApplication::processEvents();
  });
  UI_THEME_LIGHT = true;
  apply_app_theme(*qApp);
  return ms;
}

// A theme switch and a language switch with every page built once, as a
// window looks after a while of use: {theme ms, language ms}.
std::pair<double, double> switches_with_every_page() {
  UI_THEME_LIGHT = true;
  apply_app_theme(*qApp);
  MainWindow window(Desktop(DesktopPrefs{}), "/nonexistent/ardvex");
  window.show();
  for (DesktopPage page : {DesktopPage::of(PageKind::Engine), DesktopPage::of(PageKind::Capabilities),
                           DesktopPage::capability(CapabilityTab::Translate), DesktopPage::of(PageKind::Models),
                           DesktopPage::of(PageKind::Finetune), DesktopPage::of(PageKind::Integrations),
                           DesktopPage::of(PageKind::Settings), DesktopPage::of(PageKind::Account)}) {
    window.frame().update([page](Frame& f) { navigate_to_page(f, page); });
    window.render_now();
    QCoreApplication::processEvents();
  }
  bool light = true;
  const double theme = median_ms(7, [&] {
    light = !light;
    UI_THEME_LIGHT = light;
    apply_app_theme(*qApp);
    window.render_now();
    QCoreApplication::processEvents();
  });
  bool english = false;
  const double language = median_ms(7, [&] {
    english = !english;
    set_ui_language(english ? "en" : "zh");
    window.render_now();
    QCoreApplication::processEvents();
  });
  set_ui_language("zh");
  UI_THEME_LIGHT = true;
  apply_app_theme(*qApp);
  return {theme, language};
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_SCALE_FACTOR", "1");
  QApplication app(argc, argv);
  UI_THEME_LIGHT = true;
  apply_app_theme(app);
  std::printf("| %-44s | %10s | %10s | %7s | goal\n", "ms (median)", "before", "after", "ratio");
  std::printf("|%s|\n", std::string(100, '-').c_str());
  row("render pass on Settings", settings_pass(true), settings_pass(false), "after ≤ 1 ms");
  const double none = label_in_card(CardShadow::None);
  const double effect = label_in_card(CardShadow::Effect);
  const double painted = label_in_card(CardShadow::Painted);
  row("one label changed inside a shadowed card", effect, painted, "after ≤ 2× no shadow");
  row("  the same change, card without shadow", none, none, "(reference)");
  row("theme switch, 4,000 extra rows", theme_switch(4000, false), theme_switch(4000, true),
      "after ≤ 100 ms (rows by delegate)");
  row("  theme switch, no extra rows", theme_switch(0, false), theme_switch(0, true), "(reference)");
  const auto [theme, language] = switches_with_every_page();
  row("every page built: theme | language switch", theme, language, "goal: theme ≤ language");
  return 0;
}
