// The face server itself (caras/caras-servidor.py on Debian's python3-opencv), spoken to
// directly for requests the engine never writes, and through the engine for real photos.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "faces/FaceEngine.h"
#include "faces/FaceMatcher.h"
#include "raw/ImageDecode.h"
#include "raw/ImageEncode.h"
#include "raw/RawFile.h"
#include "support/Bitmap.h"
#include "support/FaceServers.h"
#include "support/Fixtures.h"
#include "support/InputFile.h"
#include "support/Json.h"

namespace fs = std::filesystem;
using ZunCore::Bitmap;
using ZunCore::CatalogImage;
using ZunCore::FaceEngine;
using ZunCore::json;

namespace {

using namespace std::chrono_literals;

// An absolute path, so another python3 found first on PATH is not run instead. The raw child
// process and the engine tests both use it.
constexpr const char* kPython = "/usr/bin/python3";

// Throws when no script is found, so a test stops with that message instead of starting Python on
// an empty path.
fs::path serverScript() {
  const auto script = FaceEngine::scriptPath();
  if (!script) throw std::runtime_error("the face server script is not found");
  return *script;
}

// The real server, its diagnostics (the detector it runs) kept out of the test's output.
FaceEngine::Options realServerOptions() {
  FaceEngine::Options options;
  options.python = kPython;
  options.script = serverScript();
  options.errorSink = [](std::string_view) {};
  // Loading OpenCV in a fresh interpreter takes far longer than usual on a busy machine; the
  // answer is what these tests check, not how fast the server starts.
  options.pingTimeout = std::chrono::seconds(90);
  return options;
}

// The stream is a temporary that closes at the end of the statement, so the bytes are flushed
// before a caller hands the path to the server.
void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// --- hostile requests ----------------------------------------------------------------------

TEST(FaceServerRequests, EachBadRequestGetsOneErrorLineAndTheServerGoesOn) {
  // Declared before the server, so it is destroyed after it: the files stay in place for as long
  // as the child may be asked to open them.
  zuntest::TempDir dir;
  const fs::path fifo = dir / "tubo";
  // Nothing opens the other end of this pipe, so a plain blocking open of it would wait without
  // end. The request has to be refused without that.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path small = dir / "chico.bin";
  // The 1000 bytes give the range cases their numbers: offset 2000 starts past the end, and 900 +
  // 200 = 1100 runs 100 bytes over.
  writeFile(small, std::vector<uint8_t>(1000, 0xFF));
  const fs::path notJpeg = dir / "texto.bin";
  // The request for this file covers exactly its 1000 bytes, so the range is valid and the content
  // is what has to be refused.
  writeFile(notJpeg, std::vector<uint8_t>(1000, 'a'));
  // A frame header claiming 65000 × 65000 pixels and nothing after it.
  const fs::path huge = dir / "enorme.jpg";
  // The array holds 23 bytes, the size its request gives. Change one and the other must follow, or
  // the case tests a bad range instead.
  writeFile(huge, {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0xFD, 0xE8, 0xFD, 0xE8, 0x03,
                   0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01, 0xFF, 0xD9});
  const fs::path broken = dir / "roto.jpg";
  // It does begin with FF D8, so the check on the first bytes passes and the error has to come
  // from decoding.
  writeFile(broken, {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x02, 0x12, 0x34, 0x56});

  // Builds a request line whose defaults are valid, so a case can spoil one value and leave the
  // rest alone. The numbers are taken as json rather than integers so that a case can also pass
  // text, a fraction or true.
  const auto request = [](const fs::path& file, json offset, json size, json orientation = 1,
                          json id = 1) {
    return json{{"id", id},
                {"file", file.string()},
                {"offset", offset},
                {"size", size},
                {"orientation", orientation}}
        .dump();
  };
  struct Case {
    const char* what;
    std::string line;
  };
  // One server for all: each bad request is answered and the server goes on.
  zuntest::LineChild server({kPython, "-I", serverScript().string()});
  // The last lines are spelled by hand because the JSON library would not produce them: dump()
  // writes a NaN as null and throws on invalid UTF-8. No line contains a newline, so each case is
  // exactly one request.
  for (const Case& c : {
           Case{"a device", request("/dev/zero", 0, 1000)},
           Case{"a FIFO", request(fifo, 0, 1000)},
           Case{"a folder", request(dir.path(), 0, 1000)},
           Case{"a missing file", request(dir / "no-existe.jpg", 0, 1000)},
           Case{"size 2^40", request(small, 0, int64_t{1} << 40)},
           Case{"size over 64 MiB", request(small, 0, (int64_t{64} << 20) + 1)},
           Case{"size 0", request(small, 0, 0)},
           Case{"negative offset", request(small, -1, 10)},
           Case{"offset beyond the file", request(small, 2000, 10)},
           Case{"bytes past the end", request(small, 900, 200)},
           Case{"bytes not starting FF D8", request(notJpeg, 0, 1000)},
           Case{"too many pixels", request(huge, 0, 23)},
           Case{"a JPEG that does not decode", request(broken, 0, 9)},
           Case{"orientation 0", request(small, 0, 10, 0)},
           Case{"orientation 9", request(small, 0, 10, 9)},
           Case{"orientation as text", request(small, 0, 10, "6")},
           Case{"size as a fraction", request(small, 0, 10.5)},
           Case{"offset as true", request(small, true, 10)},
           Case{"id as text", request(small, 0, 10, 1, "1")},
           Case{"file as a number", R"({"id":1,"file":5,"offset":0,"size":10,"orientation":1})"},
           Case{"a field missing", R"({"id":1,"offset":0,"size":10,"orientation":1})"},
           Case{"a list", "[1,2,3]"},
           Case{"not JSON", "hola"},
           Case{"a NaN", R"({"id":NaN})"},
           Case{"not UTF-8", "{\"id\":\"\xff\"}"},
           Case{"deep nesting", std::string(100000, '[')},
           Case{"a 2 MiB line", std::string(size_t{2} << 20, ' ')},
       }) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(server.write(c.line + "\n"));
    // The time limit turns a server that hangs on a request into a failed assertion instead of a
    // test run that never ends.
    const auto reply = server.readLine(60s);
    ASSERT_TRUE(reply);
    const json r = json::parse(*reply);
    EXPECT_TRUE(r.is_object() && r.contains("error") && r["error"].is_string());
    EXPECT_FALSE(r.contains("faces"));

    // The ping proves two things: the server survived, and the bad line drew a single reply. A
    // second error line would be read here in place of the pong.
    ASSERT_TRUE(server.write("{\"ping\":true}\n"));
    EXPECT_EQ(server.readLine(60s), R"({"pong":true})");
  }
}

