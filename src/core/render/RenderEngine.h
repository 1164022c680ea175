#pragma once

#include <array>
#include <atomic>
#include <climits>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "edit/DCPProfile.h"
#include "edit/Edit.h"
#include "edit/LCPProfile.h"
#include "edit/LookProfile.h"
#include "raw/RawImage.h"
#include "render/DevParams.h"
#include "render/DevelopCache.h"
#include "render/Histogram.h"
#include "render/MaskRaster.h"
#include "render/ToneConstants.h"
#include "render/device/Device.h"
#include "render/device/Sampler.h"
#include "render/kernels/Denoise.h"
#include "render/kernels/Mosaic.h"
#include "support/Mat3.h"

namespace ZunCore {

struct ExportRecipe;
struct IPTCTemplate;

// The render engine: turns a decoded mosaic and its develop settings into pictures. It owns
// the compute device and its queue, the kernels (as pipelines), the samplers, small
// placeholder textures bound where a photo lacks an input, the histogram counters, the two
// texture pools of the display and full-resolution renders, and the view flags the develop
// screen sets. What belongs to one photo lives in a Loaded.
//
// Every operation runs on the caller's thread: it encodes its passes into one command
// buffer, commits it and waits. The engine itself holds no lock; the operations that share
// the pools or the histogram counters must not overlap (the develop model makes them from
// its one render queue). The view flags are single atomic words, written from the GUI
// thread and read by the next render.
class RenderEngine {
 public:
  // Why the engine or a photo could not be made ready; its text is for the photographer.
  class RenderError : public std::exception {
   public:
    enum class Kind { noGPU, texture };

    explicit RenderError(Kind kind);
    // A picture that could not be made or written, with the reason in the photographer's
    // words (an export names its file and what went wrong).
    RenderError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    static RenderError noGPU() { return RenderError(Kind::noGPU); }
    static RenderError texture() { return RenderError(Kind::texture); }
    static RenderError texture(std::string reason) {
      return RenderError(Kind::texture, std::move(reason));
    }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    const char* what() const noexcept override { return text_.c_str(); }
    bool operator==(const RenderError& o) const { return kind_ == o.kind_; }

   private:
    Kind kind_;
    std::string text_;
  };

  using TexturePtr = Compute::TexturePtr;
  // The (noiseLuma, noiseColor) amounts a denoised image was made with; (−1, −1) is none.
  using NoiseKey = std::pair<double, double>;
  static constexpr NoiseKey noNoiseKey{-1, -1};

  // The state of one photo on the device. Made only by load and reload. The holder sets
  // turns, lens, lensName and iso; the engine keeps the rest in step.
  //
  // One thread at a time: every engine operation on a Loaded holds its mutex (recursive, so
  // the operations may call one another), so a Loaded handed between threads is never
  // worked on twice at once. Code outside the engine that reads the caches while renders
  // may run takes mutex() too.
  class Loaded {
   public:
    const std::shared_ptr<RawImage> raw;  // the decoded mosaic, kept for full-resolution work
    const TexturePtr camTex;  // half-size linear camera RGB, not white-balanced, rgba16Float
    const Mat3 camToRGB;      // camera RGB to linear sRGB
    const Vec3 wbAsShot;      // as-shot multipliers, green 1
    int64_t turns = 0;        // quarter turns on top of the camera's orientation
    std::optional<DCPProfile> profile;
    float asShotKelvin = 5500;
    float asShotTint = 0;
    bool useForward = true;
    TexturePtr toneTex;    // profile tone curve, 1D r32Float
    TexturePtr lookTex;    // profile look table, 3D rgba32Float
    TexturePtr hueSatTex;  // profile hue/saturation map, 3D rgba32Float
    TexturePtr blurSmall;  // log2 luminance, half the camera image's size, sigma 2
    TexturePtr blurLarge;  // an eighth, sigma 6
    TexturePtr blurLocal;  // an eighth, edge-preserving
    TexturePtr curveTex;   // the edit's tone curve, 1D r32Float of 256
    std::vector<std::vector<double>> curveKey;  // the points curveTex was made from
    std::optional<MaskRaster> skinMask;
    TexturePtr skinTex;
    std::map<std::string, int> layerMasks;  // mask key → slice of layerMaskTex
    TexturePtr layerMaskTex;                // 2D array, r8Unorm
    int64_t personCount = 0;
    const Compute::BufferPtr rawBuf;  // the mosaic's samples on the device (shared, not copied)
    std::optional<LCPProfile::Sub> lens;
    std::optional<LookProfile> look;
    TexturePtr lookRGBTex;  // creative-look table, 3D rgba32Float
    std::string lensName;
    int64_t iso = 100;
    float airlight = 0.8f;
    TexturePtr fullTex;  // full-size demosaic, rgba16Float
    TexturePtr denTex;   // denoised camTex
    NoiseKey denKey = noNoiseKey;
    TexturePtr denFullTex;  // denoised full-size image
    NoiseKey denFullKey = noNoiseKey;

    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;

