#pragma once

// The JSON form shared by every settings record: an object with one key per field, every key
// always written, all of them required when read strictly. FIELDS(X) lists the fields.

#include "support/Json.h"

#define ZUN_RECORD_PUT(f) j[#f] = value.f;
#define ZUN_RECORD_GET(f) &&member(v, #f, record.f)

#define ZUN_RECORD_JSON(Type, FIELDS)            \
  void to_json(json& j, const Type& value) {     \
    j = json::object();                          \
    FIELDS(ZUN_RECORD_PUT)                       \
  }                                              \
  bool fromJson(const json& v, Type& out) {      \
    if (!v.is_object()) return false;            \
    Type record;                                 \
    if (!(true FIELDS(ZUN_RECORD_GET))) return false; \
    out = std::move(record);                     \
    return true;                                 \
  }
