#include "faces/FaceMatcher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace FaceMatcher = ZunCore::FaceMatcher;
using ZunCore::Face;

namespace {

using Emb = std::vector<float>;
using PersonId = std::optional<int64_t>;

constexpr int64_t kAna = 7;
constexpr int64_t kBeto = 8;

// Embeddings along the axes make every similarity an exact float: the face's own component.
const Emb kAnaLook = {1, 0};
const Emb kBetoLook = {0, 1};

Face make(int64_t id, const std::string& path, const std::string& state, PersonId person, Emb emb,
          double alto = 0.5, double nitidez = 50) {
  Face f;
  f.id = id;
  f.path = path;
  f.bbox = {0.1, 0.2, 0.3, 0.5};
  f.alto = alto;
  f.score = 0.9;
  f.nitidez = nitidez;
  f.emb = std::move(emb);
  f.personId = person;
  f.state = state;
  f.sim = state == "ref" || state == "aceptada" ? 1 : 0;
  return f;
}

Face machine(int64_t id, const std::string& path, Emb emb, double alto = 0.5, double nitidez = 50) {
  return make(id, path, "auto", std::nullopt, std::move(emb), alto, nitidez);
}

Face ref(int64_t id, const std::string& path, int64_t person, Emb emb) {
  return make(id, path, "ref", person, std::move(emb));
}

// The matcher reports float similarities widened, so expectations are written as floats.
double widened(float sim) {
  return sim;
}

void expectDecision(const Face& f, PersonId person, const std::string& state, double sim) {
  SCOPED_TRACE(f.id);
  EXPECT_EQ(f.personId, person);
  EXPECT_EQ(f.state, state);
  EXPECT_EQ(f.sim, sim);
}

void expectUnmatched(const Face& f) {
  expectDecision(f, std::nullopt, "auto", 0);
}

// --- cosine -------------------------------------------------------------------------------

TEST(FaceMatcherCosine, DotProductOverTheShorterLength) {
  struct Case {
    const char* what;
    Emb a, b;
    float expected;
  };
  for (const Case& c : {
           Case{"both empty", {}, {}, 0},
           Case{"first empty", {}, {1, 2}, 0},
           Case{"second empty", {3}, {}, 0},
           Case{"same length", {1, 2, 3}, {4, 5, 6}, 32},
           Case{"not normalised", {2, 0}, {3, 0}, 6},
           Case{"negative", {1, 0}, {-0.5f, 0}, -0.5f},
           Case{"first longer", {1, 2, 100}, {3, 4}, 11},
           Case{"second longer", {3, 4}, {1, 2, 100}, 11},
           // 1e8 + 1 rounds back to 1e8 in float, so summing in index order gives 0; any
           // other order or a wider accumulator would give 1.
           Case{"float sum in index order", {1e8f, 1, -1e8f}, {1, 1, 1}, 0},
       }) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FaceMatcher::cosine(c.a, c.b), c.expected);
  }
}

// --- which faces count --------------------------------------------------------------------

TEST(FaceMatcherAssign, WithoutReferencesEveryMachineFaceIsClearedAndUnmatched) {
  Face stale = machine(2, "/b.cr3", kAnaLook);
  stale.personId = kAna;
  stale.state = "posible";
  stale.sim = 0.9;
  Face staleAuto = machine(3, "/b.cr3", kBetoLook);
  staleAuto.personId = kBeto;
  staleAuto.sim = 0.8;
  const std::vector<Face> in = {machine(1, "/a.cr3", kAnaLook), stale, staleAuto};

  const std::vector<Face> out = FaceMatcher::assign(in);

  ASSERT_EQ(out.size(), 3u);
  for (const Face& f : out) expectUnmatched(f);
}

TEST(FaceMatcherAssign, OnlyNamedFacesWithAPersonAreReferences) {
  struct Case {
    const char* state;
    PersonId person;
    bool reference;
  };
  for (const Case& c : {
           Case{"ref", kAna, true}, Case{"aceptada", kAna, true}, Case{"ref", std::nullopt, false},
           Case{"aceptada", std::nullopt, false}, Case{"rechazada", kAna, false},
           Case{"auto", kAna, false}, Case{"posible", kAna, false},
           Case{"Ref", kAna, false},  // states are compared exactly
       }) {
    SCOPED_TRACE(std::string(c.state) + (c.person ? " with person" : " without person"));
    const Face named = make(1, "/named.cr3", c.state, c.person, kAnaLook);
    const std::vector<Face> out = FaceMatcher::assign({named, machine(2, "/other.cr3", {0.9f, 0})});

    if (c.reference) {
      expectDecision(out[1], kAna, "auto", widened(0.9f));
    } else {
      expectUnmatched(out[1]);
    }
  }
}

