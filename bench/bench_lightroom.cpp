// bench_lightroom CATALOG [--source NAME] [--no-prints] [--max N]
// bench_lightroom --suggest PHOTO --source NAME
// bench_lightroom --make-catalog DIR --images N [--previews] [--wal] [--hostile]
// bench_lightroom --time-nearest N
//
// The first form imports a Lightroom catalog into the reference library at its normal place
// (run it with XDG_DATA_HOME pointing at a scratch folder) and prints the run's counters, its
// time and its rate as one JSON line; the peak resident memory goes to standard error. The
// source defaults to the catalog's file name without its extension.
//
// --suggest makes the print of a photo's embedded picture, finds its five nearest references of
// a source and prints them with the blended proposal (the edit in its stored JSON form). The
// time of a second, warm search goes to standard error.
//
// --make-catalog writes "Catálogo Ana.lrcat" into DIR (which must not hold one yet) with N
// images of varied develop settings as Lightroom writes them, and prints what an import of it
// must count. Every 50 images hold two undeveloped ones, one developed only by its text, a
// virtual copy every 100; image 2 is a video, image 4 does not parse, image 5 is the Canon 30D
// photo of the fixtures. Images 11 and 13 of every 50 are the Canon 6D DNG of the fixtures
// (their own file gives the picture) and ones with a Smart Preview only. With --previews the
// others get a rendered preview in "… Previews.lrdata": a small real JPEG, then a large one
// between junk in an .lrprev, or numbered files for every tenth; the 30D's preview is its own
// embedded picture. --wal adds a newest image held only in a "-wal" beside the catalog;
// --hostile adds images whose ids reach out of the previews folders, with decoys where a
// careless reader would find them.
//
// --time-nearest writes N random prints into a library in a scratch folder and times the
// search of the five nearest, after a first call that loads them.

#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "LightroomBuilder.h"
#include "TestDng.h"
#include "catalog/Analyzer.h"
#include "edit/Edit.h"
#include "lightroom/LightroomCatalog.h"
#include "lightroom/LightroomDevelop.h"
#include "lightroom/LightroomImport.h"
#include "lightroom/ReferenceLibrary.h"
#include "raw/ImageDecode.h"
#include "raw/ImageEncode.h"
#include "raw/RawFile.h"
#include "support/Cpus.h"
#include "support/InputFile.h"
#include "support/Json.h"

using namespace ZunCore;
namespace fs = std::filesystem;

namespace {

const fs::path kFixtures = ZUN_FIXTURES_DIR;
const char* const kCatalogName = "Catálogo Ana";

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// JSON numbers and texts written by hand: numbers through to_chars, whatever the locale.
std::string num(double v) {
  char buffer[64];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
  return std::string(buffer, end);
}
std::string num(int64_t v) {
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
  return std::string(buffer, end);
}
// Fixed decimals, as Lightroom writes its sliders.
std::string fixed(double v, int decimals) {
  char buffer[64];
  const auto end =
      std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, decimals).ptr;
  std::string s(buffer, end);
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  return s;
}
std::string literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      static const char* hex = "0123456789abcdef";
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += char(c);
    }
  }
  return out + '"';
}

// The process's high-water mark of resident memory (VmHWM), in KiB.
int64_t peakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// ---- the catalog maker ----

std::string hexId(uint64_t v, int digits) {
  static const char* hex = "0123456789ABCDEF";
  std::string s(size_t(digits), '0');
  for (int i = digits - 1; i >= 0; --i, v >>= 4) s[size_t(i)] = hex[v & 15];
  return s;
}

std::string imageUuid(int64_t id) {
  return hexId(uint64_t(id) * 2654435761u, 8) + "-51A7-4C0E-9D3B-" + hexId(uint64_t(id), 12);
}

