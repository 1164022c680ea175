#include "merge/Fusion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <set>

#include "merge/HDRMerge.h"
#include "merge/Panorama.h"
#include "raw/RawDecoder.h"
#include "raw/RawFile.h"
#include "support/ErrorText.h"
#include "support/Fixtures.h"
#include "support/TestBrackets.h"

using namespace ZunCore;
namespace fs = std::filesystem;

namespace {

// Every name in a folder, hidden ones (temporaries) included.
std::set<std::string> fusionFolderNames(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

void fusionTouch(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

std::string fusionRead(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The visible samples of a decoded file, row by row.
std::vector<uint16_t> fusionVisible(const RawImage& raw) {
  std::vector<uint16_t> out;
  for (int64_t row = 0; row < raw.height; ++row) {
    const uint16_t* from = raw.data.data() + (raw.top + row) * raw.rawWidth + raw.left;
    out.insert(out.end(), from, from + raw.width);
  }
  return out;
}

// The text of the Failure `job` throws, or "" when it throws none.
template <class Job>
std::string fusionRefusal(Job job) {
  try {
    job();
  } catch (const Fusion::Failure& f) {
    return f.message();
  }
  return "";
}

// Shots of the 30D sample written as DNGs IMG_0001.dng, IMG_0002.dng … in `dir`.
std::vector<fs::path> fusionWriteShots(const zuntest::TempDir& dir,
                                       const std::vector<zuntest::BracketShot>& shots) {
  std::vector<fs::path> files;
  for (size_t i = 0; i < shots.size(); ++i) {
    files.push_back(dir / ("IMG_000" + std::to_string(i + 1) + ".dng"));
    zuntest::writeShotDng(files.back(), shots[i].raw, shots[i].exposureTime);
  }
  return files;
}

TEST(FusionNames, FreeUrlTakesTheFirstFreeNumber) {
  zuntest::TempDir dir;
  const fs::path first = dir / "IMG_0001.CR3";
  EXPECT_EQ(Fusion::freeURL(first, "HDR"), dir / "IMG_0001-HDR.dng");
  fusionTouch(dir / "IMG_0001-HDR.dng", "a");
  EXPECT_EQ(Fusion::freeURL(first, "HDR"), dir / "IMG_0001-HDR-2.dng");
  fusionTouch(dir / "IMG_0001-HDR-2.dng", "b");
  EXPECT_EQ(Fusion::freeURL(first, "HDR"), dir / "IMG_0001-HDR-3.dng");
  EXPECT_EQ(Fusion::freeURL(first, "PANO"), dir / "IMG_0001-PANO.dng");
}

// A file that appears at the chosen name between the choice and the move keeps its place.
TEST(FusionNames, WritingNeverReplacesAFileThatAppeared) {
  zuntest::TempDir dir;
  fusionTouch(dir / "taken.dng", "ajeno");
  fusionTouch(dir / "taken-2.dng", "ajeno 2");
  const std::vector<uint16_t> mosaic(16 * 16, 1000);
  const int cfa[4] = {0, 1, 1, 2};
  const float black[4] = {0, 0, 0, 0};
  const std::array<float, 3> camXYZ[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  std::vector<int> asked;
  const auto candidate = [&](int attempt) {
    asked.push_back(attempt);
    return attempt == 0 ? dir / "taken.dng"
                        : dir / ("taken-" + std::to_string(attempt + 1) + ".dng");
  };
  const fs::path took =
      DNGWriter::writeNew(candidate, mosaic, 16, 16, cfa, black, 4095, camXYZ, {1, 1, 1}, nullptr);
  EXPECT_EQ(took, dir / "taken-3.dng");
  EXPECT_EQ(asked, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(fusionRead(dir / "taken.dng"), "ajeno");
  EXPECT_EQ(fusionRead(dir / "taken-2.dng"), "ajeno 2");
  EXPECT_EQ(fusionFolderNames(dir.path()),
            (std::set<std::string>{"taken.dng", "taken-2.dng", "taken-3.dng"}));

  // No candidate left: an Error with EEXIST, and no temporary stays behind.
  try {
    DNGWriter::writeNew([&](int attempt) { return attempt == 0 ? dir / "taken.dng" : fs::path(); },
                        mosaic, 16, 16, cfa, black, 4095, camXYZ, {1, 1, 1}, nullptr);
    ADD_FAILURE() << "a taken name was written";
  } catch (const DNGWriter::Error& e) {
    EXPECT_EQ(e.code().value(), EEXIST);
  }
  EXPECT_EQ(fusionRead(dir / "taken.dng"), "ajeno");
  EXPECT_EQ(fusionFolderNames(dir.path()).size(), 3u);
}

TEST(FusionOriented, TurnsTheRectangleByTheFlip) {
  const std::array<double, 4> r{0.1, 0.2, 0.5, 0.6};
  const struct {
    int flip;
    std::array<double, 4> want;
  } cases[] = {
      {6, {0.2, 0.1, 0.6, 0.5}}, {5, {0.2, 0.4, 0.6, 0.5}}, {3, {0.4, 0.2, 0.5, 0.6}},
      {1, {0.1, 0.2, 0.5, 0.6}}, {0, {0.1, 0.2, 0.5, 0.6}},
  };
  for (const auto& c : cases) {
    const auto got = Fusion::oriented(r, c.flip);
    for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.want[i], 1e-12) << c.flip << " " << i;
  }
}

TEST(FusionInfo, FillsTheTagsFromTheFrame) {
  RawMeta bare;
  const DNGWriter::Info none = Fusion::info(bare);
  EXPECT_EQ(none.make, "Canon");
  EXPECT_EQ(none.model, "");  // copied even when empty
  EXPECT_EQ(none.iso, 100);
  EXPECT_EQ(none.exposureTime, 0.01);
  EXPECT_EQ(none.fNumber, 0);
  EXPECT_EQ(none.focalLength, 0);
  EXPECT_EQ(none.software, "Zunvera");

  RawMeta full;
  full.make = "Nikon";
  full.model = "Z 6";
  full.orientation = 6;
  full.iso = 800;
  full.exposureTime = 0.004;
  full.fNumber = 5.6;
  full.focalLength = 35;
  full.dateTimeOriginal = "2024:03:09 18:45:02";
  full.lensModel = "35mm f/1.8";
  const DNGWriter::Info got = Fusion::info(full);
  EXPECT_EQ(got.make, "Nikon");
  EXPECT_EQ(got.model, "Z 6");
  EXPECT_EQ(got.orientation, 6);
  EXPECT_EQ(got.iso, 800);
  EXPECT_EQ(got.exposureTime, 0.004);
  EXPECT_EQ(got.fNumber, 5.6);
  EXPECT_EQ(got.focalLength, 35);
  EXPECT_EQ(got.dateTimeOriginal, "2024:03:09 18:45:02");
  EXPECT_EQ(got.lensModel, "35mm f/1.8");
  EXPECT_EQ(got.baselineExposure, 0);
  EXPECT_EQ(Fusion::info(full, 0.5).exposureTime, 0.5);
}

TEST(FusionRefusals, FewerThanTwoFiles) {
  zuntest::TempDir dir;
  const std::vector<fs::path> one{dir / "IMG_0001.CR2"};
  EXPECT_EQ(fusionRefusal([&] { Fusion::hdr(one); }), "Para un HDR hacen falta al menos dos tomas");
  EXPECT_EQ(fusionRefusal([&] { Fusion::panorama({}); }),
            "Para una panorámica hacen falta al menos dos tomas");
}

// Each refusal names its reason and leaves the folder as it was: no output, no temporary.
TEST(FusionRefusals, SpanishReasonsAndNothingWritten) {
  ZUN_REQUIRE_FIXTURES();
  const auto src = zuntest::source30D();
  ASSERT_TRUE(src);
  zuntest::TempDir dir;
  const double evs[] = {0, 1};
  const auto shots = zuntest::makeBracket(*src, 1200, 800, 128, 128, evs);
  const auto files = fusionWriteShots(dir, shots);
  zuntest::writeShotDng(dir / "near.dng", shots[0].raw, 0.008);  // 1/125 s against 1/100 s
  zuntest::writeShotDng(dir / "small.dng", zuntest::cropMosaic(*src, 1200, 800, 128, 96), 0.04);
  RawImage dead = shots[1].raw;
  dead.white = dead.black[0];
  zuntest::writeShotDng(dir / "dead.dng", dead, 0.04);
  fusionTouch(dir / "IMG_0004.CR2", "no soy un CR2");
  const auto before = fusionFolderNames(dir.path());

  const struct {
    std::vector<fs::path> files;
    std::string message;
  } cases[] = {
      {{files[0], dir / "near.dng"}, "Las tomas tienen la misma exposición: no es un bracket"},
      {{files[0], dir / "small.dng"}, "Las tomas no coinciden en tamaño o cámara"},
      {{files[0], dir / "IMG_0003.CR2"}, "No pude leer «IMG_0003.CR2»: no existe"},
      {{files[0], dir / "IMG_0004.CR2", files[1]},
       "No pude leer «IMG_0004.CR2»: formato no compatible"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fusionRefusal([&] { Fusion::hdr(c.files); }), c.message) << c.files.back();
    EXPECT_EQ(fusionFolderNames(dir.path()), before) << c.message;
  }
  // The first failure in input order is the one reported, even when a later file fails too.
  EXPECT_EQ(fusionRefusal([&] {
              Fusion::hdr({dir / "IMG_0003.CR2", dir / "IMG_0004.CR2"});
            }),
            "No pude leer «IMG_0003.CR2»: no existe");
  EXPECT_EQ(fusionRefusal([&] {
              Fusion::panorama({files[0], dir / "IMG_0003.CR2"});
            }),
            "No pude leer «IMG_0003.CR2»: no existe");

  const std::string deadText = fusionRefusal([&] { Fusion::hdr({files[0], dir / "dead.dng"}); });
  EXPECT_EQ(deadText, "«dead.dng» no sirve: su nivel de blanco no supera al de negro");
  EXPECT_EQ(fusionRefusal([&] { Fusion::panorama({files[0], dir / "dead.dng"}); }), deadText);
  EXPECT_EQ(fusionFolderNames(dir.path()), before);
}

// Merges fuse what sensors recorded: a rendered file, or a linear DNG whose mosaic is made of
// repeated pixels, is refused by name, by both merges, and nothing is written.
TEST(FusionRefusals, OnlyCameraMosaicsAreMerged) {
  ZUN_REQUIRE_FIXTURES();
  zuntest::TempDir dir;
  const std::pair<const char*, const char*> samples[] = {
      {"jpeg/canon-powershot-sx60hs_hdr_NO.jpg", "A.jpg"},
      {"jpeg/canon-eos-20d_downscaled.jpg", "B.JPG"},
      {"png/adobergb-xmp_example.png", "C.png"},
      {"tiff/canon-eos-6d_photoshop-lzw_example.tif", "D.tif"},
      {"heif/iphone-xr_IMG_3578.heic", "E.heic"},
      {"raw/canon-eos-6d_acr-lossy-linear.dng", "L.dng"},
      {"raw/canon-eos-30d_IMG_5952.CR2", "IMG_5952.CR2"},
  };
  for (const auto& [fixture, name] : samples) zuntest::linkFixture(fixture, dir / name);
  const auto before = fusionFolderNames(dir.path());

  const std::string rendered =
      "» es una imagen ya revelada, no un RAW: solo se fusionan RAW con el mosaico del sensor";
  const struct {
    std::vector<std::string> names;
    std::string message;
  } cases[] = {
      {{"A.jpg", "B.JPG"}, "«A.jpg" + rendered},
      {{"IMG_5952.CR2", "B.JPG"}, "«B.JPG" + rendered},
      {{"IMG_5952.CR2", "C.png"}, "«C.png" + rendered},
      {{"D.tif", "IMG_5952.CR2"}, "«D.tif" + rendered},
      {{"IMG_5952.CR2", "E.heic"}, "«E.heic" + rendered},
      {{"L.dng", "IMG_5952.CR2"},
       "«L.dng» es un DNG lineal, ya revelado en parte: solo se fusionan RAW con el mosaico del "
       "sensor"},
  };
  for (const auto& c : cases) {
    std::vector<fs::path> files;
    for (const std::string& name : c.names) files.push_back(dir / name);
    EXPECT_EQ(fusionRefusal([&] { Fusion::hdr(files); }), c.message);
    EXPECT_EQ(fusionRefusal([&] { Fusion::panorama(files); }), c.message);
    EXPECT_EQ(fusionFolderNames(dir.path()), before) << c.message;
  }
}

TEST(FusionHdr, OneEvIsABracketAndTheOutputTakesTheNextFreeName) {
  ZUN_REQUIRE_FIXTURES();
  const auto src = zuntest::source30D();
  ASSERT_TRUE(src);
  zuntest::TempDir dir;
  const double evs[] = {0, 1};  // 1/100 s and 1/50 s
  const auto files = fusionWriteShots(dir, zuntest::makeBracket(*src, 1200, 800, 128, 128, evs));
  fusionTouch(dir / "IMG_0001-HDR.dng", "a");
  fusionTouch(dir / "IMG_0001-HDR-2.dng", "b");
  const Fusion::Output out = Fusion::hdr(files);
  EXPECT_EQ(out.url, dir / "IMG_0001-HDR-3.dng");
  EXPECT_EQ(out.summary.rfind("2 tomas · rango 1,0 EV · desplazamientos (0, 0) px · ", 0), 0u)
      << out.summary;
  EXPECT_DOUBLE_EQ(out.evOffset, 1);
  EXPECT_FALSE(out.crop);
  EXPECT_EQ(fusionRead(dir / "IMG_0001-HDR.dng"), "a");
  EXPECT_EQ(fusionRead(dir / "IMG_0001-HDR-2.dng"), "b");
  EXPECT_EQ(fusionFolderNames(dir.path()).size(), 5u);
}

// A merge that cannot be written says why in Spanish, by the name the new file would have
// had, whatever the system's own (English) words: a folder that does not exist, or one that
// cannot be written into; and both merges leave nothing behind.
TEST(FusionWriting, FailuresAreToldInSpanish) {
  ZUN_REQUIRE_FIXTURES();
  const auto src = zuntest::source30D();
  ASSERT_TRUE(src);
  zuntest::TempDir dir;
  fs::create_directory(dir / "fotos");
  const double evs[] = {0, 1};
  const auto shots = zuntest::makeBracket(*src, 1200, 800, 128, 128, evs);
  std::vector<fs::path> files;
  for (size_t i = 0; i < shots.size(); ++i) {
    files.push_back(dir / "fotos" / ("IMG_000" + std::to_string(i + 1) + ".dng"));
    zuntest::writeShotDng(files.back(), shots[i].raw, shots[i].exposureTime);
  }
  std::vector<fs::path> panoFiles{dir / "fotos" / "PAN_0001.dng", dir / "fotos" / "PAN_0002.dng"};
  zuntest::writeShotDng(panoFiles[0], zuntest::cropMosaic(*src, 400, 1080, 1280, 854), 0.01);
  zuntest::writeShotDng(panoFiles[1], zuntest::cropMosaic(*src, 1200, 1100, 1280, 854), 0.01);
  const auto before = fusionFolderNames(dir / "fotos");
  // What the photographer reads of the merge's failure, as the application words it.
  const auto told = [](const auto& merge) -> std::string {
    try {
      merge();
    } catch (const std::exception& e) {
      return ErrorText::describe(e);
    }
    return "";
  };

  const fs::path missing = dir / "no-está" / "fusión.dng";
  EXPECT_EQ(told([&] { Fusion::hdr(files, missing); }),
            "No se pudo escribir «fusión.dng»: no existe");
  EXPECT_EQ(told([&] { Fusion::panorama(panoFiles, missing, 60); }),
            "No se pudo escribir «fusión.dng»: no existe");

  if (!zuntest::withoutRoot({dir.path()})) GTEST_SKIP() << "cannot give up root";
  fs::permissions(dir / "fotos",
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  EXPECT_EQ(told([&] { Fusion::hdr(files); }),
            "No se pudo escribir «IMG_0001-HDR.dng»: permiso denegado");
  EXPECT_EQ(told([&] { Fusion::panorama(panoFiles, std::nullopt, 60); }),
            "No se pudo escribir «PAN_0001-PANO.dng»: permiso denegado");
  EXPECT_EQ(told([&] { Fusion::hdr(files, dir / "fotos" / "elegido.dng"); }),
            "No se pudo escribir «elegido.dng»: permiso denegado");
  fs::permissions(dir / "fotos", fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(fusionFolderNames(dir / "fotos"), before);
}

TEST(FusionHdr, BracketIsAlignedWrittenAndDecodesToTheMerge) {
  ZUN_REQUIRE_FIXTURES();
  const auto src = zuntest::source30D();
  ASSERT_TRUE(src);
  zuntest::TempDir dir;
  // The least exposed shot is the second: the summary lists the first's and the third's moves.
  const double evs[] = {0, -2, 2};
  const std::pair<int64_t, int64_t> moves[] = {{8, 0}, {0, 0}, {-12, 16}};
  const auto files =
      fusionWriteShots(dir, zuntest::makeBracket(*src, 1200, 800, 768, 704, evs, moves));
  std::vector<std::string> steps;
  const Fusion::Output out =
      Fusion::hdr(files, {}, [&](const std::string& s) { steps.push_back(s); });
  EXPECT_EQ(steps, (std::vector<std::string>{"Leyendo IMG_0001.dng…", "Leyendo IMG_0002.dng…",
                                             "Leyendo IMG_0003.dng…", "Alineando y fusionando…",
                                             "Escribiendo IMG_0001-HDR.dng…"}));
  EXPECT_EQ(out.url, dir / "IMG_0001-HDR.dng");
  EXPECT_DOUBLE_EQ(out.evOffset, 2);
  const std::string head = "3 tomas · rango 4,0 EV · desplazamientos (8, 0) (-12, 16) px · ";
  EXPECT_EQ(out.summary.rfind(head, 0), 0u) << out.summary;
  EXPECT_EQ(out.summary.substr(out.summary.size() - 2), " %");
  EXPECT_NE(out.summary.find("movimiento descartado 0,"), std::string::npos) << out.summary;

  // The file holds what the merge of the decoded inputs gives, with the base's capture time.
  std::vector<HDRMerge::Frame> frames;
  for (const auto& f : files) {
    const RawMeta meta = RawFile::readMeta(f);
    frames.push_back({RawDecoder::decode(f), *meta.exposureTime});
  }
  const auto merged = HDRMerge::merge(frames);
  ASSERT_TRUE(merged);
  const auto back = RawDecoder::decode(out.url);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 768);
  EXPECT_EQ(back->height, 704);
  EXPECT_EQ(back->white, merged->raw->white);
  EXPECT_EQ(back->cfa, merged->raw->cfa);
  EXPECT_EQ(fusionVisible(*back), merged->raw->data);
  const RawMeta meta = RawFile::readMeta(out.url);
  ASSERT_TRUE(meta.exposureTime);
  EXPECT_NEAR(*meta.exposureTime, 0.0025, 1e-6);
  EXPECT_EQ(meta.make, "Canon");
  EXPECT_TRUE(meta.preview || meta.thumb);
  // Only the new file joined the inputs: no temporary stays.
  EXPECT_EQ(fusionFolderNames(dir.path()).size(), 4u);
}

TEST(FusionPanorama, TwoFramesStitchIntoADngWithItsSummary) {
  ZUN_REQUIRE_FIXTURES();
  const auto src = zuntest::source30D();
  ASSERT_TRUE(src);
  zuntest::TempDir dir;
  const std::vector<fs::path> files{dir / "IMG_0001.dng", dir / "IMG_0002.dng"};
  zuntest::writeShotDng(files[0], zuntest::cropMosaic(*src, 400, 1080, 1280, 854), 0.01);
  zuntest::writeShotDng(files[1], zuntest::cropMosaic(*src, 1200, 1100, 1280, 854), 0.01);
  std::vector<std::string> steps;
  const Fusion::Output out =
      Fusion::panorama(files, {}, 60, [&](const std::string& s) { steps.push_back(s); });
  EXPECT_EQ(out.url, dir / "IMG_0001-PANO.dng");
  EXPECT_EQ(out.evOffset, 0);
  ASSERT_GE(steps.size(), 3u);
  EXPECT_EQ(steps[0], "Leyendo IMG_0001.dng…");
  EXPECT_EQ(steps[1], "Leyendo IMG_0002.dng…");
  EXPECT_EQ(steps.back(), "Escribiendo IMG_0001-PANO.dng…");

  const auto back = RawDecoder::decode(out.url);
  ASSERT_TRUE(back);
  const std::string head = "2 tomas · " + std::to_string(back->width) + "×" +
                           std::to_string(back->height) +
                           " px (0 MP) · escala 50 % · peor empalme 0,";
  EXPECT_EQ(out.summary.rfind(head, 0), 0u) << out.summary;
  // The second frame starts 10 rows below the first, leaving two corners of the canvas
  // empty: the panorama comes cropped to the rows both reach.
  ASSERT_TRUE(out.crop);
  const std::string cropped = " · recortada al borde";
  ASSERT_GT(out.summary.size(), cropped.size());
  EXPECT_EQ(out.summary.substr(out.summary.size() - cropped.size()), cropped);
  EXPECT_LT(std::min((*out.crop)[2], (*out.crop)[3]), 0.995);

  // The file holds the stitch of the decoded inputs. Feature matching samples at random, so
  // a second stitch may move a seam by a hair: a few samples in a thousand may differ.
  std::vector<std::shared_ptr<RawImage>> raws{RawDecoder::decode(files[0]),
                                              RawDecoder::decode(files[1])};
  const Panorama::Result stitched = Panorama::stitch(
      std::vector<const RawImage*>{raws[0].get(), raws[1].get()}, std::vector<double>{0.01, 0.01},
      60, [](const RawImage& r) { return DNGWriter::quickPreview(r, 1400, false); }, {});
  EXPECT_EQ(back->width, stitched.raw.width);
  EXPECT_EQ(back->height, stitched.raw.height);
  EXPECT_EQ(back->white, 60000);
  const auto got = fusionVisible(*back);
  ASSERT_EQ(got.size(), stitched.raw.data.size());
  size_t off = 0;
  for (size_t i = 0; i < got.size(); ++i)
    off += std::abs(int(got[i]) - int(stitched.raw.data[i])) > 8;
  EXPECT_LT(off * 1000, got.size()) << off;
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR((*out.crop)[i], stitched.cover[i], 1e-12);
}

// A value 0…1 of smooth noise: a hashed lattice, eased between its points.
double fusionNoise(double x, double y, uint32_t seed) {
  const auto lattice = [seed](int64_t i, int64_t j) {
    uint32_t h = uint32_t(i) * 374761393u + uint32_t(j) * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return double((h ^ (h >> 16)) & 0xffffffu) / double(0xffffff);
  };
  const double fi = std::floor(x), fj = std::floor(y);
  const int64_t i = int64_t(fi), j = int64_t(fj);
  const double u = (x - fi) * (x - fi) * (3 - 2 * (x - fi));
  const double v = (y - fj) * (y - fj) * (3 - 2 * (y - fj));
  const double top = lattice(i, j) + (lattice(i + 1, j) - lattice(i, j)) * u;
  const double bottom = lattice(i, j + 1) + (lattice(i + 1, j + 1) - lattice(i, j + 1)) * u;
  return top + (bottom - top) * v;
}

// A landscape mosaic of bw × bh colour blocks: a smooth sky brightening towards the horizon
// over the top two fifths, textured ground below, never repeating.
RawImage fusionLandscape(int64_t bw, int64_t bh) {
  RawImage r;
  r.rawWidth = r.width = 2 * bw;
  r.rawHeight = r.height = 2 * bh;
  r.black = {256, 256, 256, 256};
  r.white = 16000;
  r.cfa = {0, 1, 3, 2};
  r.camMul = {2.0f, 1.0f, 1.5f, 0};
  r.camXYZ = {
      {{0.6257f, -0.0303f, -0.1000f}, {-0.7880f, 1.5621f, 0.2396f}, {-0.1714f, 0.1904f, 0.7046f}}};
  r.model = "EOS 30D";
  r.data.assign(size_t(r.rawWidth * r.rawHeight), 0);
  const double tint[4] = {0.5, 1.0, 1.0, 0.7};
  for (int64_t by = 0; by < bh; ++by) {
    for (int64_t bx = 0; bx < bw; ++bx) {
      double level = 0.5 + 0.2 * double(by) / (0.4 * double(bh));
      if (5 * by >= 2 * bh) {
        double sum = 0, weight = 0, amp = 0.5, scale = 40;
        for (uint32_t octave = 0; octave < 4; ++octave, amp *= 0.6, scale /= 2) {
          sum += amp * fusionNoise(double(bx) / scale, double(by) / scale, 7 + octave);
          weight += amp;
        }
        level = 0.05 + 0.6 * sum / weight;
      }
      for (int p = 0; p < 4; ++p) {
        const int64_t x = 2 * bx + p % 2, y = 2 * by + p / 2;
        r.data[size_t(y * r.rawWidth + x)] =
            uint16_t(std::lround(256 + (16000 - 256) * level * tint[r.cfa[size_t(p)]]));
      }
    }
  }
  return r;
}

// Neighbours must share at least a quarter of themselves, found where their common part
// matches well. Frames that share less, or none at all and only line up along the sky, are
// refused in Spanish and leave the folder as it was.
TEST(FusionPanorama, NeighboursSharingTooLittleAreRefusedAndNothingWritten) {
  const RawImage land = fusionLandscape(1000, 260);
  zuntest::TempDir dir;
  // Frames of 320 × 240 blocks, each `right` blocks right of the first and 6 lower.
  auto frame = [&](const std::string& name, int64_t right) {
    const fs::path file = dir / name;
    zuntest::writeShotDng(file, zuntest::cropMosaic(land, 2 * (10 + right), 2 * 14, 640, 480),
                          0.01);
    return file;
  };
  const fs::path first = dir / "IMG_0001.dng";
  zuntest::writeShotDng(first, zuntest::cropMosaic(land, 20, 16, 640, 480), 0.01);
  const fs::path next = frame("IMG_0002.dng", 200);  // 37 % shared
  const struct {
    std::vector<fs::path> files;
    const char* what;
  } refused[] = {
      {{first, frame("IMG_0003.dng", 256)}, "a fifth shared"},
      {{first, frame("IMG_0004.dng", 288)}, "a tenth shared"},
      {{first, frame("IMG_0005.dng", 400)}, "apart, one sky"},
      {{first, frame("IMG_0006.dng", 640)}, "far apart, one sky"},
      {{first, dir / "IMG_0005.dng", next}, "out of order"},
  };
  const auto before = fusionFolderNames(dir.path());
  const std::string asks = "¿están en orden y se pisan al menos un 25 %?";
  for (const auto& c : refused) {
    const std::string text = fusionRefusal([&] { Fusion::panorama(c.files); });
    EXPECT_EQ(text.rfind("La toma 2 no se superpone bien con la anterior (", 0), 0u)
        << c.what << ": " << text;
    EXPECT_TRUE(text.size() > asks.size() &&
                text.compare(text.size() - asks.size(), asks.size(), asks) == 0)
        << c.what;
    EXPECT_EQ(fusionFolderNames(dir.path()), before) << c.what;
  }

  const Fusion::Output out = Fusion::panorama({first, next});
  EXPECT_EQ(out.url, dir / "IMG_0001-PANO.dng");
  EXPECT_TRUE(fs::exists(out.url));
}

// Frames that show one view leave nothing to stitch: the same shot picked twice, a copy of
// it, or a frame taken again a hair off is refused in Spanish, by the number of the frame that
// repeats, and the folder stays as it was; HDR refuses the same pair too. Frames that share
// much but move on are still a panorama.
TEST(FusionPanorama, FramesShowingOneViewAreRefusedAndNothingWritten) {
  const RawImage land = fusionLandscape(1000, 260);
  zuntest::TempDir dir;
  // Frames of 320 × 240 blocks, `right` blocks right of the first and `down` lower.
  auto frame = [&](const std::string& name, int64_t right, int64_t down) {
    const fs::path file = dir / name;
    zuntest::writeShotDng(
        file, zuntest::cropMosaic(land, 2 * (10 + right), 2 * (8 + down), 640, 480), 0.01);
    return file;
  };
  const fs::path first = frame("IMG_0001.dng", 0, 0);
  const fs::path copy = frame("IMG_0002.dng", 0, 0);
  const fs::path nudged = frame("IMG_0003.dng", 4, 2);
  const fs::path next = frame("IMG_0004.dng", 160, 6);  // half shared
  const struct {
    std::vector<fs::path> files;
    int repeats;  // the frame named
    const char* what;
  } refused[] = {
      {{first, first}, 2, "one file twice"},
      {{first, copy}, 2, "a copy"},
      {{first, nudged}, 2, "a hair off"},
      {{first, next, next}, 3, "the last one twice"},
  };
  const auto before = fusionFolderNames(dir.path());
  for (const auto& c : refused) {
    const std::string text = fusionRefusal([&] { Fusion::panorama(c.files); });
    const std::string head =
        "La toma " + std::to_string(c.repeats) + " muestra lo mismo que la anterior (se pisan un ";
    const std::string tail = " %): no hay nada que unir";
    EXPECT_EQ(text.rfind(head, 0), 0u) << c.what << ": " << text;
    EXPECT_TRUE(text.size() > head.size() + tail.size() &&
                text.compare(text.size() - tail.size(), tail.size(), tail) == 0)
        << c.what << ": " << text;
    EXPECT_EQ(fusionFolderNames(dir.path()), before) << c.what;
  }
  EXPECT_EQ(fusionRefusal([&] {
              Fusion::hdr({first, copy});
            }),
            "Las tomas tienen la misma exposición: no es un bracket");

  // Six sevenths shared, the seventh new.
  const Fusion::Output out = Fusion::panorama({first, frame("IMG_0005.dng", 46, 0)});
  EXPECT_EQ(out.url, dir / "IMG_0001-PANO.dng");
  const auto back = RawDecoder::decode(out.url);
  ASSERT_TRUE(back);
  EXPECT_NEAR(double(back->width), 366, 4);
}

}  // namespace
