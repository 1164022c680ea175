#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <vector>

#include "edit/Edit.h"
#include "masks/Segmenter.h"
#include "render/MaskRaster.h"
#include "render/RenderEngine.h"
#include "support/Bitmap.h"

namespace ZunCore {

// The texture masks of local layers (people, subject, skin, brush): computed on the CPU as
// small rasters of the whole photo and stored in the photo's eight-slice mask array.
namespace Masks {

// The long sides the rasters are made at.
inline constexpr int64_t kBrushSide = 1024;
inline constexpr int64_t kSkinSide = 768;
inline constexpr int64_t kSegmentSide = 512;
// People beyond this many (counted from the left) have no mask of their own.
inline constexpr int64_t kPersonSlots = 5;

// Fills every texture mask the settings' layers and parts need: brush masks always (from
// their strokes), people, subject and skin only when missing and a preview is given. Stops
// between steps once `cancel` is set. Runs on the calling thread; segmentation may take a
// second or two.
void prepare(RenderEngine& engine, RenderEngine::Loaded& loaded, const Edit& edit,
             const std::optional<Bitmap>& preview, const Segmenter& segmenter,
             const std::atomic<bool>* cancel = nullptr);
// The same with the application's segmenter.
void prepare(RenderEngine& engine, RenderEngine::Loaded& loaded, const Edit& edit,
             const std::optional<Bitmap>& preview, const std::atomic<bool>* cancel = nullptr);

// The neutral picture of a photo the masks are found on: its default development at the
// develop screen's preview size (long side 1620), in the photo's current quarter turns.
std::optional<Bitmap> preview(RenderEngine& engine, RenderEngine::Loaded& loaded);
inline constexpr int64_t kPreviewSide = 1620;

// What the settings' local work needs on a photo developed away from the develop screen (an
// export): the skin mask when a skin correction is set, and every layer's mask, found on
// preview() only when some mask needs one. Nothing when the settings need no mask.
void prepareForRender(RenderEngine& engine, RenderEngine::Loaded& loaded, const Edit& edit,
                      const Segmenter& segmenter, const std::atomic<bool>* cancel = nullptr);

// One raster per person, ordered left to right by the centre of its mask; empty when nobody
// is found or the segmenter fails.
std::vector<MaskRaster> persons(const Bitmap& image, int64_t maxSide, const Segmenter& segmenter);
// Every foreground object in one raster; none when nothing is found or the segmenter fails.
std::optional<MaskRaster> subject(const Bitmap& image, int64_t maxSide, const Segmenter& segmenter);
// The per-pixel maximum of rasters of the first one's size (others are ignored); none for
// an empty list.
std::optional<MaskRaster> unionOf(const std::vector<MaskRaster>& masks);
// A segmentation plane reduced to a raster with the proportions of the imgW × imgH image it
// came from, long side maxSide (never under 8), by nearest-neighbour sampling; none when the
// plane's memory does not hold its rows.
std::optional<MaskRaster> downsample(const MaskPlane& plane, int64_t maxSide, int64_t imgW,
                                     int64_t imgH);
}  // namespace Masks

}  // namespace ZunCore
