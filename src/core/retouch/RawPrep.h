#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "edit/Edit.h"
#include "raw/RawImage.h"
#include "retouch/Retouch.h"

namespace ZunCore {

// The mosaic a photo's settings develop from: the decoded one after the neural denoise, when
// asked for, and with the erased spots filled. Patches are kept in ".zunvera/retouch" beside the
// photo, one per spot and mosaic state, so reopening, exporting or undoing a later spot does not
// fill again. Patches are named by the photo too (see photoKey). Stateless; runs on the caller's
// thread; the decoded mosaic is never modified.
namespace RawPrep {

// Whether the settings change the mosaic itself (neural denoise, erased spots).
bool needed(const Edit& edit);

// The cache folder of the photo `file`: ".zunvera/retouch" in its folder.
std::filesystem::path cacheFolder(const std::filesystem::path& file);

// The tag of patches filled on this state: "raw", or "ai" and the grain's whole part when the
// denoise was applied.
std::string tagFor(bool denoised, double grain);

// Which photo a cached patch was made for: 16 hex digits of its path and the file's identity
// (size, time of change). Spots keep their ids when pasted onto other photos,
// and a file rewritten in place is another mosaic: neither may find this photo's patches.
std::string photoKey(const std::filesystem::path& file);

struct Report {
  bool denoised = false;
  std::string tag;
  std::vector<Retouch::SpotReport> spots;
  bool stopped = false;
};

// The prepared mosaic. Without spots the denoised (or decoded) image itself comes back; without
// a file (empty path) nothing is cached. `stop` is asked before each spot: when it says so the
// preparation ends at once and returns none, as its result is no longer wanted. `mayWrite`,
// when given, is asked just before each patch is written beside the photo (the denoise and
// the spots before it may have taken seconds): refused, the patch is not kept, and cached
// patches are still read.
std::shared_ptr<RawImage> prepare(const std::shared_ptr<RawImage>& raw, const Edit& edit,
                                  int64_t iso, const std::filesystem::path& file,
                                  const std::function<bool()>& stop = {}, Report* report = nullptr,
                                  const std::function<bool()>& mayWrite = {});

}  // namespace RawPrep

}  // namespace ZunCore
