#include <gtest/gtest.h>

#include <QApplication>
#include <QDirIterator>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOption>
#include <QTest>
#include <QVBoxLayout>
#include <fstream>
#include <set>
#include <sstream>

#include "ui/app_theme.hpp"
#include "ui/hover.hpp"
#include "ui/icons.hpp"
#include "ui/palette.hpp"
#include "ui/style_registry.hpp"
#include "ui/widgets/box_shadow.hpp"
#include "ui/widgets/card_surface.hpp"
#include "ui/widgets/ellipsis_label.hpp"
#include "ui/widgets/flow_layout.hpp"
#include "ui/widgets/growing_text_edit.hpp"
#include "ui/widgets/keyed_rows.hpp"
#include "ui/widgets/overlay_host.hpp"
#include "ui/widgets/pill_badge.hpp"
#include "ui/widgets/primary_button.hpp"
#include "ui/widgets/segmented_control.hpp"
#include "ui/widgets/shadow.hpp"
#include "ui/widgets/stat_card.hpp"
#include "ui/widgets/status_dot_row.hpp"
#include "ui/widgets/switch.hpp"
#include "views/settings_section.hpp"
#include "ui/widgets/export_row.hpp"
#include "ui/widgets/tab_chip.hpp"
#include "ui/ui_text.hpp"

namespace ardvex::desktop {
namespace {

class DesktopWidgets : public ::testing::Test {
 protected:
  void SetUp() override {
    UI_THEME_LIGHT = true;
    apply_app_theme(*qApp);
  }
};

TEST_F(DesktopWidgets, OneLineTextsCutWithAnEllipsisOnlyWhenTooWide) {
  QWidget host;
  auto* row = new QHBoxLayout(&host);
  auto* label = ellipsis_text_flex(QStringLiteral("短"), &host);
  row->addWidget(label);
  host.resize(300, 40);
  host.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(label->shown_text(), QStringLiteral("短"));
  label->set_full_text(QStringLiteral("一段很长很长的中文说明文字，远远超过这个盒子的宽度，必须被截断显示"));
  QCoreApplication::processEvents();
  EXPECT_TRUE(label->shown_text().endsWith(QChar(0x2026)));
  EXPECT_FALSE(label->wordWrap());
}

// An export row too narrow for its path cuts it after a folder, never
// inside a name, at every width.
// A path too long for its row gives up folders, after a folder's name and
// never inside one, and keeps the file's name; the whole path is the
// tooltip.
TEST_F(DesktopWidgets, AnExportedPathLosesFoldersButKeepsTheFileName) {
  set_ui_language("en");
  ExportRow row(QStringLiteral("t"), [](const std::string&) {}, [] {});
  const std::string path = "/home/user/Desktop/results/speed-test-2026-12-28.json";
  const QString name = QStringLiteral("/speed-test-2026-12-28.json");
  row.set(ExportedTo{path});
  row.show();
  auto* label = row.findChild<EllipsisLabel*>();
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->toolTip().toStdString(), path);
  const QString full = label->full_text();
  const int name_width = label->fontMetrics().horizontalAdvance(name + QChar(0x2026));
  int cut_seen = 0;
  for (int width = 120; width <= 560; width += 7) {
    row.resize(width, 40);
    QCoreApplication::processEvents();
    const QString shown = label->shown_text();
    if (shown == full) continue;
    ++cut_seen;
    SCOPED_TRACE(shown.toStdString());
    EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width());
    if (label->contentsRect().width() <= name_width) {
      EXPECT_TRUE(shown.contains(QChar(0x2026))) << "too narrow for the name: cut in its middle";
      continue;
    }
    ASSERT_TRUE(shown.endsWith(QChar(0x2026) + name)) << "the name stays whole";
    const QString kept = shown.chopped(name.size() + 1);
    EXPECT_TRUE(full.startsWith(kept));
    if (!kept.contains(QChar(' ')) && !kept.contains(QChar('/'))) continue;
    EXPECT_TRUE(kept.endsWith(QChar('/')) || kept.endsWith(QChar(' '))) << "cut inside a folder's name";
  }
  EXPECT_GT(cut_seen, 0) << "some width is too narrow for the path";
}

TEST_F(DesktopWidgets, FlexTextsKeepSixteenPixelsButMaxWidthMayVanish) {
  EXPECT_EQ(ellipsis_text_flex(QStringLiteral("x"))->minimumSizeHint().width(), 16);
  EXPECT_EQ(ellipsis_text_full_width(QStringLiteral("x"))->minimumSizeHint().width(), 16);
  auto* capped = ellipsis_text_max_width(QStringLiteral("some text"), 40.0);
  EXPECT_EQ(capped->minimumSizeHint().width(), 0);
  EXPECT_EQ(capped->maximumWidth(), 40);
}

