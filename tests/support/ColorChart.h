#pragma once

// A synthetic photo of a 24-patch colour chart, as a DNG, and the score of a rendering of it.
//
// The chart: the 24 patches of the classic ColorChecker with their published sRGB values (the
// maker's values for charts made since November 2014), taken as the colours the chart shows in
// daylight (D65), in four rows of six on a dark frame. The photo: each patch's XYZ turned into
// camera values through the body's own colour matrix for daylight (`sensor`), written as a
// 14-bit RGGB mosaic with the project's DNG writer. The file carries the matrix a converter
// would use for the body (`file`): where the two are one matrix the chart is colorimetrically
// exact, where they are two measurements of the sensor the converter sees it through a slightly
// wrong matrix, as with a real photo. The file names no real camera, so no converter swaps in
// a profile of its own. No noise, no lens, even light: a synthetic chart, not a photograph of
// one.
//
// The score, after neutral gains: white balance from the chart's neutral patches (the file's
// as-shot neutral is theirs), then each channel of the rendering scaled so that the four
// middle greys match their published values as closely as they can (least squares, in linear
// light); then the mean and the largest CIEDE2000 of the 18 colour patches against their
// published values. Exposure is the photographer's: the same chart at several exposures, and
// the one whose greys a rendering gets closest is the one scored (a look brings its own tone
// curve, and is judged where its greys are right, not where they are not).
//
// Shared by the render tests and bench_look.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "LookMatch.h"
#include "merge/DNGWriter.h"

