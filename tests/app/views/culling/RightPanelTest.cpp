// The photo inspector: the texts of its rows as plain functions, then the panel drawn offscreen
// over small sessions, its controls driven as a user would.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "AppTestSupport.h"
#include "TestPhotos.h"
#include "theme/ZV.h"
#include "views/culling/FaceNamer.h"
#include "views/culling/InspectorTexts.h"
#include "views/culling/RightPanel.h"
#include "views/kit/SectionTitle.h"
#include "views/kit/Stars.h"
#include "views/kit/ZVButton.h"
#include "views/kit/ZVToggle.h"

// Failures print the texts, not their UTF-16 units.
void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}

using namespace zuntest;
using namespace ZunCore;
namespace fs = std::filesystem;
namespace T = InspectorTexts;

namespace {

using Words = std::vector<std::string>;

// --- Texts -------------------------------------------------------------------------------------

// What a photographer met: "Canon PowerShot SX60 HS ·", a separator after a body without a
// serial.
TEST(RightPanelTexts, TheCameraRowLeavesNoSeparatorBehind) {
  // A serial is cut to its last four characters, so 031021001234 reads 1234, while a shorter one
  // such as 12 stays whole. The separator belongs between two present parts only: with one part
  // missing the other stands alone, and with both missing a fixed phrase takes the row.
  struct Case {
    const char* model;
    const char* serial;
    const char* text;
  };
  const Case cases[] = {
      {"Canon EOS R5", "031021001234", "Canon EOS R5 · 1234"},
      {"Canon EOS R5", "12", "Canon EOS R5 · 12"},
      {"Canon PowerShot SX60 HS", "", "Canon PowerShot SX60 HS"},
      {"", "031021001234", "1234"},
      {"", "", "Sin datos de cámara"},
  };
  for (const Case& c : cases) {
    RawMeta meta;
    meta.model = c.model;
    meta.bodySerial = c.serial;
    EXPECT_EQ(T::camera(meta), c.text) << c.model << " / " << c.serial;
  }
}

TEST(InspectorTexts, FNumbers) {
  // One decimal with a comma, dropped when it is zero. The drop has to be decided after rounding:
  // 4.04 and 3.96 both round to 4.0 and read ƒ/4, and 0.96 becomes ƒ/1, where a test for whole
  // numbers on the raw value would leave "4,0".
  const std::vector<std::pair<double, QString>> cases{
      {1.0, "ƒ/1"}, {2.8, "ƒ/2,8"}, {22, "ƒ/22"},  {8, "ƒ/8"},    {11, "ƒ/11"},
      {10, "ƒ/10"}, {7.1, "ƒ/7,1"}, {4.04, "ƒ/4"}, {3.96, "ƒ/4"}, {0.96, "ƒ/1"},
  };
  for (const auto& [f, text] : cases) EXPECT_EQ(T::fNumber(f), text) << f;
}

TEST(InspectorTexts, InformationRows) {
  RawMeta full;
  full.model = "Canon EOS R5";
  full.bodySerial = "032021001234";
  full.iso = 100;
  // An exposure below one second is written as a fraction, here 1/250 s. The focal length below is
  // rounded to whole millimetres, 50.4 to 50.
  full.exposureTime = 1.0 / 250;
  full.fNumber = 2.8;
  full.focalLength = 50.4;
  full.width = 6000;
  full.height = 4000;
  full.cRaw = true;
  EXPECT_EQ(T::shot(full), "ISO 100 · 1/250 s · ƒ/2,8 · 50 mm");
  EXPECT_EQ(T::camera(full), "Canon EOS R5 · 1234");
  EXPECT_EQ(T::size(full), "6000 × 4000 · C-RAW");

  // Only the model and the size are set here. The exposure fields stay absent, so the shot line is
  // an empty text, and without the C-RAW mark the size stands alone.
  RawMeta bare;
  bare.model = "Canon EOS R5";
  bare.width = 6000;
  bare.height = 4000;
  EXPECT_EQ(T::shot(bare), "");
  EXPECT_EQ(T::size(bare), "6000 × 4000");
  // Missing parts leave no separator behind, in the middle or at an end.
  bare.fNumber = 8;
  // A focal length of 0 counts as unknown, just like an absent one. The aperture is then the only
  // part left, with no separator on either side of it.
  bare.focalLength = 0;
  EXPECT_EQ(T::shot(bare), "ƒ/8");
  bare.iso = 3200;
  bare.focalLength = 24;
  EXPECT_EQ(T::shot(bare), "ISO 3200 · ƒ/8 · 24 mm");
}

TEST(InspectorTexts, UnknownValuesAreLeftOut) {
  // Cameras write 0 for what they do not know; the record keeps it as a value.
  const auto meta = [](std::optional<int64_t> iso, std::optional<double> exposure,
                       std::optional<double> f, std::optional<double> focal) {
    RawMeta m;
    m.iso = iso;
    m.exposureTime = exposure;
    m.fNumber = f;
    m.focalLength = focal;
    return m;
  };
  // Every ordered comparison with NaN is false, so a filter that only rejects values at or below
  // zero would let it through. The "not numbers" case holds the texts to dropping it as well,
  // leaving just the ISO.
  const double nan = std::nan("");
  struct Case {
    const char* what;
    RawMeta meta;
    QString shot;
  };
  const std::vector<Case> cases{
      {"ISO and aperture 0", meta(0, 1.0 / 250, 0.0, 50), "1/250 s · 50 mm"},
      {"everything 0", meta(0, 0.0, 0.0, 0.0), ""},
      {"negative", meta(-100, -1.0, -2.8, -50), ""},
      {"not numbers", meta(100, nan, nan, nan), "ISO 100"},
      {"only the aperture known", meta(0, 0.0, 2.8, 0.0), "ƒ/2,8"},
      {"all known", meta(200, 2.0, 8.0, 24), "ISO 200 · 2 s · ƒ/8 · 24 mm"},
  };
  for (const Case& c : cases) {
    // The one-line text and the list of parts must leave out the same values: joining the list
    // with the separator has to give the line back exactly.
    EXPECT_EQ(T::shot(c.meta), c.shot) << c.what;
    EXPECT_EQ(T::shotParts(c.meta).join(" · "), c.shot) << c.what;
  }

  RawMeta unsized;
  // With no width, no height and no C-RAW mark the text is empty. The mark can stand without a
  // size, as the next check shows.
  EXPECT_EQ(T::size(unsized), "");
  unsized.cRaw = true;
  EXPECT_EQ(T::size(unsized), "C-RAW");
  unsized.width = 6000;
  EXPECT_EQ(T::size(unsized), "C-RAW");  // one side alone is no size either
}

TEST(InspectorTexts, TimeCorrectedWithSubSeconds) {
  // The zone is fixed for the length of the test, so the expected texts do not depend on the
  // machine that runs it.
  ScopedTimeZone zone("America/Argentina/Buenos_Aires");
  CatalogImage image;
  image.meta.bodySerial = "S1";
  image.meta.dateTimeOriginal = "2024:03:09 10:00:00";
  // Only the offset of the photo's own body may count. S1 adds 90 s, turning 10:00:00 into
  // 10:01:30; taking S2's -3600 by mistake would show 09:00:00.
  const std::map<std::string, double> offsets{{"S1", 90}, {"S2", -3600}};
  struct Case {
    std::string date, subSec;
    const char* ending;  // the date part starts with the day
  };
  for (const Case& c : std::vector<Case>{{"2024:03:09 10:00:00", "50", " 2024 10:01:30,50"},
                                         {"2024:03:09 10:00:00", "", " 2024 10:01:30"},
                                         {"", "50", ",50"},
                                         {"", "", ""}}) {
    image.meta.dateTimeOriginal = c.date;
    image.meta.subSec = c.subSec;
    const std::string text = T::time(image, offsets).toStdString();
    // Only the two ends of the text are compared: it starts with "9 mar" and closes with the year
    // and the corrected time. What stands between them is left open.
    EXPECT_TRUE(text.ends_with(c.ending)) << text;
    if (!c.date.empty()) {
      EXPECT_TRUE(text.starts_with("9 mar")) << text;
    } else {
      // Without a date the whole text is compared, because any text ends with an empty one and the
      // check above would prove nothing for the last case. Sub-seconds without a date still show,
      // as ",50".
      EXPECT_EQ(text, c.ending);
    }
  }
}

// A rendered file that recorded no capture time carries its file's modification time in its
// place; the row says so. A recorded time, even one equal to the file's, is the shot's.
TEST(InspectorTexts, AFilesOwnTimeIsSaidToBeIt) {
  ScopedTimeZone zone("America/Argentina/Buenos_Aires");
  const double copied = 1710000000;  // 9 mar 2024 13:00:00 here
  struct Case {
    const char* what;
    const char* path;
    const char* date;
    const char* subSec;
    double mtime;
    bool fileTime;
  };
  // The date counts as the file's own when it names the same whole second as the modification
  // time: the 0.4 s of the first case is dropped. Two seconds of difference, recorded sub-seconds
  // or a CR2 file each make it the shot's time, and an absent date is neither. Extensions match in
  // either case, .png as well as .JPG.
  const Case cases[] = {
      {"a PNG's modification time", "/s/astronaut.png", "2024:03:09 13:00:00", "", copied + 0.4,
       true},
      {"a JPEG without EXIF", "/s/IMG_1.JPG", "2024:03:09 13:00:00", "", copied, true},
      {"a camera JPEG's own time", "/s/IMG_2.JPG", "2024:03:09 12:59:58", "", copied, false},
      {"the same second, with sub-seconds", "/s/IMG_3.JPG", "2024:03:09 13:00:00", "25", copied,
       false},
      {"a CR2, whatever its file's time", "/s/IMG_4.CR2", "2024:03:09 13:00:00", "", copied, false},
      {"no time at all", "/s/vacia.png", "", "", copied, false},
  };
  for (const Case& c : cases) {
    CatalogImage image;
    image.path = c.path;
    image.meta.dateTimeOriginal = c.date;
    image.meta.subSec = c.subSec;
    image.mtime = c.mtime;
    EXPECT_EQ(T::isFileTime(image), c.fileTime) << c.what;
    // The note has to follow isFileTime in both directions: present when it holds, and absent from
    // the row when it does not.
    EXPECT_EQ(T::time(image, {}).endsWith(" · hora del archivo"), c.fileTime) << c.what;
  }
}

TEST(InspectorTexts, People) {
  // The faces below refer to people by these ids. Id 9, used in the last case, is deliberately
  // absent from the list.
  const std::vector<Person> people{{1, "Pilar"}, {2, "Quique"}};
  const auto face = [](std::optional<int64_t> person, const char* state) {
    Face f;
    f.personId = person;
    f.state = state;
    return f;
  };
  struct Case {
    const char* what;
    std::vector<Face> faces;
    QString text;
  };
  // Faces fall into three groups, written in this order: sure names (aceptada, ref, auto),
  // possible names with a question mark, then the count of those without a person. Rejected faces
  // drop out first, named or not. Quique, sure in one face and possible in another, appears in
  // both groups. A face whose person is not in the list is neither named nor counted as unnamed.
  const std::vector<Case> cases{
      {"the mixed example",
       {face(1, "aceptada"), face(2, "posible"), face({}, "auto"), face({}, "auto"),
        face({}, "rechazada")},
       "Pilar · Quique? · 2 sin nombre"},
      {"order by kind, not by face",
       {face(2, "posible"), face({}, "posible"), face(1, "ref"), face(2, "auto")},
       "Pilar · Quique · Quique? · 1 sin nombre"},
      {"all rejected and unnamed", {face({}, "rechazada"), face({}, "rechazada")}, ""},
      {"a rejected face with a person", {face(1, "rechazada")}, ""},
      {"a person gone from the list", {face(9, "aceptada"), face(1, "auto")}, "Pilar"},
  };
  for (const Case& c : cases) EXPECT_EQ(T::people(c.faces, people), c.text) << c.what;
}

TEST(InspectorTexts, FacesBurstAndAF) {
  const auto analysis = [](int64_t faces, int64_t closed, std::optional<double> sharpness) {
    PhotoAnalysis a;
    a.faces = faces;
    a.eyesClosed = closed;
    a.faceSharpness = sharpness;
    return a;
  };
  // The sharpness is the face engine's, of the widest face not rejected, on the scale the
  // naming pop-up shows; the analysis's own measure is another scale and is not shown.
  const auto face = [](double left, double right, double nitidez, const char* state = "auto") {
    Face f;
    f.bbox = {left, 0.2, right, 0.6};
    f.nitidez = nitidez;
    f.state = state;
    return f;
  };
  // The widths are 0.1, 0.3 and 0.9. The last is the widest but rejected, so the second one gives
  // the sharpness: 72.2, shown as 72. Picking by width alone would show 5, and picking the first
  // face would show 35.
  const std::vector<Face> found{face(0.1, 0.2, 35.4), face(0.3, 0.6, 72.2),
                                face(0.0, 0.9, 5, "rechazada")};
  EXPECT_EQ(T::faces(analysis(0, 0, {}), {}), "ninguna");
  // A face count of zero settles the text at once: neither the closed eyes nor the engine's faces
  // add anything to "ninguna".
  EXPECT_EQ(T::faces(analysis(0, 1, 0.5), found), "ninguna");
  // The closed-eyes part appears only when its count is above zero, and the 0.1234 of the analysis
  // must not turn up anywhere in the text.
  EXPECT_EQ(T::faces(analysis(2, 1, 0.1234), found), "2 · 1 con ojos cerrados · nitidez 72");
  EXPECT_EQ(T::faces(analysis(3, 0, {}), {}), "3");
  EXPECT_EQ(T::faces(analysis(1, 0, 0.48), {}), "1") << "no face of the engine yet";
  EXPECT_EQ(T::faces(analysis(1, 0, 0.48), {found[2]}), "1") << "only a rejected one";
  // The naming pop-up describes the same face with the same rounded number, so the two places
  // cannot disagree about it.
  EXPECT_TRUE(FaceNamer::detail(found[1]).startsWith("nitidez 72 "));

  // Photo 2 heads a stack of three (3 and 4); 7 heads one whose size is missing.
  const std::map<int, int> stackOf{{3, 2}, {4, 2}, {8, 7}};
  // In stackOf the keys are the followers and the values their head. A head is no key there, so
  // photo 2 has to be found by its own entry in this map, while 4 gets there through its head.
  // Photo 8 leads to head 7, which has no size, and so has no burst text.
  const std::map<int, int> stackSize{{2, 3}};
  EXPECT_EQ(T::burst(2, stackOf, stackSize), QString("3 fotos"));
  EXPECT_EQ(T::burst(4, stackOf, stackSize), QString("3 fotos"));
  EXPECT_EQ(T::burst(5, stackOf, stackSize), std::nullopt);
  EXPECT_EQ(T::burst(8, stackOf, stackSize), std::nullopt);
  EXPECT_EQ(T::burst(std::nullopt, stackOf, stackSize), std::nullopt);

  const auto af = [](std::vector<bool> inFocus) {
    AFInfo info;
    // Only the focus flag is set; the position and size of a point play no part in the text.
    for (bool f : inFocus) info.points.push_back({.inFocus = f});
    return T::af(info);
  };
  // Three wordings: no points at all, the number in focus when there is at least one, and
  // otherwise the total. The singular is used for exactly one, so nine points with one in focus
  // read "1 punto en foco".
  EXPECT_EQ(af({}), "sin punto");
  EXPECT_EQ(af({true}), "1 punto en foco");
  EXPECT_EQ(af({false}), "1 punto");
  EXPECT_EQ(af({false, false}), "2 puntos");
  EXPECT_EQ(af({false, false, false}), "3 puntos");
  // With points in focus, those are counted.
  EXPECT_EQ(af({false, true, false}), "1 punto en foco");
  EXPECT_EQ(af({true, true, false}), "2 puntos en foco");
  EXPECT_EQ(af({false, false, false, false, true, false, false, false, false}), "1 punto en foco");
}

TEST(InspectorTexts, HeaderReferenceAndKeywords) {
  EXPECT_EQ(T::headerTitle(0), "Foto");
  // One selected photo reads like none, since the panel then simply describes the current photo.
  // The count appears for a real group, here three.
  EXPECT_EQ(T::headerTitle(1), "Foto");
  EXPECT_EQ(T::headerTitle(3), "3 seleccionadas");

  EXPECT_EQ(T::reference(std::nullopt), "Sin referencia");
  CatalogImage ref;
  ref.name = "IMG_1.CR2";
  // "Canon EOS " stands in this name twice and both are removed, not just the leading one. The
  // space that followed R5 is part of neither and stays at the end of the text.
  ref.meta.model = "Canon EOS R5 Canon EOS ";
  EXPECT_EQ(T::reference(ref), "Referencia: IMG_1.CR2 · R5 ");

  // The text is cut at commas, each piece trimmed, and empty pieces dropped. In the first case the
  // lone space between two commas and the two closing commas give nothing, which leaves three
  // words in the order typed.
  const std::vector<std::pair<QString, Words>> cases{
      {"  boda, ,fiesta\t,  familia  ,,", {"boda", "fiesta", "familia"}},
      {"", {}},
      {" , \t ,", {}},
      {"una sola", {"una sola"}},
      // Only spaces and tabs are trimmed: a no-break space is one, a line break is not.
      {"\u00a0mar\u00a0,\nlinea", {"mar", "\nlinea"}},
  };
  for (const auto& [text, words] : cases) {
    EXPECT_EQ(T::parseKeywords(text), words) << text.toStdString();
  }
  EXPECT_EQ(T::keywordsText({"boda", "fiesta"}), "boda, fiesta");
}

// --- The panel over a session ----------------------------------------------------------------

// A frame `seconds` after 10:00:00 of one morning, of the body `serial`.
TestCr2 at(double seconds, const std::string& serial = "083021004567") {
  // The default serial ends in 4567, the digits the camera row shows in the tests below. An empty
  // serial makes a body that recorded none.
  return TestCr2::at(seconds, serial);
}

// A session of the given photos, opened in a model without the background analysis, and
// the inspector over it at the width of its column. The photos are named by their files.
struct Shoot {
  // The order of the members matters. The folder is built from the home, and destruction runs
  // backwards: the panel goes before the model it refers to, and the model before the home that
  // holds its files.
  AppHome home;
  fs::path folder = home / "boda";
  std::unique_ptr<AppModel> model;
  std::unique_ptr<RightPanel> panel;
  int resigned = 0;  // how often a field gave up the keyboard through the hook

