#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "edit/Edit.h"
#include "render/RenderEngine.h"

namespace ZunCore {

// Developed previews of photos, kept as JPEGs in a hidden folder beside them. A file's name
// carries a hash of the settings and camera profile it was rendered from, so a file that
// exists is current for exactly those settings and needs no other bookkeeping: other
// settings give another name.
//
// Stateless; safe to call from any thread. Two writers of one photo are not coordinated: the
// last write wins, and each removes the other's older files first.
namespace PreviewCache {

// The longer side of a cached preview, at most.
inline constexpr int64_t kMaxPixel = 1600;
// JPEG quality of a cached preview.
inline constexpr int kQuality = 88;

// 64-bit FNV-1a of the settings as compact JSON with sorted keys (the text they are stored
// with), followed by the profile name's UTF-8 bytes. Settings that cannot be encoded give
// no hash: such a photo gets no cached preview.
std::optional<uint64_t> hash(const Edit& edit, std::string_view profile);

// <folder of the photo>/.zunvera/previews/<file name>-<hash, lower-case hex, no leading
// zeros>.jpg, whether or not the file exists; none when the settings have no hash.
std::optional<std::filesystem::path> url(const std::filesystem::path& photo, const Edit& edit,
                                         std::string_view profile);

// The preview of those settings, decoded (rgbx, 8-bit sRGB); none when there is no such
// file or it cannot be decoded.
std::optional<RenderEngine::Image> load(const std::filesystem::path& photo, const Edit& edit,
                                        std::string_view profile);

// Whether a file named `file` is one of the previews of the photo named `name`: exactly
// `name`-<1 to 16 lower-case hex digits>.jpg.
bool isPreviewOf(std::string_view file, std::string_view name);

// Writes `image` to `to` (a path `url` gave) as a quality-88 JPEG, after removing the
// photo's older previews: exactly the files of the folder named `name`-<hex>.jpg, `name`
// being the photo's file name (a photo "A.CR3-x" keeps its own). The folder is made when
// missing; the file goes through a temporary and a rename. False when nothing was written.
bool write(const RenderEngine::Image& image, const std::filesystem::path& to,
           const std::string& name);

// The size a preview of a photo whose oriented source is `oriented` (width, height) is
// rendered at, and the window of the source it shows: the crop rectangle when the settings
// crop or straighten, else the whole frame (no window); scaled so its longer side is at most
// kMaxPixel, never up; no side below 16 (EditedRender::outputSize).
struct Plan {
  int64_t width = 0, height = 0;
  std::optional<RenderEngine::Window> window;
};
Plan plan(std::pair<int64_t, int64_t> oriented, const Edit& edit);

}  // namespace PreviewCache
}  // namespace ZunCore
