#pragma once

#include <cstddef>
#include <cstdint>

#include <opencv2/core.hpp>

// OpenCV's PNG and TIFF decoders, loaded the first time a PNG or TIFF is decoded. The codecs
// library brings some 130 others with it (GDAL, HDF5, Poppler…), whose loading took 0.15 s
// from the start of every process, the camera-raw ones that never see a PNG included; here
// they live in a module of their own, opened on demand.
namespace ZunCore::ImageCodecs {

// cv::imdecode of `size` bytes with `flags`; an empty matrix when the bytes do not decode or
// the module cannot be loaded (the reason is logged once).
cv::Mat decode(const uint8_t* bytes, size_t size, int flags);

}  // namespace ZunCore::ImageCodecs
