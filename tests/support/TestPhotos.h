#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zuntest {

// A small CR2-shaped camera file: IFD0 with make, model and an optional XMP packet carrying
// the camera's rating, and an EXIF directory with capture time, ISO, body serial and lens.
// Enough for the metadata reader, the import and everything that sorts and groups photos.
struct TestCr2 {
  std::string model = "Canon EOS 5D Mark IV";
  std::string serial = "";
  std::string date = "2024:03:09 10:00:00";
  std::string lens = "EF24-70mm f/2.8L II USM";
  std::optional<int> rating{};
  int iso = 400;
  std::string subSec = "";  // EXIF SubSecTimeOriginal, e.g. "50" for .50 s

  // A frame `seconds` after 10:00:00 of one morning (hundredths in subSec), of the body
  // `serial`: bursts and clock offsets are built from these.
  static TestCr2 at(double seconds, const std::string& serial);

  std::vector<uint8_t> build() const;
  void write(const std::filesystem::path& file) const;
};

}  // namespace zuntest