    // The camera image's size: half the mosaic's active size, rounded down.
    int64_t width() const { return camTex->width(); }
    int64_t height() const { return camTex->height(); }
    // The displayed orientation as an EXIF code (1, 3, 6 or 8): the mosaic's, turned by
    // `turns` clockwise quarter turns.
    int64_t orientation() const;

    std::recursive_mutex& mutex() const { return mutex_; }
    // What the display renders of this photo keep of the develop pass between them (one
    // window and size at a time); it goes with the photo.
    const DevelopCache& developCache() const { return developCache_; }

   private:
    friend class RenderEngine;
    Loaded(std::shared_ptr<RawImage> raw, TexturePtr camTex, const Mat3& camToRGB,
           const Vec3& wbAsShot, Compute::BufferPtr rawBuf);
    mutable std::recursive_mutex mutex_;
    DevelopCache developCache_;
    // Bumped whenever a texture of the photo is written in place (the layer masks), which
    // its identity alone would not tell the develop cache.
    uint64_t generation_ = 0;
  };

  // An optional integer in one atomic word.
  class AtomicOptionalInt {
   public:
    explicit AtomicOptionalInt(std::optional<int32_t> value) { store(value); }
    std::optional<int32_t> load() const {
      const int64_t v = bits_.load(std::memory_order_relaxed);
      return v == kAbsent ? std::nullopt : std::optional<int32_t>(int32_t(v));
    }
    void store(std::optional<int32_t> value) {
      bits_.store(value ? int64_t(*value) : kAbsent, std::memory_order_relaxed);
    }

   private:
    static constexpr int64_t kAbsent = INT64_MIN;
    std::atomic<int64_t> bits_{kAbsent};
  };

  // The process's engine, made on first use (safely from any thread) and never torn down.
  static RenderEngine& shared();

  // An engine on the given device; RenderError noGPU without one. The application uses
  // shared(); tests make engines on devices with small limits.
  explicit RenderEngine(std::shared_ptr<Compute::Device> device);
  RenderEngine(const RenderEngine&) = delete;
  RenderEngine& operator=(const RenderEngine&) = delete;

  const std::shared_ptr<Compute::Device>& device() const { return device_; }
  const std::shared_ptr<Compute::CommandQueue>& queue() const { return queue_; }
  // The tone constants the kernels read, fixed when the engine was made.
  const ToneConstants& tone() const { return tone_; }
  // The definitions text of ZUN_TONE as it is now (read anew at each call).
  static std::string toneDefines();
  // The run-time table of the same text.
  static ToneConstants toneConstants();

  const Compute::Sampler& sampler() const { return sampler_; }
  const Compute::Sampler& mipSampler() const { return mipSampler_; }
  const Compute::Sampler& lutSampler() const { return lutSampler_; }
  // Bound in place of what a photo lacks: tone curve or profile tone table (1D r32Float, 2),
  // look tables (3D rgba32Float, 2³), blurred luminance (2D r16Float, 2 × 2), skin mask (2D
  // r8Unorm, 2 × 2), layer masks (2D array r8Unorm, 2 × 2, one slice).
  const TexturePtr& dummy1D() const { return dummy1D_; }
  const TexturePtr& dummy3D() const { return dummy3D_; }
  const TexturePtr& dummy2D() const { return dummy2D_; }
  const TexturePtr& dummySkin() const { return dummySkin_; }
  const TexturePtr& dummyArr() const { return dummyArr_; }

