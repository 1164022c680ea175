/*
 * Turns the masks an edit asks for into small 8-bit rasters and hands them to the render engine
 * under string keys. Brush layers are drawn from their strokes on each call; people, subject and
 * skin are found on a preview picture, and only when their key is not yet stored for the photo.
 * Rendering away from the develop screen first makes that picture when something must be found on
 * it, then takes the same path. The photo's shared fields are read and written here under its
 * mutex in short blocks, released before the slow segmentation. Cancellation is polled between
 * steps, so masks handed over before a stop stay.
 */
#include "masks/Masks.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "masks/BrushMask.h"
#include "masks/Skin.h"

namespace ZunCore::Masks {

namespace {

constexpr int64_t kMaxSide = 16384;

// A null flag means the work cannot be cancelled.
bool stopped(const std::atomic<bool>* cancel) {
  return cancel && cancel->load();
}

// The mean column of the raster's pixels above 128, looking at every fourth row and column;
// 0 when there are none.
double centreOf(const MaskRaster& r) {
  // The result is in raster columns, so centres compare only between rasters of the same width.
  double sum = 0;
  int64_t count = 0;
  for (int64_t y = 0; y < r.height; y += 4) {
    for (int64_t x = 0; x < r.width; x += 4) {
      if (r.bytes[size_t(y * r.width + x)] > 128) {
        sum += double(x);
        ++count;
      }
    }
  }
  return count ? sum / double(count) : 0;
}

}  // namespace

std::optional<MaskRaster> downsample(const MaskPlane& plane, int64_t maxSide, int64_t imgW,
                                     int64_t imgH) {
  const int64_t unit = plane.format == MaskPlane::Format::floats ? 4 : 1;
  // The order matters: a width of at least 1 forces a stride of at least 1, which makes the
  // division after it valid. Dividing the data size instead of multiplying stride by height also
  // avoids overflow with a huge height.
  if (plane.width < 1 || plane.height < 1 || plane.width > kMaxSide * 8 ||
      plane.stride < plane.width * unit ||
      int64_t(plane.data.size()) / plane.stride < plane.height) {
    return std::nullopt;
  }
  // One scale serves both sides. With maxSide 512, a 4096 × 2048 image gives 0.125 and a 512 × 256
  // raster; a 4096 × 40 image would give a height of 5, which is raised to 8.
  const double s = double(std::clamp<int64_t>(maxSide, 0, kMaxSide)) /
                   double(std::max<int64_t>({imgW, imgH, 1}));
  const auto side = [&](int64_t v) {
    const double d = s * double(std::max<int64_t>(v, 0));
    return d >= 8 ? std::min<int64_t>(int64_t(d), kMaxSide) : int64_t(8);
  };
  MaskRaster out;
  out.width = side(imgW);
  out.height = side(imgH);
  out.bytes.resize(size_t(out.width * out.height));
  for (int64_t y = 0; y < out.height; ++y) {
    const uint8_t* row = plane.data.data() +
                         std::min(plane.height * y / out.height, plane.height - 1) * plane.stride;
    uint8_t* to = out.bytes.data() + y * out.width;
    for (int64_t x = 0; x < out.width; ++x) {
      const int64_t c = std::min(plane.width * x / out.width, plane.width - 1);
      if (unit == 4) {
        float v;
        // The plane is a byte buffer, so the float is copied out rather than read through a cast
        // pointer, which alignment and aliasing rules would not allow.
        std::memcpy(&v, row + c * 4, 4);
        // NaN reads as outside.
        to[x] = uint8_t(std::trunc(std::fmin(std::fmax(v * 255.0f, 0.0f), 255.0f)));
      } else {
        to[x] = row[c];
      }
    }
  }
  return out;
}

std::optional<MaskRaster> unionOf(const std::vector<MaskRaster>& masks) {
  if (masks.empty()) return std::nullopt;
  MaskRaster out = masks.front();
  for (size_t i = 1; i < masks.size(); ++i) {
    const MaskRaster& m = masks[i];
    // The loop below indexes both buffers with the same k, so a raster of another size cannot be
    // merged.
    if (m.width != out.width || m.height != out.height || m.bytes.size() != out.bytes.size()) {
      continue;
    }
    for (size_t k = 0; k < out.bytes.size(); ++k) out.bytes[k] = std::max(out.bytes[k], m.bytes[k]);
  }
  return out;
}

}  // namespace ZunCore::Masks

