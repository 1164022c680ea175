/*
 * Checks the JSON form of IPTCTemplate and which template results when the stored text is absent
 * or does not read. Most cases start from kFull, turn it into JSON, spoil one part and pass it on.
 * The decode helper shows a refusal as nullopt, while IPTCTemplate::defaults takes text and
 * answers a refusal with a template holding only a country.
 */
#include "catalog/IPTCTemplate.h"
#include "support/Json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using ZunCore::IPTCTemplate;
using ZunCore::json;

namespace {

// Five different values, so two swapped keys would show; the quotes and accents must survive being
// written as text and parsed again.
const IPTCTemplate kFull{"Ana Pérez", "© 2024 Ana \"AP\"", "Córdoba", "Uruguay", "Boda R&J"};

// On refusal the half-filled template is dropped, so no test depends on what fromJson had set by
// then.
std::optional<IPTCTemplate> decode(const json& value) {
  IPTCTemplate t;
  if (!ZunCore::fromJson(value, t)) return std::nullopt;
  return t;
}

TEST(IPTCTemplate, JsonHoldsAllFiveKeysAndReadsBack) {
  const json full = kFull;
  EXPECT_EQ(full, (json{{"creator", "Ana Pérez"},
                        {"copyright", "© 2024 Ana \"AP\""},
                        {"city", "Córdoba"},
                        {"country", "Uruguay"},
                        {"event", "Boda R&J"}}));
  EXPECT_EQ(decode(json::parse(full.dump())), kFull);

  const json empty = IPTCTemplate();
  EXPECT_EQ(empty, (json{{"creator", ""}, {"copyright", ""}, {"city", ""}, {"country", ""},
                         {"event", ""}}));
  const auto back = decode(empty);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->isEmpty());

  json extra = full;
  extra["note"] = 3;
  EXPECT_EQ(decode(extra), kFull) << "unknown keys are ignored";
}

TEST(IPTCTemplate, EveryKeyIsRequiredAsAString) {
  for (const char* key : {"creator", "copyright", "city", "country", "event"}) {
    json missing = kFull;
    missing.erase(key);
    EXPECT_FALSE(decode(missing)) << "without " << key;
    // Null is refused like any other wrong type; a field without text has to be stored as "".
    for (const json& wrong : {json(nullptr), json(1), json(true), json::array({"x"})}) {
      json typed = kFull;
      typed[key] = wrong;
      EXPECT_FALSE(decode(typed)) << key << " = " << wrong.dump();
    }
  }
  for (const json& notObject : {json(nullptr), json("text"), json::array()}) {
    EXPECT_FALSE(decode(notObject)) << notObject.dump();
  }
}

TEST(IPTCTemplate, IsEmptyOnlyWithoutAnyText) {
  EXPECT_TRUE(IPTCTemplate().isEmpty());
  IPTCTemplate eventOnly;
  eventOnly.event = "Boda";
  EXPECT_FALSE(eventOnly.isEmpty());
  // Pointers to members put each field through the same check, so one that isEmpty overlooked
  // would fail here.
  for (std::string IPTCTemplate::*field : {&IPTCTemplate::creator, &IPTCTemplate::copyright,
                                           &IPTCTemplate::city, &IPTCTemplate::country,
                                           &IPTCTemplate::event}) {
    IPTCTemplate blank;
    blank.*field = " ";
    EXPECT_FALSE(blank.isEmpty()) << "a blank is text";
  }
}

TEST(IPTCTemplate, DefaultsUseTheStoredTemplateOnlyWhenItReads) {
  IPTCTemplate fallback;
  fallback.country = "Argentina";

  EXPECT_EQ(IPTCTemplate::defaults(std::nullopt), fallback);
  EXPECT_EQ(IPTCTemplate::defaults(json(kFull).dump()), kFull);
  EXPECT_EQ(IPTCTemplate::defaults(json(IPTCTemplate()).dump()), IPTCTemplate())
      << "a stored empty template is still a stored template";

  json noEvent = kFull;
  noEvent.erase("event");
  // One bad part discards the whole text: noEvent still holds the city Córdoba, yet the result has
  // only Argentina. The 200 nested brackets are well-formed JSON but no object.
  for (const std::string& stored :
       {noEvent.dump(), std::string(), std::string("not json"), std::string("[1, 2]"),
        std::string(R"({"creator": 1, "copyright": "", "city": "", "country": "", "event": ""})"),
        std::string(200, '[') + std::string(200, ']'), json(kFull).dump() + " trailing"}) {
    EXPECT_EQ(IPTCTemplate::defaults(stored), fallback) << stored;
  }
}

}  // namespace
