#pragma once

#include <charconv>
#include <cmath>
#include <string>

// Numbers in the develop model's texts, written as printf's "%.Nf" ("%+.Nf" with `sign`)
// writes them in the C locale, whatever locale the process runs under: the application runs
// under es_AR, whose printf would write a comma. Texts that show a comma replace the point
// themselves.
inline std::string fixedText(double value, int decimals, bool sign = false) {
  if (!std::isfinite(value)) return value != value ? "nan" : (value > 0 ? "inf" : "-inf");
  char text[400];  // the longest double in fixed notation, with room for decimals
  const auto r = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  std::string out(text, r.ec == std::errc() ? r.ptr : text);
  if (sign && (out.empty() || out[0] != '-')) out.insert(out.begin(), '+');
  return out;
}
