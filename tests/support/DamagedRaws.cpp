#include "DamagedRaws.h"

#include <cstring>
#include <optional>

#include "BoxBuilder.h"
#include "Fixtures.h"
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
  // The third of its six tiles moved to the file's end: all else is whole, its previews too.
  if (const auto d = mainImage(lossy); d && d->find(324)) {
    std::vector<uint8_t> moved = lossy;
    setLong(moved, *d->find(324), 2, uint32_t(moved.size()));
    out.push_back({"6d-tesela-pasada.dng", moved, true, true});
  }
  lossy.resize(150000);
  out.push_back({"6d-cortado.dng", lossy, false, true});
  return out;
}

std::vector<DamagedRaw> writeDamagedRaws(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  std::vector<DamagedRaw> all = damagedRaws();
  for (const DamagedRaw& d : all) writeFile(folder / d.name, d.bytes);
  return all;
}

}  // namespace zuntest
