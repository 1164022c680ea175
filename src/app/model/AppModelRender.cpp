// Pictures of a photo made from its RAW data by the render engine, outside the develop screen.
#include "develop/EngineImage.h"
#include "model/AppModel.h"
#include "render/EditedRender.h"
#include "render/RenderEngine.h"

using namespace ZunCore;

namespace {

EditedRender::Photo photoOf(const CatalogImage& image) {
  return {image.path, image.meta, image.lens};
}

}  // namespace

QImage AppModel::renderEdited(const CatalogImage& image, const Edit& edit,
                              const std::string& profName, RenderEngine& engine, int maxPixel,
                              const std::function<bool()>& mayCachePatches) {
  EditedRender::Request request;
  request.edit = edit;
  request.profName = profName;
  request.maxPixel = maxPixel;
  request.mayCachePatches = mayCachePatches;
  auto rendered = EditedRender::render(engine, photoOf(image), request);
  if (!rendered) return {};
  return EngineImage::toQImage(rendered->image);
}

std::optional<Bitmap> AppModel::rawPreview(const CatalogImage& image, int maxPixel,
                                           const std::atomic<bool>* cancelled) {
  EditedRender::Request request;  // default settings, the camera's own profile
  request.maxPixel = maxPixel;
  request.smallDecode = true;  // a picture far smaller than the photo (a grid cell)
  request.orientation = image.meta.orientation;
  auto rendered =
      EditedRender::render(RenderEngine::shared(), photoOf(image), request, nullptr, cancelled);
  if (!rendered) return std::nullopt;
  RenderEngine::Image& picture = rendered->image;
  // The engine's rows are packed rgbx, which is the bitmap's layout: no copy.
  Bitmap bitmap;
  bitmap.width = int(picture.width);
  bitmap.height = int(picture.height);
  bitmap.stride = size_t(picture.width) * 4;
  bitmap.pixels = std::move(picture.bytes);
  return bitmap;
}
