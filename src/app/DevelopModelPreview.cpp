// The develop model's side of the preview cache: pictures converted for the cache, and the
// preview of the photo left behind, rendered on the render queue.
#include <system_error>

#include "DevelopModel.h"
#include "render/PreviewCache.h"

using namespace ZunCore;
namespace fs = std::filesystem;

std::optional<fs::path> DevelopModel::previewURL(const std::string& path, const Edit& edit,
                                                 const std::string& profile) {
  return PreviewCache::url(path, edit, profile);
}

QImage DevelopModel::loadPreview(const std::string& path, const Edit& edit,
                                 const std::string& profile) {
  const auto image = PreviewCache::load(path, edit, profile);
  if (!image) return {};
  const std::vector<uint8_t> rgbx = RenderEngine::bytes(*image);
  if (rgbx.empty()) return {};
  return QImage(rgbx.data(), int(image->width), int(image->height), qsizetype(image->width * 4),
                QImage::Format_RGBX8888)
      .copy();
}

void DevelopModel::writePreview(const QImage& image, const fs::path& to, const std::string& name) {
  if (image.isNull()) return;
  const QImage rgbx = image.convertToFormat(QImage::Format_RGBX8888);
  RenderEngine::Image picture;
  picture.width = rgbx.width();
  picture.height = rgbx.height();
  picture.bytes.resize(size_t(picture.width) * size_t(picture.height) * 4);
  for (int y = 0; y < rgbx.height(); ++y) {
    const uchar* row = rgbx.constScanLine(y);
    std::copy(row, row + size_t(picture.width) * 4,
              picture.bytes.begin() + ptrdiff_t(size_t(y) * size_t(picture.width) * 4));
  }
  // Failures are silent: the cache then lacks the file, and the next write tries again.
  PreviewCache::write(picture, to, name);
}

void DevelopModel::storePreview(const LoadedPtr& leaving) {
  if (!engine_ || path_.empty() || loading_ || !leaving || !sizes_) return;
  const auto url = previewURL(path_, edit_, profileName_);
  if (!url) return;
  std::error_code error;
  if (fs::exists(*url, error)) return;  // this state of the photo is cached already
  const std::string name = fs::path(path_).filename().string();
  const PreviewCache::Plan plan = PreviewCache::plan(sizes_->oriented(), edit_);
  renderQueue_.async([engine = engine_, leaving, edit = edit_, url = *url, name, plan] {
    const auto image = engine->render(*leaving, edit, plan.width, plan.height, plan.window, false);
    if (image) PreviewCache::write(*image, url, name);
  });
}
