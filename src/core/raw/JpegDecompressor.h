#pragma once

#include <turbojpeg.h>

namespace ZunCore {

// This thread's TurboJPEG decompressor. libjpeg keeps its state in the handle, and a read that
// fails inside a stream's headers leaves that state broken: every later read on the handle
// fails as well ("Bogus marker length" for the next, intact file). A failed read therefore
// throws the handle away with `reset`; the next read makes a new one.
class JpegDecompressor {
 public:
  static JpegDecompressor& forThread() {
    thread_local JpegDecompressor d;
    return d;
  }

  // Null only when TurboJPEG cannot allocate a handle.
  tjhandle get() {
    if (!h_) h_ = tjInitDecompress();
    return h_;
  }
  void reset() {
    if (h_) tjDestroy(h_);
    h_ = nullptr;
  }

  ~JpegDecompressor() { reset(); }
  JpegDecompressor(const JpegDecompressor&) = delete;
  JpegDecompressor& operator=(const JpegDecompressor&) = delete;

 private:
  JpegDecompressor() = default;
  tjhandle h_ = nullptr;
};

}  // namespace ZunCore
