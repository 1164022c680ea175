#pragma once

// An application model with its archive in a home of its own, test disks beside it and a
// prompter that records what it is asked and answers "no": the archive screen's tests build
// the catalogue they need with it.
#include <QStringList>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "archive/ArchiveDB.h"
#include "archive/ArchiveModel.h"
#include "support/Fixtures.h"
#include "support/TestDisks.h"

namespace archiveroot {

// A volume record set by `fill`, the rest at its defaults.
inline ZunCore::ArchiveVolume volume(const std::function<void(ZunCore::ArchiveVolume&)>& fill) {
  ZunCore::ArchiveVolume v;
  fill(v);
  return v;
}

inline ZunCore::ArchiveItem item(int64_t id, int64_t volumeId) {
  ZunCore::ArchiveItem i;
  i.id = id;
  i.volumeId = volumeId;
  i.name = "x";
  return i;
}

struct Rig {
  zuntest::AppHome home;
  zuntest::TestDisks disks;
  std::unique_ptr<AppModel> model;
  std::vector<std::string> asked;  // what the prompter was asked, in order

  Rig() {
    model = zuntest::startModel({"--none"});
    ArchiveModel::Prompter prompter;
    prompter.chooseFolder = [this](const std::filesystem::path&, const QString&,
                                   const QString&) -> std::optional<std::filesystem::path> {
      asked.push_back("chooseFolder");
      return std::nullopt;
    };
    prompter.askName = [this](const QString&, const QString&, const QString&,
                              const QString&) -> std::optional<QString> {
      asked.push_back("askName");
      return std::nullopt;
    };
    prompter.confirm = [this](const QString&, const QString&, const QString&, bool) {
      asked.push_back("confirm");
      return false;
    };
    prompter.showInFileManager = [this](const std::string&) {
      asked.push_back("show");
      return true;
    };
    ar().setPrompter(std::move(prompter));
  }

  ArchiveModel& ar() { return model->archive(); }

  // A volume written straight into the archive: reachable only when a disk of its name or UUID
  // is plugged in, or (a "carpeta") when its root folder exists.
  int64_t save(ZunCore::ArchiveVolume v) { return ar().db()->save(v); }

  // A plugged-in test disk holding one small photo, catalogued by the model.
  bool catalogue(const std::string& name, const std::string& uuid) {
    const std::filesystem::path root = disks.addDisk(name, uuid);
    std::filesystem::create_directories(root / "2024");
    zuntest::writeFile(root / "2024" / "IMG_1.jpg",
                       zuntest::encodeJpeg(zuntest::quadrants(64, 48)));
    ar().catalog(root.string(), name);
    return zuntest::waitUntil([&] { return !ar().busy(); });
  }

  // A job from `source` copied to the volumes given, verified or not on each.
  int64_t job(const std::string& name, const std::vector<std::pair<int64_t, bool>>& copies) {
    ZunCore::ArchiveDB& db = *ar().db();
    const int64_t id =
        db.registerJob(name, "/home/ana/" + name, "2026/" + name, {{"IMG_1.cr3", 10, 1.0e9, {}}});
    for (const auto& [volume, verified] : copies) db.setCopy(id, volume, "2026/" + name, verified);
    return id;
  }
};

}  // namespace archiveroot
