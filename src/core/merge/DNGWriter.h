#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include <optional>

#include "raw/RawImage.h"
#include "support/Bitmap.h"

// Stores a merged sensor mosaic as a DNG 1.4 file: a little-endian TIFF whose IFD0 holds a
// small RGB thumbnail and the camera description, whose SubIFDs hold the raw mosaic and a JPEG
// preview, and whose Exif IFD holds the capture settings. Our camera-file reader and RAW
// decoder read these files back, so the layout is theirs as much as ours. Stateless; any
// thread may call it.
namespace ZunCore::DNGWriter {

// Why a DNG was not written, in words for the user. Every failure of `write` but a lack of
// memory is this type: arguments it refuses (a mosaic whose size lies, a file beyond classic
// TIFF's 32-bit offsets) and file-system failures, which also carry the system's code. When it
// is thrown, the destination is as it was and no temporary is left beside it.
class Error : public std::exception {
 public:
  explicit Error(std::string message, std::error_code code = {})
      : message_(std::move(message)), code_(code) {}
  const std::string& message() const { return message_; }
  std::error_code code() const { return code_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
  std::error_code code_;
};

// The descriptive fields of one output file; the merge fills it from the base frame.
struct Info {
  std::string make = "Canon";
  std::string model = "Canon EOS R5";
  int64_t orientation = 1;  // EXIF code; must fit 16 bits
  int64_t iso = 100;        // clamped to 0…65535
  double exposureTime = 0.01;
  double fNumber = 0;            // written only when above 0
  double focalLength = 0;        // millimetres, written only when above 0
  std::string dateTimeOriginal;  // "yyyy:MM:dd HH:mm:ss"; also DateTime; left out when empty
  std::string lensModel;         // left out when empty
  double baselineExposure = 0;   // EV
  std::string software = "Zunvera";

  bool operator==(const Info&) const = default;
};

using URational = std::pair<uint32_t, uint32_t>;  // numerator, denominator
using SRational = std::pair<int32_t, int32_t>;

struct Encoded {
  uint16_t type = 0;          // TIFF type code
  uint64_t count = 0;         // values; for ASCII the bytes with the terminating zero
  std::vector<uint8_t> data;  // little-endian
  bool operator==(const Encoded&) const = default;
};

// One tag value; the alternative fixes the TIFF type: BYTE, ASCII, SHORT, LONG, RATIONAL,
// SRATIONAL, or, for values copied from another file's directory, any type already encoded.
using V =
    std::variant<std::vector<uint8_t>, std::string, std::vector<uint16_t>, std::vector<uint32_t>,
                 std::vector<URational>, std::vector<SRational>, Encoded>;

inline V bytes(std::vector<uint8_t> v) {
  return V(std::move(v));
}
inline V ascii(std::string s) {
  return V(std::move(s));
}
inline V shorts(std::vector<uint16_t> v) {
  return V(std::move(v));
}
inline V longs(std::vector<uint32_t> v) {
  return V(std::move(v));
}
inline V rationals(std::vector<URational> v) {
  return V(std::move(v));
}
inline V srationals(std::vector<SRational> v) {
  return V(std::move(v));
}

struct Entry {
  uint16_t tag = 0;
  V v;
  bool operator==(const Entry&) const = default;
};

Encoded encode(const V& v);

// The directory of `entries` (sorted by tag) for the absolute file offset `offset`, followed
// by its out-of-line values, each padded to even length; the next-IFD field is zero. Throws
// Error when there are 65,536 entries or more, or an offset or count would not fit 32 bits.
std::vector<uint8_t> ifd(std::vector<Entry> entries, uint64_t offset);

// value × den rounded half away from zero, clamped to 0…4,000,000,000 (`rat`) or
// ±2,000,000,000 (`srat`); NaN counts as 0. The denominator is returned unchanged.
URational rat(double value, uint32_t den);
SRational srat(double value, int32_t den);

// Writes the whole file, or throws Error and leaves the destination as it was. The file is
// assembled in memory and moved into place from a temporary beside it, after an fsync.
//  - mosaic: width × height samples in row order, no margins;
//  - cfa: four colour indices (0 red, 1 green, 2 blue, 3 second green) of the top-left,
//    top-right, bottom-left and bottom-right cell;
//  - black: four levels indexed by colour index; white: the white level (≥ 0, fits 32 bits);
//  - camXYZ: the XYZ-to-camera matrix, three rows; neutral: the as-shot neutral;
//  - preview: the same scene, unrotated, or null. It becomes the JPEG preview and the
//    thumbnail; one that cannot be encoded or drawn is left out silently.
void write(const std::filesystem::path& path, std::span<const uint16_t> mosaic, int64_t width,
           int64_t height, std::span<const int> cfa, std::span<const float> black, float white,
           std::span<const std::array<float, 3>> camXYZ, const std::array<float, 3>& neutral,
           const Bitmap* preview, const Info& info = {});

// The same for a file that must not replace another: it takes candidate(0), or when a file is
// there by the moment of the move candidate(1), and so on (all in one folder), and returns the
// name it took. An empty candidate gives up with an Error whose code is EEXIST.
std::filesystem::path writeNew(const std::function<std::filesystem::path(int attempt)>& candidate,
                               std::span<const uint16_t> mosaic, int64_t width, int64_t height,
                               std::span<const int> cfa, std::span<const float> black, float white,
                               std::span<const std::array<float, 3>> camXYZ,
                               const std::array<float, 3>& neutral, const Bitmap* preview,
                               const Info& info = {});

// A small display-ready sRGB picture of a mosaic, made on the CPU for the preview stored in a
// merged file and for the frames registration looks at: one 2×2 cell read per output pixel
// (decimation, no demosaic), the camera's white balance and colour matrix, and a gain that
// puts the 99th-percentile channel at 0.85 of full scale (at most 32×). The side is at most
// `maxSide` cells before any turn; `oriented` turns it upright by the mosaic's `flip`.
// Nothing when a side would be under 9 pixels, when the mosaic's geometry does not fit its
// samples, when its white is not above a black it uses, or when its colour matrix is unusable.
std::optional<Bitmap> quickPreview(const RawImage& raw, int64_t maxSide, bool oriented = false);

}  // namespace ZunCore::DNGWriter
