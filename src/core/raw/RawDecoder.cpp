#include "raw/RawDecoder.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include "raw/HotPixels.h"
#include "raw/ImageDecode.h"
#include "raw/RawFile.h"
#include "raw/TIFF.h"
#include "shim.h"
#include "support/Bytes.h"
#include "support/Cpus.h"
#include "support/HugePages.h"
#include "support/InputFile.h"
#include "support/MappedFile.h"
#include "support/Utf8.h"

namespace ZunCore {

RawDecodeError::RawDecodeError(Kind kind, int code, std::string message)
    : kind_(kind), code_(code), message_(std::move(message)) {
  switch (kind) {
    case Kind::noRaw:
      text_ = "noRaw";
      break;
    case Kind::noColour:
      text_ = "noColour";
      break;
    case Kind::noRange:
      text_ = "noRange";
      break;
    case Kind::libraw:
      text_ = "libraw(" + std::to_string(code_) + ", \"" + message_ + "\")";
      break;
  }
}

std::string RawDecodeError::words() const {
  // A file with nothing LibRaw or the image decoders can read: damaged, or of a kind neither
  // knows.
  if (kind_ == Kind::noRaw) return "el archivo no tiene una imagen que se pueda leer";
  if (kind_ == Kind::noColour) return "el archivo no trae los datos de color de la cámara";
  if (kind_ == Kind::noRange) {
    return message_.empty() ? "su nivel de blanco no supera al de negro" : message_;
  }
  switch (code_) {
    case -2:  // unsupported file
    case -6:  // unsupported thumbnail
    case -8:  // not implemented
      return "formato no compatible";
    case -100007:  // not enough memory
    case -100013:  // memory pool overflow
      return "no hay memoria suficiente";
    case -100012:  // too big
      return "la imagen es demasiado grande";
    default:
      return "archivo incompleto o ilegible";
  }
}

RawDecodeError RawDecodeError::libraw(int code, std::string message) {
  return RawDecodeError(Kind::libraw, code, std::move(message));
}

RawDecodeError RawDecodeError::noRaw() {
  return RawDecodeError(Kind::noRaw, 0, "");
}

RawDecodeError RawDecodeError::noColour() {
  return RawDecodeError(Kind::noColour, 0, "");
}

RawDecodeError RawDecodeError::noRange(std::string words) {
  return RawDecodeError(Kind::noRange, 0, std::move(words));
}

namespace RawDecoder {
namespace {

using Clock = std::chrono::steady_clock;

// The mosaic's buffer is made ahead of LibRaw's copy only for sizes a file of its length can
// hold: a Huffman code takes at least a bit a sample. A header claiming more (or more than
// LibRaw would allocate) gets its buffer afterwards, as without the overlap.
constexpr int64_t kMaxPreparedSamples = int64_t(1) << 30;
constexpr int64_t kSamplesPerFileByte = 8;

// LibRaw unpacks a 60 MB CR3 in well under a second on one core; these leave room for a
// machine busy with four scans and a render at once.
constexpr double kLibRawSeconds = 10;
constexpr double kLibRawSecondsPerMiB = 0.25;

// Below this (determinant against the rows' lengths) a colour matrix is taken as singular.
constexpr double kMinMatrixDeterminant = 1e-4;

double since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// The IEC 61966-2-1 matrix from XYZ to linear sRGB: the "camera" of a rendered file.
constexpr std::array<std::array<float, 3>, 3> kXYZToSRGB = {
    {{3.2406f, -1.5372f, -0.4986f}, {-0.9689f, 1.8758f, 0.0415f}, {0.0557f, -0.2040f, 1.0570f}}};

struct Handle {
  zun_raw_handle* h = zun_raw_open();
  ~Handle() { zun_raw_close(h); }
};

RawDecodeError librawError(int code) {
  const char* message = zun_raw_strerror(code);
  return RawDecodeError::libraw(code, message ? message : "");
}

// A synthetic mosaic of 2w × 2h in which every 2×2 block repeats one RGB pixel: R top-left,
// G top-right and bottom-left, B bottom-right (pattern 0, 1, 3, 2). `pixel(x, y)` gives the
// pixel's three 16-bit values.
template <typename Pixel>
std::shared_ptr<RawImage> synthetic(int64_t w, int64_t h, Pixel pixel) {
  auto image = std::make_shared<RawImage>();
  image->rawWidth = image->width = 2 * w;
  image->rawHeight = image->height = 2 * h;
  image->data.assign(static_cast<size_t>(4 * w * h), 0);
  image->black = {0, 0, 0, 0};
  image->white = 65535;
  image->cfa = {0, 1, 3, 2};
  image->fromPixels = true;
  uint16_t* out = image->data.data();
#pragma omp parallel for num_threads(Cpus::workers())
  for (int64_t y = 0; y < h; ++y) {
    uint16_t* top = out + 2 * y * 2 * w;
    uint16_t* bottom = top + 2 * w;
    for (int64_t x = 0; x < w; ++x) {
      const std::array<uint16_t, 3> rgb = pixel(x, y);
      top[2 * x] = rgb[0];
      top[2 * x + 1] = rgb[1];
      bottom[2 * x] = rgb[1];
      bottom[2 * x + 1] = rgb[2];
    }
  }
  return image;
}

// Rendered files: decoded whole at their own depth, turned into linear sRGB in 16 bits with
// the alpha premultiplied (transparent areas become black), as drawing them into a linear
// bitmap would.
std::shared_ptr<RawImage> decodeRendered(const MappedFile& mapped, Timing* timing) {
  const auto start = Clock::now();
  const auto decoded = ImageDecode::linear(mapped.bytes());
  if (!decoded) throw RawDecodeError::noRaw();
  if (timing) timing->unpack = since(start);

  const auto copyStart = Clock::now();
  const uint16_t* rgba = decoded->rgba.data();
  const int64_t w = decoded->width;
  auto image = synthetic(w, decoded->height, [&](int64_t x, int64_t y) {
    const uint16_t* p = rgba + 4 * (y * w + x);
    const uint32_t a = p[3];
    std::array<uint16_t, 3> rgb;
    for (int c = 0; c < 3; ++c) rgb[c] = static_cast<uint16_t>((p[c] * a + 32767) / 65535);
    return rgb;
  });
  image->camMul = {1, 1, 1, 1};
  image->camXYZ = kXYZToSRGB;
  // The turn comes from the file's EXIF, read as the photo's record reads it (a HEIC's pixels
  // already stand upright).
  RawMeta meta;
  try {
    meta = RawFile::readMeta(mapped);
  } catch (const std::exception&) {
    throw RawDecodeError::noRaw();
  }
  switch (meta.orientation) {
    case 3:
      image->flip = 3;
      break;
    case 6:
      image->flip = 6;
      break;
    case 8:
      image->flip = 5;
      break;
    default:
      image->flip = 0;
  }
  image->isRendered = true;
  if (timing) timing->copy = since(copyStart);
  return image;
}

Matrix matrixOf(const zun_raw_info& info) {
  Matrix m;
  for (size_t r = 0; r < 3; ++r) {
    for (size_t c = 0; c < 3; ++c) m[r][c] = info.cam_xyz[r][c];
  }
  return m;
}

std::array<float, 4> multipliersOf(const zun_raw_info& info) {
  return {info.cam_mul[0], info.cam_mul[1], info.cam_mul[2], info.cam_mul[3]};
}

// Daylight's white (D65) in XYZ, Y 1.
constexpr std::array<double, 3> kDaylight = {0.95047, 1.0, 1.08883};

// The camera colours of daylight's white.
std::array<double, 3> daylightNeutral(const Matrix& camXYZ) {
  std::array<double, 3> n{};
  for (size_t r = 0; r < 3; ++r) {
    for (size_t c = 0; c < 3; ++c) n[r] += double(camXYZ[r][c]) * kDaylight[c];
  }
  return n;
}

bool positive(float v) {
  return std::isfinite(v) && v > 0;
}

std::string modelText(const zun_raw_info& info) {
  return Utf8::repaired(std::string_view(info.model, strnlen(info.model, sizeof info.model)));
}

// The black level of each channel: LibRaw's common level plus the channel's own.
std::array<float, 4> blackOf(const zun_raw_info& info) {
  std::array<float, 4> black;
  for (size_t i = 0; i < 4; ++i) {
    black[i] = static_cast<float>(info.cblack[i]) + static_cast<float>(info.black);
  }
  return black;
}

// The brightest a 16-bit sample can be.
constexpr float kMostSample = 65535;

// A white level at or below the black level leaves no range for light, and one above what a
// 16-bit sample holds (a DNG's WhiteLevel of 2^32 - 1) is never reached: every picture of the
// file would come out flat or black (the render divides by that range), and be exported so.
void requireRange(const std::array<float, 4>& black, float white) {
  const float most = *std::max_element(black.begin(), black.end());
  if (!std::isfinite(white) || !std::isfinite(most) || !(white > most)) {
    throw RawDecodeError::noRange();
  }
  if (white > kMostSample) {
    throw RawDecodeError::noRange(
        "su nivel de blanco está más allá de lo que sus muestras alcanzan");
  }
}

std::shared_ptr<RawImage> decodeLinear(zun_raw_handle* h, const zun_raw_info& info, Timing* timing,
                                       Size size) {
  // LibRaw scales by these levels as it interpolates; it does not ask whether they leave room.
  requireRange(blackOf(info), static_cast<float>(info.maximum));
  const auto start = Clock::now();
  uint16_t* buffer = nullptr;
  int w = 0, h2 = 0;
  const int rc = zun_linear_rgb(h, &buffer, &w, &h2);
  std::unique_ptr<uint16_t, decltype(&std::free)> owned(buffer, &std::free);
  if (rc > 0) throw librawError(rc);
  if (rc < 0 || !buffer || w < 1 || h2 < 1) throw RawDecodeError::noRaw();
  if (timing) timing->unpack += since(start);

  const auto copyStart = Clock::now();
  const uint16_t* rgb = buffer;
  std::shared_ptr<RawImage> image;
  if (size == Size::half && w >= 2 && h2 >= 2) {
    // Each pixel the mean of a 2×2 block of LibRaw's.
    image = synthetic(w / 2, h2 / 2, [&](int64_t x, int64_t y) {
      const uint16_t* p = rgb + 3 * (2 * y * w + 2 * x);
      const uint16_t* q = p + 3 * int64_t(w);
      std::array<uint16_t, 3> mean;
      for (int c = 0; c < 3; ++c) {
        mean[size_t(c)] = uint16_t((uint32_t(p[c]) + p[3 + c] + q[c] + q[3 + c] + 2) / 4);
      }
      return mean;
    });
  } else {
    image = synthetic(w, h2, [&](int64_t x, int64_t y) {
      const uint16_t* p = rgb + 3 * (y * w + x);
      return std::array<uint16_t, 3>{p[0], p[1], p[2]};
    });
  }
  image->camXYZ = matrixOf(info);
  image->camMul = asShotMultipliers(multipliersOf(info), image->camXYZ);
  image->flip = info.flip;
  image->model = modelText(info);
  if (timing) timing->copy = since(copyStart);
  return image;
}

// The mosaic may be replaced by a file of exactly its size (16-bit samples, this machine's
// byte order), to try a denoiser's output without writing a raw file.
void applyOverride(std::vector<uint16_t>& data) {
  const char* path = std::getenv("ZUN_MOSAIC_OVERRIDE");
  if (!path || !*path) return;
  try {
    // Opened without blocking and sized before anything is allocated: a FIFO or a device
    // under that name is passed over like a missing file.
    const InputFile in(path);
    if (in.size() != data.size() * 2) return;
    std::vector<uint16_t> replacement(data.size());
    in.readAt(0, replacement.data(), data.size() * 2);
    data.swap(replacement);
  } catch (const std::exception&) {
  }
}

// Whether LibRaw's filter word is a pattern that repeats every two rows and columns (its four
// bytes, two rows each, the same): a Bayer mosaic.
bool twoByTwo(uint32_t filters) {
  return filters > 1000 && filters == (filters & 0xFF) * 0x01010101u;
}

// The mosaic at half its width and height: the output's 2×2 block (X, Y) holds, at each place
// of the pattern, the mean of the four samples of that place in the input's 4×4 block at
// (2X, 2Y) counted from the grid's origin. The grid starts at the active area's corner (less
// whole blocks), so the output's active area starts on a block of the input's and holds every
// whole block of it: its pattern is the input's, and its camera image half the full decode's
// (a grid counted from the frame's corner lost a block whenever a margin was not a multiple of
// four: a 240-pixel-high thumbnail came out 239). The columns and rows before the grid's
// origin, fewer than four, are left out. False when not one block fits.
bool halveMosaic(const zun_raw_info& info, size_t pitch, RawImage& image) {
  struct Axis {
    int64_t origin, frame, first, extent;
  };
  const auto axis = [](int64_t margin, int64_t extent, int64_t raw) {
    const int64_t first = std::clamp<int64_t>(margin, 0, raw);
    const int64_t origin = first % 4;
    const int64_t blocks = std::min(std::max<int64_t>(extent, 0), raw - first) / 4;
    return Axis{origin, (raw - origin) / 4 * 2, (first - origin) / 4 * 2, blocks * 2};
  };
  const Axis across = axis(info.left_margin, info.width, info.raw_width);
  const Axis down = axis(info.top_margin, info.height, info.raw_height);
  if (across.extent < 2 || down.extent < 2) return false;
  image.rawWidth = across.frame;
  image.rawHeight = down.frame;
  image.left = across.first;
  image.top = down.first;
  image.width = across.extent;
  image.height = down.extent;
  const int64_t w = across.frame, h = down.frame;
  image.data.resize(size_t(w * h));
  const uint16_t* in = info.raw_image + size_t(down.origin) * pitch + size_t(across.origin);
  uint16_t* out = image.data.data();
#pragma omp parallel for num_threads(Cpus::workers())
  for (int64_t y = 0; y < h; ++y) {
    const uint16_t* row = in + size_t((y / 2) * 4 + (y & 1)) * pitch;
    const uint16_t* below = row + 2 * pitch;
    for (int64_t x = 0; x < w; ++x) {
      const size_t c = size_t((x / 2) * 4 + (x & 1));
      out[y * w + x] = uint16_t((uint32_t(row[c]) + row[c + 2] + below[c] + below[c + 2] + 2) / 4);
    }
  }
  return true;
}

// Whether any active sample stands above the lowest black level. A photo's first active row
// answers at once (the noise around black is enough); only a mosaic without light is read
// whole.
bool lightAboveBlack(const RawImage& image) {
  const float black = *std::min_element(image.black.begin(), image.black.end());
  for (int64_t y = image.top; y < image.top + image.height; ++y) {
    const uint16_t* row = image.data.data() + y * image.rawWidth;
    for (int64_t x = image.left; x < image.left + image.width; ++x) {
      if (float(row[x]) > black) return true;
    }
  }
  return false;
}

std::shared_ptr<RawImage> decodeMosaic(const zun_raw_info& info, Timing* timing,
                                       std::vector<uint16_t> prepared, Size size) {
  const auto copyStart = Clock::now();
  if (info.raw_width < 1 || info.raw_height < 1) throw RawDecodeError::noRaw();
  auto image = std::make_shared<RawImage>();
  image->rawWidth = info.raw_width;
  image->rawHeight = info.raw_height;
  // LibRaw hands on the active area the file declares even where it runs past the frame (a
  // DNG's ActiveArea of rows 3 to 3 comes back as the frame's height from row 3): it is kept
  // within the frame, as the halved mosaic's is, and a frame without one active sample is no
  // picture.
  image->left = std::clamp<int64_t>(info.left_margin, 0, info.raw_width);
  image->top = std::clamp<int64_t>(info.top_margin, 0, info.raw_height);
  image->width = std::clamp<int64_t>(info.width, 0, info.raw_width - image->left);
  image->height = std::clamp<int64_t>(info.height, 0, info.raw_height - image->top);
  if (image->width < 1 || image->height < 1) throw RawDecodeError::noRaw();
  const size_t w = static_cast<size_t>(info.raw_width);
  const size_t pitch = std::max<size_t>(static_cast<size_t>(std::max(info.raw_pitch, 0)) / 2, w);
  const size_t h = static_cast<size_t>(info.raw_height);
  if (size == Size::half && twoByTwo(info.filters) && halveMosaic(info, pitch, *image)) {
    // Halved: the samples are the mean of LibRaw's.
  } else if (prepared.size() == w * h) {
    // Faulted in while LibRaw unpacked: the copy only moves bytes.
    image->data = std::move(prepared);
    for (size_t y = 0; y < h; ++y) {
      std::memcpy(image->data.data() + y * w, info.raw_image + y * pitch, w * 2);
    }
  } else if (HugePages::reserve(image->data, w * h); pitch == w) {
    image->data.assign(info.raw_image, info.raw_image + w * h);  // one pass, no zero fill
  } else {
    image->data.resize(w * h);
    for (size_t y = 0; y < h; ++y) {
      std::memcpy(image->data.data() + y * w, info.raw_image + y * pitch, w * 2);
    }
  }
  applyOverride(image->data);
  image->black = blackOf(info);
  image->white = static_cast<float>(info.maximum);
  requireRange(image->black, image->white);
  // A black level above every sample leaves the whole picture black, as a white level too high
  // to reach does.
  if (!lightAboveBlack(*image)) {
    throw RawDecodeError::noRange("ninguna de sus muestras supera el nivel de negro");
  }
  image->camXYZ = matrixOf(info);
  image->camMul = asShotMultipliers(multipliersOf(info), image->camXYZ);
  image->cfa = cfaPattern(info.filters, std::string_view(info.cdesc, strnlen(info.cdesc, 4)));
  image->model = modelText(info);
  image->flip = info.flip;
  if (timing) timing->copy = since(copyStart);

  // Other layouts (X-Trans, 6×6 and the like) have no 2×2 neighbourhood to compare with.
  if (info.filters > 1000 && HotPixels::enabled()) {
    const auto hotStart = Clock::now();
    const auto& b = image->black;
    HotPixels::clean(image->data, image->rawWidth, image->rawHeight,
                     (b[0] + b[1] + b[2] + b[3]) / 4, image->white);
    if (timing) timing->hotPixels = since(hotStart);
  }
  return image;
}

}  // namespace

std::array<int, 4> cfaPattern(uint32_t filters, std::string_view cdesc) {
  std::array<int, 4> cfa = {0, 1, 1, 2};
  if (filters > 1000) {
    // LibRaw's word gives the colour of (row, column) of the active area in two bits at
    // ((row × 2 & 14) | (column & 1)) × 2: the first byte is the 2×2 pattern.
    cfa = {int(filters & 3), int(filters >> 2 & 3), int(filters >> 4 & 3), int(filters >> 6 & 3)};
  }
  // The colour letters tell which index is which colour; a fourth letter is the second green.
  std::array<int, 4> codes{};
  for (size_t j = 0; j < cdesc.size() && j < 4; ++j) {
    codes[j] = cdesc[j] == 'R' ? 0 : cdesc[j] == 'B' ? 2 : (j == 3 ? 3 : 1);
  }
  for (int& c : cfa) {
    if (c >= 0 && static_cast<size_t>(c) < std::min<size_t>(cdesc.size(), 4)) c = codes[c];
  }
  return cfa;
}

bool usableMatrix(const Matrix& camXYZ) {
  // The determinant against the product of the rows' lengths: 1 for rows at right angles,
  // 0 for a singular matrix; a camera's is about 0.7.
  double lengths = 1;
  for (const auto& row : camXYZ) {
    double squares = 0;
    for (float v : row) {
      if (!std::isfinite(v)) return false;
      squares += double(v) * v;
    }
    lengths *= std::sqrt(squares);
  }
  const auto& m = camXYZ;
  const double det = double(m[0][0]) * (double(m[1][1]) * m[2][2] - double(m[1][2]) * m[2][1]) -
                     double(m[0][1]) * (double(m[1][0]) * m[2][2] - double(m[1][2]) * m[2][0]) +
                     double(m[0][2]) * (double(m[1][0]) * m[2][1] - double(m[1][1]) * m[2][0]);
  if (!(lengths > 0) || !(std::abs(det) > kMinMatrixDeterminant * lengths)) return false;
  const std::array<double, 3> n = daylightNeutral(camXYZ);
  return std::all_of(n.begin(), n.end(), [](double v) { return v > 0; });
}

std::array<float, 4> asShotMultipliers(const std::array<float, 4>& camMul, const Matrix& camXYZ) {
  // What the engine divides by green must stay a positive finite number too.
  if (positive(camMul[0]) && positive(camMul[1]) && positive(camMul[2]) &&
      positive(camMul[0] / camMul[1]) && positive(camMul[2] / camMul[1])) {
    return {camMul[0], camMul[1], camMul[2], positive(camMul[3]) ? camMul[3] : 0.0f};
  }
  if (!usableMatrix(camXYZ)) return {1, 1, 1, 0};
  const std::array<double, 3> n = daylightNeutral(camXYZ);
  return {float(n[1] / n[0]), 1, float(n[1] / n[2]), 0};
}

namespace {

// The caller's work beside LibRaw's unpack on a thread of its own, and the mosaic's buffer
// faulted in on the way (on a virtual machine first touches of fresh memory are slow). The
// unpack's result code; what `beside` throws is thrown once the unpack is over.
int unpackBeside(zun_raw_handle* h, int64_t fileBytes, const WhileUnpacking& beside,
                 std::vector<uint16_t>& prepared) {
  zun_raw_info sizes;
  zun_raw_fill(h, &sizes);
  int rc = 0;
  std::thread unpacker;
  try {
    unpacker = std::thread([h, &rc] { rc = zun_raw_unpack(h); });
  } catch (const std::system_error&) {
    rc = zun_raw_unpack(h);  // no thread to be had: one after the other
  }
  std::exception_ptr failure;
  try {
    const int64_t w = std::max(sizes.raw_width, 0), rows = std::max(sizes.raw_height, 0);
    const int64_t most = std::min(kMaxPreparedSamples, fileBytes * kSamplesPerFileByte);
    if (w > 0 && rows > 0 && w <= most / rows) {
      HugePages::reserve(prepared, size_t(w * rows));
      prepared.resize(size_t(w * rows));
    }
    RawImage header;
    header.rawWidth = sizes.raw_width;
    header.rawHeight = sizes.raw_height;
    header.left = sizes.left_margin;
    header.top = sizes.top_margin;
    header.width = sizes.width;
    header.height = sizes.height;
    header.model = modelText(sizes);
    header.flip = sizes.flip;
    beside(header);
  } catch (...) {
    failure = std::current_exception();
  }
  if (unpacker.joinable()) unpacker.join();
  if (failure) std::rethrow_exception(failure);
  return rc;
}

std::shared_ptr<RawImage> decodeCamera(const MappedFile& mapped, Timing* timing,
                                       const WhileUnpacking* beside, Size size) {
  const auto start = Clock::now();
  const Bytes bytes(mapped.bytes());
  // Damaged structure LibRaw would loop on, or read past the file's end, never reaches it.
  if (!RawFile::intact(bytes)) throw librawError(zun_raw_io_error());
  // Nor does a file of a structure our checks do not walk (neither TIFF nor boxes): another of
  // LibRaw's parsers would read it unchecked, and it is of no format this program reads. An
  // empty one is cut short, as LibRaw says of it.
  if (bytes.size() == 0) throw librawError(zun_raw_io_error());
  if (!TIFF::make(bytes, 0) && !bytes.isFourcc(4, "ftyp")) {
    throw librawError(zun_raw_unsupported_error());
  }
  Handle handle;
  if (!handle.h) throw RawDecodeError::noRaw();
  if (int rc = zun_raw_open_buffer(handle.h, mapped.bytes().data(), mapped.size(),
                                   libRawSeconds(int64_t(mapped.size())))) {
    throw librawError(rc);
  }
  std::vector<uint16_t> prepared;
  const int unpacked = beside && *beside
                           ? unpackBeside(handle.h, int64_t(mapped.size()), *beside, prepared)
                           : zun_raw_unpack(handle.h);
  if (unpacked) throw librawError(unpacked);
  zun_raw_info info;
  zun_raw_fill(handle.h, &info);
  if (timing) timing->unpack = since(start);
  // Without a matrix to convert its colours every picture of it would be empty (a damaged
  // maker's name hides the camera from LibRaw's tables, and LibRaw then gives zeros).
  if (!usableMatrix(matrixOf(info))) throw RawDecodeError::noColour();

  if (!info.raw_image) return decodeLinear(handle.h, info, timing, size);
  return decodeMosaic(info, timing, std::move(prepared), size);
}

std::unique_ptr<MappedFile> mapFile(const std::filesystem::path& file) {
  try {
    return std::make_unique<MappedFile>(file);
  } catch (const std::exception&) {
    // Missing, a folder, a FIFO or a device: LibRaw would have said it cannot read it.
    if (RawFile::isRendered(file)) throw RawDecodeError::noRaw();
    throw librawError(zun_raw_io_error());
  }
}

std::shared_ptr<RawImage> decodeMapped(const MappedFile& mapped, Timing* timing,
                                       const WhileUnpacking& beside, Size size) {
  const bool rendered = RawFile::isRendered(mapped.path());
  // The file shrank while it was decoded: what was read past its new end was zeros, and
  // whatever the decode made of them (no picture, no colours, no range of light), the file is
  // one that could not be read.
  const auto shrank = [&] {
    if (rendered) return RawDecodeError::noRaw();
    return librawError(zun_raw_io_error());
  };
  std::shared_ptr<RawImage> image;
  try {
    image = rendered ? decodeRendered(mapped, timing) : decodeCamera(mapped, timing, &beside, size);
  } catch (const RawDecodeError&) {
    if (mapped.damaged()) throw shrank();
    throw;
  }
  if (mapped.damaged()) throw shrank();
  return image;
}

}  // namespace

double libRawSeconds(int64_t bytes) {
  return kLibRawSeconds + kLibRawSecondsPerMiB * double(std::max<int64_t>(bytes, 0)) / (1 << 20);
}

std::shared_ptr<RawImage> decode(const std::filesystem::path& file, Timing* timing) {
  return decode(file, timing, WhileUnpacking());
}

std::shared_ptr<RawImage> decode(const MappedFile& mapped, Timing* timing) {
  return decode(mapped, timing, WhileUnpacking());
}

std::shared_ptr<RawImage> decode(const std::filesystem::path& file, Timing* timing,
                                 const WhileUnpacking& beside) {
  return decodeMapped(*mapFile(file), timing, beside, Size::full);
}

std::shared_ptr<RawImage> decode(const MappedFile& mapped, Timing* timing,
                                 const WhileUnpacking& beside) {
  return decodeMapped(mapped, timing, beside, Size::full);
}

std::shared_ptr<RawImage> decode(const std::filesystem::path& file, Size size) {
  return decodeMapped(*mapFile(file), nullptr, WhileUnpacking(), size);
}

}  // namespace RawDecoder
}  // namespace ZunCore
