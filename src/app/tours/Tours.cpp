/*
 * Connects the model's tour hooks to the screenshot tours and the memory test. Each hook that
 * takes a directory makes it absolute and creates it before a timer starts. The longer tours get a
 * function that looks up the model afresh, so their steps see null before `attach` and once the
 * model is destroyed.
 */
#include "tours/Tours.h"

#include <QApplication>
#include <QDir>

#include "tours/TourKit.h"

Tours::Tours(QObject* parent) : QObject(parent) {}

// The hooks capture this object, so it must outlive every call made through them.
void Tours::install(AppModel::Hooks& hooks) {
  hooks.scheduleShots = [this](const QString& dir) { scheduleShots(dir); };
  hooks.scheduleWelcomeShot = [this](const QString& dir) { scheduleWelcomeShot(dir); };
  hooks.scheduleFolderShots = [this](const QString& dir) { scheduleFolderShots(dir); };
  hooks.scheduleArchiveMemTest = [this] { scheduleArchiveMemTest(); };
  hooks.scheduleArchiveShots = [this](const QString& dir) { scheduleArchiveShots(dir); };
  hooks.scheduleArchiveJobShots = [this](const QString& dir) { scheduleArchiveJobShots(dir); };
}

void Tours::scheduleWelcomeShot(const QString& dir) {
  // Resolved now, so a later change of working directory cannot move the images: "out" under /tmp
  // stays /tmp/out.
  const QString folder = QDir::current().absoluteFilePath(dir);
  QDir().mkpath(folder);
  TourKit::after(this, 3000, [folder] {
    QWidget* window = TourKit::targetWindow();
    // `targetWindow` falls back to a hidden window, hence the second test.
    if (!window || !window->isVisible()) {
      TourKit::quit();
      return;
    }
    QWidget* sheet = TourKit::sheetOf(window);
    // A sheet is a top-level window of its own, so grabbing its parent would miss it.
    TourKit::save(sheet ? sheet : window, folder, "0-bienvenida.png");
    TourKit::exitNow();
  });
}

void Tours::scheduleShots(const QString& dir) {
  const QString folder = QDir::current().absoluteFilePath(dir);
  QDir().mkpath(folder);
  startCullingTour(
      this, [this]() -> AppModel* { return model_.data(); }, folder);
}

void Tours::scheduleFolderShots(const QString& dir) {
  const QString folder = QDir::current().absoluteFilePath(dir);
  QDir().mkpath(folder);
  startFolderTour(
      this, [this]() -> AppModel* { return model_.data(); }, folder);
}

void Tours::scheduleArchiveMemTest() {
  // No directory here: the results go to standard error.
  startArchiveMemTest(this, [this]() -> AppModel* { return model_.data(); });
}

void Tours::scheduleArchiveShots(const QString& dir) {
  const QString folder = QDir::current().absoluteFilePath(dir);
  QDir().mkpath(folder);
  startArchiveTour(
      this, [this]() -> AppModel* { return model_.data(); }, folder);
}

void Tours::scheduleArchiveJobShots(const QString& dir) {
  const QString folder = QDir::current().absoluteFilePath(dir);
  QDir().mkpath(folder);
  startArchiveJobTour(
      this, [this]() -> AppModel* { return model_.data(); }, folder);
}
