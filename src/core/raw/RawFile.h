#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "raw/RawMeta.h"
#include "support/Bytes.h"
#include "support/ErrorText.h"

namespace ZunCore {

class MappedFile;

// The failure of reading a photo file, carrying the file's name. Its text form is the case
// name with the quoted name: unreadable("IMG_0001.CR3"); its words, for the photographer, say
// what is wrong with the file ("archivo incompleto o ilegible", "formato no compatible").
class RawFileError : public std::exception, public ErrorText::Worded {
 public:
  enum class Kind { unreadable, unsupported };

  RawFileError(Kind kind, std::string name);
  static RawFileError unreadable(const std::filesystem::path& file);
  static RawFileError unsupported(const std::filesystem::path& file);

  Kind kind() const { return kind_; }
  const std::string& name() const { return name_; }
  const std::string& text() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }
  std::string words() const override;
  bool operator==(const RawFileError& o) const { return kind_ == o.kind_ && name_ == o.name_; }

 private:
  Kind kind_;
  std::string name_;
  std::string text_;
};

// The one entry through which the system reads photo files: which extensions are camera
// raw files and which rendered images, a file's metadata without decoding pixels, and the
// bytes of one embedded JPEG. Stateless; any thread may call it.
namespace RawFile {

extern const std::set<std::string> extensions;          // "cr3", "cr2", "dng"
extern const std::set<std::string> renderedExtensions;  // "jpg", "jpeg", "heic", "heif", "hif", …

// The lower-cased extension without its dot.
std::string lowerExtension(const std::filesystem::path& file);
bool isRendered(const std::filesystem::path& file);
RawFormat format(const std::filesystem::path& file);

// Throws RawFileError, or std::filesystem::filesystem_error when a camera file cannot be read
// (missing, not a regular file: nothing here waits on a FIFO).
RawMeta readMeta(const std::filesystem::path& file);
// The same for a file already mapped. A file that shrinks while it is read is unreadable,
// never a fault.
RawMeta readMeta(const MappedFile& file);

// Whether a camera file's structure holds together as far as our own readers can tell, before
// LibRaw is given it: a box-structured file's (CR3) box tree as CR3Reader::wellFormed checks
// it, a TIFF-based file's (CR2, DNG) strips and tiles as TIFFRawReader::imageDataInFile does.
// Chosen by the bytes, as LibRaw chooses its parser: a file that starts with a TIFF byte order
// is TIFF-based, and fails when its header is not TIFF's; any other kind passes. A file that
// fails is damaged: cut short, or with sizes and offsets LibRaw would loop on or read past its
// end.
bool intact(const Bytes& file);

// The capture date a file itself records: its EXIF DateTimeOriginal and sub-seconds, empty
// when it records none. What is written about a photo elsewhere (an exported JPEG) takes its
// date from here: the record of a rendered file falls back on the TIFF DateTime or the file's
// modification time, which keep a session in order but say nothing of when the photo was
// taken. (A camera file's record holds only this date.) Throws as readMeta.
struct CaptureDate {
  std::string dateTimeOriginal;
  std::string subSec;
  bool operator==(const CaptureDate&) const = default;
};
CaptureDate recordedCaptureDate(const std::filesystem::path& file);

// The largest embedded JPEG read. A camera's full-size JPEG is a few tens of megabytes at
// most; a record naming more is damaged or hostile, and reading it would allocate whatever it
// names (a sparse file can make gigabytes out of nothing).
inline constexpr int64_t kMaxEmbeddedJPEGBytes = int64_t(64) << 20;

// Exactly `size` bytes from `offset`. A range that runs past the end of the file, or a
// negative one from a damaged stored record, is unreadable; one longer than
// kMaxEmbeddedJPEGBytes is refused with EFBIG (a std::filesystem::filesystem_error) before
// anything is allocated; file-system failures pass through. Rendered files are decoded from
// their path by ImageDecode::file, never read whole through here.
std::vector<uint8_t> jpegData(const std::filesystem::path& file, const JPEGLocation& at);
// The same into `into`, resized to the range's size (for a caller that reads one JPEG after
// another into one buffer: its capacity is kept, so no fresh memory is needed each time).
// Throws as above; `into` then holds nothing of use.
void jpegData(const std::filesystem::path& file, const JPEGLocation& at,
              std::vector<uint8_t>& into);

}  // namespace RawFile
}  // namespace ZunCore
