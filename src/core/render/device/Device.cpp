/*
 * Runs kernels on the host's OpenMP threads. A command buffer collects closures, and commit calls
 * them in order on the calling thread; a dispatch closure ends in runThreadgroups or runTasks,
 * which ask dispatchThreads for a thread count and return once their parallel loop is done. The
 * cap that counts is therefore the one installed on the committing thread, not on the one that
 * encoded the passes.
 */
#include "render/device/Device.h"

#include <algorithm>

#include <omp.h>

#include "support/Cpus.h"
#include "support/Fmt.h"

namespace ZunCore::Compute {

namespace {
// Borrowed, not owned, and separate for each thread: a cap installed on one thread is not seen by
// the others.
thread_local const std::atomic<int>* tCap = nullptr;
}  // namespace

void setThreadCap(const std::atomic<int>* cap) {
  tCap = cap;
}

const std::atomic<int>* threadCap() {
  return tCap;
}

int dispatchThreads() {
  // More threads than the processors this thread may run on would only take turns on them,
  // each waiting for the others at every dispatch's end.
  const int all = Cpus::workers();
  // Relaxed order is enough, since only the number itself is read and no other data depends on it.
  const int cap = tCap ? tCap->load(std::memory_order_relaxed) : 0;
  return cap > 0 ? std::min(cap, all) : all;
}

void runThreadgroups(uint32_t width, uint32_t height,
                     void (*tile)(const void* context, uint32_t x0, uint32_t y0),
                     const void* context) {
  // Rounded up in 64 bits, as adding 15 to a width near 2^32 would wrap. A 100 × 40 grid gives 7 ×
  // 3 = 21 threadgroups; number 9 starts at x = (9 % 7) · 16 = 32, y = (9 / 7) · 16 = 16.
  const int64_t across = (int64_t(width) + threadgroupSide - 1) / threadgroupSide;
  const int64_t down = (int64_t(height) + threadgroupSide - 1) / threadgroupSide;
  const int64_t count = across * down;
  // Dynamic chunks of a few threadgroups: kernels cost more at some pixels than others (the
  // bilateral filters), and a chunk keeps the scheduling overhead to one atomic per 2,048
  // threads.
  const int threads = dispatchThreads();
#pragma omp parallel for schedule(dynamic, 8) num_threads(threads) if (count > 1)
  for (int64_t g = 0; g < count; ++g) {
    tile(context, uint32_t(g % across) * threadgroupSide, uint32_t(g / across) * threadgroupSide);
  }
}

void runTasks(uint32_t count, int workers,
              void (*task)(const void* context, uint32_t index, int worker), const void* context) {
  // With 5 tasks, 8 workers and 4 dispatch threads this gives 4. The lower bound of 1 keeps
  // num_threads positive when there are no tasks.
  const int threads = int(
      std::clamp<int64_t>(std::min<int64_t>(count, workers), 1, std::max(1, dispatchThreads())));
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads) if (threads > 1)
  for (int64_t i = 0; i < int64_t(count); ++i) task(context, uint32_t(i), omp_get_thread_num());
}

Library::Library(std::vector<std::string> functionNames) : names_(std::move(functionNames)) {}

std::optional<ComputePipeline> Library::makeComputePipeline(std::string_view name) const {
  if (std::find(names_.begin(), names_.end(), name) == names_.end()) return std::nullopt;
  return ComputePipeline{std::string(name)};
}

void CommandBuffer::fill(BufferPtr buffer, uint8_t value) {
  labels_.push_back("fill");
  // The closure shares ownership of the buffer, which so lives until the pass has run.
  passes_.push_back([b = std::move(buffer), value] {
    if (b) b->fill(value);
  });
}

void CommandBuffer::generateMipmaps(TexturePtr texture) {
  labels_.push_back("generateMipmaps");
  passes_.push_back([t = std::move(texture)] {
    if (t) t->generateMipmaps();
  });
}

void CommandBuffer::commit() {
  // Passes run at most once: a second commit returns here.
  if (status_ == Status::completed) return;
  for (auto& pass : passes_) pass();
  // Dropping the closures releases the textures and buffers they captured; labels_ is kept and can
  // still be read.
  passes_.clear();
  status_ = Status::completed;
}

std::shared_ptr<Device> Device::systemDefault() {
  // Initialising a local static is thread-safe, so concurrent first callers get the same device.
  static const std::shared_ptr<Device> device = std::make_shared<Device>();
  return device;
}

Device::Device(DeviceLimits limits) : limits_(limits) {}

std::string Device::name() const {
  // The count is taken at each call, so the name follows the calling thread's cap.
  return "CPU (" + Fmt::count(dispatchThreads(), "hilo", "hilos") + ")";
}

TexturePtr Device::makeTexture(const TextureDescriptor& descriptor) const {
  return Texture::make(descriptor, limits_.maxTexels);
}

BufferPtr Device::makeBuffer(size_t length) const {
  return Buffer::make(length, limits_.maxBufferLength);
}

BufferPtr Device::makeBuffer(std::shared_ptr<const void> owner, const void* bytes,
                             size_t length) const {
  return Buffer::wrap(std::move(owner), bytes, length);
}

std::shared_ptr<CommandQueue> Device::makeCommandQueue() const {
  return std::make_shared<CommandQueue>();
}

}  // namespace ZunCore::Compute
