#include <gtest/gtest.h>

#include <QGraphicsDropShadowEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "ui/app_theme.hpp"
#include "ui/palette.hpp"
#include "ui/widgets/ellipsis_label.hpp"
#include "ui/widgets/primary_button.hpp"
#include "ui/widgets/shadow.hpp"
#include "ui/widgets/status_dot_row.hpp"
#include "ui/widgets/tab_chip.hpp"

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

TEST_F(DesktopWidgets, FlexTextsKeepSixteenPixelsButMaxWidthMayVanish) {
  EXPECT_EQ(ellipsis_text_flex(QStringLiteral("x"))->minimumSizeHint().width(), 16);
  EXPECT_EQ(ellipsis_text_full_width(QStringLiteral("x"))->minimumSizeHint().width(), 16);
  auto* capped = ellipsis_text_max_width(QStringLiteral("some text"), 40.0);
  EXPECT_EQ(capped->minimumSizeHint().width(), 0);
  EXPECT_EQ(capped->maximumWidth(), 40);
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
  TabChip chip(QStringLiteral("tab-x"), "cpu");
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

TEST_F(DesktopWidgets, PrimaryButtonKeepsExactlyTheGlow) {
  QPushButton button(QStringLiteral("Go"));
  button.setGraphicsEffect(new QGraphicsOpacityEffect);
  gradient_primary_button(&button);
  auto* glow = qobject_cast<QGraphicsDropShadowEffect*>(button.graphicsEffect());
  ASSERT_NE(glow, nullptr);
  EXPECT_EQ(glow->color(), to_qcolor(role::accent_glow.pick()));
  EXPECT_EQ(glow->offset(), QPointF(0, 5));
  EXPECT_EQ(button.property("hover").toString(), QStringLiteral("fade_92"));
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

}  // namespace
}  // namespace ardvex::desktop
