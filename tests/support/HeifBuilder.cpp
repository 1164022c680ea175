/*
 * Builds HEIF files in memory for the tests and returns their bytes. HeifFile::encode turns each
 * HeifPicture into a libheif image, codes the primary and then the optional thumbnail with one
 * HEVC encoder, and writes the context into a vector. If another thumbnail size is to be declared,
 * the finished bytes are patched last, since the real coded size is what locates the box. A
 * libheif error code becomes a std::runtime_error, and the objects already made are released on
 * the way out.
 */
#include "HeifBuilder.h"

#include <libheif/heif.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>

// x265, which codes the files, keeps some tables of each encoder until the process ends;
// LeakSanitizer would fail every test that made a file.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libx265.so\n";
}

namespace zuntest {

namespace {

void check(heif_error e, const char* what) {
  if (e.code != heif_error_Ok) throw std::runtime_error(std::string(what) + ": " + e.message);
}

// One deleter for the libheif types used here: the overload for the pointer's type picks the
// matching release call.
struct Free {
  void operator()(heif_context* c) const { heif_context_free(c); }
  void operator()(heif_image* i) const { heif_image_release(i); }
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
  void operator()(heif_encoder* e) const { heif_encoder_release(e); }
  void operator()(heif_color_profile_nclx* n) const { heif_nclx_color_profile_free(n); }
  void operator()(heif_encoding_options* o) const { heif_encoding_options_free(o); }
};

// Copies the samples into an interleaved RGB image, one byte each at 8 bits and two above that.
// p.rgb must hold 3 × width × height values, as the loop does not check its size.
std::unique_ptr<heif_image, Free> image(const HeifPicture& p,
                                        const std::optional<HeifFile::Nclx>& nclx) {
  heif_image* raw = nullptr;
  const bool deep = p.bits > 8;
  check(heif_image_create(p.width, p.height, heif_colorspace_RGB,
                          deep ? heif_chroma_interleaved_RRGGBB_LE : heif_chroma_interleaved_RGB,
                          &raw),
        "image");
  // Owned before the next check, so that a throw there still releases the image.
  std::unique_ptr<heif_image, Free> img(raw);
  check(heif_image_add_plane(raw, heif_channel_interleaved, p.width, p.height, p.bits), "plane");
  int stride = 0;
  uint8_t* plane = heif_image_get_plane(raw, heif_channel_interleaved, &stride);
  for (int y = 0; y < p.height; ++y) {
    uint8_t* row = plane + size_t(stride) * y;
    for (int i = 0; i < 3 * p.width; ++i) {
      const uint16_t v = p.rgb[size_t(y) * 3 * p.width + i];
      if (deep) {
        // Low byte first, as the LE chroma asks: 1023 is 0x03FF and goes in as FF 03.
        row[2 * i] = uint8_t(v), row[2 * i + 1] = uint8_t(v >> 8);
      } else {
        row[i] = uint8_t(v);
      }
    }
  }
  if (nclx) {
    std::unique_ptr<heif_color_profile_nclx, Free> n(heif_nclx_color_profile_alloc());
    check(heif_nclx_color_profile_set_color_primaries(n.get(), uint16_t(nclx->primaries)), "nclx");
    check(heif_nclx_color_profile_set_transfer_characteristics(n.get(), uint16_t(nclx->transfer)),
          "nclx");
    check(heif_nclx_color_profile_set_matrix_coefficients(n.get(), 6), "nclx");
    n->full_range_flag = 1;
    check(heif_image_set_nclx_color_profile(raw, n.get()), "nclx");
  }
  return img;
}

uint32_t bigEndian(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

void putBigEndian(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

// Rewrites the one 'ispe' box (4 bytes of version and flags, then width and height) that
// holds the coded size `from`.
void declare(std::vector<uint8_t>& bytes, std::pair<int, int> from, std::pair<int, int> to) {
  const std::string type = "ispe";
  std::vector<size_t> found;
  for (auto it = bytes.begin();
       (it = std::search(it, bytes.end(), type.begin(), type.end())) != bytes.end(); ++it) {
    // Skips the four letters of the type and the four bytes of version and flags, so `at` is the
    // width and `at` + 4 the height; the size test below keeps both reads inside the file.
    const size_t at = size_t(it - bytes.begin()) + 8;
    if (at + 8 <= bytes.size() && bigEndian(bytes, at) == uint32_t(from.first) &&
        bigEndian(bytes, at + 4) == uint32_t(from.second)) {
      found.push_back(at);
    }
  }
  // Zero or several matches throw before a byte is changed. The patch overwrites in place, so the
  // file keeps its length and the offsets stored in it stay right.
  if (found.size() != 1) throw std::runtime_error("no single 'ispe' box of the thumbnail's size");
  putBigEndian(bytes, found[0], uint32_t(to.first));
  putBigEndian(bytes, found[0] + 4, uint32_t(to.second));
}

}  // namespace

HeifPicture HeifPicture::solid(int width, int height, uint16_t r, uint16_t g, uint16_t b,
                               int bits) {
  HeifPicture p{width, height, bits, {}};
  for (int i = 0; i < width * height; ++i) p.rgb.insert(p.rgb.end(), {r, g, b});
  return p;
}

std::vector<uint8_t> HeifFile::encode() const {
  // Declared first and so destroyed last, after the encoder and the image handles made from it.
  std::unique_ptr<heif_context, Free> ctx(heif_context_alloc());
  heif_encoder* rawEncoder = nullptr;
  check(heif_context_get_encoder_for_format(ctx.get(), heif_compression_HEVC, &rawEncoder),
        "HEVC encoder");
  std::unique_ptr<heif_encoder, Free> encoder(rawEncoder);
  check(heif_encoder_set_lossy_quality(rawEncoder, quality), "quality");
  // 4:4:4, so solid colours come back as they went in, up to rounding.
  check(heif_encoder_set_parameter_string(rawEncoder, "chroma", "444"), "chroma");

  // libheif leaves the coded description out unless told otherwise (macOS once refused it).
  std::unique_ptr<heif_encoding_options, Free> options(heif_encoding_options_alloc());
  options->macOS_compatibility_workaround_no_nclx_profile = 0;

  heif_image_handle* rawPrimary = nullptr;
  const auto main = image(primary, nclx);
  check(heif_context_encode_image(ctx.get(), main.get(), rawEncoder, options.get(), &rawPrimary),
        "encode");
  std::unique_ptr<heif_image_handle, Free> primaryHandle(rawPrimary);
  std::pair<int, int> coded{0, 0};
  if (thumbnail) {
    heif_image_handle* rawThumb = nullptr;
    const auto picture = image(*thumbnail, nclx);
    check(heif_context_encode_thumbnail(ctx.get(), picture.get(), rawPrimary, rawEncoder,
                                        options.get(), thumbnailSide, &rawThumb),
          "thumbnail");
    std::unique_ptr<heif_image_handle, Free> thumbHandle(rawThumb);
    // libheif reports success without a handle when the picture already fits the side, so a 160 ×
    // 160 picture with side 160 ends here.
    if (!rawThumb) throw std::runtime_error("thumbnail picture no larger than its side");
    coded = {heif_image_handle_get_width(rawThumb), heif_image_handle_get_height(rawThumb)};
  }

  std::vector<uint8_t> bytes;
  heif_writer writer{};
  writer.writer_api_version = 1;
  // A lambda without captures converts to the C function pointer libheif takes, so the vector
  // arrives through the user pointer given to heif_context_write.
  writer.write = [](heif_context*, const void* data, size_t size, void* out) {
    auto* v = static_cast<std::vector<uint8_t>*>(out);
    v->insert(v->end(), static_cast<const uint8_t*>(data),
              static_cast<const uint8_t*>(data) + size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
  };
  check(heif_context_write(ctx.get(), &writer, &bytes), "write");
  if (thumbnail && thumbnailDeclared) declare(bytes, coded, *thumbnailDeclared);
  return bytes;
}

}  // namespace zuntest