// --- real photos ---------------------------------------------------------------------------

// The portrait as RGBA, upright.
Bitmap astronaut() {
  const auto bytes = ZunCore::InputFile::read(zuntest::fixture("faces/astronaut.png"), 8 << 20);
  auto bitmap = ZunCore::ImageDecode::cgImage(bytes, 0, 1);
  // Googletest's ASSERT macros work only in functions returning void, so a helper that returns a
  // value throws instead.
  if (!bitmap) throw std::runtime_error("astronaut.png does not decode");
  return *bitmap;
}

// The picture a camera stores for an upright one seen through EXIF orientation 1…8.
Bitmap storedFor(const Bitmap& upright, int orientation) {
  const int w = upright.width, h = upright.height;
  // Orientations 5 to 8 swap the sides: an upright 4 × 3 picture is stored 3 wide and 4 high.
  const bool turned = orientation >= 5;
  Bitmap stored = Bitmap::rgba8(turned ? h : w, turned ? w : h);
  for (int sy = 0; sy < stored.height; ++sy) {
    for (int sx = 0; sx < stored.width; ++sx) {
      // The loop runs over stored pixels and looks up the upright pixel each one comes from, so
      // the result has no gaps.
      int x = sx, y = sy;
      switch (orientation) {
        case 2:
          x = w - 1 - sx;
          break;
        case 3:
          x = w - 1 - sx, y = h - 1 - sy;
          break;
        case 4:
          y = h - 1 - sy;
          break;
        case 5:
          x = sy, y = sx;
          break;
        // Example for a 4 × 3 upright picture: stored (0, 0) takes x = 4 - 1 - 0 = 3, y = 0, the
        // upright top right corner. Stored (2, 3) takes x = 0, y = 2, the bottom left one.
        case 6:
          x = w - 1 - sy, y = sx;
          break;
        case 7:
          x = w - 1 - sy, y = h - 1 - sx;
          break;
        case 8:
          x = sy, y = h - 1 - sx;
          break;
        default:
          break;
      }
      // Rows are stride bytes apart, which need not be width × 4, so both bitmaps use their own
      // stride.
      const uint8_t* from = upright.pixels.data() + size_t(y) * upright.stride + size_t(x) * 4;
      std::copy(from, from + 4, stored.pixels.data() + size_t(sy) * stored.stride + size_t(sx) * 4);
    }
  }
  return stored;
}

