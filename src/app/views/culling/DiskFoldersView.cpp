#include "views/culling/DiskFoldersView.h"

#include <QTimer>
#include <QVBoxLayout>

#include "model/AppModel.h"
#include "model/DiskFoldersModel.h"
#include "support/Fmt.h"
#include "theme/ZV.h"
#include "views/culling/LeftPanel.h"

namespace fs = std::filesystem;

DiskFoldersView::DiskFoldersView(DiskFoldersModel& folders, AppModel& model, QWidget* parent)
    : QWidget(parent), folders_(folders), model_(model) {
  setObjectName("discos");
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  // A click on a header changes `expanded`, which rebuilds the rows: the clicked widget must
  // outlive its own click, so the rebuild waits for the event loop.
  const auto later = [this] { QTimer::singleShot(0, this, &DiskFoldersView::rebuild); };
  connect(&folders_, &DiskFoldersModel::disksChanged, this, later);
  connect(&folders_, &DiskFoldersModel::expandedChanged, this, later);
  rebuild();
}

void DiskFoldersView::rebuild() {
  while (QLayoutItem* item = layout_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      w->hide();
      w->setObjectName({});
      w->deleteLater();
    }
    delete item;
  }
  const auto count = [](int64_t n) { return QString::fromStdString(ZunCore::Fmt::count(n)); };
  for (const DiskFoldersModel::Disk& disk : folders_.disks()) {
    const std::string mount = disk.mount.string();
    SidebarRow* header = LeftPanel::row(
        QString::fromStdString(disk.name), disk.total, false,
        [this, mount] { folders_.toggle(mount); }, this);
    header->setTitleFont(ZV::heading());
    header->setTitleColour(ZV::inkStrong());
    if (disk.loading) header->setCount("…");
    layout_->addWidget(header);
    for (const DiskFoldersModel::Row& row : folders_.rows(disk)) {
      const fs::path url = row.folder.url;
      auto* r = new SidebarRow(this);
      r->setObjectName(QString::fromStdString(url.string()));
      r->setFixedHeight(LeftPanel::kFolderRowHeight);
      r->setLeading(LeftPanel::kIndent + LeftPanel::kIndent * (row.depth + 1));
      r->setTitle(QString::fromStdString(url.filename().string()));
      r->setCount(count(row.folder.total));
      r->setAction([this, url] { model_.open(url); });
      layout_->addWidget(r);
    }
  }
  // Without disks the view is empty and takes no room.
  setVisible(!folders_.disks().empty());
}
