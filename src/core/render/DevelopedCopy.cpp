#include "render/DevelopedCopy.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "merge/DNGWriter.h"
#include "raw/RenderedMeta.h"
#include "raw/TIFF.h"
#include "support/AtomicFile.h"
#include "support/MappedFile.h"

namespace ZunCore::DevelopedCopy {

namespace fs = std::filesystem;

namespace {

// Tags of the first directory that describe the photo rather than how its pixels are stored.
constexpr uint16_t kDescriptive[] = {
    269,    // DocumentName
    270,    // ImageDescription
    271,    // Make
    272,    // Model
    282,    // XResolution
    283,    // YResolution
    296,    // ResolutionUnit
    305,    // Software
    306,    // DateTime
    315,    // Artist
    316,    // HostComputer
    318,    // WhitePoint
    319,    // PrimaryChromaticities
    33432,  // Copyright
};
constexpr uint16_t kOrientation = 274;
constexpr uint16_t kYCbCrPositioning = 531;
constexpr uint16_t kExifIFD = 34665;
constexpr uint16_t kGPSIFD = 34853;
constexpr uint16_t kMakerNote = 37500;
constexpr uint16_t kColorSpace = 40961;
constexpr uint16_t kPixelXDimension = 40962;
constexpr uint16_t kPixelYDimension = 40963;
constexpr uint16_t kInteropIFD = 40965;
constexpr uint16_t kPadding = 0xEA1C;  // a writer's reserve for later edits: empty bytes
// No standard EXIF or GPS value comes near this; what does is a vendor's blob.
constexpr int64_t kMaxValueBytes = 4096;

// The values of an entry as little-endian data of the same type; none for types that are
// offsets (IFD) or unknown, and for values that are not in the block.
std::optional<DNGWriter::Encoded> copied(const TIFF& tiff, const TIFFEntry& e) {
  if (e.type < 1 || e.type > 12 || e.size > kMaxValueBytes) return std::nullopt;
  auto data = tiff.raw(&e);
  if (!data) return std::nullopt;
  // A rational is two 32-bit halves, each in the file's byte order.
  const size_t unit = e.type == 5 || e.type == 10 ? 4 : size_t(TIFF::typeSize(e.type));
  if (!tiff.le() && unit > 1) {
    for (size_t at = 0; at + unit <= data->size(); at += unit) {
      std::reverse(data->begin() + std::ptrdiff_t(at), data->begin() + std::ptrdiff_t(at + unit));
    }
  }
  return DNGWriter::Encoded{e.type, uint64_t(e.count), std::move(*data)};
}

std::vector<DNGWriter::Entry> entriesOf(const TIFF& tiff, const TIFF::Directory& dir,
                                        bool (*keep)(uint16_t tag)) {
  std::vector<DNGWriter::Entry> out;
  for (const TIFFEntry& e : dir.entries) {
    if (!keep(e.tag)) continue;
    if (auto value = copied(tiff, e)) out.push_back({e.tag, std::move(*value)});
  }
  return out;
}

bool descriptive(uint16_t tag) {
  return std::find(std::begin(kDescriptive), std::end(kDescriptive), tag) != std::end(kDescriptive);
}
bool exifField(uint16_t tag) {
  return tag != kMakerNote && tag != kInteropIFD && tag != kPadding && tag != kColorSpace &&
         tag != kPixelXDimension && tag != kPixelYDimension;
}
bool gpsField(uint16_t) {
  return true;
}

std::optional<TIFF::Directory> directoryAt(const TIFF& tiff, const TIFF::Directory& parent,
                                           uint16_t pointer) {
  const auto at = tiff.u32(parent.find(pointer));
  if (!at) return std::nullopt;
  TIFF::Directory dir = tiff.ifd(*at);
  if (dir.empty()) return std::nullopt;
  return dir;
}

// The block: header, first directory, then the EXIF and GPS directories it points at. Each
// directory's size does not depend on the offsets in it, so the first is laid out once with
// placeholders to learn where the others begin.
std::vector<uint8_t> assemble(std::vector<DNGWriter::Entry> first,
                              const std::vector<DNGWriter::Entry>& exif,
                              const std::vector<DNGWriter::Entry>& gps) {
  const auto withPointers = [&](uint32_t exifAt, uint32_t gpsAt) {
    std::vector<DNGWriter::Entry> entries = first;
    entries.push_back({kExifIFD, DNGWriter::longs({exifAt})});
    if (!gps.empty()) entries.push_back({kGPSIFD, DNGWriter::longs({gpsAt})});
    return DNGWriter::ifd(std::move(entries), 8);
  };
  const uint64_t exifAt = 8 + withPointers(0, 0).size();
  const std::vector<uint8_t> exifDir = DNGWriter::ifd(exif, exifAt);
  const uint64_t gpsAt = exifAt + exifDir.size();
  std::vector<uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
  const std::vector<uint8_t> firstDir = withPointers(uint32_t(exifAt), uint32_t(gpsAt));
  out.insert(out.end(), firstDir.begin(), firstDir.end());
  out.insert(out.end(), exifDir.begin(), exifDir.end());
  if (!gps.empty()) {
    const std::vector<uint8_t> gpsDir = DNGWriter::ifd(gps, gpsAt);
    out.insert(out.end(), gpsDir.begin(), gpsDir.end());
  }
  return out;
}

}  // namespace

fs::path url(const fs::path& photo) {
  return photo.parent_path() / ".zunvera" / "revelados" / (photo.filename().string() + ".jpg");
}

std::vector<uint8_t> exif(const fs::path& photo, int64_t width, int64_t height) {
  try {
    const MappedFile file(photo);
    const Bytes bytes(file.bytes());
    const auto props = RenderedMeta::read(bytes);
    if (!props || (!props->exifBase && props->exifCopy.empty())) return {};
    // A HEIF's block is copied out of its item; the others lie in the file.
    const Bytes block = props->exifCopy.empty() ? bytes : Bytes(props->exifCopy);
    const auto tiff = TIFF::make(block, props->exifCopy.empty() ? *props->exifBase : 0);
    if (!tiff) return {};
    const auto firstAt = block.u32(tiff->base() + 4, tiff->le());
    if (!firstAt) return {};
    const TIFF::Directory first = tiff->ifd(*firstAt);

    std::vector<DNGWriter::Entry> top = entriesOf(*tiff, first, descriptive);
    // Upright, and chroma sited as every JPEG encoder here writes it (centred).
    top.push_back({kOrientation, DNGWriter::shorts({1})});
    top.push_back({kYCbCrPositioning, DNGWriter::shorts({1})});
    std::vector<DNGWriter::Entry> exifEntries, gps;
    if (const auto dir = directoryAt(*tiff, first, kExifIFD)) {
      exifEntries = entriesOf(*tiff, *dir, exifField);
    }
    if (const auto dir = directoryAt(*tiff, first, kGPSIFD)) gps = entriesOf(*tiff, *dir, gpsField);
    const auto clamp32 = [](int64_t v) { return uint32_t(std::clamp<int64_t>(v, 0, UINT32_MAX)); };
    // The copy's own: sRGB, whatever the photo's colour space was, and its pixel size.
    exifEntries.push_back({kColorSpace, DNGWriter::shorts({1})});
    exifEntries.push_back({kPixelXDimension, DNGWriter::longs({clamp32(width)})});
    exifEntries.push_back({kPixelYDimension, DNGWriter::longs({clamp32(height)})});
    if (file.damaged()) return {};

    std::vector<uint8_t> out = assemble(std::move(top), exifEntries, gps);
    if (out.size() > ImageEncode::kMaxExifBytes) return {};
    return out;
  } catch (const std::exception&) {
    return {};
  }
}

bool write(const fs::path& photo, const ImageEncode::Pixels& picture) {
  const std::vector<uint8_t> jpeg =
      ImageEncode::jpeg(picture, kQuality, exif(photo, picture.width, picture.height));
  if (jpeg.empty()) return false;
  const fs::path copy = url(photo);
  std::error_code ec;
  fs::create_directories(copy.parent_path(), ec);
  try {
    writeFileAtomically(copy,
                        std::string_view(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()),
                        ".tmp-" + copy.filename().string());
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

void remove(const fs::path& photo) {
  std::error_code ec;
  fs::remove(url(photo), ec);
}

}  // namespace ZunCore::DevelopedCopy
