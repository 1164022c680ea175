/*
 * Stacks the develop inspector's collapsible sections from one table and keeps their headers up to
 * date. The constructor makes a section per table row, with optional header buttons and a function
 * that builds its body by key. Signals from both models lead to scheduleRefresh(), which defers to
 * refresh(); that takes one snapshot of facts and rewrites the trailing texts, the computed helps
 * and the status line. Bodies are not touched by a refresh: they are handed the models and look
 * after themselves. The texts come from static functions of their arguments.
 */
#include "views/develop/DevelopPanel.h"

#include <QLabel>
#include <QSettings>
#include <QVBoxLayout>
#include <array>

#include "develop/DevelopModel.h"
#include "model/AppModel.h"
#include "models/NeuralDenoise.h"
#include "render/RenderEngine.h"
#include "retouch/Retouch.h"
#include "support/Fmt.h"
#include "theme/ZV.h"
#include "views/Coalesced.h"
#include "views/develop/ColorBalancePanel.h"
#include "views/develop/ColorEditorPanel.h"
#include "views/develop/CurveEditor.h"
#include "views/develop/LayersPanel.h"
#include "views/develop/VectorscopeView.h"
#include "views/develop/sections/BasicSection.h"
#include "views/develop/sections/CropSection.h"
#include "views/develop/sections/DetailSection.h"
#include "views/develop/sections/HarmonySection.h"
#include "views/develop/sections/HistorySection.h"
#include "views/develop/sections/LensSection.h"
#include "views/develop/sections/PresetsSection.h"
#include "views/develop/sections/ProfileSection.h"
#include "views/develop/sections/RecipeSection.h"
#include "views/develop/sections/RetouchSection.h"
#include "views/develop/sections/SkinSection.h"
#include "views/develop/sections/UprightSection.h"
#include "views/kit/PanelText.h"
#include "views/kit/ZVIconButton.h"
#include "views/kit/ZVSection.h"