// A row of figures whose one card has an extra line: every card is as tall
// as that one, and the labels, values and sub-lines of all stay in line.
TEST_F(DesktopWidgets, StatCardsOfOneRowKeepTheirLinesInLine) {
  QWidget host;
  auto* row = new QHBoxLayout(&host);
  auto* taller = new StatCard;
  auto* plain = new StatCard;
  row->addWidget(taller);
  row->addWidget(plain);
  taller->set(QStringLiteral("Loaded now"), QStringLiteral("Chat"), QStringLiteral("qwen3-4b"));
  taller->set_extra_line(QStringLiteral("avg 13 tok/s"));
  plain->set(QStringLiteral("Service port"), QStringLiteral("11520"), QStringLiteral("Local endpoint"));
  host.resize(600, 200);
  host.show();
  QCoreApplication::processEvents();
  ASSERT_EQ(taller->height(), plain->height());
  const auto top = [](const QWidget* w) { return w->mapTo(w->window(), QPoint()).y(); };
  const QLabel* taller_label = taller->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
  const QLabel* plain_label = plain->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
  ASSERT_NE(taller_label, nullptr);
  ASSERT_NE(plain_label, nullptr);
  EXPECT_EQ(top(taller_label), top(plain_label));
  EXPECT_EQ(top(taller->value_label()), top(plain->value_label()));
  EXPECT_EQ(top(taller->sub_line_label()), top(plain->sub_line_label()));
}

TEST_F(DesktopWidgets, NoticeRowShowsOnlyWhatItWasGiven) {
  StatusDotRow plain{.title = QStringLiteral("Saved")};
  plain.with_detail(QString());
  auto* row = status_dot_row(plain);
  row->show();
  EXPECT_TRUE(row->detail_label()->isHidden()) << "an empty detail adds no line";
  EXPECT_TRUE(row->actions()->isHidden());
  EXPECT_TRUE(row->dismiss_button()->isHidden());
  EXPECT_EQ(row->title_label()->property("tone").toString(), QStringLiteral("notice"));

  int dismissed = 0;
  StatusDotRow error{.title = QStringLiteral("删除模型失败"), .error = true};
  error.with_detail(QStringLiteral("disk busy")).with_action(new QPushButton(QStringLiteral("Retry")));
  error.with_dismiss(QStringLiteral("first"), [] {})
      .with_dismiss(QStringLiteral("lib-rm-err-dismiss"), [&dismissed] { ++dismissed; });
  row->set(error);
  EXPECT_FALSE(row->detail_label()->isHidden());
  EXPECT_EQ(row->detail_label()->text(), QStringLiteral("disk busy"));
  EXPECT_FALSE(row->actions()->isHidden());
  EXPECT_EQ(row->dot()->property("tone").toString(), QStringLiteral("error"));
  auto* dismiss = row->findChild<QPushButton*>(QStringLiteral("lib-rm-err-dismiss"));
  ASSERT_NE(dismiss, nullptr);
  EXPECT_EQ(dismiss->text(), QStringLiteral("✕"));
  QTest::mouseClick(dismiss, Qt::LeftButton);
  EXPECT_EQ(dismissed, 1);
  delete row;
}

QColor pixel_at(QWidget* w, QPoint p) {
  return w->grab().toImage().pixelColor(p);
}

TEST_F(DesktopWidgets, SelectedChipsWearTheAccentFillUnselectedOnesACard) {
  TabChip chip(QStringLiteral("tab-x"), IconRef{"cpu"});
  chip.set(QStringLiteral("Label"), false);
  chip.resize(chip.sizeHint());
  chip.show();
  QCoreApplication::processEvents();
  const QSize unselected = chip.sizeHint();
  const QColor card = pixel_at(&chip, {chip.width() / 2, 3});
  EXPECT_EQ(card, to_qcolor(role::card_bg.pick()));
  chip.set(QStringLiteral("Label"), true);
  QCoreApplication::processEvents();
  EXPECT_EQ(chip.sizeHint(), unselected) << "the same padding in both looks";
  const QColor filled = pixel_at(&chip, {chip.width() / 2, 3});
  EXPECT_LT(filled.blue() - filled.red(), 120);
  EXPECT_GT(filled.blue(), filled.red()) << "the accent gradient is blue";
  EXPECT_NE(filled, card);
}

