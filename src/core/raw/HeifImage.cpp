/*
 * Opens a HEIF through libheif, from a file or from memory, and decodes its pictures to RGBA. Both
 * ways of opening fill a State and then run load(), which keeps the primary image's handle and
 * lists the usable thumbnails by id and size. decode() reopens a thumbnail by that id, checks the
 * size before and after libheif decodes it, and returns pixels with their colour description. For
 * a file, libheif calls back into the State for its bytes, so the State must live as long as the
 * context.
 */
#include "raw/HeifImage.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include "support/InputFile.h"

namespace ZunCore {

// Out of the unnamed namespace: HeifImage::State holds them, and a type with external linkage
// must not hold one that has none.
namespace HeifHandles {

struct HeifFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
  void operator()(heif_image* i) const { heif_image_release(i); }
};
using Handle = std::unique_ptr<heif_image_handle, HeifFree>;

}  // namespace HeifHandles

using HeifHandles::Handle;
using HeifHandles::HeifFree;

namespace {

// ICC profiles beyond this are not profiles a camera or phone writes.
constexpr size_t kMaxProfileBytes = size_t(16) << 20;

// An ICC profile wins over coded values. One that is too large or fails to read leaves icc empty,
// so the coded values are tried next; with neither, the description stays empty.
ColourProfile::Description colourOf(const heif_image_handle* h) {
  ColourProfile::Description d;
  const size_t size = heif_image_handle_get_raw_color_profile_size(h);
  if (size > 0 && size <= kMaxProfileBytes) {
    d.icc.resize(size);
    if (heif_image_handle_get_raw_color_profile(h, d.icc.data()).code != heif_error_Ok)
      d.icc.clear();
  }
  if (!d.icc.empty()) return d;
  heif_color_profile_nclx* nclx = nullptr;
  if (heif_image_handle_get_nclx_color_profile(h, &nclx).code == heif_error_Ok && nclx) {
    ColourProfile::Coded c;
    c.primaries = int(nclx->color_primaries);
    c.transfer = int(nclx->transfer_characteristics);
    c.xy = {nclx->color_primary_red_x,   nclx->color_primary_red_y,  nclx->color_primary_green_x,
            nclx->color_primary_green_y, nclx->color_primary_blue_x, nclx->color_primary_blue_y,
            nclx->color_primary_white_x, nclx->color_primary_white_y};
    d.coded = c;
  }
  heif_nclx_color_profile_free(nclx);
  return d;
}

}  // namespace

// Kept on the heap so that the address libheif holds for its callbacks survives a move of the
// HeifImage. Members are destroyed in reverse order, which releases the primary handle before its
// context.
struct HeifImage::State {
  std::unique_ptr<heif_context, HeifFree> ctx{heif_context_alloc()};
  Handle primary;
  // The file read through the reader below; absent for bytes in memory.
  const InputFile* file = nullptr;
  int64_t size = 0;
  int64_t position = 0;
};

namespace {

// libheif's reader over pread: it asks for ranges inside the size it was given, and a read
// error (a file that shrank, a failing card) becomes libheif's own error, never a crash.
heif_reader fileReader() {
  heif_reader r{};
  r.reader_api_version = 1;
  r.get_position = [](void* s) -> int64_t { return static_cast<HeifImage::State*>(s)->position; };
  r.read = [](void* data, size_t size, void* s) -> int {
    auto* state = static_cast<HeifImage::State*>(s);
    // Position never exceeds size, so the subtraction cannot go negative. With size 100 and
    // position 90, a request for 20 bytes fails before anything is read.
    if (state->position < 0 || uint64_t(state->size - state->position) < size) return 1;
    // The caller is a C interface, so an exception must not leave this callback.
    try {
      state->file->readAt(uint64_t(state->position), data, size);
    } catch (const std::exception&) {
      return 1;
    }
    // Moves only after a full read; a failed one leaves the position where it was.
    state->position += int64_t(size);
    return 0;
  };
  r.seek = [](int64_t position, void* s) -> int {
    auto* state = static_cast<HeifImage::State*>(s);
    if (position < 0 || position > state->size) return 1;
    state->position = position;
    return 0;
  };
  // The whole file is already there, so this never waits: for a size of 1000, target 1000 is
  // reached and 1001 lies beyond the end.
  r.wait_for_file_size = [](int64_t target, void* s) {
    return target > static_cast<HeifImage::State*>(s)->size
               ? heif_reader_grow_status_size_beyond_eof
               : heif_reader_grow_status_size_reached;
  };
  return r;
}

}  // namespace