  // --- View flags (written by the develop screen, read by the next render) ---
  std::atomic<bool> clipWarning{false};
  std::atomic<int32_t> showColorRange{-1};
  std::atomic<bool> overlaysInCG{false};
  std::atomic<int32_t> showMaskIndex{-1};
  std::atomic<bool> uprightPreview{false};
  std::atomic<bool> lookOrderRGBFast{false};
  std::atomic<float> shadowPedestal{0.0045f};
  AtomicOptionalInt lookGammaOverride{1};
  AtomicOptionalInt lookPrimariesOverride{0};
  std::atomic<bool> lookBeforeCurve{false};
  std::atomic<float> skinMeanHue{55.0f};
  std::atomic<bool> isolateSkin{false};
  // The develop pass one pixel at a time (the reference kernel) instead of on vectors: for
  // tests and benchmarks that hold the two against each other.
  std::atomic<bool> perPixelDevelop{false};

  // --- Loading a photo ---

  // The photo's Loaded: the mosaic on the device, the half-size camera image, the colour
  // data of the camera, the airlight and the three blurred luminance images. RenderError
  // texture when the mosaic or the camera image cannot be made (also for a mosaic whose
  // geometry does not fit its samples, or is too large for the device).
  std::shared_ptr<Loaded> load(std::shared_ptr<RawImage> raw);
  // load of a re-prepared mosaic of the same photo, carrying over the old Loaded's profile,
  // look, curve, masks, lens, ISO, turns and as-shot temperature and tint; full-size and
  // denoised images start empty. The old Loaded is not changed.
  std::shared_ptr<Loaded> reload(Loaded& old, std::shared_ptr<RawImage> raw);
  // log2 camera luminance at 1/scale of the source's size (at least 8 × 8), blurred by a
  // Gaussian of sigma (two passes) or a bilateral filter; r16Float, or nothing.
  TexturePtr blurredLogLum(const TexturePtr& source, int scale, float sigma, bool bilateral);
  // The three blurred images a load makes of its camera image, as blurredLogLum makes them
  // (blurSmall: scale 2, sigma 2; blurLarge: 8, 6; blurLocal: 8, 10, bilateral), in three
  // dispatches instead of eight: at each step the threadgroups of all three images share one
  // dispatch, and the two at an eighth share their log luminance.
  std::array<TexturePtr, 3> loadBlurs(const TexturePtr& camTex);
  // Stores a layer's texture mask under its key in the photo's mask array (eight slices of
  // one size per photo: the oriented camera image's at a long side of 1024; rasters of other
  // sizes are resampled to it). A new key when all slices are taken frees the slices of keys
  // that are not masks of `inUse` (when given) and is refused when none is freed.
  void setLayerMask(Loaded& loaded, const std::string& key, const MaskRaster& raster,
                    const Edit* inUse = nullptr);
  // The photo's skin mask and its texture for the develop kernel; none removes both.
  void setSkinMask(Loaded& loaded, std::optional<MaskRaster> mask);
  // The camera profile and its lookup textures; a photo from a rendered file takes none.
  // Recomputes the as-shot temperature and tint under the new profile.
  void setProfile(Loaded& loaded, std::optional<DCPProfile> profile, bool useForward);
  // The creative look and its table (none below two divisions).
  void setLook(Loaded& loaded, std::optional<LookProfile> look);
  // The edit's tone curve as a texture, made once per point list; nothing for the identity.
  TexturePtr curveTexture(const Edit& edit, Loaded& loaded);

  // --- Source images ---

  // The image the develop kernel reads: the camera image or (fullRes) the full-size
  // demosaic, passed through the denoise kernel when the edit asks for noise reduction,
  // each result cached on the Loaded by its amounts. Never nothing.
  TexturePtr sourceTexture(Loaded& loaded, const Edit& edit, bool fullRes);
  // The full-size demosaic, made once and kept; nothing when it cannot be made.
  TexturePtr fullResolution(Loaded& loaded);
  // Drops the full-size image and its denoised copy (the half-size cache stays).
  void releaseFullResolution(Loaded& loaded);
  // A denoised copy of src; nothing when neither amount is above 0 or no texture can be made.
  TexturePtr denoised(const TexturePtr& src, double luma, double color, int64_t iso);
  // The denoise kernel's parameters for the edit's amounts at an ISO speed (below 100 counts
  // as 100).
  static Kernels::DenoiseParams denoiseParams(double luma, double color, int64_t iso);