// The glow is painted under the button, so the hover fade can be the
// button's one effect; no other effect survives.
TEST_F(DesktopWidgets, PrimaryButtonKeepsExactlyTheGlow) {
  QWidget host;
  auto* button = new QPushButton(QStringLiteral("Go"), &host);
  button->setGraphicsEffect(new QGraphicsOpacityEffect);
  gradient_primary_button(button);
  gradient_primary_button(button);
  EXPECT_EQ(button->graphicsEffect(), nullptr);
  const auto glows = host.findChildren<BoxShadow*>();
  ASSERT_EQ(glows.size(), 1);
  ASSERT_EQ(glows[0]->layers().size(), 1u);
  EXPECT_EQ(glows[0]->layers()[0].y, 5);
  EXPECT_EQ(to_qcolor(glows[0]->layers()[0].color.pick()), to_qcolor(role::accent_glow.pick()));
  EXPECT_EQ(button->property("hover").toString(), QStringLiteral("fade_92"));
}

TEST_F(DesktopWidgets, ThemeFlagPicksEveryColourAnew) {
  QWidget light_card;
  light_card.setProperty("ui", QStringLiteral("card"));
  light_card.setAttribute(Qt::WA_StyledBackground);
  light_card.resize(80, 80);
  const QColor light = pixel_at(&light_card, {40, 40});
  UI_THEME_LIGHT = false;
  apply_app_theme(*qApp);
  const QColor dark = pixel_at(&light_card, {40, 40});
  EXPECT_EQ(light, to_qcolor(Rgba{0xFFFFFF}));
  EXPECT_EQ(dark, to_qcolor(Rgba{0x201F25}));
  UI_THEME_LIGHT = true;
  apply_app_theme(*qApp);
  EXPECT_EQ(pixel_at(&light_card, {40, 40}), light) << "back to light leaves nothing of the dark theme";
}

// The offscreen platform has no pointer: a hover is what the style and
// the widget's own handlers see.
void hover(QWidget* w, bool on) {
  w->setAttribute(Qt::WA_UnderMouse, on);
  if (on) {
    const QPointF c = QPointF(w->rect().center());
    QEnterEvent enter(c, c, w->mapToGlobal(c));
    QCoreApplication::sendEvent(w, &enter);
    // Buttons track whether the pointer is over their hit area.
    QHoverEvent move(QEvent::HoverMove, c, w->mapToGlobal(c), c);
    QCoreApplication::sendEvent(w, &move);
  } else {
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(w, &leave);
  }
  w->style()->unpolish(w);
  w->style()->polish(w);
  QCoreApplication::processEvents();
}

// Each hover look changes exactly what it names, seen in pixels of the
// hovered element: the border, the background, or the text (a full block
// glyph in the middle).
TEST_F(DesktopWidgets, EveryHoverLookShowsOnHover) {
  enum class Part { Border, Background, Text, Fade, Lift };
  struct Case {
    HoverLook look;
    Part part;
    ColorPair expected;
  };
  const Case cases[] = {
      {HoverLook::BorderAccent, Part::Border, role::accent_soft},
      {HoverLook::BorderAccentStrong, Part::Border, role::accent},
      {HoverLook::BorderAccentDeep, Part::Border, role::accent_deep},
      {HoverLook::BorderAccentLift, Part::Lift, role::accent_soft},
      {HoverLook::BorderWarning, Part::Border, role::warning},
      {HoverLook::TextInk, Part::Text, role::ink},
      {HoverLook::TextAccentStrong, Part::Text, role::accent},
      {HoverLook::TextAccentDeep, Part::Text, role::accent_deep},
      {HoverLook::TextAccentPressed, Part::Text, role::accent_pressed},
      {HoverLook::TextWarning, Part::Text, role::warning},
      {HoverLook::InkOutline, Part::Border, role::ink},
      {HoverLook::WarningTint, Part::Border, role::warning},
      {HoverLook::AccentTint, Part::Border, role::accent_soft},
      {HoverLook::BgAccent, Part::Background, role::accent_soft},
      {HoverLook::BgPanel, Part::Background, role::panel_bg},
      {HoverLook::BgCard, Part::Background, role::card_bg},
      {HoverLook::PanelTint, Part::Background, role::panel_bg},
      {HoverLook::WashAccentText, Part::Text, role::accent_soft},
      {HoverLook::Fade92, Part::Fade, role::ink},
      {HoverLook::Fade82, Part::Fade, role::ink},
      {HoverLook::Fade80, Part::Fade, role::ink},
  };
  for (const bool light : {true, false}) {
    UI_THEME_LIGHT = light;
    apply_app_theme(*qApp);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(hover_look_name(c.look)) + (light ? " light" : " dark"));
      QWidget host;
      host.resize(220, 120);
      // Text looks on a glyph that fills its middle; the others on a card.
      CardSurface* card = nullptr;
      QWidget* element = nullptr;
      if (c.part == Part::Text) {
        auto* glyph = new QLabel(QStringLiteral("█"), &host);
        glyph->setStyleSheet(QStringLiteral("font-size: 40px;"));
        element = glyph;
      } else {
        element = card = new CardSurface(&host);
      }
      element->setGeometry(30, 20, 160, 80);
      set_hover_look(element, c.look);
      host.show();
      QCoreApplication::processEvents();
      const QImage rest = element->grab().toImage();
      hover(element, true);
      const QImage hovered = element->grab().toImage();
      const QColor want = to_qcolor(c.expected.pick());
      switch (c.part) {
        case Part::Border:
        case Part::Lift:
          EXPECT_EQ(hovered.pixelColor(element->width() / 2, 0).rgb(), want.rgb());
          break;
        case Part::Background:
          EXPECT_EQ(hovered.pixelColor(10, element->height() / 2).rgb(), want.rgb());
          break;
        case Part::Text: {
          const QRect glyph_box = element->fontMetrics().boundingRect(QStringLiteral("█"));
          const QPoint middle(element->contentsRect().left() + glyph_box.width() / 2, element->height() / 2);
          if (c.look != HoverLook::TextInk) {
            EXPECT_NE(rest.pixelColor(middle).rgb(), want.rgb());
          }
          EXPECT_EQ(hovered.pixelColor(middle).rgb(), want.rgb());
          break;
        }
        case Part::Fade: {
          auto* fade = qobject_cast<QGraphicsOpacityEffect*>(element->graphicsEffect());
          ASSERT_NE(fade, nullptr) << "a fade lowers opacity; it paints no fill";
          EXPECT_DOUBLE_EQ(fade->opacity(), hover_fade_opacity(c.look));
          // Grabbed through the effect: the same colour, less opaque.
          const QColor a = rest.pixelColor(10, element->height() / 2);
          const QColor b = hovered.pixelColor(10, element->height() / 2);
          EXPECT_NEAR(b.alpha(), a.alpha() * hover_fade_opacity(c.look), 2);
          EXPECT_NEAR(b.red(), a.red(), 2);
          EXPECT_NEAR(b.green(), a.green(), 2);
          EXPECT_NEAR(b.blue(), a.blue(), 2);
          break;
        }
      }
      if (c.part == Part::Lift) {
        EXPECT_EQ(card->shadow()->layers().size(), medium_shadow().size());
      }
      hover(element, false);
      EXPECT_EQ(element->graphicsEffect(), nullptr);
      if (c.part == Part::Lift) {
        EXPECT_EQ(card->shadow()->layers().size(), 1u);
      }
    }
  }
  UI_THEME_LIGHT = true;
  apply_app_theme(*qApp);
}

