// The freedesktop Trash: what is trashed lands in files/ with its note in info/, under a name
// of its own, and nothing already in the Trash is ever replaced.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "platform/Trash.h"
#include "support/Fixtures.h"

using namespace ZunCore;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

struct TrashTest : ::testing::Test {
  fs::path root, data;
  std::optional<zuntest::ScopedEnv> env;
  void SetUp() override {
    root = fs::temp_directory_path() /
           ("zun-trash-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "work");
    data = root / "data";
    env.emplace("XDG_DATA_HOME", data.string());
  }
  void TearDown() override {
    env.reset();
    fs::remove_all(root);
  }
};

TEST_F(TrashTest, AFileAndAFolderGoWithTheirNotes) {
  const fs::path job = root / "work" / "Boda Ñandú 100%";
  fs::create_directories(job / "raw");
  write(job / "raw" / "IMG_0001.CR2", "raw bytes");
  const fs::path file = root / "work" / "notas.txt";
  write(file, "notas");

  for (const fs::path& p : {job, file}) {
    SCOPED_TRACE(p.string());
    const auto moved = Trash::moveToTrash(p);
    ASSERT_TRUE(std::holds_alternative<fs::path>(moved)) << std::get<Trash::Error>(moved).text;
    const fs::path there = std::get<fs::path>(moved);
    EXPECT_EQ(there, data / "Trash" / "files" / p.filename());
    EXPECT_FALSE(fs::exists(p));
    EXPECT_TRUE(fs::exists(there));
    const std::string note =
        slurp(data / "Trash" / "info" / (p.filename().string() + ".trashinfo"));
    const std::regex shape(
        "\\[Trash "
        "Info\\]\nPath=(/[^\n]*)\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(note, m, shape)) << note;
    // The path as a URL's: spaces, accents and "%" escaped, "/" kept.
    std::string expected;
    for (const unsigned char c : p.string()) {
      if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
        expected += char(c);
      } else {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        expected += hex;
      }
    }
    EXPECT_EQ(m[1].str(), expected);
  }
  EXPECT_EQ(slurp(data / "Trash" / "files" / job.filename() / "raw" / "IMG_0001.CR2"), "raw bytes");
}

TEST_F(TrashTest, NothingInTheTrashIsReplaced) {
  // One of the name trashed before, and a leftover in files/ without its note.
  for (const char* folder : {"a", "b", "c"}) {
    fs::create_directories(root / "work" / folder);
    write(root / "work" / folder / "foto.jpg", folder);
  }
  ASSERT_TRUE(std::holds_alternative<fs::path>(Trash::moveToTrash(root / "work/a/foto.jpg")));
  write(data / "Trash" / "files" / "foto.2.jpg", "leftover");
  const auto second = Trash::moveToTrash(root / "work/b/foto.jpg");
  const auto third = Trash::moveToTrash(root / "work/c/foto.jpg");
  ASSERT_TRUE(std::holds_alternative<fs::path>(second));
  ASSERT_TRUE(std::holds_alternative<fs::path>(third));
  EXPECT_EQ(std::get<fs::path>(second).filename(), "foto.3.jpg");
  EXPECT_EQ(std::get<fs::path>(third).filename(), "foto.4.jpg");
  EXPECT_EQ(slurp(data / "Trash/files/foto.jpg"), "a");
  EXPECT_EQ(slurp(data / "Trash/files/foto.2.jpg"), "leftover");
  EXPECT_EQ(slurp(data / "Trash/files/foto.3.jpg"), "b");
  EXPECT_EQ(slurp(data / "Trash/files/foto.4.jpg"), "c");
  // The note of the name the leftover holds was given back when its rename was refused.
  EXPECT_FALSE(fs::exists(data / "Trash/info/foto.2.jpg.trashinfo"));
  EXPECT_TRUE(fs::exists(data / "Trash/info/foto.3.jpg.trashinfo"));
}

TEST_F(TrashTest, WhatCannotBeTrashedSaysWhyAndLeavesNoNote) {
  const auto missing = Trash::moveToTrash(root / "work" / "no-existe");
  ASSERT_TRUE(std::holds_alternative<Trash::Error>(missing));
  EXPECT_EQ(std::get<Trash::Error>(missing).kind, Trash::Error::Kind::missing);
  EXPECT_NE(std::get<Trash::Error>(missing).text.find("no existe"), std::string::npos);

  // A Trash that cannot be made (its place is a file) is said so; the photo stays.
  fs::create_directories(data);
  write(data / "Trash", "not a folder");
  const fs::path photo = root / "work" / "foto.jpg";
  write(photo, "x");
  const auto refused = Trash::moveToTrash(photo);
  ASSERT_TRUE(std::holds_alternative<Trash::Error>(refused));
  EXPECT_EQ(std::get<Trash::Error>(refused).kind, Trash::Error::Kind::noTrash);
  EXPECT_TRUE(fs::exists(photo));
}

}  // namespace