// One photo's settings in the form Lightroom stores them: a Lua table of some hundred
// entries, one per line, keys in byte order.
std::string developText(int64_t id, bool local) {
  std::mt19937 rng(uint32_t(id) * 7919u + 17u);
  auto uniform = [&](double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(rng);
  };
  auto whole = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  static const char* profiles[] = {"Adobe Standard", "Adobe Color", "Camera Standard",
                                   "Adobe Landscape", "Adobe Portrait"};
  static const char* looks[] = {"Adobe Color", "Adobe Landscape", "Portra", "Vivid", "Matte"};
  std::vector<std::pair<std::string, std::string>> e;
  auto put = [&](const char* key, std::string value) { e.emplace_back(key, std::move(value)); };
  auto slider = [&](const char* key, int lo, int hi) { put(key, num(int64_t(whole(lo, hi)))); };

  put("AutoLateralCA", num(int64_t(whole(0, 1))));
  slider("Blacks2012", -40, 20);
  put("BlueHue", "0");
  put("BlueSaturation", "0");
  put("CameraProfile", literal(profiles[whole(0, 4)]));
  put("CameraProfileDigest", literal(hexId(uint64_t(whole(0, 4)) * 0x9E3779B9u, 32)));
  slider("Clarity2012", -10, 40);
  put("ColorNoiseReduction", num(int64_t(whole(0, 40))));
  put("ColorNoiseReductionDetail", "50");
  put("ColorNoiseReductionSmoothness", "50");
  slider("Contrast2012", -30, 50);
  const bool crop = whole(0, 3) == 0;
  if (crop) {
    put("CropAngle", fixed(uniform(-3, 3), 6));
    put("CropBottom", fixed(uniform(0.85, 1), 6));
    put("CropLeft", fixed(uniform(0, 0.15), 6));
    put("CropRight", fixed(uniform(0.85, 1), 6));
    put("CropTop", fixed(uniform(0, 0.15), 6));
  } else {
    put("CropAngle", "0");
    put("CropBottom", "1");
    put("CropLeft", "0");
    put("CropRight", "1");
    put("CropTop", "0");
  }
  put("Dehaze", num(int64_t(whole(0, 20))));
  put("DefringeGreenAmount", "0");
  put("DefringePurpleAmount", "0");
  put("Exposure2012", fixed(uniform(-1.5, 1.5), 2));
  put("GrainAmount", "0");
  put("HasCrop", crop ? "true" : "false");
  put("HasSettings", "true");
  slider("Highlights2012", -80, 0);
  static const char* colours[] = {"Red",  "Orange", "Yellow", "Green",
                                  "Aqua", "Blue",   "Purple", "Magenta"};
  for (const char* what : {"HueAdjustment", "LuminanceAdjustment", "SaturationAdjustment"}) {
    for (const char* colour : colours) {
      e.emplace_back(std::string(what) + colour, num(int64_t(whole(-15, 15))));
    }
  }
  put("LensManualDistortionAmount", "0");
  put("LensProfileDistortionScale", "100");
  put("LensProfileEnable", num(int64_t(whole(0, 1))));
  put("LensProfileSetup", "\"LensDefaults\"");
  put("LensProfileVignettingScale", "100");
  if (whole(0, 2) == 0) {
    put("Look", "{\n\tAmount = " + fixed(uniform(0.3, 1), 2) + ",\n\tName = " +
                    literal(looks[whole(0, 4)]) + ",\n\tParameters = {\n\t\tVersion = 3,\n\t},\n}");
  }
  put("LuminanceSmoothing", num(int64_t(whole(0, 30))));
  if (local) {
    put("MaskGroupBasedCorrections",
        "{\n\t{\n\t\tCorrectionActive = true,\n\t\tCorrectionAmount = 1,\n"
        "\t\tCorrectionMasks = {\n\t\t\t{\n\t\t\t\tAngle = 0,\n\t\t\t\tBottom = " +
            fixed(uniform(0.6, 1), 4) + ",\n\t\t\t\tFeather = 50,\n\t\t\t\tFlipped = true,\n" +
            "\t\t\t\tLeft = " + fixed(uniform(0, 0.3), 4) +
            ",\n\t\t\t\tMaskActive = true,\n\t\t\t\tRight = " + fixed(uniform(0.7, 1), 4) +
            ",\n\t\t\t\tTop = " + fixed(uniform(0, 0.4), 4) +
            ",\n\t\t\t\tWhat = \"Mask/CircularGradient\",\n\t\t\t},\n\t\t},\n"
            "\t\tCorrectionName = \"Radial 1\",\n\t\tLocalExposure2012 = " +
            fixed(uniform(-0.5, 0.5), 4) + ",\n\t\tLocalSaturation = " +
            fixed(uniform(-0.2, 0.2), 4) + ",\n\t\tWhat = \"Correction\",\n\t},\n}");
  }
  put("OverrideLookVignette", "false");
  put("ParametricDarks", "0");
  put("ParametricHighlights", "0");
  put("ParametricLights", "0");
  put("ParametricShadows", "0");
  put("PostCropVignetteAmount", num(int64_t(whole(-20, 0))));
  put("ProcessVersion", "\"11.0\"");
  put("RedHue", "0");
  put("RedSaturation", "0");
  slider("Saturation", -15, 15);
  put("ShadowTint", "0");
  slider("Shadows2012", 0, 70);
  put("SharpenDetail", "25");
  put("SharpenEdgeMasking", "0");
  put("SharpenRadius", "+1.0");
  put("Sharpness", "40");
  put("SplitToningBalance", "0");
  put("SplitToningHighlightHue", "0");
  put("SplitToningShadowHue", "0");
  const bool custom = whole(0, 1) == 0;
  if (custom) {
    put("Temperature", num(int64_t(whole(3000, 8000))));
  }
  slider("Texture", -10, 30);
  if (custom) put("Tint", num(int64_t(whole(-20, 20))));
  const int mid = whole(110, 150);
  put("ToneCurveName2012", "\"Linear\"");
  put("ToneCurvePV2012", "{\n\t0,\n\t0,\n\t128,\n\t" + num(int64_t(mid)) + ",\n\t255,\n\t255,\n}");
  put("Version", "\"11.3.1\"");
  slider("Vibrance", -10, 40);
  put("WhiteBalance", custom ? "\"Custom\"" : "\"As Shot\"");
  slider("Whites2012", -20, 30);

  std::sort(e.begin(), e.end());
  std::string text = "s = { ";
  for (const auto& [key, value] : e) text += key + " = " + value + ",\n";
  text += "}\n";
  return text;
}

