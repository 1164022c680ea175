#include "views/FilePanels.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QTreeView>
#include <algorithm>

namespace fs = std::filesystem;

namespace FilePanels {

namespace {

QString folderText(const fs::path& folder) {
  return folder.empty() ? QDir::homePath() : QString::fromStdString(folder.string());
}

// The list's column of modification dates.
constexpr int kDateColumn = 3;

// The dialog's list as Qt fills it, but its dates in Spanish: Qt writes them in the system's
// locale, which on a machine set up in English (or in none) reads "17 Dec 2026".
class SpanishDates : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;

  QVariant data(const QModelIndex& index, int role) const override {
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (files && role == Qt::DisplayRole && index.column() == kDateColumn) {
      return dateText(files->lastModified(mapToSource(index)));
    }
    return QIdentityProxyModel::data(index, role);
  }
};

// Qt sizes the date column for its own short dates ("10/29/81 02:02PM"), and ours were cut in
// the middle ("17 dic …6 10:49"): the column gets the width of the widest date it can show.
void widenDateColumn(QFileDialog& panel) {
  auto* view = panel.findChild<QTreeView*>("treeView");
  if (!view) return;
  const QFontMetrics metrics(view->font());
  int widest = 0;
  for (int month = 1; month <= 12; ++month) {
    const QDateTime late(QDate(2026, month, 28), QTime(23, 59));
    widest = std::max(widest, metrics.horizontalAdvance(dateText(late)));
  }
  // Room for the cell's margins on both sides, as the view's own size hint leaves.
  const int margins = 4 * metrics.averageCharWidth();
  view->header()->resizeSection(
      kDateColumn, std::max(view->header()->sectionSize(kDateColumn), widest + margins));
}

std::optional<fs::path> run(QFileDialog& panel, const QString& prompt) {
  prepare(panel);
  panel.setLabelText(QFileDialog::Accept, prompt);
  if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty()) return std::nullopt;
  return fs::path(panel.selectedFiles().first().toStdString());
}

}  // namespace

QString dateText(const QDateTime& when) {
  if (!when.isValid()) return {};
  return QLocale(QLocale::Spanish, QLocale::Argentina).toString(when, "d MMM yyyy HH:mm");
}

void prepare(QFileDialog& panel) {
  // Qt's own dialog on every desktop: its texts are the ones this program translates.
  panel.setOption(QFileDialog::DontUseNativeDialog, true);
  if (!dynamic_cast<SpanishDates*>(panel.proxyModel()))
    panel.setProxyModel(new SpanishDates(&panel));
  widenDateColumn(panel);
}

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
