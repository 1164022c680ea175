#include "MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QLibraryInfo>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QStyleFactory>
#include <QTranslator>
#include <QGuiApplication>
#include <algorithm>
#include <functional>

#include "model/AppModel.h"
#include "theme/ZV.h"
#include "views/ContentView.h"
#include "views/welcome/WelcomeView.h"

namespace {

// Argentine Spanish where Debian's Spanish for Qt speaks Spain's ("Ficheros de tipo:",
// "Directorio:", "¿Desea…?") or a header is too long for its column ("Última modificación"
// cut to "Ultima modificació…"): the file dialog's own words, looked up before Qt's file.
struct Argentine {
  const char* context;
  const char* source;
  const char* text;
};
constexpr Argentine kArgentine[] = {
    {"QFileDialog", "Look in:", "Buscar en:"},
    {"QFileDialog", "Directory:", "Carpeta:"},
    {"QFileDialog", "File &name:", "&Nombre:"},
    {"QFileDialog", "Files of type:", "Tipo de archivo:"},
    {"QFileDialog", "Directories", "Carpetas"},
    {"QFileDialog", "Parent Directory", "Carpeta de arriba"},
    {"QFileDialog", "Go to the parent directory", "Ir a la carpeta de arriba"},
    {"QFileDialog", "Find Directory", "Buscar carpeta"},
    {"QFileDialog", "Create New Folder", "Nueva carpeta"},
    {"QFileDialog", "Create a New Folder", "Crear una carpeta nueva"},
    {"QFileDialog", "Change to list view mode", "Ver como lista"},
    {"QFileDialog", "Change to detail view mode", "Ver con detalles"},
    {"QFileDialog", "Go forward", "Ir adelante"},
    {"QFileDialog", "Forward", "Adelante"},
    {"QFileDialog", "&Choose", "&Elegir"},
    {"QFileDialog", "&Rename", "Cambiar &nombre"},
    {"QFileDialog", "Show &hidden files", "Mostrar archivos &ocultos"},
    {"QFileDialog", "All Files (*)", "Todos los archivos (*)"},
    {"QFileDialog", "My Computer", "Mi computadora"},
    {"QFileDialog", "File Folder", "Carpeta"},
    {"QFileDialog", "Could not delete directory.", "No se pudo borrar la carpeta."},
    {"QFileDialog", "%1 already exists.\nDo you want to replace it?",
     "«%1» ya existe.\n¿Querés reemplazarlo?"},
    {"QFileDialog", "Are you sure you want to delete '%1'?", "¿Seguro que querés borrar «%1»?"},
    {"QFileDialog", "'%1' is write protected.\nDo you want to delete it anyway?",
     "«%1» está protegido contra escritura.\n¿Lo borro igual?"},
    {"QFileDialog", "%1\nFile not found.\nPlease verify the correct file name was given.",
     "%1\nNo encuentro el archivo.\nFijate que el nombre esté bien escrito."},
    {"QFileDialog", "%1\nDirectory not found.\nPlease verify the correct directory name was given.",
     "%1\nNo encuentro la carpeta.\nFijate que el nombre esté bien escrito."},
    {"QFileSystemModel", "Date Modified", "Modificado"},
    {"QFileSystemModel", "Invalid filename", "Nombre de archivo no válido"},
    {"QFileSystemModel", "My Computer", "Mi computadora"},
    {"QFileSystemModel", "Computer", "Computadora"},
    {"QFileSystemModel",
     "<b>The name \"%1\" can not be used.</b><p>Try using another name, with fewer characters "
     "or no punctuations marks.",
     "<b>No se puede usar el nombre «%1».</b><p>Probá con otro nombre, más corto o sin signos "
     "de puntuación."},
};

// Qt's Spanish translations as Debian ships them for Qt 6.4, which still hold the file types
// the file dialog shows ("Carpeta", "Unidad", ...) under the context Qt 5 asked for them in:
// Qt 6 asks under another, finds nothing, and the dialog's "Tipo" column said "Folder".
class QtSpanish : public QTranslator {
 public:
  QString translate(const char* context, const char* source, const char* disambiguation,
                    int n) const override {
    if (context && source) {
      for (const Argentine& a : kArgentine) {
        if (qstrcmp(context, a.context) == 0 && qstrcmp(source, a.source) == 0) {
          return QString::fromUtf8(a.text);
        }
      }
    }
    QString text = QTranslator::translate(context, source, disambiguation, n);
    if (text.isEmpty() && qstrcmp(context, "QAbstractFileIconProvider") == 0) {
      text = QTranslator::translate("QFileDialog", source, disambiguation, n);
    }
    return text;
  }
};

}  // namespace

