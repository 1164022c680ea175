#include "FuzzCommon.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "raw/LensResolver.h"
#include "support/Log.h"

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

namespace {

// Before libFuzzer's main: the target's home is a folder of its scratch folder, so the readers
// that log (a preset's dropped settings, a look that does not load) write there, and a log
// that would go anywhere else ends the run as a finding.
[[maybe_unused]] const bool kHomeOfItsOwn = [] {
  const std::filesystem::path home = scratch() / "home";
  std::filesystem::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (home / ".local/state").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
  ZunCore::Log::confineTo(scratch());
  const std::filesystem::path relative = ZunCore::Log::file().lexically_relative(scratch());
  ZUN_FUZZ_CHECK(!relative.empty() && *relative.begin() != "..");
  return true;
}();

}  // namespace

std::filesystem::path scratchFile(const std::string& name, const uint8_t* data, size_t size) {
  const auto path = scratch() / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  ZUN_FUZZ_CHECK(out.good());
  return path;
}

}  // namespace zunfuzz
