// Developed previews cached beside their photos: the file name from the settings and the
// profile, the size a preview is rendered at, which older files a write removes, and reading
// back what was written (or nothing from a damaged file).
#include "render/PreviewCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "support/Fixtures.h"
#include "support/Fnv1a.h"
#include "support/Json.h"

namespace fs = std::filesystem;
using namespace ZunCore;

namespace {

// The compact JSON text of a value with the keys of every object written in ascending order,
// built here key by key rather than trusting the order a JSON library keeps.
std::string sortedText(const json& value) {
  if (value.is_object()) {
    std::vector<std::string> keys;
    for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());
    std::string out = "{";
    for (const std::string& key : keys) {
      if (out.size() > 1) out += ",";
      out += json(key).dump() + ":" + sortedText(value.at(key));
    }
    return out + "}";
  }
  if (value.is_array()) {
    std::string out = "[";
    for (const json& element : value) {
      if (out.size() > 1) out += ",";
      out += sortedText(element);
    }
    return out + "]";
  }
  return value.dump();
}

// The same object with its keys inserted in descending order, all the way down.
nlohmann::ordered_json reversedKeys(const json& value) {
  if (value.is_object()) {
    std::vector<std::string> keys;
    for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
    std::sort(keys.rbegin(), keys.rend());
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const std::string& key : keys) out[key] = reversedKeys(value.at(key));
    return out;
  }
  if (value.is_array()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const json& element : value) out.push_back(reversedKeys(element));
    return out;
  }
  return nlohmann::ordered_json::parse(value.dump());
}

std::string hexPart(const fs::path& preview, const std::string& photoName) {
  const std::string file = preview.filename().string();
  return file.substr(photoName.size() + 1, file.size() - photoName.size() - 1 - 4);
}

Edit developedEdit() {
  Edit edit;
  edit.exposure = 0.7;
  edit.contrast = 12;
  edit.look = "Vívido.xmp";
  return edit;
}

RenderEngine::Image quadrantPicture(int width, int height) {
  const Bitmap quadrants = zuntest::quadrants(width, height);
  RenderEngine::Image image;
  image.width = width;
  image.height = height;
  image.bytes = quadrants.pixels;
  return image;
}

}  // namespace

TEST(PreviewCache, NameIsTheHashOfTheSortedSettingsAndTheProfile) {
  const Edit edit = developedEdit();
  const fs::path photo = "/fotos/boda/IMG_0001.CR3";
  const std::string profile = "Canon EOS R5 Camera Standard.dcp";

  // FNV-1a of the settings' compact text with sorted keys, then the profile's bytes.
  const std::string text = sortedText(toJson(edit)) + profile;
  const uint64_t expected = Fnv1a::bytes(text.data(), text.size());
  ASSERT_EQ(PreviewCache::hash(edit, profile), expected);
  char hex[17];
  const auto end = std::to_chars(hex, hex + sizeof hex, expected, 16).ptr;
  EXPECT_EQ(PreviewCache::url(photo, edit, profile),
            photo.parent_path() / ".zunvera/previews" /
                ("IMG_0001.CR3-" + std::string(hex, end) + ".jpg"));

  // Settings stored by a writer that puts the keys in another order are the same settings.
  Edit reread;
  ASSERT_TRUE(fromJson(json::parse(reversedKeys(toJson(edit)).dump()), reread));
  EXPECT_EQ(PreviewCache::url(photo, reread, profile), PreviewCache::url(photo, edit, profile));

  // Another profile, or other settings, is another file; the same ones, the same file.
  EXPECT_NE(PreviewCache::url(photo, edit, "Canon EOS R5 Adobe Standard.dcp"),
            PreviewCache::url(photo, edit, profile));
  EXPECT_NE(PreviewCache::url(photo, Edit(), profile), PreviewCache::url(photo, edit, profile));
  EXPECT_EQ(PreviewCache::url(photo, developedEdit(), profile),
            PreviewCache::url(photo, edit, profile));
}

TEST(PreviewCache, HexWithoutLeadingZeros) {
  // Profile names are tried until a hash has a zero top nibble; one in sixteen has.
  const fs::path photo = "/fotos/A.CR3";
  for (int k = 0; k < 1000; ++k) {
    const std::string profile = "perfil " + std::to_string(k);
    const uint64_t h = *PreviewCache::hash(Edit(), profile);
    if (h >> 60 != 0) continue;
    const std::string hex = hexPart(*PreviewCache::url(photo, Edit(), profile), "A.CR3");
    EXPECT_LT(hex.size(), 16u);
    EXPECT_NE(hex.front(), '0');
    uint64_t back = 0;
    std::from_chars(hex.data(), hex.data() + hex.size(), back, 16);
    EXPECT_EQ(back, h);
    return;
  }
  FAIL() << "no hash with a leading zero nibble";
}

TEST(PreviewCache, SettingsThatCannotBeEncodedHaveNoPreview) {
  zuntest::TempDir dir;
  Edit notFinite;
  notFinite.exposure = std::numeric_limits<double>::quiet_NaN();
  Edit badText;
  badText.look = "\xff\xfe.xmp";
  for (const Edit& edit : {notFinite, badText}) {
    EXPECT_FALSE(PreviewCache::hash(edit, ""));
    EXPECT_FALSE(PreviewCache::url(dir / "A.JPG", edit, ""));
    EXPECT_FALSE(PreviewCache::load(dir / "A.JPG", edit, ""));
  }
}

