// Develop settings from one photo to others: copy and paste (whole or by groups), the last
// developed photo's settings, sync of a selection, reset, and presets. The photo open in
// develop takes them through the develop model; every other photo through the catalog.
#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <exception>

#include "develop/DevelopModel.h"
#include "model/AppModel.h"
#include "support/ErrorText.h"
#include "support/Fmt.h"

using namespace ZunCore;
namespace fs = std::filesystem;

namespace {

using Settings = std::pair<Edit, std::string>;
using Failures = std::vector<std::pair<std::string, std::string>>;  // file name, reason

constexpr size_t kPresetNameMaxBytes = 200;
constexpr size_t kNamedFailures = 3;

std::string handoffFileName(const CatalogImage& image) {
  return image.name.empty() ? fs::path(image.path).filename().string() : image.name;
}

QString photosText(size_t count) {
  return QString::number(count) + " " +
         QString::fromUtf8(Fmt::plural(int64_t(count), "foto", "fotos"));
}

// "; 1 no se pudo guardar: IMG_2.CR2", naming the first few; empty without failures.
QString failuresText(const Failures& failed) {
  if (failed.empty()) return {};
  QString text = "; " + QString::number(failed.size()) +
                 (failed.size() == 1 ? " no se pudo guardar: " : " no se pudieron guardar: ");
  for (size_t i = 0; i < failed.size() && i < kNamedFailures; ++i) {
    if (i > 0) text += ", ";
    text += QString::fromStdString(failed[i].first);
  }
  if (failed.size() > kNamedFailures) text += ", …";
  return text;
}

// " · No se pueden leer los ajustes guardados de IMG_2.CR2"; empty without names.
QString unreadableText(const std::vector<std::string>& names) {
  if (names.empty()) return {};
  return " · " + QString::fromStdString(UnreadableSettings::text(names));
}

std::optional<QString> dialogPrompt(const QString& title, const QString& message,
                                    const QString& initial) {
  QInputDialog dialog(QApplication::activeWindow());
  dialog.setWindowTitle(title);
  dialog.setLabelText(message);
  dialog.setTextValue(initial);
  dialog.setOkButtonText("Guardar");
  dialog.setCancelButtonText("Cancelar");
  if (auto* field = dialog.findChild<QLineEdit*>()) field->setMinimumWidth(260);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.textValue();
}

// Writes `source`'s groups over a catalog photo's stored settings. The develop model's pending
// save of that photo lands first, so its last change is part of what is merged, and once the
// write is stored the develop model lets go of the photo: its next save would undo the write.
// The reason of a failure, or empty. Throws UnreadableSettings, writing nothing, when the
// photo's stored settings do not decode: merged over defaults they would be lost.
std::string writeToCatalog(AppModel& model, const CatalogImage& photo, const Edit& source,
                           EditGroups groups, const std::string& sourceProfile) {
  AppModel::Hooks& hooks = model.hooks();
  const bool held = hooks.developPath && hooks.developPath() == photo.path;
  if (held) model.develop().flushPendingWork();
  const std::shared_ptr<Catalog> catalog = model.session()->catalog();
  try {
    const std::optional<Settings> stored = catalog->edit(photo.path);
    const Edit own = stored ? stored->first : Edit();
    const std::string ownProfile = stored ? stored->second : std::string();
    const bool takeProfile = groups.contains(EditGroups::profile) && !sourceProfile.empty();
    catalog->saveEdit(photo.path, own.merging(source, groups),
                      takeProfile ? sourceProfile : ownProfile);
  } catch (const UnreadableSettings&) {
    throw;
  } catch (const std::exception& e) {
    return ErrorText::describe(e);
  }
  if (held && hooks.developForgetPhoto) hooks.developForgetPhoto();
  if (model.renderedThumbsOn() && hooks.thumbnailAfterSave) hooks.thumbnailAfterSave(photo.path);
  return {};
}

// Whether develop has a photo loaded to take settings live.
bool developHoldsPhoto(const AppModel& model) {
  return model.mode() == AppModel::Mode::develop && model.develop().loaded() != nullptr;
}

}  // namespace

