#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "render/device/Buffer.h"
#include "render/device/Texture.h"
#include "render/device/Vector.h"

// The device of the compute layer: our stand-in for a GPU. It makes textures and buffers,
// names the kernels it can run (a library of compute functions and pipelines made from it),
// and runs work handed to it in command buffers: a kernel is dispatched as a 2D grid of
// threadgroups of 16 × 16 threads, the grid rounded up to whole threadgroups, so each kernel
// returns for the threads outside its output. Threadgroups run on OpenMP threads; every
// thread writes only its own output texel, so no two threads ever write the same bytes.
//
// The host device runs a command buffer's passes in order when it is committed, so waiting
// for it costs nothing. A GPU backend would keep these calls and the kernels' parameter
// blocks, and bind its own pipelines.
namespace ZunCore::Compute {

constexpr uint32_t threadgroupSide = 16;

// Dispatches use every OpenMP thread unless the thread making them caps them: a renderer in
// the background keeps to a few threads while the develop screen renders. The cap is read
// afresh at every dispatch, so a change reaches a render already running at its next pass.
// `cap` (threads; 0 or less is no cap) must outlive its installation on this thread; null
// removes it.
void setThreadCap(const std::atomic<int>* cap);
// The cap installed on this thread; null when none is.
const std::atomic<int>* threadCap();
// The threads a dispatch from this thread uses.
int dispatchThreads();

// Calls tile(context, x0, y0) once for the top-left corner of every 16 × 16 threadgroup of a
// width × height grid, spreading them over the OpenMP threads (as many as dispatchThreads());
// returns when all are done.
void runThreadgroups(uint32_t width, uint32_t height,
                     void (*tile)(const void* context, uint32_t x0, uint32_t y0),
                     const void* context);

// Calls task(context, index, worker) once for every index below count, one index at a time to
// whichever OpenMP thread is free, on at most `workers` threads (and no more than
// dispatchThreads()); worker is that thread's number, below `workers`, so that a task may use
// scratch memory of its thread's own. Returns when all are done. For passes cut into a few
// large pieces (bands of rows) with no wait between their steps: a thread held up by others'
// work on its core holds up one piece, not every step of the pass.
void runTasks(uint32_t count, int workers,
              void (*task)(const void* context, uint32_t index, int worker), const void* context);

// Runs kernel(uint2 position) for every thread of the grid, the padding threads included.
template <class Kernel>
void dispatch2D(uint32_t width, uint32_t height, const Kernel& kernel) {
  runThreadgroups(
      width, height,
      [](const void* context, uint32_t x0, uint32_t y0) {
        const Kernel& k = *static_cast<const Kernel*>(context);
        for (uint32_t j = 0; j < threadgroupSide; ++j) {
          for (uint32_t i = 0; i < threadgroupSide; ++i) k(uint2{x0 + i, y0 + j});
        }
      },
      &kernel);
}

// A kernel the library holds, ready to be dispatched.
struct ComputePipeline {
  std::string name;
};

// The kernels compiled into the program, by name.
class Library {
 public:
  explicit Library(std::vector<std::string> functionNames);
  // Nothing when the library has no function of that name.
  std::optional<ComputePipeline> makeComputePipeline(std::string_view name) const;
  const std::vector<std::string>& functionNames() const { return names_; }

 private:
  std::vector<std::string> names_;
};

// Work to be run in order. Closures keep what they use alive (capture textures and buffers by
// shared pointer when the buffer may outlive the caller's frame).
class CommandBuffer {
 public:
  enum class Status { notCommitted, completed };

  template <class Kernel>
  void dispatch(const ComputePipeline& pipeline, uint32_t width, uint32_t height, Kernel kernel) {
    labels_.push_back(pipeline.name);
    passes_.push_back([width, height, k = std::move(kernel)] { dispatch2D(width, height, k); });
  }
  // The same, with the kernel called once per threadgroup: group(x0, y0) runs the 16 × 16
  // threads whose top-left corner that is. For kernels built once per instruction set, whose
  // best build is picked per call.
  template <class Group>
  void dispatchThreadgroups(const ComputePipeline& pipeline, uint32_t width, uint32_t height,
                            Group group) {
    labels_.push_back(pipeline.name);
    passes_.push_back([width, height, g = std::move(group)] {
      runThreadgroups(
          width, height,
          [](const void* context, uint32_t x0, uint32_t y0) {
            (*static_cast<const Group*>(context))(x0, y0);
          },
          &g);
    });
  }
  // The same, with the kernel called once per task: task(index, worker) for every index below
  // count, on at most `workers` threads (see runTasks).
  template <class Task>
  void dispatchTasks(const ComputePipeline& pipeline, uint32_t count, int workers, Task task) {
    labels_.push_back(pipeline.name);
    passes_.push_back([count, workers, t = std::move(task)] {
      runTasks(
          count, workers,
          [](const void* context, uint32_t index, int worker) {
            (*static_cast<const Task*>(context))(index, worker);
          },
          &t);
    });
  }
  // Blit passes.
  void fill(BufferPtr buffer, uint8_t value);
  void generateMipmaps(TexturePtr texture);

  // Runs every pass once, in the order encoded.
  void commit();
  void waitUntilCompleted() const {}
  Status status() const { return status_; }
  // The pipelines and blits encoded so far, in order: what a debugger's capture would show.
  const std::vector<std::string>& labels() const { return labels_; }

 private:
  std::vector<std::function<void()>> passes_;
  std::vector<std::string> labels_;
  Status status_ = Status::notCommitted;
};

class CommandQueue {
 public:
  // Always a command buffer on the host device.
  std::unique_ptr<CommandBuffer> commandBuffer() { return std::make_unique<CommandBuffer>(); }
};

// What the device refuses to allocate. The texel cap keeps one texture under 4 GiB in the
// widest format (rgba32Float) and far above any photo the engine meets (a 100-megapixel
// sensor demosaiced at full size is 10^8 texels); hostile sizes from outside files are refused
// before any memory is asked for.
struct DeviceLimits {
  int64_t maxTexels = int64_t(1) << 28;
  size_t maxBufferLength = size_t(1) << 32;
};

class Device {
 public:
  // The device of this machine: the processor's cores. Made once.
  static std::shared_ptr<Device> systemDefault();

  explicit Device(DeviceLimits limits = {});

  const DeviceLimits& limits() const { return limits_; }
  std::string name() const;

  // Nothing when the texture or buffer cannot be made (see Texture::make, Buffer::make).
  TexturePtr makeTexture(const TextureDescriptor& descriptor) const;
  BufferPtr makeBuffer(size_t length) const;
  // A view of memory another object owns (kept alive by `owner`), without copying it.
  BufferPtr makeBuffer(std::shared_ptr<const void> owner, const void* bytes, size_t length) const;
  std::shared_ptr<CommandQueue> makeCommandQueue() const;

 private:
  DeviceLimits limits_;
};

}  // namespace ZunCore::Compute