// The pixels are passed as rgbx, so the fourth byte is padding to the encoder; JPEG has no alpha
// channel.
std::vector<uint8_t> jpegOf(const Bitmap& b, int quality = 92) {
  return ZunCore::ImageEncode::jpeg({b.pixels.data(), b.width, b.height, b.stride,
                                     ZunCore::ImageEncode::Order::rgbx, b.pixels.size()},
                                    quality);
}

// A camera-like file: the JPEG between other bytes, located as the metadata would say.
CatalogImage photoHolding(const fs::path& path, const std::vector<uint8_t>& jpeg, int orientation) {
  // The bytes in front make the offset matter: a reader that started at 0 would meet 0x2A instead
  // of the JPEG's first byte.
  std::vector<uint8_t> file(4321, 0x2A);
  file.insert(file.end(), jpeg.begin(), jpeg.end());
  file.insert(file.end(), 777, 0x00);
  writeFile(path, file);
  CatalogImage image;
  image.path = path.string();
  image.meta.orientation = orientation;
  // The offset repeats the length of the filler above and must change with it. The size is that of
  // the JPEG alone, without the 777 bytes that follow.
  image.meta.full = ZunCore::JPEGLocation{4321, int64_t(jpeg.size()), 0, 0};
  return image;
}

// Wraps one engine for several pictures of a test. Members are destroyed in reverse order, so the
// engine goes before the folder holding the photos it was given.
struct RealServer {
  zuntest::TempDir dir;
  FaceEngine engine{realServerOptions()};
  // Numbers the files, so no picture overwrites an earlier one or reuses its path.
  int count = 0;

  // Writes the JPEG into a new photo file and returns what the engine detects in it. An empty list
  // is a normal result; a failed start or a reply without faces throws, so the two cannot be
  // confused. It calls start() for every picture, so a test needs no set-up before it.
  std::vector<FaceEngine::DetectedFace> faces(const std::vector<uint8_t>& jpeg,
                                              int orientation = 1) {
    if (!engine.start()) throw std::runtime_error(engine.lastError());
    const auto reply = engine.detect(
        photoHolding(dir / ("foto" + std::to_string(++count) + ".cr3"), jpeg, orientation));
    if (!reply || !reply->faces) throw std::runtime_error("no detection reply");
    return *reply->faces;
  }
};