struct Expected {
  int64_t images = 0;
  int64_t imported = 0;
  int64_t skipped = 0;
  int64_t parseFail = 0;
  int64_t locals = 0;
  int64_t preview = 0;  // prints each source should give
  int64_t smart = 0;
  int64_t raw = 0;
  int64_t hostile = 0;
  int64_t wal = 0;
};

std::vector<uint8_t> readAll(const fs::path& file) {
  return InputFile::read(file, uint64_t(1) << 30);
}

// The fixtures' photos the previews are cut from.
std::vector<Bitmap> basePictures() {
  std::vector<Bitmap> bases;
  auto add = [&](std::optional<Bitmap> b) {
    if (b && !b->empty()) bases.push_back(std::move(*b));
  };
  add(ImageDecode::cgImage(readAll(kFixtures / "jpeg/canon-powershot-sx60hs_hdr_NO.jpg"), 0, 1));
  add(ImageDecode::cgImage(readAll(kFixtures / "faces/astronaut.png"), 0, 1));
  {
    const fs::path dng = kFixtures / "raw/canon-eos-6d_acr-lossy-linear.dng";
    const RawMeta meta = RawFile::readMeta(dng);
    if (meta.preview) add(ImageDecode::cgImage(RawFile::jpegData(dng, *meta.preview), 0, 1));
  }
  if (bases.empty()) throw std::runtime_error("no fixture pictures for the previews");
  return bases;
}

