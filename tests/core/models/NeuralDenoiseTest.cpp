#include "models/NeuralDenoise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "Fixtures.h"
#include "OnnxGraphs.h"

namespace fs = std::filesystem;
using ZunCore::ModelRunner;
using ZunCore::RawImage;
namespace Denoise = ZunCore::NeuralDenoise;

namespace {

constexpr float kDenoiseBlack = 512;
constexpr size_t kTileSide = 544;

// A mosaic the network supports unless a test changes it: an R5's masked border of 112
// columns, an active area of at least one tile of planes each way, red-green over green-blue.
// Every sample is black + `value(row, column)`.
std::shared_ptr<RawImage> denoiseMosaic(int64_t width, int64_t height,
                                        const std::function<int(int64_t, int64_t)>& value,
                                        int64_t left = 112, int64_t top = 4) {
  auto raw = std::make_shared<RawImage>();
  raw->model = "Canon EOS R5";
  raw->left = left;
  raw->top = top;
  raw->width = width;
  raw->height = height;
  raw->rawWidth = left + width + 3;
  raw->rawHeight = top + height + 3;
  raw->black = {kDenoiseBlack, kDenoiseBlack, kDenoiseBlack, kDenoiseBlack};
  raw->white = 16383;
  raw->camMul = {2, 1, 1.25f, 0};
  raw->cfa = {0, 1, 3, 2};
  raw->data.resize(size_t(raw->rawWidth * raw->rawHeight));
  for (int64_t y = 0; y < raw->rawHeight; ++y) {
    for (int64_t x = 0; x < raw->rawWidth; ++x) {
      raw->data[size_t(y * raw->rawWidth + x)] = uint16_t(kDenoiseBlack + value(y, x));
    }
  }
  return raw;
}

uint16_t sampleAt(const RawImage& raw, int64_t row, int64_t column) {
  return raw.data[size_t(row * raw.rawWidth + column)];
}

// A stand-in network giving back `y` of the tile's shape from its input tile.
Denoise::Forward fakeNetwork(std::function<float(float)> y) {
  return [y](const std::vector<ModelRunner::Tensor>& inputs) {
    std::vector<float> out(inputs[0].data.size());
    for (size_t i = 0; i < out.size(); ++i) out[i] = y(inputs[0].data[i]);
    return std::optional<std::vector<ModelRunner::Tensor>>(
        std::vector<ModelRunner::Tensor>{{"y", {1, 4, 544, 544}, std::move(out)}});
  };
}

// The colour of each 2 × 2 cell as an amount above black: red 1000, greens 800, blue 640.
int cellColour(int64_t row, int64_t column) {
  const int64_t p = (row % 2) * 2 + column % 2;  // with top and left even
  return p == 0 ? 1000 : p == 3 ? 640 : 800;
}

TEST(NeuralDenoiseTest, SupportsTheTrainedCamerasOnAWholeRGGBTile) {
  struct Case {
    const char* name;
    std::function<void(RawImage&)> change;
    bool supported;
  } cases[] = {
      {"an R5", nullptr, true},
      {"an R5 Mark II", [](RawImage& r) { r.model = "Canon EOS R5 Mark II"; }, true},
      {"an R5m2", [](RawImage& r) { r.model = "Canon EOS R5m2"; }, true},
      {"another camera", [](RawImage& r) { r.model = "Canon EOS R6"; }, false},
      {"a name only starting like an R5", [](RawImage& r) { r.model = "Canon EOS R5 C"; }, false},
      {"no masked border", [](RawImage& r) { r.left = 0; }, false},
      {"another pattern",
       [](RawImage& r) {
         r.cfa = {0, 1, 1, 2};
       },
       false},
      {"narrower than two tiles of samples", [](RawImage& r) { r.width = 1087; }, false},
      {"samples missing", [](RawImage& r) { r.data.resize(r.data.size() / 2); }, false},
  };
  const auto base = denoiseMosaic(1088, 1088, [](int64_t, int64_t) { return 0; });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawImage raw = *base;
    if (c.change) c.change(raw);
    EXPECT_EQ(Denoise::supports(raw), c.supported);
    EXPECT_EQ(Denoise::supports(raw.model), Denoise::camera(raw.model).has_value());
  }
}

