#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>

#include "child_process.h"

int main(int argc, char* argv[]) {
  // The windows are tested offscreen, also when the tests are only being listed.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  if (int exitCode = 0; tramsel::app::testing::RunRequestedScene(exitCode)) return exitCode;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
