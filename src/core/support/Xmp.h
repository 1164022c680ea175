#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ZunCore::Xmp {

// The star rating of any XMP packet (a sidecar, or the packet a camera embeds in its file):
// the attribute form xmp:Rating="N" first, else the element form, with N one digit and an
// optional minus sign. Absent when the packet holds neither; throws RegexError when the
// matcher gives up before it knows.
std::optional<int64_t> rating(std::string_view packet);

}  // namespace ZunCore::Xmp
