// bench_render [--runs N] [--edit EDIT.json | --preset NAME] [--drag FIELD] [--max PIXELS] [--full]
//              [-o OUT.jpg] FILE
// bench_render [--runs N] [...] --synthetic WxH
// bench_render --convert [--edit EDIT.json | --preset NAME] -o OUT.jpg FILE
//
// The render engine on one photo: decodes FILE (or makes a synthetic W × H mosaic: an RGGB
// gradient with a fixed pseudo-random grain, camera data of a Canon EOS 30D, to measure sizes
// no sample file has), loads it into the engine (the mosaic shared with the device, the
// half-size camera image binned by `superpixel`, the airlight, the three blurred
// log-luminance images) and makes the full-size demosaic. Each loading stage is timed on its
// own, best of N runs (3 by default); the load line is the whole of RenderEngine::load.
// Prints the sizes of what was made, an FNV-1a checksum of the camera image's and the
// full-size image's half floats (the same on every machine with the same rounding), and the
// process's peak resident memory after each step (getrusage).
//
// Then the develop pass under the camera profile the develop screen installs, with the
// settings of EDIT.json (an Edit as the catalog stores it) or of a named preset (default
// settings without either): display renders at the size the develop screen would ask
// for with its longer side PIXELS (2048 by default), each with FIELD (exposure by default)
// nudged so that every one is a new render, as while its slider is dragged over a fixed edit
// (renderTexture: display texture and histogram, the stages the photo keeps between renders
// taken up as the develop screen's renders take them up); ms per render, renders per second,
// and how many renders took up the kept head or a later stage. FIELD is one of the tone
// sliders (exposure, contrast, highlights, shadows, whites, blacks), clarity, texture,
// dehaze, saturation, vibrance, curve (a point of the tone curve), grade (the midtones
// wheel), colour (a colour-editor range), look (its amount), or a setting of the head:
// temperature, tint, crop (the window moves with it), rotation. With --full a full-resolution
// export (renderForExport, maxPixel 0) and, with -o, the time to the JPEG file as well (TurboJPEG,
// quality 92, 4:2:0, as a camera writes them). With -o the last picture is written there.
//
// Presets: "defecto" the default settings; "tonos" six tone sliders (contrast 30, highlights
// -40, shadows 40, whites 20, blacks -10, clarity 20); "todo" every stage of the develop pass
// at once: tone sliders, clarity, texture, dehaze, curve, two colour-editor ranges, the four
// grading wheels, skin (over a made-up skin mask), a radial, a linear, a luminance and a
// colour-range layer, a creative look, profile tables and tone curve, and the clipping
// patterns. The profile tables are the installed profile's when it has them; otherwise, and
// for the look (none is installed with the program), made-up tables of the sizes camera
// profiles and looks use, so the bench needs no file beyond the photo. The clipping patterns
// belong to drawing, not to the develop pass: with -o, "todo" writes its picture as drawn
// (drawOffscreen), patterns included.
//
// The last line printed is one JSON object of the display renders: {"preset": NAME,
// "drag": FIELD, "maxPixels": N, "threads": T, "rendersPerSecond": R, "meanMs": M} (preset
// null with --edit).
//
// --convert runs the application's export on FILE instead: the default settings (or those of
// --edit or --preset) developed at full size and written as a recipe at full size and quality 92
// writes them, timed as a command-line converter's run would be. The picture is the export's.
#include <sys/resource.h>

#include <turbojpeg.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "catalog/CatalogImage.h"
#include "edit/DCPProfile.h"
#include "edit/Edit.h"
#include "edit/LookProfile.h"
#include "export/ExportJob.h"
#include "raw/LensResolver.h"
#include "raw/RawDecoder.h"
#include "raw/RawFile.h"
#include "raw/RenderedMeta.h"
#include "render/EditedRender.h"
#include "render/RenderEngine.h"
#include "render/device/Device.h"
#include "render/kernels/Mosaic.h"
#include "support/Fnv1a.h"
#include "support/MappedFile.h"

using namespace ZunCore;

namespace {

double peakMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;  // kilobytes on Linux
}

// Best wall time of `runs` calls, in milliseconds.
double bestMs(int runs, const std::function<void()>& work) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

