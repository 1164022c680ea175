#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "Fixtures.h"
#include "export/SmugMugCredentials.h"

namespace {

using ZunCore::SmugMugCredentials;

class SmugMugCredentialsFile : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1); }

  std::optional<SmugMugCredentials> loadWritten(const std::string& text, mode_t mode = 0600) {
    std::filesystem::create_directories(SmugMugCredentials::fileURL().parent_path());
    std::ofstream(SmugMugCredentials::fileURL(), std::ios::binary | std::ios::trunc) << text;
    ::chmod(SmugMugCredentials::fileURL().c_str(), mode);
    return SmugMugCredentials::load(&refusal);
  }

  zuntest::TempDir dir;
  std::string refusal = "(unset)";
};

TEST_F(SmugMugCredentialsFile, LivesInTheApplicationFolder) {
  EXPECT_EQ(SmugMugCredentials::fileURL(), dir.path() / "Zunvera" / "smugmug.json");
  EXPECT_FALSE(SmugMugCredentials::load(&refusal));
  EXPECT_EQ(refusal, "");
}

TEST_F(SmugMugCredentialsFile, DecodesAllFiveKeysStrictly) {
  struct Case {
    const char* text;
    bool loads;
  };
  const Case cases[] = {
      {R"({"apiKey":"k","apiSecret":"s","accessToken":"t","accessTokenSecret":"ts",
           "username":"ana"})",
       true},
      // Only the key and the token must be non-empty.
      {R"({"apiKey":"k","apiSecret":"","accessToken":"t","accessTokenSecret":"","username":""})",
       true},
      {R"({"apiKey":"k","apiSecret":"s","accessToken":"t","accessTokenSecret":"ts",
           "username":"ana","extra":[1]})",
       true},
      {R"({"apiKey":"k","apiSecret":"s","accessToken":"t","accessTokenSecret":"ts"})", false},
      {R"({"apiKey":"k","apiSecret":"s","accessToken":"","accessTokenSecret":"ts",
           "username":"ana"})",
       false},
      {R"({"apiKey":"","apiSecret":"s","accessToken":"t","accessTokenSecret":"ts",
           "username":"ana"})",
       false},
      {R"({"apiKey":"k","apiSecret":7,"accessToken":"t","accessTokenSecret":"ts",
           "username":"ana"})",
       false},
      {R"(["apiKey"])", false},
      {"apiKey=k", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(loadWritten(c.text).has_value(), c.loads) << c.text;
    EXPECT_EQ(refusal, "") << c.text;
  }
  const auto loaded = loadWritten(cases[0].text);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, (SmugMugCredentials{"k", "s", "t", "ts", "ana"}));
}

TEST_F(SmugMugCredentialsFile, IsReadOnlyWhenNobodyElseMayReadIt) {
  const std::string text =
      R"({"apiKey":"k","apiSecret":"s","accessToken":"t","accessTokenSecret":"ts","username":"u"})";
  for (mode_t mode : {0644, 0640, 0604, 0660, 0602}) {
    EXPECT_FALSE(loadWritten(text, mode)) << std::oct << mode;
    EXPECT_EQ(refusal, "smugmug.json tiene que ser legible solo por vos (chmod 600)");
  }
  EXPECT_TRUE(loadWritten(text, 0600));
  EXPECT_TRUE(loadWritten(text, 0400));
  EXPECT_EQ(refusal, "");

  // A file someone else owns is refused even with the right mode.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(SmugMugCredentials::fileURL().c_str(), 65534, 65534), 0);
    EXPECT_FALSE(SmugMugCredentials::load(&refusal));
    EXPECT_EQ(refusal, SmugMugCredentials::kTooOpenText);
  }
}

TEST_F(SmugMugCredentialsFile, AFolderOrAFifoUnderItsNameIsNotRead) {
  std::filesystem::create_directories(SmugMugCredentials::fileURL());
  EXPECT_FALSE(SmugMugCredentials::load(&refusal));
  std::filesystem::remove(SmugMugCredentials::fileURL());
  ASSERT_EQ(::mkfifo(SmugMugCredentials::fileURL().c_str(), 0600), 0);
  EXPECT_FALSE(SmugMugCredentials::load(&refusal));  // and does not wait for a writer
  EXPECT_EQ(refusal, "");
}

}  // namespace
