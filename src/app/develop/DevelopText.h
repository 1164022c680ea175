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
  // A small negative value rounds to zero: "-0" reads as a value of its own.
  if (out.size() > 1 && out[0] == '-' && out.find_first_not_of("0.", 1) == std::string::npos) {
    out.erase(out.begin());
  }
  if (sign && (out.empty() || out[0] != '-')) out.insert(out.begin(), '+');
  return out;
}

// The log's sentence for a tool whose model failed: "El ruido IA no pudo usar su modelo
// (compilar): «Failed to parse onnx model …»". The model's error reads "stage: detail"; the
// detail is often the outside library's own English, so it is quoted, never the sentence.
inline std::string modelFailureLine(const std::string& tool, const std::string& error) {
  std::string line = tool + " no pudo usar su modelo";
  std::string detail = error;
  if (const size_t colon = error.find(": "); colon != std::string::npos && colon > 0) {
    line += " (" + error.substr(0, colon) + ")";
    detail = error.substr(colon + 2);
  }
  return line + ": «" + detail + "»";
}