// hover_border_color takes the caller's colour; a tab chip's hover tints
// only its border (no base button fill leaks into it).
TEST_F(DesktopWidgets, BorderColourHoverAndChipHoverChangeOnlyTheBorder) {
  QFrame frame;
  frame.setProperty("ui", QStringLiteral("card"));
  frame.setAttribute(Qt::WA_StyledBackground);
  frame.resize(100, 60);
  constexpr ColorPair kCaller{{0x10A050}, {0x30C070}};
  set_hover_border_color(&frame, kCaller);
  frame.show();
  hover(&frame, true);
  EXPECT_EQ(pixel_at(&frame, {50, 0}).rgb(), to_qcolor(kCaller.pick()).rgb());
  set_hover_look(&frame, HoverLook::None);
  EXPECT_TRUE(frame.styleSheet().isEmpty()) << "another look drops the caller's rule";

  QWidget host;
  auto* chip = new TabChip(QStringLiteral("tab-y"), IconRef{"cpu"}, &host);
  chip->set(QStringLiteral("Label"), false);
  chip->resize(chip->sizeHint());
  host.show();
  chip->setFocusPolicy(Qt::NoFocus);
  hover(chip, true);
  EXPECT_EQ(pixel_at(chip, {chip->width() / 2, 4}), to_qcolor(role::card_bg.pick()));
  EXPECT_EQ(pixel_at(chip, {chip->width() / 2, 0}).rgb(), to_qcolor(role::accent_soft.pick()).rgb());
}

// Keyboard focus shows on the chip as an accent border.
TEST_F(DesktopWidgets, FocusedChipsShowAnAccentBorder) {
  QWidget host;
  // The host holds the focus, as the main window does, so that no chip is
  // focused by the window's activation.
  host.setFocusPolicy(Qt::ClickFocus);
  host.setFocus();
  auto* chip = new TabChip(QStringLiteral("tab-z"), IconRef{"cpu"}, &host);
  chip->set(QStringLiteral("Label"), false);
  chip->resize(chip->sizeHint());
  host.show();
  host.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&host));
  const QColor rest = pixel_at(chip, {chip->width() / 2, 1});
  // Focus handed on while the keyboard is in use (a key went down first).
  QTest::keyClick(&host, Qt::Key_Shift);
  chip->setFocus(Qt::TabFocusReason);
  QCoreApplication::processEvents();
  const QColor focused = pixel_at(chip, {chip->width() / 2, 1});
  EXPECT_NE(focused, rest) << rest.name(QColor::HexArgb).toStdString();
  EXPECT_EQ(focused.name(QColor::HexArgb).toStdString(),
            to_qcolor(role::accent.pick()).name(QColor::HexArgb).toStdString());
  EXPECT_EQ(chip->focusPolicy(), Qt::TabFocus) << "a click does not leave a focus ring";
}

