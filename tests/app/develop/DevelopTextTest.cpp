// The develop model's log sentences: Spanish, with an outside library's own words quoted.
#include "develop/DevelopText.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// What a photographer met in the log: mosaico (ruido IA / borrado): ["compilar: Failed …"].
TEST(DevelopText, AModelFailureIsASpanishSentenceQuotingTheLibrary) {
  struct Case {
    const char* tool;
    const char* error;
    const char* line;
  };
  const Case cases[] = {
      {"El ruido IA", "compilar: Failed to parse onnx model: /x/DenoiseR5II.onnx",
       "El ruido IA no pudo usar su modelo (compilar): «Failed to parse onnx model: "
       "/x/DenoiseR5II.onnx»"},
      {"El borrado", "compilar: la red no tiene la entrada «a»",
       "El borrado no pudo usar su modelo (compilar): «la red no tiene la entrada «a»»"},
      {"El borrado", "no encuentro LaMa768.onnx",
       "El borrado no pudo usar su modelo: «no encuentro LaMa768.onnx»"},
  };
  for (const Case& c : cases) {
    const std::string line = modelFailureLine(c.tool, c.error);
    EXPECT_EQ(line, c.line);
    EXPECT_EQ(line.find('['), std::string::npos);
  }
}

// The readout's numbers: a value that rounds to zero reads "0", never "-0".
TEST(DevelopText, FixedTextNeverShowsANegativeZero) {
  struct Case {
    double value;
    int decimals;
    bool sign;
    const char* text;
  };
  const Case cases[] = {
      {-0.3, 0, false, "0"},     {-0.3, 0, true, "+0"},    {-0.0, 1, false, "0.0"},
      {-0.04, 1, true, "+0.0"},  {-0.6, 0, false, "-1"},   {-12.5, 1, true, "-12.5"},
      {0.3, 0, true, "+0"},      {7.0, 0, false, "7"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fixedText(c.value, c.decimals, c.sign), c.text) << c.value << " " << c.decimals;
  }
}

}  // namespace