void AppModel::copyEdit() {
  if (developHoldsPhoto(*this)) {
    if (developSettingsUnreadable()) return;
    editClipboard_ = Settings(develop_->edit(), develop_->profileName());
    emit editClipboardChanged();
    const CatalogImage* image = currentImage();
    setStatus(image ? "Ajustes copiados de " + QString::fromStdString(image->name)
                    : QString("Ajustes copiados"));
    return;
  }
  const CatalogImage* image = currentImage();
  if (!session_ || !image) return;
  std::optional<Settings> stored;
  try {
    stored = session_->catalog()->edit(image->path);
  } catch (const UnreadableSettings& e) {
    // Nor are defaults copied in place of settings that could not be read.
    setStatus(QString::fromStdString(e.what()));
    return;
  } catch (const std::exception& e) {
    // Copying "no settings" in its place would reset whatever it is pasted on.
    const std::string text =
        "No se pudo leer el ajuste de " + handoffFileName(*image) + ": " + ErrorText::describe(e);
    log(text);
    setStatus(QString::fromStdString(text));
    return;
  }
  editClipboard_ = stored ? *stored : Settings(Edit(), std::string());
  emit editClipboardChanged();
  const QString name = QString::fromStdString(image->name);
  setStatus(editClipboard_->first.isDefault() ? name + " no tiene ajustes: se copió «sin ajustes»"
                                              : "Ajustes copiados de " + name);
}

void AppModel::pasteEdit(EditGroups groups) {
  if (!editClipboard_ || !session_ || refuseWhileChecking()) return;
  const Settings clip = *editClipboard_;
  if (developHoldsPhoto(*this)) {
    if (developSettingsUnreadable()) return;
    DevelopModel& d = *develop_;
    d.setEdit(d.edit().merging(clip.first, groups));
    if (groups.contains(EditGroups::profile)) {
      if (!clip.second.empty()) d.setProfileName(clip.second);
      d.setLookName(clip.first.look);
    }
    setStatus(groups == EditGroups::all ? "Ajustes pegados" : "Ajustes pegados (por grupos)");
    return;
  }
  size_t written = 0;
  Failures failed;
  std::vector<std::string> unreadable;
  for (int index : targets()) {
    const CatalogImage photo = images_[size_t(index)];
    std::string failure;
    try {
      failure = writeToCatalog(*this, photo, clip.first, groups, clip.second);
    } catch (const UnreadableSettings&) {
      unreadable.push_back(handoffFileName(photo));
      continue;
    }
    if (failure.empty()) {
      ++written;
      continue;
    }
    log("No se pudo guardar el ajuste de " + handoffFileName(photo) + ": " + failure);
    failed.emplace_back(handoffFileName(photo), failure);
  }
  setStatus("Ajustes pegados en " + photosText(written) + failuresText(failed) +
            unreadableText(unreadable));
}

void AppModel::sameAsPrevious() {
  if (refuseWhileChecking()) return;
  const QString none = "No hay una foto anterior editada";
  const std::string open = hooks_.developPath ? hooks_.developPath() : std::string();
  if (!session_ || lastEditedPath_.empty() || lastEditedPath_ == open) {
    setStatus(none);
    return;
  }
  // Nothing is pasted over the open photo's settings that could not be read.
  if (developHoldsPhoto(*this) && developSettingsUnreadable()) return;
  std::optional<Settings> stored;
  try {
    stored = session_->catalog()->edit(lastEditedPath_);
  } catch (const UnreadableSettings& e) {
    setStatus(QString::fromStdString(e.what()));
    return;
  } catch (const std::exception& e) {
    log("No se pudo leer el ajuste de " + lastEditedPath_ + ": " + ErrorText::describe(e));
  }
  if (!stored) {
    setStatus(none);
    return;
  }
  editClipboard_ = *stored;
  emit editClipboardChanged();
  pasteEdit(pasteGroups_);
  // The paste's own words give way, except for the photos it could not write or read.
  qsizetype failures = status_.indexOf("; ");
  if (const qsizetype unread = status_.indexOf(" · ");
      failures < 0 || (unread >= 0 && unread < failures)) {
    failures = unread;
  }
  setStatus("Igual que la anterior" + (failures >= 0 ? status_.mid(failures) : QString()));
}

