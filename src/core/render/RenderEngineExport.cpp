/*
 * Develops a photo at export size and hands the picture to the JPEG writer, filling in defaults
 * for whatever recipe or metadata the caller left null.
 */
#include "export/Exporter.h"
#include "render/RenderEngine.h"

namespace ZunCore {

void RenderEngine::exportJPEG(Loaded& loaded, const Edit& edit, const std::filesystem::path& to,
                              double quality, int64_t maxPixel, const ExportRecipe* recipe,
                              const RawMeta* meta, const std::string& lens,
                              const std::vector<std::string>& keywords, const IPTCTemplate* iptc) {
  // A maxPixel below 1, or not below the crop's longer side, keeps the crop's size; 3000 turns a
  // 6000 × 4000 crop into 3000 × 2000.
  const auto image = renderForExport(loaded, edit, maxPixel);
  // The one way a develop pass gives nothing here is a picture it could not allocate.
  if (!image) {
    throw RenderError::texture("No hay memoria suficiente para revelar «" + to.filename().string() +
                               "» a ese tamaño");
  }
  // Used only without a recipe: when one is given, the quality argument has no effect.
  ExportRecipe disk;
  disk.quality = quality;
  RawMeta placeholder;
  if (!meta && loaded.raw) placeholder = loaded.raw->metaPlaceholder();
  Exporter::writeJPEG(*image, to, recipe ? *recipe : disk, meta ? *meta : placeholder, lens,
                      keywords, iptc ? std::optional<IPTCTemplate>(*iptc) : std::nullopt);
}

}  // namespace ZunCore
