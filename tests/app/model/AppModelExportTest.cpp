// The export recipes as the application model holds them: loaded when it starts, written back
// whole on every change, and the recipe a single export takes.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "AppTestSupport.h"
#include "export/ExportRecipes.h"

using ZunCore::ExportRecipe;
using RecipeDestination = ZunCore::ExportRecipe::Destination;

namespace {

std::string recipesFileText() {
  std::ifstream in(ZunCore::ExportRecipes::fileURL(), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(AppModelExportTest, RecipesAreSavedOnEveryChangeAndTheSingleExportTakesTheFirstDiskOne) {
  zuntest::AppHome home;
  auto app = zuntest::startModel({"--none"});
  // The built-in list until the photographer changes it; one recipe on.
  ASSERT_EQ(app->recipes().size(), 3u);
  EXPECT_EQ(app->activeRecipeCount(), 1);
  EXPECT_EQ(app->exportRecipe().id, app->recipes()[0].id);

  struct Case {
    const char* what;
    std::vector<std::pair<RecipeDestination, bool>> recipes;  // destination, enabled
    int expected;                                             // index, -1 for the defaults
  };
  const Case cases[] = {
      {"an enabled disk recipe after a SmugMug one",
       {{RecipeDestination::smugmug, true},
        {RecipeDestination::disk, false},
        {RecipeDestination::disk, true}},
       2},
      {"none enabled on disk: the first",
       {{RecipeDestination::smugmug, true}, {RecipeDestination::disk, false}},
       0},
      {"no recipes: the defaults", {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<ExportRecipe> list;
    for (const auto& [destination, enabled] : c.recipes) {
      ExportRecipe r;
      r.destination = destination;
      r.enabled = enabled;
      list.push_back(r);
    }
    int changes = 0;
    const auto connection =
        QObject::connect(app.get(), &AppModel::recipesChanged, [&] { ++changes; });
    app->setRecipes(list);
    QObject::disconnect(connection);
    EXPECT_EQ(changes, 1);
    const ExportRecipe single = app->exportRecipe();
    if (c.expected >= 0) {
      EXPECT_EQ(single.id, list[size_t(c.expected)].id);
    } else {
      EXPECT_EQ(single.name, "Disco");
      EXPECT_EQ(single.destination, RecipeDestination::disk);
    }
    // Written at once: the file holds the list as it is now.
    const auto stored = ZunCore::ExportRecipes::decode(recipesFileText());
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, list);
  }

  // The next start reads what was saved.
  ExportRecipe web("Web", 2048, 0.9, "-web", "web", RecipeDestination::disk, true);
  app->setRecipes({web});
  app.reset();
  app = zuntest::startModel({"--none"});
  ASSERT_EQ(app->recipes().size(), 1u);
  EXPECT_EQ(app->recipes()[0], web);
}
