#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <opencv2/core.hpp>

#include "raw/ColourProfile.h"

struct heif_context;
struct heif_image_handle;

namespace ZunCore {

class InputFile;

// A HEIF file (an iPhone's HEIC, a Canon body's HIF, an AVIF) through libheif: its primary
// image, the thumbnail items stored beside it, and their pixels at their own depth with the
// colour description that applies to them. Items are delivered upright: libheif applies the
// container's rotation, mirroring and crop.
class HeifImage {
 public:
  // One picture of the file: the primary image (id 0) or a thumbnail item. Sizes are upright.
  struct Item {
    uint32_t id = 0;
    int width = 0;
    int height = 0;

    int longSide() const { return width > height ? width : height; }
  };

  // The decoded pixels: CV_16UC4 at full range (0…65535) when the source has more than 8 bits
  // per sample, else CV_8UC4; RGBA, opaque unless the source has an alpha plane.
  struct Pixels {
    cv::Mat rgba;
    ColourProfile::Description colour;
  };

  // Reads through `file` with pread, from the first byte; `file` must outlive the object.
  // libheif keeps every box of a file in memory, so a file larger than maxBytes is refused
  // before it reads any. Absent when libheif cannot read the bytes as HEIF.
  static std::optional<HeifImage> open(const InputFile& file, uint64_t maxBytes);
  // Bytes in memory, which must outlive the object.
  static std::optional<HeifImage> open(std::span<const uint8_t> bytes);

  HeifImage(HeifImage&&) noexcept;
  HeifImage& operator=(HeifImage&&) noexcept;
  ~HeifImage();

  const Item& primary() const { return primary_; }
  // The thumbnail items of the primary image, smallest first.
  const std::vector<Item>& thumbnails() const { return thumbnails_; }

  // Absent when the item does not decode, or claims more than maxPixels pixels. A picture
  // coded larger than the item's own size is cut to that size.
  std::optional<Pixels> decode(const Item& item, int64_t maxPixels) const;

  // libheif's context and where its reader stands; opaque.
  struct State;

 private:
  explicit HeifImage(std::unique_ptr<State> state);
  bool load();

  std::unique_ptr<State> state_;
  Item primary_;
  std::vector<Item> thumbnails_;
};

}  // namespace ZunCore