TEST(FaceServerPhotos, BoxesTheUprightFaceWhateverTheOrientation) {
  ZUN_REQUIRE_FIXTURES();
  RealServer server;
  const Bitmap portrait = astronaut();
  const auto upright = server.faces(jpegOf(portrait));
  ASSERT_EQ(upright.size(), 1u);
  const FaceEngine::DetectedFace& face = upright.front();
  // The face is in the upper middle of the portrait.
  EXPECT_GT(face.bbox[0], 0.25);
  EXPECT_LT(face.bbox[2], 0.65);
  EXPECT_LT(face.bbox[3], 0.45);
  // The box is left, top, right, bottom in fractions of the picture, and alto is its height; the
  // tolerance covers rounding alone.
  EXPECT_NEAR(face.alto, face.bbox[3] - face.bbox[1], 1e-9);
  // 20 is the sharpness from which FaceMatcher can call a match sure, so this portrait must reach
  // it.
  EXPECT_GE(face.nitidez, 20);
  // cosine() is a plain dot product, so it gives a true cosine only for embeddings of length 1. An
  // empty embedding would sum to 0 and fail here too.
  double norm = 0;
  for (float v : face.emb) norm += double(v) * v;
  EXPECT_NEAR(norm, 1, 1e-4);

  for (int orientation : {3, 6, 8, 5, 7}) {
    SCOPED_TRACE(orientation);
    // The same number is used twice: once to lay out the pixels as stored, once as the tag that
    // undoes it. The upright picture is therefore the same apart from JPEG losses, and the boxes
    // can be compared directly.
    const auto turned = server.faces(jpegOf(storedFor(portrait, orientation)), orientation);
    ASSERT_EQ(turned.size(), 1u);
    for (size_t edge = 0; edge < 4; ++edge)
      EXPECT_NEAR(turned.front().bbox[edge], face.bbox[edge], 0.02) << edge;
    // Turned upright before it is described: a burst frame stored turned still matches.
    EXPECT_GT(ZunCore::FaceMatcher::cosine(turned.front().emb, face.emb), 0.7f);
  }
}

// The picture scaled up bilinearly to side × side (the portrait is square).
Bitmap enlarged(const Bitmap& b, int side) {
  Bitmap out = Bitmap::rgba8(side, side);
  // Maps the last output pixel onto the last input pixel. From side 3 to 5 the step is 2 / 4 =
  // 0.5, so x = 3 reads at 1.5, halfway between columns 1 and 2. A side of 1 would divide by zero.
  const double step = double(b.width - 1) / (side - 1);
  for (int y = 0; y < side; ++y) {
    const double fy = y * step;
    // At the last row fy reaches height - 1 and y0 + 1 would lie outside the picture; the clamp
    // reads the last row twice instead.
    const int y0 = int(fy), y1 = std::min(y0 + 1, b.height - 1);
    const double wy = fy - y0;
    for (int x = 0; x < side; ++x) {
      const double fx = x * step;
      const int x0 = int(fx), x1 = std::min(x0 + 1, b.width - 1);
      const double wx = fx - x0;
      for (int c = 0; c < 4; ++c) {
        const auto at = [&](int px, int py) {
          return double(b.pixels[size_t(py) * b.stride + size_t(px) * 4 + c]);
        };
        const double top = at(x0, y0) * (1 - wx) + at(x1, y0) * wx;
        const double bottom = at(x0, y1) * (1 - wx) + at(x1, y1) * wx;
        out.pixels[size_t(y) * out.stride + size_t(x) * 4 + c] =
            uint8_t(std::lround(top * (1 - wy) + bottom * wy));
      }
    }
  }
  return out;
}

TEST(FaceServerPhotos, ALargeJpegIsDescribedAtItsFullSize) {
  ZUN_REQUIRE_FIXTURES();
  RealServer server;
  const Bitmap portrait = astronaut();
  const auto small = server.faces(jpegOf(portrait));
  ASSERT_EQ(small.size(), 1u);

  // A camera-sized picture is decoded reduced; boxes stay fractions of the whole.
  ASSERT_TRUE(server.engine.start());
  // Calls detect() directly because faces() drops the reported width and height, which are checked
  // below.
  const auto reply = server.engine.detect(
      photoHolding(server.dir / "grande.cr3", jpegOf(enlarged(portrait, 4400)), 1));

  ASSERT_TRUE(reply && reply->faces);
  EXPECT_EQ(reply->w, 4400);
  EXPECT_EQ(reply->h, 4400);
  ASSERT_EQ(reply->faces->size(), 1u);
  for (size_t edge = 0; edge < 4; ++edge)
    EXPECT_NEAR(reply->faces->front().bbox[edge], small.front().bbox[edge], 0.02) << edge;
  EXPECT_GE(reply->faces->front().nitidez, 20);
}