// Picture k of the pool: a crop of one of the bases, mirrored or not, lighter or darker, at
// `side` pixels on its long side. Every k gives a distinct picture.
Bitmap variant(const std::vector<Bitmap>& bases, int k, int side) {
  std::mt19937 rng(uint32_t(2026 + k));
  const Bitmap& base = bases[size_t(k) % bases.size()];
  const double keep = std::uniform_real_distribution<double>(0.55, 1.0)(rng);
  const int cw = std::max(8, int(base.width * keep)), ch = std::max(8, int(base.height * keep));
  const int x0 = std::uniform_int_distribution<int>(0, base.width - cw)(rng);
  const int y0 = std::uniform_int_distribution<int>(0, base.height - ch)(rng);
  const double gain = std::uniform_real_distribution<double>(0.7, 1.3)(rng);
  const bool mirror = (k / int(bases.size())) % 2 == 1;
  const double scale = double(side) / std::max(cw, ch);
  const int w = std::max(1, int(cw * scale)), h = std::max(1, int(ch * scale));
  Bitmap out = Bitmap::rgba8(w, h);
  for (int y = 0; y < h; ++y) {
    const int sy = y0 + std::min(ch - 1, int(y / scale));
    uint8_t* dst = out.row(y);
    for (int x = 0; x < w; ++x) {
      int sx = std::min(cw - 1, int(x / scale));
      if (mirror) sx = cw - 1 - sx;
      const uint8_t* src = base.pixel(x0 + sx, sy);
      for (int c = 0; c < 3; ++c) dst[4 * x + c] = uint8_t(std::min(255.0, src[c] * gain));
      dst[4 * x + 3] = 255;
    }
  }
  return out;
}

// The rendered previews: Lightroom's standard size for a laptop screen.
std::vector<std::vector<uint8_t>> previewPool(const std::vector<Bitmap>& bases, int count) {
  std::vector<std::vector<uint8_t>> pool;
  for (int k = 0; k < count; ++k) {
    const Bitmap out = variant(bases, k, 1440);
    ImageEncode::Pixels px;
    px.data = out.pixels.data();
    px.width = out.width;
    px.height = out.height;
    px.stride = out.stride;
    px.size = out.pixels.size();
    pool.push_back(ImageEncode::jpeg(px, 85));
  }
  return pool;
}

// A Smart Preview as a raw DNG of the test camera: the picture's colours laid out as an RGGB
// mosaic, roughly linear.
void writeSmartPicture(const fs::path& dir, const std::string& uuid, const Bitmap& picture) {
  const fs::path folder = dir / uuid.substr(0, 1) / uuid.substr(0, 4);
  fs::create_directories(folder);
  const int w = picture.width & ~1, h = picture.height & ~1;
  std::vector<uint16_t> mosaic(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int channel = (y % 2 == 0) ? (x % 2 == 0 ? 0 : 1) : (x % 2 == 0 ? 1 : 2);
      const double v = picture.pixel(x, y)[channel] / 255.0;
      mosaic[size_t(y) * size_t(w) + size_t(x)] = uint16_t(512 + v * v * 9000);
    }
  }
  zuntest::writeTestDng(folder / (uuid + ".dng"), mosaic, w, h);
}

