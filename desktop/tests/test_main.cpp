// The desktop tests run real widgets: one QApplication on the offscreen
// platform for the whole program, at scale 1.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("QT_SCALE_FACTOR", "1");
  // No test may reach the real download server: an automatic update check
  // lands on a closed loopback port instead.
  if (qEnvironmentVariableIsEmpty("ARDVEX_UPDATE_URL")) qputenv("ARDVEX_UPDATE_URL", "https://127.0.0.1:9");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
