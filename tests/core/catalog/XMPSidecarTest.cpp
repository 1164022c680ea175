/*
 * Checks how XMP sidecar packets are read, rendered, merged and stored, largely by comparing whole
 * texts, so a moved blank or a changed attribute order fails a test. Small helpers build the two
 * inputs the tests combine: a foreign packet and a value with chosen fields. Parse and render
 * tests go one way between text and value, while merge tests put a value into existing text and
 * read the result back. The file tests share a fixture with a temporary folder and run the same
 * operations through a photo's path. One of them also asks exiftool, where it is installed, what
 * it finds in the written files.
 */
#include "catalog/XMPSidecar.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "support/ErrorText.h"
#include "support/Json.h"
#include "support/Regex.h"

using ZunCore::IPTCTemplate;
using ZunCore::RegexError;
using ZunCore::XMPSidecar;
namespace fs = std::filesystem;

namespace {

// Literals of the tests' own, so a wrong URI in a declaration that merge adds shows up as a text
// difference.
const std::string kXMPNS = "http://ns.adobe.com/xap/1.0/";
const std::string kDCNS = "http://purl.org/dc/elements/1.1/";
const std::string kLRNS = "http://ns.adobe.com/lightroom/1.0/";
const std::string kEXIFNS = "http://ns.adobe.com/exif/1.0/";
const std::string kPhotoshopNS = "http://ns.adobe.com/photoshop/1.0/";
const std::string kIptcNS = "http://iptc.org/std/Iptc4xmpExt/2008-02-29/";

// The ten lines every new packet starts with, without the line feed after the tenth.
const std::string kHeader =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Zunvera\">\n"
    " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
    "  <rdf:Description rdf:about=\"\"\n"
    "   xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
    "   xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
    "   xmlns:lr=\"http://ns.adobe.com/lightroom/1.0/\"\n"
    "   xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"\n"
    "   xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\"\n"
    "   xmlns:Iptc4xmpExt=\"http://iptc.org/std/Iptc4xmpExt/2008-02-29/\"";
// Starts with a line feed because a test puts its attributes and the closing ">" between header
// and footer. The header's ten lines and the four here make the 14 lines of an empty packet.
const std::string kFooter =
    "\n"
    "  </rdf:Description>\n"
    " </rdf:RDF>\n"
    "</x:xmpmeta>\n"
    "<?xpacket end=\"w\"?>";

// A foreign packet around one description: `attributes` inside its start tag, `body` inside.
std::string foreign(const std::string& attributes, const std::string& body = "") {
  // `attributes` follows rdf:about="" directly, so it has to begin with its own blank. Only the x
  // prefix is declared, which leaves merge to add whatever namespaces it needs. The end tag stands
  // behind a line feed and two blanks, the layout in which a repeated merge is stable at once.
  return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n <rdf:RDF>\n  <rdf:Description rdf:about=\"\"" +
         attributes + ">" + body + "\n  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>";
}

// The text with its first description's start tag opened by `start` instead.
std::string described(std::string text, const std::string& start) {
  // 16 is the length of "<rdf:Description", so `start` has to repeat the element name. A text
  // without a description makes replace throw std::out_of_range.
  return text.replace(text.find("<rdf:Description"), 16, start);
}

// The fields are filled by position, so the parameter order has to follow that of the struct. An
// empty string stands for a property that is not there: parse gives the same for a missing one.
IPTCTemplate iptc(std::string creator, std::string copyright, std::string city, std::string country,
                  std::string event) {
  return IPTCTemplate{std::move(creator), std::move(copyright), std::move(city), std::move(country),
                      std::move(event)};
}

// Leaves the hierarchical list, the template and the date unset. In a merge the absent values
// differ in meaning: a rating or label of nullopt removes the property, while an unset template or
// date leaves the text as it is.
XMPSidecar marks(std::optional<int64_t> rating, std::optional<std::string> label,
                 std::vector<std::string> keywords = {}) {
  XMPSidecar s;
  s.rating = rating;
  s.label = std::move(label);
  s.keywords = std::move(keywords);
  return s;
}

// Every field set, with values that need escaping where the format allows them.
XMPSidecar everything() {
  // Between them the keywords hold an ampersand, a less-than sign, double quotes and a letter
  // outside ASCII, so a round trip of this value covers the escaping as well as the fields.
  XMPSidecar s = marks(4, "Purple", {"río & mar", "a<b", "say \"hi\""});
  s.hierarchical = {"Places|Río", "People|Ana"};
  s.iptc = iptc("Ana Pérez", "© 2024 Ana", "Córdoba", "Argentina", "Boda R&J");
  s.dateTimeOriginal = "2024-03-05T10:11:12.50-03:00";
  return s;
}

// Searches on from one character behind each hit, so overlapping matches would count too; the
// strings counted in these tests cannot overlap themselves.
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Takes the bytes over unchanged, with no line-end or encoding conversion, so comparing two
// results compares the files byte for byte.
std::string textOf(const fs::path& path) {
  const auto bytes = zuntest::readFile(path);
  return std::string(bytes.begin(), bytes.end());
}

void put(const fs::path& path, const std::string& text) {
  zuntest::writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// --- Names ---

TEST(XMPSidecarURL, ReplacesTheLastExtensionWithLowerCaseXmp) {
  struct Case {
    fs::path photo;
    fs::path sidecar;
  };
  // Only the part behind the last dot of the file name goes: a.b.DNG becomes a.b.xmp. A name
  // without a dot gets the extension appended, and an upper-case XMP is turned into lower case.
  for (const Case& c : {
           Case{"/photos/IMG_0001.CR3", "/photos/IMG_0001.xmp"},
           Case{"/photos/a.b.DNG", "/photos/a.b.xmp"},
           Case{"/photos/IMG_0001", "/photos/IMG_0001.xmp"},
           Case{"/photos/2024.05/IMG_0002.jpg", "/photos/2024.05/IMG_0002.xmp"},
           Case{"/photos/IMG_0003.XMP", "/photos/IMG_0003.xmp"},
       }) {
    EXPECT_EQ(XMPSidecar::url(c.photo), c.sidecar) << c.photo;
  }
  // Two photos that differ only in their extension share one sidecar, so what is written for the
  // raw file is also read for its JPEG.
  EXPECT_EQ(XMPSidecar::url("/p/IMG_0001.CR3"), XMPSidecar::url("/p/IMG_0001.JPG"));
}

// --- Reading ---

TEST(XMPSidecarParse, ReadsAttributeAndElementForms) {
  // The same properties in the two forms RDF allows, as attributes of the description and as child
  // elements. Rating and label differ between the texts, so a result taken from the wrong one
  // would be noticed.
  const std::string attributes = foreign(
      " xmp:Rating=\"3\" xmp:Label=\"Red\" exif:DateTimeOriginal=\"2024-01-02T03:04:05\""
      " photoshop:City=\"Rosario\" photoshop:Country=\"Argentina\" Iptc4xmpExt:Event=\"Boda\"");
  const std::string elements = foreign(
      "",
      "<xmp:Rating>-1</xmp:Rating><xmp:Label>Blue</xmp:Label>"
      "<exif:DateTimeOriginal>2024-01-02T03:04:05</exif:DateTimeOriginal>"
      "<photoshop:City>Rosario</photoshop:City><photoshop:Country>Argentina</photoshop:Country>"
      "<Iptc4xmpExt:Event>Boda</Iptc4xmpExt:Event>");
  for (const auto& [text, rating, label] :
       {std::tuple{attributes, 3, "Red"}, std::tuple{elements, -1, "Blue"}}) {
    const XMPSidecar s = XMPSidecar::parse(text);
    EXPECT_EQ(s.rating, rating);
    EXPECT_EQ(s.label, label);
    EXPECT_EQ(s.dateTimeOriginal, "2024-01-02T03:04:05");
    EXPECT_EQ(s.iptc, iptc("", "", "Rosario", "Argentina", "Boda"));
    EXPECT_TRUE(s.keywords.empty());
  }
}

// A packet may carry the property twice with different values. The attribute wins whatever the
// element says, and the direct rating lookup has to agree with the full parse.
TEST(XMPSidecarParse, BothRatingFormsGiveTheAttribute) {
  const std::string text = foreign(" xmp:Rating=\"2\"", "\n   <xmp:Rating>4</xmp:Rating>");
  EXPECT_EQ(XMPSidecar::ratingInXMP(text), 2);
  EXPECT_EQ(XMPSidecar::parse(text).rating, 2);
}

TEST(XMPSidecarParse, NothingKnownGivesTheEmptyValue) {
  // The explicit length 10 keeps the zero byte inside the string, which would otherwise end there.
  // Neither 12 nor 2.5 counts as a rating, and neither is cut down to a 1 or a 2. None of these
  // texts makes parse fail.
  for (const std::string& text :
       {std::string(), std::string("\xFF\xFE\x00garbage", 10), foreign(""),
        foreign(" xmp:Rating=\"12\" xmp:Rating=\"2.5\"", "<dc:title>x</dc:title>")}) {
    EXPECT_EQ(XMPSidecar::parse(text), XMPSidecar()) << text;
  }
}

// The lookup needs only the element itself, not a description around it. An attribute on an item
// does not matter, an item holding markup is passed over, and an empty item yields an empty
// string. Entities are decoded once: "&amp;lt;" becomes "&lt;" and not "<".
TEST(XMPSidecarParse, BagItemsOfTheFirstElementInDocumentOrder) {
  const std::string text =
      "<dc:subject><rdf:Bag><rdf:li>b</rdf:li><rdf:li xml:lang=\"es\">a</rdf:li>"
      "<rdf:li><b>markup</b></rdf:li><rdf:li></rdf:li><rdf:li>x &amp;lt; y</rdf:li>"
      "</rdf:Bag></dc:subject>"
      "<dc:subject><rdf:Bag><rdf:li>second element</rdf:li></rdf:Bag></dc:subject>"
      "<dc:creator><rdf:Seq><rdf:li>C</rdf:li></rdf:Seq></dc:creator>";
  EXPECT_EQ(XMPSidecar::bagItems("dc:subject", text),
            (std::vector<std::string>{"b", "a", "", "x &lt; y"}));
  // The container is not checked for its kind: the items of a Seq are read just like those of a
  // Bag.
  EXPECT_EQ(XMPSidecar::bagItems("dc:creator", text), std::vector<std::string>{"C"});
  EXPECT_TRUE(XMPSidecar::bagItems("lr:hierarchicalSubject", text).empty());
  // An element that never closes holds no items.
  EXPECT_TRUE(XMPSidecar::bagItems("dc:subject", "<dc:subject><rdf:li>a</rdf:li>").empty());
}

// Line feeds and indentation between the tags must not end the search or turn up in the items.
// Both lists are filled from one packet without mixing.
TEST(XMPSidecarParse, ReadsEveryItemAcrossLineBreaks) {
  const XMPSidecar s = XMPSidecar::parse(foreign(
      "",
      "\n   <dc:subject>\n    <rdf:Bag>\n     <rdf:li>uno</rdf:li>\n     <rdf:li>dos</rdf:li>\n"
      "    </rdf:Bag>\n   </dc:subject>\n   <lr:hierarchicalSubject>\n    <rdf:Bag>\n"
      "     <rdf:li>A|B</rdf:li>\n    </rdf:Bag>\n   </lr:hierarchicalSubject>"));
  EXPECT_EQ(s.keywords, (std::vector<std::string>{"uno", "dos"}));
  EXPECT_EQ(s.hierarchical, std::vector<std::string>{"A|B"});
}

TEST(XMPSidecarParse, MultiLanguageRightsKeepTheFirstTextOnMerge) {
  const std::string text =
      foreign(" xmlns:dc=\"" + kDCNS + "\"",
              "\n   <dc:rights>\n    <rdf:Alt>\n     <rdf:li xml:lang=\"x-default\">Uno</rdf:li>\n"
              "     <rdf:li xml:lang=\"en\">One</rdf:li>\n    </rdf:Alt>\n   </dc:rights>");
  const XMPSidecar s = XMPSidecar::parse(text);
  ASSERT_TRUE(s.iptc);
  EXPECT_EQ(*s.iptc, iptc("", "Uno", "", "", ""));

  const std::string merged = XMPSidecar::merge(text, s);
  EXPECT_NE(merged.find("   <dc:rights>\n    <rdf:Alt>\n"
                        "     <rdf:li xml:lang=\"x-default\">Uno</rdf:li>\n"
                        "    </rdf:Alt>\n   </dc:rights>"),
            std::string::npos)
      << merged;
  EXPECT_EQ(merged.find("One"), std::string::npos);
  // The shortened element reads back as the same value, so the loss happens once and further
  // merges start from a stable state.
  EXPECT_EQ(XMPSidecar::parse(merged), s);
}

// The date is carried as text and not checked for being a date. A bare ">" is allowed inside an
// attribute value and must not be taken for the end of the tag.
TEST(XMPSidecarParse, ForeignDateIsDecoded) {
  const XMPSidecar s =
      XMPSidecar::parse(foreign(" exif:DateTimeOriginal=\"a&quot;b&amp;c&lt;d>e\""));
  EXPECT_EQ(s.dateTimeOriginal, "a\"b&c<d>e");
}

// --- Rendering ---

TEST(XMPSidecarRender, EmptyValueIsHeaderAndFooter) {
  const std::string text = XMPSidecar().render();
  EXPECT_EQ(text, kHeader + ">" + kFooter);
  // Counts line feeds plus one, because the last line has none behind it: 13 line feeds make 14
  // lines.
  EXPECT_EQ(count(text, "\n") + 1, 14u);
  EXPECT_TRUE(text.ends_with("<?xpacket end=\"w\"?>"));
}

TEST(XMPSidecarRender, RatingLabelAndOneKeyword) {
  // Written out in full instead of being built from kHeader and kFooter, so it also checks the
  // lines those two constants hold.
  const std::string expected =
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Zunvera\">\n"
      " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
      "  <rdf:Description rdf:about=\"\"\n"
      "   xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
      "   xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
      "   xmlns:lr=\"http://ns.adobe.com/lightroom/1.0/\"\n"
      "   xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"\n"
      "   xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\"\n"
      "   xmlns:Iptc4xmpExt=\"http://iptc.org/std/Iptc4xmpExt/2008-02-29/\"\n"
      "   xmp:Rating=\"3\"\n"
      "   xmp:Label=\"Red\">\n"
      "   <dc:subject>\n"
      "    <rdf:Bag>\n"
      "     <rdf:li>Boda</rdf:li>\n"
      "    </rdf:Bag>\n"
      "   </dc:subject>\n"
      "  </rdf:Description>\n"
      " </rdf:RDF>\n"
      "</x:xmpmeta>\n"
      "<?xpacket end=\"w\"?>";
  EXPECT_EQ(marks(3, "Red", {"Boda"}).render(), expected);
  // The 14 lines of the empty packet, one each for rating and label, and five for the keyword
  // block: 14 + 2 + 5 = 21.
  EXPECT_EQ(count(expected, "\n") + 1, 21u);
}

// Fixes the order of the output: first the properties written as attributes, then the elements
// with keywords, creator, rights and hierarchical keywords. Keywords use a Bag, the creator a Seq
// and the rights an Alt with a language mark. The ">" of the start tag follows the last attribute,
// whichever that is.
TEST(XMPSidecarRender, EveryFieldInItsPlace) {
  const std::string expected =
      kHeader +
      "\n   xmp:Rating=\"4\""
      "\n   xmp:Label=\"Purple\""
      "\n   exif:DateTimeOriginal=\"2024-03-05T10:11:12.50-03:00\""
      "\n   photoshop:City=\"Córdoba\""
      "\n   photoshop:Country=\"Argentina\""
      "\n   Iptc4xmpExt:Event=\"Boda R&amp;J\">"
      "\n   <dc:subject>\n    <rdf:Bag>\n"
      "     <rdf:li>río &amp; mar</rdf:li>\n"
      "     <rdf:li>a&lt;b</rdf:li>\n"
      "     <rdf:li>say &quot;hi&quot;</rdf:li>\n"
      "    </rdf:Bag>\n   </dc:subject>"
      "\n   <dc:creator>\n    <rdf:Seq>\n     <rdf:li>Ana Pérez</rdf:li>\n"
      "    </rdf:Seq>\n   </dc:creator>"
      "\n   <dc:rights>\n    <rdf:Alt>\n     <rdf:li xml:lang=\"x-default\">© 2024 Ana</rdf:li>\n"
      "    </rdf:Alt>\n   </dc:rights>"
      "\n   <lr:hierarchicalSubject>\n    <rdf:Bag>\n"
      "     <rdf:li>Places|Río</rdf:li>\n     <rdf:li>People|Ana</rdf:li>\n"
      "    </rdf:Bag>\n   </lr:hierarchicalSubject>" +
      kFooter;
  const XMPSidecar s = everything();
  EXPECT_EQ(s.render(), expected);
  EXPECT_EQ(XMPSidecar::parse(s.render()), s);
}

// Empty does not mean the same for each field. An empty label and a template with five empty texts
// write nothing, whereas an empty date still writes its attribute. Text is not trimmed, so a city
// of one blank is kept.
TEST(XMPSidecarRender, WhatIsLeftOut) {
  struct Case {
    const char* what;
    XMPSidecar sidecar;
    std::string attributes;  // between the header and the ">"
  };
  XMPSidecar zero = marks(0, std::nullopt);
  XMPSidecar emptyLabel = marks(std::nullopt, "");
  XMPSidecar emptyDate;
  emptyDate.dateTimeOriginal = "";
  XMPSidecar blankIptc;
  blankIptc.iptc = IPTCTemplate();
  XMPSidecar cityOnly;
  cityOnly.iptc = iptc("", "", " ", "", "");
  for (const Case& c : {
           Case{"rating 0 is a rating", zero, "\n   xmp:Rating=\"0\""},
           Case{"empty label", emptyLabel, ""},
           Case{"empty date", emptyDate, "\n   exif:DateTimeOriginal=\"\""},
           Case{"template without text", blankIptc, ""},
           Case{"a blank is text", cityOnly, "\n   photoshop:City=\" \""},
       }) {
    EXPECT_EQ(c.sidecar.render(), kHeader + c.attributes + ">" + kFooter) << c.what;
  }
}

// --- Merging ---

TEST(XMPSidecarMerge, InsertedPropertiesAndDeclarationsStandInReverseOrder) {
  // Each insertion goes directly behind the element name and pushes earlier ones to the right.
  // Rating comes first, then the xmp declaration in front of it, then the label, which finds xmp
  // declared already, and last the photoshop and Iptc4xmpExt declarations. Read from the left, the
  // tag shows the reverse.
  XMPSidecar s = marks(2, "Red");
  // A template that is present but empty writes no property, yet it still brings the declarations
  // of its two attribute prefixes.
  s.iptc = IPTCTemplate();
  const std::string merged = XMPSidecar::merge(foreign(""), s);
  EXPECT_EQ(merged, described(foreign(""), "<rdf:Description xmlns:Iptc4xmpExt=\"" + kIptcNS +
                                               "\" xmlns:photoshop=\"" + kPhotoshopNS +
                                               "\" xmp:Label=\"Red\" xmlns:xmp=\"" + kXMPNS +
                                               "\" xmp:Rating=\"2\""));
}

TEST(XMPSidecarMerge, NewAttributeBringsTheXmpDeclarationOnlyWhenMissing) {
  EXPECT_EQ(
      XMPSidecar::merge(foreign(""), marks(5, std::nullopt)),
      described(foreign(""), "<rdf:Description xmlns:xmp=\"" + kXMPNS + "\" xmp:Rating=\"5\""));
  // Declared anywhere in the text counts, even on another element.
  const std::string declared = "<x:xmpmeta xmlns:xmp='" + kXMPNS + "'>" + foreign("");
  // The outer declaration uses single quotes and stands on x:xmpmeta. Both rating and label are
  // new here, and the count stays at the one declaration that was there before.
  EXPECT_EQ(count(XMPSidecar::merge(declared, marks(5, "Red")), "xmlns:xmp="), 1u);
}

// Covers how an existing property is changed where it stands. The form found in the text is kept:
// an attribute stays an attribute and an element stays an element, with only the value exchanged.
TEST(XMPSidecarMerge, SetAttributeCases) {
  struct Case {
    const char* what;
    std::string text;
    XMPSidecar sidecar;
    std::string expected;
  };
  // With the prefix declared beforehand nothing needs to be inserted, so each expected text
  // differs from its input only at the property itself.
  const std::string ns = " xmlns:xmp=\"" + kXMPNS + "\"";
  // Removing an attribute also takes one blank in front of it: a line of three blanks and a rating
  // shrinks to a line of two blanks. When both forms exist a new rating goes to the attribute
  // alone, which suffices because reading prefers it. Removal has to take both, or the old element
  // would become the rating.
  for (const Case& c : {
           Case{"attribute replaced", foreign(ns + " xmp:Rating=\"2\""), marks(0, std::nullopt),
                foreign(ns + " xmp:Rating=\"0\"")},
           Case{"element replaced", foreign(ns, "<xmp:Rating>2</xmp:Rating>"),
                marks(5, std::nullopt), foreign(ns, "<xmp:Rating>5</xmp:Rating>")},
           Case{"only the attribute changes when both exist",
                foreign(ns + " xmp:Rating=\"2\"", "<xmp:Rating>4</xmp:Rating>"),
                marks(5, std::nullopt),
                foreign(ns + " xmp:Rating=\"5\"", "<xmp:Rating>4</xmp:Rating>")},
           Case{"absent rating removes both forms",
                foreign(ns + "\n   xmp:Rating=\"2\"", "<xmp:Rating>4</xmp:Rating>"),
                marks(std::nullopt, std::nullopt), foreign(ns + "\n  ")},
           Case{"empty label removes it", foreign(ns + " xmp:Label=\"Red\" xmp:Rating=\"1\""),
                marks(1, ""), foreign(ns + " xmp:Rating=\"1\"")},
           Case{"empty label removes the element", foreign(ns, "<xmp:Label>Red</xmp:Label>"),
                marks(std::nullopt, ""), foreign(ns)},
           Case{"a removed line stays as blanks",
                foreign(ns + "\n   xmp:Label=\"Red\"\n   a=\"b\""),
                marks(std::nullopt, std::nullopt), foreign(ns + "\n  \n   a=\"b\"")},
       }) {
    EXPECT_EQ(XMPSidecar::merge(c.text, c.sidecar), c.expected) << c.what;
  }
}

// Zero is a value of its own and must not be handled like a missing rating, which would remove the
// property.
TEST(XMPSidecarMerge, RatingZeroIsWritten) {
  const std::string merged = XMPSidecar::merge(foreign(""), marks(0, std::nullopt));
  EXPECT_NE(merged.find(" xmp:Rating=\"0\""), std::string::npos);
  EXPECT_EQ(XMPSidecar::parse(merged).rating, 0);
}

// A description closed with "/>" has no place for child elements, so merge has to open it: "/>"
// turns into ">", then come the list and an end tag of its own.
TEST(XMPSidecarMerge, OpensTheSelfClosingDescription) {
  const std::string before = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n <rdf:RDF>\n";
  const std::string after = "\n </rdf:RDF>\n</x:xmpmeta>";
  const std::string dc = "<rdf:Description xmlns:dc=\"" + kDCNS + "\"";
  const std::string opened =
      ">\n   <dc:subject>\n    <rdf:Bag>\n     <rdf:li>k</rdf:li>\n    </rdf:Bag>\n"
      "   </dc:subject>\n  </rdf:Description>";
  struct Case {
    const char* what;
    std::string prefix;  // text in front of the description
    std::string attributes;
  };
  // The second case puts self-closing elements in front, which must not be taken for the
  // description. The third has "/>" inside quoted values, once in double and once in single
  // quotes, so the end of the tag must be looked for outside quotes.
  for (const Case& c : {
           Case{"plain", before, " rdf:about=\"\" xmp:Rating=\"1\""},
           Case{"an earlier empty element", before + "<foo:Bar a=\"1\"/>\n<baz/>\n",
                " rdf:about=\"\" xmp:Rating=\"1\""},
           Case{"quoted slash and bracket", before, " rdf:about=\"a/>b\" x='1/>' xmp:Rating=\"1\""},
       }) {
    const std::string text = c.prefix + "  <rdf:Description" + c.attributes + "/>" + after;
    const std::string merged = XMPSidecar::merge(text, marks(1, std::nullopt, {"k"}));
    // The rating is already 1 and stays in its place; only the dc declaration goes in behind the
    // element name. Everything in front of the description and after it is carried over unchanged.
    EXPECT_EQ(merged, c.prefix + "  " + dc + c.attributes + opened + after) << c.what;
    EXPECT_EQ(XMPSidecar::parse(merged).keywords, std::vector<std::string>{"k"}) << c.what;
    // Merged again, the element is removed with the whitespace in front of it and goes back
    // in front of the end tag after a line of two blanks.
    std::string settled = merged;
    settled.insert(settled.find("\n   <dc:subject>"), "\n  ");
    EXPECT_EQ(XMPSidecar::merge(merged, marks(1, std::nullopt, {"k"})), settled) << c.what;
  }
}

TEST(XMPSidecarMerge, OpenDescriptionWithoutItsEndGetsNoBlock) {
  // The description is not self-closing, so the later "/>" is not its end.
  const std::string text = "<rdf:Description rdf:about=\"\">\n <foo:Bar/>\n";
  const std::string merged = XMPSidecar::merge(text, marks(std::nullopt, std::nullopt, {"k"}));
  // The start tag still receives the dc declaration, but the keyword is not written, because a
  // list goes in front of an end tag and there is none.
  EXPECT_EQ(merged, "<rdf:Description xmlns:dc=\"" + kDCNS + "\" rdf:about=\"\">\n <foo:Bar/>\n");
  // And a text without any description is left alone.
  EXPECT_EQ(XMPSidecar::merge("<x/>", everything()), "<x/>");
}

// Lists are not edited in place. The old element is removed and a new one is put in front of the
// description's end tag, so foreign elements that followed the old one now precede it.
TEST(XMPSidecarMerge, ListsMoveToTheEndOfTheFirstDescription) {
  const std::string text =
      foreign(" xmlns:dc=\"" + kDCNS + "\"",
              "\n   <dc:subject>\n    <rdf:Bag>\n     <rdf:li>old</rdf:li>\n    </rdf:Bag>\n"
              "   </dc:subject>\n   <dc:title>T</dc:title>");
  XMPSidecar s = marks(std::nullopt, std::nullopt, {"new"});
  s.hierarchical = {"a|b"};
  s.iptc = iptc("C", "R", "", "", "");
  const std::string merged = XMPSidecar::merge(text, s);
  // Each inserted element begins with a line feed and three blanks and ends with a line feed and
  // two blanks. The next one goes in behind those two blanks, which leaves a line of two blanks
  // between neighbours. The order is creator, rights, keywords, hierarchical keywords and differs
  // from that of a rendered packet.
  const std::string block =
      "\n   <dc:title>T</dc:title>\n  "
      "\n   <dc:creator>\n    <rdf:Seq>\n     <rdf:li>C</rdf:li>\n    </rdf:Seq>\n   </dc:creator>"
      "\n  "
      "\n   <dc:rights>\n    <rdf:Alt>\n     <rdf:li xml:lang=\"x-default\">R</rdf:li>\n"
      "    </rdf:Alt>\n   </dc:rights>\n  "
      "\n   <dc:subject>\n    <rdf:Bag>\n     <rdf:li>new</rdf:li>\n    </rdf:Bag>\n"
      "   </dc:subject>\n  "
      "\n   <lr:hierarchicalSubject>\n    <rdf:Bag>\n     <rdf:li>a|b</rdf:li>\n    </rdf:Bag>\n"
      "   </lr:hierarchicalSubject>\n  </rdf:Description>";
  EXPECT_NE(merged.find(block), std::string::npos) << merged;
  EXPECT_EQ(merged.find("old"), std::string::npos);
  EXPECT_EQ(XMPSidecar::parse(merged), s);

  // Empty lists remove the elements with the whitespace in front of them.
  const std::string cleared = XMPSidecar::merge(merged, XMPSidecar());
  EXPECT_EQ(cleared.find("dc:subject"), std::string::npos);
  EXPECT_EQ(cleared.find("lr:hierarchicalSubject"), std::string::npos);
  EXPECT_NE(cleared.find("<dc:creator>"), std::string::npos) << "no template: left alone";
}

// The counterpart of an absent template: one that is present with five empty texts clears the
// properties in either form, here two attributes, one plain element and two containers.
TEST(XMPSidecarMerge, PresentTemplateWithoutTextRemovesTheFive) {
  const std::string text = foreign(
      " xmlns:dc=\"" + kDCNS + "\" photoshop:City=\"X\" Iptc4xmpExt:Event=\"E\"",
      "\n   <photoshop:Country>Y</photoshop:Country>"
      "\n   <dc:creator><rdf:Seq><rdf:li>C</rdf:li></rdf:Seq></dc:creator>"
      "\n   <dc:rights><rdf:Alt><rdf:li xml:lang=\"x-default\">R</rdf:li></rdf:Alt></dc:rights>");
  // Makes sure there is a template to remove, as the check after the merge would otherwise hold
  // for nothing.
  ASSERT_TRUE(XMPSidecar::parse(text).iptc);
  XMPSidecar s;
  s.iptc = IPTCTemplate();
  const std::string merged = XMPSidecar::merge(text, s);
  // The elements go together with the line feeds in front of them, so the body is empty again. The
  // photoshop and Iptc4xmpExt declarations are added even though their properties are being
  // removed.
  EXPECT_EQ(merged, described(foreign(" xmlns:dc=\"" + kDCNS + "\""),
                              "<rdf:Description xmlns:Iptc4xmpExt=\"" + kIptcNS +
                                  "\" xmlns:photoshop=\"" + kPhotoshopNS + "\""));
  // An empty template does not survive the round trip: it reads back as no template at all.
  EXPECT_FALSE(XMPSidecar::parse(merged).iptc);
}

// For these two, absent means unknown and not deleted. Not even a declaration is added, so the
// result is the input byte for byte.
TEST(XMPSidecarMerge, AbsentTemplateAndDateLeaveTheTextAlone) {
  const std::string text =
      foreign(" exif:DateTimeOriginal=\"2020-01-01T00:00:00\" photoshop:City=\"X\"",
              "\n   <dc:creator><rdf:Seq><rdf:li>C</rdf:li></rdf:Seq></dc:creator>");
  EXPECT_EQ(XMPSidecar::merge(text, XMPSidecar()), text);
}

TEST(XMPSidecarMerge, DateIsEscapedAndBringsItsNamespace) {
  XMPSidecar s;
  // A value with colons in its date part is written as given; nothing is normalised on the way.
  s.dateTimeOriginal = "2024:01:02 03:04:05+01:00";
  const std::string merged = XMPSidecar::merge(foreign(""), s);
  // The new attribute brings the xmp declaration in front of it; the exif one came first.
  EXPECT_EQ(merged, described(foreign(""), "<rdf:Description xmlns:xmp=\"" + kXMPNS +
                                               "\" exif:DateTimeOriginal=\"" + *s.dateTimeOriginal +
                                               "\" xmlns:exif=\"" + kEXIFNS + "\""));

  // A foreign value holding markup characters goes back escaped, so the packet stays whole.
  const std::string hostile = foreign(" exif:DateTimeOriginal=\"a&quot;b&amp;c&lt;d\"");
  const XMPSidecar parsed = XMPSidecar::parse(hostile);
  ASSERT_EQ(parsed.dateTimeOriginal, "a\"b&c<d");
  // Here the attribute exists and is replaced where it stands, so just the exif declaration is
  // added and the xmp one is not.
  EXPECT_EQ(XMPSidecar::merge(hostile, parsed),
            described(hostile, "<rdf:Description xmlns:exif=\"" + kEXIFNS + "\""));
  EXPECT_NE(parsed.render().find("exif:DateTimeOriginal=\"a&quot;b&amp;c&lt;d\""),
            std::string::npos);
}

TEST(XMPSidecarMerge, EscapingRoundTrips) {
  // The keyword "&lt; literal" is plain text that looks like an entity. Its ampersand must be
  // escaped to "&amp;lt;", or reading it back would turn it into "<".
  XMPSidecar s = marks(1, "say \"hi\" & <go>", {"A & B", "x<y>z", "&lt; literal", "it's"});
  s.iptc = iptc("C&A", "\"R\"", "<City>", "", "");
  const std::string merged = XMPSidecar::merge(foreign(""), s);
  // Three characters are escaped: the ampersand, the less-than sign and the double quote. The
  // greater-than sign and the apostrophe stay as they are, which is valid since values are written
  // in double quotes.
  for (const char* written :
       {"xmp:Label=\"say &quot;hi&quot; &amp; &lt;go>\"", "<rdf:li>A &amp; B</rdf:li>",
        "<rdf:li>x&lt;y>z</rdf:li>", "<rdf:li>&amp;lt; literal</rdf:li>", "<rdf:li>it's</rdf:li>",
        "photoshop:City=\"&lt;City>\"", "<rdf:li>C&amp;A</rdf:li>",
        "<rdf:li xml:lang=\"x-default\">&quot;R&quot;</rdf:li>"}) {
    EXPECT_NE(merged.find(written), std::string::npos) << written;
  }
  EXPECT_EQ(XMPSidecar::parse(merged), s);
  EXPECT_EQ(XMPSidecar::parse(s.render()), s);
}

// The values look like the group references of regular-expression replacements. If one reached
// such a replacement unprotected, "$1" or "\1" would be expanded or dropped and the user's text
// would change.
TEST(XMPSidecarMerge, ReplacementTextIsLiteral) {
  XMPSidecar s = marks(3, "$1\\1", {"$0 \\0 $&"});
  s.iptc = iptc("$2", "\\", "a$1b", "\\\\", "${x}");
  // Once inserting, once replacing existing attribute and element forms.
  const std::string existing =
      foreign(" xmlns:xmp=\"" + kXMPNS + "\" xmp:Label=\"old\" photoshop:City=\"old\"",
              "<photoshop:Country>old</photoshop:Country>");
  // Inserting a new property and replacing an old one can take different routes through the code,
  // so the same value goes through both and must read back unchanged.
  for (const std::string& text : {foreign(""), existing}) {
    const std::string merged = XMPSidecar::merge(text, s);
    EXPECT_NE(merged.find("xmp:Label=\"$1\\1\""), std::string::npos) << merged;
    EXPECT_NE(merged.find("photoshop:City=\"a$1b\""), std::string::npos) << merged;
    EXPECT_EQ(XMPSidecar::parse(merged), s) << merged;
  }
}

// A merge puts each list element in front of the description's end, after a line of two
// blanks, and removes an element together with the whitespace in front of it. So where the
// description ended in our own layout (a line feed and two blanks before its end tag, as in
// every packet we render), merging the same contents again gives the same bytes. Elsewhere the
// first repeat turns the whitespace in front of the first element into that line; from then on
// the text stays as it is.
TEST(XMPSidecarMerge, MergingAgainChangesNothing) {
  struct Case {
    std::string text;
    bool ourLayout;
  };
  const std::vector<Case> texts = {
      {foreign(""), true},
      {everything().render(), true},
      {marks(1, "Red").render(), true},
      {foreign(" xmp:Rating=\"2\"",
               "\n   <dc:subject><rdf:Bag><rdf:li>a</rdf:li></rdf:Bag>"
               "</dc:subject>\n   <dc:title>t</dc:title>"),
       true},
      {"<rdf:Description rdf:about=\"\" xmp:Rating=\"1\"/>", false},
      {"<rdf:Description rdf:about=\"\">\n <dc:title>t</dc:title>\n </rdf:Description>", false},
      {"<rdf:Description rdf:about=\"\"><dc:title>t</dc:title></rdf:Description>", false},
  };
  // The values cover the different effects of a merge: one that removes, one that sets each field,
  // one with rating zero and an empty label, and one whose empty template and empty hierarchical
  // list clear what is there.
  std::vector<XMPSidecar> values = {XMPSidecar(), everything(), marks(0, "", {"x"})};
  values.push_back(everything());
  values.back().iptc = IPTCTemplate();
  values.back().hierarchical.clear();
  for (const Case& c : texts) {
    for (const XMPSidecar& s : values) {
      const std::string once = XMPSidecar::merge(c.text, s);
      const std::string twice = XMPSidecar::merge(once, s);
      // In the other layouts the first repeat may still change whitespace, so equality is demanded
      // only from the second repeat on, while the parsed value has to hold from the start.
      if (c.ourLayout) {
        EXPECT_EQ(twice, once) << c.text;
      }
      EXPECT_EQ(XMPSidecar::merge(twice, s), twice) << c.text;
      EXPECT_EQ(XMPSidecar::parse(twice), XMPSidecar::parse(once)) << c.text;
    }
  }
}

TEST(XMPSidecarMerge, LargePacketStaysLinear) {
  // About 5 MB of foreign properties around the ones we edit, and 20 000 keywords: the
  // patterns run over all of it, and none of them may recurse per character.
  std::string body;
  for (int i = 0; i < 40'000; ++i) {
    // Around 70 bytes for each property, so 40 000 of them make up nearly 3 MB; the text below
    // holds this body twice.
    body += "\n   <foo:Property" + std::to_string(i) + ">value " + std::string(20, 'v') +
            "</foo:Property" + std::to_string(i) + ">";
  }
  std::string bag = "\n   <dc:subject>\n    <rdf:Bag>";
  std::vector<std::string> keywords;
  for (int i = 0; i < 20'000; ++i) {
    keywords.push_back("keyword " + std::to_string(i));
    bag += "\n     <rdf:li>" + keywords.back() + "</rdf:li>";
  }
  bag += "\n    </rdf:Bag>\n   </dc:subject>";
  // The body stands in front of the list and again behind it, and the rating comes last as an
  // element. Finding either one means passing over megabytes of foreign text.
  const std::string text =
      foreign(" xmlns:dc=\"" + kDCNS + "\"", body + bag + body + "<xmp:Rating>3</xmp:Rating>");
  // Guards the point of the test: if the generated text shrank, the checks below would pass
  // without showing anything about size.
  ASSERT_GT(text.size(), 5'000'000u);

  const XMPSidecar parsed = XMPSidecar::parse(text);
  EXPECT_EQ(parsed.rating, 3);
  EXPECT_EQ(parsed.keywords, keywords);

  XMPSidecar s = parsed;
  s.rating = 5;
  s.keywords.push_back("last");
  s.iptc = iptc("C", "", "X", "", "");
  const std::string merged = XMPSidecar::merge(text, s);
  EXPECT_EQ(XMPSidecar::parse(merged), s);
  // Twice the 40 000 generated properties, so none was lost or doubled by the edits.
  EXPECT_EQ(count(merged, "<foo:Property"), 80'000u);
  // A single repeat is enough for equality because foreign() ends the description in the layout
  // that stays stable.
  EXPECT_EQ(XMPSidecar::merge(merged, s), merged);

  // An element that never closes, followed by megabytes: no items, no crash.
  const std::string open = foreign("", "<dc:subject><rdf:Bag><rdf:li>a</rdf:li>" + body);
  EXPECT_TRUE(XMPSidecar::parse(open).keywords.empty());
  // The unclosed element is not taken as a list to replace. The new list goes in front of the
  // description's end tag like any other.
  EXPECT_NE(XMPSidecar::merge(open, marks(1, std::nullopt, {"k"})).find("<rdf:li>k</rdf:li>"),
            std::string::npos);
}

// --- The real foreign sidecar ---

TEST(XMPSidecarFixture, ForeignPropertiesSurviveAMerge) {
  ZUN_REQUIRE_FIXTURES();
  const std::string original =
      textOf(zuntest::fixture("xmp-sidecars/canon-eos-6d_acr-lossy-linear.xmp"));
  // Without a good number of these properties, the later check that they all survive would prove
  // little.
  ASSERT_GT(count(original, "<crs:"), 100u);

  const XMPSidecar parsed = XMPSidecar::parse(original);
  EXPECT_EQ(parsed.dateTimeOriginal, "2019-06-06T07:29:51");
  // Writing back what was read adds no declaration and moves no whitespace, so a merge without
  // changes leaves the packet identical.
  EXPECT_EQ(XMPSidecar::merge(original, parsed), original) << "nothing of ours to change";

  XMPSidecar s = parsed;
  s.rating = 4;
  s.label = "Green";
  s.keywords = {"Boda", "Río & mar"};
  const std::string merged = XMPSidecar::merge(original, s);
  EXPECT_EQ(XMPSidecar::parse(merged), s);

  // The edits all fall in the first description; from its end on the text is unchanged,
  // which holds every crs: property.
  const std::string firstEnd = "</rdf:Description>";
  // Searches for the first end tag, as the edits are confined to the first description. Merging
  // changes the length in front of it, which is why the tail is compared from the end of the
  // merged text.
  const std::string tail = original.substr(original.find(firstEnd));
  ASSERT_GT(merged.size(), tail.size());
  EXPECT_EQ(merged.substr(merged.size() - tail.size()), tail);
  EXPECT_EQ(count(merged, "<crs:"), count(original, "<crs:"));
  EXPECT_EQ(merged.substr(0, original.find("<rdf:Description")),
            original.substr(0, original.find("<rdf:Description")));
  // The first description ended in one blank before its end tag; the first repeat of the
  // merge makes that the line of two blanks every inserted element stands behind.
  std::string settled = merged;
  // The original ends with a line feed and one blank, and the new element follows directly. On the
  // repeat the element goes along with all whitespace before it, one-blank line included. What
  // remains is the line feed and two blanks that closed the inserted element, and the new one is
  // put behind those.
  const std::string oneBlank = "</MicrosoftPhoto:CameraSerialNumber>\n \n   <dc:subject>";
  ASSERT_NE(settled.find(oneBlank), std::string::npos);
  settled.replace(settled.find(oneBlank), oneBlank.size(),
                  "</MicrosoftPhoto:CameraSerialNumber>\n  \n   <dc:subject>");
  EXPECT_EQ(XMPSidecar::merge(merged, s), settled);
  EXPECT_EQ(XMPSidecar::merge(settled, s), settled);
}

// --- Files ---

class XMPSidecarFile : public ::testing::Test {
 protected:
  // No test creates the photo itself: read, write and removeDateTimeOriginal work from its path
  // alone. The default name here matches that of the sidecar below.
  fs::path photo(const std::string& name = "IMG_0001.CR3") const { return dir_ / name; }
  fs::path sidecar(const std::string& name = "IMG_0001.xmp") const { return dir_ / name; }

  // Lists the folder to show that a write leaves no temporary file behind. It is sorted because
  // directory iteration has no fixed order.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path()))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // googletest builds a new fixture object for each test, so each test gets a folder of its own.
  zuntest::TempDir dir_;
};

TEST_F(XMPSidecarFile, MissingSidecarReadsAbsentAndIsRendered) {
  // A missing sidecar is an ordinary state and gives an empty optional, not an error.
  EXPECT_FALSE(XMPSidecar::read(photo()));
  const XMPSidecar s = everything();
  s.write(photo());
  EXPECT_EQ(textOf(sidecar()), s.render());
  EXPECT_EQ(XMPSidecar::read(photo()), s);
  // The JPEG of the same name finds the sidecar written for the raw file.
  EXPECT_EQ(XMPSidecar::read(photo("IMG_0001.JPG")), s);
  EXPECT_EQ(entries(), std::vector<std::string>{"IMG_0001.xmp"}) << "no temporary left";
}

TEST_F(XMPSidecarFile, ExistingPacketIsMerged) {
  const std::string text = foreign(" foo:Keep=\"1\"", "\n   <foo:Also>2</foo:Also>");
  put(sidecar(), text);
  const XMPSidecar s = marks(2, "Blue", {"k"});
  s.write(photo());
  EXPECT_EQ(textOf(sidecar()), XMPSidecar::merge(text, s));
  // Writing the same contents again gives the same bytes.
  s.write(photo());
  // The expected text is still that of a single merge. It holds on the second write because the
  // packet's end tag stands in the stable layout.
  EXPECT_EQ(textOf(sidecar()), XMPSidecar::merge(text, s));
}

TEST_F(XMPSidecarFile, UnusableSidecarIsReplaced) {
  const XMPSidecar s = marks(1, "Red");
  // The first two are not valid UTF-8: a lead byte without its continuation byte, and an encoded
  // surrogate. The third is well-formed but has no description to merge into, and the last is
  // empty. In all four a fresh packet takes the place of the old text, so foo:Keep is gone
  // afterwards.
  for (const std::string& old : {
           std::string("<rdf:Description rdf:about=\"\" \xC3\x28 foo:Keep=\"1\"/>"),
           std::string("<rdf:Description rdf:about=\"\" \xED\xA0\x80 foo:Keep=\"1\"/>"),
           std::string("<x:xmpmeta><rdf:RDF/></x:xmpmeta>"),
           std::string(),
       }) {
    put(sidecar(), old);
    // Read still works on what is there: the damaged bytes are repaired, not refused.
    EXPECT_TRUE(XMPSidecar::read(photo()));
    s.write(photo());
    EXPECT_EQ(textOf(sidecar()), s.render());
  }
}

TEST_F(XMPSidecarFile, WriteErrorIsThrownAndLeavesNothing) {
  const fs::path nowhere = dir_ / "missing-folder" / "IMG_0001.CR3";
  // Writing does not create missing folders; the failure reaches the caller as an exception and
  // leaves no file in the parent folder.
  EXPECT_THROW(marks(1, std::nullopt).write(nowhere), fs::filesystem_error);
  EXPECT_TRUE(entries().empty());
}

TEST_F(XMPSidecarFile, FolderUnderTheSidecarsNameIsUnreadable) {
  fs::create_directory(sidecar());
  // Something stands under the name but cannot be read as a file, so this must be an error and not
  // the empty optional of a missing sidecar.
  EXPECT_THROW(XMPSidecar::read(photo()), fs::filesystem_error);
  // The folder cannot be replaced by a file: that is the write's error, and nothing is left.
  EXPECT_THROW(marks(1, std::nullopt).write(photo()), fs::filesystem_error);
  // The one entry is the folder itself, so the failed write left no temporary file beside it.
  EXPECT_EQ(entries(), std::vector<std::string>{"IMG_0001.xmp"});
  EXPECT_TRUE(fs::is_directory(sidecar()));
}

TEST_F(XMPSidecarFile, SidecarThatDoesNotReadIsRefusedAndLeftAsItIs) {
  // Each is refused before a byte is read: none may hang, be read whole into memory, or be
  // taken for a missing sidecar and replaced by a fresh packet.
  const std::string packet = foreign(" xmp:Rating=\"2\"", "");
  struct Case {
    const char* name;
    const char* reason;
    void (*make)(const fs::path& sidecar, const std::string& packet);
  };
  const Case cases[] = {
      {"over 16 MiB", "es demasiado grande",
       [](const fs::path& p, const std::string& text) {
         put(p, text);
         // One byte more than 16 MiB: 16 << 20 is 16 777 216, and the file becomes 16 777 217
         // bytes long. It still begins with a usable packet, so its size alone is the reason to
         // refuse it.
         fs::resize_file(p, (16u << 20) + 1);
       }},
      {"a FIFO", "no es un archivo común",
       [](const fs::path& p, const std::string&) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"a link to /dev/zero", "no es un archivo común",
       [](const fs::path& p, const std::string&) { fs::create_symlink("/dev/zero", p); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case made. For a link this removes the link and not its target, and
    // on the first pass there is nothing to remove, which is no error.
    fs::remove(sidecar());
    c.make(sidecar(), packet);
    // Looks at the entry without following it, so a link that was replaced by a regular file would
    // be noticed.
    const auto before = fs::symlink_status(sidecar()).type();
    try {
      XMPSidecar::read(photo());
      ADD_FAILURE() << "read";
    } catch (const fs::filesystem_error& e) {
      // The exception type is the same for each case, so the reason behind its error code shows
      // that it was refused on the intended ground.
      EXPECT_EQ(ZunCore::ErrorText::reason(e.code()), c.reason);
    }
    EXPECT_THROW(marks(5, "Red", {"k"}).write(photo()), fs::filesystem_error);
    EXPECT_THROW(XMPSidecar::removeDateTimeOriginal(photo()), fs::filesystem_error);
    EXPECT_EQ(fs::symlink_status(sidecar()).type(), before);
    // The content is compared for the regular file only: opening the FIFO would wait for a writer,
    // and /dev/zero has no end.
    if (before == fs::file_type::regular) {
      EXPECT_EQ(fs::file_size(sidecar()), (16u << 20) + 1);
      EXPECT_EQ(textOf(sidecar()).substr(0, packet.size()), packet);
    }
    EXPECT_EQ(entries(), std::vector<std::string>{"IMG_0001.xmp"}) << "no temporary left";
  }
}

TEST_F(XMPSidecarFile, KeywordListTheMatcherGivesUpOnIsAnErrorAndLeftAsItIs) {
  // Some 12 MB of keywords, under the size cap: the lazy element body that finds the list
  // passes PCRE2's step limit. The list is unknown, not empty, so it must not be written
  // back without its keywords.
  std::string bag = "\n   <dc:subject>\n    <rdf:Bag>";
  while (bag.size() < 12'000'000) bag += "\n     <rdf:li>palabra clave</rdf:li>";
  bag += "\n    </rdf:Bag>\n   </dc:subject>";
  const std::string attributes = " xmlns:dc=\"" + kDCNS + "\" xmp:Rating=\"2\"";
  const std::string text = foreign(attributes, bag);
  // Stays below the size limit, so the errors that follow come from the pattern matching and not
  // from the check on file size.
  ASSERT_LT(text.size(), 16u << 20);
  put(sidecar(), text);
  EXPECT_THROW(XMPSidecar::parse(text), RegexError);
  EXPECT_THROW(XMPSidecar::read(photo()), RegexError);
  EXPECT_THROW(marks(5, "Red", {"k"}).write(photo()), RegexError);
  // Compared with == inside EXPECT_TRUE, so a failure does not print two texts of 12 MB each.
  EXPECT_TRUE(textOf(sidecar()) == text);

  // Not UTF-8 throughout, it is not edited in place but would be replaced by a fresh packet:
  // not while its keywords are unknown.
  const std::string notUtf8 = foreign(attributes + " xmp:Label=\"\xff\"", bag);
  put(sidecar(), notUtf8);
  // Damaged bytes alone would let a fresh packet replace the file. The failed keyword search has
  // to stop the write before that, and the file keeps its bytes.
  EXPECT_THROW(marks(5, "Red", {"k"}).write(photo()), RegexError);
  EXPECT_TRUE(textOf(sidecar()) == notUtf8);
}

// --- What another tool reads from our sidecars ---

std::optional<ZunCore::json> exiftool(const fs::path& file) {
  // -j prints a JSON array with one object per file, and the doubled -q also silences warnings.
  // Error output is discarded so that only JSON reaches the pipe.
  const std::string command = "exiftool -j -q -q '" + file.string() + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  std::array<char, 4096> buffer{};
  while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
  pclose(pipe);
  const ZunCore::json parsed = ZunCore::Json::parse(out);
  // No array or an empty one means that exiftool reported nothing for the file. A single file was
  // asked for, so its tags are in the first object.
  if (!parsed.is_array() || parsed.empty()) return std::nullopt;
  return parsed[0];
}

// exiftool gives a one-item list as a plain value.
std::vector<std::string> list(const ZunCore::json& value) {
  std::vector<std::string> items;
  if (value.is_array()) {
    // exiftool may print text that looks like a number as a JSON number, so values that are not
    // strings are turned back into text for the comparison.
    for (const auto& v : value) items.push_back(v.is_string() ? v.get<std::string>() : v.dump());
  } else if (value.is_string()) {
    items.push_back(value.get<std::string>());
  } else if (!value.is_null()) {
    items.push_back(value.dump());
  }
  return items;
}

TEST_F(XMPSidecarFile, ExiftoolReadsWhatWeWrite) {
  // The tool is optional on a test machine; without it the test counts as skipped and not as
  // failed.
  if (std::system("command -v exiftool >/dev/null 2>&1") != 0) GTEST_SKIP() << "no exiftool";

  XMPSidecar s = everything();
  s.hierarchical.clear();
  // Written unlike our own packets: single quotes, rating and label as elements, and the list on
  // one line. The merge has to replace all of these and keep the title.
  const std::string minimal =
      "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n<rdf:RDF xmlns:rdf='"
      "http://www.w3.org/1999/02/22-rdf-syntax-ns#'>\n <rdf:Description rdf:about=''\n"
      "  xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmlns:dc='http://purl.org/dc/elements/1.1/'\n"
      "  foo:Keep='1'>\n  <xmp:Rating>1</xmp:Rating>\n  <xmp:Label>Old</xmp:Label>\n"
      "  <dc:subject><rdf:Bag><rdf:li>old</rdf:li></rdf:Bag></dc:subject>\n"
      "  <dc:title><rdf:Alt><rdf:li xml:lang='x-default'>Keep</rdf:li></rdf:Alt></dc:title>\n"
      " </rdf:Description>\n</rdf:RDF>\n</x:xmpmeta>\n<?xpacket end='w'?>";
  struct Case {
    const char* what;
    std::optional<std::string> before;
    std::string keptTag;  // a foreign tag that must survive, with its value
    std::string keptValue;
  };
  std::vector<Case> cases = {{"new packet", std::nullopt, "", ""},
                             {"merged packet", minimal, "Title", "Keep"}};
  if (zuntest::fixturesAvailable()) {
    cases.push_back({"Camera Raw sidecar",
                     textOf(zuntest::fixture("xmp-sidecars/canon-eos-6d_acr-lossy-linear.xmp")),
                     "CameraProfile", "Adobe Standard"});
  }
  // The cases share one path, so each sets up its own starting state: a case without earlier text
  // removes the file the previous one left, or the write would merge into it.
  for (const Case& c : cases) {
    if (c.before) {
      put(sidecar(), *c.before);
    } else {
      fs::remove(sidecar());
    }
    s.write(photo());
    const auto tags = exiftool(sidecar());
    // Stops the test before the empty optional is dereferenced, and prints the file that exiftool
    // could not make sense of.
    ASSERT_TRUE(tags) << c.what << "\n" << textOf(sidecar());
    const ZunCore::json& t = *tags;
    // The defaults differ from the expected values, so a tag missing from the output fails its
    // comparison and names the case.
    EXPECT_EQ(t.value("Rating", -1), 4) << c.what;
    EXPECT_EQ(t.value("Label", ""), "Purple") << c.what;
    EXPECT_EQ(list(t.value("Subject", ZunCore::json())), s.keywords) << c.what;
    EXPECT_EQ(list(t.value("Creator", ZunCore::json())), std::vector<std::string>{"Ana Pérez"})
        << c.what;
    EXPECT_EQ(t.value("Rights", ""), "© 2024 Ana") << c.what;
    EXPECT_EQ(t.value("City", ""), "Córdoba") << c.what;
    EXPECT_EQ(t.value("Country", ""), "Argentina") << c.what;
    EXPECT_EQ(t.value("Event", ""), "Boda R&J") << c.what;
    if (!c.keptTag.empty()) {
      EXPECT_EQ(t.value(c.keptTag, ""), c.keptValue) << c.what;
    }
  }
}

}  // namespace

TEST_F(XMPSidecarFile, RemovingTheCaptureDateKeepsEverythingElse) {
  struct Case {
    const char* before;
    const char* after;
  };
  // The date is removed in both forms. The attribute takes the blank in front of it along, which
  // leaves a single blank between its neighbours. A packet without the date keeps its exact bytes.
  const Case cases[] = {
      {"<rdf:Description a=\"1\" exif:DateTimeOriginal=\"2024-03-09T11:00:00.00+00:00\" "
       "xmp:Rating=\"3\"/>",
       "<rdf:Description a=\"1\" xmp:Rating=\"3\"/>"},
      {"<rdf:Description a=\"1\"><exif:DateTimeOriginal>2024</exif:DateTimeOriginal>"
       "<xmp:Label>Red</xmp:Label></rdf:Description>",
       "<rdf:Description a=\"1\"><xmp:Label>Red</xmp:Label></rdf:Description>"},
      {"<rdf:Description xmp:Rating=\"2\"/>", "<rdf:Description xmp:Rating=\"2\"/>"},
  };
  for (const Case& c : cases) {
    put(sidecar(), c.before);
    XMPSidecar::removeDateTimeOriginal(photo());
    EXPECT_EQ(textOf(sidecar()), c.after);
  }
  fs::remove(sidecar());
  // With no sidecar there is nothing to remove: the call returns without an error and does not
  // create a file.
  XMPSidecar::removeDateTimeOriginal(photo());
  EXPECT_FALSE(fs::exists(sidecar()));
}
