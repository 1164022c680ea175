// Runs the built application through one screenshot tour, headless, in a home of its own, and
// checks what it leaves: the exit status, every image the tour names at the window's size and
// not blank, the check lines in their order and the verdicts that do not hang on speed, and
// the user's defaults untouched. Verdicts that hang on speed or on the sample photo are only
// printed. The images are kept in the output folder with a contact sheet to look at.
//
//   tour_check MODE ZUNVERA FIXTURES OUTDIR [SETUP]
//
// MODE: bienvenida, filtro, completo, carpetas, memtest, archivo or archivar; the memory test's
// archive is written by SETUP (tour_archive_setup).
//
// Exit status 0 when every check holds, 1 otherwise, 77 when the sample photos are missing
// outside CI (under CI their absence fails).
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

namespace {

int failures = 0;

void fail(const QString& what) {
  ++failures;
  std::fprintf(stderr, "FALLA: %s\n", qPrintable(what));
}

void note(const QString& what) {
  std::fprintf(stderr, "%s\n", qPrintable(what));
}

QByteArray bytesOf(const QString& file) {
  QFile f(file);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// How many different colours the picture has, counted up to `enough`.
int coloursOf(const QImage& image, int enough) {
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  QSet<QRgb> seen;
  for (int y = 0; y < rgb.height(); y += 2) {
    const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    for (int x = 0; x < rgb.width(); x += 2) {
      seen.insert(line[x]);
      if (seen.size() >= enough) return int(seen.size());
    }
  }
  return int(seen.size());
}

struct Picture {
  const char* name;
  bool photo;   // a photo fills part of it: many colours
  bool window;  // a capture of the main window, at its size
};

const QList<Picture> kCulling = {
    {"1-grilla.png", true, true},  {"2-grilla-marcas.png", true, true},
    {"3-lupa.png", true, true},    {"7-caras.png", true, true},
    {"4-zoom.png", true, true},    {"6-comparar.png", true, true},
    {"5-filtro.png", false, true},
};
const QList<Picture> kKeepFilter = {
    {"5b-filtro-lupa.png", true, true},
    {"5c-filtro-zoom.png", true, true},
};
const QList<Picture> kDevelop = {
    {"8-revelar.png", true, true},
    {"export-prueba.jpg", true, false},
    {"9-revelar-editada.png", true, true},
    {"11-piel-aislada.png", true, true},
    {"10-revelar-antes.png", true, true},
    {"12b-metal-blit.png", true, false},
    {"12-revelar-1a1.png", true, true},
    {"13-recorte-modo.png", true, true},
    {"14-recorte-aplicado.png", true, true},
    {"15-capa-radial-mascara.png", true, true},
    {"16-capa-personas-mascara.png", true, true},
    {"17-capas-aplicadas.png", true, true},
    {"18-upright-guias.png", true, true},
    {"19-upright-aplicado.png", true, true},
    {"20-miniaturas-reveladas.png", true, true},
    {"21-pincel-mascara.png", true, true},
    {"22-pincel-aplicado.png", true, true},
};

const QList<Picture> kFolders = {
    {"c1-discos.png", false, true},
    {"c2-carpeta-abierta.png", true, true},
    {"c3-revelar-0.png", true, true},
    {"c4-revelar-exposicion.png", true, true},
};
const QStringList kFolderLines = {"discos: ", "abierta: ", "revelar: "};
const QList<Picture> kArchive = {
    {"a1-disco.png", false, true},
    {"a2-carpeta.png", false, true},
    {"a3-foto-desconectada.png", false, true},
    {"a4-busqueda.png", false, true},
    {"a5-enchufado.png", false, true},
    {"a6-culling.png", false, true},
    {"a7-ruta-archivada.png", false, true},
};
const QList<Picture> kArchiveJob = {
    {"b1-trabajos.png", false, true},     {"b2.png", false, true},
    {"b2-hoja.png", false, false},        {"b3-progreso.png", false, true},
    {"b4-listo.png", false, true},        {"b5-liberado.png", false, true},
    {"b6-desconectado.png", false, true}, {"b7-ruta-vieja.png", false, true},
};
const QStringList kArchiveLines = {"discos: ",    "carpeta: ",      "búsqueda «",
                                   "enchufado: ", "Culling: modo ", "ruta que no está "};
const QStringList kArchiveJobLines = {
    "trabajos: ", "hoja: ",          "progreso: ",        "al terminar: ",
    "liberar: ",  "desenchufados: ", "ruta vieja → modo "};

const QStringList kCullingLines = {"tras teclas: ", "selección: ", "deshacer marcas: "};
const QStringList kDevelopLines = {
    "piel: ",
    "historial: ",
    "deshacer/rehacer: matiz ",
    "clic sintético en el lienzo: zoom11 ",
    "arrastre radial: centro ",
    "miniaturas reveladas: ",
    "sync en vivo: contraste en las otras dos = ",
    "igualar exposición: referencia ",
    "pincel: trazos ",
    "normalize ref: ",
    "normalize aplicado en foto 1: ",
};

// The lines that begin with each prefix, in this order, each after the one before.
void checkOrder(const QStringList& lines, const QStringList& prefixes) {
  qsizetype at = 0;
  for (const QString& prefix : prefixes) {
    qsizetype found = -1;
    for (qsizetype i = at; i < lines.size(); ++i) {
      if (lines[i].startsWith(prefix)) {
        found = i;
        break;
      }
    }
    if (found < 0) {
      fail("falta, o fuera de orden, la línea \"" + prefix + "…\"");
    } else {
      at = found + 1;
    }
  }
}

QString lineOf(const QStringList& lines, const QString& prefix) {
  for (const QString& l : lines) {
    if (l.startsWith(prefix)) return l;
  }
  return {};
}

// A verdict that must hold: the line's last word in parentheses.
void checkVerdict(const QStringList& lines, const QString& prefix, const QString& verdict) {
  const QString line = lineOf(lines, prefix);
  if (!line.endsWith("(" + verdict + ")")) {
    fail("se esperaba (" + verdict + ") en: " + (line.isEmpty() ? prefix + "…" : line));
  }
}

// Every image in a grid with its name under it.
void contactSheet(const QString& folder, const QStringList& names) {
  constexpr int kCell = 360, kText = 22, kColumns = 4;
  const int rows = int((names.size() + kColumns - 1) / kColumns);
  QImage sheet(kColumns * kCell, std::max(rows, 1) * (kCell * 5 / 8 + kText), QImage::Format_RGB32);
  sheet.fill(QColor(40, 40, 40));
  QPainter p(&sheet);
  p.setPen(Qt::white);
  for (int i = 0; i < names.size(); ++i) {
    const QImage image(QDir(folder).filePath(names[i]));
    const QRect cell((i % kColumns) * kCell, (i / kColumns) * (kCell * 5 / 8 + kText), kCell,
                     kCell * 5 / 8);
    if (!image.isNull()) {
      const QImage small =
          image.scaled(cell.size() - QSize(8, 8), Qt::KeepAspectRatio, Qt::SmoothTransformation);
      p.drawImage(cell.center() - QPoint(small.width() / 2, small.height() / 2), small);
    }
    p.drawText(QRect(cell.left(), cell.bottom(), kCell, kText), Qt::AlignCenter, names[i]);
  }
  p.end();
  sheet.save(QDir(folder).filePath("hoja.png"));
}

// A test disk as the volume monitor reads ZUN_DISCOS: a folder with a hidden ".disco" holding
// its identity and its free space, made hidden and renamed into place whole.
void addDisk(const QString& disks, const QString& name) {
  const QString staging = QDir(disks).filePath("." + name + ".nuevo");
  QDir().mkpath(staging);
  QFile f(QDir(staging).filePath(".disco"));
  if (f.open(QIODevice::WriteOnly)) {
    f.write(("{\"uuid\":\"prueba-" + name + "\",\"label\":\"" + name + "\",\"free\":500000000000}")
                .toUtf8());
  }
  f.close();
  QDir().rename(staging, QDir(disks).filePath(name));
}

// Runs the application once; its standard error is added to `errors` and its time to
// `seconds`. False when it cannot start.
bool run(const QString& zunvera, const QProcessEnvironment& env, const QStringList& command,
         const QString& workdir, QString& errors, double& seconds) {
  QProcess process;
  process.setProcessEnvironment(env);
  process.setWorkingDirectory(workdir);
  process.setProcessChannelMode(QProcess::SeparateChannels);
  QElapsedTimer clock;
  clock.start();
  process.start(zunvera, command);
  if (!process.waitForStarted()) {
    fail("no arranca " + zunvera);
    return false;
  }
  // Far beyond what any tour takes; only a hung run meets it.
  if (!process.waitForFinished(600000)) {
    process.kill();
    process.waitForFinished();
    fail("el recorrido no terminó");
  }
  seconds += double(clock.elapsed()) / 1000;
  const QString err = QString::fromUtf8(process.readAllStandardError());
  const QString output = QString::fromUtf8(process.readAllStandardOutput());
  std::fprintf(stderr, "--- salida de error de zunvera %s ---\n%s--- salida estándar ---\n%s---\n",
               qPrintable(command.join(' ')), qPrintable(err), qPrintable(output));
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    fail(QString("estado de salida %1").arg(process.exitCode()));
  }
  errors += err;
  return true;
}

// The files below `folder` at any depth, by name.
QStringList filesBelow(const QString& folder) {
  QStringList names;
  QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) names << QFileInfo(it.next()).fileName();
  names.sort();
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  // The contact sheet's names need fonts, hence a GUI application, headless like the tours.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() != 5 && !(args.size() == 6 && args[1] == "memtest")) {
    note(
        "uso: tour_check bienvenida|filtro|completo|carpetas|memtest|archivo|archivar ZUNVERA "
        "FIXTURES OUTDIR [SETUP]");
    return 2;
  }
  const QString mode = args[1];
  const QString zunvera = args[2];
  const QString sample = QDir(args[3]).filePath("raw/canon-eos-6d_acr-lossy-linear.dng");
  const QString out = QDir(args[4]).filePath(mode);
  const bool ci = !qEnvironmentVariable("CI").isEmpty();
  if (!QFileInfo::exists(sample)) {
    note("falta la foto de muestra " + sample);
    return ci ? 1 : 77;
  }

  QTemporaryDir root;
  const QDir base(root.path());
  const QString home = base.filePath("casa");
  const QString tour = base.filePath("recorrido");
  const QString session = QDir(tour).filePath("sesion");
  const QString decoySession = base.filePath("ultima");
  for (const QString& d : {home, tour, session, decoySession}) QDir().mkpath(d);
  for (const char* name : {"A.dng", "B.dng", "C.dng"}) {
    QFile::copy(sample, QDir(session).filePath(name));
  }
  QFile::copy(sample, QDir(decoySession).filePath("D.dng"));
  // The user's own defaults, which a tour must neither read (its last folder) nor write.
  const QString config = QDir(home).filePath(".config");
  QDir().mkpath(QDir(config).filePath("Zunvera"));
  const QString decoy = QDir(config).filePath("Zunvera/Zunvera.conf");
  {
    QFile f(decoy);
    if (!f.open(QIODevice::WriteOnly)) return 1;
    f.write(("[General]\nlastFolder=" + decoySession +
             "\nonboarded=true\nshowFilterBar=true\nthumbSize=150\n")
                .toUtf8());
  }
  const QByteArray decoyBytes = bytesOf(decoy);
  const QStringList decoyFiles = QDir(decoySession).entryList(QDir::AllEntries | QDir::Hidden);

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const QString& key : env.keys()) {
    if (key.startsWith("ZUN_")) env.remove(key);
  }
  env.insert("HOME", home);
  env.insert("XDG_CONFIG_HOME", config);
  env.insert("XDG_DATA_HOME", QDir(home).filePath(".local/share"));
  env.insert("XDG_STATE_HOME", QDir(home).filePath(".local/state"));
  env.insert("XDG_CACHE_HOME", QDir(home).filePath(".cache"));
  env.insert("XDG_RUNTIME_DIR", base.filePath("run"));
  QDir().mkpath(base.filePath("run"));
  QFile::setPermissions(base.filePath("run"),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  env.insert("QT_QPA_PLATFORM", "offscreen");
  if (mode == "filtro") env.insert("ZUN_SHOT_KEEPFILTER", "1");
  // Two test disks: one with two photos three levels down, opened and developed by the tour,
  // and one with a photo two levels down, whose tree only shows its top level.
  const QString disks = base.filePath("discos");
  const QString opened = QDir(disks).filePath("DiscoA/Trabajos/2024/boda");
  if (mode == "carpetas") {
    addDisk(disks, "DiscoA");
    addDisk(disks, "DiscoB");
    const QString other = QDir(disks).filePath("DiscoB/Viajes/sur");
    QDir().mkpath(opened);
    QDir().mkpath(other);
    QFile::copy(sample, QDir(opened).filePath("A.dng"));
    QFile::copy(sample, QDir(opened).filePath("B.dng"));
    QFile::copy(sample, QDir(other).filePath("C.dng"));
    env.insert("ZUN_DISCOS", disks);
    env.insert("ZUN_CARPETA", opened);
    // Present though empty: the develop steps follow all the same.
    env.insert("ZUN_REVELAR", "");
  }

  if (mode == "memtest") {
    const QString archive = base.filePath("archivo.sqlite");
    if (args.size() != 6 || QProcess::execute(args[5], {archive}) != 0) {
      fail("no se pudo preparar el archivo de la prueba de memoria");
      return 1;
    }
    env.insert("ZUN_ARCHIVO", archive);
  }
  // The archive tours work on test disks only: plain folders standing for two archive disks.
  // The job folder lies inside the directory of the job tour, the only place it frees.
  const QString before = base.filePath("antes");
  const QString job = QDir(mode == "archivo" ? before : tour).filePath("trabajos/Boda-2024");
  const bool archive = mode == "archivo" || mode == "archivar";
  if (archive) {
    addDisk(disks, "ARCHIVO-1");
    addDisk(disks, "ARCHIVO-2");
    QDir().mkpath(job);
    for (const char* name : {"A.dng", "B.dng", "C.dng"}) {
      QFile::copy(sample, QDir(job).filePath(name));
    }
    env.insert("ZUN_DISCOS", disks);
    env.insert("ZUN_ARCHIVO", base.filePath("archivo.sqlite"));
    env.insert("ZUN_JOB", job);
  }

  QString errors;
  double seconds = 0;
  if (mode == "archivo") {
    // The archive tour needs an archive: the job tour fills it first, in a directory of its own.
    QProcessEnvironment first = env;
    if (!run(zunvera, first, {"--archivar-shots", before}, base.path(), errors, seconds)) return 1;
    if (QFileInfo::exists(job)) fail("la carpeta del trabajo previo no se liberó");
    env.insert("ZUN_QUERY", "Boda");
    env.insert("ZUN_RUTA", job);
    if (!run(zunvera, env, {"--archivo-shots", tour}, base.path(), errors, seconds)) return 1;
  } else if (mode == "archivar") {
    // Besides the test disk, names that would reach past ZUN_DISCOS or read as an option.
    env.insert("ZUN_DETACH", "ARCHIVO-2::../discos:-x");
    if (!run(zunvera, env, {"--archivar-shots", tour}, base.path(), errors, seconds)) return 1;
  } else if (mode == "memtest") {
    if (!run(zunvera, env, {"--archivo-memtest"}, base.path(), errors, seconds)) return 1;
  } else if (mode == "carpetas") {
    if (!run(zunvera, env, {"--carpetas-shots", tour}, base.path(), errors, seconds)) return 1;
  } else {
    QStringList command = {"--shots", tour};
    if (mode == "bienvenida") {
      command << "--welcome";
    } else {
      command << session;
    }
    if (!run(zunvera, env, command, base.path(), errors, seconds)) return 1;
  }
  note(QString("recorrido %1: %2 s").arg(mode).arg(seconds, 0, 'f', 1));
  const QStringList lines = errors.split('\n');

  QList<Picture> pictures;
  QStringList order;
  if (mode == "bienvenida") {
    pictures = {{"0-bienvenida.png", false, false}};
  } else if (mode == "memtest") {
    order = {"memtest: 12 carpetas · al empezar ", "memtest: 10 carpetas · ", "memtest: final "};
  } else if (mode == "carpetas") {
    pictures = kFolders;
    order = kFolderLines;
  } else if (mode == "archivo") {
    pictures = kArchive;
    order = kArchiveLines;
  } else if (mode == "archivar") {
    pictures = kArchiveJob;
    order = kArchiveJobLines;
  } else {
    pictures = kCulling;
    order = kCullingLines;
    if (mode == "filtro") {
      pictures += kKeepFilter;
      order << "fin filtro";
    } else {
      pictures += kDevelop;
      order += kDevelopLines;
    }
  }
  QSize windowSize;
  QDir().mkpath(out);
  QStringList kept;
  for (const Picture& picture : pictures) {
    const QString file = QDir(tour).filePath(picture.name);
    const QImage image(file);
    if (image.isNull()) {
      fail(QString("falta la imagen ") + picture.name);
      continue;
    }
    QFile::remove(QDir(out).filePath(picture.name));
    QFile::copy(file, QDir(out).filePath(picture.name));
    kept << picture.name;
    if (picture.window) {
      if (!windowSize.isValid()) windowSize = image.size();
      if (image.size() != windowSize || image.width() < 1100 || image.height() < 700) {
        fail(QString("%1 mide %2×%3, la ventana %4×%5")
                 .arg(picture.name)
                 .arg(image.width())
                 .arg(image.height())
                 .arg(windowSize.width())
                 .arg(windowSize.height()));
      }
    }
    const int least = picture.photo ? 256 : 16;
    if (const int colours = coloursOf(image, least); colours < least) {
      fail(QString("%1 parece vacía: %2 colores").arg(picture.name).arg(colours));
    }
  }
  if (mode == "filtro" && QFileInfo::exists(QDir(tour).filePath("8-revelar.png"))) {
    fail("con el filtro fijo no debe haber imágenes de revelado");
  }
  contactSheet(out, kept);

  checkOrder(lines, order);
  if (mode == "memtest") {
    // Only the twelve large folders of the sound NeoFinder volume; the memory after them
    // within 256 MB of the memory before.
    const auto megabytes = [&](const QString& prefix) -> long long {
      QString text = lineOf(lines, prefix).mid(prefix.size());
      if (!text.endsWith(" MB")) return -1;
      text.chop(3);
      bool ok = false;
      const long long mb = text.toLongLong(&ok);
      return ok ? mb : -1;
    };
    const long long first = megabytes("memtest: 12 carpetas · al empezar ");
    const long long last = megabytes("memtest: final ");
    if (first < 0 || last < 0) {
      fail("la memoria no se pudo leer");
    } else if (std::abs(last - first) > 256) {
      fail(QString("la memoria cambió %1 MB").arg(last - first));
    }
    if (!lineOf(lines, "memtest: 20 carpetas").isEmpty()) {
      fail("entró en más carpetas que las grandes");
    }
  } else if (mode == "carpetas") {
    // Both disks walked with their photos, the opened folder with its two, the photo developed
    // with the exposure the tour set.
    const QString disksLine = lineOf(lines, "discos: ");
    for (const QString& disk :
         {QString("DiscoA recorrido 2 fotos"), QString("DiscoB recorrido 1 fotos")}) {
      if (!disksLine.contains(disk)) fail("falta \"" + disk + "\" en: " + disksLine);
    }
    // DiscoA shows its top folder and the opened folder's ancestors, DiscoB its top folder.
    if (lineOf(lines, "abierta: ") != "abierta: boda · 2 fotos · filas visibles: 3,1") {
      fail("se esperaba la carpeta boda con 2 fotos en: " + lineOf(lines, "abierta: "));
    }
    const QString developed = lineOf(lines, "revelar: ");
    if (developed.startsWith("revelar: -") || !developed.endsWith(" exposición 1.5")) {
      fail("se esperaba una foto revelada con exposición 1.5 en: " + developed);
    }
  } else if (mode == "filtro" || mode == "completo") {
    checkVerdict(lines, "deshacer marcas: ", "OK");
  }
  if (mode == "archivar") {
    // Archived on both disks, the one unplugged included, and freed into the test Trash.
    const QStringList photos = {"A.dng", "B.dng", "C.dng"};
    if (QFileInfo::exists(job)) fail("la carpeta del trabajo sigue en la compu");
    if (!QFileInfo::exists(base.filePath("ARCHIVO-2.fuera"))) fail("no se desenchufó ARCHIVO-2");
    if (QFileInfo::exists(base.filePath("discos.fuera")) || !QFileInfo::exists(disks)) {
      fail("se movió la carpeta de los discos de prueba");
    }
    for (const QString& copy : {QDir(disks).filePath("ARCHIVO-1"), base.filePath("ARCHIVO-2.fuera"),
                                QDir(home).filePath(".local/share/Trash/files")}) {
      const QStringList found = filesBelow(copy);
      for (const QString& photo : photos) {
        if (!found.contains(photo)) fail(copy + " no tiene " + photo + ": " + found.join(", "));
      }
    }
    if (!lineOf(lines, "liberar: ").endsWith("en la Mac: false")) {
      fail("liberar: " + lineOf(lines, "liberar: "));
    }
  }
  if (mode == "completo") {
    checkVerdict(lines, "deshacer/rehacer: matiz ", "OK");
    checkVerdict(lines, "clic sintético en el lienzo: zoom11 ", "ARNÉS OK");
  }
  // The rest depends on speed or on the sample photo: shown, not judged.
  for (const QString& l : lines) {
    if (l.contains("(REVISAR)") || l.startsWith("espera: ") || l.startsWith("normalize ") ||
        l.startsWith("sync en vivo: ") || l.startsWith("arrastre radial: ")) {
      note("informa: " + l);
    }
  }

  if (bytesOf(decoy) != decoyBytes) fail("cambiaron los ajustes del usuario");
  if (QDir(decoySession).entryList(QDir::AllEntries | QDir::Hidden) != decoyFiles) {
    fail("el recorrido abrió la última carpeta del usuario");
  }
  if (mode != "memtest" && !QFileInfo::exists(QDir(tour).filePath("Zunvera.conf"))) {
    fail("el recorrido no guardó sus ajustes en su carpeta");
  }
  note(failures ? QString("%1 fallas").arg(failures) : QString("todo en orden"));
  return failures ? 1 : 0;
}
