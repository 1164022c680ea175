#include "DevelopStandIns.h"

namespace StandIn {

bool RawPrep::needed(const ZunCore::Edit&) {
  return false;
}

std::shared_ptr<ZunCore::RawImage> RawPrep::prepare(std::shared_ptr<ZunCore::RawImage> raw,
                                                    const ZunCore::Edit&, int64_t,
                                                    const std::filesystem::path&) {
  return raw;
}

bool NeuralDenoise::available() {
  return false;
}

bool NeuralDenoise::supports(const ZunCore::RawImage&) {
  return false;
}

bool NeuralDenoise::supports(const std::string&) {
  return false;
}

std::string NeuralDenoise::lastError() {
  return {};
}

std::string Retouch::lastError() {
  return {};
}

void Masks::prepare(ZunCore::RenderEngine&, ZunCore::RenderEngine::Loaded&, const ZunCore::Edit&,
                    const std::optional<ZunCore::Bitmap>&) {}

std::optional<ZunCore::MaskRaster> Skin::mask(const ZunCore::Bitmap&, int) {
  return std::nullopt;
}

Skin::Reading Skin::measure(const std::vector<uint8_t>&, int64_t, int64_t,
                            const ZunCore::MaskRaster&) {
  return {};
}

void Skin::install(ZunCore::RenderEngine&, ZunCore::RenderEngine::Loaded& loaded,
                   ZunCore::MaskRaster mask) {
  std::lock_guard lock(loaded.mutex());
  loaded.skinMask = std::move(mask);
}

}  // namespace StandIn
