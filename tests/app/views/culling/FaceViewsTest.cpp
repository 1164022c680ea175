// Face boxes over the fitted photo, the namer's popover, and the sidebar's people section.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <memory>
#include <string>

#include "TestDng.h"
#include "ThumbTestSupport.h"
#include "catalog/Catalog.h"
#include "theme/ZV.h"
#include "views/culling/FaceNamer.h"
#include "views/culling/FaceOverlay.h"
#include "views/culling/FitView.h"
#include "views/culling/LeftPanel.h"
#include "views/culling/LoupeView.h"
#include "views/culling/SidebarPeopleSection.h"
#include "views/kit/ZVButton.h"
#include "views/kit/ZVToggle.h"

namespace fs = std::filesystem;
using ZunCore::Face;
using ZunCore::Person;

namespace {

// Builds a face whose height share follows from its box: {0.1, 0.25, 0.3, 0.6} gives an alto of
// 0.35. The fixed path is the one FaceStage gives its photo; a test that shows another photo has
// to replace it.
Face faceOf(int64_t id, std::vector<double> bbox, std::string state = "auto",
            std::optional<int64_t> person = std::nullopt, double sim = 0) {
  Face f;
  f.id = id;
  f.path = "/fotos/retrato.jpg";
  f.bbox = std::move(bbox);
  // Reads f.bbox, since the parameter has been moved from by now. A box with fewer than four
  // numbers has no bottom edge to read, so its height is 0.
  f.alto = f.bbox.size() >= 4 ? f.bbox[3] - f.bbox[1] : 0;
  f.nitidez = 42.4;
  f.state = std::move(state);
  f.personId = person;
  f.sim = sim;
  return f;
}

// A photo of 600 × 400 on black, fitted into 664 × 464 with the loupe's margin of 64: the
// frame is exactly 600 × 400 at (32, 32), one point per pixel.
struct FaceStage {
  // Members are destroyed in reverse order, so the view goes before the model it was attached to,
  // and the model before the home it started in. Keep this order when adding members.
  zuntest::AppHome home;
  std::unique_ptr<AppModel> model = zuntest::startModel();
  FitView fit;

  // The image's path and size both matter here: faces are looked up by path, and a bitmap whose
  // shape differs from the recorded 600 × 400 gets no boxes. The margin of 64 is shared by two
  // opposite sides, which is why the frame starts at 32.
  FaceStage() {
    ZunCore::CatalogImage image;
    image.path = "/fotos/retrato.jpg";
    image.meta.width = 600;
    image.meta.height = 400;
    QImage black(600, 400, QImage::Format_RGB32);
    black.fill(Qt::black);
    fit.setImage(image);
    fit.setBitmap(black);
    fit.setMargin(64);
    fit.attachFaces(*model);
    thumbtest::showExposed(fit, {664, 464});
    zuntest::processEvents();
  }
  FaceOverlay& overlay() { return *fit.faceOverlay(); }
  // Replaces the model's whole map of faces, so a second call drops the first list. Events are
  // processed before returning, so that callers can query or photograph the overlay at once.
  void faces(std::vector<Face> list) {
    model->setFacesByPath({{"/fotos/retrato.jpg", std::move(list)}});
    zuntest::processEvents();
  }
};

// `c` at `opacity` over black, as the tags are drawn on the black photo.
QColor overBlack(QColor c, double opacity) {
  // The black beneath adds nothing to a channel, so blending comes down to scaling by the combined
  // alpha. Adding 0.5 rounds to nearest: an opaque channel of 200 at 0.85 becomes 170.
  const double a = c.alphaF() * opacity;
  return QColor(int(c.red() * a + 0.5), int(c.green() * a + 0.5), int(c.blue() * a + 0.5));
}

}  // namespace

