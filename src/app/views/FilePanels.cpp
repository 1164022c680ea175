#include "views/FilePanels.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QAbstractFileIconProvider>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QScreen>
#include <QScrollBar>
#include <QTreeView>
#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "support/Fmt.h"

namespace fs = std::filesystem;

namespace FilePanels {

namespace {

QString folderText(const fs::path& folder) {
  return folder.empty() ? QDir::homePath() : QString::fromStdString(folder.string());
}

// The files a photographer meets in the panels, by their extension; any other is "Archivo" and
// its extension.
struct FileKind {
  std::array<const char*, 3> extensions;  // unused places null
  const char* name;
};
const FileKind kFileKinds[] = {
    {{"lrcat"}, "Catálogo de Lightroom"},
    {{"jpg", "jpeg"}, "Imagen JPEG"},
    {{"heic", "heif", "hif"}, "Imagen HEIC"},
    {{"png"}, "Imagen PNG"},
    {{"tif", "tiff"}, "Imagen TIFF"},
    {{"cr3", "cr2"}, "RAW de Canon"},
    {{"dng"}, "RAW DNG"},
    {{"xmp"}, "Datos XMP"},
};

// The list's columns, as Qt's file model numbers them.
constexpr int kSizeColumn = 1;
constexpr int kTypeColumn = 2;
constexpr int kDateColumn = 3;

// The dialog's list as Qt fills it, but every text of it in Spanish: Qt writes sizes ("220.00
// KiB") and dates ("17 Dec 2026") in the system's locale, and a file's type in the English of
// the system's file types ("SQLite3 database"), whatever the locale of the program.
class SpanishColumns : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;

  QVariant data(const QModelIndex& index, int role) const override {
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (files && role == Qt::DisplayRole) {
      const QModelIndex source = mapToSource(index);
      switch (index.column()) {
        case kSizeColumn: {
          const QFileInfo info = files->fileInfo(source);
          if (info.isFile()) return sizeText(info.size());
          break;
        }
        case kTypeColumn:
          return typeText(files->fileInfo(source));
        case kDateColumn:
          return dateText(files->lastModified(source));
        default:
          break;
      }
    }
    return QIdentityProxyModel::data(index, role);
  }
};

// Qt sizes the columns for its own short texts ("10/29/81 02:02PM"), and ours were cut in the
// middle ("17 dic …6 10:49", "220…KiB"): each gets the width of the widest text it can show.
void widenColumns(QFileDialog& panel) {
  auto* view = panel.findChild<QTreeView*>("treeView");
  if (!view) return;
  const QFontMetrics metrics(view->font());
  const auto widest = [&metrics](const QStringList& texts) {
    int most = 0;
    for (const QString& text : texts) most = std::max(most, metrics.horizontalAdvance(text));
    return most;
  };
  QStringList dates, sizes, types{"Carpeta"};
  for (int month = 1; month <= 12; ++month) {
    dates << dateText(QDateTime(QDate(2026, month, 28), QTime(23, 59)));
  }
  // The longest of each unit: "999 bytes", "999 KB", "999,9 MB", "999,99 GB", "999,99 TB".
  for (int64_t n : {int64_t(999), int64_t(999'499), int64_t(999'949'999), int64_t(999'994'999'999),
                    int64_t(999'994'999'999'999)}) {
    sizes << sizeText(n);
  }
  for (const FileKind& kind : kFileKinds) types << QString::fromUtf8(kind.name);
  // Room for the cell's margins on both sides, as the view's own size hint leaves.
  const int margins = 4 * metrics.averageCharWidth();
  QHeaderView& header = *view->header();
  for (const auto& [column, texts] : {std::pair{kSizeColumn, sizes}, std::pair{kTypeColumn, types},
                                      std::pair{kDateColumn, dates}}) {
    header.resizeSection(column, std::max(header.sectionSize(column), widest(texts) + margins));
  }
}

// Columns as wide as their texts ran past the list's right edge at the panel's own size, the
// dates out of sight until it was scrolled: as it shows, the panel grows by what its list lacks
// (room kept for a scroll bar a longer folder brings), within its screen. Its children have
// their sizes by then, and it is not on screen yet.
class ColumnsInSight : public QObject {
 public:
  static constexpr const char* kName = "columnasEnVista";