TEST(FaceMatcherAssign, RejectedFaceIsLeftAloneAndNeverACandidate) {
  Face rejected = make(2, "/a.cr3", "rechazada", std::nullopt, kAnaLook);
  rejected.sim = 0.3;  // whatever it carries, it comes back as it went in
  const std::vector<Face> in = {ref(1, "/r.cr3", kAna, kAnaLook), rejected,
                                machine(3, "/a.cr3", {0.6f, 0})};

  const std::vector<Face> out = FaceMatcher::assign(in);

  EXPECT_EQ(out[1], rejected);
  // The rejected face looks exactly like Ana, yet neither takes her nor is one of her looks.
  expectDecision(out[2], kAna, "auto", widened(0.6f));
}

// --- similarity ---------------------------------------------------------------------------

TEST(FaceMatcherAssign, ThresholdIsInclusiveOnFloats) {
  struct Case {
    const char* what;
    float own;
    bool matched;
  };
  // 0.45f lies just below the decimal 0.45: a comparison in doubles would miss this face.
  for (const Case& c : {
           Case{"exactly the threshold", 0.45f, true},
           Case{"next float below", std::nextafter(0.45f, 0.0f), false},
           Case{"next float above", std::nextafter(0.45f, 1.0f), true},
       }) {
    SCOPED_TRACE(c.what);
    const std::vector<Face> out =
        FaceMatcher::assign({ref(1, "/r.cr3", kAna, kAnaLook), machine(2, "/a.cr3", {c.own, 0})});

    if (c.matched) {
      expectDecision(out[1], kAna, "auto", widened(c.own));
    } else {
      expectUnmatched(out[1]);
    }
  }
}

TEST(FaceMatcherAssign, SimilarityIsTheBestOfThePersonsReferences) {
  // References from other photos count, and any number of them.
  const std::vector<Face> out = FaceMatcher::assign({
      ref(1, "/r1.cr3", kAna, {1, 0, 0}),
      make(2, "/r2.cr3", "aceptada", kAna, {0, 1, 0}),
      make(3, "/r3.cr3", "aceptada", kAna, {0, 0, 1}),
      machine(4, "/a.cr3", {0.3f, 0.7f, 0.5f}),
  });

  expectDecision(out[3], kAna, "auto", widened(0.7f));
}

// Faces found before and after the recognition models were installed have embeddings of
// other lengths: their leading values mean different things, so they never match, however
// alike those values are.
TEST(FaceMatcherAssign, EmbeddingsOfOtherLengthsNeverMatch) {
  struct Case {
    const char* what;
    Emb reference, face;
  };
  for (const Case& c : {
           Case{"longer face", {1, 0}, {1, 0, 0}},
           Case{"longer reference", {1, 0, 0}, {1, 0}},
           Case{"empty face", {1, 0}, {}},
           Case{"empty reference", {}, {1, 0}},
           Case{"both empty", {}, {}},
       }) {
    SCOPED_TRACE(c.what);
    const std::vector<Face> out =
        FaceMatcher::assign({ref(1, "/r.cr3", kAna, c.reference), machine(2, "/a.cr3", c.face)});

    expectUnmatched(out[1]);
  }
}

TEST(FaceMatcherAssign, OnlyReferencesOfTheFacesLengthCount) {
  // Ana was named once with each model; Beto only with the other one, closer in its values.
  const std::vector<Face> out = FaceMatcher::assign({
      ref(1, "/r1.cr3", kAna, {0.6f, 0}),
      ref(2, "/r2.cr3", kAna, {1, 0, 0}),
      ref(3, "/r3.cr3", kBeto, {1, 0, 0}),
      machine(4, "/a.cr3", {1, 0}),
  });

  expectDecision(out[3], kAna, "auto", widened(0.6f));
}

// --- one photo, several faces -------------------------------------------------------------