int makeCatalog(const fs::path& dir, int64_t n, bool previews, bool wal, bool hostile) {
  fs::create_directories(dir);
  const fs::path dirAbs = fs::absolute(dir).lexically_normal();
  const fs::path catalogFile = dirAbs / (std::string(kCatalogName) + ".lrcat");
  if (fs::exists(catalogFile)) {
    std::fprintf(stderr, "bench_lightroom: %s already exists\n", catalogFile.c_str());
    return 1;
  }
  const fs::path previewsDir = dirAbs / (std::string(kCatalogName) + " Previews.lrdata");
  const fs::path smartDir = dirAbs / (std::string(kCatalogName) + " Smart Previews.lrdata");
  const fs::path cr2 =
      fs::absolute(kFixtures / "raw/canon-eos-30d_IMG_5952.CR2").lexically_normal();
  const fs::path dng =
      fs::absolute(kFixtures / "raw/canon-eos-6d_acr-lossy-linear.dng").lexically_normal();

  std::vector<uint8_t> small = readAll(kFixtures / "jpeg/canon-eos-20d_downscaled.jpg");
  std::vector<uint8_t> cr2Preview;
  std::vector<std::vector<uint8_t>> pool;
  std::vector<Bitmap> bases;
  if (previews) {
    const RawMeta meta = RawFile::readMeta(cr2);
    if (!meta.preview) throw std::runtime_error("the 30D photo holds no preview");
    cr2Preview = RawFile::jpegData(cr2, *meta.preview);
    bases = basePictures();
    pool = previewPool(bases, 64);
  }

  Expected x;
  std::vector<zuntest::LrRow> rows;
  std::vector<zuntest::LrCacheEntry> entries;
  rows.reserve(size_t(n));
  static const char* cameras[] = {"Canon EOS 30D", "Canon EOS 6D", "Canon EOS R6"};
  static const char* lenses[] = {"EF-S18-55mm f/3.5-5.6", "EF24-105mm f/4L IS USM",
                                 "RF50mm F1.8 STM"};
  for (int64_t id = 1; id <= n; ++id) {
    const int64_t m = id % 50;
    zuntest::LrRow r;
    r.id = id;
    r.uuid = imageUuid(id);
    r.fileUuid = imageUuid(id + 1000000000);
    r.root = "/home/ana/Fotos de año/";
    r.folder = "2024/Viaje a Córdoba " + num(id / 1000) + "/";
    r.baseName = "IMG_" + hexId(uint64_t(id), 6);
    r.camera = cameras[id % 3];
    r.lens = lenses[id % 3];
    r.captureTime = "2024-03-02T10:11:12";
    r.iso = double(100 << (id % 5));
    r.focal = double(18 + id % 80);
    r.aperture = 4.32;
    r.shutter = 6.64;
    r.rating = id % 6;
    r.pick = double(id % 3 == 0);
    r.fileFormat = "RAW";
    const bool local = id % 7 == 0;
    r.developText = developText(id, local);
    r.hasAdjustments = 1;
    enum class Kind { normal, undeveloped, video, broken } kind = Kind::normal;
    enum class Pic { preview, smart, raw } pic = Pic::preview;

    if (id == 2) {
      r.fileFormat = "VIDEO";
      r.extension = "MOV";
      kind = Kind::video;
    } else if (id == 4) {
      r.developText = "s = { Exposure2012 = 0.5, Contrast2012 = ";
      kind = Kind::broken;
    } else if (id == 5) {
      r.root = cr2.parent_path().string() + "/";
      r.folder = "";
      r.baseName = cr2.stem().string();
      r.camera = "Canon EOS 30D";
      pic = Pic::raw;  // without previews its own file gives the picture
    } else if (m == 7) {
      r.hasDevelopRow = false;
      kind = Kind::undeveloped;
    } else if (m == 19) {
      r.developText = "s = { WhiteBalance = \"As Shot\",\n}\n";
      r.hasAdjustments = 0;
      kind = Kind::undeveloped;
    } else if (m == 23) {
      r.hasAdjustments.reset();  // developed, as far as the text shows
    } else if (m == 11) {
      r.root = dng.parent_path().string() + "/";
      r.folder = "";
      r.baseName = dng.stem().string();
      r.extension = "dng";
      pic = Pic::raw;
    } else if (m == 13) {
      pic = Pic::smart;
    }
    if (id % 100 == 31 && kind == Kind::normal && pic == Pic::preview) {
      r.rootFile = id - 1;  // a virtual copy of the image before it
      r.copyName = "Copia virtual 1";
    }

    ++x.images;
    if (kind == Kind::undeveloped || kind == Kind::video) {
      ++x.skipped;
    } else if (kind == Kind::broken) {
      ++x.parseFail;
    } else {
      ++x.imported;
      if (local) ++x.locals;
    }

    const bool counts = kind == Kind::normal;
    if (previews && (pic == Pic::preview || id == 5)) {
      const std::string digest = hexId(uint64_t(id) * 40503u, 32);
      entries.push_back({num(id), r.uuid, digest});
      const fs::path root = previewsDir;
      if (id == 5) {
        zuntest::writePreviewFile(root, r.uuid, r.uuid + "-" + digest + ".lrprev",
                                  zuntest::lrprevContainer({small, cr2Preview}));
      } else if (id % 10 == 3) {
        zuntest::writePreviewFile(root, r.uuid, r.uuid + "-" + digest + "_1", small);
        zuntest::writePreviewFile(root, r.uuid, r.uuid + "-" + digest + "_2",
                                  pool[size_t(id) % pool.size()]);
      } else {
        zuntest::writePreviewFile(
            root, r.uuid, r.uuid + "-" + digest + ".lrprev",
            zuntest::lrprevContainer({small, pool[size_t(id) % pool.size()]}));
      }
      if (counts) ++x.preview;
    } else if (previews && pic == Pic::smart) {
      writeSmartPicture(smartDir, r.uuid, variant(bases, int(id % 64) + 64, 384));
      if (counts) ++x.smart;
    } else if (pic == Pic::raw && counts) {
      ++x.raw;
    }
    rows.push_back(std::move(r));
  }

  if (hostile) {
    // Ids that would leave the folders, each imported without a picture: a careless reader
    // would find the decoys written for it.
    const std::vector<std::pair<std::string, std::optional<std::string>>> ids = {
        {"..", "ABC"},
        {"../../..", "0"},
        {dirAbs.string() + "/decoy", "0"},
        {imageUuid(n + 900), "../../x"},
        {"ab/cd/../..", "1"},
    };
    int64_t id = n + 1;
    for (const auto& [uuid, digest] : ids) {
      zuntest::LrRow r;
      r.id = id;
      r.uuid = uuid;
      r.fileUuid = imageUuid(id + 1000000000);
      r.root = "/home/ana/hostil/";
      r.baseName = "IMG_H" + num(id);
      r.developText = developText(id, false);
      r.hasAdjustments = 1;
      if (previews) entries.push_back({num(id), uuid, digest});
      rows.push_back(std::move(r));
      ++x.images;
      ++x.imported;
      ++x.hostile;
      ++id;
    }
    if (previews) {
      // "..": the folder above the previews' is the catalog's; a numbered file there matches.
      std::ofstream(dirAbs / "..-ABC_1", std::ios::binary)
          .write(reinterpret_cast<const char*>(small.data()), std::streamsize(small.size()));
      // An absolute id replaces the Smart Previews folder with itself.
      std::vector<uint16_t> mosaic(64 * 64, 6000);
      zuntest::writeTestDng(dirAbs / "decoy.dng", mosaic, 64, 64);
    }
  }

  zuntest::LrRow newest;
  if (wal) {
    newest.id = n + 100;
    newest.uuid = imageUuid(newest.id);
    newest.fileUuid = imageUuid(newest.id + 1000000000);
    newest.baseName = "IMG_WAL";
    newest.developText = developText(newest.id, true);
    newest.hasAdjustments = 1;
    ++x.images;
    ++x.imported;
    ++x.locals;
    x.wal = 1;
  }

  if (previews) zuntest::writePreviewsIndex(previewsDir, entries);
  if (!wal) {
    zuntest::LrCatalogBuilder builder(catalogFile);
    builder.addAll(rows);
  } else {
    // Built in a scratch folder, then copied with its log while the writer still holds it.
    std::string scratch = (fs::temp_directory_path() / "zunvera-lrmake-XXXXXX").string();
    if (!mkdtemp(scratch.data())) throw std::runtime_error("no scratch folder");
    {
      zuntest::LrCatalogBuilder builder(fs::path(scratch) / "build.lrcat");
      builder.addAll(rows);
      builder.copyWithWal(newest, catalogFile);
    }
    fs::remove_all(scratch);
  }

  std::printf(
      "{\"catalog\": %s, \"images\": %s, \"imported\": %s, \"skipped\": %s, \"parseFail\": %s, "
      "\"locals\": %s, \"fromPreview\": %s, \"fromSmart\": %s, \"fromRaw\": %s, "
      "\"hostile\": %s, \"wal\": %s}\n",
      literal(catalogFile.string()).c_str(), num(x.images).c_str(), num(x.imported).c_str(),
      num(x.skipped).c_str(), num(x.parseFail).c_str(), num(x.locals).c_str(),
      num(x.preview).c_str(), num(x.smart).c_str(), num(x.raw).c_str(), num(x.hostile).c_str(),
      num(x.wal).c_str());
  return 0;
}