uint64_t fnv1a(const Compute::Texture& t, uint64_t h = Fnv1a::kOffsetBasis) {
  const size_t row = size_t(t.width()) * Compute::bytesPerPixel(t.pixelFormat());
  std::vector<uint8_t> bytes(row);
  for (uint32_t y = 0; y < t.height(); ++y) {
    t.getBytes(bytes.data(), row, {0, y, 0, t.width(), 1, 1});
    h = Fnv1a::bytes(bytes.data(), bytes.size(), h);
  }
  return h;
}

int usage() {
  std::fprintf(stderr,
               "uso: bench_render [--runs N] [--edit AJUSTES.json | --preset NOMBRE] "
               "[--drag CAMPO] [--max PIXELES] [--full] [-o SALIDA.jpg] ARCHIVO | --synthetic "
               "ANCHOxALTO\n"
               "     bench_render --convert [--edit AJUSTES.json | --preset NOMBRE] "
               "-o SALIDA.jpg ARCHIVO\n"
               "     NOMBRE: defecto, tonos o todo\n"
               "     CAMPO: exposure, contrast, highlights, shadows, whites, blacks, clarity, "
               "texture, dehaze, saturation, vibrance, curve, grade, colour, look, temperature, "
               "tint, crop o rotation\n");
  return 2;
}

double msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// JPEG bytes of an rgbx picture; empty when TurboJPEG fails.
std::vector<uint8_t> encodeJpeg(const RenderEngine::Image& image, int quality) {
  std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitCompress(), tjDestroy);
  if (!handle) return {};
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const int format = image.order == RenderEngine::Image::Order::bgrx ? TJPF_BGRX : TJPF_RGBX;
  const int rc = tjCompress2(handle.get(), image.bytes.data(), int(image.width),
                             int(image.width * 4), int(image.height), format, &buffer, &size,
                             TJSAMP_420, quality, TJFLAG_ACCURATEDCT);
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(buffer, tjFree);
  if (rc != 0) return {};
  return std::vector<uint8_t>(buffer, buffer + size);
}

bool writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out);
}

std::shared_ptr<RawImage> synthetic(int64_t w, int64_t h) {
  auto raw = std::make_shared<RawImage>();
  raw->rawWidth = raw->width = w;
  raw->rawHeight = raw->height = h;
  raw->cfa = {0, 1, 3, 2};
  raw->black = {512, 512, 512, 512};
  raw->white = 16383;
  raw->camMul = {2226, 1024, 1485, 1024};
  raw->camXYZ = {
      {{0.6257f, -0.0303f, -0.1000f}, {-0.7880f, 1.5621f, 0.2396f}, {-0.1714f, 0.1904f, 0.7046f}}};
  raw->model = "sintético";
  raw->data.resize(size_t(w * h));
  uint32_t state = 12345;
  for (int64_t y = 0; y < h; ++y) {
    for (int64_t x = 0; x < w; ++x) {
      state = state * 1664525u + 1013904223u;
      const int64_t level = 512 + (x * 6000 / w) + (y * 4000 / h) + (state >> 24) % 64;
      raw->data[size_t(y * w + x)] = uint16_t(level >> (raw->colorAt(x, y) == 2 ? 1 : 0));
    }
  }
  return raw;
}

// The camera profile the develop screen and the export install for a photo of `model` (the
// model as its metadata record spells it): the model's installed "Camera Standard" (or first)
// profile with the default curve, else the generic profile of the decoder's camera matrix with
// the default curve. Returns what was installed, for the report.
std::string installProfile(RenderEngine& engine, RenderEngine::Loaded& loaded,
                           const std::string& model) {
  const auto file = EditedRender::profileFor(model, "");
  EditedRender::installProfile(engine, loaded, file, EditedRender::profileModel(model));
  if (loaded.raw->isRendered) return "none (rendered file)";
  return file ? file->filename().string() : "generic (the camera's matrix, default curve)";
}

// The model as the photo's metadata record spells it, which is what picks its profiles; the
// decoder's without a readable record (and for the synthetic mosaic).
std::string modelOf(const std::string& file, const RawImage& raw) {
  if (!file.empty()) {
    try {
      return RawFile::readMeta(file).model;
    } catch (const std::exception&) {
    }
  }
  return raw.model;
}

