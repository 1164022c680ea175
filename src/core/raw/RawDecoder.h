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
// libraw(-2, "Unsupported file format or not RAW file"), or noRaw.
class RawDecodeError : public std::exception, public ErrorText::Worded {
 public:
  enum class Kind { libraw, noRaw };

  static RawDecodeError libraw(int code, std::string message);
  static RawDecodeError noRaw();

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

// The 2×2 pattern of LibRaw's filter word, with the colour letters' second green as 3.
std::array<int, 4> cfaPattern(uint32_t filters, std::string_view cdesc);

}  // namespace RawDecoder
}  // namespace ZunCore
