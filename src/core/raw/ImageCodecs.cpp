#include "raw/ImageCodecs.h"

#include <dlfcn.h>

#include <climits>
#include <string>

#include "support/Log.h"

namespace ZunCore::ImageCodecs {

namespace {

using DecodeFn = int (*)(const unsigned char*, size_t, int, cv::Mat*);

DecodeFn load() {
  // The module built next to this program; by name through the library path otherwise.
  void* handle = dlopen(ZUN_CODECS_MODULE, RTLD_NOW | RTLD_LOCAL);
  if (!handle) handle = dlopen("libzuncodecs.so", RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    Log::append(std::string("No se pudo cargar el módulo de PNG y TIFF: ") + (why ? why : "?"));
    return nullptr;
  }
  return reinterpret_cast<DecodeFn>(dlsym(handle, "zun_imdecode"));
}

}  // namespace

cv::Mat decode(const uint8_t* bytes, size_t size, int flags) {
  static const DecodeFn fn = load();  // once, thread-safe; the module stays loaded
  cv::Mat out;
  if (!fn || size == 0 || size > size_t(INT_MAX)) return out;
  if (fn(bytes, size, flags, &out) != 0) out.release();
  return out;
}

}  // namespace ZunCore::ImageCodecs
