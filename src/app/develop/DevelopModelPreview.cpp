// The develop model's side of the preview cache: pictures converted for the cache, and the
// preview of the photo left behind, rendered on the render queue.
#include <system_error>

#include "develop/DevelopModel.h"
#include "develop/EngineImage.h"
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
  return image ? EngineImage::toQImage(*image) : QImage();
}

void DevelopModel::writePreview(const QImage& image, const fs::path& to, const std::string& name) {
  if (image.isNull()) return;
  // Failures are silent: the cache then lacks the file, and the next write tries again.
  PreviewCache::write(EngineImage::fromQImage(image), to, name);
}

void DevelopModel::storePreview(const LoadedPtr& leaving) {
  if (!engine_ || path_.empty() || !keepCaches_ || loading_ || !leaving || !sizes_) return;
  const auto url = previewURL(path_, edit_, profileName_);
  if (!url) return;
  std::error_code error;
  if (fs::exists(*url, error)) return;  // this state of the photo is cached already
  const std::string name = fs::path(path_).filename().string();
  const PreviewCache::Plan plan = PreviewCache::plan(sizes_->oriented(), edit_);
  renderQueue_.async([engine = engine_, leaving, edit = edit_, url = *url, name, plan,
                      mayWrite = cacheGate(path_)] {
    // Asked here rather than on the GUI thread (the guard may wait on the archive), and again
    // as it is written: the render took its time.
    if (!mayWrite()) return;
    const auto image = engine->render(*leaving, edit, plan.width, plan.height, plan.window, false);
    if (image && mayWrite()) PreviewCache::write(*image, url, name);
  });
}
