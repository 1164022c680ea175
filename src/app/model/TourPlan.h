#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// What the command line asks of the screenshot tours, read once at start-up: each tour's
// directory (absent: that tour is not asked for), the memory test, and the folder to open.
struct TourPlan {
  std::optional<QString> shots;  // the culling and develop tour, with welcome the welcome one
  bool welcome = false;          // only together with shots
  bool metal = false;            // only together with shots
  std::optional<QString> archiveShots;
  std::optional<QString> archiveJobShots;
  std::optional<QString> folderShots;
  bool memTest = false;
  // The first argument after the program that is no flag and no tour directory.
  std::optional<QString> folder;

  // Any tour runs: the user's own defaults, last folder and volumes stay out of it.
  bool touring() const {
    return shots || archiveShots || archiveJobShots || folderShots || memTest;
  }
  // The tour directory that holds the tours' own defaults, first in the order the flags are
  // read; none when only the memory test runs.
  std::optional<QString> firstDir() const;

  // `arguments` as the process got them, element 0 the program. A flag that takes a directory
  // counts only with an argument after it; each flag counts once, at its first occurrence.
  static TourPlan of(const QStringList& arguments);
};
