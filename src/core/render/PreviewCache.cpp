#include "render/PreviewCache.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <system_error>
#include <tuple>
#include <vector>

#include "raw/ImageDecode.h"
#include "raw/ImageEncode.h"
#include "render/EditedRender.h"
#include "support/AtomicFile.h"
#include "support/Fnv1a.h"
#include "support/InputFile.h"
#include "support/Json.h"

namespace ZunCore::PreviewCache {

namespace fs = std::filesystem;

namespace {

// A cached preview is at most 1600 pixels on a side: far below this, which only keeps a
// foreign file of the same name from being read whole.
constexpr uint64_t kMaxFileBytes = uint64_t(64) << 20;

}  // namespace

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
  const std::string name = photo.filename().string() + "-" + std::string(hex, r.ptr) + ".jpg";
  return photo.parent_path() / ".zunvera" / "previews" / name;
}

std::optional<RenderEngine::Image> load(const std::filesystem::path& photo, const Edit& edit,
                                        std::string_view profile) {
  const auto file = url(photo, edit, profile);
  std::error_code ec;
  if (!file || !fs::is_regular_file(*file, ec)) return std::nullopt;
  std::optional<Bitmap> decoded;
  try {
    const std::vector<uint8_t> bytes = InputFile::read(*file, kMaxFileBytes);
    decoded = ImageDecode::cgImage(bytes, 0, 1);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!decoded || decoded->empty()) return std::nullopt;
  // The bitmap's rows are rgba; the picture's rgbx, whose fourth byte nobody reads.
  RenderEngine::Image image;
  image.width = decoded->width;
  image.height = decoded->height;
  const size_t row = size_t(decoded->width) * 4;
  if (decoded->stride == row) {
    image.bytes = std::move(decoded->pixels);
  } else {
    image.bytes.resize(row * size_t(decoded->height));
    for (int y = 0; y < decoded->height; ++y) {
      std::copy_n(decoded->row(y), row, image.bytes.data() + row * size_t(y));
    }
  }
  return image;
}

bool isPreviewOf(std::string_view file, std::string_view name) {
  const std::string_view suffix = ".jpg";
  if (file.size() < name.size() + 1 + 1 + suffix.size()) return false;
  if (file.substr(0, name.size()) != name || file[name.size()] != '-') return false;
  if (file.substr(file.size() - suffix.size()) != suffix) return false;
  const std::string_view hex =
      file.substr(name.size() + 1, file.size() - name.size() - 1 - suffix.size());
  return hex.size() <= 16 && std::all_of(hex.begin(), hex.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

bool write(const RenderEngine::Image& image, const std::filesystem::path& to,
           const std::string& name) {
  const ImageEncode::Order order = image.order == RenderEngine::Image::Order::bgrx
                                       ? ImageEncode::Order::bgrx
                                       : ImageEncode::Order::rgbx;
  const std::vector<uint8_t> jpeg =
      ImageEncode::jpeg({image.bytes.data(), image.width, image.height,
                         size_t(std::max<int64_t>(image.width, 0)) * 4, order, image.bytes.size()},
                        kQuality);
  if (jpeg.empty()) return false;

  // Failures of the folder, the listing and the removals only leave the cache without a file
  // or with an old one more; the write below says whether there is a preview.
  const fs::path folder = to.parent_path();
  std::error_code ec;
  fs::create_directories(folder, ec);
  std::vector<fs::path> older;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (isPreviewOf(it->path().filename().string(), name)) older.push_back(it->path());
  }
  for (const fs::path& file : older) fs::remove(file, ec);
  try {
    writeFileAtomically(to,
                        std::string_view(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()));
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

Plan plan(std::pair<int64_t, int64_t> oriented, const Edit& edit) {
  Plan p;
  p.window = RenderEngine::cropWindow(edit);
  // The size rule of every render outside the develop screen, so a preview the develop model
  // stores and one the application renders for the same settings are alike.
  std::tie(p.width, p.height) = EditedRender::outputSize(oriented, edit, std::nullopt, kMaxPixel);
  return p;
}

}  // namespace ZunCore::PreviewCache
