#include "export/ExportRecipes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "support/AtomicFile.h"
#include "support/InputFile.h"
#include "support/Paths.h"
#include "support/Json.h"

namespace ZunCore::ExportRecipes {

namespace fs = std::filesystem;

namespace {

// A list of recipes is a few kilobytes; anything near this is not one.
constexpr uint64_t kMaxFileBytes = 4 << 20;
// Kept copies of files that failed to load, at most: past them the file stays where it is
// and the list is not saved.
constexpr int kMaxRejected = 1000;

int currentYear() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (!localtime_r(&now, &local)) return 2026;
  return local.tm_year + 1900;
}

enum class Stored { missing, loads, rejected };

Stored readStored(std::vector<ExportRecipe>* into) {
  std::string text;
  try {
    text = InputFile::readText(fileURL(), kMaxFileBytes);
  } catch (const fs::filesystem_error& e) {
    return e.code() == std::errc::no_such_file_or_directory ? Stored::missing : Stored::rejected;
  }
  auto list = decode(text);
  if (!list) return Stored::rejected;
  if (into) *into = std::move(*list);
  return Stored::loads;
}

// Moves the file that failed to load to the first kept name not taken. Renamed rather than
// copied: a file we may not read can still be moved aside. The rename never replaces: a name
// taken meanwhile (another process keeping its own) moves on to the next. False when the file
// could not be moved and is still there.
bool keepRejected() {
  for (int n = 1; n <= kMaxRejected; ++n) {
    const fs::path kept = rejectedURL(n);
    if (::renameat2(AT_FDCWD, fileURL().c_str(), AT_FDCWD, kept.c_str(), RENAME_NOREPLACE) == 0) {
      return true;
    }
    if (errno == ENOENT) return true;  // gone meanwhile: nothing left to keep
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the no-replace rename: a new link fails on a taken name just
    // the same, and the old name goes once the new one holds the file.
    if (::link(fileURL().c_str(), kept.c_str()) == 0) {
      ::unlink(fileURL().c_str());
      return true;
    }
    if (errno == ENOENT) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

}  // namespace

fs::path fileURL() {
  return Paths::appSupport() / "recetas.json";
}

fs::path rejectedURL(int n) {
  const std::string name = "recetas.json.rechazado";
  return Paths::appSupport() / (n <= 1 ? name : name + "-" + std::to_string(n));
}

std::vector<ExportRecipe> defaults() {
  return defaults(currentYear());
}

std::vector<ExportRecipe> defaults(int year) {
  using D = ExportRecipe::Destination;
  std::vector<ExportRecipe> list = {
      ExportRecipe("Disco · completo", 0, 0.92, "", "", D::disk, true),
      ExportRecipe("Web · 2048", 2048, 0.90, "-web", "web", D::disk, false),
      ExportRecipe("Galería SmugMug", 5120, 0.92, "", "", D::smugmug, false),
  };
  list[1].includePeople = false;
  list[2].smugFolder = std::to_string(year);
  return list;
}

std::vector<ExportRecipe> load() {
  std::vector<ExportRecipe> list;
  if (readStored(&list) != Stored::loads || list.empty()) return defaults();
  return list;
}

void save(const std::vector<ExportRecipe>& recipes) {
  std::error_code ignored;
  fs::create_directories(fileURL().parent_path(), ignored);
  const auto text = encode(recipes);
  if (!text) return;
  if (readStored(nullptr) == Stored::rejected && !keepRejected()) return;
  try {
    writeFileAtomically(fileURL(), *text);
  } catch (const fs::filesystem_error&) {
    // The list in memory keeps the change; the next change writes it again.
  }
}

std::optional<std::string> encode(const std::vector<ExportRecipe>& recipes) {
  try {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& recipe : recipes) {
      // JSON has no text for NaN or infinity: nlohmann would write null, which no
      // reader takes back.
      if (!std::isfinite(recipe.quality)) return std::nullopt;
      array.push_back(recipe);
    }
    return array.dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;  // text that is not UTF-8
  }
}

std::optional<std::vector<ExportRecipe>> decode(std::string_view text) {
  const json parsed = Json::parse(text);
  std::vector<ExportRecipe> list;
  if (parsed.is_discarded() || !fromJson(parsed, list)) return std::nullopt;
  return list;
}

}  // namespace ZunCore::ExportRecipes
