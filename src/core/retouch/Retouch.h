#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "edit/RetouchSpot.h"
#include "models/ModelRunner.h"
#include "raw/RawImage.h"
#include "support/Mat3.h"

namespace ZunCore {

// Object removal: spots of the mosaic filled by the inpainting network, or by a classical fill
// where the network is missing.
//
// A patch is a rectangle of mosaic samples: four little-endian signed 32-bit integers x, y, w,
// h (x and y counted from the frame's corner, margins included), then w × h little-endian
// 16-bit samples row by row. Stateless but for the network and lastError; any thread.
namespace Retouch {

ModelRunner& runner();
inline bool available() {
  return runner().available();
}
inline std::string lastError() {
  return runner().lastError();
}

// The side of the network's square picture.
inline constexpr int64_t kModelSide = 768;
// A stroke keeps at most this many points; a longer one is thinned evenly.
inline constexpr size_t kMaxPoints = 4096;

enum class Method { none, model, classical };

// The patch for one spot, made on the working mosaic `data` (laid out like raw.data, only
// read); none when the spot has no usable point, the network failed (lastError says why), the
// camera's colour matrix cannot be inverted or the photo is too small (lastError again). A
// model file that is found but does not load leaves the hole to the classical fill. `method`
// receives how the hole was filled; `settled`, for none, whether trying again on the same
// mosaic would give none again (false when the network or the memory failed).
std::optional<std::vector<uint8_t>> generate(const RawImage& raw, std::span<const uint16_t> data,
                                             const RetouchSpot& spot, int64_t iso,
                                             double noiseScale, bool neutralGrain,
                                             Method* method = nullptr, bool* settled = nullptr);

// Copies a valid patch into `mosaic` (raw.rawWidth × raw.rawHeight samples); false, the mosaic
// untouched, when the patch does not fit it or its length is not exactly 16 + 2·w·h.
bool blit(std::span<const uint8_t> patch, std::vector<uint16_t>& mosaic, const RawImage& raw);
// The same, but only the samples the spot's stroke weighs above zero: a patch kept from an
// earlier state of the mosaic then brings nothing of that state outside its own stroke.
bool blit(std::span<const uint8_t> patch, std::vector<uint16_t>& mosaic, const RawImage& raw,
          const RetouchSpot& spot);

// The matrix from white-balanced camera RGB to linear sRGB; none when the camera's matrix
// gives a singular or non-finite one.
std::optional<Mat3> camToSRGB(const RawImage& raw);

// The cached patch file of a spot: "<UUID>-<tag>.u16", or "<UUID>-<tag>-c.u16" for a patch of
// the classical fill. Empty when the tag holds anything but letters, digits and hyphens.
std::filesystem::path patchFile(const std::filesystem::path& folder, const RetouchSpot& spot,
                                const std::string& tag, bool classical);
// The empty file that records that the spot gave no patch on this mosaic: the patch's name
// ending in ".none" instead, so it is kept, and outdated, exactly like a patch.
std::filesystem::path noPatchFile(const std::filesystem::path& folder, const RetouchSpot& spot,
                                  const std::string& tag, bool classical);
// A cached patch's bytes, refused (none) when missing, unreadable or longer than any patch of
// this mosaic could be.
std::optional<std::vector<uint8_t>> readPatch(const std::filesystem::path& file,
                                              const RawImage& raw);
// Writes a patch in one piece; failures are ignored (the next preparation makes it again).
void writePatch(const std::filesystem::path& file, std::span<const uint8_t> patch);

// What became of one spot: the patch's length in bytes (0 when it was left out), how long it
// took, how it was filled and whether it came from the cache.
struct SpotReport {
  UUID id;
  size_t bytes = 0;
  double seconds = 0;
  Method method = Method::none;
  bool cached = false;
};

// Fills the spots in order into `working` (a copy of raw.data), each generated on the mosaic
// the spots before it left; patches are read from and written to `cacheDir` when given, under
// `cacheTag` (classical fills under cacheTag + "-c"). A cached patch is used only when it is of
// the method that would make it now; a spot recorded as giving no patch is skipped. Checks `stop`
// before each spot and returns false as soon as it says so; `report` gets one entry per spot
// handled. `mayWrite`, when given, is asked just before each patch is written (and its folder
// made): a fill takes seconds, and the photo's disk may meanwhile have become one that must
// not be written. Refused, the patch is simply not kept.
bool fillSpots(const RawImage& raw, std::vector<uint16_t>& working,
               const std::vector<RetouchSpot>& spots, int64_t iso, double noiseScale,
               bool neutralGrain, const std::optional<std::filesystem::path>& cacheDir,
               const std::string& cacheTag, const std::function<bool()>& stop = {},
               std::vector<SpotReport>* report = nullptr,
               const std::function<bool()>& mayWrite = {});

// `raw` with every spot filled in order, each on the mosaic the spots before it left, patches
// read from and written to `cacheDir` when given.
RawImage apply(const RawImage& raw, const std::vector<RetouchSpot>& spots, int64_t iso,
               double noiseScale, bool neutralGrain,
               const std::optional<std::filesystem::path>& cacheDir, const std::string& cacheTag);

}  // namespace Retouch

}  // namespace ZunCore
