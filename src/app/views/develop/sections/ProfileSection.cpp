/*
 * Keeps two pickers in step with the profile and look files that the develop model lists. Each
 * entry has a readable text and, as its data, the full file name; a choice writes that data to the
 * model, and a rebuild finds the current entry by it. A change of a list or of a chosen name
 * rebuilds the whole picker, so the two may arrive in either order and the selection still ends up
 * right.
 */
#include "views/develop/sections/ProfileSection.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <filesystem>

#include "develop/DevelopModel.h"
#include "theme/ZV.h"
#include "views/develop/sections/SectionRows.h"
#include "views/kit/PanelPicker.h"
#include "views/kit/PanelText.h"
#include "views/kit/ZVSlider.h"

namespace {

QString fileNameOf(const std::filesystem::path& path) {
  return QString::fromStdString(path.filename().string());
}

// The file name less its last extension.
QString stemOf(const QString& fileName) {
  // "a.b.dcp" gives "a.b". A dot in first place does not count as the start of an extension, so
  // ".dcp" stays whole instead of becoming empty.
  const qsizetype dot = fileName.lastIndexOf('.');
  return dot > 0 ? fileName.left(dot) : fileName;
}

// Selects the entry tagged `tag`; none when no entry has it.
void select(QComboBox* box, const QString& tag) {
  // findData() returns -1 when nothing matches, and setCurrentIndex(-1) clears the selection.
  box->setCurrentIndex(box->findData(tag));
}

}  // namespace

QString ProfileSection::profileDisplayName(const QString& fileName) {
  // "Canon EOS R5 Mark II Adobe Standard.dcp" becomes "Adobe Color (aprox.)", and "Canon EOS R6
  // Adobe Standard.dcp" becomes "R6 Adobe Color (aprox.)". Removing the short name first would
  // leave "R5 Mark II " in the first one.
  QString name = stemOf(fileName);
  // The longer camera name first: it holds the shorter one.
  name.remove("Canon EOS R5 Mark II ");
  name.remove("Canon EOS ");
  name.replace("Adobe Standard", "Adobe Color (aprox.)");
  return name;
}

ProfileSection::ProfileSection(DevelopModel& dev, QWidget* parent) : QWidget(parent), dev_(dev) {
  QVBoxLayout* column = SectionRows::column(this, kSpacing);
  column->setAlignment(Qt::AlignLeft);

  profiles_ = panelPicker(this);
  profiles_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // `activated` comes from the person's choice and not from setCurrentIndex(), so following the
  // model does not write back to it.
  connect(profiles_, &QComboBox::activated, this, [this](int index) {
    dev_.setProfileName(profiles_->itemData(index).toString().toStdString());
  });
  column->addWidget(profiles_);

  auto* lookRow = new QHBoxLayout;
  lookRow->setContentsMargins(0, 0, 0, 0);
  auto* caption = new QLabel("Perfil creativo", this);
  caption->setFont(ZV::label());
  QPalette ink = caption->palette();
  ink.setColor(QPalette::WindowText, ZV::ink());
  caption->setPalette(ink);
  lookRow->addWidget(caption);
  lookRow->addStretch(1);
  looks_ = panelPicker(this);
  looks_->setFixedWidth(kLookPickerWidth);
  connect(looks_, &QComboBox::activated, this, [this](int index) {
    dev_.setLookName(looks_->itemData(index).toString().toStdString());
  });
  lookRow->addWidget(looks_);
  column->addLayout(lookRow);

  amount_ = SectionRows::editSlider(
      dev_, &ZunCore::Edit::lookAmount, "Cantidad del perfil", 0, 200, 1, 100,
      [](double v) { return formatValue("%.0f %%", v); }, this);
  column->addWidget(amount_);

  connect(&dev_, &DevelopModel::profilesChanged, this, &ProfileSection::followProfiles);
  connect(&dev_, &DevelopModel::profileNameChanged, this, &ProfileSection::followProfiles);
  connect(&dev_, &DevelopModel::looksChanged, this, &ProfileSection::followLooks);
  connect(&dev_, &DevelopModel::lookNameChanged, this, &ProfileSection::followLooks);
  followProfiles();
  followLooks();
}

void ProfileSection::followProfiles() {
  // Clearing and filling move the current index several times; the picker stays silent about it
  // until this function returns.
  const QSignalBlocker quiet(profiles_);
  profiles_->clear();
  for (const std::filesystem::path& path : dev_.profiles()) {
    const QString name = fileNameOf(path);
    profiles_->addItem(profileDisplayName(name), name);
  }
  // Without profile files the picker would be blank. This entry carries an empty name, so it is
  // selected while the model's profile name is empty too.
  if (dev_.profiles().empty()) profiles_->addItem("Genérico (sin perfiles de Adobe)", QString());
  select(profiles_, QString::fromStdString(dev_.profileName()));
}

void ProfileSection::followLooks() {
  const QSignalBlocker quiet(looks_);
  looks_->clear();
  // The empty name stands for no look: choosing this entry stores it, and select() finds it again.
  looks_->addItem("Ninguno", QString());
  for (const std::filesystem::path& path : dev_.looks()) {
    const QString name = fileNameOf(path);
    looks_->addItem(stemOf(name), name);
  }
  select(looks_, QString::fromStdString(dev_.lookName()));
  // The amount belongs to the look, so its slider goes away while none is chosen; the stored
  // amount is left as it is.
  amount_->setVisible(!dev_.lookName().empty());
}