  // The airlight of the dehaze model: the bright end (the 0.5 % point) of a grid of green
  // samples, in 0…1 and at least 0.25; 0.8 when the grid holds 100 samples or fewer.
  static float airlight(const RawImage& raw);

  // --- Develop parameters (RenderEngineParams.cpp) ---

  // The colour ranges the develop pass takes at most.
  static constexpr int maxColorRangesPublic = 8;
  // The develop block's fields that follow from the photo and its settings alone; the
  // fields encodeDevelop fills keep their defaults.
  DevParams params(const Loaded& loaded, const Edit& edit) const;
  // The white-balance multipliers of the settings: as shot, or from temperature and tint.
  Vec3 whiteBalance(const Loaded& loaded, const Edit& edit) const;
  // The same from copies of a photo's state: the profile in use (the camera's own matrix
  // without one), its as-shot temperature, tint and multipliers.
  static Vec3 whiteBalance(const DCPProfile& profile, float asShotKelvin, float asShotTint,
                           const Vec3& wbAsShot, const Edit& edit);
  static Mat3 cameraToSRGB(const Loaded& loaded) { return loaded.camToRGB; }
  // The colour editor's ranges and the colour-balance wheels as the kernel reads them.
  ColorParams colorParams(const Edit& edit, bool overlays) const;
  // Extra exposure (EV) of a camera body under a camera profile.
  static float cameraBaseline(const std::string& model);
  // The effective distortion amount (percent) and vignette gain limit (EV).
  static std::pair<double, double> lensDefaults(const Edit& edit, const std::string& lensName,
                                                int64_t iso);
  // The largest scale in [0.7, 1] at which the lens-corrected frame stays on the sensor.
  static float lensAutoScale(const DevParams& p);
  // The flat list of layer and part entries of the settings, at most 32.
  std::vector<LayerParams> layerParams(const Loaded& loaded, const Edit& edit) const;

  // --- The develop pass (RenderEngineDevelop.cpp) ---

  // A part of the displayed frame, normalised: origin and size.
  struct Window {
    Compute::float2 origin{0, 0};
    Compute::float2 size{1, 1};
  };
  // Encodes one develop pass writing `out` (rgba8Unorm or rgba16Float) into the command
  // buffer; does not commit. `display` marks textures shown on screen (overlays apply). Once
  // `cancelled` turns true the pass skips the threadgroups it has not started, leaving `out`
  // partly written. With `keep` the pass takes up and keeps stages in the photo's develop
  // cache (the develop screen's renders, which change one setting at a time); the caller
  // then commits before it lets go of the photo's lock. A pass that may be cancelled, or the
  // per-pixel reference, never uses the cache.
  void encodeDevelop(Compute::CommandBuffer& commands, Loaded& loaded, const Edit& edit,
                     const TexturePtr& out, std::optional<Window> window, bool fullRes,
                     bool display, const std::atomic<bool>* cancelled = nullptr, bool keep = false);

  // --- Outputs and histogram (RenderEngineOutput.cpp, Histogram) ---

  using Histogram = ZunCore::Histogram;

  // An 8-bit sRGB picture: width × height pixels of four bytes, rows of width × 4 bytes, top
  // row first. Renders give red, green, blue and an ignored byte (rgbx); drawOffscreen gives
  // blue, green, red and an ignored byte (bgrx), the order of a window system's surfaces.
  struct Image {
    enum class Order { rgbx, bgrx };
    int64_t width = 0;
    int64_t height = 0;
    Order order = Order::rgbx;
    std::vector<uint8_t> bytes;
  };
  struct ImageWithHistogram {
    Image image;
    Histogram histogram;
  };
  struct TextureWithHistogram {
    TexturePtr texture;
    Histogram histogram;
  };
  // A picture in host memory that draw paints, owned by the caller (a view's backing
  // store): width × height pixels of four bytes in `order`, rows bytesPerRow apart.
  struct DrawTarget {
    uint8_t* pixels = nullptr;
    int64_t width = 0;
    int64_t height = 0;
    size_t bytesPerRow = 0;
    Image::Order order = Image::Order::bgrx;
  };
  // The part of a draw target the texture fills, in the target's pixels.
  struct Viewport {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
  };