// ---- the import ----

int importCatalog(const fs::path& file, std::string source, bool prints, int64_t max) {
  if (source.empty()) source = file.stem().string();
  ReferenceLibrary library(ReferenceLibrary::url());
  const auto start = Clock::now();
  LightroomCatalog catalog(file);
  const LightroomImport::Result r = LightroomImport::run(catalog, source, library, "", max, prints);
  const double s = secondsSince(start);
  std::string failed = "[";
  for (size_t i = 0; i < r.failed.size(); ++i) {
    if (i) failed += ", ";
    failed += literal(r.failed[i]);
  }
  failed += ']';
  std::printf(
      "{\"imported\": %s, \"prints\": %s, \"fromPreview\": %s, \"fromSmart\": %s, "
      "\"fromRaw\": %s, \"locals\": %s, \"parseFail\": %s, \"skipped\": %s, \"failed\": %s, "
      "\"seconds\": %s, \"per_s\": %s, \"threads\": %d}\n",
      num(r.imported).c_str(), num(r.prints).c_str(), num(r.fromPreview).c_str(),
      num(r.fromSmart).c_str(), num(r.fromRaw).c_str(), num(r.locals).c_str(),
      num(r.parseFail).c_str(), num(r.skipped).c_str(), failed.c_str(), num(s).c_str(),
      num(s > 0 ? double(r.imported) / s : 0.0).c_str(), Cpus::usable());
  std::fprintf(stderr, "peak RSS %lld KiB\n", static_cast<long long>(peakKiB()));
  return 0;
}