namespace ZunCore {

// Bilinear resampling to w × h, each side held to 1..kMaxSide. A source without pixels, or with
// fewer bytes than its size claims, gives an all-zero raster of the requested size.
MaskRaster resampleMask(const MaskRaster& raster, int64_t w, int64_t h) {
  MaskRaster out;
  out.width = std::clamp<int64_t>(w, 1, Masks::kMaxSide);
  out.height = std::clamp<int64_t>(h, 1, Masks::kMaxSide);
  out.bytes.assign(size_t(out.width * out.height), 0);
  if (raster.width < 1 || raster.height < 1 ||
      int64_t(raster.bytes.size()) < raster.width * raster.height) {
    return out;
  }
  const auto at = [&](int64_t x, int64_t y) {
    return float(raster.bytes[size_t(y * raster.width + x)]);
  };
  const double sx = double(raster.width) / double(out.width);
  const double sy = double(raster.height) / double(out.height);
  for (int64_t y = 0; y < out.height; ++y) {
    // Maps pixel centre to pixel centre, which keeps the mask from shifting when its size changes.
    // Going from 2 rows to 4, the positions are -0.25, 0.25, 0.75 and 1.25; the clamp turns the
    // outer two into 0 and 1, so edges repeat instead of reading outside.
    const double fy = std::clamp((double(y) + 0.5) * sy - 0.5, 0.0, double(raster.height - 1));
    const int64_t y0 = int64_t(fy), y1 = std::min(y0 + 1, raster.height - 1);
    const float ty = float(fy - double(y0));
    for (int64_t x = 0; x < out.width; ++x) {
      const double fx = std::clamp((double(x) + 0.5) * sx - 0.5, 0.0, double(raster.width - 1));
      const int64_t x0 = int64_t(fx), x1 = std::min(x0 + 1, raster.width - 1);
      const float tx = float(fx - double(x0));
      const float top = at(x0, y0) + (at(x1, y0) - at(x0, y0)) * tx;
      const float bottom = at(x0, y1) + (at(x1, y1) - at(x0, y1)) * tx;
      out.bytes[size_t(y * out.width + x)] = uint8_t(std::lround(top + (bottom - top) * ty));
    }
  }
  return out;
}

}  // namespace ZunCore

