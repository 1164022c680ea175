#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QThreadPool>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "AppEventFilter.h"
#include "MainWindow.h"
#include "StartupReport.h"
#include "model/AppModel.h"
#include "support/Cpus.h"
#include "support/SerialQueue.h"
#include "tours/Tours.h"
#include "views/FilePanels.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  QElapsedTimer started;
  started.start();
  QApplication app(argc, argv);
  QApplication::setApplicationName("Zunvera");
  QApplication::setApplicationVersion(ZUN_VERSION);
  MainWindow::applyTheme();
  MainWindow::applySpanish();
  // The background tasks share this pool: no more of them at once than processors to run on.
  QThreadPool::globalInstance()->setMaxThreadCount(ZunCore::Cpus::usable());

  int result = 0;
  {
    // The rooms that answer the model's questions about the keyboard and the panels.
    AppModel::Hooks hooks;
    hooks.clearFirstResponder = [] {
      if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
    };
    hooks.commandHeld = [] {
      return QGuiApplication::keyboardModifiers().testFlag(Qt::ControlModifier);
    };
    hooks.shiftHeld = [] {
      return QGuiApplication::keyboardModifiers().testFlag(Qt::ShiftModifier);
    };
    hooks.alert = [](const QString& message, const QString& informative) {
      QMessageBox box(QMessageBox::Warning, message, message, QMessageBox::Ok,
                      QApplication::activeWindow());
      box.setInformativeText(informative);
      box.exec();
    };
    // The tours the command line may ask for; they reach the model once it is made.
    Tours tours;
    tours.install(hooks);
    AppModel model(app.arguments(), std::move(hooks));
    tours.attach(&model);
    // The panels open where the model says for each (PanelFolders).
    model.hooks().chooseFolderPanel = [&model](const QString& prompt, const QString& message) {
      return FilePanels::chooseFolder(model.panelStart(), prompt, message);
    };
    model.hooks().chooseSaveFile = [&model](const QString& prompt, const QString& proposedName) {
      return FilePanels::saveJPEG(model.panelStart(), prompt, proposedName);
    };

    AppEventFilter filter(model);
    app.installEventFilter(&filter);
    MainWindow window(model);
    // How long the start took as the photographer sees it, printed, and the program ends.
    std::optional<StartupReport> startup;
    if (app.arguments().contains("--arranque")) {
      startup.emplace(window, model, started, [](const StartupReport::Figures& figures) {
        std::printf("%s\n", StartupReport::line(figures).toUtf8().constData());
        std::fflush(stdout);
        QCoreApplication::quit();
      });
    }
    window.show();
    window.activateWindow();
    result = app.exec();
    app.removeEventFilter(&filter);
  }
  // Marks still queued are written before the process ends.
  AppModel::persistQueue().drain();
  return result;
}
