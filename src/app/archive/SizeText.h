#pragma once

#include <QString>
#include <cstdint>
#include <optional>

// The byte sizes of the archive window: decimal units (1000, not 1024) and a decimal comma,
// "sin medir" for a size nobody measured. Any thread.
namespace SizeText {

QString text(std::optional<int64_t> bytes);

}  // namespace SizeText