// The chip's icon sits 0.5 rem from its label.
TEST_F(DesktopWidgets, ChipIconSitsHalfARemFromItsLabel) {
  TabChip chip(QStringLiteral("tab-w"), IconRef{"globe"});
  chip.set(QStringLiteral("HHHH"), false);
  chip.resize(chip.sizeHint());
  chip.show();
  QCoreApplication::processEvents();
  const QImage image = chip.grab().toImage();
  const QColor bg = to_qcolor(role::card_bg.pick());
  // Columns with ink, scanning the middle band left to right.
  std::vector<int> inked;
  for (int x = 2; x < image.width() - 2; ++x) {
    for (int y = image.height() / 4; y < image.height() * 3 / 4; ++y) {
      const QColor p = image.pixelColor(x, y);
      if (std::abs(p.red() - bg.red()) + std::abs(p.green() - bg.green()) + std::abs(p.blue() - bg.blue()) >
          120) {
        inked.push_back(x);
        break;
      }
    }
  }
  ASSERT_GE(inked.size(), 4u);
  int widest_gap = 0;
  for (size_t i = 1; i < inked.size(); ++i) widest_gap = std::max(widest_gap, inked[i] - inked[i - 1] - 1);
  EXPECT_GE(widest_gap, kRemPx / 2 - 1);
  EXPECT_LE(widest_gap, kRemPx / 2 + 3);
}

// Cards paint their shadow underneath without a graphics effect: the card
// itself stays cheap to repaint, and the shadow shows below it.
TEST_F(DesktopWidgets, CardShadowsArePaintedUnderneathWithoutAnEffect) {
  QWidget host;
  host.setAttribute(Qt::WA_StyledBackground);
  host.setStyleSheet(QStringLiteral("background: #F6F5F3;"));
  host.resize(400, 300);
  auto* card = new CardSurface(&host);
  card->setGeometry(50, 50, 300, 150);
  host.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(card->graphicsEffect(), nullptr);
  const QImage image = host.grab().toImage();
  const QColor below = image.pixelColor(200, 200 + 8);
  const QColor far = image.pixelColor(200, 295);
  EXPECT_LT(below.lightness(), far.lightness()) << "the shadow falls below the card";
  EXPECT_EQ(far, QColor(0xF6, 0xF5, 0xF3));
  card->move(60, 60);
  QCoreApplication::processEvents();
  EXPECT_EQ(card->shadow()->geometry().center().x(), card->geometry().center().x())
      << "the shadow follows the card";
  card->hide();
  EXPECT_FALSE(card->shadow()->isVisible());
}

// A button hidden before its row was ever shown is never laid out: its glow
// must go with it rather than stay at the size a new widget starts with,
// a band across the row, drawn over the buttons beside it.
TEST_F(DesktopWidgets, AButtonHiddenBeforeItsRowShowsLeavesNoGlowBehind) {
  QWidget host;
  host.setAttribute(Qt::WA_StyledBackground);
  host.setStyleSheet(QStringLiteral("background: #FFFFFF;"));
  host.resize(600, 120);
  auto* row = new QWidget(&host);
  row->setGeometry(20, 20, 560, 80);
  auto* layout = new QHBoxLayout(row);
  auto* shown = gradient_primary_button(new QPushButton(QStringLiteral("Download")));
  auto* hidden = gradient_primary_button(new QPushButton(QStringLiteral("Models")));
  layout->addWidget(shown);
  layout->addWidget(hidden);
  layout->addStretch(1);
  row->hide();
  host.show();
  QCoreApplication::processEvents();
  // As a card that starts hidden and is shown by a later render: the row
  // shows, one of its buttons does not.
  hidden->hide();
  row->show();
  QCoreApplication::processEvents();
  for (const BoxShadow* glow : row->findChildren<BoxShadow*>(Qt::FindDirectChildrenOnly)) {
    if (!glow->isVisible()) continue;
    EXPECT_LE(std::abs(glow->geometry().center().x() - shown->geometry().center().x()), 1)
        << "a glow is shown away from the shown button, at " << glow->geometry().x() << ","
        << glow->geometry().y() << " " << glow->geometry().width() << "x" << glow->geometry().height();
  }
  // Shown later, the button gets its glow back.
  hidden->show();
  QCoreApplication::processEvents();
  const auto glows = row->findChildren<BoxShadow*>(Qt::FindDirectChildrenOnly);
  EXPECT_EQ(std::ranges::count_if(glows, [](const BoxShadow* g) { return g->isVisible(); }), 2);
}

