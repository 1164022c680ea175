#include "faces/FaceEngine.h"

namespace ZunCore {

// Placeholder until the server client is written: no server, so no detection.
struct FaceEngine::State {
  Options options;
  std::string lastError;
};

FaceEngine::FaceEngine(Options options) : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
}

FaceEngine::FaceEngine() : FaceEngine(Options{}) {}

FaceEngine::~FaceEngine() = default;

std::optional<std::filesystem::path> FaceEngine::scriptPath() {
  return std::nullopt;
}

bool FaceEngine::start() {
  state_->lastError = "falta python o el script del motor de caras";
  return false;
}

std::optional<FaceEngine::Response> FaceEngine::detect(const CatalogImage&) {
  return std::nullopt;
}

std::string FaceEngine::lastError() const {
  return state_->lastError;
}

std::optional<FaceEngine::Response> FaceEngine::decode(std::string_view) {
  return std::nullopt;
}

}  // namespace ZunCore
