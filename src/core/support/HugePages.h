#pragma once

#include <cstddef>
#include <vector>

// Transparent huge pages for large buffers that are about to be filled. A fresh block of tens
// of megabytes is faulted in 4 KiB at a time on first touch, and on a virtual machine each
// fault costs microseconds: a 30D's mosaic (17 MB) took 60 ms to copy, a full-size picture's
// read-back (33 MB) more. Asked for before the first touch, 2 MiB pages cut the faults
// 512-fold. Where the system has no such pages, nothing changes.
namespace ZunCore::HugePages {

// Asks for huge pages on the whole 2 MiB blocks inside [p, p + size).
void advise(void* p, size_t size);

// v.reserve(n), with huge pages asked for on the reserved block.
template <class T>
void reserve(std::vector<T>& v, size_t n) {
  v.reserve(n);
  advise(v.data(), n * sizeof(T));
}

}  // namespace ZunCore::HugePages