namespace zuntest::ColorChart {

using Matrix = std::array<std::array<float, 3>, 3>;  // XYZ to camera, row by row

// The published sRGB values of the 24 patches, left to right and top to bottom: six colours
// of natural objects, six of the primaries and secondaries, and the neutral row from white
// to black.
inline constexpr std::array<std::array<uint8_t, 3>, 24> kPatches{{
    {115, 82, 68},   {194, 150, 130}, {98, 122, 157}, {87, 108, 67},   {133, 128, 177},
    {103, 189, 170}, {214, 126, 44},  {80, 91, 166},  {193, 90, 99},   {94, 60, 108},
    {157, 188, 64},  {224, 163, 46},  {56, 61, 150},  {70, 148, 73},   {175, 54, 60},
    {231, 199, 31},  {187, 86, 149},  {8, 133, 161},  {243, 243, 242}, {200, 200, 200},
    {160, 160, 160}, {122, 122, 121}, {85, 85, 85},   {52, 52, 52},
}};
inline constexpr int kColours = 18;                // the first 18 are the colour patches
inline constexpr int kGreys[] = {19, 20, 21, 22};  // neutral 8, 6.5, 5 and 3.5

// The chart's geometry in mosaic samples: patches of kSide with kGap of frame between them and
// around them.
inline constexpr int kSide = 48;
inline constexpr int kGap = 12;
inline constexpr int kWidth = 6 * (kSide + kGap) + kGap;
inline constexpr int kHeight = 4 * (kSide + kGap) + kGap;

using RGB = std::array<double, 3>;

inline RGB published(int patch) {
  RGB c;
  for (size_t k = 0; k < 3; ++k) c[k] = LookMatch::srgbDecode(kPatches[size_t(patch)][k] / 255.0);
  return c;
}

// Linear sRGB to XYZ (D65, Y of white 1).
inline RGB xyz(const RGB& c) {
  return {0.4124564 * c[0] + 0.3575761 * c[1] + 0.1804375 * c[2],
          0.2126729 * c[0] + 0.7151522 * c[1] + 0.0721750 * c[2],
          0.0193339 * c[0] + 0.1191920 * c[1] + 0.9503041 * c[2]};
}

inline RGB times(const Matrix& m, const RGB& v) {
  RGB r{};
  for (size_t i = 0; i < 3; ++i) {
    for (size_t j = 0; j < 3; ++j) r[i] += double(m[i][j]) * v[j];
  }
  return r;
}

// The camera values of the chart, 0…1 of the raw range, at `ev` stops from the exposure that
// puts a perfect white (D65, reflectance 1) at 0.71 of the range in its largest channel: half a
// stop of headroom, the ISO's saturation-based exposure (18 % grey at 12.8 %).
struct Photo {
  std::array<RGB, 24> patches;
  RGB frame;    // the frame around the patches: neutral, 3 % reflectance
  RGB neutral;  // the camera's neutral from the four middle greys, green 1
};

inline Photo photo(const Matrix& sensor, double ev) {
  const RGB white = times(sensor, xyz({1, 1, 1}));
  const double k = 0.71 * std::exp2(ev) / std::max({white[0], white[1], white[2]});
  Photo p;
  for (int i = 0; i < 24; ++i) {
    p.patches[size_t(i)] = times(sensor, xyz(published(i)));
    for (double& v : p.patches[size_t(i)]) v *= k;
  }
  p.frame = times(sensor, xyz({0.03, 0.03, 0.03}));
  for (double& v : p.frame) v *= k;
  RGB sum{};
  for (int g : kGreys) {
    for (size_t c = 0; c < 3; ++c) sum[c] += p.patches[size_t(g)][c];
  }
  p.neutral = {sum[0] / sum[1], 1, sum[2] / sum[1]};
  return p;
}

// The patch under mosaic sample (x, y), or −1 on the frame.
inline int patchAt(int x, int y) {
  const int cx = (x - kGap) / (kSide + kGap), cy = (y - kGap) / (kSide + kGap);
  if (x < kGap || y < kGap || cx > 5 || cy > 3) return -1;
  if ((x - kGap) % (kSide + kGap) >= kSide || (y - kGap) % (kSide + kGap) >= kSide) return -1;
  return cy * 6 + cx;
}

// Writes the chart as a DNG: RGGB, black 512, white 16383, the file's matrix for D65.
inline void write(const std::filesystem::path& path, const Matrix& sensor, const Matrix& file,
                  double ev, const std::string& model) {
  const Photo p = photo(sensor, ev);
  const float black = 512, white = 16383;
  std::vector<uint16_t> mosaic(size_t(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const int patch = patchAt(x, y);
      const RGB& c = patch < 0 ? p.frame : p.patches[size_t(patch)];
      const int channel = (y % 2 == 0) ? (x % 2 == 0 ? 0 : 1) : (x % 2 == 0 ? 1 : 2);
      const double v = std::clamp(c[size_t(channel)], 0.0, 1.0);
      mosaic[size_t(y) * kWidth + size_t(x)] = uint16_t(std::lround(black + v * (white - black)));
    }
  }
  const int cfa[4] = {0, 1, 3, 2};
  const float blacks[4] = {black, black, black, black};
  // A make and model no converter knows, so that every one develops the chart through the
  // matrix the file carries and none through a profile of its own for the body.
  ZunCore::DNGWriter::Info info;
  info.make = "Synthetic";
  info.model = "Chart " + model;
  info.software = "zuntest ColorChart";
  const std::array<float, 3> neutral{float(p.neutral[0]), 1, float(p.neutral[2])};
  ZunCore::DNGWriter::write(path, mosaic, kWidth, kHeight, cfa, blacks, white, file, neutral,
                            nullptr, info);
}

// The mean linear colour of each patch in a rendering of the chart: the central half of each
// side of the patch, placed by its fraction of the picture (a converter that trims a few
// pixels off the edges moves it by less than a quarter of a patch).
inline std::array<RGB, 24> patches(const LookMatch::Linear& picture) {
  std::array<RGB, 24> out{};
  for (int i = 0; i < 24; ++i) {
    const double x0 = kGap + (i % 6) * (kSide + kGap) + kSide * 0.25;
    const double y0 = kGap + (i / 6) * (kSide + kGap) + kSide * 0.25;
    const int ax = int(std::ceil(x0 / kWidth * picture.width));
    const int bx = int(std::floor((x0 + kSide * 0.5) / kWidth * picture.width));
    const int ay = int(std::ceil(y0 / kHeight * picture.height));
    const int by = int(std::floor((y0 + kSide * 0.5) / kHeight * picture.height));
    RGB sum{};
    int n = 0;
    for (int y = ay; y < by; ++y) {
      for (int x = ax; x < bx; ++x) {
        const float* v = picture.at(x, y);
        for (size_t c = 0; c < 3; ++c) sum[c] += v[c];
        ++n;
      }
    }
    for (size_t c = 0; c < 3; ++c) out[size_t(i)][c] = sum[c] / std::max(n, 1);
  }
  return out;
}

struct Score {
  double mean = 0;   // mean CIEDE2000 of the 18 colour patches
  double max = 0;    // the largest of them
  double greys = 0;  // mean CIEDE2000 of the four middle greys
  RGB gains{};       // the neutral gains
  std::array<double, 24> deltaE{};
};

inline Score score(const std::array<RGB, 24>& measured) {
  Score s;
  for (size_t c = 0; c < 3; ++c) {
    double num = 0, den = 0;
    for (int g : kGreys) {
      num += published(g)[c] * measured[size_t(g)][c];
      den += measured[size_t(g)][c] * measured[size_t(g)][c];
    }
    s.gains[c] = den > 0 ? num / den : 1;
  }
  for (int i = 0; i < 24; ++i) {
    const RGB ref = published(i);
    const float a[3] = {float(measured[size_t(i)][0] * s.gains[0]),
                        float(measured[size_t(i)][1] * s.gains[1]),
                        float(measured[size_t(i)][2] * s.gains[2])};
    const float b[3] = {float(ref[0]), float(ref[1]), float(ref[2])};
    s.deltaE[size_t(i)] = LookMatch::deltaE2000(LookMatch::lab(a), LookMatch::lab(b));
  }
  for (int i = 0; i < kColours; ++i) {
    s.mean += s.deltaE[size_t(i)] / kColours;
    s.max = std::max(s.max, s.deltaE[size_t(i)]);
  }
  for (int g : kGreys) s.greys += s.deltaE[size_t(g)] / 4;
  return s;
}

// The exposures a chart is photographed at: −2 to +1 stops in quarter stops.
inline std::vector<double> ladder() {
  std::vector<double> evs;
  for (int q = -8; q <= 4; ++q) evs.push_back(q / 4.0);
  return evs;
}

// Of the scores of one rendering at each exposure, the one whose greys come closest.
inline size_t bestExposure(const std::vector<Score>& scores) {
  size_t best = 0;
  for (size_t i = 1; i < scores.size(); ++i) {
    if (scores[i].greys < scores[best].greys) best = i;
  }
  return best;
}

}  // namespace zuntest::ColorChart
