// The reference library of Lightroom edits: importing a catalog into it, and proposing
// settings for the photo open in develop from the references whose pictures are nearest.
//
// The import runs on a thread of its own and hands its progress and its end to the GUI
// thread; a proposal reads the photo and makes its print on a worker (a large file takes
// seconds) and is chosen and applied on the GUI thread.
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThreadPool>
#include <QVBoxLayout>
#include <cstdint>
#include <exception>
#include <limits>
#include <system_error>

#include "catalog/Analyzer.h"
#include "develop/DevelopModel.h"
#include "edit/EditRanges.h"
#include "edit/EditLimits.h"
#include "lightroom/LightroomCatalog.h"
#include "lightroom/LightroomImport.h"
#include "lightroom/ReferenceLibrary.h"
#include "model/AppModel.h"
#include "model/OnModel.h"
#include "support/ErrorText.h"
#include "support/Fmt.h"
#include "support/Sqlite.h"
#include "theme/ZV.h"
#include "views/FilePanels.h"

using namespace ZunCore;
namespace fs = std::filesystem;

namespace {

// The references whose names the status of a proposal shows.
constexpr size_t kNamedNeighbours = 3;
// The references a proposal blends.
constexpr int64_t kNeighbours = 5;
// Beyond this distance the nearest reference shows a different kind of picture.
constexpr float kFarDistance = 1;

constexpr int kNameFieldWidth = 260;
constexpr int kNameFieldHeight = 24;

QString count(int64_t n) {
  return QString::fromStdString(Fmt::count(n));
}

QString count(int64_t n, const char* singular, const char* plural) {
  return QString::fromStdString(Fmt::count(n, singular, plural));
}

QString quoted(const QString& name) {
  return QString::fromUtf8("«") + name + QString::fromUtf8("»");
}

// One decimal after the comma, whatever the locale.
QString oneDecimal(double value) {
  return QString::fromStdString(ZunCore::Fmt::decimal(value, 1));
}

// A reference's name as the photographer knows the photo: without the camera's extension.
QString shortName(const std::string& name) {
  QString text = QString::fromStdString(name);
  text.remove(".CR3");
  text.remove(".CR2");
  return text;
}

// What stays the open photo's own when a proposal replaces its settings: how it is framed.
// The references were framed for other pictures, and a reset would undo the photographer's
// crop and turn a portrait on its side.
void keepFraming(Edit& proposal, const Edit& own) {
  proposal.cropX = own.cropX;
  proposal.cropY = own.cropY;
  proposal.cropW = own.cropW;
  proposal.cropH = own.cropH;
  proposal.rotation = own.rotation;
  proposal.quarterTurns = own.quarterTurns;
  proposal.uprightLines = own.uprightLines;
  proposal.uprightAmount = own.uprightAmount;
  proposal.uprightAspect = own.uprightAspect;
  proposal.uprightAutoCrop = own.uprightAutoCrop;
}

std::optional<QString> nameDialog(const QString& message, const QString& informative,
                                  const QString& initial, const QString& confirm) {
  QDialog dialog(QApplication::activeWindow());
  dialog.setWindowTitle(message);
  auto* column = new QVBoxLayout(&dialog);
  auto* title = new QLabel(message, &dialog);
  title->setFont(ZV::heading());
  title->setTextFormat(Qt::PlainText);
  auto* text = new QLabel(informative, &dialog);
  text->setWordWrap(true);
  text->setTextFormat(Qt::PlainText);
  auto* field = new QLineEdit(initial, &dialog);
  field->setFixedSize(kNameFieldWidth, kNameFieldHeight);
  field->selectAll();
  auto* buttons = new QDialogButtonBox(&dialog);
  QPushButton* ok = buttons->addButton(confirm, QDialogButtonBox::AcceptRole);
  buttons->addButton("Cancelar", QDialogButtonBox::RejectRole);
  ok->setDefault(true);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  column->addWidget(title);
  column->addWidget(text);
  column->addWidget(field);
  column->addWidget(buttons);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return field->text();
}

std::vector<AppModel::ReferenceSource> sourcesOf(ReferenceLibrary& library) {
  std::vector<AppModel::ReferenceSource> out;
  for (const ReferenceLibrary::Source& s : library.sources()) {
    out.push_back({s.name, s.total, s.withPrint});
  }
  return out;
}

}  // namespace

// What an import works on, fixed when it is asked for.
struct AppModel::ReferenceImport {
  fs::path catalog;
  std::string source;
  ReferenceLibrary* library = nullptr;
  std::shared_ptr<std::atomic<bool>> stop;
};