  // A develop pass into an outW × outH picture (display false). Nothing when the output
  // cannot be made.
  std::optional<Image> render(Loaded& loaded, const Edit& edit, int64_t outW, int64_t outH,
                              std::optional<Window> window, bool fullRes);
  // render and the histogram of its bytes, counted on the CPU.
  std::optional<ImageWithHistogram> renderWithHistogram(Loaded& loaded, const Edit& edit,
                                                        int64_t outW, int64_t outH,
                                                        std::optional<Window> window, bool fullRes);
  // A develop pass into the next of the two display textures (display true) and its
  // histogram counted by the hist kernel. Two calls in a row return different textures, so a
  // render never writes the texture the call before returned. Shares the display pool and
  // the histogram counters with every other caller: calls must not overlap.
  std::optional<TextureWithHistogram> renderTexture(Loaded& loaded, const Edit& edit, int64_t outW,
                                                    int64_t outH, std::optional<Window> window,
                                                    bool fullRes);
  // The whole frame from the full-size demosaic into the next of the two mipmapped textures
  // of the full pool; nothing when they cannot be made. A mosaic laid out from pixels is
  // developed from its camera image, the photo's own size. Calls must not overlap. A render that
  // sees `cancelled` turn true stops at its next row of threadgroups and gives nothing: the
  // develop screen stops a full-size render that a preview is waiting behind.
  TexturePtr renderFullTexture(Loaded& loaded, const Edit& edit,
                               const std::atomic<bool>* cancelled = nullptr);
  // Empties the full pool; the next full render makes new textures.
  void releaseFullTextures();
  // The crop of the settings at its full size, or with its longer side scaled down to
  // maxPixel (0 or less: full size); no side below 16. Developed from the full-size demosaic
  // when the output is larger than the crop of the half-size image. The full size of a
  // mosaic laid out from pixels (a rendered file, a linear DNG) is its camera image, the photo's
  // own pixel size.
  std::optional<Image> renderForExport(Loaded& loaded, const Edit& edit, int64_t maxPixel);
  // How renderForExport develops a photo of oriented size fullSize (its camera image
  // halfSize): the output size, the window (none for an uncropped, unstraightened frame) and
  // whether the full-size demosaic is the source.
  struct ExportPlan {
    int64_t width = 16;
    int64_t height = 16;
    std::optional<Window> window;
    bool fullRes = false;
  };
  static ExportPlan exportPlan(std::pair<int64_t, int64_t> fullSize,
                               std::pair<int64_t, int64_t> halfSize, const Edit& edit,
                               int64_t maxPixel);
  // renderForExport written as a JPEG at `to` by Exporter::writeJPEG, with `recipe`, or
  // without one a "Disco" recipe of `quality`; `meta`, or without it the photo's placeholder
  // record. Throws RenderError (texture) with the reason in Spanish when the picture cannot
  // be made; the writer's errors come through as they are. (RenderEngineExport.cpp)
  void exportJPEG(Loaded& loaded, const Edit& edit, const std::filesystem::path& to, double quality,
                  int64_t maxPixel, const ExportRecipe* recipe, const RawMeta* meta,
                  const std::string& lens, const std::vector<std::string>& keywords,
                  const IPTCTemplate* iptc);

