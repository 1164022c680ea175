// Runs the built application through one screenshot tour, headless, in a home of its own, and
// checks what it leaves: the exit status, every image the tour names at the window's size and
// not blank, the check lines in their order and the verdicts that do not hang on speed, and
// the user's defaults untouched. Verdicts that hang on speed or on the sample photo are only
// printed. The images are kept in the output folder with a contact sheet to look at.
//
//   tour_check MODE ZUNVERA FIXTURES OUTDIR SETUP
//
// MODE: bienvenida, filtro, completo, carpetas, memtest, archivar, archivo, fuera or todos.
// archivar archives a job to two test disks and frees it; archivo does that, catalogues the
// disks as a user would and walks them in the archive tour; fuera names a job folder outside
// the tour's directory, which the tour must leave alone. todos runs every tour at once (they
// mostly wait, so they share one slot of the test runner) and fails when one fails. SETUP is
// tour_archive_setup, which writes the archives the tours start from.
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
#include <memory>
#include <optional>
#include <vector>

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
    {"a3-foto-desconectada.png", true, true},
    {"a4-busqueda.png", false, true},
    {"a5-enchufado.png", true, true},
    {"a6-culling.png", true, true},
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
  // Far beyond what any tour takes, also on one busy core; only a hung run meets it.
  if (!process.waitForFinished(900000)) {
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

// The photos of the fixtures copied into `folder` under `names`.
void photos(const QString& sample, const QString& folder, const QStringList& names) {
  QDir().mkpath(folder);
  for (const QString& name : names) QFile::copy(sample, QDir(folder).filePath(name));
}

// Everything at any depth below `folder`, hidden entries included, as paths inside it.
QStringList entriesBelow(const QString& folder) {
  QStringList names;
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) names << QDir(folder).relativeFilePath(it.next());
  names.sort();
  return names;
}

// One run of the checker: a temporary folder with the user's home (and a decoy of the user's
// own defaults and last session, which no tour may touch), the tour's directory and a session
// of three photos, and the environment the application gets.
struct Bench {
  QString mode, zunvera, sample, out, setup;
  QTemporaryDir root;
  QDir base;
  QString home, tour, session, decoySession, decoy, disks;
  QByteArray decoyBytes;
  QStringList decoyFiles;
  QProcessEnvironment env;
  QString errors;
  double seconds = 0;

  bool prepare();
  // Runs the application; its standard error goes to `errors` and to `own` when given.
  bool launch(const QStringList& command, QString* own = nullptr) {
    QString lines;
    const bool ok = run(zunvera, env, command, base.path(), lines, seconds);
    errors += lines;
    if (own) *own = lines;
    return ok;
  }
  // Plugs a test disk back in, or pulls it out, as the archive tours' own unplugging does.
  void plug(const QString& name, bool in) {
    const QString away = base.filePath(name + ".fuera"), at = QDir(disks).filePath(name);
    QDir().rename(in ? away : at, in ? at : away);
  }
};

bool Bench::prepare() {
  base = QDir(root.path());
  home = base.filePath("casa");
  tour = base.filePath("recorrido");
  session = QDir(tour).filePath("sesion");
  decoySession = base.filePath("ultima");
  disks = base.filePath("discos");
  for (const QString& d : {home, tour, session, decoySession}) QDir().mkpath(d);
  photos(sample, session, {"A.dng", "B.dng", "C.dng"});
  photos(sample, decoySession, {"D.dng"});
  // The user's own defaults, which a tour must neither read (its last folder) nor write.
  const QString config = QDir(home).filePath(".config");
  QDir().mkpath(QDir(config).filePath("Zunvera"));
  decoy = QDir(config).filePath("Zunvera/Zunvera.conf");
  {
    QFile f(decoy);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write(("[General]\nlastFolder=" + decoySession +
             "\nonboarded=true\nshowFilterBar=true\nthumbSize=150\n")
                .toUtf8());
  }
  decoyBytes = bytesOf(decoy);
  decoyFiles = QDir(decoySession).entryList(QDir::AllEntries | QDir::Hidden);

  env = QProcessEnvironment::systemEnvironment();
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
  // Temporary files too stay in here; what a run leaves behind is seen (and removed with it).
  env.insert("TMPDIR", base.filePath("tmp"));
  QDir().mkpath(base.filePath("tmp"));
  env.insert("QT_QPA_PLATFORM", "offscreen");
  return true;
}