namespace {

// The key is what ties a row to the rest: sectionContent(), trailingText(), refresh() and the
// header buttons compare it as text. Renaming one here means renaming it there as well. The
// strings are UTF-8 literals and are converted where they are used.
struct SectionEntry {
  const char* key;
  const char* icon;
  const char* title;
  const char* help;  // empty: computed from the photo
};

// The inspector from top to bottom. Key combinations are written as our key map has them.
constexpr std::array<SectionEntry, 19> kSections{{
    {"perfil", "camera.aperture", "Perfil", ""},
    {"presets", "square.stack.3d.up", "Presets",
     "Los de Lightroom (LR) vienen de Camera Raw/Settings con sus sliders, curva, perfil y look "
     "mapeados a este motor. Igual que la anterior: Ctrl+Alt+⇧V."},
    {"historial", "clock.arrow.circlepath", "Historial",
     "Cada interacción es un paso. Ctrl+Z deshace, ⇧Ctrl+Z rehace; clic en un paso vuelve a ese "
     "estado (editar después descarta los posteriores). Se guarda por foto en el catálogo."},
    {"basicos", "slider.horizontal.3", "Básicos",
     "Temperatura en Kelvin de la toma; Matiz en la escala de Lightroom. Los sliders de tono "
     "trabajan con máscaras locales (luces y sombras por entorno, sin halos)."},
    {"presencia", "sparkles", "Presencia",
     "Textura: contraste local fino. Claridad: contraste local amplio, con freno en las luces. "
     "Vibrance protege los colores ya saturados."},
    {"recorte", "crop", "Recorte y enderezar",
     "T entra y sale del modo recorte: se ve la foto entera, arrastrá las manijas o el interior "
     "del rectángulo. La exportación respeta el recorte."},
    {"upright", "perspective", "Upright guiado",
     "U entra y sale del modo guías: arrastrá sobre la foto para trazar hasta 4 líneas (2 "
     "verticales y/o 2 horizontales, se clasifican por su inclinación). La homografía las vuelve "
     "paralelas; se aplica antes del enderezado y del recorte."},
    {"detalle", "circle.grid.3x3", "Detalle", ""},
    {"lente", "camera.metering.matrix", "Corrección de lente", ""},
    {"capas", "square.3.layers.3d.down.right", "Capas",
     "Radial, lineal, personas, sujeto, luminancia o piel; cada capa lleva su propia sub-edición. "
     "M muestra la máscara en rojo."},
    {"piel", "face.smiling", "Piel",
     "Lecturas sobre la imagen ya procesada, en OKLCh. Corregir piel rota el matiz hacia el "
     "objetivo solo dentro de la máscara; Balance desde piel mueve temperatura y matiz globales "
     "con el menor cambio."},
    {"retoque", "bandage", "Borrar objetos", ""},
    {"coloreditor", "eyedropper.halffull", "Color Editor",
     "Elegí un color de la foto con el gotero y ajustá solo ese color: giro de matiz, saturación, "
     "luminosidad y uniformidad (junta los matices parecidos hacia el central). Cada rango dice "
     "su nombre y su matiz en grados; «Ver el rango» deja en color solo lo que abarca y apaga el "
     "resto."},
    {"colorbalance", "circle.hexagongrid", "Color Balance",
     "Cuatro ruedas: tiñen las sombras, los medios tonos, las luces o toda la imagen. Arrastrá el "
     "punto: el ángulo es el color (se lee en palabras debajo) y la distancia al centro es la "
     "cantidad. Doble clic vuelve al centro. Equilibrio corre el límite entre sombras y luces."},
    {"armonia", "circle.lefthalf.filled.righthalf.striped.horizontal", "Armonía",
     "Asistente de color, para el final del revelado: lee qué colores tiene la foto, te dice en "
     "palabras qué esquema forman y cuál desentona, y propone la corrección. Se abre en grande "
     "sobre la foto (tecla H); la segunda pantalla sigue mostrando la imagen sola."},
    {"curva", "point.topleft.down.to.point.bottomright.curvepath", "Curva de tono",
     "Clic agrega un punto, arrastre lo mueve, doble clic lo quita. Sobre los valores sRGB, con "
     "el histograma de fondo."},
    {"vector", "scope", "Vectorscopio",
     "YCbCr del render actual. La piel sana cae sobre la línea de 123°."},
    {"acciones", "doc.on.doc", "Copiar, pegar y comparar",
     "Copiar y pegar toda la edición (Ctrl+⇧C / Ctrl+⇧V) o por grupos. Antes/después con la "
     "tecla \\."},
    {"receta", "square.and.arrow.up", "Recetas de exportación",
     "Un clic en Exportar corre todas las recetas marcadas a la vez: cada foto se revela una sola "
     "vez y se deriva a cada tamaño. Las de disco van a la carpeta que elegís (con subcarpeta "
     "propia); la de SmugMug crea el álbum en la carpeta indicada (nombre = la sesión) y sube los "
     "JPEG con las keywords en IPTC, que es lo que leen las galerías de SmugMug; el link del "
     "álbum queda en el portapapeles."},
}};

// The cast picks one overload of QString::number whatever type size_t is on the platform.
QString count(size_t n) {
  return QString::number(qulonglong(n));
}

// The count in plain digits and its noun, singular for one.
QString count(size_t n, const char* singular, const char* plural) {
  return count(n) + " " + QString::fromUtf8(ZunCore::Fmt::plural(int64_t(n), singular, plural));
}

}  // namespace