MainWindow::MainWindow(AppModel& model, QWidget* parent)
    : QMainWindow(parent), model_(model), content_(new ContentView(model, this)) {
  setWindowTitle("Zunvera");
  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, ZV::surface0());
  setPalette(palette);
  setCentralWidget(content_);
  setMinimumSize(kMinWidth, kMinHeight);
  buildFileMenu();
  connect(&model_, &AppModel::showWelcomeChanged, this, &MainWindow::presentWelcome);
  connect(&model_, &AppModel::readyToClose, this, &QWidget::close);

  if (!restoreFrame()) {
    resize(kWidth, kHeight);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect frame(QPoint(), size());
      frame.moveCenter(screen->availableGeometry().center());
      // Centred on a screen smaller than the first frame, it started at −170, −100 of a
      // 1100 × 700 one.
      setGeometry(fittedFrame(frame, screen->availableGeometry(), minimumSize()));
    }
  }
}

void MainWindow::buildFileMenu() {
  fileMenu_ = menuBar()->addMenu("Archivo");
  const auto add = [this](const QString& title, const QKeySequence& keys,
                          std::function<void()> action) {
    QAction* a = fileMenu_->addAction(title);
    a->setShortcut(keys);
    a->setShortcutContext(Qt::ApplicationShortcut);
    connect(a, &QAction::triggered, this, [action = std::move(action)] { action(); });
    return a;
  };
  add("Abrir carpeta…", QKeySequence(Qt::CTRL | Qt::Key_O), [this] { model_.chooseFolder(); });
  add("Volver a leer la carpeta", QKeySequence(Qt::CTRL | Qt::Key_R), [this] { model_.rescan(); });
  fileMenu_->addSeparator();
  add("Importar catálogo de Lightroom…", QKeySequence(),
      [this] { model_.importLightroomCatalog(); });
  fileMenu_->addSeparator();
  add("Exportar la selección", QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_E), [this] {
    if (model_.keyHooks().exportSelected) model_.keyHooks().exportSelected();
  });
  fileMenu_->addSeparator();
  add("Fusionar HDR con la selección", QKeySequence(Qt::ALT | Qt::CTRL | Qt::Key_H),
      [this] { model_.fuse(AppModel::FusionKind::hdr); });
  add("Unir panorámica con la selección", QKeySequence(Qt::ALT | Qt::CTRL | Qt::Key_P),
      [this] { model_.fuse(AppModel::FusionKind::panorama); });
  fileMenu_->addSeparator();
  // Quitting is closing the window: the frame is kept and, as the last window goes, the
  // program ends the way it always does, writing what develop and the marks still hold.
  QAction* quit = add("Salir", QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { close(); });
  quit->setMenuRole(QAction::QuitRole);
}

bool MainWindow::restoreFrame() {
  // The model's defaults: a tour's are its own, not the user's.
  const QByteArray frame = model_.settings().value(kFrameKey).toByteArray();
  if (frame.isEmpty() || !restoreGeometry(frame)) return false;
  // A frame kept on a larger screen would come back at its old size, partly off a smaller one
  // where no window manager moves it in.
  const QScreen* screen = QGuiApplication::screenAt(geometry().center());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (screen) setGeometry(fittedFrame(geometry(), screen->availableGeometry(), minimumSize()));
  return true;
}