// The images of `pictures` found in `folder`, each at the window's size and not blank, copied
// into `out` with a contact sheet.
void checkPictures(const QString& folder, const QList<Picture>& pictures, const QString& out) {
  QSize windowSize;
  QDir().mkpath(out);
  QStringList kept;
  for (const Picture& picture : pictures) {
    const QString file = QDir(folder).filePath(picture.name);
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
  contactSheet(out, kept);
}

// A line that must read exactly so.
void checkLine(const QStringList& lines, const QString& prefix, const QString& expected) {
  const QString line = lineOf(lines, prefix);
  if (line != expected) fail("se esperaba \"" + expected + "\" en: " + line);
}

// --- The tours --------------------------------------------------------------------------------

void folderTour(Bench& b, const QString& out) {
  // Two test disks: one with two photos three levels down, opened and developed by the tour,
  // and one with a photo two levels down, whose tree only shows its top level.
  const QString opened = QDir(b.disks).filePath("DiscoA/Trabajos/2024/boda");
  addDisk(b.disks, "DiscoA");
  addDisk(b.disks, "DiscoB");
  photos(b.sample, opened, {"A.dng", "B.dng"});
  photos(b.sample, QDir(b.disks).filePath("DiscoB/Viajes/sur"), {"C.dng"});
  b.env.insert("ZUN_DISCOS", b.disks);
  b.env.insert("ZUN_CARPETA", opened);
  // Present though empty: the develop steps follow all the same.
  b.env.insert("ZUN_REVELAR", "");
  if (!b.launch({"--carpetas-shots", b.tour})) return;
  const QStringList lines = b.errors.split('\n');
  checkPictures(b.tour, kFolders, out);
  checkOrder(lines, kFolderLines);
  // Both disks walked with their photos, the opened folder with its two, the photo developed
  // with the exposure the tour set.
  const QString disksLine = lineOf(lines, "discos: ");
  for (const QString& disk :
       {QString("DiscoA recorrido 2 fotos"), QString("DiscoB recorrido 1 fotos")}) {
    if (!disksLine.contains(disk)) fail("falta \"" + disk + "\" en: " + disksLine);
  }
  // DiscoA shows its top folder and the opened folder's ancestors, DiscoB its top folder.
  checkLine(lines, "abierta: ", "abierta: boda · 2 fotos · filas visibles: 3,1");
  const QString developed = lineOf(lines, "revelar: ");
  if (developed.startsWith("revelar: -") || !developed.endsWith(" exposición 1.5")) {
    fail("se esperaba una foto revelada con exposición 1.5 en: " + developed);
  }
}

void memTest(Bench& b) {
  const QString archive = b.base.filePath("archivo.sqlite");
  if (b.setup.isEmpty() || QProcess::execute(b.setup, {archive}) != 0) {
    fail("no se pudo preparar el archivo de la prueba de memoria");
    return;
  }
  b.env.insert("ZUN_ARCHIVO", archive);
  if (!b.launch({"--archivo-memtest"})) return;
  const QStringList lines = b.errors.split('\n');
  checkOrder(lines,
             {"memtest: 12 carpetas · al empezar ", "memtest: 10 carpetas · ", "memtest: final "});
  // Only the twelve large folders of the sound NeoFinder volume; the memory after them within
  // 256 MB of the memory before.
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
  if (!lineOf(lines, "memtest: 20 carpetas").isEmpty())
    fail("entró en más carpetas que las grandes");
  // The run's own defaults lived in a temporary folder, which goes with it.
  const QStringList left = QDir(b.base.filePath("tmp"))
                               .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  if (!left.isEmpty()) fail("la prueba de memoria dejó en la carpeta temporal: " + left.join(", "));
}

// Two archive disks with an identity each, as the volume monitor reads test disks, and a job
// folder of three photos inside `tourDir`, the only place the job tour frees.
QString archiveDisks(Bench& b, const QString& tourDir) {
  addDisk(b.disks, "ARCHIVO-1");
  addDisk(b.disks, "ARCHIVO-2");
  const QString job = QDir(tourDir).filePath("trabajos/Boda-2024");
  photos(b.sample, job, {"A.dng", "B.dng", "C.dng"});
  b.env.insert("ZUN_DISCOS", b.disks);
  b.env.insert("ZUN_ARCHIVO", b.base.filePath("archivo.sqlite"));
  b.env.insert("ZUN_JOB", job);
  return job;
}

// The job tour archives the job to both disks, frees it into the test home's Trash and pulls
// ARCHIVO-2 out; names that are no test disk are passed over.
void jobTour(Bench& b, const QString& tourDir, const QString& out) {
  const QString job = archiveDisks(b, tourDir);
  // Besides the test disk, names that would reach past ZUN_DISCOS, read as an option or name
  // the folder of disks itself.
  b.env.insert("ZUN_DETACH", "ARCHIVO-2::../discos:-x:.");
  QString own;
  if (!b.launch({"--archivar-shots", tourDir}, &own)) return;
  const QStringList lines = own.split('\n');
  checkPictures(tourDir, kArchiveJob, out);
  checkOrder(lines, kArchiveJobLines);
  // Archived on both disks, the one unplugged included, and freed into the test Trash.
  const QStringList names = {"A.dng", "B.dng", "C.dng"};
  if (QFileInfo::exists(job)) fail("la carpeta del trabajo sigue en la compu");
  if (!QFileInfo::exists(b.base.filePath("ARCHIVO-2.fuera"))) fail("no se desenchufó ARCHIVO-2");
  if (QFileInfo::exists(b.base.filePath("discos.fuera")) || !QFileInfo::exists(b.disks)) {
    fail("se movió la carpeta de los discos de prueba");
  }
  const QString trash = QDir(b.home).filePath(".local/share/Trash/files");
  for (const QString& copy :
       {QDir(b.disks).filePath("ARCHIVO-1"), b.base.filePath("ARCHIVO-2.fuera"), trash}) {
    const QStringList found = filesBelow(copy);
    for (const QString& photo : names) {
      if (!found.contains(photo)) fail(copy + " no tiene " + photo + ": " + found.join(", "));
    }
  }
  if (!QFileInfo(QDir(trash).filePath("Boda-2024")).isDir()) {
    fail("el trabajo no está en la Papelera de la prueba: " + entriesBelow(trash).join(", "));
  }
  const QString freed = lineOf(lines, "liberar: ");
  if (!freed.contains(" liberado: ") || !freed.endsWith("en la Mac: false")) {
    fail("se esperaba el trabajo liberado en: " + freed);
  }
  for (const QString& name : {QString("../discos"), QString("-x"), QString(".")}) {
    if (lineOf(lines, "desenchufar " + name + ": salteado").isEmpty()) {
      fail("no se salteó el disco «" + name + "»");
    }
  }
}

// The archive tour on the disks the job tour left: both catalogued as a user would, with a
// folder of photos of their own beside the job, then ARCHIVO-1 unplugged and ARCHIVO-2 in.
void archiveTour(Bench& b, const QString& job, const QString& out) {
  b.plug("ARCHIVO-2", true);
  const QString one = QDir(b.disks).filePath("ARCHIVO-1"),
                two = QDir(b.disks).filePath("ARCHIVO-2");
  photos(b.sample, QDir(one).filePath("2024"), {"D.dng", "E.dng", "F.dng"});
  photos(b.sample, QDir(two).filePath("2024"), {"G.dng", "H.dng", "I.dng"});
  QProcess catalogue;
  catalogue.setProcessEnvironment(b.env);
  catalogue.start(b.setup, {b.base.filePath("archivo.sqlite"), one, two});
  if (!catalogue.waitForFinished(600000) || catalogue.exitCode() != 0) {
    fail("no se pudieron catalogar los discos: " +
         QString::fromUtf8(catalogue.readAllStandardError()));
    return;
  }
  b.plug("ARCHIVO-1", false);
  b.env.remove("ZUN_DETACH");
  b.env.insert("ZUN_QUERY", "Boda");
  b.env.insert("ZUN_RUTA", job);
  QString own;
  if (!b.launch({"--archivo-shots", b.tour}, &own)) return;
  const QStringList lines = own.split('\n');
  checkPictures(b.tour, kArchive, out);
  checkOrder(lines, kArchiveLines);
  // The unplugged disk's folder of photos, one of them chosen; the plugged-in disk's photo
  // found on it and opened in culling.
  checkLine(lines, "carpeta: ", "carpeta: [\"2024\"] 3 elementos");
  const QString plugged = lineOf(lines, "enchufado: ");
  if (!plugged.startsWith("enchufado: 2024/G.dng → " + two + "/2024/G.dng")) {
    fail("se esperaba la foto de ARCHIVO-2 en: " + plugged);
  }
  checkLine(lines, "Culling: modo ", "Culling: modo grid carpeta 2024 foto G.dng");
}

// A job folder outside the tour's directory: archived, but neither freed nor opened, so
// nothing is written into it.
void outsideJob(Bench& b, const QString& out) {
  addDisk(b.disks, "ARCHIVO-1");
  addDisk(b.disks, "ARCHIVO-2");
  const QString job = b.base.filePath("fuera/Boda-2024");
  photos(b.sample, job, {"A.dng", "B.dng", "C.dng"});
  const QStringList before = entriesBelow(job);
  b.env.insert("ZUN_DISCOS", b.disks);
  b.env.insert("ZUN_ARCHIVO", b.base.filePath("archivo.sqlite"));
  b.env.insert("ZUN_JOB", job);
  if (!b.launch({"--archivar-shots", b.tour})) return;
  const QStringList lines = b.errors.split('\n');
  checkPictures(b.tour, kArchiveJob, out);
  checkLine(lines, "liberar: ", "liberar: salteado (no es una carpeta de prueba)");
  checkLine(lines, "ruta vieja → ", "ruta vieja → salteado (no es una carpeta de prueba)");
  if (entriesBelow(job) != before) {
    fail("el recorrido escribió en la carpeta de fuera: " + entriesBelow(job).join(", "));
  }
}

void cullingTour(Bench& b, const QString& out) {
  QStringList command = {"--shots", b.tour};
  if (b.mode == "bienvenida") {
    command << "--welcome";
  } else {
    command << b.session;
  }
  if (b.mode == "filtro") b.env.insert("ZUN_SHOT_KEEPFILTER", "1");
  // One retouch stroke on the photo, which joins its settings only once it has been placed.
  if (b.mode == "completo") b.env.insert("ZUN_SHOT_RETOUCH", "1");
  if (!b.launch(command)) return;
  const QStringList lines = b.errors.split('\n');
  if (b.mode == "bienvenida") {
    checkPictures(b.tour, {{"0-bienvenida.png", false, false}}, out);
    return;
  }
  QList<Picture> pictures = kCulling;
  QStringList order = kCullingLines;
  if (b.mode == "filtro") {
    pictures += kKeepFilter;
    order << "fin filtro";
  } else {
    pictures += kDevelop;
    order += kDevelopLines;
  }
  checkPictures(b.tour, pictures, out);
  checkOrder(lines, order);
  checkVerdict(lines, "deshacer marcas: ", "OK");
  if (b.mode == "filtro" && QFileInfo::exists(QDir(b.tour).filePath("8-revelar.png"))) {
    fail("con el filtro fijo no debe haber imágenes de revelado");
  }
  if (b.mode == "completo") {
    checkVerdict(lines, "deshacer/rehacer: matiz ", "OK");
    checkVerdict(lines, "clic sintético en el lienzo: zoom11 ", "ARNÉS OK");
    if (!lineOf(lines, "retoque: ").startsWith("retoque: 1 pinceladas [[")) {
      fail("se esperaba una pincelada en: " + lineOf(lines, "retoque: "));
    }
  }
}

// Runs one mode; its failures are counted in `failures`.
void check(Bench& b) {
  const QString out = QDir(b.out).filePath(b.mode);
  if (b.mode == "carpetas") {
    folderTour(b, out);
  } else if (b.mode == "memtest") {
    memTest(b);
  } else if (b.mode == "archivar") {
    jobTour(b, b.tour, out);
  } else if (b.mode == "archivo") {
    // The job tour fills the archive the archive tour walks, in a directory of its own.
    const QString jobDir = b.base.filePath("trabajo");
    jobTour(b, jobDir, QDir(b.out).filePath("archivar"));
    archiveTour(b, QDir(jobDir).filePath("trabajos/Boda-2024"), out);
  } else if (b.mode == "fuera") {
    outsideJob(b, out);
  } else {
    cullingTour(b, out);
  }
  note(QString("recorrido %1: %2 s").arg(b.mode).arg(b.seconds, 0, 'f', 1));
  // The rest depends on speed or on the sample photo: shown, not judged.
  for (const QString& l : b.errors.split('\n')) {
    if (l.contains("(REVISAR)") || l.startsWith("espera: ") || l.startsWith("normalize ") ||
        l.startsWith("sync en vivo: ") || l.startsWith("arrastre radial: ")) {
      note("informa: " + l);
    }
  }
  if (bytesOf(b.decoy) != b.decoyBytes) fail("cambiaron los ajustes del usuario");
  if (QDir(b.decoySession).entryList(QDir::AllEntries | QDir::Hidden) != b.decoyFiles) {
    fail("el recorrido abrió la última carpeta del usuario");
  }
  if (b.mode != "memtest" && !QFileInfo::exists(QDir(b.tour).filePath("Zunvera.conf"))) {
    fail("el recorrido no guardó sus ajustes en su carpeta");
  }
}

const QStringList kModes = {"bienvenida", "filtro",   "completo", "carpetas",
                            "memtest",    "archivar", "archivo",  "fuera"};

// Every tour at once, each in a checker of its own; their reports follow one another.
int all(const QStringList& args) {
  struct Child {
    QString mode;
    std::unique_ptr<QProcess> process;
  };
  std::vector<Child> children;
  // The job tour runs inside the archive tour's mode already.
  for (const QString& mode : kModes) {
    if (mode == "archivar") continue;
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(QCoreApplication::applicationFilePath(),
                   {mode, args[2], args[3], args[4], args[5]});
    children.push_back({mode, std::move(process)});
  }
  int failed = 0, skipped = 0;
  for (Child& c : children) {
    c.process->waitForFinished(-1);
    const int code = c.process->exitStatus() == QProcess::NormalExit ? c.process->exitCode() : 1;
    std::fprintf(stderr, "=== %s: %s ===\n%s\n", qPrintable(c.mode),
                 code == 0    ? "bien"
                 : code == 77 ? "salteado"
                              : "FALLA",
                 c.process->readAll().constData());
    if (code == 77) {
      ++skipped;
    } else if (code != 0) {
      ++failed;
      fail("el recorrido " + c.mode + " falló");
    }
  }
  if (failed) return 1;
  return skipped ? 77 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The contact sheet's names need fonts, hence a GUI application, headless like the tours.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Without a runtime folder of the user's, Qt makes one in the temporary folder and leaves it
  // there; the checker brings its own, which goes with it (the checkers it starts share it).
  std::optional<QTemporaryDir> runtime;
  if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
    runtime.emplace();
    if (runtime->isValid()) qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime->path()));
  }
  QGuiApplication app(argc, argv);
  const QStringList args = app.arguments();
  if (args.size() != 6 || !(kModes.contains(args[1]) || args[1] == "todos")) {
    note("uso: tour_check " + kModes.join('|') + "|todos ZUNVERA FIXTURES OUTDIR SETUP");
    return 2;
  }
  Bench b;
  b.mode = args[1];
  b.zunvera = args[2];
  b.sample = QDir(args[3]).filePath("raw/canon-eos-6d_acr-lossy-linear.dng");
  b.out = args[4];
  b.setup = args[5];
  const bool ci = !qEnvironmentVariable("CI").isEmpty();
  if (!QFileInfo::exists(b.sample)) {
    note("falta la foto de muestra " + b.sample);
    return ci ? 1 : 77;
  }
  if (b.mode == "todos") return all(args);
  if (!b.prepare()) return 1;
  check(b);
  note(failures ? QString("%1 fallas").arg(failures) : QString("todo en orden"));
  return failures ? 1 : 0;
}