DevelopPanel::DevelopPanel(AppModel& app, DevelopModel& dev, QSettings& defaults, QWidget* parent)
    : QWidget(parent), app_(app), dev_(dev) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // Table order is screen order, since each section is appended to the column as it is made.
  for (const SectionEntry& entry : kSections) {
    const QString key = QString::fromUtf8(entry.key);
    QWidget* accessory = nullptr;
    // The pick mode is a number in the model and this button stands for the value 1 only. A click
    // turns 1 into 0 and any other value into 1, so it also takes over from another mode.
    if (key == "coloreditor") {
      colorPick_ =
          new ZVIconButton("eyedropper", "Elegir un color de la foto", dev_.colorPick() == 1);
      connect(colorPick_, &ZVIconButton::clicked, this,
              [this] { dev_.setColorPick(dev_.colorPick() == 1 ? 0 : 1); });
      // The button is the context object, so the connection ends with it. It lights up from the
      // model's signal, which also covers changes that don't come from a click.
      connect(&dev_, &DevelopModel::colorPickChanged, colorPick_,
              [this] { colorPick_->setActive(dev_.colorPick() == 1); });
      accessory = colorPick_;
    }
    // Header buttons of the sections' bodies; normalize reaches the colour tools as its key does.
    if (key == "basicos") {
      WhiteBalanceButtons::Hooks hooks;
      // The hook is fetched from the application at each click and tested first, so it may be set,
      // replaced or missing after the panel is built.
      hooks.normalizeToggle = [this] {
        if (app_.keyHooks().normalizeToggle) app_.keyHooks().normalizeToggle();
      };
      hooks.normalizeClear = [this] { dev_.normalizeClear(); };
      accessory = new WhiteBalanceButtons(dev_, std::move(hooks));
    }
    // Header buttons are made before the section because its constructor takes them. The keys
    // exclude one another, so at most one of these lines applies; for the remaining sections the
    // accessory stays null.
    if (key == "lente") accessory = LensSection::makeAccessory(dev_);
    if (key == "piel") accessory = SkinSection::accessory(dev_);
    if (key == "recorte") accessory = CropSection::accessory(dev_);
    if (key == "upright") accessory = UprightSection::accessory(dev_);
    if (key == "retoque") accessory = RetouchSection::accessory(dev_);
    if (key == "armonia") accessory = HarmonySection::accessory(dev_);
    // The body comes from a function that holds its own copy of the key, since the local one ends
    // with this turn of the loop. Trailing texts and the helps left empty in the table are filled
    // by refresh() at the end of the constructor.
    auto* section = new ZVSection(
        defaults, key, QString::fromUtf8(entry.icon), QString::fromUtf8(entry.title), {},
        QString::fromUtf8(entry.help), key != "historial",
        [this, key] { return sectionContent(key); }, accessory, this);
    // Kept by key so that refresh() and section() can find it again.
    sections_[key] = section;
    column->addWidget(section);
  }

  status_ = new QLabel(this);
  status_->setFont(ZV::caption());
  status_->setWordWrap(true);
  status_->setContentsMargins(kStatusPadding, kStatusPadding, kStatusPadding, kStatusPadding);
  // A status is shown letter by letter; by default a QLabel would guess whether the text is
  // markup.
  status_->setTextFormat(Qt::PlainText);
  QPalette muted = status_->palette();
  muted.setColor(QPalette::WindowText, ZV::inkMuted());
  status_->setPalette(muted);
  column->addWidget(status_);
  // Takes the spare height, so the sections stay packed at the top instead of spreading over a
  // tall panel.
  column->addSpacerItem(
      new QSpacerItem(0, kBottomSpace, QSizePolicy::Minimum, QSizePolicy::Expanding));

  // Every published value a header reads.
  for (auto signal :
       {&DevelopModel::loadedChanged, &DevelopModel::editChanged, &DevelopModel::historyChanged,
        &DevelopModel::historyIndexChanged, &DevelopModel::aiBusyChanged,
        &DevelopModel::hasLensProfileChanged, &DevelopModel::lensInfoChanged,
        &DevelopModel::skinChanged, &DevelopModel::harmonyAppliedChanged,
        &DevelopModel::curveBorrowedChanged, &DevelopModel::statusChanged}) {
    // The signals share one signature, which the braced list requires. A header text that starts
    // to depend on another model value needs that value's signal in the list, or it stays stale
    // until something else triggers a refresh. The histogram is absent because the vectorscope
    // listens to it directly.
    connect(&dev_, signal, this, &DevelopPanel::scheduleRefresh);
  }
  connect(&app_, &AppModel::presetsChanged, this, &DevelopPanel::scheduleRefresh);
  connect(&app_, &AppModel::recipesChanged, this, &DevelopPanel::scheduleRefresh);
  // Called directly and not through the scheduler, so the headers are already right when the
  // constructor returns.
  refresh();
}

// Target of the connections made in the constructor. `refreshPending_` belongs to the panel, so
// requests from both models count as the same pending one and the headers are rewritten once for a
// burst.
void DevelopPanel::scheduleRefresh() {
  // Once the change is whole: the model announces new settings before it has turned its
  // copy of the photo's size, and a slider drag sends many changes per frame.
  runCoalesced(this, refreshPending_, [this] { refresh(); });
}