TEST(FaceOverlay, ColourTagAndOutlineFollowTheStateAndTheName) {
  struct Case {
    const char* state;
    std::optional<std::string> name;
    QColor colour;
    QString tag;
    bool dashed;
  };
  // The state decides before the name does: a rejected face shows a dash even when it has a name,
  // and a possible one keeps its question mark after the name. For an automatic face the name also
  // changes the colour. Only the possible state is dashed.
  const Case cases[] = {
      {"ref", "Ana", ZV::accent(), "Ana", false},
      {"aceptada", "Ana", ZV::accent(), "Ana", false},
      {"rechazada", std::nullopt, ZV::inkFaint(), "—", false},
      {"rechazada", "Ana", ZV::inkFaint(), "—", false},
      {"posible", "Ana", ZV::inkMuted(), "Ana?", true},
      {"posible", std::nullopt, ZV::inkMuted(), "?", true},
      {"auto", "Ana", ZV::inkStrong(), "Ana", false},
      {"auto", std::nullopt, ZV::guide(), "?", false},
  };
  for (const Case& c : cases) {
    const auto box = FaceOverlay::box(faceOf(1, {0.1, 0.2, 0.3, 0.5}, c.state), c.name, 600, 400);
    ASSERT_TRUE(box) << c.state;
    EXPECT_EQ(box->colour, c.colour) << c.state;
    EXPECT_EQ(box->tag, c.tag) << c.state;
    EXPECT_EQ(box->dashed, c.dashed) << c.state;
    // Fractions scale by the photo's size: left 0.1 × 600 = 60, top 0.2 × 400 = 80, width 0.2 ×
    // 600 = 120, height 0.3 × 400 = 120.
    EXPECT_EQ(box->rect, QRectF(60, 80, 120, 120)) << c.state;
  }
}

TEST(FaceOverlay, ATinyFaceGrowsRightAndDownAndAShortBoxIsNotDrawn) {
  // 5 × 5 points on screen: the top left corner stays, the box becomes 12 × 12.
  const auto tiny = FaceOverlay::box(faceOf(1, {0.5, 0.5, 0.505, 0.5125}), {}, 1000, 400);
  ASSERT_TRUE(tiny);
  EXPECT_EQ(tiny->rect, QRectF(500, 200, 12, 12));
  // A box that lacks a number, or holds one that is not a number, yields an empty optional instead
  // of a rectangle at a made-up place.
  EXPECT_FALSE(FaceOverlay::box(faceOf(2, {0.1, 0.2, 0.3}), {}, 600, 400));
  EXPECT_FALSE(FaceOverlay::box(faceOf(3, {0.1, std::nan(""), 0.3, 0.4}), {}, 600, 400));
}

TEST(FaceOverlay, BoxesAndTagsAreDrawnOverTheFittedPhotoInTheirColours) {
  FaceStage stage;
  EXPECT_TRUE(stage.overlay().boxes().empty());  // a photo without faces shows no boxes
  // One face for each of four states, so that each tag has its own colour to check, and a fifth
  // whose box is one number short.
  stage.faces({faceOf(1, {0.1, 0.25, 0.3, 0.6}, "ref", 7),
               faceOf(2, {0.4, 0.25, 0.55, 0.5}, "posible", 7, 0.52),
               faceOf(3, {0.65, 0.25, 0.8, 0.5}, "rechazada"), faceOf(4, {0.85, 0.25, 0.95, 0.4}),
               faceOf(5, {0.1, 0.8, 0.12}, "auto")});
  const std::vector<FaceOverlay::Box> boxes = stage.overlay().boxes();
  ASSERT_EQ(boxes.size(), 4u);  // the face with three numbers cannot be placed
  const QImage shot = thumbtest::shot(stage.fit, "faces-overlay");
  // Box rectangles are relative to the fitted photo while the picture's pixels are relative to the
  // view, so each box is moved by the frame's corner before sampling.
  const QPointF frame(32, 32);
  for (const FaceOverlay::Box& box : boxes) {
    const QRectF r = box.rect.translated(frame);
    // Inside the tag, left of its text: the state's colour at 85 % over the photo.
    const QPoint inTag(int(r.left()) + 2, int(r.top() - FaceOverlay::kTagLift) + 2);
    EXPECT_TRUE(thumbtest::near(shot.pixelColor(inTag), overBlack(box.colour, 0.85), 8))
        << box.id << " " << shot.pixelColor(inTag).name().toStdString();
    // Inside the box the photo shows through.
    EXPECT_TRUE(thumbtest::near(shot.pixelColor(r.center().toPoint()), Qt::black, 2)) << box.id;
  }
  // The outline of the possible face is dashed: along its left edge, some points are bare.
  const QRectF dashed = boxes[1].rect.translated(frame);
  int bare = 0, drawn = 0;
  // Walks down the left edge of the second face. Its box is 100 points high, and leaving out two
  // at each end keeps the horizontal edges out of the count, so 96 points are sampled.
  for (int y = int(dashed.top()) + 2; y < int(dashed.bottom()) - 2; ++y) {
    const bool lit = shot.pixelColor(int(dashed.left()), y).lightness() > 20;
    (lit ? drawn : bare) += 1;
  }
  // Both counts are needed: a solid outline would leave no bare points, and a missing one would
  // leave no drawn points.
  EXPECT_GT(bare, 3);
  EXPECT_GT(drawn, 3);
}