TEST(PreviewCache, PlanSizes) {
  struct Case {
    const char* what;
    std::pair<int64_t, int64_t> oriented;
    double cropW, cropH;
    int64_t width, height;
    bool window;
  };
  const Case cases[] = {
      {"a 3:2 crop of half the frame at its own size", {3000, 2000}, 0.5, 0.5, 1500, 1000, true},
      {"the whole frame scaled to 1600", {4000, 3000}, 1, 1, 1600, 1200, false},
      {"a crop of 10 by 5 pixels is 16 on a side",
       {4000, 3000},
       10.0 / 4000,
       5.0 / 3000,
       16,
       16,
       true},
      {"a small frame is not enlarged", {1200, 800}, 1, 1, 1200, 800, false},
  };
  for (const Case& c : cases) {
    Edit edit;
    edit.cropW = c.cropW;
    edit.cropH = c.cropH;
    const PreviewCache::Plan plan = PreviewCache::plan(c.oriented, edit);
    EXPECT_EQ(plan.width, c.width) << c.what;
    EXPECT_EQ(plan.height, c.height) << c.what;
    EXPECT_EQ(plan.window.has_value(), c.window) << c.what;
  }
  // Straightening alone also renders through the crop's window.
  Edit straightened;
  straightened.rotation = 2;
  EXPECT_TRUE(PreviewCache::plan({4000, 3000}, straightened).window);
}

TEST(PreviewCache, WriteRemovesOnlyThePhotosOwnOlderPreviews) {
  zuntest::TempDir dir;
  const fs::path folder = dir / ".zunvera/previews";
  fs::create_directories(folder);
  const std::vector<std::string> gone = {"A.CR3-1f.jpg", "A.CR3-0123456789abcdef.jpg"};
  const std::vector<std::string> kept = {
      "A.CR3-x-1f.jpg",               // the photo A.CR3-x's
      "B.CR3-1f.jpg",                 // another photo's
      "A.CR3-1F.jpg",                 // not a name the cache writes
      "A.CR3-.jpg",                   //
      "A.CR3-123456789abcdef01.jpg",  // 17 digits
      "A.CR3-1f.jpeg",                //
      "A.CR3.jpg",                    //
      "A.CR3-1f.jpg.part",            //
  };
  for (const auto& name : gone) zuntest::writeFile(folder / name, {1});
  for (const auto& name : kept) zuntest::writeFile(folder / name, {1});

  const fs::path to = *PreviewCache::url(dir / "A.CR3", developedEdit(), "");
  ASSERT_TRUE(PreviewCache::write(quadrantPicture(32, 24), to, "A.CR3"));

  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(folder)) {
    left.insert(entry.path().filename().string());
  }
  std::set<std::string> expected(kept.begin(), kept.end());
  expected.insert(to.filename().string());
  EXPECT_EQ(left, expected);
}

TEST(PreviewCache, RoundTripAndDamagedFiles) {
  zuntest::TempDir dir;
  const fs::path photo = dir / "IMG_7.JPG";
  const Edit edit = developedEdit();
  EXPECT_FALSE(PreviewCache::load(photo, edit, "p"));  // nothing cached yet

  // The folder is made by the first write.
  const fs::path to = *PreviewCache::url(photo, edit, "p");
  ASSERT_TRUE(PreviewCache::write(quadrantPicture(64, 48), to, "IMG_7.JPG"));
  const auto back = PreviewCache::load(photo, edit, "p");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 64);
  EXPECT_EQ(back->height, 48);
  ASSERT_EQ(back->bytes.size(), size_t(64 * 48 * 4));
  // Red at the top left and white at the bottom right, within the JPEG's error.
  const uint8_t* topLeft = back->bytes.data() + (8 * 64 + 8) * 4;
  const uint8_t* bottomRight = back->bytes.data() + (40 * 64 + 56) * 4;
  EXPECT_GT(topLeft[0], 230);
  EXPECT_LT(topLeft[1], 25);
  EXPECT_GT(std::min({bottomRight[0], bottomRight[1], bottomRight[2]}), 230);
  // Other settings have no preview.
  EXPECT_FALSE(PreviewCache::load(photo, Edit(), "p"));

  // A cut file and a file that is no picture give nothing.
  std::vector<uint8_t> bytes = zuntest::readFile(to);
  bytes.resize(bytes.size() / 2);
  zuntest::writeFile(to, bytes);
  EXPECT_FALSE(PreviewCache::load(photo, edit, "p"));
  zuntest::writeFile(to, std::vector<uint8_t>(4096, 0x5a));
  EXPECT_FALSE(PreviewCache::load(photo, edit, "p"));
  // Nor does a folder under the preview's name.
  fs::remove(to);
  fs::create_directory(to);
  EXPECT_FALSE(PreviewCache::load(photo, edit, "p"));
}

TEST(PreviewCache, APictureThatDoesNotHoldItsPixelsIsNotWritten) {
  zuntest::TempDir dir;
  RenderEngine::Image shortRows = quadrantPicture(32, 24);
  shortRows.bytes.erase(shortRows.bytes.end() - 4, shortRows.bytes.end());
  const fs::path to = *PreviewCache::url(dir / "A.CR3", Edit(), "");
  EXPECT_FALSE(PreviewCache::write(shortRows, to, "A.CR3"));
  EXPECT_FALSE(fs::exists(to));
}
