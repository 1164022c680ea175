// The export recipes and what an export publishes: the list is the photographer's, user-wide,
// and every change of it is written at once, so a crash never loses an edited recipe.
#include <algorithm>

#include "export/ExportRecipes.h"
#include "model/AppModel.h"

using ZunCore::ExportRecipe;

void AppModel::setRecipes(std::vector<ExportRecipe> recipes) {
  recipes_ = std::move(recipes);
  ZunCore::ExportRecipes::save(recipes_);
  emit recipesChanged();
}

int AppModel::activeRecipeCount() const {
  return int(std::count_if(recipes_.begin(), recipes_.end(),
                           [](const ExportRecipe& r) { return r.enabled; }));
}

void AppModel::setSelectedRecipe(const std::optional<ZunCore::UUID>& id) {
  if (selectedRecipe_ == id) return;
  selectedRecipe_ = id;
  emit selectedRecipeChanged();
}

ExportRecipe AppModel::exportRecipe() const {
  const auto disk = std::find_if(recipes_.begin(), recipes_.end(), [](const ExportRecipe& r) {
    return r.enabled && r.destination == ExportRecipe::Destination::disk;
  });
  if (disk != recipes_.end()) return *disk;
  if (!recipes_.empty()) return recipes_.front();
  return ExportRecipe();
}

void AppModel::setLastSmugAlbum(std::optional<ZunCore::SmugMugAlbum> album) {
  if (lastSmugAlbum_ == album) return;
  lastSmugAlbum_ = std::move(album);
  emit lastSmugAlbumChanged();
}

void AppModel::setExporting(std::optional<Progress> p) {
  if (exporting_ == p) return;
  exporting_ = p;
  emit exportingChanged();
}