TEST(FaceOverlay, BoxesFollowTheFaceOptionAndAMismatchedBitmap) {
  FaceStage stage;
  stage.faces({faceOf(1, {0.1, 0.25, 0.3, 0.6}, "ref", 7)});
  ASSERT_EQ(stage.overlay().boxes().size(), 1u);
  // Two points in from the tag's corner: the frame's 32 plus the box's left of 60, and the frame's
  // 32 plus the box's top of 100, less the 16 by which the tag rises above the box. That is (94,
  // 118).
  const QPoint inTag(32 + 60 + 2, 32 + 100 - 16 + 2);
  stage.model->setShowFaces(false);
  zuntest::processEvents();
  EXPECT_TRUE(stage.overlay().boxes().empty());
  // Where the tag was, the photo.
  EXPECT_TRUE(
      thumbtest::near(thumbtest::shot(stage.fit, "faces-off").pixelColor(inTag), Qt::black, 2));
  stage.model->setShowFaces(true);
  zuntest::processEvents();
  EXPECT_EQ(stage.overlay().boxes().size(), 1u);
  // A square bitmap for a 3:2 photo: fitted by its own shape, with no boxes on it.
  QImage square(400, 400, QImage::Format_RGB32);
  square.fill(Qt::black);
  stage.fit.setBitmap(square);
  // Asked right after setBitmap, with no events processed between, so the overlay must judge the
  // new shape when it is queried and not at some later repaint.
  EXPECT_TRUE(stage.overlay().boxes().empty());
}

TEST(FaceOverlay, AClickOnABoxOpensItsNamerAndAClickBesideGoesToThePhoto) {
  FaceStage stage;
  std::optional<QPointF> clicked;
  // Set only when a click gets through to the photo, so an empty value after the first click shows
  // that the overlay kept it.
  stage.fit.setOnClick([&](QPointF at) { clicked = at; });
  stage.model->setPeople({{7, "Ana"}});
  stage.faces({faceOf(1, {0.1, 0.25, 0.3, 0.6}, "auto"), faceOf(2, {0.5, 0.25, 0.7, 0.6})});

  // The second box spans 300 to 420 across and 100 to 240 down within the photo, so (400, 150)
  // lies inside it. The overlay takes positions in the view, hence the added 32.
  thumbtest::click(&stage.overlay(), QPointF(32 + 400, 32 + 150));  // inside the second box
  ASSERT_EQ(stage.overlay().editing(), std::optional<int64_t>(2));
  ASSERT_NE(stage.overlay().namer(), nullptr);
  EXPECT_TRUE(stage.overlay().popover()->isVisible());
  EXPECT_EQ(stage.overlay().namer()->field()->text(), "");  // no person: an empty field
  EXPECT_FALSE(clicked);
  const QImage popover = thumbtest::shot(*stage.overlay().popover(), "faces-popover");
  EXPECT_TRUE(thumbtest::near(popover.pixelColor(2, 2), ZV::surface3(), 2));

  // Another box: one popover, for that face; what was typed is lost.
  QTest::keyClicks(stage.overlay().namer()->field(), "Be");
  EXPECT_EQ(stage.overlay().typed(), "Be");
  // Opens the other face while the first popover is still up. The half-typed name must not carry
  // over, or it could be given to the wrong face.
  stage.overlay().open(1);
  EXPECT_EQ(stage.overlay().editing(), std::optional<int64_t>(1));
  EXPECT_EQ(stage.overlay().typed(), "");

  // Dismissed by the platform: nothing is being edited.
  stage.overlay().popover()->hide();
  // Hiding the popover directly bypasses the namer's own buttons, so the overlay has to notice the
  // popover's closing by itself and clear the face being edited.
  EXPECT_EQ(stage.overlay().editing(), std::nullopt);

  // Beside every box the photo takes the click.
  thumbtest::click(&stage.overlay(), QPointF(32 + 300, 32 + 350));
  EXPECT_EQ(stage.overlay().editing(), std::nullopt);
  ASSERT_TRUE(clicked);
  // The photo's handler gets fractions of the photo, not points: 300 / 600 = 0.5 and 350 / 400 =
  // 0.875.
  EXPECT_NEAR(clicked->x(), 0.5, 0.01);
  EXPECT_NEAR(clicked->y(), 0.875, 0.01);
}

