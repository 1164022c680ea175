#include "render/PreviewCache.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "support/Fnv1a.h"
#include "support/Json.h"

namespace ZunCore::PreviewCache {

std::optional<uint64_t> hash(const Edit& edit, std::string_view profile) {
  std::string text;
  try {
    // nlohmann keeps an object's keys in sorted order, and its numbers do not follow the
    // C library's locale, so the same settings hash alike on every machine.
    text = toJson(edit).dump();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  uint64_t h = Fnv1a::bytes(text.data(), text.size());
  return Fnv1a::bytes(profile.data(), profile.size(), h);
}

std::optional<std::filesystem::path> url(const std::filesystem::path& photo, const Edit& edit,
                                         std::string_view profile) {
  const auto h = hash(edit, profile);
  if (!h) return std::nullopt;
  char hex[17];
  const auto r = std::to_chars(hex, hex + sizeof hex, *h, 16);
  const std::string name =
      photo.filename().string() + "-" + std::string(hex, r.ptr) + ".jpg";
  return photo.parent_path() / ".zunvera" / "previews" / name;
}

std::optional<RenderEngine::Image> load(const std::filesystem::path&, const Edit&,
                                        std::string_view) {
  return std::nullopt;
}

bool write(const RenderEngine::Image&, const std::filesystem::path&, const std::string&) {
  return false;
}

Plan plan(std::pair<int64_t, int64_t> oriented, const Edit& edit) {
  Plan p;
  double w = double(oriented.first), h = double(oriented.second);
  const bool cropped = edit.cropX != 0 || edit.cropY != 0 || edit.cropW != 1 || edit.cropH != 1 ||
                       edit.rotation != 0;
  if (cropped) {
    p.window = RenderEngine::Window{{float(edit.cropX), float(edit.cropY)},
                                    {float(edit.cropW), float(edit.cropH)}};
    w *= edit.cropW;
    h *= edit.cropH;
  }
  const double longer = std::max(w, h);
  const double scale = longer > 0 ? std::min(1.0, double(kMaxPixel) / longer) : 1.0;
  p.width = std::max<int64_t>(16, int64_t(std::trunc(scale * w)));
  p.height = std::max<int64_t>(16, int64_t(std::trunc(scale * h)));
  return p;
}

}  // namespace ZunCore::PreviewCache
