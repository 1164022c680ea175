#include "catalog/XMPSidecar.h"

#include <cctype>

#include "support/AtomicFile.h"
#include "support/InputFile.h"
#include "support/Regex.h"
#include "support/Utf8.h"
#include "support/Xmp.h"

namespace ZunCore {

namespace {

constexpr const char* kRDF = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr const char* kXMP = "http://ns.adobe.com/xap/1.0/";
constexpr const char* kDC = "http://purl.org/dc/elements/1.1/";
constexpr const char* kLR = "http://ns.adobe.com/lightroom/1.0/";
constexpr const char* kEXIF = "http://ns.adobe.com/exif/1.0/";
constexpr const char* kPhotoshop = "http://ns.adobe.com/photoshop/1.0/";
constexpr const char* kIptc4xmpExt = "http://iptc.org/std/Iptc4xmpExt/2008-02-29/";

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) {
    s.replace(at, from.size(), to);
  }
}

std::string escaped(std::string s) {
  replaceAll(s, "&", "&amp;");
  replaceAll(s, "<", "&lt;");
  replaceAll(s, "\"", "&quot;");
  return s;
}

std::string decoded(std::string s) {
  replaceAll(s, "&quot;", "\"");
  replaceAll(s, "&lt;", "<");
  replaceAll(s, "&amp;", "&");
  return s;
}

// Patterns are built from fixed property names (letters, digits, one colon): nothing in them
// needs quoting and they always compile.
const Regex& pattern(const std::string& text, unsigned options = Regex::dotAll) {
  thread_local std::vector<std::pair<std::string, std::unique_ptr<Regex>>> cache;
  for (const auto& [key, re] : cache) {
    if (key == text && re) return *re;
  }
  cache.emplace_back(text, std::make_unique<Regex>(text, options));
  return *cache.back().second;
}

