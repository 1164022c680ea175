#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QStandardPaths>
#include <QThreadPool>
#include <filesystem>
#include <optional>

#include "AppEventFilter.h"
#include "MainWindow.h"
#include "model/AppModel.h"
#include "support/Cpus.h"
#include "support/SerialQueue.h"
#include "tours/Tours.h"

namespace fs = std::filesystem;

namespace {

// The folder panel: a folder or nothing when cancelled. It opens where the sessions are.
std::optional<fs::path> chooseFolder(const AppModel& model, const QString& prompt,
                                     const QString& message) {
  QString start;
  if (model.session()) {
    start = QString::fromStdString(model.session()->folder().parent_path().string());
  } else if (model.rootFolder()) {
    start = QString::fromStdString(model.rootFolder()->string());
  } else {
    start = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  }
  QFileDialog dialog(QApplication::activeWindow(), message, start);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  dialog.setLabelText(QFileDialog::Accept, prompt);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return fs::path(dialog.selectedFiles().first().toStdString());
}

// The save panel of a JPEG export: only JPEG files, the proposed name in the folder last used.
std::optional<fs::path> chooseSaveFile(const QString& prompt, const QString& proposedName) {
  QFileDialog dialog(QApplication::activeWindow(), QString(),
                     QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setNameFilter("JPEG (*.jpg *.jpeg)");
  dialog.setDefaultSuffix("jpg");
  dialog.selectFile(proposedName);
  dialog.setLabelText(QFileDialog::Accept, prompt);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return fs::path(dialog.selectedFiles().first().toStdString());
}

}  // namespace

int main(int argc, char** argv) {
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
    hooks.chooseSaveFile = chooseSaveFile;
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
    model.hooks().chooseFolderPanel = [&model](const QString& prompt, const QString& message) {
      return chooseFolder(model, prompt, message);
    };

    AppEventFilter filter(model);
    app.installEventFilter(&filter);
    MainWindow window(model);
    window.show();
    window.activateWindow();
    result = app.exec();
    app.removeEventFilter(&filter);
  }
  // Marks still queued are written before the process ends.
  AppModel::persistQueue().drain();
  return result;
}
