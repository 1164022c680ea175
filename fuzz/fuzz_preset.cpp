// Camera Raw presets (XMP files in its Settings folders): the input as one preset file
// converted to develop settings, which must then store and read back like any edit. The data
// folder is a scratch folder holding two looks, so a preset's look name is matched against
// them and never against what the machine has installed.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "FuzzCommon.h"
#include "edit/Presets.h"
#include "support/Json.h"

using namespace ZunCore;

namespace {

void put(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const auto home = zunfuzz::scratch() / "data";
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  const auto looks = home / "Adobe/CameraRaw/Settings/Looks";
  put(looks / "Vintage 07.xmp", "<rdf:Description crs:RGBTable=\"1\" crs:Table_1=\"\"/>");
  put(looks / "Modern 01.xmp", "<rdf:Description crs:RGBTable=\"2\" crs:Table_2=\"\"/>");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto path = zunfuzz::scratchFile("Preset.xmp", data, size);
  const auto preset = Presets::lightroomPreset(path);
  if (!preset) return 0;
  ZUN_FUZZ_CHECK(preset->source == "Lightroom" && preset->url == path);
  ZUN_FUZZ_CHECK(preset->edit.look.empty() || preset->lookName);

  // A preset is saved as an edit; every number it holds must be one JSON can store.
  json stored;
  bool finite = true;
  try {
    stored = toJson(preset->edit);
  } catch (const std::invalid_argument&) {
    finite = false;
  }
  ZUN_FUZZ_CHECK(finite);
  const auto back = Edit::decode(stored.dump());
  ZUN_FUZZ_CHECK(back && *back == preset->edit);
  (void)preset->edit.curveLUT(256);
  return 0;
}