// Called through the function each section was given. The bodies are created without a parent, for
// the section to take in. Each key in the table has a branch, so the final null answers only a key
// from outside it; a new table row needs a branch here to get a body.
QWidget* DevelopPanel::sectionContent(const QString& key) {
  if (key == "historial") return new HistorySection(dev_);
  if (key == "presets") return new PresetsSection(app_);
  if (key == "acciones") {
    // The body gets the address of the panel's own `actions_`, not a copy, so callbacks filled in
    // later still reach its buttons.
    actionsBody_ = new DevelopActions(app_, dev_, &actions_);
    return actionsBody_;
  }
  if (key == "vector") {
    vectorscope_ = new VectorscopeView;
    // The histogram that already exists is handed over now; the signal would bring only the next
    // one.
    vectorscope_->setHistogram(dev_.histogram());
    // The lambda captures this local pointer and the view is also the connection's context. When
    // the view goes, the connection goes too, so the lambda can't run on a deleted view.
    VectorscopeView* view = vectorscope_;
    connect(&dev_, &DevelopModel::histogramChanged, view,
            [this, view] { view->setHistogram(dev_.histogram()); });
    return vectorscope_;
  }
  if (key == "perfil") return new ProfileSection(dev_);
  if (key == "basicos") return new BasicSection(dev_);
  if (key == "presencia") return new PresenceSection(dev_);
  if (key == "detalle") return new DetailSection(dev_);
  if (key == "lente") return new LensSection(dev_);
  if (key == "piel") return new SkinSection(dev_);
  if (key == "recorte") return new CropSection(dev_);
  if (key == "upright") return new UprightSection(dev_);
  if (key == "retoque") return new RetouchSection(dev_);
  if (key == "armonia") return new HarmonySection(dev_);
  if (key == "capas") return new LayersPanel(dev_);
  if (key == "coloreditor") return new ColorEditorPanel(dev_);
  if (key == "colorbalance") return new ColorBalancePanel(dev_);
  if (key == "curva") return CurveEditor::forModel(dev_);
  if (key == "receta") return new RecipeSection(app_);
  // The other sections' rows are not built yet: an empty body.
  return nullptr;
}

// Null for an unknown key. refresh() uses the result without a test, which holds because the four
// keys it asks for are in the table.
ZVSection* DevelopPanel::section(const QString& key) const {
  const auto it = sections_.find(key);
  return it == sections_.end() ? nullptr : it->second;
}

// One snapshot serves the whole pass, so the headers agree with each other even where two of them
// read the same fact, as the noise and retouch sections do with the busy flag.
void DevelopPanel::refresh() {
  const Facts facts = factsOf(app_, dev_);
  const ZunCore::Edit& edit = dev_.edit();
  for (const auto& [key, section] : sections_) {
    // Set for each section even when the text is empty; that is what clears a count after its last
    // item is removed.
    section->setTrailing(trailingText(key, edit, facts));
  }
  // The four helps set from here on are the ones the table leaves empty. They depend on the photo
  // or on what is installed, so they are written again at each refresh.
  section("perfil")->setHelp(
      profileHelp(dev_.curveBorrowed(), ZunCore::RenderEngine::cameraBaseline(dev_.modelName())));
  section("lente")->setHelp(lensHelp(dev_.lensInfo()));
  // The model files are looked up afresh: the helps say what runs on this computer now.
  section("detalle")->setHelp(detailHelp(ZunCore::NeuralDenoise::available()));
  section("retoque")->setHelp(retouchHelp(ZunCore::Retouch::available()));
  status_->setText(dev_.status());
  // A hidden label takes no room in the column, so its padding leaves no gap when there is nothing
  // to say.
  status_->setVisible(!dev_.status().isEmpty());
}

