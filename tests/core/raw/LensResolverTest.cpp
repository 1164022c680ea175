#include "raw/LensResolver.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace ZunCore;

TEST(LensResolver, Names) {
  struct Case {
    std::string model;
    std::optional<int64_t> type;
    std::optional<double> focal;
    std::optional<int64_t> shortest, longest;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"  RF70-200mm F2.8 L IS USM\t", 61182, 200, 70, 200, "RF70-200mm F2.8 L IS USM"},
      {"", std::nullopt, 49.5, {}, {}, "Canon FD 50mm f/1.4"},
      {"", std::nullopt, 49.3, {}, {}, "Manual 49 mm"},
      {"", std::nullopt, 10.2, {}, {}, "Laowa 10mm Zero-D"},
      {"", std::nullopt, std::nullopt, {}, {}, "Sin datos de lente"},
      {"", std::nullopt, 0, {}, {}, "Sin datos de lente"},
      {"", std::nullopt, 85.2, {}, {}, "Manual 85 mm"},
      {"", std::nullopt, 22, 18, 55, "Lente 18-55 mm"},
      {"   ", 61182, 50, {}, {}, "Canon RF (sin nombre)"},
      {"", 169, 35.4, {}, {}, "Sigma 35mm f/1.4 DG HSM Art"},
      {"", 169, 50, {}, {}, "Lente Canon tipo 169 (50 mm)"},
      {"", 137, 50, 24, 105, "Lente Canon tipo 137 (24-105 mm)"},
      {"", 137, 50, 100, 100, "Lente Canon tipo 137 (100 mm)"},
      {"", 137, std::nullopt, 0, 105, "Lente Canon tipo 137 (?)"},
      {"", 137, 2.5, {}, {}, "Lente Canon tipo 137 (3 mm)"},
  };
  for (const Case& c : cases) {
    RawMeta m;
    m.lensModel = c.model;
    m.lensType = c.type;
    m.focalLength = c.focal;
    m.lensMinFocal = c.shortest;
    m.lensMaxFocal = c.longest;
    EXPECT_EQ(LensResolver::name(m), c.name) << c.name;
  }
}

// What a photographer met: "Lente integrada 3-247 mm" for the SX60's 3.8–247 mm zoom. The range
// reads as the camera gives it, decimals kept, with the decimal comma; one that cannot be a
// lens's is no range at all.
TEST(LensResolver, ARangeReadsAsTheCameraGivesIt) {
  struct Case {
    const char* body;
    std::optional<int64_t> type;
    std::optional<double> shortest, longest;
    const char* name;
  };
  const Case cases[] = {
      {"Canon PowerShot SX60 HS", std::nullopt, 3.8, 247, "Lente integrada 3,8-247 mm"},
      {"Canon PowerShot G7 X Mark II", std::nullopt, 8.8, 36.8, "Lente integrada 8,8-36,8 mm"},
      {"Canon IXUS 185", std::nullopt, 5, 40, "Lente integrada 5-40 mm"},
      {"Canon EOS 20D", std::nullopt, 17.5, 55.5, "Lente 17,5-55,5 mm"},
      {"Canon EOS 20D", std::nullopt, 6.15, 24.6, "Lente 6,15-24,6 mm"},
      {"Canon EOS 20D", std::nullopt, 4.5, 4.5, "Lente 4,5 mm"},
      {"Canon EOS 20D", 137, 3.8, 247, "Lente Canon tipo 137 (3,8-247 mm)"},
      // Not a lens's range: shorter than 1 mm, ends swapped, or past any lens.
      {"Canon EOS 20D", std::nullopt, 0.5, 24, "Manual 22 mm"},
      {"Canon EOS 20D", std::nullopt, 105, 24, "Manual 22 mm"},
      {"Canon EOS 20D", std::nullopt, 24, 1e300, "Manual 22 mm"},
      {"Canon EOS 20D", 137, 105, 24, "Lente Canon tipo 137 (22 mm)"},
  };
  for (const Case& c : cases) {
    RawMeta m;
    m.model = c.body;
    m.lensType = c.type;
    m.focalLength = 22;
    m.lensMinFocal = c.shortest;
    m.lensMaxFocal = c.longest;
    EXPECT_EQ(LensResolver::name(m), c.name) << c.body;
  }
}

// What a photographer met: "Manual 28-135 mm" on the 20D and "Manual 3-247 mm" for the SX60's
// own zoom, lenses that report their range and are anything but manual.
TEST(LensResolver, ALensThatReportsItsRangeIsNeverManual) {
  struct Case {
    const char* body;
    std::optional<double> focal;
    std::optional<int64_t> shortest, longest;
    const char* name;
  };
  const Case cases[] = {
      {"Canon EOS 20D", 95, 28, 135, "Lente 28-135 mm"},
      {"Canon EOS 20D", 50, 28, 135, "Lente 28-135 mm"},  // not the FD 50 at 50 mm
      {"Canon EOS 5D Mark II", 100, 100, 100, "Lente 100 mm"},
      {"Canon EOS Rebel T7", 10, 10, 18, "Lente 10-18 mm"},
      {"Canon PowerShot SX60 HS", 57, 3, 247, "Lente integrada 3-247 mm"},
      {"Canon IXUS 185", 5, 5, 40, "Lente integrada 5-40 mm"},
      {"", 22, 18, 55, "Lente 18-55 mm"},
      // Silent about its range, it is still a manual lens.
      {"Canon EOS 20D", 85.2, std::nullopt, std::nullopt, "Manual 85 mm"},
      {"Canon EOS 20D", 85, 0, 0, "Manual 85 mm"},
  };
  for (const Case& c : cases) {
    RawMeta m;
    m.model = c.body;
    m.focalLength = c.focal;
    m.lensMinFocal = c.shortest;
    m.lensMaxFocal = c.longest;
    EXPECT_EQ(LensResolver::name(m), c.name) << c.body << " " << c.name;
  }
}
