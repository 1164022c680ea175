#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace ZunCore {

// Evening out the brightness of a series: how bright a small render of a photo reads, and the
// exposure that brings a photo to a reference's brightness. Both renders of a comparison are
// made with exposure 0, and the measure is in stops, so the difference of two measures reads
// directly as the exposure to add. Pure functions; any thread.
namespace ExposureMatch {

// What a render has no reading for: every pixel of its centre too dark or too close to white.
inline constexpr double kUnmeasured = -10;
// The longer side of the renders compared: the measure needs the picture's tones, not detail.
inline constexpr int kMaxPixel = 480;
// The exposure the match sets stays within this many stops either way.
inline constexpr double kLimit = 5;

// The mean log2 luminance of an 8-bit sRGB picture (four bytes a pixel, red first, rows
// `stride` bytes apart): every second pixel of every second row of the central 60 % × 60 %
// window, leaving out deep shadows and near-white highlights (linear Y ≤ 0.002 or ≥ 0.9), which
// say nothing about exposure. kUnmeasured when no pixel is left, the window is empty, or the
// sizes do not fit `pixels`.
double meanL(std::span<const uint8_t> pixels, int64_t width, int64_t height, size_t stride);

// Whether a measure read anything: false for kUnmeasured.
bool measured(double measure);

// The exposure that gives a photo measuring `target` the brightness of a reference measuring
// `reference` at its own exposure `referenceExposure`: in steps of 0.05 stop (halves away from
// zero), within ±kLimit. None when either measure is kUnmeasured: a black or clipped picture
// says nothing about how far off it is.
std::optional<double> newExposure(double referenceExposure, double reference, double target);

}  // namespace ExposureMatch
}  // namespace ZunCore