QRect MainWindow::fittedFrame(const QRect& frame, const QRect& room, const QSize& least) {
  // A screen that cannot hold the window at its least size gets the frame as it was kept:
  // moving it would not show it whole either.
  if (room.width() < least.width() || room.height() < least.height()) return frame;
  QRect fitted = frame;
  fitted.setWidth(std::max(least.width(), std::min(frame.width(), room.width())));
  fitted.setHeight(std::max(least.height(), std::min(frame.height(), room.height())));
  const auto place = [](int at, int size, int start, int span) {
    return std::clamp(at, start, start + span - size);
  };
  fitted.moveTo(place(fitted.x(), fitted.width(), room.x(), room.width()),
                place(fitted.y(), fitted.height(), room.y(), room.height()));
  return fitted;
}

void MainWindow::saveFrame() const {
  model_.settings().setValue(kFrameKey, saveGeometry());
}

WelcomeView* MainWindow::welcome() const {
  return welcome_;
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Once the window is up: a window-modal sheet needs its window on screen first.
  QMetaObject::invokeMethod(this, &MainWindow::presentWelcome, Qt::QueuedConnection);
}

void MainWindow::presentWelcome() {
  if (!model_.showWelcome()) {
    if (WelcomeView* done = welcome_) {
      welcome_ = nullptr;
      done->hide();
      done->deleteLater();
    }
    return;
  }
  if (welcome_ || !isVisible()) return;
  // A new sheet each time: it starts on its first page with what is stored now.
  welcome_ = new WelcomeView(model_, this);
  welcome_->open();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Develop's changes still waiting for a catalog go in first; the model says so meanwhile
  // and closes the window when they are in.
  if (!model_.mayQuit()) {
    event->ignore();
    return;
  }
  saveFrame();
  QMainWindow::closeEvent(event);
}

bool MainWindow::applySpanish() {
  // Debian installs them with qt6-translations-l10n; Argentina reads the general Spanish.
  auto* translator = new QtSpanish;
  translator->setParent(qApp);
  if (!translator->load("qtbase_es", QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete translator;
    return false;
  }
  QCoreApplication::installTranslator(translator);
  return true;
}

void MainWindow::applyTheme() {
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  QPalette p;
  const auto both = [&p](QPalette::ColorRole role, const QColor& c) {
    p.setColor(QPalette::Active, role, c);
    p.setColor(QPalette::Inactive, role, c);
  };
  both(QPalette::Window, ZV::surface0());
  both(QPalette::WindowText, ZV::ink());
  both(QPalette::Base, ZV::surface2());
  both(QPalette::AlternateBase, ZV::surface1());
  both(QPalette::Text, ZV::ink());
  both(QPalette::PlaceholderText, ZV::inkFaint());
  both(QPalette::Button, ZV::surface2());
  both(QPalette::ButtonText, ZV::ink());
  both(QPalette::BrightText, ZV::inkStrong());
  both(QPalette::Highlight, ZV::accent());
  both(QPalette::HighlightedText, ZV::onAccent());
  both(QPalette::ToolTipBase, ZV::surface2());
  both(QPalette::ToolTipText, ZV::inkStrong());
  both(QPalette::Link, ZV::accent());
  both(QPalette::Light, ZV::surface3());
  both(QPalette::Midlight, ZV::surface2());
  both(QPalette::Mid, ZV::surface1());
  both(QPalette::Dark, ZV::line());
  both(QPalette::Shadow, ZV::canvasBlack());
  for (const auto role : {QPalette::Window, QPalette::Base, QPalette::Button}) {
    p.setColor(QPalette::Disabled, role, p.color(QPalette::Active, role));
  }
  for (const auto role :
       {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::PlaceholderText}) {
    p.setColor(QPalette::Disabled, role, ZV::inkFaint());
  }
  QApplication::setPalette(p);
}
