#include "DamagedRaws.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "BoxBuilder.h"
#include "Fixtures.h"
#include "ScannedJpeg.h"
#include "TestDng.h"
#include "raw/TIFF.h"
#include "support/Bytes.h"

namespace zuntest {
namespace {

// A CR3 as LibRaw reads it, up to its Canon box: the file type and "moov" holding that box.
ByteVec cr3With(const ByteVec& inCanonBox, const ByteVec& after = {}) {
  const ByteVec ftyp = box("ftyp", cat({text("crx "), be32(1), text("crx isom")}));
  return cat({ftyp, box("moov", box("uuid", cat({kCanonUUID, inCanonBox}))), after});
}

// The main image's directory of a TIFF-based file: the first of IFD0 and its sub-directories
// whose NewSubfileType is 0.
std::optional<ZunCore::TIFF::Directory> mainImage(const std::vector<uint8_t>& file) {
  const ZunCore::Bytes b(file.data(), file.size());
  const auto tiff = ZunCore::TIFF::make(b, 0);
  if (!tiff) return std::nullopt;
  const ZunCore::TIFF::Directory ifd0 = tiff->ifd(*b.u32(4, tiff->le()));
  std::vector<ZunCore::TIFF::Directory> dirs = {ifd0};
  for (uint32_t sub : tiff->u32s(ifd0.find(330))) dirs.push_back(tiff->ifd(sub));
  for (const auto& d : dirs) {
    if (tiff->u32(d.find(254)) == 0u) return d;
  }
  return std::nullopt;
}

// Where IFD0's SubIFDs entry of a little-endian file starts.
std::optional<size_t> subIFDsEntry(const std::vector<uint8_t>& file) {
  const ZunCore::Bytes b(file.data(), file.size());
  const auto tiff = ZunCore::TIFF::make(b, 0);
  const auto first = b.u32(4, true);
  if (!tiff || !tiff->le() || !first) return std::nullopt;
  const auto n = b.u16(*first, true);
  for (int64_t i = 0; n && i < *n; ++i) {
    const int64_t at = *first + 2 + 12 * i;
    if (b.u16(at, true) == 330) return size_t(at);
  }
  return std::nullopt;
}

const std::vector<uint8_t> kStartOfScan = {0xFF, 0xDA};

// Sets value `index` of a LONG entry of a little-endian file.
void setLong(std::vector<uint8_t>& file, const ZunCore::TIFFEntry& e, size_t index,
             uint32_t value) {
  std::memcpy(file.data() + e.valueOffset + 4 * int64_t(index), &value, 4);
}

}  // namespace

std::vector<DamagedRaw> damagedRaws() {
  std::vector<DamagedRaw> out;
  // Built: a CR3 with no picture of any kind, its box tree damaged three ways.
  const ByteVec cmt = box("CMT1", ByteVec(16, 0));
  // LibRaw reads the boxes in order: the one it never steps past comes first.
  out.push_back({"caja-64-cero.CR3", cr3With(cat({be32(1), text("CNCV"), be64(0), cmt}))});
  ByteVec cut = cr3With(cmt, box("mdat", ByteVec(64, 9)));
  cut.pop_back();
  out.push_back({"caja-cortada.CR3", cut});
  out.push_back({"caja-desbordada.CR3", cr3With(cat({be32(64), text("CMT1"), ByteVec(8, 0)}),
                                                box("free", ByteVec(64, 0)))});

  // A DNG of the test camera (one strip in its main image) whose strip claims a byte more
  // than the file has.
  TempDir dir;
  writeTestDng(dir / "tira.dng", std::vector<uint16_t>(64 * 48, 4000), 64, 48);
  std::vector<uint8_t> strip = readFile(dir / "tira.dng");
  if (const auto d = mainImage(strip); d && d->find(273) && d->find(279)) {
    const ZunCore::Bytes b(strip.data(), strip.size());
    const uint32_t at = *ZunCore::TIFF::make(b, 0)->u32(d->find(273));
    setLong(strip, *d->find(279), 0, uint32_t(strip.size() - at + 1));
    out.push_back({"tira-pasada.dng", strip});
  }

  if (!fixturesAvailable()) return out;
  out.push_back({"espiral-caja-cero.cr3",
                 readFile(fixture("hostile/raw/libraw-spin_cr3-box-size-zero.cr3"))});
  out.push_back({"espiral-dng-con-perdida.dng",
                 readFile(fixture("hostile/raw/libraw-spin_lossy-dng-mutated.dng"))});
  out.push_back({"iphone-sin-datos.dng",
                 readFile(fixture("raw-stripped/exiv2_iphone12pro_proraw_IMG_1361.dng"))});
  std::vector<uint8_t> lossy = readFile(fixture("raw/canon-eos-6d_acr-lossy-linear.dng"));
  if (const auto d = mainImage(lossy); d && d->find(324)) {
    const ZunCore::Bytes b(lossy.data(), lossy.size());
    const std::vector<uint32_t> tiles = ZunCore::TIFF::make(b, 0)->u32s(d->find(324));
    // The third of its six tiles moved to the file's end: all else is whole, its previews too.
    std::vector<uint8_t> moved = lossy;
    setLong(moved, *d->find(324), 2, uint32_t(moved.size()));
    out.push_back({"6d-tesela-pasada.dng", moved, true, true});
    // Each tile's stream replaced by one declaring 16,000 × 16,000 in a scan for each
    // component: libjpeg would fill a buffer of the whole frame (1.5 GB) for every tile.
    std::vector<uint8_t> huge = lossy;
    const std::vector<uint8_t> frame = scannedJpeg(16000, 16000, {{0}, {1}, {2}});
    for (uint32_t at : tiles) {
      if (at + frame.size() <= huge.size())
        std::copy(frame.begin(), frame.end(), huge.begin() + at);
    }
    out.push_back({"6d-tesela-enorme.dng", huge, true, true});
    // The first tile's scan listing its first two components the other way round (with their
    // tables): libjpeg stops in its header.
    std::vector<uint8_t> order = lossy;
    if (const auto sos = std::search(order.begin() + tiles.at(0), order.end(), kStartOfScan.begin(),
                                     kStartOfScan.end());
        sos != order.end() && sos[4] == 3) {
      std::rotate(sos + 5, sos + 7, sos + 9);
      out.push_back({"6d-barrido-desordenado.dng", order, true, true});
    }
  }
  // The second tile's first table length broken (libjpeg stops on it), listed in a SubIFDs
  // entry that says RATIONAL or SLONG instead of LONG: LibRaw follows it all the same. Its
  // record finds no preview in those directories; IFD0's small JPEG is still whole.
  if (const auto at = subIFDsEntry(lossy)) {
    std::vector<uint8_t> broken = lossy;
    const size_t tile = 245646;  // the second tile, from its start marker
    if (tile + 8 <= broken.size()) std::fill_n(broken.begin() + tile + 4, 4, 0xFF);
    for (const auto& [name, type] :
         {std::pair{"subdirectorios-racional.dng", 5}, std::pair{"subdirectorios-slong.dng", 9}}) {
      std::vector<uint8_t> typed = broken;
      typed[*at + 2] = uint8_t(type);
      typed[*at + 3] = 0;
      out.push_back({name, typed, false, true});
    }
  }
  lossy.resize(150000);
  out.push_back({"6d-cortado.dng", lossy, false, true});
  return out;
}

std::vector<uint8_t> byteOrderWithoutTiff() {
  const std::string hex =
      "49494900080000001b000000010101005e0606025e068e82010024000000010101005e0606000006068e8201"
      "0024000000010101005e060000010101005e0606";
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::vector<DamagedRaw> writeDamagedRaws(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  std::vector<DamagedRaw> all = damagedRaws();
  for (const DamagedRaw& d : all) writeFile(folder / d.name, d.bytes);
  return all;
}

}  // namespace zuntest
