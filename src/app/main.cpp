#include <QApplication>

#include "AppModel.h"
#include "MainWindow.h"
#include "support/SerialQueue.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  int result = 0;
  {
    AppModel model(app.arguments());
    MainWindow window(model);
    window.show();
    result = app.exec();
  }
  // Marks still queued are written before the process ends.
  AppModel::persistQueue().drain();
  return result;
}