// Moves the content right by dx and down by dy. With 3 and -2, output (10, 10) reads (7, 12), so
// the picture moves 3 right and 2 up.
Bitmap shifted(const Bitmap& b, int dx, int dy) {
  Bitmap out = Bitmap::rgba8(b.width, b.height);
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x) {
      // The uncovered edge repeats the nearest row or column, which avoids a hard black border in
      // the picture.
      const int sx = std::clamp(x - dx, 0, b.width - 1), sy = std::clamp(y - dy, 0, b.height - 1);
      std::copy_n(b.pixels.data() + size_t(sy) * b.stride + size_t(sx) * 4, 4,
                  out.pixels.data() + size_t(y) * out.stride + size_t(x) * 4);
    }
  return out;
}

// Takes the bitmap by value and alters that copy, so the caller's portrait stays clean for the
// next case. The starting state is fixed, so every run gets the same noise.
Bitmap noisy(Bitmap b) {
  uint32_t state = 12345;
  for (size_t i = 0; i < b.pixels.size(); ++i) {
    if (i % 4 == 3) continue;
    // The arithmetic wraps modulo 2^32, which is well defined for unsigned integers. The noise
    // comes from the top four bits, since the low bits of such a generator repeat after short
    // cycles.
    state = state * 1664525u + 1013904223u;
    const int n = int(state >> 28) - 8;  // -8…7
    // Without the clamp a bright value would wrap: 252 + 7 = 259 would be stored as 3, a dark
    // speck.
    b.pixels[i] = uint8_t(std::clamp(int(b.pixels[i]) + n, 0, 255));
  }
  return b;
}

// Writes to a separate bitmap, so the averages are taken from original pixels and not from ones
// already blurred. A radius of 2 averages 5 × 5 = 25 samples.
Bitmap boxBlurred(const Bitmap& b, int radius) {
  Bitmap out = Bitmap::rgba8(b.width, b.height);
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x)
      for (int c = 0; c < 4; ++c) {
        int sum = 0, n = 0;
        for (int v = -radius; v <= radius; ++v)
          for (int u = -radius; u <= radius; ++u) {
            // Clamping repeats the edge pixels, so n is the same at a corner as in the middle and
            // the borders do not darken.
            const int sx = std::clamp(x + u, 0, b.width - 1),
                      sy = std::clamp(y + v, 0, b.height - 1);
            sum += b.pixels[size_t(sy) * b.stride + size_t(sx) * 4 + c];
            ++n;
          }
        out.pixels[size_t(y) * out.stride + size_t(x) * 4 + c] = uint8_t(sum / n);
      }
  return out;
}

TEST(FaceServerPhotos, BurstCopiesOfOneFaceMatchAndABlurredOneIsNotSharp) {
  ZUN_REQUIRE_FIXTURES();
  RealServer server;
  const Bitmap portrait = astronaut();
  const auto original = server.faces(jpegOf(portrait));
  ASSERT_EQ(original.size(), 1u);

  struct Case {
    const char* what;
    std::vector<uint8_t> jpeg;
  };
  for (const Case& c : {
           Case{"shifted by 3 px", jpegOf(shifted(portrait, 3, -2))},
           Case{"noisy", jpegOf(noisy(portrait))},
           Case{"recompressed at quality 60", jpegOf(portrait, 60)},
       }) {
    SCOPED_TRACE(c.what);
    const auto copy = server.faces(c.jpeg);
    ASSERT_EQ(copy.size(), 1u);
    // 0.7 is well above the matcher's own threshold of 0.45, so copies from one burst have to
    // match with room to spare.
    EXPECT_GT(ZunCore::FaceMatcher::cosine(original.front().emb, copy.front().emb), 0.7f);
    EXPECT_GE(copy.front().nitidez, 20);
  }

  // Blur may keep the detector from finding the face at all, which is accepted. A face that is
  // found must fall below 20, where the matcher calls it possible at best.
  const auto blurred = server.faces(jpegOf(boxBlurred(portrait, 2)));
  for (const auto& face : blurred) EXPECT_LT(face.nitidez, 20);
}