TEST(FaceMatcherAssign, StrongerFaceWinsAPersonAndTheOtherFallsBackToItsNextCandidate) {
  struct Case {
    const char* what;
    Emb first, second;  // in photo order
    PersonId firstPerson, secondPerson;
    double firstSim, secondSim;
  };
  for (const Case& c : {
           Case{"weaker takes its second person",
                {0.9f, 0.5f},
                {0.8f, 0.6f},
                kAna,
                kBeto,
                widened(0.9f),
                widened(0.6f)},
           Case{"weaker's second person exactly at the threshold",
                {0.9f, 0.5f},
                {0.8f, 0.45f},
                kAna,
                kBeto,
                widened(0.9f),
                widened(0.45f)},
           Case{"weaker's second person below the threshold",
                {0.9f, 0.5f},
                {0.8f, 0.4f},
                kAna,
                std::nullopt,
                widened(0.9f),
                0},
           Case{"stronger face comes later in the photo",
                {0.8f, 0.6f},
                {0.9f, 0.5f},
                kBeto,
                kAna,
                widened(0.6f),
                widened(0.9f)},
           // Equal similarities keep the order they were found in: faces in photo order.
           Case{"a tie goes to the face first in the photo",
                {0.8f, 0.5f},
                {0.8f, 0.6f},
                kAna,
                kBeto,
                widened(0.8f),
                widened(0.6f)},
       }) {
    SCOPED_TRACE(c.what);
    const std::vector<Face> out = FaceMatcher::assign({
        ref(1, "/r.cr3", kAna, kAnaLook),
        ref(2, "/r.cr3", kBeto, kBetoLook),
        machine(3, "/a.cr3", c.first),
        machine(4, "/a.cr3", c.second),
    });

    expectDecision(out[2], c.firstPerson, "auto", c.firstSim);
    expectDecision(out[3], c.secondPerson, "auto", c.secondSim);
  }
}

TEST(FaceMatcherAssign, PersonNamedInAPhotoIsNeverGivenToAnotherFaceOfIt) {
  for (const char* state : {"ref", "aceptada"}) {
    SCOPED_TRACE(state);
    // The named face sits after the machine face: the whole photo counts, not what came before.
    const std::vector<Face> out = FaceMatcher::assign({
        ref(1, "/r.cr3", kBeto, kBetoLook),
        machine(2, "/a.cr3", {0.99f, 0.5f}),
        make(3, "/a.cr3", state, kAna, kAnaLook),
        machine(4, "/b.cr3", {0.99f, 0}),
    });

    // Its next person is still free; in another photo the named person is.
    expectDecision(out[1], kBeto, "auto", widened(0.5f));
    expectDecision(out[3], kAna, "auto", widened(0.99f));
  }
}

TEST(FaceMatcherAssign, MachineMatchesDoNotTakeAPersonAcrossPhotos) {
  // The same person may be proposed in every photo; only within one photo is it used up.
  const std::vector<Face> out = FaceMatcher::assign({
      ref(1, "/r.cr3", kAna, kAnaLook),
      machine(2, "/a.cr3", {0.9f, 0}),
      machine(3, "/b.cr3", {0.8f, 0}),
      machine(4, "/c.cr3", {0.7f, 0}),
  });

  expectDecision(out[1], kAna, "auto", widened(0.9f));
  expectDecision(out[2], kAna, "auto", widened(0.8f));
  expectDecision(out[3], kAna, "auto", widened(0.7f));
}

TEST(FaceMatcherAssign, EqualSimilaritiesGoToThePersonNamedFirst) {
  struct Case {
    const char* what;
    std::vector<Face> references;
    int64_t expected;
  };
  for (const Case& c : {
           Case{"Ana first",
                {ref(1, "/r.cr3", kAna, kAnaLook), ref(2, "/s.cr3", kBeto, kBetoLook)},
                kAna},
           Case{"Beto first",
                {ref(1, "/r.cr3", kBeto, kBetoLook), ref(2, "/s.cr3", kAna, kAnaLook)},
                kBeto},
           // Ana's later reference raises nothing: order is by each person's first one.
           Case{"Beto first, Ana twice",
                {ref(1, "/r.cr3", kBeto, kBetoLook), ref(2, "/s.cr3", kAna, kAnaLook),
                 make(3, "/t.cr3", "aceptada", kAna, {0.5f, 0})},
                kBeto},
       }) {
    SCOPED_TRACE(c.what);
    std::vector<Face> in = c.references;
    in.push_back(machine(9, "/a.cr3", {0.75f, 0.75f}));

    const std::vector<Face> out = FaceMatcher::assign(in);

    expectDecision(out.back(), c.expected, "auto", widened(0.75f));
  }
}

// --- sure or possible ---------------------------------------------------------------------