namespace ZunCore::Masks {

std::vector<MaskRaster> persons(const Bitmap& image, int64_t maxSide, const Segmenter& segmenter) {
  std::vector<MaskPlane> planes;
  try {
    planes = segmenter.persons(image);
  } catch (...) {
    return {};
  }
  std::vector<std::pair<double, MaskRaster>> found;
  for (const MaskPlane& plane : planes) {
    auto raster = downsample(plane, maxSide, image.width, image.height);
    if (!raster) continue;
    const double centre = centreOf(*raster);
    found.emplace_back(centre, std::move(*raster));
  }
  // The position in this order becomes the number in the "persons:N" key. The sort is stable so
  // that people with equal centres keep the segmenter's order.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<MaskRaster> out;
  out.reserve(found.size());
  for (auto& [centre, raster] : found) out.push_back(std::move(raster));
  return out;
}

std::optional<MaskRaster> subject(const Bitmap& image, int64_t maxSide,
                                  const Segmenter& segmenter) {
  std::optional<MaskPlane> plane;
  try {
    plane = segmenter.subject(image);
  } catch (...) {
    return std::nullopt;
  }
  if (!plane) return std::nullopt;
  return downsample(*plane, maxSide, image.width, image.height);
}

void prepare(RenderEngine& engine, RenderEngine::Loaded& loaded, const Edit& edit,
             const std::optional<Bitmap>& preview, const Segmenter& segmenter,
             const std::atomic<bool>* cancel) {
  const std::vector<Layer> masks = edit.allMasks();
  // A set, so several layers that share a key cost one segmentation.
  std::set<std::string> needed;
  for (const Layer& m : masks) {
    if (stopped(cancel)) return;
    if (m.kind == Layer::Kind::brush) {
      const auto [w, h] = RenderEngine::orientedSize(loaded);
      engine.setLayerMask(loaded, m.maskKey(), BrushMask::rasterize(m.strokes, w, h, kBrushSide),
                          &edit);
    } else if (m.kind == Layer::Kind::persons || m.kind == Layer::Kind::subject ||
               m.kind == Layer::Kind::skin) {
      needed.insert(m.maskKey());
    }
  }
  // Brush masks are already done at this point; without a picture nothing else can be found.
  if (needed.empty() || !preview || preview->empty()) return;
  // Holds the lock for the lookup only, so the answer describes the moment of the call.
  const auto stored = [&](const std::string& key) {
    std::lock_guard lock(loaded.mutex());
    return loaded.layerMasks.contains(key);
  };

  if (needed.contains("skin") && !stored("skin")) {
    if (stopped(cancel)) return;
    std::optional<MaskRaster> skin;
    {
      // Copied under the lock, because it is used after the lock is released. A skin mask the
      // photo already has saves computing it again.
      std::lock_guard lock(loaded.mutex());
      skin = loaded.skinMask;
    }
    if (!skin) skin = Skin::mask(*preview, kSkinSide, segmenter);
    if (skin) engine.setLayerMask(loaded, "skin", *skin, &edit);
  }

  if (needed.contains("subject") && !stored("subject")) {
    if (stopped(cancel)) return;
    if (auto s = subject(*preview, kSegmentSide, segmenter)) {
      engine.setLayerMask(loaded, "subject", *s, &edit);
    }
  }

  // People are found again when the union is missing, or a person that was found and gets a
  // slot lost it (its slice was given back while no layer used it).
  int64_t count;
  {
    std::lock_guard lock(loaded.mutex());
    count = loaded.personCount;
  }
  bool missing = false;
  bool any = false;
  for (const std::string& key : needed) {
    if (!key.starts_with("persons:")) continue;
    any = true;
    int64_t index = -1;
    try {
      // The number follows the eight characters of "persons:", so "persons:2" gives 2. A key
      // without a readable number is skipped here but still counts as a request for people.
      index = std::stoll(key.substr(8));
    } catch (...) {
      continue;
    }
    // -1 is the union of everyone. Other numbers matter only if that person was found and has a
    // slot: with 7 people, 0 to 4 are checked, while 5 is not, since it is never stored and would
    // force a new search on every call.
    if (index == -1 ? !stored(key)
                    : index >= 0 && index < std::min(count, kPersonSlots) && !stored(key)) {
      missing = true;
    }
  }
  if (any && !stored("persons:-1")) missing = true;
  if (!missing) return;
  if (stopped(cancel)) return;
  const std::vector<MaskRaster> list = persons(*preview, kSegmentSide, segmenter);
  // Checked before anything is written, so a cancelled search leaves the old count and masks
  // alone.
  if (stopped(cancel)) return;
  {
    std::lock_guard lock(loaded.mutex());
    // The full count, not capped at the slots; the check above applies the cap.
    loaded.personCount = int64_t(list.size());
  }
  // Built from the whole list, so people beyond the last slot are still covered by the union.
  if (auto all = unionOf(list)) engine.setLayerMask(loaded, "persons:-1", *all, &edit);
  for (size_t i = 0; i < std::min<size_t>(list.size(), size_t(kPersonSlots)); ++i) {
    engine.setLayerMask(loaded, "persons:" + std::to_string(i), list[i], &edit);
  }
}

void prepare(RenderEngine& engine, RenderEngine::Loaded& loaded, const Edit& edit,
             const std::optional<Bitmap>& preview, const std::atomic<bool>* cancel) {
  prepare(engine, loaded, edit, preview, *Segmenter::standard(), cancel);
}

std::optional<Bitmap> preview(RenderEngine& engine, RenderEngine::Loaded& loaded) {
  const auto [w, h] = RenderEngine::orientedSize(loaded);
  if (w < 1 || h < 1) return std::nullopt;
  // Capped at 1 so a small photo is not enlarged to the preview size. A 6480 × 4320 photo gives
  // 0.25 and a 1620 × 1080 picture.
  const double s = std::min(double(kPreviewSide) / double(std::max(w, h)), 1.0);
  const int64_t outW = std::max<int64_t>(16, int64_t(s * double(w)));
  const int64_t outH = std::max<int64_t>(16, int64_t(s * double(h)));
  const auto image = engine.render(loaded, Edit(), outW, outH, std::nullopt, false);
  if (!image) return std::nullopt;
  Bitmap bitmap;
  bitmap.width = int(image->width);
  bitmap.height = int(image->height);
  bitmap.stride = size_t(image->width) * 4;
  bitmap.pixels = RenderEngine::bytes(*image);
  if (bitmap.pixels.empty()) return std::nullopt;
  return bitmap;
}

void prepareForRender(RenderEngine& engine, RenderEngine::Loaded& loaded, const Edit& edit,
                      const Segmenter& segmenter, const std::atomic<bool>* cancel) {
  const bool skin = edit.skinAmount != 0 || edit.skinUniformity != 0 || edit.skinChroma != 0;
  // Kept apart because brush layers need preparing but no picture: an edit with only brushes skips
  // the preview render.
  bool masks = false, found = false;
  for (const Layer& m : edit.allMasks()) {
    if (!m.needsTexture()) continue;
    masks = true;
    // A brush is drawn from its strokes; the others are found on a picture.
    found = found || m.kind != Layer::Kind::brush;
  }
  if (!skin && !masks) return;
  std::optional<Bitmap> picture;
  if (skin || found) picture = preview(engine, loaded);
  if (stopped(cancel)) return;
  if (skin && picture) {
    if (auto mask = Skin::mask(*picture, kSkinSide, segmenter)) {
      engine.setSkinMask(loaded, std::move(*mask));
    }
  }
  // Also called when the picture could not be made, since brush masks do not depend on it.
  if (masks) prepare(engine, loaded, edit, picture, segmenter, cancel);
}

}  // namespace ZunCore::Masks