std::optional<Edit> readEdit(const std::string& editFile) {
  if (editFile.empty()) return Edit{};
  std::ifstream in(editFile, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto decoded = Edit::decode(text);
  if (!decoded) std::fprintf(stderr, "no se pudieron leer los ajustes de %s\n", editFile.c_str());
  return decoded;
}

// --- Drags ---

// A drag of one setting: render i of it moves the setting by a step back and forth, a little
// further each time, as a hand on a slider does.
struct Drag {
  const char* field;
  std::function<void(Edit&, int)> move;
};

double swing(int i, double step) {
  return step * ((i % 2) ? 1 : -1) * (1 + i / 2);
}

const std::vector<Drag>& drags() {
  static const std::vector<Drag> all = {
      {"exposure", [](Edit& e, int i) { e.exposure += swing(i, 0.01); }},
      {"contrast", [](Edit& e, int i) { e.contrast += swing(i, 1); }},
      {"highlights", [](Edit& e, int i) { e.highlights += swing(i, 1); }},
      {"shadows", [](Edit& e, int i) { e.shadows += swing(i, 1); }},
      {"whites", [](Edit& e, int i) { e.whites += swing(i, 1); }},
      {"blacks", [](Edit& e, int i) { e.blacks += swing(i, 1); }},
      {"clarity", [](Edit& e, int i) { e.clarity += swing(i, 1); }},
      {"texture", [](Edit& e, int i) { e.texture += swing(i, 1); }},
      {"dehaze", [](Edit& e, int i) { e.dehaze += swing(i, 1); }},
      {"saturation", [](Edit& e, int i) { e.saturation += swing(i, 1); }},
      {"vibrance", [](Edit& e, int i) { e.vibrance += swing(i, 1); }},
      {"curve",
       [](Edit& e, int i) {
         // The point nearest the middle, or a new one there.
         if (e.curve.size() < 3) e.curve = {{0, 0}, {0.5, 0.5}, {1, 1}};
         auto& p = e.curve[e.curve.size() / 2];
         p[1] = std::clamp(p[1] + swing(i, 0.002), 0.0, 1.0);
       }},
      {"grade",
       [](Edit& e, int i) {
         e.gradeMids.hue = std::fmod(e.gradeMids.hue + 360 + swing(i, 1), 360);
       }},
      {"colour",
       [](Edit& e, int i) {
         if (e.colorRanges.empty()) e.colorRanges = {ColorRange(220)};
         e.colorRanges[0].sat += swing(i, 1);
       }},
      {"look",
       [](Edit& e, int i) { e.lookAmount = std::clamp(e.lookAmount + swing(i, 1), 0.0, 200.0); }},
      {"temperature",
       [](Edit& e, int i) {
         e.temperature = (e.temperature > 0 ? e.temperature : 5000) + swing(i, 20);
       }},
      {"tint", [](Edit& e, int i) { e.tint += swing(i, 1); }},
      {"crop",
       [](Edit& e, int i) {
         e.cropX = 0.05 + swing(i, 0.001);
         e.cropW = 0.9 - swing(i, 0.001);
       }},
      {"rotation", [](Edit& e, int i) { e.rotation += swing(i, 0.05); }},
  };
  return all;
}

const Drag* dragOf(const std::string& field) {
  for (const Drag& d : drags()) {
    if (field == d.field) return &d;
  }
  return nullptr;
}

// --- Presets ---

bool knownPreset(const std::string& name) {
  return name == "defecto" || name == "tonos" || name == "todo";
}

Edit presetEdit(const std::string& name) {
  Edit edit;
  if (name == "defecto") return edit;
  edit.contrast = 30;
  edit.highlights = -40;
  edit.shadows = 40;
  edit.whites = 20;
  edit.blacks = -10;
  edit.clarity = 20;
  if (name == "tonos") return edit;

  edit.exposure = 0.2;
  edit.saturation = 10;
  edit.vibrance = 15;
  edit.texture = 15;
  edit.dehaze = 15;
  edit.curve = {{0, 0}, {0.25, 0.21}, {0.75, 0.79}, {1, 1}};
  ColorRange warm(55);  // the hues of skin and wood
  warm.dHue = 4;
  warm.sat = 10;
  warm.lum = 5;
  warm.uniformity = 20;
  ColorRange sky(240);
  sky.sat = -15;
  sky.lum = -8;
  edit.colorRanges = {warm, sky};
  edit.gradeShadows = {220, 12, -3};
  edit.gradeMids = {0, 0, 4};
  edit.gradeHighs = {50, 10, 2};
  edit.gradeGlobal = {30, 5, 0};
  edit.gradeBalance = 10;
  edit.skinAmount = 40;
  edit.skinUniformity = 30;
  edit.skinChroma = 10;
  edit.look = "sintético.xmp";
  edit.lookAmount = 80;

  Layer radial(Layer::Kind::radial);
  radial.cx = 0.4;
  radial.cy = 0.55;
  radial.exposure = 0.3;
  radial.clarity = 10;
  Layer linear(Layer::Kind::linear);
  linear.x0 = 0.5;
  linear.y0 = 0.0;
  linear.x1 = 0.5;
  linear.y1 = 0.45;
  linear.dehaze = 15;
  linear.temperature = -8;
  Layer luminance(Layer::Kind::luminance);
  luminance.lumLo = 0;
  luminance.lumHi = 0.3;
  luminance.shadows = 25;
  Layer colour(Layer::Kind::color);
  colour.hue = 110;  // the greens
  colour.saturation = -20;
  colour.tint = 5;
  edit.layers = {radial, linear, luminance, colour};
  return edit;
}

// What "todo" needs of the photo beyond its settings: profile tables (over the installed
// profile when it has none, or over the camera's matrix), a look, a skin mask and the
// clipping patterns. Returns what was put in place, for the report.
std::string presetPhoto(const std::string& name, RenderEngine& engine,
                        RenderEngine::Loaded& loaded) {
  if (name != "todo" || loaded.raw->isRendered) return "";
  std::string made;
  const auto add = [&made](const char* what) {
    if (!made.empty()) made += ", ";
    made += what;
  };
  DCPProfile profile =
      loaded.profile ? *loaded.profile : DCPProfile::fromLibRaw(loaded.raw->camXYZ);
  const bool forward = loaded.profile.has_value() && loaded.useForward;
  if (profile.hueSat1.empty() && profile.hueSat2.empty()) {
    // A hue/saturation map of 90 hues by 30 saturations, as camera profiles ship them.
    profile.hueSatDims = {90, 30, 1};
    profile.hueSat1.clear();
    for (int h = 0; h < 90; ++h) {
      for (int s = 0; s < 30; ++s) {
        const double a = h * 4.0 * M_PI / 180, sat = s / 29.0;
        profile.hueSat1.push_back(float(3 * std::sin(a) * sat));
        profile.hueSat1.push_back(float(1 + 0.08 * std::cos(a) * sat));
        profile.hueSat1.push_back(float(1 + 0.03 * std::sin(2 * a) * sat));
      }
    }
    add("hue/saturation map 90x30x1");
  }
  if (profile.look.empty()) {
    // A look table of 36 hues, 8 saturations and 16 values, sRGB-encoded values.
    profile.lookDims = {36, 8, 16};
    profile.lookEncoding = 1;
    for (int v = 0; v < 16; ++v) {
      for (int h = 0; h < 36; ++h) {
        for (int s = 0; s < 8; ++s) {
          const double a = h * 10.0 * M_PI / 180, sat = s / 7.0, val = v / 15.0;
          profile.look.push_back(float(-2 * std::cos(a) * sat));
          profile.look.push_back(float(1 + 0.05 * sat * (1 - val)));
          profile.look.push_back(float(1 + 0.04 * std::sin(a) * val));
        }
      }
    }
    add("look table 36x8x16");
  }
  if (profile.toneCurve.size() < 2) {
    profile.toneCurve = {{0, 0}, {0.25, 0.19}, {0.5, 0.55}, {0.75, 0.85}, {1, 1}};
    add("tone curve");
  }
  engine.setProfile(loaded, profile, forward);

  // A creative look of 16 divisions of small deltas, as Camera Raw's looks hold.
  LookProfile look;
  look.name = "sintético";
  look.divisions = 16;
  for (int b = 0; b < 16; ++b) {
    for (int g = 0; g < 16; ++g) {
      for (int r = 0; r < 16; ++r) {
        const float fr = float(r) / 15, fg = float(g) / 15, fb = float(b) / 15;
        look.deltas.push_back(0.03f * (fg - fb));
        look.deltas.push_back(0.02f * (fb - fr));
        look.deltas.push_back(0.04f * (fr - fg) * (1 - fr));
      }
    }
  }
  engine.setLook(loaded, look);
  add("creative look 16^3");

  // A skin mask: a soft ellipse in the middle of the frame.
  constexpr int64_t kMaskW = 256, kMaskH = 192;
  auto skin = engine.device()->makeTexture(
      Compute::TextureDescriptor::texture2D(Compute::PixelFormat::r8Unorm, kMaskW, kMaskH));
  if (skin) {
    std::vector<uint8_t> mask(size_t(kMaskW * kMaskH));
    for (int64_t y = 0; y < kMaskH; ++y) {
      for (int64_t x = 0; x < kMaskW; ++x) {
        const double dx = (x + 0.5) / kMaskW - 0.5, dy = (y + 0.5) / kMaskH - 0.45;
        const double d = std::sqrt(dx * dx / 0.06 + dy * dy / 0.08);
        mask[size_t(y * kMaskW + x)] = uint8_t(std::lround(255 * std::clamp(1.5 - d, 0.0, 1.0)));
      }
    }
    skin->replaceRegion(skin->bounds(), 0, mask.data(), size_t(kMaskW));
    loaded.skinTex = skin;
    add("skin mask");
  }
  engine.clipWarning = true;
  add("clipping patterns");
  return made;
}

// A number for the JSON line, fixed with `digits` decimals, whatever the locale.
std::string jsonNumber(double value, int digits) {
  char text[64];
  const auto result =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, digits);
  return std::string(text, result.ptr);
}

