// The application tests run in a QApplication on the offscreen platform, one suite per process,
// in a home of their own under the temporary folder; none may log outside it.
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "Fixtures.h"
#include "MainWindow.h"
#include "model/AppModel.h"
#include "support/SerialQueue.h"

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  const zuntest::RunHome home;
  zuntest::rootAgainAfterEachTest();
  QApplication app(argc, argv);
  // The dialogs that tests open speak Spanish, as the program's do.
  MainWindow::applySpanish();
  const int result = RUN_ALL_TESTS();
  // Writes of marks still queued must land before the process starts tearing down what they
  // use, as when the application quits.
  AppModel::persistQueue().drain();
  return zuntest::suiteExitCode(result);
}
