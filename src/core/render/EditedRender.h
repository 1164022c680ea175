#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "edit/Edit.h"
#include "raw/RawMeta.h"
#include "render/RenderEngine.h"

namespace ZunCore {

// A photo rendered with develop settings outside the develop screen, in one synchronous call
// on the caller's thread: decode the file, load it into the engine, install the lens
// profile, the camera profile and the look the settings name, and develop the cropped frame
// (or a part of it) at a size. Every picture of a photo that is not the develop screen's own
// comes from here: developed thumbnails, the RAW stand-in for a camera file without a usable
// embedded JPEG, and the 1:1 view of a camera file whose embedded JPEG is smaller than its
// sensor image.
//
// Calls may run on several threads at once: each works on a photo of its own, and what the
// engine shares between photos is only read by a render.
namespace EditedRender {

// What of the photo the render reads besides its file.
struct Photo {
  std::filesystem::path path;
  RawMeta meta;      // model, focal length, aperture and ISO
  std::string lens;  // the lens name the session keeps for the photo
};

struct Request {
  Edit edit;
  // The file name of the chosen camera profile, as stored with the settings; may be empty.
  std::string profName;
  // The longer side of the output at most; 0 or less sets no limit but the source's size.
  int64_t maxPixel = 0;
  // A part of the cropped frame, as fractions of it (origin and size); none is all of it.
  std::optional<RenderEngine::Window> region;
  // Developed from the full-size demosaic rather than the half-size camera image. A photo
  // whose mosaic is laid out from pixels (a rendered file, a linear DNG) has none finer than its
  // camera image, which is used instead.
  bool fullRes = false;
  // Upright for this EXIF orientation (1, 3, 6 or 8) in place of the file's own turned by
  // the settings' quarter turns: the culling views key their images by the orientation the
  // session shows.
  std::optional<int64_t> orientation;
  // Asked just before each filled spot of the settings' retouch is cached beside the photo,
  // whether it may be now; without it nothing is cached (nor read from the cache). It refuses
  // for a photo on a disk that must not be written (an archive copy), which a disk can become
  // while the spots are filled. Called on the render's thread.
  std::function<bool()> mayCachePatches;
  // Only a small picture is wanted (a thumbnail): the file is decoded at half its size
  // (RawDecoder::Size::half) when the picture is still at most a quarter of the photo's longer
  // side (its record's size) on the cropped frame, and nothing on the settings changes the
  // mosaic itself (neural denoise, erased spots). Never with fullRes or a region.
  bool smallDecode = false;
};

// Whether a request is served from the half-size decode of the photo.
bool decodesSmall(const Photo& photo, const Request& request);

struct Rendered {
  RenderEngine::Image image;  // rgbx, 8-bit sRGB
  // The cropped frame's size in pixels of the source (the half-size camera image, or the
  // full-size demosaic; a quarter-size camera image for a small decode), before any scaling.
  std::pair<double, double> frame;
  // The part of the cropped frame the image shows. An output at the source's own scale
  // covers whole pixels of it, so a 1:1 view maps one output pixel to one screen pixel.
  RenderEngine::Window region;
};

// A photo made ready in the engine, kept by a caller that renders it again (the 1:1 view
// renders each part it is panned to). A call given one takes the photo from it when it
// holds the same file with the same orientation, profile and look, and leaves its own there.
struct Opened {
  std::string key;
  std::shared_ptr<RenderEngine::Loaded> loaded;
};

// The whole part of a computed size; 0 for what is not a positive number. A product of doubles
// that should be whole can land a hair below it, and a size must not lose a pixel to that.
int64_t whole(double v);

// The model as the camera-profile files spell it: the metadata writes two bodies in short
// ("R5m2" is "R5 Mark II").
std::string profileModel(std::string model);
// Of the installed camera-profile files, the one named profName, else the first whose name
// holds "Camera Standard", else the first; none for an empty list. Names are compared with
// the files' names, never joined to a folder.
std::optional<std::filesystem::path> profileIn(const std::vector<std::filesystem::path>& installed,
                                               const std::string& profName);
// profileIn over the files installed for a photo of `model`.
std::optional<std::filesystem::path> profileFor(const std::string& model,
                                                const std::string& profName);

// Where a photo's look and profiles come from, the same for every picture of it (the develop
// screen, thumbnails, copies, exports). Each changes `loaded`, so it runs where the photo's
// renders run.
//
// The camera profile of `file`, given the default tone curve of `model`'s profiles (as
// profileModel spells it) when it has none; without a file, or one that cannot be read, the
// generic profile of the camera's matrix. True when the tone curve was borrowed.
bool installProfile(RenderEngine& engine, RenderEngine::Loaded& loaded,
                    const std::optional<std::filesystem::path>& file, const std::string& model);
// The installed look whose file name is `name`, read; none for an empty name, a name that is
// not installed, or a file that cannot be read.
std::optional<LookProfile> lookNamed(const std::vector<std::filesystem::path>& installed,
                                     const std::string& name);
// The lens correction of a photo: the installed lens profile for `lens` and its correction set
// nearest the photo's focal length and aperture (2 when unknown), focused far; none when any
// step finds nothing.
struct Lens {
  std::string prettyName;  // the profile's name of the lens, for display
  LCPProfile::Sub sub;
};
std::optional<Lens> lensFor(const std::string& lens, const RawMeta& meta);

// The output size of the rule: the source's oriented size (w, h) times the crop, times the
// region, scaled down (never up) so its longer side is at most maxPixel; no side below 16.
std::pair<int64_t, int64_t> outputSize(std::pair<int64_t, int64_t> oriented, const Edit& edit,
                                       const std::optional<RenderEngine::Window>& region,
                                       int64_t maxPixel);

// Nothing when the file cannot be decoded, the engine cannot load it, the render gives no
// picture, or `cancelled` turned true before the last step. A missing lens profile, camera
// profile or look leaves that step out (the generic profile of the camera's matrix stands in
// for a missing camera profile).
std::optional<Rendered> render(RenderEngine& engine, const Photo& photo, const Request& request,
                               Opened* keep = nullptr,
                               const std::atomic<bool>* cancelled = nullptr);

}  // namespace EditedRender
}  // namespace ZunCore
