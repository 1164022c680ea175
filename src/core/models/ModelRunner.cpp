#include "models/ModelRunner.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

#include "support/AtomicFile.h"
#include "support/ErrorText.h"
#include "support/Fnv1a.h"
#include "support/InputFile.h"
#include "support/Paths.h"

namespace fs = std::filesystem;

namespace ZunCore {

struct ModelRunner::Net {
  cv::dnn::Net net;
};

namespace {

// Protocol buffers cannot hold more than 2 GiB, so no ONNX file is larger.
constexpr uint64_t kMaxModelBytes = uint64_t(2) << 30;
// No tensor a tool passes comes near this; a wrong shape in an instance must not become a
// huge allocation.
constexpr int64_t kMaxTensorElements = int64_t(1) << 28;

std::string shapeText(const std::vector<int64_t>& shape) {
  std::string text = "[";
  for (size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(shape[i]);
  }
  return text + "]";
}

// The platform's own words for a failure: OpenCV's bare message without its source location,
// the file-system errors in Spanish.
std::string description(const std::exception& error) {
  if (const auto* cv = dynamic_cast<const cv::Exception*>(&error)) {
    return cv->err.empty() ? std::string(cv->what()) : cv->err;
  }
  return ErrorText::describe(error);
}

// The checked copy's name: the prefix, the model's size in bytes and the FNV-1a of its bytes
// in 16 hex digits. Two models of one size written in the same second are still two copies.
std::string copyName(const std::string& prefix, const std::vector<uint8_t>& bytes) {
  uint64_t hash = Fnv1a::bytes(bytes.data(), bytes.size());
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex(16, '0');
  for (int i = 15; i >= 0; --i, hash >>= 4) hex[size_t(i)] = digits[hash & 15];
  return prefix + std::to_string(bytes.size()) + "-" + hex + ".onnx";
}

// Elements of a shape, or -1 when a dimension is not positive or the count is out of reach.
int64_t elementCount(const std::vector<int64_t>& shape) {
  if (shape.empty() || shape.size() > 8) return -1;
  int64_t count = 1;
  for (int64_t dim : shape) {
    if (dim <= 0 || dim > kMaxTensorElements) return -1;
    count *= dim;
    if (count > kMaxTensorElements) return -1;
  }
  return count;
}

std::vector<int> matSizes(const std::vector<int64_t>& shape) {
  return std::vector<int>(shape.begin(), shape.end());
}

std::vector<int64_t> shapeOf(const cv::Mat& mat) {
  std::vector<int64_t> shape;
  for (int i = 0; i < mat.dims; ++i) shape.push_back(mat.size[i]);
  return shape;
}

cv::dnn::Net readNet(const std::vector<uint8_t>& bytes) {
  cv::dnn::Net net =
      cv::dnn::readNetFromONNX(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (net.empty()) throw std::runtime_error("la red está vacía");
  net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  return net;
}

// What the net gives for `names` after the inputs are set, as tensors (NaN read as 0).
std::vector<ModelRunner::Tensor> forward(cv::dnn::Net& net, const std::vector<std::string>& names) {
  std::vector<cv::Mat> outs;
  net.forward(outs, names);
  std::vector<ModelRunner::Tensor> tensors;
  for (size_t i = 0; i < outs.size() && i < names.size(); ++i) {
    cv::Mat mat = outs[i];
    if (mat.depth() != CV_32F) mat.convertTo(mat, CV_32F);
    if (!mat.isContinuous()) mat = mat.clone();
    ModelRunner::Tensor tensor{names[i], shapeOf(mat), {}};
    const auto* from = mat.ptr<float>();
    tensor.data.assign(from, from + mat.total() * mat.channels());
    for (float& value : tensor.data) {
      if (std::isnan(value)) value = 0;
    }
    tensors.push_back(std::move(tensor));
  }
  return tensors;
}

std::vector<std::string> outputNames(const ModelRunner::Instance& instance,
                                     const cv::dnn::Net& net) {
  if (!instance.outputs.empty()) return instance.outputs;
  std::vector<std::string> names;
  for (const auto& name : net.getUnconnectedOutLayersNames()) names.push_back(name);
  return names;
}

// The network takes the instance's inputs under their names and shapes and gives its outputs
// under theirs: one forward of zeros, the outputs' shapes compared. Throws with the reason.
void check(cv::dnn::Net& net, const ModelRunner::Instance& instance) {
  const cv::Ptr<cv::dnn::Layer> inputLayer = net.getLayer(0);
  for (const auto& input : instance.inputs) {
    if (!inputLayer || inputLayer->outputNameToIndex(input.name) < 0) {
      throw std::runtime_error("la red no tiene la entrada «" + input.name + "»");
    }
    if (elementCount(input.shape) < 0) {
      throw std::runtime_error("forma imposible para «" + input.name +
                               "»: " + shapeText(input.shape));
    }
    const std::vector<int> sizes = matSizes(input.shape);
    net.setInput(cv::Mat(int(sizes.size()), sizes.data(), CV_32F, cv::Scalar(0)), input.name);
  }
  const std::vector<std::string> names = outputNames(instance, net);
  for (const auto& name : names) {
    if (net.getLayerId(name) < 0)
      throw std::runtime_error("la red no tiene la salida «" + name + "»");
  }
  const std::vector<ModelRunner::Tensor> outs = forward(net, names);
  for (size_t i = 0; i < instance.outputShapes.size() && i < outs.size(); ++i) {
    if (outs[i].shape != instance.outputShapes[i]) {
      throw std::runtime_error("la salida «" + outs[i].name + "» mide " + shapeText(outs[i].shape) +
                               " y se esperaba " + shapeText(instance.outputShapes[i]));
    }
  }
}

}  // namespace

ModelRunner::ModelRunner(Instance instance) : instance_(std::move(instance)) {}
ModelRunner::~ModelRunner() = default;

std::optional<fs::path> ModelRunner::packageURL() const {
  std::vector<fs::path> candidates;
  if (const char* value = std::getenv(instance_.envVariable.c_str()))
    candidates.emplace_back(value);
  // The program ships no data folder of its own, so nothing stands in for the bundle's
  // resources: after the variable comes the working directory.
  std::error_code error;
  const fs::path here = fs::current_path(error);
  if (!error) candidates.push_back(here / instance_.workingPath);
  for (const auto& candidate : candidates) {
    if (candidate.empty()) continue;
    std::error_code missing;
    if (fs::exists(candidate, missing)) return candidate;
  }
  return std::nullopt;
}

bool ModelRunner::available() const {
  const std::optional<fs::path> url = packageURL();
  if (!url) return false;
  const FileIdentity file = identityOf(*url);
  std::lock_guard hold(errorLock_);
  return !(failed_ && failed_->file == file);
}

ModelRunner::FileIdentity ModelRunner::identityOf(const fs::path& path) {
  FileIdentity file{path};
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    file.size = int64_t(info.st_size);
    file.seconds = int64_t(info.st_mtim.tv_sec);
    file.nanoseconds = int64_t(info.st_mtim.tv_nsec);
    file.device = uint64_t(info.st_dev);
    file.inode = uint64_t(info.st_ino);
  }
  return file;
}

bool ModelRunner::load() {
  std::lock_guard hold(lock_);
  return loadLocked() != nullptr;
}

ModelRunner::Net* ModelRunner::fail(const FileIdentity& file, std::string text) {
  std::lock_guard hold(errorLock_);
  failed_ = Failure{file, text};
  lastError_ = std::move(text);
  return nullptr;
}

ModelRunner::Net* ModelRunner::loadLocked() {
  if (net_) return net_.get();
  const std::optional<fs::path> url = packageURL();
  if (!url) {
    if (!instance_.missingError.empty()) setLastError(instance_.missingError);
    return nullptr;
  }
  // A file that failed is not read and checked again at every stroke or photo.
  const FileIdentity file = identityOf(*url);
  {
    std::lock_guard hold(errorLock_);
    if (failed_ && failed_->file == file) {
      lastError_ = failed_->text;
      return nullptr;
    }
  }

  // The copy is named by the model's bytes, so they are read before anything else.
  std::vector<uint8_t> bytes;
  try {
    bytes = InputFile::read(*url, kMaxModelBytes);
  } catch (const std::exception& error) {
    return fail(file, "compilar: " + description(error));
  }
  const fs::path folder = Paths::appSupport() / "Modelos";
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  const fs::path target = folder / copyName(instance_.prefix, bytes);

  std::error_code missing;
  if (!fs::exists(target, missing)) {
    cv::dnn::Net checked;
    try {
      checked = readNet(bytes);
      check(checked, instance_);
    } catch (const std::exception& error) {
      return fail(file, "compilar: " + description(error));
    }
    // Older checked copies of this model go only now that a newer one replaces them; the
    // other models' copies start with another prefix.
    for (fs::directory_iterator it(folder, ignored), end; !ignored && it != end;
         it.increment(ignored)) {
      if (it->path().filename().string().starts_with(instance_.prefix)) {
        std::error_code kept;
        fs::remove_all(it->path(), kept);
      }
    }
    try {
      writeFileAtomically(
          target, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } catch (const std::exception& error) {
      return fail(file, "mover: " + description(error));
    }
    // The copy holds the very bytes just checked, so the checked network is the one kept.
    net_ = std::make_unique<Net>(Net{std::move(checked)});
    return net_.get();
  }

  try {
    net_ = std::make_unique<Net>(Net{readNet(InputFile::read(target, kMaxModelBytes))});
  } catch (const std::exception& error) {
    return fail(file, "cargar: " + description(error));
  }
  return net_.get();
}

std::optional<std::vector<ModelRunner::Tensor>> ModelRunner::run(
    const std::vector<Tensor>& inputs) {
  Net* net = nullptr;
  {
    std::lock_guard hold(lock_);
    net = loadLocked();
  }
  if (!net) return std::nullopt;
  std::lock_guard running(runLock_);
  try {
    for (const auto& input : inputs) {
      const int64_t count = elementCount(input.shape);
      if (count < 0 || uint64_t(count) != input.data.size()) {
        throw std::runtime_error("la entrada «" + input.name + "» no cuadra con su forma " +
                                 shapeText(input.shape));
      }
      const std::vector<int> sizes = matSizes(input.shape);
      // setInput copies the blob, so the caller's data is only read.
      const cv::Mat blob(int(sizes.size()), sizes.data(), CV_32F,
                         const_cast<float*>(input.data.data()));
      net->net.setInput(blob, input.name);
    }
    return forward(net->net, outputNames(instance_, net->net));
  } catch (const std::exception& error) {
    setLastError("predecir: " + description(error));
    return std::nullopt;
  }
}

std::string ModelRunner::lastError() const {
  std::lock_guard hold(errorLock_);
  return lastError_;
}

void ModelRunner::setLastError(std::string text) {
  std::lock_guard hold(errorLock_);
  lastError_ = std::move(text);
}

}  // namespace ZunCore