// ---- the proposal ----

int suggestFor(const fs::path& photo, const std::string& source) {
  std::optional<Bitmap> picture = LightroomImport::embeddedPicture(photo);
  if (!picture) picture = LightroomImport::picture(photo);
  if (!picture) {
    std::fprintf(stderr, "bench_lightroom: no picture of %s\n", photo.c_str());
    return 1;
  }
  const auto fp = Analyzer::featurePrint(*picture);
  if (!fp) {
    std::fprintf(stderr, "bench_lightroom: no print of %s\n", photo.c_str());
    return 1;
  }
  ReferenceLibrary library(ReferenceLibrary::url());
  auto start = Clock::now();
  const auto neighbours = library.nearest(*fp, source, 5);
  const double first = secondsSince(start);
  start = Clock::now();
  library.nearest(*fp, source, 5);
  const double warm = secondsSince(start);
  const auto suggestion = ReferenceLibrary::suggest(neighbours);

  std::string out = "{\"neighbours\": [";
  for (size_t i = 0; i < neighbours.size(); ++i) {
    const auto& nb = neighbours[i];
    if (i) out += ", ";
    out += "{\"id\": " + num(nb.ref.id) + ", \"name\": " + literal(nb.ref.name) +
           ", \"distance\": " + num(double(nb.distance)) + "}";
  }
  out += "], \"edit\": ";
  out += suggestion ? toJson(suggestion->edit).dump() : "null";
  out += ", \"profile\": " + (suggestion ? literal(suggestion->profile) : "null");
  out += ", \"look\": " + (suggestion ? literal(suggestion->lookName) : "null") + "}";
  std::printf("%s\n", out.c_str());
  std::fprintf(stderr, "nearest: first %.3f ms, warm %.3f ms\n", first * 1e3, warm * 1e3);
  return 0;
}