// Copies into plain values what the header texts need beyond the edit itself, so trailingText()
// needs neither model and can be called with made-up facts.
DevelopPanel::Facts DevelopPanel::factsOf(const AppModel& app, const DevelopModel& dev) {
  Facts f;
  f.presets = int64_t(app.presets().size());
  f.recipes = app.activeRecipeCount();
  f.historyIndex = dev.historyIndex();
  f.historyCount = int64_t(dev.history().size());
  f.aiBusy = dev.aiBusy();
  // Both conditions are required, so until a photo is loaded the lens header reads "sin perfil",
  // whatever the profile flag says.
  f.lensProfile = dev.loaded() && dev.hasLensProfile();
  f.skinCoverage = dev.skin().coverage;
  f.harmonyApplied = dev.harmonyApplied();
  // The model's copy of the size: the Loaded belongs to the render queue.
  if (const auto size = dev.fullPixelSize()) f.fullSize = *size;
  return f;
}

// Built on the first call and shared from then on; the order is that of the table, top to bottom.
const QStringList& DevelopPanel::keys() {
  static const QStringList list = [] {
    QStringList keys;
    for (const SectionEntry& entry : kSections) keys << QString::fromUtf8(entry.key);
    return keys;
  }();
  return list;
}

// Empty means no trailing text. The keys perfil, basicos, presencia and acciones have no branch
// and reach the empty result at the end.
QString DevelopPanel::trailingText(const QString& key, const ZunCore::Edit& edit,
                                   const Facts& facts) {
  if (key == "presets") return QString::number(facts.presets);
  if (key == "historial") {
    // The index counts from zero and the text from one: index 2 in a history of 5 steps reads "3 /
    // 5".
    return QString::number(facts.historyIndex + 1) + " / " + QString::number(facts.historyCount);
  }
  if (key == "recorte") {
    // The crop is stored as fractions of the frame, so 0, 0, 1, 1 is the whole photo. A rotation
    // alone counts as framed too.
    const bool framed = edit.cropX != 0 || edit.cropY != 0 || edit.cropW != 1 || edit.cropH != 1 ||
                        edit.rotation != 0;
    if (!framed) return {};
    // The fractions become pixels of the full photo: 6000 by 4000 with both sizes at 0.5 reads
    // "3000 × 2000". The rotation doesn't enter the sum, so a photo that is only straightened
    // shows its full size.
    return formatValue("%.0f", double(facts.fullSize.first) * edit.cropW) + " × " +
           formatValue("%.0f", double(facts.fullSize.second) * edit.cropH);
  }
  if (key == "upright") {
    return edit.uprightLines.empty() ? QString() : count(edit.uprightLines.size(), "guía", "guías");
  }
  if (key == "detalle") {
    // Work in progress comes before the "IA" mark, so the mark returns when the work ends.
    if (facts.aiBusy) return "procesando…";
    return edit.noiseAI ? "IA" : QString();
  }
  if (key == "lente") return facts.lensProfile ? QString() : "sin perfil";
  if (key == "capas") return edit.layers.empty() ? QString() : count(edit.layers.size());
  if (key == "piel") {
    // Written as a negated comparison so that NaN also lands here. The limit is 0.2 % of the
    // frame, and exactly 0.002 still counts as no skin.
    if (!(facts.skinCoverage > 0.002)) return "sin piel detectada";
    // The coverage is a fraction: 0.153 becomes 15.3 and prints as "15 % del cuadro". The doubled
    // sign in the format yields a single one.
    return formatValue("%.0f %% del cuadro", facts.skinCoverage * 100);
  }
  if (key == "retoque") {
    // Tested before the busy flag, so a photo with nothing to erase shows no progress here while
    // the noise section is working.
    if (edit.retouch.empty()) return {};
    return facts.aiBusy ? "procesando…" : count(edit.retouch.size());
  }
  if (key == "coloreditor") {
    return edit.colorRanges.empty() ? QString() : count(edit.colorRanges.size());
  }
  if (key == "colorbalance") {
    // A wheel's direction alone, or the balance between zones, tints nothing.
    const bool active = edit.gradeShadows.isActive() || edit.gradeMids.isActive() ||
                        edit.gradeHighs.isActive() || edit.gradeGlobal.isActive();
    return active ? "activo" : QString();
  }
  if (key == "armonia") return facts.harmonyApplied ? "aplicada" : QString();
  // An identity curve shows nothing even if it has points. Otherwise the count comes from the
  // editor's own filter, so header and editor agree on the number.
  if (key == "curva") {
    // Points the editor can neither draw nor keep are not counted.
    return edit.curveIsIdentity()
               ? QString()
               : count(CurveEditor::usable(edit.curve).size(), "punto", "puntos");
  }
  if (key == "vector") return "línea de piel 123°";
  // Has no empty case, unlike most counts here: with no active recipe the header still shows the
  // zero.
  if (key == "receta") {
    return QString::number(facts.recipes) + " " +
           QString::fromUtf8(ZunCore::Fmt::plural(facts.recipes, "activa", "activas"));
  }
  return {};
}

