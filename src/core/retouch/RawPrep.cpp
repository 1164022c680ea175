#include "retouch/RawPrep.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "models/NeuralDenoise.h"
#include "support/Fnv1a.h"

namespace ZunCore::RawPrep {

namespace fs = std::filesystem;

bool needed(const Edit& edit) {
  return edit.noiseAI || !edit.retouch.empty();
}

fs::path cacheFolder(const fs::path& file) {
  return file.parent_path() / ".zunvera" / "retouch";
}

std::string tagFor(bool denoised, double grain) {
  if (!denoised) return "raw";
  const double whole = std::isfinite(grain) ? std::trunc(std::clamp(grain, -1e9, 1e9)) : 0.0;
  return "ai" + std::to_string(int64_t(whole));
}

std::string photoKey(const fs::path& file) {
  // A name, not a secret: 64 bits keep two photos of one folder apart. The NUL ends the path,
  // so no path is a prefix of another.
  const std::string path = file.string();
  uint64_t hash = Fnv1a::bytes(path.data(), path.size() + 1);
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0) {
    // Not the device or inode: a card's file system numbers them anew at every mount.
    const std::array<int64_t, 3> identity{int64_t(st.st_size), int64_t(st.st_mtim.tv_sec),
                                          int64_t(st.st_mtim.tv_nsec)};
    hash = Fnv1a::bytes(identity.data(), sizeof identity, hash);
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string key(16, '0');
  for (int i = 15; i >= 0; --i, hash >>= 4) key[size_t(i)] = digits[hash & 15];
  return key;
}

std::shared_ptr<RawImage> prepare(const std::shared_ptr<RawImage>& raw, const Edit& edit,
                                  int64_t iso, const fs::path& file,
                                  const std::function<bool()>& stop, Report* report,
                                  const std::function<bool()>& mayWrite) {
  if (!raw) return raw;
  std::shared_ptr<RawImage> current = raw;
  bool denoised = false;
  if (edit.noiseAI && !raw->isRendered) {
    if (auto result = NeuralDenoise::apply(raw, iso, edit.noiseGrain)) {
      current = std::move(result);
      denoised = true;
    }
  }
  if (report) {
    report->denoised = denoised;
    report->tag = tagFor(denoised, edit.noiseGrain);
  }
  if (edit.retouch.empty()) return current;
  if (stop && stop()) {
    if (report) report->stopped = true;
    return nullptr;
  }

  const std::string tag = file.empty() ? tagFor(denoised, edit.noiseGrain)
                                       : photoKey(file) + "-" + tagFor(denoised, edit.noiseGrain);
  const double grain = std::isfinite(edit.noiseGrain) ? edit.noiseGrain : 0.0;
  const double noiseScale = denoised ? grain / 100 * 0.5 : 1.0;
  std::optional<fs::path> cache;
  if (!file.empty()) cache = cacheFolder(file);

  // Every field of the current mosaic, the rendered flag included; the samples are then filled.
  auto prepared = std::make_shared<RawImage>(*current);
  const bool finished =
      Retouch::fillSpots(*current, prepared->data, edit.retouch, iso, noiseScale, denoised, cache,
                         tag, stop, report ? &report->spots : nullptr, mayWrite);
  if (!finished) {
    if (report) report->stopped = true;
    return nullptr;
  }
  return prepared;
}

}  // namespace ZunCore::RawPrep