void AppModel::setUpReferences() {
  if (!hooks_.chooseFilePanel) {
    hooks_.chooseFilePanel = [this](const QString& prompt, const QString& message,
                                    const QString& filter) {
      return FilePanels::chooseFile(panelStart_, prompt, message, filter);
    };
  }
  if (!hooks_.askName) hooks_.askName = nameDialog;
  references_ = hooks_.referenceLibrary ? hooks_.referenceLibrary() : ReferenceLibrary::shared();
  reloadReferenceSources();
}

void AppModel::setImportingRefs(std::optional<std::string> name) {
  if (importingRefs_ == name) return;
  importingRefs_ = std::move(name);
  emit importingRefsChanged();
}

void AppModel::setReferenceSources(std::vector<ReferenceSource> sources) {
  if (referenceSources_ == sources) return;
  referenceSources_ = std::move(sources);
  emit referenceSourcesChanged();
}

void AppModel::reloadReferenceSources() {
  setReferenceSources(references_ ? sourcesOf(*references_) : std::vector<ReferenceSource>());
}

void AppModel::importLightroomCatalog() {
  if (importingRefs_) {
    setStatus("Ya hay una importación en curso");
    return;
  }
  const std::optional<fs::path> catalog = askPanel(PanelFolders::Panel::lightroom, [&] {
    return hooks_.chooseFilePanel(
        "Importar",
        QString::fromUtf8("Elegí el catálogo de Lightroom (.lrcat). Si al lado está la carpeta "
                          "«… Previews.lrdata» o «… Smart Previews.lrdata», se usan para buscar "
                          "fotos parecidas."),
        "*.lrcat");
  });
  if (!catalog || !references_) return;
  const std::optional<QString> typed = hooks_.askName(
      QString::fromUtf8("¿De quién son estas ediciones?"),
      QString::fromUtf8("Nombre de la fuente (por ejemplo, el nombre de quien editó). Después "
                        "aparece en «Proponer como…» del panel de Revelar."),
      QString::fromStdString(catalog->stem().string()), "Importar");
  if (!typed || typed->isEmpty()) return;

  const std::string name = typed->toStdString();
  setImportingRefs(name);
  setStatus("Importando " + QString::fromStdString(catalog->filename().string()) + " como " +
            quoted(*typed) + QString::fromUtf8("…"));
  auto job = std::make_shared<ReferenceImport>();
  job->catalog = *catalog;
  job->source = name;
  job->library = references_;
  job->stop = refsStop_;
  // The previous import has told its end (importingRefs was absent), so this only lets it go.
  if (refsThread_.joinable()) refsThread_.join();
  refsThread_ =
      std::thread([job, weak = QPointer<AppModel>(this)] { runReferenceImport(*job, weak); });
}

// On the import's own thread.
void AppModel::runReferenceImport(const ReferenceImport& job, const QPointer<AppModel>& weak) {
  const QString source = QString::fromStdString(job.source);
  const auto progress = [weak, source](int64_t n) {
    onModel(weak, [source, n](AppModel& model) {
      // A count that arrives after the end must not cover the report.
      if (!model.importingRefs_) return;
      model.setStatus("Importando " + quoted(source) + ": " + count(n, "revelado", "revelados") +
                      QString::fromUtf8("…"));
    });
  };

  std::optional<LightroomImport::Result> result;
  std::string failure;
  try {
    const LightroomCatalog catalog(job.catalog, job.stop.get());
    result =
        LightroomImport::run(catalog, job.source, *job.library, "",
                             std::numeric_limits<int64_t>::max(), true, progress, job.stop.get());
  } catch (const std::bad_alloc&) {
    failure = "no hay memoria suficiente";
  } catch (const std::exception& e) {
    // The library's own words, SQLite's cases in Spanish; never their sqlite("…") form.
    failure = ErrorText::describe(e);
  } catch (...) {
    failure = "error desconocido";
  }
  // Rows written before a failure stay in the library, so its sources are read either way.
  std::vector<ReferenceSource> sources = sourcesOf(*job.library);

  if (!result) {
    log("referencias: no se pudo importar " + job.catalog.string() + ": " + failure);
    onModel(weak, [failure, sources = std::move(sources)](AppModel& model) mutable {
      model.setImportingRefs(std::nullopt);
      model.setReferenceSources(std::move(sources));
      model.setStatus(QString::fromUtf8("No pude importar el catálogo: ") +
                      QString::fromStdString(failure));
    });
    return;
  }
  log("referencias: " + job.catalog.filename().string() + " como «" + job.source +
      "»: " + std::to_string(result->imported) + " importados, " + std::to_string(result->prints) +
      " con huella, " + std::to_string(result->outOfRange) + " con valores fuera de rango");
  onModel(weak, [source, r = *result, sources = std::move(sources)](AppModel& model) mutable {
    model.setImportingRefs(std::nullopt);
    model.setReferenceSources(std::move(sources));
    QString text = quoted(source) + ": " +
                   count(r.imported, "revelado importado", "revelados importados") + ", " +
                   count(r.prints) + " con imagen para buscar parecidas";
    if (r.outOfRange > 0) {
      text += " · " + count(r.outOfRange) + " con valores fuera de rango, corregidos o descartados";
    }
    if (r.prints == 0) {
      text += QString::fromUtf8(
          " · sin previews ni originales a mano: pedí la carpeta «… Previews.lrdata» del "
          "catálogo");
    }
    if (r.trimmed > 0) {
      text += " · " + count(r.trimmed, "revelado recortado", "revelados recortados") + ". " +
              QString::fromStdString(EditLimits::note(r.dropped));
    }
    model.setStatus(text);
  });
}