  // Writes the made-up photos, adds the named fixture files, opens the folder in a model and waits
  // until it has settled. The panel is left to show(), so a test can first arrange the current
  // photo, selection and keywords it should open with.
  explicit Shoot(const std::vector<std::pair<std::string, TestCr2>>& photos,
                 const std::vector<std::string>& fixtures = {}, bool focusHook = true) {
    fs::create_directories(folder);
    for (const auto& [name, cr2] : photos) cr2.write(folder / name);
    for (const std::string& f : fixtures) {
      const fs::path from = fixture(f);
      std::error_code error;
      // A hard link spares copying a large file, but cannot cross file systems; the error code
      // keeps that from throwing and the copy below takes over. A link shares its content with the
      // fixture, so no test may write into such a photo in place.
      fs::create_hard_link(from, folder / from.filename(), error);
      if (error) fs::copy_file(from, folder / from.filename());
    }
    AppModel::Hooks hooks;
    hooks.runAnalysis = [] {};
    // The hook only counts and leaves the focus where it is. It captures this, so a Shoot has to
    // stay at the address where it was built.
    if (focusHook) hooks.clearFirstResponder = [this] { ++resigned; };
    model = startModel({QString::fromStdString(folder.string())}, std::move(hooks));
    // These are EXPECT and not ASSERT because a fatal assertion returns from its function with a
    // value expression, which a constructor does not allow.
    EXPECT_TRUE(settle(*model));
    EXPECT_EQ(model->images().size(), photos.size() + fixtures.size());
  }