void AppModel::syncSettings() {
  if (!session_ || refuseWhileChecking()) return;
  std::vector<int> chosen;
  for (int i : visible_) {
    if (selection_.count(i) && i >= 0 && size_t(i) < images_.size()) chosen.push_back(i);
  }
  if (chosen.size() < 2) {
    setStatus("Sincronizar: seleccioná dos o más fotos (Ctrl+clic o ⇧ clic)");
    return;
  }
  const CatalogImage reference = images_[size_t(chosen.front())];
  // The develop model's pending save of the reference lands first: its stored settings are
  // what is copied.
  if (hooks_.developPath && hooks_.developPath() == reference.path) develop_->flushPendingWork();
  std::optional<Settings> stored;
  try {
    stored = session_->catalog()->edit(reference.path);
  } catch (const UnreadableSettings& e) {
    setStatus(QString::fromStdString(e.what()));
    return;
  } catch (const std::exception& e) {
    const std::string text = "No se pudo leer el ajuste de " + handoffFileName(reference) + ": " +
                             ErrorText::describe(e);
    log(text);
    setStatus(QString::fromStdString(text));
    return;
  }
  const Settings source = stored ? *stored : Settings(Edit(), std::string());
  size_t written = 0;
  Failures failed;
  std::vector<std::string> unreadable;
  for (size_t k = 1; k < chosen.size(); ++k) {
    const CatalogImage photo = images_[size_t(chosen[k])];
    std::string failure;
    try {
      failure = writeToCatalog(*this, photo, source.first, pasteGroups_, source.second);
    } catch (const UnreadableSettings&) {
      unreadable.push_back(handoffFileName(photo));
      continue;
    }
    if (failure.empty()) {
      ++written;
      continue;
    }
    log("No se pudo guardar el ajuste de " + handoffFileName(photo) + ": " + failure);
    failed.emplace_back(handoffFileName(photo), failure);
  }
  setStatus("Ajustes de " + QString::fromStdString(reference.name) + " copiados a " +
            photosText(written) + failuresText(failed) + unreadableText(unreadable));
}

void AppModel::resetCurrent() {
  if (!developHoldsPhoto(*this)) return;
  develop_->reset();
  develop_->setLookName("");
  setStatus("Ajustes restaurados (Ctrl+Z para deshacer)");
}

void AppModel::apply(const Preset& preset) {
  if (!developHoldsPhoto(*this)) {
    setStatus("Abrí una foto en Revelar para aplicar el preset");
    return;
  }
  if (developSettingsUnreadable()) return;
  applySettings(preset.edit, preset.profile.value_or(""));
  setStatus("Preset: " + QString::fromStdString(preset.name));
}

bool AppModel::developSettingsUnreadable() {
  if (develop_->unreadableSettings().isEmpty()) return false;
  setStatus(develop_->unreadableStatus());
  return true;
}

void AppModel::applySettings(Edit next, const std::string& profile) {
  DevelopModel& d = *develop_;
  // Settings without a white balance keep the photo's.
  if (next.temperature == 0) {
    next.temperature = d.edit().temperature;
    next.tint = d.edit().tint;
  }
  d.setEdit(next);
  if (!profile.empty()) {
    const QString wanted = QString::fromStdString(profile);
    for (const fs::path& file : d.profiles()) {
      const std::string name = file.filename().string();
      if (QString::fromStdString(name).contains(wanted, Qt::CaseInsensitive)) {
        d.setProfileName(name);
        break;
      }
    }
  }
  d.setLookName(next.look);
}

bool AppModel::presetNameValid(const QString& name) {
  const QByteArray bytes = name.toUtf8();
  // A leading dot hides the file, a NUL would cut its name short, and the file system refuses
  // names much longer than this.
  return !bytes.isEmpty() && !bytes.startsWith('.') && !bytes.contains('\0') &&
         size_t(bytes.size()) <= kPresetNameMaxBytes;
}

void AppModel::savePreset() {
  if (!developHoldsPhoto(*this)) return;
  const Prompter prompt = prompter_ ? prompter_ : Prompter(dialogPrompt);
  const std::optional<QString> name =
      prompt("Guardar preset",
             "Nombre del preset (se guarda con el perfil de cámara y el perfil creativo actuales).",
             "Mi preset");
  if (!name || name->isEmpty()) return;
  if (!presetNameValid(*name)) {
    setStatus("No pude guardar el preset: nombre inválido");
    return;
  }
  try {
    const QByteArray text = name->toUtf8();
    Presets::save(std::string_view(text.constData(), size_t(text.size())), develop_->edit(),
                  develop_->profileName());
  } catch (const std::exception& e) {
    setStatus("No pude guardar el preset: " + QString::fromStdString(ErrorText::describe(e)));
    return;
  }
  presets_ = Presets::own();
  for (Preset& p : Presets::lightroom()) presets_.push_back(std::move(p));
  emit presetsChanged();
  setStatus("Preset guardado: " + *name);
}