void AppModel::suggest(const QString& source) {
  const CatalogImage* image = currentImage();
  if (mode_ != Mode::develop || !develop_->loaded() || !image || !references_) {
    setStatus(QString::fromUtf8("Abrí una foto en Revelar para pedir una propuesta"));
    return;
  }
  if (developSettingsUnreadable()) return;
  const int generation = ++proposalGeneration_;
  proposing_ = true;
  QPointer<AppModel> weak(this);
  QThreadPool::globalInstance()->start([weak, generation, file = image->url(), source] {
    std::optional<std::vector<float>> print;
    bool tooLarge = false;
    try {
      if (const std::optional<Bitmap> picture = LightroomImport::readEmbeddedPicture(file)) {
        print = Analyzer::featurePrint(*picture);
      }
    } catch (const fs::filesystem_error& e) {
      tooLarge = e.code() == std::errc::file_too_large;
    } catch (...) {
      // Any other failure leaves the photo without a print.
    }
    onModel(weak, [generation, file, source, print = std::move(print), tooLarge](AppModel& model) {
      model.propose(generation, file, source, print, tooLarge);
    });
  });
}

// On the GUI thread, with the print made of `file`, the photo open when the proposal was asked
// for.
void AppModel::propose(int generation, const fs::path& file, const QString& source,
                       const std::optional<std::vector<float>>& print, bool tooLarge) {
  // A later request answers for itself.
  if (generation != proposalGeneration_) return;
  proposing_ = false;
  // Another photo open by now must not take this one's settings.
  const CatalogImage* image = currentImage();
  if (mode_ != Mode::develop || !develop_->loaded() || !image || image->url() != file ||
      !references_) {
    return;
  }
  if (developSettingsUnreadable()) return;
  if (!print) {
    QString text = "No pude leer la imagen embebida de esta foto";
    if (tooLarge) {
      text += ": " + QString::fromStdString(
                         ErrorText::reason(std::make_error_code(std::errc::file_too_large)));
    }
    setStatus(text);
    return;
  }
  DevelopModel& d = *develop_;
  const std::vector<ReferenceLibrary::Neighbour> neighbours =
      references_->nearest(*print, source.toStdString(), kNeighbours);
  const std::optional<ReferenceLibrary::Suggestion> proposal =
      ReferenceLibrary::suggest(neighbours, d.looks());
  if (!proposal || neighbours.empty()) {
    setStatus(quoted(source) + " no tiene fotos con imagen para comparar");
    return;
  }

  // The framing stays the photo's own, so only what the references bring is judged. An edit
  // the photo cannot take would render black and fail to be saved: it is not applied.
  Edit offered = proposal->edit;
  keepFraming(offered, Edit());
  if (const std::optional<std::string> fault = EditRanges::fault(offered)) {
    log("referencias: propuesta de «" + source.toStdString() +
        "» no aplicada: valor no válido en " + *fault);
    setStatus(QString::fromUtf8("No apliqué la propuesta de ") + quoted(source) + ": el valor de " +
              QString::fromStdString(*fault) + " no es válido");
    return;
  }

  // Settings, profile and look land within one history step.
  Edit next = proposal->edit;
  keepFraming(next, d.edit());
  applySettings(std::move(next), proposal->profile);

  QStringList names;
  for (size_t i = 0; i < neighbours.size() && i < kNamedNeighbours; ++i) {
    names.push_back(shortName(neighbours[i].ref.name));
  }
  const float nearest = neighbours.front().distance;
  QString text = "Propuesta de " + quoted(source) + " a partir de " + names.join(", ") +
                 " (distancia " + oneDecimal(nearest) +
                 (nearest > kFarDistance ? ", poco parecidas" : "") + ")";
  if (proposal->dropped.any()) {
    text += " · " + QString::fromStdString(EditLimits::note(proposal->dropped));
  }
  setStatus(text);
}
