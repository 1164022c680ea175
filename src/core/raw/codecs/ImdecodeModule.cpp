// The module ImageCodecs opens: cv::imdecode behind one C entry point, so that the loader
// needs no C++ symbol names. Exceptions stay inside.

#include <opencv2/imgcodecs.hpp>

extern "C" __attribute__((visibility("default"))) int zun_imdecode(const unsigned char* bytes,
                                                                   size_t size, int flags,
                                                                   cv::Mat* out) {
  try {
    const cv::Mat encoded(1, int(size), CV_8UC1, const_cast<unsigned char*>(bytes));
    *out = cv::imdecode(encoded, flags);
    return out->empty() ? 1 : 0;
  } catch (const cv::Exception&) {
    return 1;
  } catch (const std::exception&) {
    return 1;
  }
}