  // Paints `texture` (the window of it, or all) into the viewport of `target` (or all of it)
  // over a cleared target: black, or the canvas grey (0.141, 0.141, 0.133). The clipping
  // patterns show when `overlays` and clipWarning are both on. Mipmapped textures are
  // filtered between levels. A target without pixels is left alone.
  void draw(const TexturePtr& texture, const DrawTarget& target, std::optional<Window> window,
            std::optional<Viewport> viewport, bool black, bool overlays) const;
  // The same into a new width × height bgrx picture cleared to black; the patterns show
  // whenever clipWarning is on. Nothing when the picture cannot be made.
  std::optional<Image> drawOffscreen(const TexturePtr& texture, int64_t width, int64_t height,
                                     std::optional<Window> window) const;
  // A mipmapped rgba8Unorm texture of the picture; nothing for an empty or malformed one.
  TexturePtr texture(const Image& from) const;
  // The first three bytes of the texel at (x, y), clamped into the texture (red, green, blue
  // for the engine's rgba8Unorm textures); zeros without a texture.
  static std::array<uint8_t, 3> readPixel(const TexturePtr& texture, int64_t x, int64_t y);
  // The position in the camera image (0…1) that the develop kernel reads for point `uvw` of
  // the displayed, straightened frame; nothing when it falls outside the camera image or
  // behind the upright projection.
  std::optional<std::pair<double, double>> sensorPoint(const Loaded& loaded, const Edit& edit,
                                                       std::pair<double, double> uvw) const;
  // The camera image's and the mosaic's active size as displayed (swapped for orientations 6
  // and 8).
  // The crop rectangle of the settings as a source window; none when they neither crop nor
  // straighten (the whole frame).
  static std::optional<Window> cropWindow(const Edit& edit);
  static std::pair<int64_t, int64_t> orientedSize(const Loaded& loaded);
  static std::pair<int64_t, int64_t> orientedFullSize(const Loaded& loaded);
  // The picture's bytes as rgbx, four per pixel, rows without padding: a copy when it is
  // rgbx already, else redrawn (zeros where it has no bytes).
  static std::vector<uint8_t> bytes(const Image& image);
  // The CPU histogram of rgbx bytes (Histogram.h).
  static Histogram histogram(std::span<const uint8_t> bytes, int64_t w, int64_t h) {
    return histogramOf(bytes, w, h);
  }

 private:
  // The parameters of superpixel and demosaic for an output of outW × outH.
  static Kernels::SPParams mosaicParams(const RawImage& raw, int64_t outW, int64_t outH);
  TexturePtr profileTable(const std::array<int64_t, 3>& dims, const std::vector<float>& data);
  TexturePtr makeTexture(const Compute::TextureDescriptor& d) const;

  // develop pass:
  Compute::ComputePipeline developPSO_;

  // outputs and histogram:
  // A develop pass into a new rgba8Unorm texture of outW × outH, read back as an rgbx Image.
  std::optional<Image> developImage(Loaded& loaded, const Edit& edit, int64_t outW, int64_t outH,
                                    std::optional<Window> window, bool fullRes);
  // Two textures of a pool made anew from `d`; false (and the pool untouched) when either
  // cannot be made.
  bool remakePool(std::vector<TexturePtr>& pool, const Compute::TextureDescriptor& d) const;
  Compute::ComputePipeline histPSO_;
  // The hist pass's counter blocks, one per worker thread and one more counted atomically
  // for a worker beyond them; made on the first display render.
  Compute::BufferPtr histLanes_;
  uint32_t histLaneCount_ = 0;

  std::shared_ptr<Compute::Device> device_;
  std::shared_ptr<Compute::CommandQueue> queue_;
  ToneConstants tone_;
  std::optional<Compute::Library> library_;
  Compute::ComputePipeline superpixelPSO_;
  Compute::ComputePipeline lumPSO_;
  Compute::ComputePipeline demosaicPSO_;
  Compute::ComputePipeline denoisePSO_;
  Compute::ComputePipeline blurPSO_;
  Compute::ComputePipeline bilatPSO_;
  // The histogram counters of the display renders: 9,479 unsigned 32-bit counts.
  Compute::BufferPtr histBuf_;
  // The display and full-resolution pools of the render outputs.
  std::vector<TexturePtr> displayPool_;
  int displayIndex_ = 0;
  std::vector<TexturePtr> fullPool_;
  int fullPoolIndex_ = 0;
  Compute::Sampler sampler_;
  Compute::Sampler mipSampler_;
  Compute::Sampler lutSampler_;
  TexturePtr dummy1D_;
  TexturePtr dummy3D_;
  TexturePtr dummy2D_;
  TexturePtr dummySkin_;
  TexturePtr dummyArr_;
};

}  // namespace ZunCore

// Errors can key sets and maps.
template <>
struct std::hash<ZunCore::RenderEngine::RenderError> {
  size_t operator()(const ZunCore::RenderEngine::RenderError& e) const noexcept {
    return std::hash<int>()(int(e.kind()));
  }
};
