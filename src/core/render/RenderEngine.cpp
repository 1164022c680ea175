#include "render/RenderEngine.h"

#include <stdexcept>

namespace ZunCore {

using Compute::TextureDescriptor;

namespace {

std::string errorText(RenderEngine::RenderError::Kind kind) {
  switch (kind) {
    case RenderEngine::RenderError::Kind::noGPU:
      return "No hay un dispositivo disponible para revelar las fotos.";
    case RenderEngine::RenderError::Kind::texture:
      return "No hay memoria suficiente para preparar la foto.";
  }
  return "";
}

// The kernels compiled into the program, in the order their pipelines are made. The
// presentation pass (the blit) is no kernel: the render outputs draw it on the host.
const std::vector<std::string>& kernelNames() {
  static const std::vector<std::string> names = {"superpixel", "develop", "hist",     "loglum",
                                                 "blur1d",     "bilat2d", "demosaic", "denoise"};
  return names;
}

Compute::ComputePipeline pipeline(const Compute::Library& library, const char* name) {
  auto p = library.makeComputePipeline(name);
  if (!p) throw std::logic_error(std::string("kernel ausente: ") + name);
  return *p;
}

constexpr size_t kHistogramBytes = 9479 * 4;

}  // namespace

RenderEngine::RenderError::RenderError(Kind kind) : kind_(kind), text_(errorText(kind)) {}

RenderEngine::Loaded::Loaded(std::shared_ptr<RawImage> raw, TexturePtr camTex, const Mat3& camToRGB,
                             const Vec3& wbAsShot, Compute::BufferPtr rawBuf)
    : raw(std::move(raw)),
      camTex(std::move(camTex)),
      camToRGB(camToRGB),
      wbAsShot(wbAsShot),
      rawBuf(std::move(rawBuf)) {}

int64_t RenderEngine::Loaded::orientation() const {
  return Edit::orientation(raw->orientation(), turns);
}

RenderEngine& RenderEngine::shared() {
  // Never destroyed: renders on other threads may still be running while the process exits.
  static RenderEngine* engine = new RenderEngine(Compute::Device::systemDefault());
  return *engine;
}

RenderEngine::RenderEngine(std::shared_ptr<Compute::Device> device) : device_(std::move(device)) {
  // The flags hold their initial values already (step 1).
  if (!device_) throw RenderError::noGPU();
  queue_ = device_->makeCommandQueue();
  if (!queue_) throw RenderError::noGPU();

  // There is no kernel source to compile: the tone definitions become the run-time table
  // and the kernels are looked up in the program's own table.
  tone_ = toneConstants();
  library_.emplace(kernelNames());
  superpixelPSO_ = pipeline(*library_, "superpixel");
  developPSO_ = pipeline(*library_, "develop");
  histPSO_ = pipeline(*library_, "hist");

  histBuf_ = device_->makeBuffer(kHistogramBytes);

  lumPSO_ = pipeline(*library_, "loglum");
  demosaicPSO_ = pipeline(*library_, "demosaic");
  denoisePSO_ = pipeline(*library_, "denoise");
  blurPSO_ = pipeline(*library_, "blur1d");
  bilatPSO_ = pipeline(*library_, "bilat2d");

  sampler_.minFilter = sampler_.magFilter = Compute::SamplerFilter::linear;
  mipSampler_ = sampler_;
  mipSampler_.mipFilter = Compute::SamplerMipFilter::linear;
  lutSampler_ = sampler_;

  // Without its placeholders no develop pass can be bound, so an engine that cannot make
  // them does not exist.
  dummy1D_ = makeTexture(TextureDescriptor::texture1D(Compute::PixelFormat::r32Float, 2));
  dummy2D_ = makeTexture(TextureDescriptor::texture2D(Compute::PixelFormat::r16Float, 2, 2));
  dummySkin_ = makeTexture(TextureDescriptor::texture2D(Compute::PixelFormat::r8Unorm, 2, 2));
  dummyArr_ =
      makeTexture(TextureDescriptor::texture2DArray(Compute::PixelFormat::r8Unorm, 2, 2, 1));
  dummy3D_ = makeTexture(TextureDescriptor::texture3D(Compute::PixelFormat::rgba32Float, 2, 2, 2));
  if (!dummy1D_ || !dummy2D_ || !dummySkin_ || !dummyArr_ || !dummy3D_) {
    throw RenderError::texture();
  }
}

std::string RenderEngine::toneDefines() {
  return Tone::definesText(Tone::withOverrides(Tone::environment()));
}

ToneConstants RenderEngine::toneConstants() {
  return Tone::constants(Tone::withOverrides(Tone::environment()));
}

Compute::TexturePtr RenderEngine::makeTexture(const TextureDescriptor& d) const {
  return device_->makeTexture(d);
}

}  // namespace ZunCore
