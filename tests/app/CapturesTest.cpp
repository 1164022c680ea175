// Pictures the tests draw for a person to look at go where ZUN_CAPTURAS says, or nowhere: a
// test run leaves nothing behind outside its own temporary folders.
#include <gtest/gtest.h>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "AppTestSupport.h"

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> capturesFilesUnder(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  return files;
}

}  // namespace

TEST(Captures, KeptOnlyUnderTheFolderZunCapturasNames) {
  zuntest::TempDir dir;
  QImage image(8, 8, QImage::Format_RGB32);
  image.fill(Qt::red);
  {
    zuntest::ScopedEnv unset("ZUN_CAPTURAS", std::nullopt);
    EXPECT_FALSE(zuntest::capturePath("x.png"));
    zuntest::keepCapture(image, "x");
  }
  {
    zuntest::ScopedEnv empty("ZUN_CAPTURAS", "");
    EXPECT_FALSE(zuntest::capturePath("x.png"));
  }
  zuntest::ScopedEnv set("ZUN_CAPTURAS", (dir / "capturas").string());
  zuntest::keepCapture(image, "hoja/grilla");
  const std::vector<fs::path> kept = capturesFilesUnder(dir.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept.front(), dir / "capturas" / "hoja" / "grilla.png");
  EXPECT_EQ(QImage(QString::fromStdString(kept.front().string())).pixelColor(4, 4),
            QColor(Qt::red));
}

// A fixed path under /tmp is shared by every run and every checkout on the machine: no test
// source names one (a test's own temporary folder comes from TempDir or AppHome).
TEST(Captures, NoTestNamesAFixedPathUnderTmp) {
  const fs::path tests = fs::path(__FILE__).parent_path().parent_path();
  ASSERT_TRUE(fs::is_directory(tests / "support")) << tests;
  const std::string fixed = "\"/" + std::string("tmp/");
  std::vector<std::string> found;
  for (const fs::path& file : capturesFilesUnder(tests)) {
    const std::string ext = file.extension().string();
    if (ext != ".cpp" && ext != ".h") continue;
    std::ifstream in(file);
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
      if (line.find(fixed) != std::string::npos) {
        found.push_back(fs::relative(file, tests).string() + ":" + std::to_string(n));
      }
    }
  }
  EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
}
