#include "FuzzCommon.h"

#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "raw/LensResolver.h"

// UndefinedBehaviorSanitizer only reports and goes on unless told otherwise; for the fuzzer a
// report has to be a crash. ZUN_FUZZ builds everything with recoverable checks.
extern "C" const char* __ubsan_default_options() {
  return "halt_on_error=1:print_stacktrace=1";
}

namespace zunfuzz {

void exercise(const ZunCore::RawMeta& meta) {
  (void)ZunCore::LensResolver::name(meta);
  (void)meta.exposureText();
  (void)meta.xmpDateTime(0);
  const nlohmann::json json = ZunCore::toJson(meta);
  const std::string text = json.dump();
  const auto back = ZunCore::rawMetaFromJson(nlohmann::json::parse(text));
  ZUN_FUZZ_CHECK(back && *back == meta);
}

const std::filesystem::path& scratch() {
  // Never destroyed: the exit handler below still needs it after static destructors ran.
  static const auto* folder = [] {
    auto* path = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                           ("zunfuzz-" + std::to_string(::getpid())));
    std::filesystem::create_directories(*path);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(scratch(), ec);
    });
    return path;
  }();
  return *folder;
}

std::filesystem::path scratchFile(const std::string& name, const uint8_t* data, size_t size) {
  const auto path = scratch() / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  ZUN_FUZZ_CHECK(out.good());
  return path;
}

}  // namespace zunfuzz
