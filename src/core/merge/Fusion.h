#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "merge/DNGWriter.h"
#include "merge/FusionFailure.h"
#include "raw/RawMeta.h"

// Turns a list of camera files into one new DNG beside the first: an exposure bracket fused
// into a wider range, or overlapping frames stitched into a panorama. Each job is one
// synchronous call that reads and decodes every input, merges, and writes the result under a
// name no other file holds. Stateless; any thread may call it.
namespace ZunCore::Fusion {

struct Output {
  std::filesystem::path url;  // the DNG written
  double evOffset = 0;        // HDR: the exposure to apply to the new file; panorama: 0
  std::string summary;        // one line for the status line and the log
  // Panorama only: x, y, width, height of the fully covered area, in fractions of the upright
  // picture; absent when nothing needs cutting.
  std::optional<std::array<double, 4>> crop;
};

// Receives display texts on the calling thread.
using Progress = std::function<void(const std::string&)>;

// Only camera mosaics are merged: a rendered file (JPEG, HEIC, PNG, TIFF) or a linear DNG is
// refused by name before anything is merged. Refusals, and files that cannot be read or
// decoded ("No pude leer «IMG_0003.CR2»: …"), are Failures; a DNGWriter::Error passes through.
// Without `to` the name is chosen by freeURL and reserved when the file moves into place: a file
// that appears there meanwhile is kept and the next number taken. With `to` that file is replaced.
// A refusal writes nothing.
Output hdr(const std::vector<std::filesystem::path>& files,
           const std::optional<std::filesystem::path>& to = {}, const Progress& progress = {});
Output panorama(const std::vector<std::filesystem::path>& files,
                const std::optional<std::filesystem::path>& to = {}, double maxMegapixels = 60,
                const Progress& progress = {});

// stem-suffix.dng beside `base`, or stem-suffix-n.dng with the first n from 2 that no file
// holds. Only chosen, not reserved.
std::filesystem::path freeURL(const std::filesystem::path& base, const std::string& suffix);

// The output's descriptive tags from an input's metadata; `exposureTime` overrides its own.
DNGWriter::Info info(const RawMeta& meta, std::optional<double> exposureTime = {});

// A rectangle [x, y, w, h] in fractions of a mosaic turned upright by its flip code (3, 5 or
// 6; any other leaves it as it is).
std::array<double, 4> oriented(const std::array<double, 4>& rect, int flip);

}  // namespace ZunCore::Fusion
