#include "support/Regex.h"

#include <gtest/gtest.h>

#include <string>

using namespace ZunCore;

TEST(Regex, AMatcherThatGivesUpIsAnErrorNotNoMatch) {
  // A lazy element body over twelve million characters passes PCRE2's default step limit.
  const Regex body("<a>(.*?)</a>", Regex::dotAll);
  const std::string large = "<a>" + std::string(12'000'000, 'x') + "</a>";
  try {
    body.find(large);
    ADD_FAILURE() << "the matcher did not give up";
  } catch (const RegexError& e) {
    EXPECT_STREQ(e.what(), "No se pudo buscar en el texto: se superó el límite de pasos");
  }
  EXPECT_THROW(body.findAll(large), RegexError);
  // Below the limit the same pattern still answers, and no match is still no match.
  EXPECT_EQ(body.find("<a>" + std::string(1000, 'x') + "</a>")->group(1).size(), 1000u);
  EXPECT_FALSE(body.find("<a>" + std::string(1000, 'x') + "</b>"));
}
