#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zuntest {

// A camera file damaged in one of the ways LibRaw 0.20 loops on, leaks on or reads past the
// end of.
struct DamagedRaw {
  std::string name;  // a file name, with the extension of its kind
  std::vector<uint8_t> bytes;
  // Whole JPEGs still in it, which show without its RAW data: one its record names (culling
  // shows it), and one that a reader of the file's own directories finds (the archive's
  // thumbnail), as the 6D DNG's IFD0 keeps its 256 × 171 one, which its record does not name.
  bool recordsAJpeg = false;
  bool keepsAJpeg = false;
};

// The shared hostile samples (a CR3 box of 64-bit size 0, a mutated lossy DNG), the iPhone
// ProRAW DNG stripped of its pictures, the Canon EOS 6D lossy DNG cut at 150,000 bytes, the
// same with one tile moved past its end, with tiles declaring a huge frame in separate scans,
// with a scan listing its components out of order, and with a broken tile listed by a SubIFDs
// entry of type RATIONAL or SLONG; and files built here: CR3s with a box of 64-bit size 0,
// a last box past the end and a box overflowing its parent, and a DNG of the test camera whose
// strip runs past the end. Those made from the shared samples only when these are there.
std::vector<DamagedRaw> damagedRaws();

// A 64-byte file found by fuzzing that starts with a TIFF byte order ("II") and the magic
// number 73: no TIFF to our readers, nor a photo to list, and LibRaw walks it as TIFF all the
// same (through the adapter's stream it faulted in its directory parser).
std::vector<uint8_t> byteOrderWithoutTiff();

// Writes them all into `folder` (made when missing).
std::vector<DamagedRaw> writeDamagedRaws(const std::filesystem::path& folder);

}  // namespace zuntest
