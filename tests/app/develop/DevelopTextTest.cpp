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

}  // namespace