// Keyboard focus shows as the control's own 2 px border: the style's own
// focus box, drawn inside it when focus came from the keyboard, is not.
TEST_F(DesktopWidgets, KeyboardFocusDrawsOneRingNotASecondBoxInside) {
  for (const char* look : {"nav-item", "tab-chip", "primary", "button", "account-footer"}) {
    QWidget window;
    window.resize(300, 80);
    auto* control = new QPushButton(QStringLiteral("能力"), &window);
    control->setProperty("ui", QString::fromLatin1(look));
    control->setFocusPolicy(Qt::TabFocus);
    control->setGeometry(20, 20, 200, 40);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    control->setFocus(Qt::OtherFocusReason);
    QCoreApplication::processEvents();
    ASSERT_TRUE(control->hasFocus()) << look;
    set_style_property(control, "kbfocus", QStringLiteral("true"));
    const QImage ring_alone = control->grab().toImage();
    // As after a Tab press: the window has seen focus move by keyboard,
    // which is when the style draws its own focus box.
    window.setAttribute(Qt::WA_KeyboardFocusChange);
    control->update();
    QCoreApplication::processEvents();
    EXPECT_EQ(control->grab().toImage(), ring_alone) << look << ": focus adds nothing to the ring";
  }
}

// The pill paints its caller's colours itself: no sheet per badge.
TEST_F(DesktopWidgets, PillBadgesPaintTheirColoursWithoutASheet) {
  auto* badge = pill_badge(QStringLiteral("GGUF"), Rgba{0x22417E}, Rgba{0xFFFFFF});
  badge->resize(badge->sizeHint());
  badge->show();
  QCoreApplication::processEvents();
  EXPECT_TRUE(badge->styleSheet().isEmpty());
  EXPECT_EQ(pixel_at(badge, {badge->width() / 2, 1}), to_qcolor(Rgba{0x22417E}));
  delete badge;
}

// Every icon the sources name with IconRef{"…"} is embedded.
TEST(DesktopIcons, EveryNamedIconIsEmbedded) {
  const QRegularExpression ref(QString::fromLatin1(R"re(IconRef\{"([a-z0-9-]+)"\})re"));
  std::set<std::string> names;
  QDirIterator files(QStringLiteral(LUMERI_DESKTOP_SOURCE_DIR),
                     {QStringLiteral("*.cpp"), QStringLiteral("*.hpp")}, QDir::Files,
                     QDirIterator::Subdirectories);
  while (files.hasNext()) {
    QFile file(files.next());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    for (auto m = ref.globalMatch(text); m.hasNext();) names.insert(m.next().captured(1).toStdString());
  }
  EXPECT_GE(names.size(), 6u) << "the scan finds the names";
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(icon_exists(IconRef{name}));
    EXPECT_FALSE(icon_pixmap(IconRef{name}, Qt::black, 16).isNull());
  }
  EXPECT_FALSE(icon_exists(IconRef{"no-such-icon"}));
  EXPECT_TRUE(icon_pixmap(IconRef{"no-such-icon"}, Qt::black, 16).isNull());
  const QPixmap a = icon_pixmap(IconRef{"cpu"}, Qt::red, 16);
  EXPECT_EQ(icon_pixmap(IconRef{"cpu"}, Qt::red, 16).cacheKey(), a.cacheKey()) << "drawn once, then cached";
  EXPECT_NE(icon_pixmap(IconRef{"cpu"}, Qt::blue, 16).cacheKey(), a.cacheKey());
}

// Fragments come one per module, and widgets with a hover look are never
// styled by object name (an id rule would outrank the hover rule).
TEST(DesktopStyle, FragmentsComeOnePerModuleWithoutIdRulesOnHoverWidgets) {
  std::set<std::string_view> names;
  for (const StyleFragment& f : style_fragments()) EXPECT_TRUE(names.insert(f.name).second) << f.name;
  for (const char* name : {"base", "card", "tab-chip", "sidebar", "account-footer", "hover-looks", "focus"})
    EXPECT_TRUE(names.contains(name)) << name;
  const QString sheet = build_app_style_sheet();
  EXPECT_FALSE(sheet.contains(QStringLiteral("#account-footer")));
  EXPECT_FALSE(sheet.contains(QRegularExpression(QStringLiteral("(^|\n|, )QPushButton(:hover)? \\{"))))
      << "no base button rule reaches custom buttons";
  EXPECT_TRUE(sheet.indexOf(QStringLiteral("[hover=")) > sheet.indexOf(QStringLiteral("[ui=\"tab-chip\"]")));
}

