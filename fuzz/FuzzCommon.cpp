#include "FuzzCommon.h"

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

}  // namespace zunfuzz