TEST(NeuralDenoiseTest, ReadNoiseComesFromTheCamerasOwnMaskedColumns) {
  // Columns below 132 swing by ±5 around their level, the rest by ±7; the swing flips every
  // second row, so each of the four classes has a deviation of exactly the swing.
  auto mosaic = [](const std::string& model, int64_t left, int64_t rawHeight, int near, int far) {
    RawImage raw;
    raw.model = model;
    raw.left = left;
    raw.rawWidth = left + 8;
    raw.rawHeight = rawHeight;
    raw.width = 8;
    raw.height = rawHeight;
    raw.data.resize(size_t(raw.rawWidth * raw.rawHeight));
    for (int64_t y = 0; y < raw.rawHeight; ++y) {
      for (int64_t x = 0; x < raw.rawWidth; ++x) {
        const int swing = x < 132 ? near : far;
        raw.data[size_t(y * raw.rawWidth + x)] = uint16_t(2000 + ((y / 2) % 2 ? swing : -swing));
      }
    }
    return raw;
  };
  struct Case {
    const char* name;
    RawImage raw;
    int64_t iso;
    float expected;
  } cases[] = {
      {"an R5 measures columns 8 to 111", mosaic("Canon EOS R5", 112, 904, 5, 7), 1600, 5},
      {"a Mark II measures columns 132 to 249", mosaic("Canon EOS R5 Mark II", 250, 904, 5, 7),
       1600, 7},
      {"R5m2 is a Mark II", mosaic("EOS R5m2", 250, 904, 5, 7), 1600, 7},
      {"a border narrower than the mask", mosaic("Canon EOS R5", 100, 904, 5, 7), 1600, 9.6f},
      {"a frame of 800 rows", mosaic("Canon EOS R5", 112, 800, 5, 7), 100, 4},
      {"a border too quiet to trust", mosaic("Canon EOS R5", 112, 904, 0, 0), 1000, 6},
      {"another camera", mosaic("Canon EOS R6", 112, 904, 5, 7), 100, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(Denoise::readNoise(c.raw, c.iso), c.expected, 1e-3);
  }
}

TEST(NeuralDenoiseTest, StrengthFollowsTheISOAndNaNReadsAsZero) {
  const auto raw = denoiseMosaic(1088, 1088, [](int64_t, int64_t) { return 1000; });
  struct Case {
    int64_t iso;
    float predicted;
    int expected;  // above black, inside the active area
  } cases[] = {
      {500, 0, 500},  // half strength
      {800, 0, 0},
      {3200, 0, 0},
      {800, std::numeric_limits<float>::quiet_NaN(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.iso);
    const float predicted = c.predicted;
    const auto out = Denoise::apply(raw, c.iso, 0, fakeNetwork([=](float) { return predicted; }));
    ASSERT_TRUE(out);
    for (auto [row, column] : {std::pair<int64_t, int64_t>{4, 112}, {600, 700}, {1091, 1199}}) {
      EXPECT_EQ(sampleAt(*out, row, column), kDenoiseBlack + c.expected) << row << ", " << column;
    }
  }
  // Up to ISO 200 nothing is asked of the network and the very input comes back.
  for (int64_t iso : {100, 200}) {
    bool asked = false;
    auto network = [&](const std::vector<ModelRunner::Tensor>& inputs) {
      asked = true;
      return fakeNetwork([](float) { return 0.0f; })(inputs);
    };
    EXPECT_EQ(Denoise::apply(raw, iso, 0, network), raw);
    EXPECT_FALSE(asked);
  }
}

TEST(NeuralDenoiseTest, GrainPutsBackTheAveragedResidualInEachPlanesScale) {
  // With the network removing everything at full strength, the grain alone is left: a quarter
  // of Σ gain · removed = (2 · 1000 + 800 + 800 + 1.25 · 640) / 4 = 1100 at 100 %, divided
  // back by each plane's gain (the second green's zero multiplier counts as 1).
  const auto raw = denoiseMosaic(1088, 1088, cellColour);
  struct Case {
    double grain;
    int red, green, blue;
  } cases[] = {
      {100, 550, 1100, 880}, {150, 550, 1100, 880}, {50, 275, 550, 440},
      {0, 0, 0, 0},          {-20, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.grain);
    const auto out = Denoise::apply(raw, 800, c.grain, fakeNetwork([](float) { return 0.0f; }));
    ASSERT_TRUE(out);
    EXPECT_EQ(sampleAt(*out, 600, 700), kDenoiseBlack + c.red);
    EXPECT_EQ(sampleAt(*out, 600, 701), kDenoiseBlack + c.green);
    EXPECT_EQ(sampleAt(*out, 601, 700), kDenoiseBlack + c.green);
    EXPECT_EQ(sampleAt(*out, 601, 701), kDenoiseBlack + c.blue);
  }
}

TEST(NeuralDenoiseTest, TilesMirrorAtThePlaneEdgesAndSendTheNoiseLevels) {
  // Every active sample differs from its neighbours, so a tile position shows which one it
  // read; 545 plane rows put the mirror of the bottom edge at 544. The border is flat.
  const auto raw = denoiseMosaic(
      1088, 1090, [](int64_t y, int64_t x) { return x < 112 ? 0 : int((y * 31 + x * 17) % 4000); });
  std::vector<std::vector<float>> tiles;
  std::vector<std::pair<float, float>> levels;
  auto network = [&](const std::vector<ModelRunner::Tensor>& inputs) {
    tiles.push_back(inputs[0].data);
    levels.emplace_back(inputs[1].data[0], inputs[2].data[0]);
    return fakeNetwork([](float x) { return x; })(inputs);
  };
  ASSERT_TRUE(Denoise::apply(raw, 1600, 0, network));
  ASSERT_EQ(tiles.size(), 4u) << "544 plane rows and columns take two tiles each way";

  // The plane value a tile should hold at (p, q, u).
  auto plane = [&](int64_t p, int64_t q, int64_t u) {
    return (float(sampleAt(*raw, raw->top + 2 * q + p / 2, raw->left + 2 * u + p % 2)) -
            kDenoiseBlack) /
           12840.0f;
  };
  struct Case {
    const char* name;
    size_t tile;  // row by row
    int64_t p, i, j;
    int64_t q, u;
  } cases[] = {
      {"above the first row", 0, 0, 0, 20, 16, 4},
      {"the first core sample", 0, 3, 16, 16, 0, 0},
      {"right of the last column", 1, 1, 100, 50, 84, 540},
      {"the right core's first column", 1, 2, 16, 16, 0, 512},
      {"below the last row", 2, 0, 50, 30, 542, 14},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tiles[c.tile][size_t((c.p * 544 + c.i) * 544 + c.j)], plane(c.p, c.q, c.u));
  }

  // ISO 1600 on an R5: k · ISO = 0.00285 · 1600 = 4.56; the border is flat, so the read
  // noise falls back to 0.006 · 1600 = 9.6.
  for (const auto& [sa, sb] : levels) {
    EXPECT_FLOAT_EQ(sa, std::sqrt(4.56f / 12840.0f));
    EXPECT_FLOAT_EQ(sb, 9.6f / 12840.0f);
  }
}

TEST(NeuralDenoiseTest, TheCoresCoverThePlanesAndTheEdgesCopyTwoInward) {
  // An odd active width and height, and a border of one column: the last active column and
  // row belong to no plane and the margins come from two samples further in.
  const auto raw = denoiseMosaic(
      1089, 1089, [](int64_t y, int64_t x) { return int((y * 7 + x * 13) % 3000); }, 1, 2);
  const auto out = Denoise::apply(raw, 800, 0, fakeNetwork([](float x) { return x; }));
  ASSERT_TRUE(out);
  const int64_t right = raw->left + 1088;
  const int64_t bottom = raw->top + 1088;
  int64_t differences = 0;
  for (int64_t y = raw->top; y < bottom; ++y) {
    for (int64_t x = raw->left; x < right; ++x)
      differences += sampleAt(*out, y, x) != sampleAt(*raw, y, x);
  }
  EXPECT_EQ(differences, 0) << "the network gave back its input";
  for (int64_t y : {int64_t(0), int64_t(500), bottom + 1}) {
    SCOPED_TRACE(y);
    EXPECT_EQ(sampleAt(*out, y, 0), sampleAt(*out, y, 2));
    EXPECT_EQ(sampleAt(*out, y, right), sampleAt(*out, y, right - 2));
    EXPECT_EQ(sampleAt(*out, y, right + 1), sampleAt(*out, y, right - 1));
    EXPECT_EQ(sampleAt(*out, y, right + 2), sampleAt(*raw, y, right + 2)) << "beyond the fill";
  }
  for (int64_t x : {int64_t(1), int64_t(700)}) {
    EXPECT_EQ(sampleAt(*out, 0, x), sampleAt(*out, 2, x));
    EXPECT_EQ(sampleAt(*out, 1, x), sampleAt(*out, 3, x));
    EXPECT_EQ(sampleAt(*out, bottom, x), sampleAt(*out, bottom - 2, x));
    EXPECT_EQ(sampleAt(*out, bottom + 1, x), sampleAt(*out, bottom - 1, x));
  }
}

TEST(NeuralDenoiseTest, AnyFailingTileDiscardsTheWholeResult) {
  const auto raw = denoiseMosaic(1088, 1088, [](int64_t, int64_t) { return 100; });
  using Result = std::optional<std::vector<ModelRunner::Tensor>>;
  const std::vector<float> tile(4 * kTileSide * kTileSide);
  struct Case {
    const char* name;
    std::function<Result(int)> answer;  // by call, from 0
    const char* error;                  // lastError afterwards
  } cases[] = {
      {"no y",
       [&](int) {
         return Result({{"z", {1, 4, 544, 544}, tile}});
       },
       "salida inesperada: [\"z\"]"},
      {"three dimensions",
       [&](int) {
         return Result({{"y", {4, 544, 544}, tile}, {"a", {1}, {0}}});
       },
       "salida inesperada: [\"a\", \"y\"]"},
      {"smaller than a tile",
       [&](int) {
         return Result({{"y", {1, 4, 544, 543}, std::vector<float>(4 * 544 * 543)}});
       },
       "salida inesperada: [\"y\"]"},
      {"data short of its shape",
       [&](int) {
         return Result({{"y", {1, 4, 544, 544}, {1, 2}}});
       },
       "salida inesperada: [\"y\"]"},
      {"the third tile fails",
       [&](int call) {
         return call == 2 ? Result() : Result({{"y", {1, 4, 544, 544}, tile}});
       },
       "antes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Denoise::runner().setLastError("antes");
    int calls = 0;
    auto network = [&](const std::vector<ModelRunner::Tensor>&) { return c.answer(calls++); };
    EXPECT_EQ(Denoise::apply(raw, 1600, 0, network), nullptr);
    EXPECT_EQ(Denoise::lastError(), c.error);
  }
}

// The runner's own network: none before the model is there, whatever the ISO; then a model of
// the right names and shapes runs the whole mosaic.
TEST(NeuralDenoiseTest, RunsTheModelFileThroughItsRunner) {
  zuntest::TempDir dir;
  ASSERT_TRUE(zuntest::writeOnnxGraphs(dir.path()));
  zuntest::ScopedEnv data("XDG_DATA_HOME", (dir / "data").string());
  const auto raw =
      denoiseMosaic(1088, 1088, [](int64_t y, int64_t x) { return int((y * 3 + x * 5) % 2000); });

  {
    zuntest::ScopedEnv variable("ZUN_DENOISE_MODEL", (dir / "nothing.onnx").string());
    Denoise::runner().setLastError("");
    EXPECT_FALSE(Denoise::available());
    EXPECT_EQ(Denoise::apply(raw, 100, 0), nullptr);
    EXPECT_EQ(Denoise::lastError(), "") << "a missing denoise model says nothing";
  }

  zuntest::ScopedEnv variable("ZUN_DENOISE_MODEL", (dir / "denoise.onnx").string());
  EXPECT_TRUE(Denoise::available());
  EXPECT_EQ(Denoise::apply(raw, 100, 0), raw);
  const auto out = Denoise::apply(raw, 1600, 0);
  ASSERT_TRUE(out) << Denoise::lastError();
  EXPECT_EQ(sampleAt(*out, 500, 600), sampleAt(*raw, 500, 600));
  EXPECT_EQ(sampleAt(*out, raw->top + 1087, raw->left + 1087),
            sampleAt(*raw, raw->top + 1087, raw->left + 1087));
}

}  // namespace