TEST(FaceMatcherAssign, SharpAndLargeEnoughIsSureElsePossible) {
  struct Case {
    const char* what;
    double alto, nitidez;
    std::optional<Face> neighbour;  // another face of the same photo
    const char* state;
  };
  const double belowSharp = std::nextafter(FaceMatcher::nitMin, 0.0);
  // Empty embeddings keep the neighbours out of the matching.
  const Face big = machine(5, "/a.cr3", {}, 1.0);
  const Face bigRejected = make(5, "/a.cr3", "rechazada", std::nullopt, kAnaLook, 1.0);
  const Face bigNamed = make(5, "/a.cr3", "ref", kBeto, {}, 1.0);
  for (const Case& c : {
           Case{"only face, sharp", 0.1, 50, std::nullopt, "auto"},
           Case{"only face at the sharpness bound", 0.1, 20, std::nullopt, "auto"},
           Case{"only face just below the sharpness bound", 0.1, belowSharp, std::nullopt,
                "posible"},
           Case{"only face, blurry, however large", 1.0, 3, std::nullopt, "posible"},
           Case{"ratio exactly at the bound", 0.7, 50, big, "auto"},
           Case{"ratio just below the bound", std::nextafter(0.7, 0.0), 50, big, "posible"},
           Case{"ratio is relative, not absolute", 0.35, 50, machine(5, "/a.cr3", {}, 0.5), "auto"},
           Case{"small sharp face next to a large one", 0.2, 90, big, "posible"},
           Case{"large rejected face lowers the ratio", 0.5, 50, bigRejected, "posible"},
           Case{"large named face lowers the ratio", 0.5, 50, bigNamed, "posible"},
           Case{"the face is itself the largest", 0.5, 50, machine(5, "/a.cr3", {}, 0.1), "auto"},
           Case{"large face of another photo does not count", 0.2, 50,
                machine(5, "/b.cr3", {}, 1.0), "auto"},
           Case{"both bounds at once", 0.7, 20, big, "auto"},
       }) {
    SCOPED_TRACE(c.what);
    std::vector<Face> in = {ref(1, "/r.cr3", kAna, kAnaLook),
                            machine(2, "/a.cr3", {0.8f, 0}, c.alto, c.nitidez)};
    if (c.neighbour) in.push_back(*c.neighbour);

    const std::vector<Face> out = FaceMatcher::assign(in);

    // A possible match still carries its person and similarity.
    expectDecision(out[1], kAna, c.state, widened(0.8f));
  }
}

TEST(FaceMatcherAssign, PossibleFaceIsDecidedAgain) {
  Face possible = machine(2, "/a.cr3", {0.8f, 0.6f}, 0.5, 50);
  possible.personId = kBeto;
  possible.state = "posible";
  possible.sim = 0.6;

  const std::vector<Face> out = FaceMatcher::assign(
      {ref(1, "/r.cr3", kAna, kAnaLook), ref(3, "/r.cr3", kBeto, kBetoLook), possible});

  expectDecision(out[2], kAna, "auto", widened(0.8f));
}

// --- the list as a whole ------------------------------------------------------------------

TEST(FaceMatcherAssign, KeepsLengthOrderAndEverythingButTheDecision) {
  // Photos interleaved in the list: a photo is its path, not a run of neighbours.
  const std::vector<Face> in = {
      machine(1, "/a.cr3", {0.9f, 0.5f}, 0.6, 40),
      ref(2, "/b.cr3", kAna, kAnaLook),
      make(3, "/a.cr3", "aceptada", kAna, {0.9f, 0.1f}, 0.3),
      make(4, "/c.cr3", "rechazada", std::nullopt, kBetoLook),
      ref(5, "/c.cr3", kBeto, kBetoLook),
      machine(6, "/b.cr3", {0.2f, 0.3f}),
      make(7, "/c.cr3", "aceptada", kAna, kAnaLook),
      machine(8, "/d.cr3", {}),
  };

  const std::vector<Face> out = FaceMatcher::assign(in);

  ASSERT_EQ(out.size(), in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    SCOPED_TRACE(in[i].id);
    Face undecided = out[i];
    undecided.personId = in[i].personId;
    undecided.state = in[i].state;
    undecided.sim = in[i].sim;
    EXPECT_EQ(undecided, in[i]);
    if (in[i].state != "auto" && in[i].state != "posible") {
      EXPECT_EQ(out[i], in[i]);
    }
  }
  // Ana is named in /a.cr3 further down the list, so face 1 falls back to Beto.
  expectDecision(out[0], kBeto, "auto", widened(0.5f));
  expectUnmatched(out[5]);
  expectUnmatched(out[7]);
}

TEST(FaceMatcherAssign, EmptyListGivesEmptyList) {
  EXPECT_TRUE(FaceMatcher::assign({}).empty());
}

}  // namespace
