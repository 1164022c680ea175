#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/ExportRecipe.h"

// The photographer's list of export recipes, user-wide, in one JSON file ("recetas.json" in
// the application's folder). Read once when the application starts; rewritten whole after
// every change. Everything runs on the caller's thread.
namespace ZunCore::ExportRecipes {

std::filesystem::path fileURL();
// Where a file that failed to load is kept before a save replaces it: the n-th kept file,
// "recetas.json.rechazado" for the first, then "recetas.json.rechazado-2" and on. A kept
// file is never replaced.
std::filesystem::path rejectedURL(int n = 1);

// The three built-in recipes, each with a new id; the SmugMug one takes `year` (by default
// the current year of the local calendar) as its folder.
std::vector<ExportRecipe> defaults();
std::vector<ExportRecipe> defaults(int year);

// The stored list, in file order, or the built-in recipes when the file is missing,
// unreadable, malformed in any one recipe, or empty. Never writes; never fails.
std::vector<ExportRecipe> load();

// Writes the whole list through a temporary and a rename. A file there that does not load is
// first kept under the first rejectedURL(n) not taken, so a list the photographer wrote by
// hand is not lost to the first change in the editor; when it cannot be kept nothing is
// written. Failures are ignored: the list in memory stays the truth and the next change tries
// again.
void save(const std::vector<ExportRecipe>& recipes);

// The file's JSON text: a compact array, each recipe's keys in field order. Nothing when the
// list cannot be written as JSON (a quality that is not a finite number, text that is not
// UTF-8).
std::optional<std::string> encode(const std::vector<ExportRecipe>& recipes);
// Strict reading of that text: nothing when any recipe fails (the empty list is a list).
std::optional<std::vector<ExportRecipe>> decode(std::string_view text);

}  // namespace ZunCore::ExportRecipes
