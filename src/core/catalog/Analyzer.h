#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "catalog/PhotoAnalysis.h"
#include "support/Bitmap.h"

// The per-photo analysis behind the culling warnings and the burst stacks: faces and closed
// eyes found with OpenCV's packaged Haar cascades, the Laplacian sharpness of the widest face,
// and an image feature print of our own design. Every operation is a pure function of its
// arguments; several photos may be analysed at once on different threads.
namespace ZunCore::Analyzer {

// The version of the analysis rules. A catalog whose stored version differs analyses every
// photo again.
constexpr int64_t version = 2;

// The revision of our feature-print descriptor. Prints of different revisions have no
// distance; change it whenever the descriptor's layout or maths changes.
constexpr int64_t featurePrintRevision = 1;

// The number of floats in a print of the current revision.
constexpr size_t featurePrintLength = 248;

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

// One detected face as the rules see it. The box is in normalised image coordinates (0 to 1)
// with the origin at the BOTTOM left, y upwards. Eye regions are normalised points inside the
// face box (origin bottom left as well); an absent region means the detector gave no landmark
// for that eye. "Left" is the eye on the left of the picture.
struct DetectedFace {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  std::optional<std::vector<Point>> leftEye;
  std::optional<std::vector<Point>> rightEye;
};

// The analysis of an upright image. Never fails: what cannot be computed keeps its default.
PhotoAnalysis analyze(const Bitmap& image);

// The counting rules over faces a detector already found, in the detector's order; the
// feature print is computed from the image as in analyze(image).
PhotoAnalysis analyze(const Bitmap& image, std::span<const DetectedFace> faces);

// The faces the frontal-face cascade finds, with eye regions from the eye cascade (see the
// source for how cascade hits become eye regions). Empty when the cascade files are missing.
std::vector<DetectedFace> detectFaces(const Bitmap& image);

// Whether a folder of OpenCV's Haar cascades with the face and eye cascades was found.
bool cascadesAvailable();

// A face found by the face cascade at `face` (pixels, origin top left, in an image of
// imageWidth × imageHeight) with the eye cascade's hits `eyes` (pixels, relative to the face
// rectangle's corner) turned into the rules' form. `searchedEyes` says whether the face was
// large enough for the eye cascade to be run on it; when it was not, the face has no eye
// regions at all.
struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};
DetectedFace faceFromCascade(const PixelRect& face, std::span<const PixelRect> eyes,
                             bool searchedEyes, int imageWidth, int imageHeight);

// Whether an eye region's points describe a closed eye: at least 4 points, spread horizontally,
// and at most 0.15 as high as wide.
bool eyeClosed(std::span<const Point> points);

// The sharpness measure: variance of the integer Laplacian of a 160-pixel-wide grey copy,
// divided by 255. 0 for an empty image.
double laplacianVariance(const Bitmap& image);

// The grey copy's size for an image: 160 columns and height × 160 ÷ max(width, 1) rows,
// truncated, at least 16.
struct GreySize {
  int width = 0;
  int height = 0;
};
GreySize laplacianSize(int width, int height);

// The feature print as numbers; absent for an empty image.
std::optional<std::vector<float>> featurePrint(const Bitmap& image);

// The stored form of a print (magic "ZnFP", revision and count as little-endian 32-bit
// integers, then the floats little-endian), and back. Parsing fails for another magic, a
// revision we don't compute, a length that isn't the revision's, or trailing bytes.
std::vector<uint8_t> archivePrint(std::span<const float> print);
std::optional<std::vector<float>> unarchivePrint(std::span<const uint8_t> bytes);

// How different two stored prints are: 0 for identical pictures, below 12 for frames of one
// burst, above it for different pictures. Absent when either doesn't parse (a revision other
// than ours included); 0 when the numbers give no finite distance.
std::optional<float> distance(std::span<const uint8_t> a, std::span<const uint8_t> b);

}  // namespace ZunCore::Analyzer
