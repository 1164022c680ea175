#include "archive/SizeText.h"

#include <array>
#include <charconv>
#include <string>

namespace SizeText {

QString text(std::optional<int64_t> bytes) {
  if (!bytes) return "sin medir";
  if (*bytes < 1000) {
    return QString::number(*bytes) + QChar(kNoBreakSpace) + (*bytes == 1 ? "byte" : "bytes");
  }
  static constexpr std::array<const char*, 4> units = {"KB", "MB", "GB", "TB"};
  double x = double(*bytes) / 1000;
  size_t unit = 0;
  // The unit is chosen before rounding: 999,950 bytes reads "1000 KB", not "1,0 MB".
  while (x >= 1000 && unit + 1 < units.size()) {
    x /= 1000;
    ++unit;
  }
  // to_chars rounds as printf does but never asks the C locale for its decimal point.
  char digits[64];
  const auto [end, ec] =
      std::to_chars(digits, digits + sizeof digits, x, std::chars_format::fixed, x < 10 ? 1 : 0);
  std::string number = ec == std::errc() ? std::string(digits, end) : std::string("?");
  for (char& c : number) {
    if (c == '.') c = ',';
  }
  return QString::fromStdString(number) + QChar(kNoBreakSpace) + units[unit];
}

}  // namespace SizeText