  explicit ColumnsInSight(QFileDialog& panel) : QObject(&panel), panel_(panel) {
    setObjectName(kName);
    panel.installEventFilter(this);
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &panel_ && event->type() == QEvent::Show) fit();
    return false;
  }

 private:
  void fit() {
    const auto* view = panel_.findChild<QTreeView*>("treeView");
    if (!view || !view->header()) return;
    int room = view->viewport()->width();
    if (!view->verticalScrollBar()->isVisible()) {
      room -= view->verticalScrollBar()->sizeHint().width();
    }
    const int lacking = view->header()->length() - room;
    if (lacking <= 0) return;
    int width = panel_.width() + lacking;
    if (const QScreen* screen = panel_.screen()) {
      width = std::min(width, screen->availableGeometry().width());
    }
    // A resize, never a move: the dialog centres itself over its window after this, unless
    // it was placed.
    panel_.resize(width, panel_.height());
  }

  QFileDialog& panel_;
};

// Qt's list picks each file's icon and type by reading the start of the file whenever its name
// does not tell (a database's log, its shared-memory index): closing that read drops the locks
// the program's own SQLite connections hold on the file, a catalog open in a window or the
// archive's database. The panels read no file they list: a folder has the folder's icon, any
// other file the file's, and its type comes from its name.
class NamesOnly : public QObject, public QAbstractFileIconProvider {
 public:
  static constexpr const char* kName = "soloNombres";

  explicit NamesOnly(QFileDialog& panel) : QObject(&panel) {
    setObjectName(kName);
    panel.setIconProvider(this);
  }

  QIcon icon(IconType type) const override { return standard_.icon(type); }
  QIcon icon(const QFileInfo& info) const override {
    if (info.isRoot()) return standard_.icon(Drive);
    return standard_.icon(info.isDir() ? Folder : File);
  }
  QString type(const QFileInfo& info) const override { return typeText(info); }

 private:
  // Its icons by kind only: none of them reads a file.
  QFileIconProvider standard_;
};

std::optional<fs::path> run(QFileDialog& panel, const QString& prompt) {
  prepare(panel);
  panel.setLabelText(QFileDialog::Accept, prompt);
  if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty()) return std::nullopt;
  return fs::path(panel.selectedFiles().first().toStdString());
}

}  // namespace

QString sizeText(int64_t bytes) {
  return QString::fromStdString(ZunCore::Fmt::bytes(bytes));
}

QString typeText(const QFileInfo& file) {
  if (file.isDir()) return "Carpeta";
  const QString extension = file.suffix().toLower();
  for (const FileKind& kind : kFileKinds) {
    for (const char* known : kind.extensions) {
      if (known && extension == QLatin1String(known)) return QString::fromUtf8(kind.name);
    }
  }
  return extension.isEmpty() ? QString("Archivo") : "Archivo " + extension.toUpper();
}

QString dateText(const QDateTime& when) {
  if (!when.isValid()) return {};
  return QLocale(QLocale::Spanish, QLocale::Argentina).toString(when, "d MMM yyyy HH:mm");
}

void prepare(QFileDialog& panel) {
  // Qt's own dialog on every desktop: its texts are the ones this program translates.
  panel.setOption(QFileDialog::DontUseNativeDialog, true);
  if (!panel.findChild<QObject*>(NamesOnly::kName, Qt::FindDirectChildrenOnly)) {
    new NamesOnly(panel);
  }
  if (!dynamic_cast<SpanishColumns*>(panel.proxyModel()))
    panel.setProxyModel(new SpanishColumns(&panel));
  widenColumns(panel);
  if (!panel.findChild<QObject*>(ColumnsInSight::kName, Qt::FindDirectChildrenOnly)) {
    new ColumnsInSight(panel);
  }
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