TEST(FaceOverlay, EveryActionOfThePopoverClosesIt) {
  for (const char* button : {"confirmar", "noEsNadie", "quitarDecision"}) {
    // Each button gets a fresh stage, because the action before it closed the popover and may have
    // changed the face.
    FaceStage stage;
    // A possible face with a person is the case that offers all three buttons; in another state
    // findChild would return null for at least one of them.
    stage.faces({faceOf(1, {0.1, 0.25, 0.3, 0.6}, "posible", 7, 0.5)});
    stage.overlay().open(1);
    ASSERT_NE(stage.overlay().namer(), nullptr);
    auto* b = stage.overlay().namer()->findChild<ZVButton*>(button);
    ASSERT_NE(b, nullptr) << button;
    b->click();
    zuntest::processEvents();
    EXPECT_EQ(stage.overlay().editing(), std::nullopt) << button;
    EXPECT_EQ(stage.overlay().popover(), nullptr) << button;
  }
  // A blank name changes nothing and still closes it.
  FaceStage stage;
  stage.faces({faceOf(1, {0.1, 0.25, 0.3, 0.6})});
  stage.overlay().open(1);
  // The field belongs to the popover, which Return closes, so this pointer must not be used after
  // the key press.
  QLineEdit* field = stage.overlay().namer()->field();
  field->setText("  ");
  QTest::keyClick(field, Qt::Key_Return);
  zuntest::processEvents();
  EXPECT_EQ(stage.overlay().editing(), std::nullopt);
}

TEST(FaceNamer, ButtonsPerStateAndTheDetailLine) {
  struct Case {
    const char* state;
    std::optional<int64_t> person;
    double sim;
    bool confirm, withdraw;
    const char* detail;
  };
  // Confirming needs a person and a state still open, automatic or possible. Withdrawing needs a
  // decision or a proposal, so every state but automatic offers it. The similarity is left out
  // without a person and also for a reference face. Numbers are rounded and written with a decimal
  // comma: 42.4 shows as 42, and 0.81 as 0,81.
  const Case cases[] = {
      {"auto", std::nullopt, 0, false, false, "nitidez 42 · alto 35 %"},
      {"auto", 7, 0.81, true, false, "nitidez 42 · alto 35 % · similitud 0,81"},
      {"posible", 7, 0.52, true, true, "nitidez 42 · alto 35 % · similitud 0,52"},
      {"aceptada", 7, 1, false, true, "nitidez 42 · alto 35 % · similitud 1,00"},
      {"ref", 7, 1, false, true, "nitidez 42 · alto 35 %"},
      {"rechazada", std::nullopt, 0, false, true, "nitidez 42 · alto 35 %"},
  };
  zuntest::AppHome home;
  auto model = zuntest::startModel();
  for (const Case& c : cases) {
    const Face face = faceOf(1, {0.1, 0.25, 0.3, 0.6}, c.state, c.person, c.sim);
    // The middle value is constant: saying that the face is nobody is offered in each of these
    // cases.
    EXPECT_EQ(FaceNamer::offers(face), (FaceNamer::Offers{c.confirm, true, c.withdraw})) << c.state;
    // The namer writes through this pointer, so the string is declared first and outlives it.
    QString typed;
    FaceNamer namer(*model, face, &typed, [] {});
    thumbtest::showExposed(namer, namer.sizeHint());
    // Two cases share the automatic state; the suffix keeps their pictures under separate names.
    const std::string name = std::string("face-namer-") + c.state + (c.person ? "-named" : "");
    thumbtest::shot(namer, name.c_str());
    EXPECT_EQ(namer.findChild<ZVButton*>("confirmar") != nullptr, c.confirm) << c.state;
    EXPECT_NE(namer.findChild<ZVButton*>("noEsNadie"), nullptr) << c.state;
    EXPECT_EQ(namer.findChild<ZVButton*>("quitarDecision") != nullptr, c.withdraw) << c.state;
    if (auto* confirm = namer.findChild<ZVButton*>("confirmar")) {
      EXPECT_TRUE(confirm->primary());
    }
    EXPECT_EQ(namer.findChild<QLabel*>("detalle")->text(), QString::fromUtf8(c.detail)) << c.state;
  }
}