int timeNearest(int64_t n) {
  std::string scratch = (fs::temp_directory_path() / "zunvera-lrnear-XXXXXX").string();
  if (!mkdtemp(scratch.data())) throw std::runtime_error("no scratch folder");
  int rc = 0;
  {
    ReferenceLibrary library(fs::path(scratch) / "referencias.sqlite");
    const auto develop = LightroomDevelop::fromLua(developText(1, false), {});
    std::mt19937 rng(5);
    std::normal_distribution<float> value(0.f, 0.08f);
    std::vector<float> fp(Analyzer::featurePrintLength);
    auto start = Clock::now();
    library.begin();
    for (int64_t i = 0; i < n; ++i) {
      LightroomImage im;
      im.uuid = imageUuid(i + 1);
      im.name = "IMG_" + hexId(uint64_t(i + 1), 6) + ".CR2";
      for (float& v : fp) v = value(rng);
      library.upsert("bench", im, *develop, fp);
      if ((i + 1) % 5000 == 0) {
        library.commit();
        library.begin();
      }
    }
    library.commit();
    const double written = secondsSince(start);
    for (float& v : fp) v = value(rng);
    start = Clock::now();
    const auto firstResult = library.nearest(fp, "bench", 5);
    const double first = secondsSince(start);
    std::vector<double> times;
    for (int i = 0; i < 51; ++i) {
      for (float& v : fp) v = value(rng);
      start = Clock::now();
      const auto result = library.nearest(fp, "bench", 5);
      times.push_back(secondsSince(start));
      if (result.size() != size_t(std::min<int64_t>(5, n))) rc = 1;
    }
    std::sort(times.begin(), times.end());
    std::printf(
        "{\"prints\": %s, \"write_s\": %s, \"first_ms\": %s, \"median_ms\": %s, "
        "\"min_ms\": %s, \"max_ms\": %s, \"found\": %s}\n",
        num(n).c_str(), num(written).c_str(), num(first * 1e3).c_str(),
        num(times[times.size() / 2] * 1e3).c_str(), num(times.front() * 1e3).c_str(),
        num(times.back() * 1e3).c_str(), num(int64_t(firstResult.size())).c_str());
  }
  fs::remove_all(scratch);
  return rc;
}

bool count(const char* text, int64_t& out) {
  const char* end = text + std::char_traits<char>::length(text);
  auto [p, ec] = std::from_chars(text, end, out);
  return ec == std::errc() && p == end && out >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  auto usage = [] {
    std::fprintf(stderr,
                 "uso: bench_lightroom CATALOGO [--source NOMBRE] [--no-prints] [--max N]\n"
                 "     bench_lightroom --suggest FOTO --source NOMBRE\n"
                 "     bench_lightroom --make-catalog CARPETA --images N [--previews] [--wal] "
                 "[--hostile]\n"
                 "     bench_lightroom --time-nearest N\n");
    return 2;
  };
  std::string catalog, source, suggest, makeDir;
  bool prints = true, previews = false, wal = false, hostile = false;
  int64_t max = INT64_MAX, images = -1, nearestCount = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--source" && hasValue)
      source = argv[++i];
    else if (a == "--no-prints")
      prints = false;
    else if (a == "--max" && hasValue) {
      if (!count(argv[++i], max)) return usage();
    } else if (a == "--suggest" && hasValue)
      suggest = argv[++i];
    else if (a == "--make-catalog" && hasValue)
      makeDir = argv[++i];
    else if (a == "--images" && hasValue) {
      if (!count(argv[++i], images)) return usage();
    } else if (a == "--time-nearest" && hasValue) {
      if (!count(argv[++i], nearestCount)) return usage();
    } else if (a == "--previews")
      previews = true;
    else if (a == "--wal")
      wal = true;
    else if (a == "--hostile")
      hostile = true;
    else if (a.starts_with("--") || !catalog.empty())
      return usage();
    else
      catalog = a;
  }
  try {
    if (!makeDir.empty()) {
      if (images < 0) return usage();
      return makeCatalog(makeDir, images, previews, wal, hostile);
    }
    if (nearestCount > 0) return timeNearest(nearestCount);
    if (!suggest.empty()) {
      if (source.empty()) return usage();
      return suggestFor(suggest, source);
    }
    if (catalog.empty()) return usage();
    return importCatalog(catalog, source, prints, max);
  } catch (const CatalogError& e) {
    std::fprintf(stderr, "bench_lightroom: %s\n", e.message().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_lightroom: %s\n", e.what());
  }
  return 1;
}
