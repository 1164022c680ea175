#pragma once

// What a record's header needs to declare its JSON readers and writers: the JSON types, without
// their definitions, which are a large header to parse. Files that read or write JSON include
// Json.h.
#include <nlohmann/json_fwd.hpp>

namespace ZunCore {

using nlohmann::json;

}  // namespace ZunCore