TEST(FaceNamer, TheKnownPeopleComeThreeToARowAndTypingFillsTheSharedName) {
  zuntest::AppHome home;
  auto model = zuntest::startModel();
  model->setPeople({{1, "Ana"}, {2, "Beto"}, {3, "Carla"}, {4, "Dani"}, {5, "Eva"}});
  QString typed = "Ana";
  FaceNamer namer(*model, faceOf(1, {0.1, 0.25, 0.3, 0.6}, "aceptada", 1, 1), &typed, [] {});
  thumbtest::showExposed(namer, namer.sizeHint());
  thumbtest::shot(namer, "face-namer-people");
  auto* flow = namer.findChild<FlowPeople*>();
  ASSERT_NE(flow, nullptr);
  // Five people at three to a row make rows of three and two, so the last button, at [1][1], is
  // the fifth person.
  ASSERT_EQ(flow->rows().size(), 2u);
  EXPECT_EQ(flow->rows()[0].size(), 3u);
  EXPECT_EQ(flow->rows()[1].size(), 2u);
  EXPECT_EQ(flow->rows()[1][1]->text(), "Eva");
  EXPECT_FALSE(flow->rows()[1][1]->primary());
  EXPECT_EQ(namer.field()->text(), "Ana");
  // The field starts with the shared name and the keys are added at its end, so the string that
  // the caller owns goes from \"Ana\" to \"Analia\" without Return being pressed.
  QTest::keyClicks(namer.field(), "lia");
  EXPECT_EQ(typed, "Analia");

  // Nobody known yet: no people's buttons.
  model->setPeople({});
  FaceNamer lone(*model, faceOf(1, {0.1, 0.25, 0.3, 0.6}), &typed, [] {});
  EXPECT_EQ(lone.findChild<FlowPeople*>(), nullptr);
}

TEST(FaceOverlay, TheLoupeDrawsTheCurrentPhotosBoxes) {
  zuntest::AppHome home;
  zuntest::TempDir dir;
  thumbtest::jpegSession(dir.path(), 1);
  AppModel::Hooks hooks;
  // Empty hooks keep analysis and prefetching from running, so that nothing but the test changes
  // the model's faces.
  hooks.runAnalysis = [] {};
  hooks.prefetch = [] {};
  auto model = zuntest::startModel({QString::fromStdString(dir.path().string())}, hooks);
  ASSERT_TRUE(zuntest::settle(*model));
  model->setMode(AppModel::Mode::loupe);
  ASSERT_TRUE(model->currentImage());
  LoupeView view(*model);
  thumbtest::showExposed(view, {664, 464});
  // The loupe gets its bitmap some time after it is shown. Boxes depend on the bitmap's shape, so
  // checking before it arrives would prove nothing.
  ASSERT_TRUE(zuntest::waitUntil([&] { return !view.fitView()->bitmap().isNull(); }));
  Face face = faceOf(1, {0.3, 0.2, 0.5, 0.6}, "posible", 3, 0.5);
  // Faces are matched to photos by path, and faceOf's fixed path is not in this session. The
  // face's own path and the map's key are kept equal.
  face.path = model->currentImage()->path;
  model->setFacesByPath({{face.path, {face}}});
  zuntest::processEvents();
  FaceOverlay* overlay = view.fitView()->faceOverlay();
  ASSERT_NE(overlay, nullptr);
  EXPECT_EQ(overlay->boxes().size(), 1u);
  // The same frame as in FaceStage, but here the loupe sets the margin itself: 664 − 64 by 464 −
  // 64.
  EXPECT_EQ(overlay->frame(), QRectF(32, 32, 600, 400));
  thumbtest::shot(view, "faces-loupe");
}

// --- The sidebar's people section ------------------------------------------------------------

TEST(SidebarPeopleSection, TheDetectionButtonThroughTheWorkflow) {
  struct Case {
    int64_t done, total;
    bool running;
    const char* label;
    bool primary, enabled;
  };
  // The label depends on what is left: 240 − 200 gives \"faltan 40\", while 240 − 239 takes the
  // singular. Running overrides that label and disables the button. The button is primary as long
  // as no photo is done, even while running or with no photos, and is enabled only when idle with
  // photos left.
  const Case cases[] = {
      {0, 240, false, "Detectar caras", true, true},
      {37, 240, true, "Detectando…", false, false},
      {0, 240, true, "Detectando…", true, false},
      {200, 240, false, "Detectar caras (faltan 40)", false, true},
      {239, 240, false, "Detectar caras (falta 1)", false, true},
      {240, 240, false, "Caras detectadas ✓", false, false},
      {0, 0, false, "Detectar caras", true, false},  // no session
  };
  for (const Case& c : cases) {
    const auto d = SidebarPeopleSection::detect(c.done, c.total, c.running);
    EXPECT_EQ(d, (SidebarPeopleSection::Detect{QString::fromUtf8(c.label), c.primary, c.enabled}))
        << c.done << "/" << c.total << " " << d.label.toStdString();
  }
}