std::string jsonNumber(int64_t value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

// --convert: what the application's export does with FILE (ExportJob), once, in a process of
// its own, so its time and peak memory compare with another converter's: decode, load with the
// lens and camera profiles and the look the settings name, the full-size render, and the JPEG
// with its metadata written through a temporary file, as a recipe at full size and quality 92
// writes it. The settings are the photo's saved ones as the export reads them: the defaults
// (the default curve and look included), or those of --edit or --preset. The picture is the
// one an export of the photo writes. OUT is replaced only if it is an export of ours.
int convert(const std::string& file, const std::string& editFile, const std::string& preset,
            const std::string& outFile) {
  const auto start = std::chrono::steady_clock::now();
  const auto edit = preset.empty() ? readEdit(editFile) : presetEdit(preset);
  if (!edit) return 1;
  CatalogImage photo;
  photo.path = std::filesystem::absolute(file).string();
  photo.name = std::filesystem::path(file).filename().string();
  try {
    photo.meta = RawFile::readMeta(file);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "no se pudo leer %s: %s\n", file.c_str(), e.what());
    return 1;
  }
  // The lens name the session keeps for the photo, which picks its lens profile.
  photo.lens = LensResolver::name(photo.meta);

  ExportRecipe recipe;
  recipe.name = "conversión";
  recipe.maxPixel = 0;
  recipe.quality = 0.92;
  const std::filesystem::path out = std::filesystem::absolute(outFile);
  ExportJob::Input in;
  in.photos = {photo};
  in.folder = out.parent_path();
  in.fileName = out.filename().string();
  in.recipes = {recipe};
  in.settings = [&](const std::string&) -> std::optional<ExportJob::Settings> {
    if (editFile.empty() && preset.empty()) return std::nullopt;  // never developed
    return ExportJob::Settings{*edit, ""};
  };
  in.log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  ExportJob job(RenderEngine::shared(), std::move(in));
  const ExportJob::Result& result = job.run();
  const double totalMs = msSince(start);
  if (result.files != 1) {
    std::fprintf(stderr, "no se pudo convertir %s: %s\n", file.c_str(), job.summary().c_str());
    return 1;
  }
  int64_t width = 0, height = 0;
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(out, ec);
  try {
    const MappedFile written(out);
    if (const auto props = RenderedMeta::read(Bytes(written.bytes()))) {
      width = props->width;
      height = props->height;
    }
  } catch (const std::exception&) {
  }
  const ExportJob::Stages& ms = result.ms;
  std::printf(
      "decode %.1f ms, load with profiles %.1f ms, full render %.1f ms, JPEG %.1f ms: "
      "%.1f ms; %" PRId64 " x %" PRId64 ", %ju bytes, peak %.0f MiB, %d threads\n",
      ms.decode, ms.load, ms.render, ms.scale + ms.write, totalMs, width, height,
      uintmax_t(ec ? 0 : bytes), peakMiB(), Compute::dispatchThreads());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  std::string file, editFile, outFile, preset, dragField = "exposure";
  int64_t synthW = 0, synthH = 0, maxPixels = 2048;
  bool fullExport = false, convertOnly = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--edit") == 0 && i + 1 < argc) {
      editFile = argv[++i];
    } else if (std::strcmp(argv[i], "--preset") == 0 && i + 1 < argc) {
      preset = argv[++i];
      if (!knownPreset(preset)) return usage();
    } else if (std::strcmp(argv[i], "--drag") == 0 && i + 1 < argc) {
      dragField = argv[++i];
      if (!dragOf(dragField)) return usage();
    } else if (std::strcmp(argv[i], "--max") == 0 && i + 1 < argc) {
      maxPixels = std::atoll(argv[++i]);
      if (maxPixels < 16) return usage();
    } else if (std::strcmp(argv[i], "--full") == 0) {
      fullExport = true;
    } else if (std::strcmp(argv[i], "--convert") == 0) {
      convertOnly = true;
    } else if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) {
      outFile = argv[++i];
    } else if (std::strcmp(argv[i], "--synthetic") == 0 && i + 1 < argc) {
      long long w = 0, h = 0;
      if (std::sscanf(argv[++i], "%lldx%lld", &w, &h) != 2 || w < 2 || h < 2) return usage();
      synthW = w;
      synthH = h;
    } else if (argv[i][0] == '-' || !file.empty()) {
      return usage();
    } else {
      file = argv[i];
    }
  }
  if (file.empty() == (synthW == 0) || (!preset.empty() && !editFile.empty())) return usage();
  if (convertOnly)
    return file.empty() || outFile.empty() ? usage() : convert(file, editFile, preset, outFile);
  // Without --edit the default settings are the preset "defecto".
  if (editFile.empty() && preset.empty()) preset = "defecto";

  RenderEngine& engine = RenderEngine::shared();
  std::printf("device: %s, half floats %s\n", engine.device()->name().c_str(),
              Compute::Half::hardware ? "F16C" : "portable");

  std::shared_ptr<RawImage> raw;
  const double decodeMs =
      bestMs(1, [&] { raw = synthW ? synthetic(synthW, synthH) : RawDecoder::decode(file); });
  std::printf("decode      %8.1f ms  %" PRId64 " x %" PRId64 " active of %" PRId64 " x %" PRId64
              "  peak %.0f MiB\n",
              decodeMs, raw->width, raw->height, raw->rawWidth, raw->rawHeight, peakMiB());

  std::shared_ptr<RenderEngine::Loaded> loaded;
  const double loadMs = bestMs(runs, [&] { loaded = engine.load(raw); });
  std::printf("load        %8.1f ms  camera %u x %u  peak %.0f MiB\n", loadMs,
              loaded->camTex->width(), loaded->camTex->height(), peakMiB());

  // The stages of the load one by one, on the load's own textures.
  const auto queue = engine.device()->makeCommandQueue();
  const Compute::ComputePipeline superpixel{"superpixel"};
  Kernels::SPParams p;
  p.rawWidth = int32_t(raw->rawWidth);
  p.left = int32_t(raw->left);
  p.top = int32_t(raw->top);
  p.outW = int32_t(loaded->camTex->width());
  p.outH = int32_t(loaded->camTex->height());
  for (int i = 0; i < 4; ++i) {
    p.cfa[i] = raw->cfa[i];
    p.black[i] = raw->black[i];
  }
  p.white = raw->white;
  const uint16_t* samples = raw->data.data();
  const auto camTex = loaded->camTex;
  const double superpixelMs = bestMs(runs, [&] {
    auto cb = queue->commandBuffer();
    cb->dispatch(
        superpixel, camTex->width(), camTex->height(),
        [samples, p, camTex](Compute::uint2 g) { Kernels::superpixel(samples, p, *camTex, g); });
    cb->commit();
  });
  float airlight = 0;
  const double airlightMs = bestMs(runs, [&] { airlight = RenderEngine::airlight(*raw); });
  Compute::TexturePtr blur;
  const double smallMs = bestMs(runs, [&] { blur = engine.blurredLogLum(camTex, 2, 2, false); });
  std::printf(
      "  superpixel %7.1f ms\n  airlight   %7.1f ms  (%.3f)\n  blurSmall  %7.1f ms  %u x %u\n",
      superpixelMs, airlightMs, airlight, smallMs, blur->width(), blur->height());
  const double largeMs = bestMs(runs, [&] { blur = engine.blurredLogLum(camTex, 8, 6, false); });
  std::printf("  blurLarge  %7.1f ms  %u x %u\n", largeMs, blur->width(), blur->height());
  const double localMs = bestMs(runs, [&] { blur = engine.blurredLogLum(camTex, 8, 10, true); });
  std::printf("  blurLocal  %7.1f ms  %u x %u\n", localMs, blur->width(), blur->height());

  Compute::TexturePtr full;
  const double fullMs = bestMs(runs, [&] {
    engine.releaseFullResolution(*loaded);
    full = engine.fullResolution(*loaded);
  });
  if (!full) {
    std::printf("full resolution: no texture\n");
    return 1;
  }
  std::printf("demosaic    %8.1f ms  %u x %u  peak %.0f MiB\n", fullMs, full->width(),
              full->height(), peakMiB());
  std::printf("checksum    %016" PRIx64 "  (camera image, then full size, FNV-1a of the halves)\n",
              fnv1a(*full, fnv1a(*loaded->camTex)));
  std::printf("as shot     %.0f K, tint %.1f; threads %d\n", loaded->asShotKelvin,
              loaded->asShotTint, Compute::dispatchThreads());

  // --- The develop pass ---
  std::printf("profile     %s\n", installProfile(engine, *loaded, modelOf(file, *raw)).c_str());
  const auto readEditResult = preset.empty() ? readEdit(editFile) : presetEdit(preset);
  if (!readEditResult) return 1;
  Edit edit = *readEditResult;
  if (const std::string extra = presetPhoto(preset, engine, *loaded); !extra.empty()) {
    std::printf("preset      %s: %s\n", preset.c_str(), extra.c_str());
  }

  // The size the develop screen asks for when the photo fits PIXELS, and its choice of source:
  // the full-size demosaic once the camera image is too small for the output.
  const auto [fw, fh] = RenderEngine::orientedFullSize(*loaded);
  const auto [ow, oh] = RenderEngine::orientedSize(*loaded);
  const double fit = std::min(1.0, double(maxPixels) / double(std::max(fw, fh)));
  const int64_t outW = std::max<int64_t>(16, int64_t(double(fw) * fit));
  const int64_t outH = std::max<int64_t>(16, int64_t(double(fh) * fit));
  const bool displayFull = double(ow) * 1.02 < double(outW);

  const int displayRuns = std::max(10, 4 * runs);
  std::vector<double> took;
  const Edit fixed = edit;
  const Drag& drag = *dragOf(dragField);
  // The window the develop screen shows for the settings: the crop, when they crop.
  const auto windowOf = [](const Edit& e) { return RenderEngine::cropWindow(e); };
  auto first = engine.renderTexture(*loaded, edit, outW, outH, windowOf(edit), displayFull);
  if (!first) {
    std::printf("display render: no texture\n");
    return 1;
  }
  Compute::TexturePtr shown = first->texture;
  const DevelopCache::Counts keptBefore = loaded->developCache().counts();
  for (int i = 0; i < displayRuns; ++i) {
    edit = fixed;
    drag.move(edit, i);
    const auto start = std::chrono::steady_clock::now();
    auto r = engine.renderTexture(*loaded, edit, outW, outH, windowOf(edit), displayFull);
    took.push_back(msSince(start));
    if (!r) return 1;
    shown = r->texture;
  }
  const DevelopCache::Counts kept = loaded->developCache().counts();
  edit = fixed;
  double sum = 0, best = 1e300;
  for (double t : took) {
    sum += t;
    best = std::min(best, t);
  }
  const double mean = sum / double(took.size());
  std::printf("display     %8.1f ms  %" PRId64 " x %" PRId64
              " from the %s image, drag of %s, mean of %d "
              "(best %.1f): %.1f renders/s  peak %.0f MiB\n",
              mean, outW, outH, displayFull ? "full-size" : "half-size", drag.field, displayRuns,
              best, 1000.0 / mean, peakMiB());
  std::printf("kept        head taken up %" PRId64 ", kept %" PRId64
              "; later stage taken up %" PRId64 ", kept %" PRId64 "; %.1f MiB held\n",
              kept.headReads - keptBefore.headReads, kept.headWrites - keptBefore.headWrites,
              kept.lateReads - keptBefore.lateReads, kept.lateWrites - keptBefore.lateWrites,
              double(loaded->developCache().bytes()) / 1048576.0);

  std::optional<RenderEngine::Image> last;
  if (fullExport) {
    double exportMs = 1e300;
    for (int i = 0; i < runs; ++i) {
      // The full-size demosaic is part of an export of a freshly opened photo.
      engine.releaseFullResolution(*loaded);
      const auto start = std::chrono::steady_clock::now();
      last = engine.renderForExport(*loaded, edit, 0);
      exportMs = std::min(exportMs, msSince(start));
      if (!last) {
        std::printf("full render: no picture\n");
        return 1;
      }
    }
    std::printf("full        %8.1f ms  %" PRId64 " x %" PRId64
                " (demosaic and develop)  peak %.0f MiB\n",
                exportMs, last->width, last->height, peakMiB());
  } else if (engine.clipWarning) {
    // The clipping patterns are drawn over the developed picture, as the canvas shows it.
    last = engine.drawOffscreen(shown, outW, outH, std::nullopt);
  } else {
    last = engine.render(*loaded, edit, outW, outH, std::nullopt, displayFull);
  }
  if (!outFile.empty() && last) {
    const auto start = std::chrono::steady_clock::now();
    const auto jpeg = encodeJpeg(*last, 92);
    const double jpegMs = msSince(start);
    if (jpeg.empty() || !writeBytes(outFile, jpeg)) {
      std::fprintf(stderr, "no se pudo escribir %s\n", outFile.c_str());
      return 1;
    }
    std::printf("jpeg        %8.1f ms  %zu bytes  %s\n", jpegMs, jpeg.size(), outFile.c_str());
  }
  if (fullExport && !synthW) {
    // What a command-line converter does for one file: decode, load, develop at full size,
    // write the JPEG, all once, from a cold start of the photo.
    const auto start = std::chrono::steady_clock::now();
    auto again = RawDecoder::decode(file);
    auto photo = engine.load(again);
    installProfile(engine, *photo, modelOf(file, *again));
    auto picture = engine.renderForExport(*photo, edit, 0);
    const auto jpeg = picture ? encodeJpeg(*picture, 92) : std::vector<uint8_t>{};
    std::printf(
        "file to jpeg %7.1f ms  (decode, load, full render, %zu-byte JPEG in memory)  "
        "peak %.0f MiB\n",
        msSince(start), jpeg.size(), peakMiB());
  }
  std::printf(
      "{\"preset\": %s, \"drag\": \"%s\", \"maxPixels\": %s, \"threads\": %s, "
      "\"rendersPerSecond\": %s, \"meanMs\": %s}\n",
      preset.empty() ? "null" : ("\"" + preset + "\"").c_str(), drag.field,
      jsonNumber(maxPixels).c_str(), jsonNumber(int64_t(Compute::dispatchThreads())).c_str(),
      jsonNumber(1000.0 / mean, 2).c_str(), jsonNumber(mean, 3).c_str());
  return 0;
}