// `baseline` appears only in the text for a camera with its own curve; with a borrowed curve it is
// ignored. The format keeps the sign and two decimals, so 0.35 reads "+0,35".
QString DevelopPanel::profileHelp(bool curveBorrowed, double baseline) {
  const QString first =
      curveBorrowed
          ? QString(
                "Adobe Standard + curva ajustada contra Lightroom (Adobe Color aproximado): "
                "la base sobre la que Lightroom aplica los perfiles creativos como el Portra.")
          : "DCP de Adobe para esta cámara: curva, LookTable y su desplazamiento de exposición, "
            "más " +
                decimalCommaFormat("%+.2f", baseline) +
                " EV de base del cuerpo (calibrado contra Lightroom).";
  return first +
         "\n\nPerfil creativo: looks XMP con tabla RGB (el Portra de Presetpro entre ellos), "
         "aplicados después de la curva del perfil de cámara.";
}

// The photo's own lens text comes first, unchanged, and the fixed rules follow after a blank line.
QString DevelopPanel::lensHelp(const QString& lensInfo) {
  return lensInfo +
         "\n\nReglas: el Sigma 35 a ISO ≥ 3200 arranca con distorsión 0; el tope de ganancia de "
         "la viñeta baja con el ISO (1 EV a ≥ 6400) para no amplificar el ruido de las esquinas.";
}

// The opening paragraph holds in both cases. The flag chooses what follows: how to use the neural
// network, or why its switch is disabled.
QString DevelopPanel::detailHelp(bool modelAvailable) {
  const QString first =
      "Reducción de ruido antes del lente y sobre valores con signo: el bilateral de luminancia "
      "usa el ruido esperado para el ISO de la toma.\n\n";
  if (!modelAvailable) {
    return first +
           "Con IA: la red neuronal entrenada con el ruido del sensor (R5 y R5 II) necesita su "
           "modelo, que no está instalado en esta computadora; el interruptor queda desactivado y "
           "el ruido lo reducen los deslizadores.";
  }
  return first +
         "Con IA: una red neuronal entrenada con el ruido medido del sensor (R5 y R5 II) limpia el "
         "mosaico del RAW (alrededor de 1 s por foto) y quita todo el ruido de color. Grano "
         "devuelve una parte del ruido como grano neutro para que no quede plástico; con IA "
         "conviene dejar los dos deslizadores de abajo en 0. Por debajo de ISO 800 el efecto se va "
         "apagando y a ISO 200 no hace nada.";
}

// Only the account of how the fill is made depends on the model file; the advice after it applies
// to both methods and is written once.
QString DevelopPanel::retouchHelp(bool modelAvailable) {
  const QString how =
      modelAvailable
          ? QString(
                "Borrado local con IA (LaMa), sin mandar nada afuera: tocá la curita (o la "
                "tecla B), pintá sobre lo que querés quitar y al soltar se rellena, en 1 o 2 "
                "segundos.")
          : QString(
                "Borrado local, sin mandar nada afuera: tocá la curita (o la tecla B), pintá "
                "sobre lo que querés quitar y al soltar se rellena desde los bordes con un "
                "método clásico (el modelo de IA no está instalado en esta computadora).");
  return how +
         " Sirve para polvo, manchas, cables y objetos chicos; para algo grande conviene pintarlo "
         "en varias pasadas. El relleno se escribe en el RAW, antes del revelado: no se "
         "desactualiza al cambiar exposición, color, lente o recorte. A 100 % se puede pintar con "
         "precisión; la vista se mueve con dos dedos en el trackpad o con la rueda del mouse.";
}