// The move operations and destructor are defaulted here, not in the header, because deleting the
// State needs its complete type.
HeifImage::HeifImage(std::unique_ptr<State> state) : state_(std::move(state)) {}
HeifImage::HeifImage(HeifImage&&) noexcept = default;
HeifImage& HeifImage::operator=(HeifImage&&) noexcept = default;
HeifImage::~HeifImage() = default;

std::optional<HeifImage> HeifImage::open(const InputFile& file, uint64_t maxBytes) {
  if (file.size() > maxBytes) return std::nullopt;
  auto state = std::make_unique<State>();
  state->file = &file;
  state->size = int64_t(file.size());
  // One table serves every file, since it holds only functions; what differs per file travels in
  // the State pointer.
  static const heif_reader reader = fileReader();
  if (!state->ctx ||
      heif_context_read_from_reader(state->ctx.get(), &reader, state.get(), nullptr).code !=
          heif_error_Ok) {
    return std::nullopt;
  }
  HeifImage image(std::move(state));
  if (!image.load()) return std::nullopt;
  return image;
}

std::optional<HeifImage> HeifImage::open(std::span<const uint8_t> bytes) {
  auto state = std::make_unique<State>();
  if (!state->ctx || heif_context_read_from_memory_without_copy(state->ctx.get(), bytes.data(),
                                                                bytes.size(), nullptr)
                             .code != heif_error_Ok) {
    return std::nullopt;
  }
  HeifImage image(std::move(state));
  if (!image.load()) return std::nullopt;
  return image;
}

// Fails only when the primary image is missing or has no size. A thumbnail that cannot be opened
// or measured is left out without failing the file.
bool HeifImage::load() {
  heif_image_handle* raw = nullptr;
  if (heif_context_get_primary_image_handle(state_->ctx.get(), &raw).code != heif_error_Ok) {
    return false;
  }
  state_->primary.reset(raw);
  primary_ = {0, heif_image_handle_get_width(raw), heif_image_handle_get_height(raw)};
  if (primary_.width <= 0 || primary_.height <= 0) return false;

  const int n = heif_image_handle_get_number_of_thumbnails(raw);
  // The count comes from the file, so it is held to 0…16. The list is then cut to the number of
  // ids really written, leaving no unfilled entries.
  std::vector<heif_item_id> ids(size_t(std::clamp(n, 0, 16)));
  ids.resize(size_t(
      std::max(0, heif_image_handle_get_list_of_thumbnail_IDs(raw, ids.data(), int(ids.size())))));
  for (const heif_item_id id : ids) {
    heif_image_handle* t = nullptr;
    // Id 0 stands for the primary image in Item, so a thumbnail with that id would make decode()
    // return the wrong picture.
    if (id == 0 || heif_image_handle_get_thumbnail(raw, id, &t).code != heif_error_Ok) continue;
    const Handle thumb(t);
    const Item item{id, heif_image_handle_get_width(t), heif_image_handle_get_height(t)};
    if (item.width > 0 && item.height > 0) thumbnails_.push_back(item);
  }
  // The order matters to callers: ImageDecode takes the first item that covers a size, and the
  // last as the largest.
  std::sort(thumbnails_.begin(), thumbnails_.end(),
            [](const Item& a, const Item& b) { return a.longSide() < b.longSide(); });
  return true;
}