TEST(DesktopWidgetsShared, KeyedRowsReuseTheRowsOfIdsThatStay) {
  int built = 0;
  KeyedRows rows([&built](const QString& id) {
    ++built;
    auto* row = new QLabel(id);
    row->setObjectName(id);
    return row;
  });
  EXPECT_EQ(rows.set_keys({"a", "b", "c"}), 3);
  QWidget* b = rows.row(QStringLiteral("b"));
  EXPECT_EQ(rows.set_keys({"c", "b", "d"}), 1);
  EXPECT_EQ(rows.row(QStringLiteral("b")), b) << "a row that stays is the same widget";
  EXPECT_EQ(rows.row(QStringLiteral("a")), nullptr);
  auto* column = static_cast<QVBoxLayout*>(rows.layout());
  EXPECT_EQ(column->itemAt(0)->widget()->objectName(), QStringLiteral("c"));
  EXPECT_EQ(column->itemAt(1)->widget(), b);
  EXPECT_EQ(column->itemAt(2)->widget()->objectName(), QStringLiteral("d"));
  EXPECT_EQ(rows.set_keys({"c", "b", "d"}), 0);
  EXPECT_EQ(built, 4);
}

TEST(DesktopWidgetsShared, FlowLayoutWrapsWhatDoesNotFit) {
  QWidget host;
  auto* flow = new FlowLayout(&host, 8, 6);
  for (int i = 0; i < 5; ++i) {
    auto* w = new QWidget;
    w->setFixedSize(50, 20);
    flow->addWidget(w);
  }
  host.resize(180, 200);
  host.show();
  QCoreApplication::processEvents();
  // 50 + 8 + 50 + 8 + 50 = 166 fits 180: three per line.
  EXPECT_EQ(flow->itemAt(2)->geometry().topLeft(), QPoint(116, 0));
  EXPECT_EQ(flow->itemAt(3)->geometry().topLeft(), QPoint(0, 26));
  EXPECT_EQ(flow->heightForWidth(180), 46);
  EXPECT_EQ(flow->heightForWidth(60), 5 * 20 + 4 * 6);
}

// Layers stack by priority; a press outside a click-away popup closes it
// and still presses the button beneath; a modal scrim swallows presses.
TEST(DesktopWidgetsShared, OverlaysStackByPriorityAndClickAwayReachesTheControlBeneath) {
  QWidget surface;
  surface.resize(400, 300);
  auto* beneath = new QPushButton(QStringLiteral("under"), &surface);
  beneath->setGeometry(300, 250, 80, 30);
  int pressed = 0;
  QObject::connect(beneath, &QPushButton::clicked, [&pressed] { ++pressed; });
  OverlayHost host(&surface);
  auto* dialog = new QWidget;
  dialog->setGeometry(10, 10, 50, 50);
  auto* popup = new QWidget;
  popup->setGeometry(100, 100, 80, 40);
  auto* scrim = new QWidget;
  scrim->setGeometry(0, 0, 10, 10);
  int dismissed = 0;
  host.open(dialog, OverlayPriority::Dialog);
  host.open(popup, OverlayPriority::Popup,
            {.dismiss_on_click_away = true, .on_dismiss = [&] { ++dismissed; }});
  host.open(scrim, OverlayPriority::Scrim);
  surface.show();
  QCoreApplication::processEvents();
  EXPECT_EQ(host.layers(), (QList<QWidget*>{scrim, popup, dialog}));
  const QList<QObject*> order = surface.children();
  EXPECT_LT(order.indexOf(popup), order.indexOf(dialog)) << "a dialog is drawn above a popup";

  QTest::mouseClick(popup, Qt::LeftButton, {}, QPoint(5, 5));
  EXPECT_TRUE(host.is_open(popup)) << "a press inside keeps it";
  QTest::mouseClick(beneath, Qt::LeftButton);
  EXPECT_FALSE(host.is_open(popup));
  EXPECT_EQ(dismissed, 1);
  EXPECT_EQ(pressed, 1) << "the same click reached the button beneath";

  auto* modal = new QWidget;
  modal->resize(100, 80);
  host.open(modal, OverlayPriority::Dialog, {.modal = true, .centred = true});
  EXPECT_EQ(modal->geometry().center(), surface.rect().center());
  QTest::mouseClick(beneath, Qt::LeftButton, {}, QPoint(), 0);
  QWidget* at = surface.childAt(beneath->geometry().center());
  EXPECT_NE(at, beneath) << "the scrim lies over the page";
  EXPECT_TRUE(host.is_open(modal));
  host.close(modal);
  EXPECT_FALSE(host.is_open(modal));
}

