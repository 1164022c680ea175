/*
 * Makes buffers that either own their memory or view another object's; which of owned_ and owner_
 * is set tells the two apart, and bytes_ serves reads from both.
 */
#include "render/device/Buffer.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace ZunCore::Compute {

std::shared_ptr<Buffer> Buffer::make(size_t length, size_t maxLength) {
  if (length == 0 || length > maxLength) return nullptr;
  try {
    // The constructor is private, so make_shared can't be used here.
    std::shared_ptr<Buffer> b(new Buffer());
    b->owned_ = HostMemory::allocate(length);
    if (!b->owned_) return nullptr;
    b->bytes_ = b->owned_->data();
    b->length_ = length;
    return b;
  } catch (const std::bad_alloc&) {
    // An exception and a null allocation give callers the same result to test.
    return nullptr;
  }
}

std::shared_ptr<Buffer> Buffer::wrap(std::shared_ptr<const void> owner, const void* bytes,
                                     size_t length) {
  if (!bytes || length == 0) return nullptr;
  try {
    std::shared_ptr<Buffer> b(new Buffer());
    b->owner_ = std::move(owner);
    b->bytes_ = bytes;
    b->length_ = length;
    return b;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void Buffer::fill(uint8_t value) {
  if (owned_) std::memset(owned_->data(), value, length_);
}

}  // namespace ZunCore::Compute