std::optional<HeifImage::Pixels> HeifImage::decode(const Item& item, int64_t maxPixels) const {
  // Multiplied in 64 bits, as 65536 × 65536 overflows an int. This tests the declared size, before
  // any decoding.
  if (int64_t(item.width) * item.height > maxPixels) return std::nullopt;
  // Owns a reopened thumbnail until the function returns, because h still points to it when the
  // colours are read at the end. For the primary image it stays empty.
  Handle thumb;
  const heif_image_handle* h = state_->primary.get();
  if (item.id != 0) {
    heif_image_handle* t = nullptr;
    if (heif_image_handle_get_thumbnail(h, item.id, &t).code != heif_error_Ok) return std::nullopt;
    thumb.reset(t);
    h = t;
  }
  const bool deep = heif_image_handle_get_luma_bits_per_pixel(h) > 8;
  const bool alpha = heif_image_handle_has_alpha_channel(h) != 0;
  heif_image* raw = nullptr;
  if (heif_decode_image(h, &raw, heif_colorspace_RGB,
                        deep ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RGBA,
                        nullptr)
          .code != heif_error_Ok) {
    return std::nullopt;
  }
  const std::unique_ptr<heif_image, HeifFree> image(raw);
  int stride = 0;
  const uint8_t* src = heif_image_get_plane_readonly(raw, heif_channel_interleaved, &stride);
  const int codedW = heif_image_get_width(raw, heif_channel_interleaved);
  const int codedH = heif_image_get_height(raw, heif_channel_interleaved);
  // The coded size may differ from the declared one, so the limit is applied again. A row must
  // also hold every pixel: 4000 deep pixels need a stride of at least 32000 bytes.
  if (!src || codedW <= 0 || codedH <= 0 || int64_t(codedW) * codedH > maxPixels ||
      stride < codedW * (deep ? 8 : 4)) {
    return std::nullopt;
  }
  // A camera may code an item larger than it declares (a 320 × 214 thumbnail in a 320 × 320
  // picture, the rest padding), and this libheif hands the coded picture back whole: only the
  // declared size, from the top left, is the picture.
  const int w = item.width > 0 ? std::min(codedW, item.width) : codedW;
  const int hgt = item.height > 0 ? std::min(codedH, item.height) : codedH;

  Pixels out;
  if (deep) {
    // Samples of `bits` bits in 16-bit little-endian words, stretched to the full 16-bit range.
    const int bits =
        std::clamp(heif_image_get_bits_per_pixel_range(raw, heif_channel_interleaved), 9, 16);
    // Largest sample value: 1023 for 10 bits.
    const uint32_t top = (1u << bits) - 1;
    out.rgba.create(hgt, w, CV_16UC4);
    for (int y = 0; y < hgt; ++y) {
      const uint8_t* s = src + size_t(stride) * size_t(y);
      uint16_t* d = out.rgba.ptr<uint16_t>(y);
      for (int i = 0; i < 4 * w; ++i) {
        const uint32_t v =
            std::min<uint32_t>(top, uint32_t(s[2 * i]) | uint32_t(s[2 * i + 1]) << 8);
        // Rounds to nearest: with 10 bits, 512 becomes 32800 and 1023 becomes 65535. Capping v at
        // top keeps the result within 16 bits, and even 16-bit samples fit the 32-bit product.
        d[i] = uint16_t((v * 65535 + top / 2) / top);
      }
      if (!alpha) {
        for (int x = 0; x < w; ++x) d[4 * x + 3] = 65535;
      }
    }
  } else {
    out.rgba.create(hgt, w, CV_8UC4);
    for (int y = 0; y < hgt; ++y) {
      uint8_t* d = out.rgba.ptr<uint8_t>(y);
      // Copied row by row because the source stride may include padding or columns beyond the
      // declared width.
      std::memcpy(d, src + size_t(stride) * size_t(y), size_t(w) * 4);
      if (!alpha) {
        for (int x = 0; x < w; ++x) d[4 * x + 3] = 255;
      }
    }
  }
  out.colour = colourOf(h);
  // A writer that describes only the primary image means the same colours for its thumbnails.
  if (out.colour.empty() && item.id != 0) out.colour = colourOf(state_->primary.get());
  return out;
}

}  // namespace ZunCore