TEST(DesktopWidgetsShared, SwitchesAndSegmentsFollowTheStateAndReportClicks) {
  Switch toggle(QStringLiteral("st-idle"));
  QSignalSpy clicks(&toggle, &QAbstractButton::clicked);
  QSignalSpy toggles(&toggle, &QAbstractButton::toggled);
  toggle.resize(toggle.sizeHint());
  toggle.set(true);
  EXPECT_TRUE(toggle.on());
  EXPECT_EQ(toggles.count(), 0) << "set() never reports";
  toggle.show();
  QTest::mouseClick(&toggle, Qt::LeftButton);
  ASSERT_EQ(clicks.count(), 1);
  EXPECT_FALSE(clicks[0][0].toBool()) << "the click asks for off";
  const QColor off = pixel_at(&toggle, {8, toggle.height() / 2});
  toggle.set(true);
  EXPECT_NE(pixel_at(&toggle, {8, toggle.height() / 2}), off);

  SegmentedControl segments(QStringLiteral("seg"));
  QSignalSpy chosen(&segments, &SegmentedControl::chosen);
  const QList<Segment> list{{QStringLiteral("seg-a"), QStringLiteral("A")},
                            {QStringLiteral("seg-b"), QStringLiteral("B")}};
  segments.set(list, QStringLiteral("seg-a"));
  QPushButton* b = segments.segment(QStringLiteral("seg-b"));
  segments.set(list, QStringLiteral("seg-b"));
  EXPECT_EQ(segments.segment(QStringLiteral("seg-b")), b) << "same ids, same buttons";
  EXPECT_EQ(b->property("selected").toString(), QStringLiteral("true"));
  segments.show();
  QTest::mouseClick(segments.segment(QStringLiteral("seg-a")), Qt::LeftButton);
  ASSERT_EQ(chosen.count(), 1);
  EXPECT_EQ(chosen[0][0].toString(), QStringLiteral("seg-a"));
  EXPECT_EQ(segments.selected(), QStringLiteral("seg-b")) << "the state decides, not the click";
}

// The message boxes grow with their text up to their limit, then scroll;
// plain Enter submits, Shift+Enter breaks the line.
TEST(DesktopWidgetsShared, GrowingInputGrowsToItsLimitAndSubmitsOnEnter) {
  GrowingTextEdit edit(1, 4);
  edit.resize(300, edit.height());
  edit.show();
  QSignalSpy submitted(&edit, &GrowingTextEdit::submitted);
  const int one_row = edit.height();
  EXPECT_EQ(edit.shown_rows(), 1);
  QTest::keyClicks(&edit, "first");
  QTest::keyClick(&edit, Qt::Key_Return, Qt::ShiftModifier);
  QTest::keyClicks(&edit, "second");
  EXPECT_EQ(submitted.count(), 0);
  EXPECT_EQ(edit.toPlainText(), "first\nsecond");
  EXPECT_EQ(edit.shown_rows(), 2);
  EXPECT_GT(edit.height(), one_row);
  for (int i = 0; i < 6; ++i) QTest::keyClick(&edit, Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(edit.shown_rows(), 4) << "past its limit the input scrolls";
  const int at_limit = edit.height();
  QTest::keyClick(&edit, Qt::Key_Return, Qt::ShiftModifier);
  EXPECT_EQ(edit.height(), at_limit);
  QTest::keyClick(&edit, Qt::Key_Return);
  EXPECT_EQ(submitted.count(), 1);
  EXPECT_EQ(edit.toPlainText().count('\n'), 8) << "Enter submits without adding a line";
}

// A settings section: its title above a card padded 1.25 rem, the title in
// the muted ink of the theme.
TEST_F(DesktopWidgets, SettingsSectionsFrameTheirBodyUnderATitle) {
  for (const bool light : {true, false}) {
    SCOPED_TRACE(light ? "light" : "dark");
    UI_THEME_LIGHT = light;
    apply_app_theme(*qApp);
    SettingsSection section(QStringLiteral("settings-engine"));
    section.body()->addWidget(new QLabel(QStringLiteral("body")));
    section.render(QStringLiteral("Engine"));
    section.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(section.title()->text(), QStringLiteral("Engine"));
    EXPECT_EQ(section.title()->palette().color(QPalette::WindowText).rgb(),
              QColor(light ? 0x5F5B53 : 0xA29D94).rgb());
    EXPECT_EQ(section.body()->contentsMargins(), QMargins(20, 20, 20, 20));
    EXPECT_LT(section.title()->geometry().bottom(), section.card()->geometry().top());
  }
  UI_THEME_LIGHT = true;
  apply_app_theme(*qApp);
}

}  // namespace
}  // namespace ardvex::desktop