// The attribute form name="v", else the element form <name>v</name>.
std::optional<std::string> property(std::string_view text, const std::string& name) {
  if (auto m = pattern(name + R"re(="([^"]*)")re").find(text)) return std::string(m->group(1));
  if (auto m = pattern("<" + name + ">([^<]*)</" + name + ">").find(text)) {
    return std::string(m->group(1));
  }
  return std::nullopt;
}

// Removes every match.
void removeAll(std::string& text, const Regex& re) {
  std::string out;
  size_t last = 0;
  for (const auto& m : re.findAll(text)) {
    out.append(text, last, m.start() - last);
    last = m.end();
  }
  out.append(text, last, std::string::npos);
  text = std::move(out);
}

void replaceMatches(std::string& text, const Regex& re, const std::string& with) {
  std::string out;
  size_t last = 0;
  for (const auto& m : re.findAll(text)) {
    out.append(text, last, m.start() - last);
    out += with;  // inserted literally: no character of it means anything here
    last = m.end();
  }
  out.append(text, last, std::string::npos);
  text = std::move(out);
}

void replaceFirst(std::string& text, std::string_view what, const std::string& with) {
  if (size_t at = text.find(what); at != std::string::npos) text.replace(at, what.size(), with);
}

void ensureNamespace(std::string& text, const std::string& prefix, const char* uri) {
  if (text.find("xmlns:" + prefix + "=") != std::string::npos) return;
  replaceFirst(text, "<rdf:Description",
               "<rdf:Description xmlns:" + prefix + "=\"" + std::string(uri) + "\"");
}

void setAttr(std::string& text, const std::string& name, const std::optional<std::string>& value) {
  const Regex& attribute = pattern(R"(\s)" + name + R"re(="[^"]*")re");
  const Regex& element = pattern("<" + name + ">[^<]*</" + name + ">");
  if (!value) {
    removeAll(text, attribute);
    removeAll(text, element);
    return;
  }
  if (attribute.find(text)) {
    replaceMatches(text, attribute, " " + name + "=\"" + *value + "\"");
  } else if (element.find(text)) {
    replaceMatches(text, element, "<" + name + ">" + *value + "</" + name + ">");
  } else {
    std::string insert = "<rdf:Description";
    if (text.find("xmlns:xmp=") == std::string::npos)
      insert += " xmlns:xmp=\"" + std::string(kXMP) + "\"";
    insert += " " + name + "=\"" + *value + "\"";
    replaceFirst(text, "<rdf:Description", insert);
  }
}

std::string block(const std::string& name, const std::vector<std::string>& items,
                  const std::string& kind) {
  std::string b = "\n   <" + name + ">\n    <rdf:" + kind + ">\n";
  for (const std::string& item : items) {
    b += "     <rdf:li";
    if (kind == "Alt") b += " xml:lang=\"x-default\"";
    b += ">" + escaped(item) + "</rdf:li>\n";
  }
  b += "    </rdf:" + kind + ">\n   </" + name + ">";
  return b;
}

// Where the first description's start tag ends, when it closes itself: the position of its
// "/>", else npos. Quoted attribute values may hold ">" and are skipped.
size_t selfClosingEnd(const std::string& text) {
  size_t at = text.find("<rdf:Description");
  if (at == std::string::npos) return std::string::npos;
  char quote = 0;
  for (size_t i = at; i < text.size(); ++i) {
    const char c = text[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i > 0 && text[i - 1] == '/' ? i - 1 : std::string::npos;
    }
  }
  return std::string::npos;
}

void setList(std::string& text, const std::string& name, const char* uri,
             const std::vector<std::string>& items, const std::string& kind) {
  removeAll(text, pattern(R"(\s*<)" + name + ">.*?</" + name + ">"));
  if (items.empty()) return;
  const std::string b = block(name, items, kind);
  ensureNamespace(text, name.substr(0, name.find(':')), uri);
  if (size_t at = text.find("</rdf:Description>"); at != std::string::npos) {
    text.insert(at, b + "\n  ");
  } else if (size_t end = selfClosingEnd(text); end != std::string::npos) {
    // Open the self-closing description and close it after the new element.
    text.replace(end, 2, ">" + b + "\n  </rdf:Description>");
  }
}

// Sidecars are a few kilobytes. One much larger is no sidecar of a photo (a link to a
// device grew past 2 GB when read whole); it is refused, and so never written over.
constexpr uint64_t kMaxSidecarBytes = 16u << 20;

// The sidecar's bytes, or absent when the photo has none. A sidecar that is there but cannot
// be read (too large, not a regular file, no permission, a failing disk) throws: taking it
// for a missing one would write a fresh packet over whatever it holds.
std::optional<std::string> sidecarBytes(const std::filesystem::path& path) {
  try {
    return InputFile::readText(path, kMaxSidecarBytes);
  } catch (const std::filesystem::filesystem_error& e) {
    if (e.code() == std::errc::no_such_file_or_directory) return std::nullopt;
    throw;
  }
}

}  // namespace

std::filesystem::path XMPSidecar::url(const std::filesystem::path& photo) {
  std::filesystem::path p = photo;
  return p.replace_extension("xmp");
}

std::optional<int64_t> XMPSidecar::ratingInXMP(std::string_view packet) {
  return Xmp::rating(packet);
}

std::vector<std::string> XMPSidecar::bagItems(std::string_view name, std::string_view text) {
  const std::string n(name);
  std::vector<std::string> items;
  auto body = pattern("<" + n + ">(.*?)</" + n + ">").find(text);
  if (!body) return items;
  static const Regex item(R"(<rdf:li[^>]*>([^<]*)</rdf:li>)");
  for (const auto& m : item.findAll(body->group(1)))
    items.push_back(decoded(std::string(m.group(1))));
  return items;
}

XMPSidecar XMPSidecar::parse(std::string_view bytes) {
  const std::string text = Utf8::repaired(bytes);
  XMPSidecar s;
  s.rating = ratingInXMP(text);
  if (auto label = property(text, "xmp:Label")) s.label = decoded(*label);
  s.keywords = bagItems("dc:subject", text);
  s.hierarchical = bagItems("lr:hierarchicalSubject", text);
  // Read decoded like every other property (and escaped again when written), so that a value
  // holding a quote or an ampersand can never break the packet it goes back into.
  if (auto date = property(text, "exif:DateTimeOriginal")) s.dateTimeOriginal = decoded(*date);
  IPTCTemplate t;
  if (auto creators = bagItems("dc:creator", text); !creators.empty()) t.creator = creators[0];
  if (auto rights = bagItems("dc:rights", text); !rights.empty()) t.copyright = rights[0];
  t.city = decoded(property(text, "photoshop:City").value_or(""));
  t.country = decoded(property(text, "photoshop:Country").value_or(""));
  t.event = decoded(property(text, "Iptc4xmpExt:Event").value_or(""));
  if (!t.isEmpty()) s.iptc = t;
  return s;
}

std::optional<XMPSidecar> XMPSidecar::read(const std::filesystem::path& photo) {
  const auto bytes = sidecarBytes(url(photo));
  if (!bytes) return std::nullopt;
  return parse(*bytes);
}

std::string XMPSidecar::render() const {
  std::string p;
  p += "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n";
  p += "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Zunvera\">\n";
  p += " <rdf:RDF xmlns:rdf=\"" + std::string(kRDF) + "\">\n";
  p += "  <rdf:Description rdf:about=\"\"\n";
  p += "   xmlns:xmp=\"" + std::string(kXMP) + "\"\n";
  p += "   xmlns:dc=\"" + std::string(kDC) + "\"\n";
  p += "   xmlns:lr=\"" + std::string(kLR) + "\"\n";
  p += "   xmlns:exif=\"" + std::string(kEXIF) + "\"\n";
  p += "   xmlns:photoshop=\"" + std::string(kPhotoshop) + "\"\n";
  p += "   xmlns:Iptc4xmpExt=\"" + std::string(kIptc4xmpExt) + "\"";
  auto attribute = [&p](const std::string& name, const std::string& value) {
    p += "\n   " + name + "=\"" + value + "\"";
  };
  if (rating) attribute("xmp:Rating", std::to_string(*rating));
  if (label && !label->empty()) attribute("xmp:Label", escaped(*label));
  if (dateTimeOriginal) attribute("exif:DateTimeOriginal", escaped(*dateTimeOriginal));
  if (iptc && !iptc->city.empty()) attribute("photoshop:City", escaped(iptc->city));
  if (iptc && !iptc->country.empty()) attribute("photoshop:Country", escaped(iptc->country));
  if (iptc && !iptc->event.empty()) attribute("Iptc4xmpExt:Event", escaped(iptc->event));
  p += ">";
  if (!keywords.empty()) p += block("dc:subject", keywords, "Bag");
  if (iptc && !iptc->creator.empty()) p += block("dc:creator", {iptc->creator}, "Seq");
  if (iptc && !iptc->copyright.empty()) p += block("dc:rights", {iptc->copyright}, "Alt");
  if (!hierarchical.empty()) p += block("lr:hierarchicalSubject", hierarchical, "Bag");
  p += "\n  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
  return p;
}

std::string XMPSidecar::merge(std::string text, const XMPSidecar& s) {
  setAttr(text, "xmp:Rating",
          s.rating ? std::optional<std::string>(std::to_string(*s.rating)) : std::nullopt);
  setAttr(
      text, "xmp:Label",
      s.label && !s.label->empty() ? std::optional<std::string>(escaped(*s.label)) : std::nullopt);
  if (s.dateTimeOriginal) {
    ensureNamespace(text, "exif", kEXIF);
    setAttr(text, "exif:DateTimeOriginal", escaped(*s.dateTimeOriginal));
  }
  if (s.iptc) {
    ensureNamespace(text, "photoshop", kPhotoshop);
    ensureNamespace(text, "Iptc4xmpExt", kIptc4xmpExt);
    auto field = [](const std::string& v) {
      return v.empty() ? std::nullopt : std::optional<std::string>(escaped(v));
    };
    setAttr(text, "photoshop:City", field(s.iptc->city));
    setAttr(text, "photoshop:Country", field(s.iptc->country));
    setAttr(text, "Iptc4xmpExt:Event", field(s.iptc->event));
    auto one = [](const std::string& v) {
      return v.empty() ? std::vector<std::string>{} : std::vector<std::string>{v};
    };
    setList(text, "dc:creator", kDC, one(s.iptc->creator), "Seq");
    setList(text, "dc:rights", kDC, one(s.iptc->copyright), "Alt");
  }
  setList(text, "dc:subject", kDC, s.keywords, "Bag");
  setList(text, "lr:hierarchicalSubject", kLR, s.hierarchical, "Bag");
  return text;
}

void XMPSidecar::write(const std::filesystem::path& photo) const {
  const auto path = url(photo);
  std::string text;
  bool merged = false;
  // Only a packet that is valid UTF-8 and has a description is edited; anything else that
  // reads is replaced by a fresh one. One that does not read, or that the matcher gives up
  // on, throws here and stays as it is.
  if (const auto bytes = sidecarBytes(path)) {
    if (Utf8::repaired(*bytes) == *bytes && bytes->find("<rdf:Description") != std::string::npos) {
      text = merge(*bytes, *this);
      merged = true;
    } else {
      // Replaced only when read() would take it: a keyword list the matcher gives up on is
      // unknown, and a fresh packet would drop it.
      parse(*bytes);
    }
  }
  if (!merged) text = render();
  writeFileAtomically(path, text);
}

void XMPSidecar::removeDateTimeOriginal(const std::filesystem::path& photo) {
  const auto sidecar = url(photo);
  const auto bytes = sidecarBytes(sidecar);
  if (!bytes) return;
  const std::string& text = *bytes;
  std::string out = text;
  const std::string attribute = "exif:DateTimeOriginal=\"";
  for (size_t at = out.find(attribute); at != std::string::npos; at = out.find(attribute, at)) {
    const size_t close = out.find('"', at + attribute.size());
    if (close == std::string::npos) break;
    // The blank that separated it from the attribute before goes too.
    size_t start = at;
    while (start > 0 && std::isspace(static_cast<unsigned char>(out[start - 1]))) --start;
    if (start == at) {
      at = close + 1;
      continue;
    }
    out.erase(start, close + 1 - start);
    at = start;
  }
  const std::string open = "<exif:DateTimeOriginal>", end = "</exif:DateTimeOriginal>";
  for (size_t at = out.find(open); at != std::string::npos; at = out.find(open, at)) {
    const size_t close = out.find(end, at + open.size());
    if (close == std::string::npos) break;
    out.erase(at, close + end.size() - at);
  }
  if (out != text) writeFileAtomically(sidecar, out);
}

}  // namespace ZunCore