  RightPanel& show() {
    // A second call replaces the panel, and widget pointers taken from the earlier one become
    // invalid. The width of 304 is the one the padding check in FactsOfTheCurrentPhoto counts
    // from.
    panel = std::make_unique<RightPanel>(*model);
    panel->resize(304, 1000);
    panel->show();
    processEvents();
    return *panel;
  }

  int at(const std::string& name) const { return indexOf(*model, name); }
  void current(const std::string& name) { model->setCurrent(at(name)); }
  // The reference leads into the model's own list, so tests look the photo up again after a change
  // instead of holding on to it.
  const CatalogImage& image(const std::string& name) const {
    return model->images()[size_t(at(name))];
  }

  // A fact row's value, absent while its row is hidden.
  std::optional<QString> fact(const char* name) const {
    auto* value = panel->findChild<QLabel*>(name);
    EXPECT_NE(value, nullptr) << name;
    // The row is the label's parent. isHidden asks whether the row itself was hidden; isVisible
    // would also be false because of a hidden ancestor, and a present fact would then look absent.
    if (!value || value->parentWidget()->isHidden()) return std::nullopt;
    return value->text();
  }
  template <typename W = QAbstractButton>
  W* control(const char* name) const {
    // findChild matches the name and the class W together, so a control that was renamed or became
    // another kind of widget is reported here by the name that was asked for.
    auto* w = panel->findChild<W*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  QLineEdit* field() const { return control<QLineEdit>("keywords"); }
  SectionTitle* header() const { return control<SectionTitle>("header"); }
};

QImage shot(QWidget& widget, const char* name) {
  processEvents();  // the layout catches up with the last change first
  // RGB32 has no alpha, so the pixels read from the picture can be compared directly with the
  // opaque theme colours.
  const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
  zuntest::keepCapture(image, QString("%1").arg(name));
  return image;
}

TEST(RightPanel, WithoutAPhotoOnlyTheHeaderAndNingunaFoto) {
  AppHome home;
  // Started without a folder, the model has no photo to describe. The details must then disappear
  // as a whole instead of showing empty rows.
  auto model = startModel();
  RightPanel panel(*model);
  panel.resize(304, 400);
  panel.show();
  processEvents();
  auto* header = panel.findChild<SectionTitle*>("header");
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->text(), "Foto");
  EXPECT_EQ(header->trailing(), model->positionText());
  EXPECT_TRUE(panel.findChild<QLabel*>("empty")->isVisible());
  EXPECT_FALSE(panel.findChild<QWidget*>("details")->isVisible());
  const QImage image = shot(panel, "inspector-empty");
  // The panel's own surface below the text.
  EXPECT_EQ(image.pixelColor(150, 300), ZV::surface1());
}

TEST(RightPanel, FactsOfTheCurrentPhoto) {
  ZUN_REQUIRE_FIXTURES();
  // Declared before the Shoot, so the zone is in force while the photos are read and until the
  // session is gone.
  ScopedTimeZone zone("America/Argentina/Buenos_Aires");
  TestCr2 bare = at(5, "");
  bare.subSec = "";
  Shoot s({{"A.CR2", at(0.5)}, {"B.CR2", bare}}, {"raw/canon-eos-30d_IMG_5952.CR2"});
  s.current("A.CR2");
  RightPanel& panel = s.show();

  EXPECT_EQ(s.header()->text(), "Foto");
  EXPECT_EQ(s.header()->trailing(), s.model->positionText());
  EXPECT_FALSE(panel.findChild<QLabel*>("empty")->isVisible());
  EXPECT_EQ(panel.findChild<QLabel*>("name")->text(), "A.CR2");
  EXPECT_EQ(s.fact("camera"), "Canon EOS 5D Mark IV · 4567");
  EXPECT_EQ(s.fact("lens"), "EF24-70mm f/2.8L II USM");
  // These test photos carry an ISO but no exposure time, aperture or focal length, so the row
  // consists of that single part.
  EXPECT_EQ(s.fact("shot"), "ISO 400");
  EXPECT_TRUE(s.fact("time")->endsWith(" 2024 10:00:00,50")) << s.fact("time")->toStdString();
  // Nothing has supplied faces or an analysis yet, the two test frames are 4.5 s apart and form no
  // burst, and A.CR2 has no AF points. Each of these rows must be hidden, not shown empty.
  for (const char* absent : {"people", "faces", "burst", "af"}) {
    EXPECT_EQ(s.fact(absent), std::nullopt) << absent;
  }

  // The clock offset of the body moves the time; faces and an analysis bring their rows.
  s.model->setCameraOffset("083021004567", "Canon EOS 5D Mark IV", 90);
  EXPECT_TRUE(s.fact("time")->endsWith(" 2024 10:01:30,50")) << s.fact("time")->toStdString();
  Face pilar;
  pilar.personId = 1;
  pilar.state = "aceptada";
  // Left at its defaults, this face has no person and is not rejected, so it counts towards "sin
  // nombre".
  Face unnamed;
  s.model->setPeople({{1, "Pilar"}});
  s.model->setFacesByPath({{s.image("A.CR2").path, {pilar, unnamed}}});
  EXPECT_EQ(s.fact("people"), "Pilar · 1 sin nombre");
  PhotoAnalysis analysis;
  analysis.faces = 2;
  analysis.faceSharpness = 0.5;
  s.model->setAnalysis({{s.image("A.CR2").path, analysis}});
  EXPECT_EQ(s.fact("faces"), "2") << "no face the engine measured";
  // With a box 0.3 wide and a measured sharpness, Pilar's face can now supply the number: 72.4 is
  // shown as 72. Setting the faces again must refresh the row without choosing the photo anew.
  pilar.bbox = {0.1, 0.1, 0.4, 0.5};
  pilar.nitidez = 72.4;
  s.model->setFacesByPath({{s.image("A.CR2").path, {pilar, unnamed}}});
  EXPECT_EQ(s.fact("faces"), "2 · nitidez 72");
  const QImage image = shot(panel, "inspector-photo");
  // A point close to the lower right corner, below the rows and inside the padding, where only the
  // panel's own surface may show.
  EXPECT_EQ(image.pixelColor(300, 990), ZV::surface1());
  // Nothing pushes the column wider than its 304 px: the controls at the right end of their
  // rows stay inside the 12 px padding.
  for (const char* name :
       {"stars", "dot-Purple", "flag-reject", "flag-group", "keywords", "syncToReference"}) {
    auto* w = panel.findChild<QWidget*>(name);
    ASSERT_NE(w, nullptr) << name;
    // The x of a widget's full width is one past its last pixel, so it may reach 304 - 12 = 292
    // but not exceed it. Mapping to the panel adds up the offsets of the nested rows.
    EXPECT_LE(w->mapTo(&panel, QPoint(w->width(), 0)).x(), 304 - RightPanel::kPadding) << name;
  }

  // A body without serial and a frame without sub-seconds.
  s.current("B.CR2");
  EXPECT_EQ(s.fact("camera"), "Canon EOS 5D Mark IV");
  EXPECT_TRUE(s.fact("time")->endsWith(" 2024 10:00:05")) << s.fact("time")->toStdString();
  // Faces and analysis are stored by path and were set for A.CR2 only; rows left over from the
  // previous photo would show up here.
  EXPECT_EQ(s.fact("people"), std::nullopt);
  EXPECT_EQ(s.fact("faces"), std::nullopt);

  // A real camera file: the whole exposure, its size and its AF points.
  s.current("canon-eos-30d_IMG_5952.CR2");
  EXPECT_TRUE(s.fact("shot")->startsWith("ISO 640 · 1/400 s · ƒ/22 · "))
      << s.fact("shot")->toStdString();
  const RawMeta& meta = s.image("canon-eos-30d_IMG_5952.CR2").meta;
  // The expected text comes from the same function the texts tests cover, so this checks that the
  // row is filled from this photo's data. The AF row is likewise expected only if the file's
  // record has AF information.
  EXPECT_EQ(s.fact("size"), T::size(meta));
  EXPECT_EQ(s.fact("af"), meta.af ? std::optional(T::af(*meta.af)) : std::nullopt);
  shot(panel, "inspector-30d");

  // Three selected photos: the header counts them.
  s.model->setSelection({0, 1, 2});
  EXPECT_EQ(s.header()->text(), "3 seleccionadas");
  s.model->setSelection({s.at("A.CR2")});
  EXPECT_EQ(s.header()->text(), "Foto");
}

TEST(RightPanel, BurstRowOnEveryFrameOfTheBurst) {
  std::vector<std::pair<std::string, TestCr2>> photos;
  // Five frames half a second apart, from 0 to 2 s, make the burst. SOLA follows 58 s after the
  // last of them and stays on its own.
  for (int i = 0; i < 5; ++i) photos.push_back({"R" + std::to_string(i) + ".CR2", at(0.5 * i)});
  photos.push_back({"SOLA.CR2", at(60)});
  Shoot s(photos);
  s.show();
  for (int i = 0; i < 5; ++i) {
    const std::string name = "R" + std::to_string(i) + ".CR2";
    s.current(name);
    EXPECT_EQ(s.fact("burst"), "5 fotos") << name;
  }
  s.current("SOLA.CR2");
  EXPECT_EQ(s.fact("burst"), std::nullopt);
}

TEST(RightPanel, MarksControlsReachEveryTarget) {
  Shoot s({{"A.CR2", at(0)}, {"B.CR2", at(10)}, {"C.CR2", at(20)}});
  s.current("A.CR2");
  // Marks go to the current photo and the selected ones together. A is current without being
  // selected, B is selected without being current, and C is neither, so each part of that rule is
  // tested separately.
  s.model->setSelection({s.at("B.CR2")});
  RightPanel& panel = s.show();
  const auto marks = [&s](const std::string& name) {
    const CatalogImage& i = s.image(name);
    return std::tuple(i.rating, i.label, i.pick, i.keywords);
  };

  auto* stars = s.control<Stars>("stars");
  QTest::mouseClick(stars, Qt::LeftButton, {}, stars->starRect(3).center());
  EXPECT_EQ(s.image("A.CR2").rating, 3);
  EXPECT_EQ(s.image("B.CR2").rating, 3);
  EXPECT_EQ(stars->value(), 3);
  // A click on the star that is already the rating takes it away: 3 goes back to 0 on both
  // targets.
  QTest::mouseClick(stars, Qt::LeftButton, {}, stars->starRect(3).center());
  EXPECT_EQ(s.image("A.CR2").rating, 0);
  EXPECT_EQ(s.image("B.CR2").rating, 0);

  // The photo stores the English value, which also names the dot; the Spanish word is only its
  // tooltip.
  const std::map<std::string, QString> names{{"Red", "Rojo"},
                                             {"Yellow", "Amarillo"},
                                             {"Green", "Verde"},
                                             {"Blue", "Azul"},
                                             {"Purple", "Violeta"}};
  for (const auto& [value, name] : names) {
    EXPECT_EQ(s.control(("dot-" + value).c_str())->toolTip(), name);
  }
  QAbstractButton* red = s.control("dot-Red");
  red->click();
  EXPECT_EQ(s.image("A.CR2").label, "Red");
  EXPECT_EQ(s.image("B.CR2").label, "Red");
  EXPECT_TRUE(red->isChecked());
  shot(panel, "inspector-label");
  // At most one dot is checked. Another colour replaces the first, and a second click on the same
  // one removes the label altogether, leaving no value rather than an empty one.
  s.control("dot-Blue")->click();
  EXPECT_FALSE(red->isChecked());
  EXPECT_TRUE(s.control("dot-Blue")->isChecked());
  s.control("dot-Blue")->click();
  EXPECT_EQ(s.image("B.CR2").label, std::nullopt);
  EXPECT_FALSE(s.control("dot-Blue")->isChecked());

  QAbstractButton* pick = s.control("flag-pick");
  QAbstractButton* reject = s.control("flag-reject");
  pick->click();
  EXPECT_EQ(s.image("B.CR2").pick, "pick");
  EXPECT_TRUE(pick->isChecked());
  // Pick and reject are two values of one field, so setting one must release the other button.
  reject->click();
  EXPECT_EQ(s.image("A.CR2").pick, "reject");
  EXPECT_EQ(s.image("B.CR2").pick, "reject");
  EXPECT_FALSE(pick->isChecked());
  EXPECT_TRUE(reject->isChecked());
  QAbstractButton* group = s.control("flag-group");
  EXPECT_EQ(group->text(), "grupo  K");
  group->click();
  // The group flag has no field of its own: it is the keyword "grupo", and the button is checked
  // when the photo has that word.
  EXPECT_EQ(s.image("B.CR2").keywords, Words{"grupo"});
  EXPECT_TRUE(group->isChecked());
  shot(panel, "inspector-marks");
  // The rejected flag draws its text in the danger colour.
  const QImage plate = reject->grab().toImage();
  bool danger = false;
  for (int y = 0; y < plate.height() && !danger; ++y) {
    for (int x = 0; x < plate.width() && !danger; ++x)
      danger = plate.pixelColor(x, y) == ZV::danger();
  }
  EXPECT_TRUE(danger);
  // The third photo was never a target.
  EXPECT_EQ(marks("C.CR2"), std::tuple(int64_t(0), std::optional<std::string>(),
                                       std::optional<std::string>(), Words{}));
}

TEST(RightPanel, KeywordsFieldAppliesToEveryTargetAndKeepsItsText) {
  Shoot s({{"A.CR2", at(0)}, {"B.CR2", at(10)}, {"C.CR2", at(20)}});
  s.current("A.CR2");
  s.model->setKeywords({"playa", "sol"});
  s.current("C.CR2");
  s.model->setKeywords({"noche"});
  // Back to A before the panel exists, so the field's first text comes from the photo current at
  // that moment and not from a later change.
  s.current("A.CR2");
  s.show();
  QLineEdit* field = s.field();
  EXPECT_EQ(field->text(), "playa, sol");

  s.model->setSelection({s.at("B.CR2")});
  const QString typed = "  boda, ,fiesta\t,  familia  ,,";
  field->setText(typed);
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(s.image("A.CR2").keywords, (Words{"boda", "fiesta", "familia"}));
  EXPECT_EQ(s.image("B.CR2").keywords, (Words{"boda", "fiesta", "familia"}));
  EXPECT_EQ(s.image("C.CR2").keywords, Words{"noche"});
  EXPECT_EQ(s.resigned, 1);
  // The photos get the cleaned words, while the field keeps what was typed, stray commas and
  // spaces included. Rewriting it here would change the text under the user's hands.
  EXPECT_EQ(field->text(), typed);

  // K adds "grupo" to the same photo: the field keeps its text until another photo is current.
  s.model->setSelection({});
  s.model->handleKey({.chars = "k"});
  EXPECT_EQ(s.image("A.CR2").keywords, (Words{"boda", "fiesta", "familia", "grupo"}));
  EXPECT_EQ(field->text(), typed);
  s.current("C.CR2");
  EXPECT_EQ(field->text(), "noche");
  s.current("A.CR2");
  EXPECT_EQ(field->text(), "boda, fiesta, familia, grupo");

  // Text typed and left without Return is replaced when the panel comes on screen again.
  field->setText("a medias");
  s.panel->hide();
  s.panel->show();
  EXPECT_EQ(field->text(), "boda, fiesta, familia, grupo");

  // Return on an empty field clears the keywords of every target.
  s.model->setSelection({s.at("C.CR2")});
  // A is still current and C is now selected, so both lose their words. An empty text is a valid
  // entry and must not be taken for "nothing to apply".
  field->clear();
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(s.image("A.CR2").keywords, Words{});
  EXPECT_EQ(s.image("C.CR2").keywords, Words{});
  EXPECT_EQ(s.resigned, 2);
  ASSERT_TRUE(settle(*s.model));
}

// Naming a face puts the person's name among the photo's keywords: a field left as it was
// filled shows it at once; one being typed into keeps what was typed.
TEST(RightPanel, APersonNamedShowsInTheKeywordField) {
  Shoot s({{"A.CR2", at(0)}, {"B.CR2", at(10)}});
  for (const char* name : {"A.CR2", "B.CR2"}) {
    // With the analysis switched off no face is ever detected, so one per photo is written
    // straight into the catalog. The model learns of them only through the loadFaces call after
    // the loop.
    Catalog::NewFace detected;
    detected.bbox = {0.2, 0.25, 0.45, 0.7};
    detected.alto = 0.45;
    detected.nitidez = 40;
    detected.emb = {1, 0, 0};
    s.model->session()->catalog()->saveFaces(s.image(name).path, {detected});
  }
  s.model->loadFaces();
  s.current("A.CR2");
  s.model->setKeywords({"boda"});
  s.show();
  QLineEdit* field = s.field();
  EXPECT_EQ(field->text(), "boda");

  s.model->name(s.model->facesByPath().at(s.image("A.CR2").path)[0], "Ana");
  processEvents();
  ASSERT_EQ(s.image("A.CR2").keywords, (Words{"boda", "Ana"}));
  // The field still held "boda" exactly as it had been filled, so it may be refilled. The change
  // came from the model and the photo stayed current throughout.
  EXPECT_EQ(field->text(), "boda, Ana");

  s.current("B.CR2");
  field->setFocus();
  field->setText("playa");
  // "playa" was typed without Return and belongs to no photo yet. The name therefore becomes the
  // only keyword of B, and the field must not lose the unconfirmed word.
  s.model->name(s.model->facesByPath().at(s.image("B.CR2").path)[0], "Beto");
  processEvents();
  ASSERT_EQ(s.image("B.CR2").keywords, Words{"Beto"});
  EXPECT_EQ(field->text(), "playa");
  ASSERT_TRUE(settle(*s.model));
}

TEST(RightPanel, ReturnGivesTheKeyboardBackWithoutTheHook) {
  Shoot s({{"A.CR2", at(0)}}, {}, /*focusHook=*/false);
  s.current("A.CR2");
  RightPanel& panel = s.show();
  panel.activateWindow();
  // A widget has the keyboard focus only while its window is active, so the focus checks below
  // would mean nothing before this wait succeeds.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&panel));
  QLineEdit* field = s.field();
  // Opening the window leaves the field alone: the keys go to the keyboard map.
  EXPECT_FALSE(field->hasFocus());
  field->setFocus();
  ASSERT_TRUE(waitUntil([field] { return field->hasFocus(); }));
  field->setText("retrato");
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(s.image("A.CR2").keywords, Words{"retrato"});
  EXPECT_FALSE(field->hasFocus());
  // Without a hook the panel itself has to release the focus. It must end with no widget at all,
  // not move on to the next control, which would then catch the shortcut keys.
  EXPECT_EQ(QApplication::focusWidget(), nullptr);
}

TEST(RightPanel, SyncButtonNeedsAReferenceFromAnotherBody) {
  // A and B share the body S1 and C comes from S2, which gives the button its cases: no reference,
  // the reference itself, another photo of the same body, and another body.
  Shoot s({{"A.CR2", at(0, "S1")}, {"B.CR2", at(10, "S1")}, {"C.CR2", at(20, "S2")}});
  s.current("A.CR2");
  s.show();
  auto* reference = s.control<QLabel>("reference");
  auto* sync = s.control<ZVButton>("syncToReference");
  EXPECT_EQ(reference->text(), "Sin referencia");
  EXPECT_FALSE(sync->isEnabled());
  // The labels give way with "…" in a narrow column; their names keep them whole.
  EXPECT_EQ(s.control("markReference")->accessibleName(), "Esta es la referencia  S");
  EXPECT_EQ(sync->accessibleName(), "Misma hora que la ref.  ⇧S");
  // In the column as it opens they read whole (side by side, both were cut).
  for (const char* name : {"markReference", "syncToReference"}) {
    auto* button = s.control<QAbstractButton>(name);
    // The accessible name is always the whole label, so equal texts mean that nothing was cut with
    // "…" at this width.
    EXPECT_EQ(button->text(), button->accessibleName()) << name;
    EXPECT_LE(button->geometry().right(), button->parentWidget()->width()) << name;
  }

  s.control("markReference")->click();
  ASSERT_TRUE(s.model->syncReference());
  EXPECT_EQ(reference->text(), "Referencia: A.CR2 · 5D Mark IV");
  EXPECT_FALSE(sync->isEnabled());  // the reference's own body
  s.current("B.CR2");
  // Photos of one body share one clock, so there is nothing to align between A and B. What counts
  // is the body, not whether the photo is the reference.
  EXPECT_FALSE(sync->isEnabled());
  s.current("C.CR2");
  EXPECT_TRUE(sync->isEnabled());
  sync->click();
  // The correction is kept per body and not per photo, so the click must leave an entry under S2.
  EXPECT_EQ(s.model->cameraOffsets().count("S2"), 1u);
  ASSERT_TRUE(settle(*s.model));
}

TEST(RightPanel, TogglesFollowTheModelBothWays) {
  Shoot s({{"A.CR2", at(0)}});
  s.current("A.CR2");
  s.show();
  auto* showAF = s.control<ZVToggle>("showAF");
  auto* zoom = s.control<ZVToggle>("zoom11");
  EXPECT_EQ(showAF->text(), "Mostrar punto de foco (A)");
  EXPECT_EQ(zoom->text(), "Zoom 1:1 (Z)");
  EXPECT_TRUE(showAF->isChecked());
  EXPECT_FALSE(zoom->isChecked());

  // Each spy watches the signal of the other toggle, to show that a click announces only its own
  // setting. The second one is created after the focus-point click, so its count starts at zero.
  QSignalSpy zoomChanges(s.model.get(), &AppModel::zoom11Changed);
  QTest::mouseClick(showAF, Qt::LeftButton);
  EXPECT_FALSE(s.model->showAF());
  EXPECT_EQ(zoomChanges.count(), 0);
  QSignalSpy afChanges(s.model.get(), &AppModel::showAFChanged);
  QTest::mouseClick(zoom, Qt::LeftButton);
  EXPECT_TRUE(s.model->zoom11());
  EXPECT_EQ(afChanges.count(), 0);

  // The way back: the setting changes by key or by call, and the toggles have to follow without
  // being clicked.
  s.model->handleKey({.chars = "a"});
  EXPECT_TRUE(s.model->showAF());
  EXPECT_TRUE(showAF->isChecked());
  s.model->setZoom11(false);
  EXPECT_FALSE(zoom->isChecked());
}

}  // namespace
