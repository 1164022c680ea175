#include "views/FilePanels.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>

namespace fs = std::filesystem;

namespace FilePanels {

namespace {

QString folderText(const fs::path& folder) {
  return folder.empty() ? QDir::homePath() : QString::fromStdString(folder.string());
}

std::optional<fs::path> run(QFileDialog& panel, const QString& prompt) {
  panel.setLabelText(QFileDialog::Accept, prompt);
  if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty()) return std::nullopt;
  return fs::path(panel.selectedFiles().first().toStdString());
}

}  // namespace

std::optional<fs::path> chooseFolder(const fs::path& start, const QString& prompt,
                                     const QString& message) {
  QFileDialog panel(QApplication::activeWindow(), message, folderText(start));
  panel.setFileMode(QFileDialog::Directory);
  panel.setOption(QFileDialog::ShowDirsOnly, true);
  return run(panel, prompt);
}

std::optional<fs::path> chooseFile(const fs::path& start, const QString& prompt,
                                   const QString& message, const QString& filter) {
  QFileDialog panel(QApplication::activeWindow(), message, folderText(start));
  panel.setFileMode(QFileDialog::ExistingFile);
  panel.setNameFilter(filter);
  return run(panel, prompt);
}

std::optional<fs::path> saveJPEG(const fs::path& start, const QString& prompt,
                                 const QString& proposedName) {
  QFileDialog panel(QApplication::activeWindow(), QString(), folderText(start));
  panel.setAcceptMode(QFileDialog::AcceptSave);
  panel.setNameFilter("JPEG (*.jpg *.jpeg)");
  panel.setDefaultSuffix("jpg");
  panel.selectFile(proposedName);
  return run(panel, prompt);
}

}  // namespace FilePanels
