#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include "model/AppModel.h"

// The screenshot tours the command line arms. The model asks for them while it is being made,
// before it can be handed over: the tours keep their directories and start their timers then
// (a tour's times count from there), and reach the model once `attach` gave it, which happens
// before the event loop runs any of their steps.
class Tours : public QObject {
  Q_OBJECT

 public:
  explicit Tours(QObject* parent = nullptr);

  // Fills the model's tour hooks with these tours.
  void install(AppModel::Hooks& hooks);
  void attach(AppModel* model) { model_ = model; }

  // The welcome tour: after 3 s the welcome sheet (or, without one, the window) is saved as
  // "0-bienvenida.png" and the process ends with status 0.
  void scheduleWelcomeShot(const QString& dir);
  // The culling and develop tour.
  void scheduleShots(const QString& dir);
  // The folder tour: the disks' trees, then a folder opened and developed when asked.
  void scheduleFolderShots(const QString& dir);
  // The archive memory test: large NeoFinder folders entered one by one, memory logged.
  void scheduleArchiveMemTest();
  // The archive tour, images "a1" to "a7".
  void scheduleArchiveShots(const QString& dir);
  // The archive-job tour, images "b1" to "b7", for the job folder ZUN_JOB; without it the
  // directory is made and the session goes on as usual.
  void scheduleArchiveJobShots(const QString& dir);

 private:
  QPointer<AppModel> model_;
};

// The culling and develop tour, one per run; it deletes itself with the model it drives.
void startCullingTour(QObject* guard, std::function<AppModel*()> model, const QString& dir);
// The folder tour, one per run; it deletes itself with the model it drives.
void startFolderTour(QObject* guard, std::function<AppModel*()> model, const QString& dir);
// The archive memory test, one per run.
void startArchiveMemTest(QObject* guard, std::function<AppModel*()> model);
// The archive tours, likewise.
void startArchiveTour(QObject* guard, std::function<AppModel*()> model, const QString& dir);
void startArchiveJobTour(QObject* guard, std::function<AppModel*()> model, const QString& dir);
