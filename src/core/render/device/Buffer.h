#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "render/device/Memory.h"

// Buffers of the compute layer: bytes a kernel reads or writes. Either owned (zeroed at birth)
// or a read-only view of memory that someone else owns and that the view keeps alive, as a
// GPU's "no copy" buffers do with shared memory; the mosaic of a photo is handed to the
// kernels that way, without a second copy of its samples.
namespace ZunCore::Compute {

class Buffer {
 public:
  // A zeroed buffer of `length` bytes; nothing when the length is 0 or over `maxLength`, or
  // the memory cannot be had.
  static std::shared_ptr<Buffer> make(size_t length, size_t maxLength);
  // A view of `length` bytes at `bytes`, which `owner` keeps alive; nothing without bytes.
  static std::shared_ptr<Buffer> wrap(std::shared_ptr<const void> owner, const void* bytes,
                                      size_t length);

  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  size_t length() const { return length_; }
  const void* contents() const { return bytes_; }
  // Null for a view: its memory belongs to its owner.
  void* mutableContents() { return owned_ ? owned_->data() : nullptr; }
  // Sets every byte of an owned buffer (a blit fill); a view is left alone.
  void fill(uint8_t value);

 private:
  Buffer() = default;

  std::unique_ptr<HostMemory> owned_;
  std::shared_ptr<const void> owner_;
  const void* bytes_ = nullptr;
  size_t length_ = 0;
};

using BufferPtr = std::shared_ptr<Buffer>;

}  // namespace ZunCore::Compute
