// XMP sidecars written by other tools: the parse of the input, a merge of fixed marks into it
// and the packet rendered from what was parsed.
//
// What must hold whatever the input: the parsed value renders to a packet that parses back to
// it (an empty label is not written, so it comes back absent; a value ending in "=" is left
// out, see below). When the input is UTF-8 with a
// closed description and none of the properties we write, the merge result parses back to
// exactly the merged marks, and merging the same marks again twice changes nothing more (the
// first re-merge may still even out the blanks in front of the first inserted element).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCommon.h"
#include "catalog/XMPSidecar.h"
#include "support/Utf8.h"

using namespace ZunCore;

namespace {

// Values that need every escape, a literal "$1" and a backslash.
XMPSidecar marks() {
  XMPSidecar s;
  s.rating = 3;
  s.label = "Red & \"$1\"";
  s.keywords = {"río", "a<b>c", "", "\\1"};
  s.hierarchical = {"A|B"};
  s.iptc = IPTCTemplate{"Ana", "© Ana & co", "<City>", "Argentina", "Boda \"R&J\""};
  s.dateTimeOriginal = "2024-01-02T03:04:05&\"<";
  return s;
}

bool mentionsOurProperties(std::string_view text) {
  for (const char* name :
       {"xmp:Rating", "xmp:Label", "dc:subject", "lr:hierarchicalSubject", "dc:creator",
        "dc:rights", "photoshop:City", "photoshop:Country", "Iptc4xmpExt:Event",
        "exif:DateTimeOriginal"}) {
    if (text.find(name) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const XMPSidecar fixed = marks();

  const XMPSidecar parsed = XMPSidecar::parse(input);
  ZUN_FUZZ_CHECK(parsed.rating == XMPSidecar::ratingInXMP(input));
  if (parsed.rating) ZUN_FUZZ_CHECK(*parsed.rating >= -9 && *parsed.rating <= 9);
  if (parsed.iptc) ZUN_FUZZ_CHECK(!parsed.iptc->isEmpty());

  // A value that ends in "=" followed by the attribute's closing quote reads as the start of
  // the next property of that name: the patterns look for the name anywhere, as written.
  bool endsInEquals = false;
  for (const std::optional<std::string>& v :
       {parsed.label, parsed.dateTimeOriginal,
        parsed.iptc ? std::optional(parsed.iptc->city) : std::nullopt,
        parsed.iptc ? std::optional(parsed.iptc->country) : std::nullopt,
        parsed.iptc ? std::optional(parsed.iptc->event) : std::nullopt}) {
    endsInEquals = endsInEquals || (v && v->ends_with('='));
  }
  const std::string rendered = parsed.render();
  if (!endsInEquals) {
    XMPSidecar expected = parsed;
    if (expected.label && expected.label->empty()) expected.label.reset();
    ZUN_FUZZ_CHECK(XMPSidecar::parse(rendered) == expected);
  }

  const std::string merged = XMPSidecar::merge(std::string(input), fixed);
  (void)XMPSidecar::merge(std::string(input), parsed);
  if (mentionsOurProperties(input)) return 0;
  if (input.find("<rdf:Description") == std::string_view::npos) {
    // Nothing to insert attributes into; only an end tag on its own takes the elements.
    if (input.find("</rdf:Description>") == std::string_view::npos) {
      ZUN_FUZZ_CHECK(merged == input);
    }
    return 0;
  }
  if (Utf8::repaired(input) != input) return 0;

  const XMPSidecar back = XMPSidecar::parse(merged);
  if (input.find("</rdf:Description>") != std::string_view::npos) {
    ZUN_FUZZ_CHECK(back == fixed);
    const std::string again = XMPSidecar::merge(merged, fixed);
    ZUN_FUZZ_CHECK(XMPSidecar::parse(again) == fixed);
    ZUN_FUZZ_CHECK(XMPSidecar::merge(again, fixed) == again);
  } else {
    // The elements only go in when the first description closes itself; the attributes
    // always do.
    ZUN_FUZZ_CHECK(back.rating == fixed.rating && back.label == fixed.label &&
                   back.dateTimeOriginal == fixed.dateTimeOriginal);
    ZUN_FUZZ_CHECK(back.iptc && back.iptc->city == fixed.iptc->city &&
                   back.iptc->country == fixed.iptc->country &&
                   back.iptc->event == fixed.iptc->event);
  }
  return 0;
}
