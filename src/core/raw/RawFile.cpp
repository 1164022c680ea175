/*
 * Turns a photo's path or mapping into a metadata record, and copies an embedded JPEG's bytes out
 * of the file. The extension chooses the route: rendered files go through RenderedMeta and their
 * own EXIF block, camera files through the CR3 or TIFF reader. Both routes parse a memory mapping,
 * which is asked afterwards whether it was damaged; if so, the parsed result is thrown away. The
 * jpegData pair takes a location such as those a record carries, and uses ordinary file reads
 * instead of a mapping.
 */
#include "raw/RawFile.h"

#include <sys/stat.h>

#include <ctime>

#include "raw/CR2.h"
#include "raw/CR3.h"
#include "raw/CanonMakerNote.h"
#include "raw/RenderedMeta.h"
#include "raw/TIFF.h"
#include "support/InputFile.h"
#include "support/MappedFile.h"
#include "support/Paths.h"
#include "support/Regex.h"

namespace ZunCore {

// The text is built from name_, since the parameter has been moved from by then; name_ must
// therefore stay declared before text_. An unreadable a.cr3 gives unreadable("a.cr3").
RawFileError::RawFileError(Kind kind, std::string name)
    : kind_(kind),
      name_(std::move(name)),
      text_(std::string(kind == Kind::unreadable ? "unreadable" : "unsupported") + "(\"" + name_ +
            "\")") {}

std::string RawFileError::words() const {
  return kind_ == Kind::unsupported ? "formato no compatible" : "archivo incompleto o ilegible";
}

RawFileError RawFileError::unreadable(const std::filesystem::path& file) {
  return RawFileError(Kind::unreadable, file.filename().string());
}

RawFileError RawFileError::unsupported(const std::filesystem::path& file) {
  return RawFileError(Kind::unsupported, file.filename().string());
}

namespace RawFile {

// Lower case and without the dot. A new camera extension also needs a case in format and a kind
// that isCamera accepts, or readMeta refuses it as unsupported.
const std::set<std::string> extensions = {"cr3", "cr2", "dng"};
// "hif" is the HEIF of Canon's bodies.
const std::set<std::string> renderedExtensions = {"jpg", "jpeg", "heic", "heif",
                                                  "hif", "png",  "tif",  "tiff"};

std::string lowerExtension(const std::filesystem::path& file) {
  return Paths::lowerExtension(file);
}

bool isRendered(const std::filesystem::path& file) {
  return renderedExtensions.count(lowerExtension(file)) > 0;
}

// Rendered types besides JPEG come out as other, so isRendered has to be asked before this result
// is used to refuse a file.
RawFormat format(const std::filesystem::path& file) {
  const std::string ext = lowerExtension(file);
  if (ext == "cr3") return RawFormat::cr3;
  if (ext == "cr2") return RawFormat::cr2;
  if (ext == "dng") return RawFormat::dng;
  if (ext == "jpg" || ext == "jpeg") return RawFormat::jpeg;
  return RawFormat::other;
}

// Goes by content, not extension: an ISO media file has "ftyp" at byte 4, after its first box's
// size. Everything else is checked as TIFF.
bool intact(const Bytes& file) {
  if (file.isFourcc(4, "ftyp")) return CR3Reader::wellFormed(file);
  return TIFFRawReader::imageDataInFile(file);
}

namespace {

// Writes the time the way EXIF does, as in "2024:05:01 09:30:00", so it can stand in for a
// recorded date. Empty when the time cannot be converted.
std::string localDateText(std::time_t t) {
  std::tm tm{};
  if (!localtime_r(&t, &tm)) return "";
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y:%m:%d %H:%M:%S", &tm);
  return buf;
}

// A Canon camera's JPEG or HEIF keeps the same maker note as its RAW files: the lens's focal
// range, the body serial, the AF points. A container that turns its pixels itself (HEIF) gives
// no EXIF orientation to place the AF frame by, so its points are left out.
void applyMakerNote(const TIFF& tiff, const TIFF::Directory& exif, bool upright, RawMeta& m) {
  const TIFFEntry* note = exif.find(37500);
  // The make must already be in the record, so this runs after the main directory has been read.
  if (!note || !m.make.starts_with("Canon")) return;
  CanonMakerNote::apply(tiff, note->valueOffset, m, note->size);
  if (upright) m.af.reset();
}

// The rendered-file record: what the platform's image-properties reader would report, read
// from the file's own EXIF block and the decoder's header. Every failure is `unreadable`.
RawMeta renderedMeta(const MappedFile& mapped) {
  const std::filesystem::path& file = mapped.path();
  const Bytes bytes(mapped.bytes());
  const auto props = RenderedMeta::read(bytes);
  if (!props) throw RawFileError::unreadable(file);

  RawMeta m;
  m.format = RawFormat::jpeg;
  m.width = props->width;
  m.height = props->height;

  std::string dateTime;
  if (props->exifBase) {
    // The EXIF block lies either in a separate copy or in the file itself, and exifBase counts
    // from the start of whichever is used. The view borrows the copy's memory, so props must
    // outlive it.
    const Bytes exifBytes =
        props->exifCopy.empty() ? bytes : Bytes(props->exifCopy.data(), props->exifCopy.size());
    if (auto tiff = TIFF::make(exifBytes, *props->exifBase)) {
      // A TIFF header keeps the offset of its first directory at byte 4. This read counts from the
      // start of the buffer, hence the added base. An unreadable offset gives an empty directory,
      // and the fields stay blank.
      const auto first = exifBytes.u32(*props->exifBase + 4, tiff->le());
      const TIFF::Directory ifd0 = first ? tiff->ifd(*first) : TIFF::Directory{};
      m.make = tiff->text(ifd0.find(271)).value_or("");
      m.model = tiff->text(ifd0.find(272)).value_or("");
      dateTime = tiff->text(ifd0.find(306)).value_or("");
      // An upright container has already turned its pixels; taking the tag as well would turn the
      // picture twice.
      if (auto o = tiff->u32(ifd0.find(274)); o && !props->upright) {
        // Mirrored orientations are shown unmirrored.
        if (*o == 1 || *o == 3 || *o == 6 || *o == 8) m.orientation = *o;
      }
      if (auto exifOffset = tiff->u32(ifd0.find(34665))) {
        const TIFF::Directory exif = tiff->ifd(*exifOffset);
        if (auto iso = tiff->u32s(exif.find(34855)); !iso.empty()) m.iso = iso.front();
        auto firstRational = [&](uint16_t tag) -> std::optional<double> {
          auto list = tiff->rationals(exif.find(tag));
          return list.empty() ? std::nullopt : std::optional<double>(list.front());
        };
        m.exposureTime = firstRational(33434);
        m.fNumber = firstRational(33437);
        m.focalLength = firstRational(37386);
        m.lensModel = tiff->text(exif.find(42036)).value_or("");
        m.subSec = tiff->text(exif.find(37521)).value_or("");
        // The time of capture replaces the main directory's date, which may only say when the file
        // was last changed.
        if (auto original = tiff->text(exif.find(36867))) dateTime = *original;
        applyMakerNote(*tiff, exif, props->upright, m);
      }
    }
  }
  struct stat st {};
  // With no date in the EXIF, the file's modification time is used; renderedCaptureDate has no
  // such fallback.
  if (dateTime.empty() && ::stat(file.c_str(), &st) == 0) dateTime = localDateText(st.st_mtime);
  m.dateTimeOriginal = dateTime;

  // A rendered file is its own preview and full picture: the range starts at 0 and spans the whole
  // file.
  const JPEGLocation whole{0, static_cast<int64_t>(mapped.size()), m.width, m.height};
  m.preview = whole;
  m.full = whole;
  return m;
}

// DateTimeOriginal and SubSecTimeOriginal of a rendered file's EXIF directory.
CaptureDate renderedCaptureDate(const MappedFile& mapped) {
  const Bytes bytes(mapped.bytes());
  const auto props = RenderedMeta::read(bytes);
  if (!props) throw RawFileError::unreadable(mapped.path());
  CaptureDate date;
  if (!props->exifBase) return date;
  const Bytes exifBytes =
      props->exifCopy.empty() ? bytes : Bytes(props->exifCopy.data(), props->exifCopy.size());
  const auto tiff = TIFF::make(exifBytes, *props->exifBase);
  if (!tiff) return date;
  const auto first = exifBytes.u32(*props->exifBase + 4, tiff->le());
  const TIFF::Directory ifd0 = first ? tiff->ifd(*first) : TIFF::Directory{};
  const auto exifOffset = tiff->u32(ifd0.find(34665));
  if (!exifOffset) return date;
  const TIFF::Directory exif = tiff->ifd(*exifOffset);
  date.dateTimeOriginal = tiff->text(exif.find(36867)).value_or("");
  // A fraction of a second means nothing without its date, so it is read only when there is one.
  if (!date.dateTimeOriginal.empty()) date.subSec = tiff->text(exif.find(37521)).value_or("");
  return date;
}

RawMeta cameraMeta(const MappedFile& mapped, RawFormat kind) {
  const std::filesystem::path& file = mapped.path();
  const Bytes bytes(mapped.bytes());
  std::optional<RawMeta> meta;
  try {
    meta = kind == RawFormat::cr3 ? CR3Reader::read(bytes, bytes.size())
                                  : TIFFRawReader::read(bytes, kind);
  } catch (const RegexError&) {
    // The matcher gave up on the embedded XMP packet: its rating is unknown, not absent.
    throw RawFileError::unreadable(file);
  }
  // Asked before the missing record is: a file that failed under the reader may yield nothing, and
  // must count as unreadable, not unsupported.
  if (mapped.damaged()) throw RawFileError::unreadable(file);
  if (!meta) throw RawFileError::unsupported(file);
  // Between CR2 and DNG the extension has the last word over the reader; a record of another
  // format keeps its own.
  if (meta->format == RawFormat::cr2 || meta->format == RawFormat::dng) meta->format = kind;
  return *meta;
}

bool isCamera(RawFormat kind) {
  return kind == RawFormat::cr2 || kind == RawFormat::dng || kind == RawFormat::cr3;
}

}  // namespace

// A rendered file that cannot be mapped becomes unreadable, while a camera file's mapping error
// passes through unchanged.
RawMeta readMeta(const std::filesystem::path& file) {
  if (isRendered(file)) {
    std::unique_ptr<MappedFile> mapped;
    try {
      mapped = std::make_unique<MappedFile>(file);
    } catch (const std::exception&) {
      throw RawFileError::unreadable(file);
    }
    return readMeta(*mapped);
  }
  // Refused by extension before the file is opened.
  if (!isCamera(format(file))) throw RawFileError::unsupported(file);
  const MappedFile mapped(file);
  return readMeta(mapped);
}

RawMeta readMeta(const MappedFile& mapped) {
  const std::filesystem::path& file = mapped.path();
  if (isRendered(file)) {
    RawMeta meta;
    try {
      meta = renderedMeta(mapped);
    } catch (const RegexError&) {
      throw RawFileError::unreadable(file);
    }
    if (mapped.damaged()) throw RawFileError::unreadable(file);
    return meta;
  }
  const RawFormat kind = format(file);
  if (!isCamera(kind)) throw RawFileError::unsupported(file);
  return cameraMeta(mapped, kind);
}

// For camera files the whole record is read, and the fraction is dropped when there is no date.
CaptureDate recordedCaptureDate(const std::filesystem::path& file) {
  if (!isRendered(file)) {
    const RawMeta meta = readMeta(file);
    if (meta.dateTimeOriginal.empty()) return {};
    return {meta.dateTimeOriginal, meta.subSec};
  }
  std::unique_ptr<MappedFile> mapped;
  try {
    mapped = std::make_unique<MappedFile>(file);
  } catch (const std::exception&) {
    throw RawFileError::unreadable(file);
  }
  CaptureDate date;
  try {
    date = renderedCaptureDate(*mapped);
  } catch (const RegexError&) {
    throw RawFileError::unreadable(file);
  }
  if (mapped->damaged()) throw RawFileError::unreadable(file);
  return date;
}

std::vector<uint8_t> jpegData(const std::filesystem::path& file, const JPEGLocation& at) {
  std::vector<uint8_t> data;
  jpegData(file, at, data);
  return data;
}

// Fills the caller's buffer, replacing its contents. A range that fails the checks leaves it
// untouched, but after a failed read it is already resized and its bytes must not be used.
void jpegData(const std::filesystem::path& file, const JPEGLocation& at,
              std::vector<uint8_t>& into) {
  if (at.offset < 0 || at.size < 0) throw RawFileError::unreadable(file);
  const InputFile in(file);
  // Checked before allocating: a damaged record must not make us reserve gigabytes.
  const auto size = static_cast<int64_t>(in.size());
  // Subtracting avoids the overflow that offset + size could cause, and the test before it keeps
  // the difference from going negative. In a file of 1000 bytes, offset 900 with size 200 is
  // refused, as 200 > 100.
  if (at.size == 0 || at.offset > size || at.size > size - at.offset) {
    throw RawFileError::unreadable(file);
  }
  // In the file, but more than a camera writes: the file is as large as its record claims
  // (perhaps sparse), and the record is still not to be trusted with the memory.
  if (at.size > kMaxEmbeddedJPEGBytes) {
    throw std::filesystem::filesystem_error("read", file,
                                            std::make_error_code(std::errc::file_too_large));
  }
  into.resize(static_cast<size_t>(at.size));
  try {
    in.readAt(static_cast<uint64_t>(at.offset), into.data(), into.size());
  } catch (const std::filesystem::filesystem_error&) {
    // The file ended before the range did: it shrank after it was opened.
    struct stat st {};
    // Measures the open descriptor, not the path, which may name another file by now. The sum
    // cannot overflow, since the range fitted the size read earlier. Other read errors are passed
    // on as they are.
    if (::fstat(in.fd(), &st) == 0 && st.st_size < at.offset + at.size) {
      throw RawFileError::unreadable(file);
    }
    throw;
  }
}

}  // namespace RawFile
}  // namespace ZunCore
