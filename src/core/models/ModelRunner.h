#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ZunCore {

// One model file a tool runs (the denoise and inpainting networks), none of which ships: where
// it is looked up, its checked copy in the user's data folder, the loaded network shared by
// every caller, and the last failure's text. A tool keeps one runner for the life of the
// process.
class ModelRunner {
 public:
  // A named float tensor in NCHW order.
  struct Tensor {
    std::string name;
    std::vector<int64_t> shape;
    std::vector<float> data;
  };

  struct Instance {
    std::string fileName;              // "DenoiseR5II.onnx"
    std::string envVariable;           // a path that overrides the lookup: "ZUN_DENOISE_MODEL"
    std::string workingPath;           // under the current directory: "assets/DenoiseR5II.onnx"
    std::string prefix;                // of the checked copy's name: "DenoiseR5II-"
    std::string missingError;          // lastError when nothing is found; empty leaves it unchanged
    std::vector<Tensor> inputs;        // names and shapes the network must take (data unused)
    std::vector<std::string> outputs;  // names it must give
    std::vector<std::vector<int64_t>> outputShapes;  // and their shapes, in the same order
  };

  explicit ModelRunner(Instance instance);
  ModelRunner(const ModelRunner&) = delete;
  ModelRunner& operator=(const ModelRunner&) = delete;
  ~ModelRunner();

  const Instance& instance() const { return instance_; }
  // The model file, looked up afresh on every call; none when it is nowhere.
  std::optional<std::filesystem::path> packageURL() const;
  // A model file is found and has not failed to load: a file that did is as good as missing
  // until it changes. Loads nothing itself.
  bool available() const;
  // Loads (and on first use checks and copies) the network; false with lastError set when it
  // cannot. Later calls after a success return true at once; after a failure, the same file
  // fails again at once with the same text, and a changed one is tried afresh.
  bool load();
  // One forward pass; none with lastError set on failure. One forward at a time per runner.
  // The outputs are the instance's (or, when it names none, the network's own), in order; a
  // NaN in them reads as 0.
  std::optional<std::vector<Tensor>> run(const std::vector<Tensor>& inputs);

  std::string lastError() const;
  void setLastError(std::string text);

 private:
  struct Net;
  // Which file failed: its path and what tells a changed file from the same one.
  struct FileIdentity {
    std::filesystem::path path;
    int64_t size = -1, seconds = 0, nanoseconds = 0;
    uint64_t device = 0, inode = 0;
    bool operator==(const FileIdentity&) const = default;
  };
  struct Failure {
    FileIdentity file;
    std::string text;
  };
  static FileIdentity identityOf(const std::filesystem::path& path);
  Net* loadLocked();
  Net* fail(const FileIdentity& file, std::string text);
  Instance instance_;
  // Serialises lookup, checking and loading; held while a network is checked, so it is not
  // the one lastError waits for.
  mutable std::mutex lock_;
  std::unique_ptr<Net> net_;
  // A loaded network runs one forward at a time: OpenCV's nets keep per-run state.
  std::mutex runLock_;
  // Guards lastError_ and failed_, never held for long: available() waits for nothing else.
  mutable std::mutex errorLock_;
  std::string lastError_;
  std::optional<Failure> failed_;
};

}  // namespace ZunCore
