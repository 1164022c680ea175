#include "merge/Fusion.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <memory>
#include <new>
#include <system_error>
#include <utility>

#include "merge/HDRMerge.h"
#include "merge/Panorama.h"
#include "raw/RawDecoder.h"
#include "raw/RawFile.h"
#include "support/ErrorText.h"
#include "support/Fmt.h"

namespace ZunCore::Fusion {

namespace fs = std::filesystem;

namespace {

// Decodes run this many at a time: enough to keep the cores busy while one file is read,
// few enough that LibRaw's working buffers do not pile up on top of the kept mosaics.
constexpr size_t kConcurrentReads = 3;

// The side of the preview stored in the merged file, and of those registration looks at.
constexpr int64_t kStoredPreviewSide = 1620;
constexpr int64_t kRegistrationPreviewSide = 1400;

// Candidate names beyond this many give up rather than walk a folder without end.
constexpr int kMaxNameNumber = 100000;

struct Shot {
  RawMeta meta;
  std::shared_ptr<const RawImage> raw;
};

std::string fileName(const fs::path& file) {
  return file.filename().string();
}

void report(const Progress& progress, const std::string& text) {
  if (progress) progress(text);
}

// What the photographer reads after "No pude leer «…»: ". LibRaw's own words are English
// and technical, so its cases are named here.
std::string readReason(const fs::path& file) {
  try {
    throw;
  } catch (const fs::filesystem_error& e) {
    return ErrorText::reason(e.code());
  } catch (const RawFileError& e) {
    return e.kind() == RawFileError::Kind::unsupported ? "formato no compatible"
                                                       : "archivo incompleto o ilegible";
  } catch (const RawDecodeError& e) {
    if (e.kind() == RawDecodeError::Kind::noColour || e.kind() == RawDecodeError::Kind::noRange) {
      return e.words();
    }
    if (e.kind() == RawDecodeError::Kind::noRaw) {
      return RawFile::isRendered(file) ? "archivo incompleto o ilegible" : "formato no compatible";
    }
    if (e.code() == -2 || e.code() == -6 || e.code() == -8) return "formato no compatible";
    if (e.code() == -100007) return "no hay memoria suficiente";
    return "archivo incompleto o ilegible";
  } catch (const std::bad_alloc&) {
    return "no hay memoria suficiente";
  } catch (const std::exception& e) {
    return ErrorText::describe(e);
  } catch (...) {
    return "error desconocido";
  }
}

// The merges fuse and re-mosaic what sensors recorded. A rendered picture has been through a
// tone curve and 8 bits, so its values are no longer proportional to light and an exposure
// bracket of them cannot be weighed; a linear DNG, or any picture laid out as a mosaic from its
// pixels, would come out as a "raw" file of twice its size made of repeated pixels. Both are
// refused by name.
std::string renderedRefusal(const fs::path& file) {
  return "«" + fileName(file) +
         "» es una imagen ya revelada, no un RAW: solo se fusionan RAW con el mosaico del sensor";
}

std::string notMosaicRefusal(const fs::path& file) {
  return "«" + fileName(file) +
         "» es un DNG lineal, ya revelado en parte: solo se fusionan RAW con el mosaico del "
         "sensor";
}

// Rendered files are known by their names: refused before any file is read.
void refuseRendered(const std::vector<fs::path>& files) {
  for (const fs::path& file : files) {
    if (RawFile::isRendered(file)) throw Failure(renderedRefusal(file));
  }
}

Shot readShot(const fs::path& file) {
  Shot shot;
  shot.meta = RawFile::readMeta(file);
  shot.raw = RawDecoder::decode(file);
  if (!shot.raw) throw RawDecodeError::noRaw();
  return shot;
}

// Every file's metadata and mosaic, read a few at a time on other threads; the progress
// texts, and the first failure, come in input order on the calling thread.
std::vector<Shot> readShots(const std::vector<fs::path>& files, const Progress& progress) {
  std::vector<std::future<Shot>> pending(files.size());
  const auto start = [&](size_t i) {
    if (i < files.size()) pending[i] = std::async(std::launch::async, readShot, files[i]);
  };
  for (size_t i = 0; i < std::min(kConcurrentReads, files.size()); ++i) start(i);
  std::vector<Shot> shots;
  shots.reserve(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    report(progress, "Leyendo " + fileName(files[i]) + "…");
    try {
      shots.push_back(pending[i].get());
    } catch (const RawDecodeError& e) {
      // A frame that reads but holds no range of light is one that does not serve, not one
      // that could not be read.
      if (e.kind() == RawDecodeError::Kind::noRange) {
        throw Failure("«" + fileName(files[i]) + "» no sirve: " + e.words());
      }
      throw Failure("No pude leer «" + fileName(files[i]) + "»: " + readReason(files[i]));
    } catch (...) {
      throw Failure("No pude leer «" + fileName(files[i]) + "»: " + readReason(files[i]));
    }
    start(i + kConcurrentReads);
    const RawImage& raw = *shots.back().raw;
    if (raw.fromPixels) {
      throw Failure(raw.isRendered ? renderedRefusal(files[i]) : notMosaicRefusal(files[i]));
    }
    // A frame whose white is not above a black it uses has no signal to merge.
    const float darkest = *std::max_element(raw.black.begin(), raw.black.end());
    if (!(raw.white > darkest)) {
      throw Failure("«" + fileName(files[i]) +
                    "» no sirve: su nivel de blanco no supera al de negro");
    }
  }
  return shots;
}

double exposureOf(const RawMeta& meta) {
  std::optional<double> iso;
  if (meta.iso) iso = double(*meta.iso);
  return HDRMerge::relativeExposure(meta.exposureTime, iso, meta.fNumber);
}

fs::path numbered(const fs::path& base, const std::string& suffix, int n) {
  const fs::path folder = base.parent_path();
  std::string name = base.stem().string() + "-" + suffix;
  if (n >= 2) name += "-" + std::to_string(n);
  return folder / (name + ".dng");
}

int freeNumber(const fs::path& base, const std::string& suffix) {
  int n = 1;
  std::error_code ec;
  while (n < kMaxNameNumber && fs::exists(fs::symlink_status(numbered(base, suffix, n), ec))) {
    n = n == 1 ? 2 : n + 1;
  }
  return n;
}

std::array<float, 3> neutralOf(const RawImage& raw) {
  const float g = raw.camMul[1] > 0 ? raw.camMul[1] : 1;
  return {g / std::max(raw.camMul[0], 0.000001f), 1, g / std::max(raw.camMul[2], 0.000001f)};
}

// Writes the merged mosaic with a preview and the chosen frame's tags. Without `to` the name
// is taken without replacing: a file that appeared after it was chosen keeps its place.
fs::path writeMerged(const RawImage& merged, const RawMeta& meta, const fs::path& first,
                     const std::optional<fs::path>& to, const std::string& suffix,
                     const Progress& progress) {
  const int n = to ? 0 : freeNumber(first, suffix);
  const fs::path chosen = to ? *to : numbered(first, suffix, n);
  report(progress, "Escribiendo " + fileName(chosen) + "…");
  try {
    const std::optional<Bitmap> preview = DNGWriter::quickPreview(merged, kStoredPreviewSide);
    const std::array<float, 3> neutral = neutralOf(merged);
    const std::span<const uint16_t> samples(merged.data.data(),
                                            size_t(merged.width) * size_t(merged.height));
    const DNGWriter::Info tags = info(meta);
    if (to) {
      DNGWriter::write(*to, samples, merged.width, merged.height, merged.cfa, merged.black,
                       merged.white, merged.camXYZ, neutral, preview ? &*preview : nullptr, tags);
      return *to;
    }
    const auto candidate = [&](int attempt) -> fs::path {
      int k = n;
      for (int i = 0; i < attempt; ++i) k = k == 1 ? 2 : k + 1;
      return k < kMaxNameNumber ? numbered(first, suffix, k) : fs::path();
    };
    return DNGWriter::writeNew(candidate, samples, merged.width, merged.height, merged.cfa,
                               merged.black, merged.white, merged.camXYZ, neutral,
                               preview ? &*preview : nullptr, tags);
  } catch (const std::bad_alloc&) {
    throw Failure("No hay memoria suficiente para escribir «" + fileName(chosen) + "»");
  }
}

bool mergedFits(const RawImage& raw) {
  return raw.left == 0 && raw.top == 0 && raw.rawWidth == raw.width && raw.width > 0 &&
         raw.height > 0 && raw.data.size() >= size_t(raw.width) * size_t(raw.height);
}

}  // namespace

fs::path freeURL(const fs::path& base, const std::string& suffix) {
  return numbered(base, suffix, freeNumber(base, suffix));
}

DNGWriter::Info info(const RawMeta& meta, std::optional<double> exposureTime) {
  DNGWriter::Info out;
  out.make = meta.make.empty() ? "Canon" : meta.make;
  out.model = meta.model;
  out.orientation = meta.orientation;
  out.iso = meta.iso.value_or(100);
  out.exposureTime = exposureTime ? *exposureTime : meta.exposureTime.value_or(0.01);
  out.fNumber = meta.fNumber.value_or(0);
  out.focalLength = meta.focalLength.value_or(0);
  out.dateTimeOriginal = meta.dateTimeOriginal;
  out.lensModel = meta.lensModel;
  out.baselineExposure = 0;
  out.software = "Zunvera";
  return out;
}

std::array<double, 4> oriented(const std::array<double, 4>& r, int flip) {
  const auto [x, y, w, h] = r;
  switch (flip) {
    case 3:
      return {1 - x - w, 1 - y - h, w, h};
    case 5:
      return {y, 1 - x - w, h, w};
    case 6:
      return {1 - y - h, x, h, w};
    default:
      return r;
  }
}

Output hdr(const std::vector<fs::path>& files, const std::optional<fs::path>& to,
           const Progress& progress) {
  if (files.size() < 2) throw Failure("Para un HDR hacen falta al menos dos tomas");
  refuseRendered(files);
  const std::vector<Shot> shots = readShots(files, progress);

  std::vector<HDRMerge::Frame> frames;
  double lo = INFINITY, hi = -INFINITY;
  for (const Shot& shot : shots) {
    const double e = exposureOf(shot.meta);
    lo = std::min(lo, std::log2(e));
    hi = std::max(hi, std::log2(e));
    frames.push_back({shot.raw, e});
  }
  const double spread = hi - lo;
  if (!(spread >= 0.5)) throw Failure("Las tomas tienen la misma exposición: no es un bracket");

  report(progress, "Alineando y fusionando…");
  const std::optional<HDRMerge::Result> merged = HDRMerge::merge(frames, true);
  if (!merged || !merged->raw || !mergedFits(*merged->raw)) {
    throw Failure("Las tomas no coinciden en tamaño o cámara");
  }

  Output out;
  out.url = writeMerged(*merged->raw, shots[size_t(merged->baseIndex)].meta, files.front(), to,
                        "HDR", progress);
  out.evOffset = merged->evOffset;
  std::string shifts;
  for (size_t i = 0; i < merged->shifts.size(); ++i) {
    if (int64_t(i) == merged->baseIndex) continue;
    if (!shifts.empty()) shifts += " ";
    shifts += "(" + std::to_string(merged->shifts[i].first) + ", " +
              std::to_string(merged->shifts[i].second) + ")";
  }
  out.summary = std::to_string(files.size()) + " tomas · rango " + Fmt::decimal(spread, 1) +
                " EV · desplazamientos " + shifts + " px · movimiento descartado " +
                Fmt::decimal(merged->ghost * 100, 1) + " %";
  return out;
}

Output panorama(const std::vector<fs::path>& files, const std::optional<fs::path>& to,
                double maxMegapixels, const Progress& progress) {
  if (files.size() < 2) throw Failure("Para una panorámica hacen falta al menos dos tomas");
  refuseRendered(files);
  const std::vector<Shot> shots = readShots(files, progress);
  std::vector<const RawImage*> frames;
  std::vector<double> exposures;
  for (const Shot& shot : shots) {
    frames.push_back(shot.raw.get());
    exposures.push_back(exposureOf(shot.meta));
  }

  const Panorama::Result stitched = Panorama::stitch(
      frames, exposures, maxMegapixels,
      [](const RawImage& raw) {
        return DNGWriter::quickPreview(raw, kRegistrationPreviewSide, false);
      },
      [&](const std::string& text) { report(progress, text); });
  if (!mergedFits(stitched.raw)) throw Failure("Lienzo vacío");

  Output out;
  out.url = writeMerged(stitched.raw, shots[size_t(stitched.refIndex)].meta, files.front(), to,
                        "PANO", progress);
  const auto& cover = stitched.cover;
  if (cover[2] < 0.995 || cover[3] < 0.995) out.crop = oriented(cover, stitched.raw.flip);
  double worst = 0;
  for (float e : stitched.errors) worst = std::max(worst, double(e));
  const double W = double(stitched.raw.width), H = double(stitched.raw.height);
  out.summary = std::to_string(files.size()) + " tomas · " + std::to_string(stitched.raw.width) +
                "×" + std::to_string(stitched.raw.height) + " px (" + Fmt::decimal(W * H / 1e6, 0) +
                " MP) · escala " + Fmt::decimal(stitched.scale * 50, 0) + " % · peor empalme " +
                Fmt::decimal(worst, 2) + (out.crop ? " · recortada al borde" : "");
  return out;
}

}  // namespace ZunCore::Fusion
