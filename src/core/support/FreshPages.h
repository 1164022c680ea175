#pragma once

#include <cstddef>
#include <vector>

// Fresh memory mapped in one request instead of one fault per page. A block too small for
// huge pages (a 360-pixel thumbnail is 338 KiB, 85 pages) is otherwise faulted in 4 KiB at a
// time as it is first written, and on a virtual machine each fault costs microseconds: more
// than a tenth of a thumbnail's decode, and with every core filling new thumbnails at once
// the faults queue up behind each other. Where the system cannot do it, nothing changes and
// the pages come on first touch as before.
namespace ZunCore::FreshPages {

// Maps the whole pages inside [p, p + size) writable now.
void populate(void* p, size_t size);

// v.reserve(n), with the reserved block's pages mapped.
template <class T>
void reserve(std::vector<T>& v, size_t n) {
  v.reserve(n);
  populate(v.data(), n * sizeof(T));
}

}  // namespace ZunCore::FreshPages
