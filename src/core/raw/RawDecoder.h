#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "raw/RawImage.h"
#include "support/ErrorText.h"

namespace ZunCore {

class MappedFile;

// Why a photo could not be decoded. Its text form names the case with its values:
// libraw(-2, "Unsupported file format or not RAW file"), noRaw, noColour (a camera file
// without a colour matrix that can convert its colours: every picture of it would be empty),
// or noRange (a white level not above the black level: every picture of it would be flat).
class RawDecodeError : public std::exception, public ErrorText::Worded {
 public:
  enum class Kind { libraw, noRaw, noColour, noRange };

  static RawDecodeError libraw(int code, std::string message);
  static RawDecodeError noRaw();
  static RawDecodeError noColour();
  // Levels that leave no range for light; `words` says how, when the white level is not simply
  // at or below the black one.
  static RawDecodeError noRange(std::string words = {});

  Kind kind() const { return kind_; }
  int code() const { return code_; }
  const std::string& message() const { return message_; }
  const std::string& text() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }
  // LibRaw's cases in the photographer's words (its own message is English and technical).
  std::string words() const override;

 private:
  RawDecodeError(Kind kind, int code, std::string message);
  Kind kind_;
  int code_;
  std::string message_;
  std::string text_;
};

namespace RawDecoder {

// Where the time of one decode went, for the benchmark.
struct Timing {
  double unpack = 0;     // LibRaw's open and unpack, or the image decoder's work
  double copy = 0;       // building the RawImage from what the decoder gave
  double hotPixels = 0;  // the hot-pixel pass
};

// The only place where a photo's pixels are decoded. Rendered files (JPEG, HEIC, PNG, TIFF)
// become a mosaic of twice their size in linear sRGB; camera files give LibRaw's mosaic (hot
// pixels cleaned), or, when LibRaw has none (linear DNGs), its linear camera-RGB rendering laid
// out the same way. Each call uses its own LibRaw processor, so decodes may run on several
// threads at once. Throws RawDecodeError.
//
// A camera file reaches LibRaw only when RawFile::intact finds it whole, and LibRaw is given
// up on after libRawSeconds or once it has read the file many times over: a damaged file fails
// as unreadable (LibRaw's input/output error) in seconds at most, never holding a core.
std::shared_ptr<RawImage> decode(const std::filesystem::path& file, Timing* timing = nullptr);
// The same for a file already mapped (its path's extension chooses the decoder). A file that
// shrinks while it is decoded fails as unreadable (LibRaw's input/output error, or noRaw for a
// rendered file), never with a fault.
std::shared_ptr<RawImage> decode(const MappedFile& file, Timing* timing = nullptr);

// Work that does not need the pixels, run while LibRaw unpacks a camera file (one thread,
// most of a decode): called once on the calling thread, while another thread unpacks, with
// what LibRaw knows on opening the file: the sizes (raw and active, margins), the model and
// the orientation; no samples, and no levels or colour data, which the unpack may still
// change. The decode returns when both are done. Not called for rendered files or files
// LibRaw cannot open. What it throws is thrown on once the unpack has finished.
using WhileUnpacking = std::function<void(const RawImage& header)>;
std::shared_ptr<RawImage> decode(const std::filesystem::path& file, Timing* timing,
                                 const WhileUnpacking& beside);
std::shared_ptr<RawImage> decode(const MappedFile& file, Timing* timing,
                                 const WhileUnpacking& beside);

// How much of a camera file's resolution a decode keeps.
enum class Size {
  full,
  // Half the width and height, a quarter of the samples: each 2×2 block of the mosaic's
  // colour pattern is the mean of the four blocks it stands for, and a linear DNG's picture is
  // halved the same way. For pictures shown far smaller than the photo (thumbnails): the
  // engine's camera image of it is a quarter of the photo's on each side. A mosaic whose
  // pattern does not repeat every two rows and columns (X-Trans) stays whole, as do rendered
  // files.
  half,
};
std::shared_ptr<RawImage> decode(const std::filesystem::path& file, Size size);

// How long LibRaw may work on a file of `bytes` before the decode gives up on it as damaged
// (its input/output error): a few seconds more than the largest files take on a busy machine.
// Files LibRaw loops on are mostly stopped sooner, once it has read far more than they hold.
double libRawSeconds(int64_t bytes);

// The 2×2 pattern of LibRaw's filter word, with the colour letters' second green as 3.
std::array<int, 4> cfaPattern(uint32_t filters, std::string_view cdesc);

using Matrix = std::array<std::array<float, 3>, 3>;

// Whether a colour matrix (XYZ to camera colour) can convert a photo's colours: every value
// finite, the matrix far from singular, and daylight's white (D65) positive in every camera
// colour. A damaged or unknown camera file can come with none (all zeros): a camera file
// whose matrix is not usable is refused (noColour), since every render of it would be empty.
bool usableMatrix(const Matrix& camXYZ);

// The as-shot multipliers a decode carries (red, green, blue, second green). The camera's
// own when red, green and blue are positive finite numbers; otherwise they count as missing
// (a file whose maker is damaged gives [0, 1, 0, 0], which balances every picture to black)
// and daylight's stand in: those that make D65 white neutral under `camXYZ`, green 1, or 1 for
// all without a usable matrix. A second green that is not a positive finite number is 0, the
// first green's (as LibRaw leaves it when the camera gives none).
std::array<float, 4> asShotMultipliers(const std::array<float, 4>& camMul, const Matrix& camXYZ);

}  // namespace RawDecoder
}  // namespace ZunCore