TEST(SidebarPeopleSection, CountTextsOfAPersonRow) {
  struct Case {
    int sure, possible;
    const char* text;
    const char* help;
  };
  // The possible part appears in the short text only above zero, while the help always gives both
  // numbers. Each number picks its own singular or plural, and zero takes the plural.
  const Case cases[] = {
      {12, 3, "12 +3?", "12 fotos seguras, 3 posibles"},
      {5, 0, "5", "5 fotos seguras, 0 posibles"},
      {0, 2, "0 +2?", "0 fotos seguras, 2 posibles"},
      {1, 1, "1 +1?", "1 foto segura, 1 posible"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SidebarPeopleSection::countText(c.sure, c.possible), c.text);
    EXPECT_EQ(SidebarPeopleSection::countHelp(c.sure, c.possible), c.help);
  }
}

namespace {

// A people section over a real session of generated photos, or over no session at all. The section
// is declared last, so it is destroyed before the model it refers to.
struct PeopleSidebar {
  zuntest::AppHome home;
  zuntest::TempDir dir;
  std::unique_ptr<AppModel> model;
  std::unique_ptr<SidebarPeopleSection> section;

  explicit PeopleSidebar(int photos) {
    AppModel::Hooks hooks;
    hooks.runAnalysis = [] {};
    hooks.prefetch = [] {};
    if (photos > 0) {
      thumbtest::jpegSession(dir.path(), photos);
      model = zuntest::startModel({QString::fromStdString(dir.path().string())}, hooks);
    } else {
      model = zuntest::startModel({}, hooks);
    }
    // Google Test's fatal ASSERT macros return from the function and cannot be used in a
    // constructor, so a failure here is recorded and construction goes on.
    EXPECT_TRUE(zuntest::settle(*model));
    section = std::make_unique<SidebarPeopleSection>(*model);
    // On the sidebar's own fill, as it shows in the window.
    section->setAutoFillBackground(true);
    QPalette palette = section->palette();
    palette.setColor(QPalette::Window, ZV::surface1());
    section->setPalette(palette);
    thumbtest::showExposed(*section, {248, section->sizeHint().height()});
    zuntest::processEvents();
  }
  // A missing child is recorded as a failure and comes back as null; the test is not stopped here,
  // because a fatal assertion needs a function returning void.
  template <typename T>
  T* child(const char* name) {
    T* found = section->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  QImage shot(const char* name) {
    // The section's wanted height changes with what it shows, so it is resized before each
    // picture; events then let the layout settle.
    section->resize(248, section->sizeHint().height());
    zuntest::processEvents();
    return thumbtest::shot(*section, name);
  }
};

}  // namespace

TEST(SidebarPeopleSection, AFreshSessionOffersDetectionAndExplainsIt) {
  PeopleSidebar s(3);
  s.shot("people-fresh");
  auto* detect = s.child<ZVButton>("detectar");
  EXPECT_EQ(detect->text(), "Detectar caras");
  EXPECT_TRUE(detect->primary());
  EXPECT_TRUE(detect->isEnabled());
  EXPECT_FALSE(s.child<QLabel>("progreso")->isVisible());
  EXPECT_EQ(s.child<QLabel>("pista")->text(),
            "La detección no corre sola: apretá Detectar caras cuando la necesites.");
  EXPECT_TRUE(s.child<QLabel>("pista")->isVisible());
  EXPECT_FALSE(s.child<QLineEdit>("sesionPersona")->isVisible());
  auto* all = s.child<SidebarRow>("todas");
  EXPECT_EQ(all->count(), "3");
  EXPECT_TRUE(all->on());
  EXPECT_FALSE(s.child<ZVToggle>("incluirPosibles")->isVisible());
  auto* faces = s.child<ZVToggle>("mostrarCaras");
  EXPECT_EQ(faces->text(), "Mostrar caras en la lupa (N)");
  EXPECT_TRUE(faces->isChecked());
  // One click has to change both the model's option and the toggle's own state.
  faces->click();
  EXPECT_FALSE(s.model->showFaces());
  EXPECT_FALSE(faces->isChecked());

  // While detection runs: the button waits, the progress counts.
  SidebarPeopleSection::View running = s.section->read();
  // Works on a copy of what the section read from the model and presents it directly, so the
  // running state can be checked without starting a detection.
  running.total = 240;
  running.done = 37;
  running.running = true;
  running.progress = AppModel::Progress{37, 240};
  s.section->present(running);
  s.shot("people-running");
  EXPECT_EQ(detect->text(), "Detectando…");
  EXPECT_FALSE(detect->isEnabled());
  EXPECT_TRUE(s.child<QLabel>("progreso")->isVisible());
  EXPECT_EQ(s.child<QLabel>("progreso")->text(), "37 / 240");
}

TEST(SidebarPeopleSection, WithoutASessionNothingCanBeDetected) {
  PeopleSidebar s(0);
  auto* detect = s.child<ZVButton>("detectar");
  EXPECT_EQ(detect->text(), "Detectar caras");
  // Zero done of zero photos: the label is that of a fresh session, but there is nothing to run
  // on.
  EXPECT_FALSE(detect->isEnabled());
  EXPECT_EQ(s.child<SidebarRow>("todas")->count(), "0");
}

TEST(SidebarPeopleSection, TheHintCountsFacesInTheSingularForOne) {
  struct Case {
    size_t faces;
    const char* start;
  };
  const Case cases[] = {
      {1, "1 cara detectada, ninguna persona todavía."},
      {2, "2 caras detectadas, ninguna persona todavía."},
      {57, "57 caras detectadas, ninguna persona todavía."},
  };
  for (const Case& c : cases) {
    // Only the beginning is compared, because the hint goes on after the count.
    EXPECT_TRUE(SidebarPeopleSection::hint(c.faces).startsWith(QString::fromUtf8(c.start)))
        << SidebarPeopleSection::hint(c.faces).toStdString();
  }
}

TEST(SidebarPeopleSection, FacesButNobodyNamedOfferTheOnePersonField) {
  PeopleSidebar s(3);
  std::map<std::string, std::vector<Face>> faces;
  // Every fifth face is rejected, 12 of the 57, and the faces are spread over three paths with 19
  // each. The hint must still say 57, so it counts faces, not photos, and includes the rejected
  // ones.
  for (int k = 0; k < 57; ++k) {
    Face f = faceOf(k + 1, {0.1, 0.1, 0.2, 0.2}, k % 5 ? "auto" : "rechazada");
    f.path = "/fotos/" + std::to_string(k % 3) + ".jpg";
    faces[f.path].push_back(f);
  }
  s.model->setFacesByPath(faces);
  zuntest::processEvents();
  EXPECT_TRUE(s.child<QLabel>("pista")->text().startsWith("57 caras detectadas, ninguna persona"));
  auto* field = s.child<QLineEdit>("sesionPersona");
  auto* name = s.child<ZVButton>("nombrar");
  EXPECT_TRUE(field->isVisible());
  EXPECT_EQ(field->placeholderText(), "Sesión de una persona: nombre");
  EXPECT_TRUE(name->primary());
  // Spaces and tabs alone are not a name, so the button stays disabled; leading blanks before real
  // text do not prevent naming.
  field->setText(" \t ");
  EXPECT_FALSE(name->isEnabled());
  field->setText(" \t Ana");
  EXPECT_TRUE(name->isEnabled());
  name->click();
  EXPECT_EQ(field->text(), " \t Ana");  // naming leaves the text
  s.shot("people-faces-nobody");

  // Once somebody is named, the list and the possible-faces option take their place.
  s.model->setPeople({{1, "Ana"}});
  zuntest::processEvents();
  EXPECT_FALSE(s.child<QLabel>("pista")->isVisible());
  EXPECT_FALSE(field->isVisible());
  EXPECT_TRUE(s.child<ZVToggle>("incluirPosibles")->isVisible());
}

TEST(SidebarPeopleSection, PersonRowsCountAndFilter) {
  PeopleSidebar s(3);
  s.model->setPeople({{1, "Ana"}, {2, "Beto"}});
  // The rows are looked up by the person's id in their object names and exist only once the
  // section has taken in the new people.
  zuntest::processEvents();
  auto* ana = s.child<SidebarRow>("persona-1");
  auto* beto = s.child<SidebarRow>("persona-2");
  auto* all = s.child<SidebarRow>("todas");
  ASSERT_TRUE(ana && beto && all);

  // A click filters to the person, a second one clears it; "Todas" clears it too.
  ana->click();
  EXPECT_EQ(s.model->filter().person, std::optional<int64_t>(1));
  EXPECT_TRUE(ana->on());
  EXPECT_EQ(ana->titleColour(), ZV::inkStrong());
  EXPECT_FALSE(all->on());
  // Goes straight from one person to the other: the filter holds a single person, so this replaces
  // Ana instead of adding Beto.
  beto->click();
  EXPECT_EQ(s.model->filter().person, std::optional<int64_t>(2));
  EXPECT_FALSE(ana->on());
  beto->click();
  EXPECT_EQ(s.model->filter().person, std::nullopt);
  EXPECT_TRUE(all->on());
  // Sets the filter again, so that the click on \"Todas\" has something to clear.
  beto->click();
  all->click();
  EXPECT_EQ(s.model->filter().person, std::nullopt);

  auto* possible = s.child<ZVToggle>("incluirPosibles");
  EXPECT_TRUE(possible->isVisible());
  possible->click();
  EXPECT_TRUE(s.model->filter().includePossible);
  EXPECT_TRUE(possible->isChecked());

  // Counts as the workflow reports them: a person only possible so far is a warning.
  SidebarPeopleSection::View view = s.section->read();
  // The last two numbers are sure and possible photos. Ana, with 0 and 2, gets the warning colour;
  // Beto, with 3 and 0, the muted one.
  view.people = {{1, "Ana", 0, 2}, {2, "Beto", 3, 0}};
  view.person = 2;
  s.section->present(view);
  const QImage shot = s.shot("people-rows");
  // These pointers were found before present(), so the test also relies on rows being updated in
  // place while the people stay the same.
  EXPECT_EQ(ana->count(), "0 +2?");
  EXPECT_EQ(ana->countColour(), ZV::warning());
  EXPECT_EQ(ana->toolTip(), "0 fotos seguras, 2 posibles");
  EXPECT_EQ(beto->count(), "3");
  EXPECT_EQ(beto->countColour(), ZV::inkMuted());
  // The picture is of the whole section, so a point near the row's corner is first mapped into the
  // section's coordinates. Beto's row carries the selected fill because the view names person 2.
  EXPECT_TRUE(thumbtest::near(shot.pixelColor(beto->mapTo(s.section.get(), QPoint(4, 4))),
                              ZV::selected(), 2));
}

// Through the model's own face workflow: a name typed in the popover becomes the face's person,
// its tag, the photo's keyword, and the sidebar's row.
TEST(FaceOverlay, ANameTypedInThePopoverReachesTheTagTheKeywordsAndTheSidebar) {
  zuntest::AppHome home;
  zuntest::TempDir dir;
  const fs::path folder = dir / "sesion";
  fs::create_directories(folder);
  zuntest::writeTestDng(folder / "retrato.dng", std::vector<uint16_t>(96 * 64, 4000), 96, 64);
  const auto model = zuntest::startWithoutPasses(folder);
  // A copy, so the path stays usable while naming changes the model's images; the keywords are
  // read from the model again later.
  const ZunCore::CatalogImage image = model->images().at(0);
  ZunCore::Catalog::NewFace detected;
  detected.bbox = {0.2, 0.25, 0.45, 0.7};
  detected.alto = 0.45;
  detected.nitidez = 40;
  detected.emb = {1, 0, 0};
  // Writes the face straight into the catalog in place of a detection run. The model does not show
  // it until loadFaces reads it back, so the order matters.
  model->session()->catalog()->saveFaces(image.path, {detected});
  model->loadFaces();

  FitView fit;
  // 96 × 64 like the photo itself, because a bitmap of another shape would get no boxes.
  QImage grey(96, 64, QImage::Format_RGB32);
  grey.fill(Qt::darkGray);
  fit.setImage(image);
  fit.setBitmap(grey);
  fit.attachFaces(*model);
  thumbtest::showExposed(fit, {480, 320});
  zuntest::processEvents();
  ASSERT_EQ(fit.faceOverlay()->boxes().size(), 1u);
  EXPECT_EQ(fit.faceOverlay()->boxes()[0].tag, "?");

  // The id was not chosen by the test, so it is taken from the loaded face.
  fit.faceOverlay()->open(model->facesByPath().at(image.path)[0].id);
  ASSERT_NE(fit.faceOverlay()->namer(), nullptr);
  QLineEdit* field = fit.faceOverlay()->namer()->field();
  // The blanks around the name must be gone from the person, the tag and the keyword checked
  // below.
  QTest::keyClicks(field, " Ana ");
  QTest::keyClick(field, Qt::Key_Return);
  zuntest::processEvents();

  // Read again after the naming, since the earlier state is out of date. A typed name makes the
  // face a reference, not merely an accepted one.
  const ZunCore::Face named = model->facesByPath().at(image.path)[0];
  EXPECT_EQ(named.state, "ref");
  EXPECT_EQ(model->personName(named.personId), std::optional<std::string>("Ana"));
  EXPECT_EQ(fit.faceOverlay()->boxes()[0].tag, "Ana");
  EXPECT_EQ(model->images().at(0).keywords, std::vector<std::string>{"Ana"});
  const auto counts = model->personCounts();
  ASSERT_EQ(counts.count(*named.personId), 1u);
  // One sure photo and no possible ones: a reference face counts as sure.
  EXPECT_EQ(counts.at(*named.personId), (std::pair<int, int>{1, 0}));
  EXPECT_EQ(model->facesDoneCount(), 1);
  thumbtest::shot(fit, "faces-named");
}