// The comparison has to be strictly below umbral, because the matcher accepts a similarity equal
// to it.
TEST(FaceServerPhotos, AnotherPersonDoesNotMatch) {
  ZUN_REQUIRE_FIXTURES();
  RealServer server;
  const auto astronautFaces = server.faces(jpegOf(astronaut()));
  const auto cameraBytes = ZunCore::InputFile::read(zuntest::fixture("faces/camera.png"), 8 << 20);
  const auto camera = ZunCore::ImageDecode::cgImage(cameraBytes, 0, 1);
  ASSERT_TRUE(camera);
  const auto cameraFaces = server.faces(jpegOf(*camera));
  ASSERT_EQ(astronautFaces.size(), 1u);
  // The camera man turns three-quarters away: the frontal cascades may not find him at all.
  for (const auto& face : cameraFaces)
    EXPECT_LT(ZunCore::FaceMatcher::cosine(astronautFaces.front().emb, face.emb),
              ZunCore::FaceMatcher::umbral);
}

TEST(FaceServerPhotos, FindsNoFaceAmongLamps) {
  ZUN_REQUIRE_FIXTURES();
  const fs::path lamps = zuntest::fixture("jpeg/canon-powershot-sx60hs_hdr_NO.jpg");
  FaceEngine engine(realServerOptions());
  ASSERT_TRUE(engine.start()) << engine.lastError();
  CatalogImage image;
  image.path = lamps.string();
  image.meta.orientation = 6;
  // The file is itself a JPEG, so the location is offset 0 and the whole file size, with no filler
  // around it.
  image.meta.full = ZunCore::JPEGLocation{0, int64_t(fs::file_size(lamps)), 0, 0};

  const auto reply = engine.detect(image);

  // A reply without faces is a failure, while an empty list is the answer wanted here, so the two
  // are checked apart.
  ASSERT_TRUE(reply && reply->faces);
  EXPECT_TRUE(reply->faces->empty());
  // Turned upright: the stored picture is 2048 × 1536.
  EXPECT_EQ(reply->w, 1536);
  EXPECT_EQ(reply->h, 2048);
}

// A PNG or TIFF has no JPEG for the server to read: the engine hands it the decoded picture,
// and the face is found as in a camera's JPEG.
TEST(FaceServerPhotos, FindsTheFaceOfAPng) {
  ZUN_REQUIRE_FIXTURES();
  zuntest::TempDir temporary;
  std::optional<std::string> saved;
  // Copied into a string before setenv, which may invalidate the pointer getenv returned.
  if (const char* v = std::getenv("TMPDIR")) saved = v;
  ::setenv("TMPDIR", temporary.path().c_str(), 1);
  // Created after TMPDIR is changed, so the engine and the child process it starts both see the
  // temporary folder.
  FaceEngine engine(realServerOptions());
  ASSERT_TRUE(engine.start()) << engine.lastError();
  struct Case {
    const char* fixture;
    size_t faces;
  };
  for (const Case& c :
       {Case{"faces/astronaut.png", 1}, Case{"tiff/canon-eos-6d_photoshop-lzw_example.tif", 0}}) {
    CatalogImage image;
    image.path = zuntest::fixture(c.fixture).string();
    // The metadata is read from the file here, not filled in by hand, so the engine decides from
    // it how to hand over the picture.
    image.meta = ZunCore::RawFile::readMeta(image.path);
    const auto reply = engine.detect(image);
    ASSERT_TRUE(reply && reply->faces) << c.fixture;
    EXPECT_EQ(reply->faces->size(), c.faces) << c.fixture;
    // Looks while the engine is still running: its temporary pictures must be gone once the reply
    // is in, not merely at shutdown. rfind with position 0 returns 0 exactly when the name starts
    // with the prefix.
    for (const auto& entry : fs::recursive_directory_iterator(temporary.path())) {
      EXPECT_NE(entry.path().filename().string().rfind("zunvera-caras-", 0), 0u) << entry.path();
    }
  }
  // The environment belongs to the whole test process, so the old value is put back. A variable
  // that was not set is removed, since an empty one is not the same.
  if (saved)
    ::setenv("TMPDIR", saved->c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

}  // namespace
