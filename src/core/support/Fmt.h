#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// How counts, dates and focal lengths are written for the photographer: Spanish (Argentina).
// Stateless; any thread.
namespace ZunCore::Fmt {

// A dot groups thousands: 12345 → "12.345"; negative numbers keep sign and grouping.
std::string count(int64_t n);

// A count and its noun, the noun in the singular for exactly one: count(1, "foto", "fotos")
// is "1 foto", count(0, …) "0 fotos", count(12345, …) "12.345 fotos". The noun may carry its
// adjective: count(1, "foto marcada", "fotos marcadas").
std::string count(int64_t n, std::string_view singular, std::string_view plural);

// The noun alone, for a text that writes its number another way: "foto" for 1, else "fotos".
std::string_view plural(int64_t n, std::string_view singular, std::string_view plural);

// "d MMM yyyy HH:mm:ss" in the locale es_AR and the user's time zone (seconds since 1970);
// empty without a date.
std::string date(std::optional<double> secondsSince1970);

// A focal length rounded to whole millimetres (halves away from zero) and " mm"; empty for
// nothing, for zero or less, and for NaN.
std::string focal(std::optional<double> millimetres);

// A size in bytes as a file manager writes it, decimal units (1 KB = 1000 bytes) and the
// comma of es_AR: "1 byte", "950 bytes", "12 KB", "3,5 MB", "1,23 GB" (kilobytes whole,
// megabytes to one decimal, larger units to two; zeros at the end dropped).
std::string bytes(int64_t n);

// A number with `decimals` digits after the decimal comma of es_AR, whatever the process's
// locale: decimal(1.55, 1) is "1,6" (halves as the C library rounds them), decimal(0, 2)
// "0,00"; not a number or infinite reads "0" with its decimals.
std::string decimal(double value, int decimals);

// The decimal separator of a number written in the C locale turned into the comma of
// es_AR: only the number's own point, never a dot of the text around it.
std::string decimalComma(std::string number);

}  // namespace ZunCore::Fmt
