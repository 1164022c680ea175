#include "archive/NeoFinderImport.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <string_view>
#include <unordered_map>

#include "archive/ArchiveKind.h"
#include "support/CaseFold.h"
#include "support/Utf8.h"

namespace ZunCore::NeoFinderImport {

namespace {

constexpr uint64_t kHeader = 200;
constexpr uint64_t kSlot = 36;
constexpr uint32_t kFolderFlag = 0x80000000u;
// Beyond this many levels a path or a folder's cover stops climbing: the ancestors of a
// damaged, endlessly deep chain are not followed.
constexpr int kMaxLevels = 200;
// A relative path as long as Linux's PATH_MAX could not be opened below any root; such a path
// (a damaged catalogue with huge names in a deep chain) starts afresh at the entry's name, so
// paths never grow beyond the file's own bytes times a bounded factor.
constexpr size_t kMaxPath = 4095;

// Bounds on what a catalogue may store for one item: a file name, a thumbnail (the archive's
// own are 320 pixels, tens of KB), the disk's UUID text.
constexpr size_t kMaxName = 255;
constexpr uint64_t kMaxThumb = uint64_t(1) << 20;
constexpr size_t kMaxUuid = 64;

constexpr std::string_view kListEnd = "DAEDFEEB";
constexpr std::string_view kThumbs = "TAEMFAOL";

// Little-endian reads over the file; positions are checked by the callers, and a read that
// would still leave the file gives 0.
class LE {
 public:
  explicit LE(std::span<const uint8_t> b) : b_(b) {}
  uint64_t size() const { return b_.size(); }
  bool has(uint64_t pos, uint64_t n) const { return pos <= b_.size() && n <= b_.size() - pos; }
  uint8_t u8(uint64_t pos) const { return has(pos, 1) ? b_[pos] : 0; }
  uint16_t u16(uint64_t pos) const { return static_cast<uint16_t>(le(pos, 2)); }
  uint16_t be16(uint64_t pos) const {
    return has(pos, 2) ? static_cast<uint16_t>(b_[pos] << 8 | b_[pos + 1]) : 0;
  }
  uint32_t u32(uint64_t pos) const { return static_cast<uint32_t>(le(pos, 4)); }
  uint64_t u64(uint64_t pos) const { return le(pos, 8); }
  std::string_view raw(uint64_t pos, uint64_t n) const {
    if (!has(pos, n)) return {};
    return {reinterpret_cast<const char*>(b_.data() + pos), static_cast<size_t>(n)};
  }
  // UTF-8 with every invalid sequence replaced by U+FFFD; nothing trimmed, zeros kept.
  std::string text(uint64_t pos, uint64_t n) const { return Utf8::repaired(raw(pos, n)); }
  std::optional<uint64_t> find(std::string_view what, uint64_t from) const {
    if (from > b_.size()) return std::nullopt;
    const auto* begin = reinterpret_cast<const char*>(b_.data());
    const std::string_view hay(begin + from, b_.size() - from);
    const size_t at = hay.find(what);
    if (at == std::string_view::npos) return std::nullopt;
    return from + at;
  }
  std::vector<uint8_t> copy(uint64_t pos, uint64_t n) const {
    return {b_.begin() + static_cast<ptrdiff_t>(pos), b_.begin() + static_cast<ptrdiff_t>(pos + n)};
  }

 private:
  uint64_t le(uint64_t pos, int n) const {
    if (!has(pos, static_cast<uint64_t>(n))) return 0;
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | b_[pos + i];
    return v;
  }
  std::span<const uint8_t> b_;
};

uint64_t addSat(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}
uint64_t mulSat(uint64_t a, uint64_t b) {
  return b != 0 && a > std::numeric_limits<uint64_t>::max() / b
             ? std::numeric_limits<uint64_t>::max()
             : a * b;
}

// An unsigned 64-bit size or count beyond the archive's signed range is damage, not a disk:
// it is read as unknown.
std::optional<int64_t> signedOrNone(uint64_t v) {
  if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
  return static_cast<int64_t>(v);
}

// Days from 1970-01-01 to a Gregorian date (proleptic), exact for any year of a u16.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int daysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

long offsetAt(int64_t t) {
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  return localtime_r(&tt, &tm) ? tm.tm_gmtoff : 0;
}

// A wall-clock time of the local time zone as seconds since 1970 UTC; none when the fields do
// not form a date. The zone's offset is asked of localtime_r at the instants around it, so no
// normalising (mktime's month 13, its guess of daylight time) takes part. A time that a clock
// change skipped moves forward by the gap; a time the clocks passed twice is the earlier one.
std::optional<double> localInstant(int year, int month, int day, int hour, int minute, int second) {
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return std::nullopt;
  }
  const int64_t wall = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  const int64_t before = wall - offsetAt(wall - 86400);
  const int64_t after = wall - offsetAt(wall + 86400);
  const bool beforeFits = offsetAt(before) == wall - before;
  const bool afterFits = offsetAt(after) == wall - after;
  int64_t t = before;
  if (beforeFits && afterFits) {
    t = std::min(before, after);
  } else if (afterFits) {
    t = after;
  }
  return static_cast<double>(t);
}

std::string_view trimSpacesTabs(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Camera and lens texts: repaired UTF-8 without the zero bytes a fixed-size field may carry
// (a zero would end the text wherever it is read as a C string), trimmed of spaces and tabs.
std::string cleanText(std::string text) {
  std::erase(text, '\0');
  return std::string(trimSpacesTabs(text));
}

// A name as one path component: "/" cannot be part of a name on a Linux file system, and a
// Mac disk mounted here (HFS+) shows the Finder's "/" as ":", so that is what it becomes; a
// zero byte (damage) becomes U+FFFD. No file system takes a name of more than 255 bytes: a
// longer one is damage, cut there at a character's end. "", "." and ".." name nothing: none.
std::optional<std::string> component(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '/') {
      out += ':';
    } else if (c == '\0') {
      out += "\xEF\xBF\xBD";
    } else {
      out += c;
    }
  }
  if (out.size() > kMaxName) {
    size_t end = kMaxName;
    while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80) --end;
    out.resize(end);
  }
  if (out.empty() || out == "." || out == "..") return std::nullopt;
  return out;
}

// A volume UUID is hexadecimal digits and hyphens (a Mac's, an ext4's, a FAT serial): whatever
// else the trailer holds there (zeros, line feeds, damage) is no part of it.
std::string cleanUuid(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool keep =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (keep && out.size() < kMaxUuid) out += c;
  }
  return out;
}

struct Rec {
  uint32_t parent = 0;
  uint64_t size = 0;
  uint32_t flags = 0;
  uint32_t count = 0;
  uint32_t created = 0;
  uint32_t modified = 0;
  bool present = false;
};

struct Media {
  std::string camera;
  std::string lens;
  std::optional<double> capture;
  int width = 0;
  int height = 0;
};

// The make and model strings at the end of a camera block, whose fixed head (the value 8,
// then five u16 lengths) sits at an offset that varies between catalogues.
std::optional<std::string> cameraText(const LE& le, uint64_t payload, uint64_t length) {
  const auto sumAt = [&](uint64_t i) -> std::optional<uint64_t> {
    if (i > length || length - i < 14) return std::nullopt;
    if (le.u32(payload + i) != 8) return std::nullopt;
    uint64_t sum = 0;
    for (int j = 0; j < 5; ++j) sum += le.u16(payload + i + 4 + 2 * j);
    if (sum == 0 || length - i - 14 < sum) return std::nullopt;
    return sum;
  };
  std::optional<uint64_t> head;
  if (sumAt(87)) head = 87;
  for (uint64_t i = 4; !head && i <= length && length - i >= 14; ++i) {
    if (sumAt(i)) head = i;
  }
  if (!head) return std::nullopt;
  const uint64_t sum = *sumAt(*head);
  const uint64_t makeLength = le.u16(payload + *head + 4);
  const uint64_t modelLength = le.u16(payload + *head + 6);
  const uint64_t start = payload + length - sum;
  const std::string make = cleanText(le.text(start, makeLength));
  const std::string model = cleanText(le.text(start + makeLength, modelLength));
  const std::string lowerMake = CaseFold::folded(make);
  const std::string firstWord = lowerMake.substr(0, lowerMake.find(' '));
  const std::string camera =
      CaseFold::folded(model).starts_with(firstWord) ? model : make + " " + model;
  if (camera.empty()) return std::nullopt;
  return camera;
}

// The field list: u16 length, u16 type, value; type 2 the lens, type 20 the capture date.
void readFields(const LE& le, uint64_t payload, uint64_t length, Media& media) {
  const uint64_t end = payload + length;
  uint64_t q = payload;
  while (end - q >= 4) {
    const uint64_t n = le.u16(q);
    const uint16_t type = le.u16(q + 2);
    const uint64_t value = q + 4;
    // A value that runs past its own chunk is damage: the rest of the list is not trusted.
    if (n > end - value) break;
    if (type == 2) {
      media.lens = cleanText(le.text(value, n));
    } else if (type == 20 && n >= 7) {
      const int year = le.u16(value);
      if (year >= 1981 && year <= 2099) {
        media.capture = localInstant(year, le.u8(value + 2), le.u8(value + 3), le.u8(value + 4),
                                     le.u8(value + 5), le.u8(value + 6));
      }
    }
    q = value + n;
  }
}

}  // namespace

Failure Failure::notNeoFinder(const std::string& fileName) {
  return Failure(Kind::notNeoFinder, fileName, fileName + " no es un catálogo de NeoFinder");
}

double epoch1960() {
  return *localInstant(1960, 1, 1, 0, 0, 0);
}

Parsed parse(std::span<const uint8_t> bytes, const std::string& fileName,
             const std::function<void(const std::string&)>& progress) {
  const LE le(bytes);
  const uint64_t len = le.size();
  if (len <= kHeader || le.raw(0, 8) != "2DOOWDER") throw Failure::notNeoFinder(fileName);
  const double epoch = epoch1960();
  const auto minutes = [epoch](uint32_t m) -> std::optional<double> {
    if (m == 0) return std::nullopt;
    return epoch + 60.0 * m;
  };

  const int64_t headerFiles = signedOrNone(le.u64(16)).value_or(0);
  const int64_t headerFolders = signedOrNone(le.u64(24)).value_or(0);
  const uint32_t n = le.u32(56);
  // The slot table must lie whole in the file: N is bounded by the file's length before
  // anything is allocated for it.
  if ((len - kHeader) / kSlot < n) throw Failure::notNeoFinder(fileName);
  const uint64_t tableEnd = kHeader + kSlot * n;
  if (progress) progress("Leyendo " + fileName + "…");

  std::vector<Rec> recs(static_cast<size_t>(n) + 1);
  uint64_t emptySlots = 0;
  for (uint64_t k = 0; k < n; ++k) {
    const uint64_t at = kHeader + kSlot * k;
    const uint32_t e = le.u32(at);
    if (e == 0) {
      ++emptySlots;
      continue;
    }
    if (e > n) continue;
    recs[e] = {le.u32(at + 4),
               le.u64(at + 8),
               le.u32(at + 16),
               le.u32(at + 20),
               le.u32(at + 28),
               le.u32(at + 32),
               true};
  }
  const bool damaged = n > 0 && emptySlots == n;
  const auto inRange = [n](uint64_t e) { return e >= 1 && e <= n; };

  // The chunk list.
  std::vector<std::optional<std::string>> names(static_cast<size_t>(n) + 1);
  std::unordered_map<uint32_t, Media> media;
  uint64_t p = tableEnd;
  while (le.has(p, 12)) {
    const uint32_t e = le.u32(p);
    const uint64_t length = le.u32(p + 4);
    const uint32_t kind = le.u32(p + 8);
    if (e == 0 && length == 0) {
      p = le.find(kListEnd, p).value_or(p);
      break;
    }
    if (le.raw(p, 8) == kListEnd) break;
    const uint64_t payload = p + 12;
    if (!le.has(payload, length)) break;
    if (inRange(e)) {
      if (kind == 1) {
        names[e] = component(le.text(payload, length));
      } else if (kind == 65538 && length >= 8) {
        const int w = le.be16(payload + 4), h = le.be16(payload + 6);
        if (w > 0 && h > 0) {
          media[e].width = w;
          media[e].height = h;
        }
      } else if (kind == 65542) {
        if (auto camera = cameraText(le, payload, length)) media[e].camera = std::move(*camera);
      } else if (kind == 65544) {
        readFields(le, payload, length, media[e]);
      }
    }
    p = payload + length;
  }

  // Thumbnails: records of (entry, length), then the JPEG data back to back in record order.
  std::vector<std::pair<uint64_t, uint64_t>> thumbAt(static_cast<size_t>(n) + 1);  // pos, length
  uint64_t trailer = p;
  if (const auto t = le.find(kThumbs, p)) {
    const uint64_t count = le.u32(*t + 12);
    const uint64_t recordSize = std::max<uint64_t>(12, le.u32(*t + 16));
    const uint64_t records = *t + 20;
    uint64_t data = addSat(records, mulSat(count, recordSize));
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t thumbLength = le.u32(records + i * recordSize + 8);
      // Records lie before their data, so they are inside the file whenever the data is.
      if (!le.has(data, thumbLength)) break;
      const uint32_t e = le.u32(records + i * recordSize);
      if (inRange(e) && thumbLength >= 4 && thumbLength <= kMaxThumb && le.u8(data) == 0xFF &&
          le.u8(data + 1) == 0xD8) {
        thumbAt[e] = {data, thumbLength};
      }
      data += thumbLength;
    }
    trailer = data;
  }

  // The trailer's blocks: u32, payload length, kind; 1 the disk's name, 31 its UUID.
  std::string volumeName, uuid;
  for (uint64_t q = trailer; le.has(q, 12);) {
    const uint64_t length = le.u32(q + 4);
    const uint32_t kind = le.u32(q + 8);
    if (!le.has(q + 12, length)) break;
    if (kind == 31) {
      uuid = cleanUuid(std::string(le.raw(q + 12, length)));
    } else if (kind == 1 && volumeName.empty()) {
      volumeName = component(le.text(q + 12, length)).value_or("");
    }
    q += 12 + length;
  }
  if (volumeName.empty()) {
    volumeName = component(std::filesystem::path(fileName).stem().string()).value_or("NeoFinder");
  }

  // Parents as written: a number outside 1…N or the entry's own puts it at the top of the
  // disk. A chain of parents that comes back on itself is cut where it loops: the entry of the
  // loop with the smallest number goes to the top, so every walk up the ancestors ends.
  std::vector<uint32_t> parent(static_cast<size_t>(n) + 1, 0);
  for (uint64_t e = 1; e <= n; ++e) {
    const uint32_t up = recs[e].parent;
    if (recs[e].present && inRange(up) && up != e) parent[e] = up;
  }
  {
    std::vector<uint8_t> state(static_cast<size_t>(n) + 1, 0);  // 1 on this walk, 2 done
    std::vector<uint32_t> walk;
    for (uint64_t start = 1; start <= n; ++start) {
      walk.clear();
      uint32_t e = static_cast<uint32_t>(start);
      while (e != 0 && state[e] == 0) {
        state[e] = 1;
        walk.push_back(e);
        e = parent[e];
      }
      if (e != 0 && state[e] == 1) {
        const auto from = std::find(walk.begin(), walk.end(), e);
        parent[*std::min_element(from, walk.end())] = 0;
      }
      for (uint32_t w : walk) state[w] = 2;
    }
  }

  const auto nameOf = [&](uint64_t e) -> std::string {
    return names[e] ? *names[e] : "#" + std::to_string(e);
  };

  // Covers: each folder shows the thumbnail of the smallest entry number below it.
  std::vector<uint32_t> cover(static_cast<size_t>(n) + 1, 0);
  for (uint64_t e = 1; e <= n; ++e) {
    if (thumbAt[e].second == 0) continue;
    uint32_t at = static_cast<uint32_t>(e);
    for (int steps = 0; steps < kMaxLevels && recs[at].present; ++steps) {
      const uint32_t up = parent[at];
      if (up == 0 || cover[up] != 0) break;
      cover[up] = static_cast<uint32_t>(e);
      at = up;
    }
  }

  // Paths, memoised per entry. An entry reached more than 200 levels up, or one without a
  // slot, contributes only its own name.
  std::vector<std::optional<std::string>> paths(static_cast<size_t>(n) + 1);
  const std::function<std::string(uint32_t, int)> path = [&](uint32_t e, int depth) {
    if (paths[e]) return *paths[e];
    if (depth >= kMaxLevels || !recs[e].present) return nameOf(e);
    std::string name = nameOf(e);
    std::string out = name;
    if (parent[e] != 0) {
      std::string above = path(parent[e], depth + 1);
      if (above.size() + 1 + name.size() <= kMaxPath) out = std::move(above) + "/" + name;
    }
    paths[e] = out;
    return out;
  };

  Parsed parsed;
  Report& report = parsed.report;
  int64_t topBytes = 0;
  for (uint64_t e = 1; e <= n; ++e) {
    const Rec& rec = recs[e];
    if (!rec.present) continue;
    ArchiveDB::NewItem out;
    ArchiveItem& item = out.item;
    item.id = static_cast<int64_t>(e);
    item.parentId = parent[e];
    item.name = nameOf(e);
    item.isDir = (rec.flags & kFolderFlag) != 0;
    const std::optional<int64_t> size = signedOrNone(rec.size);
    if (rec.created != 0 || rec.modified != 0 || rec.size >= 2) {
      item.size = size;
      item.mtime = minutes(rec.modified);
    } else {
      if (item.isDir) item.size = size;
      if (!item.isDir) ++report.unmeasured;
    }
    if (const auto m = media.find(static_cast<uint32_t>(e)); m != media.end()) {
      item.capture = m->second.capture;
      item.camera = m->second.camera;
      item.lens = m->second.lens;
      item.width = m->second.width;
      item.height = m->second.height;
    }
    item.children = item.isDir ? rec.count : 0;
    item.coverId = cover[e];
    if (const auto [at, length] = thumbAt[e]; length > 0) {
      out.thumb = le.copy(at, length);
      item.hasThumb = true;
      ++report.thumbs;
    }
    item.relPath = path(static_cast<uint32_t>(e), 0);
    item.kind = ArchiveKind::of(item.name, item.isDir);
    // The disk's bytes are what its top level holds; a sum beyond the signed range stops there.
    if (rec.parent == 0 && size) {
      topBytes = *size > std::numeric_limits<int64_t>::max() - topBytes
                     ? std::numeric_limits<int64_t>::max()
                     : topBytes + *size;
    }
    parsed.items.push_back(std::move(out));
  }

  report.volume = volumeName;
  report.files = headerFiles;
  report.folders = headerFolders;
  report.damaged = damaged;
  if (damaged) {
    report.note =
        "El catálogo de NeoFinder quedó vacío por dentro (el archivo nunca se terminó "
        "de escribir): solo se sabe que el disco tenía " +
        std::to_string(headerFiles) + " archivos en " + std::to_string(headerFolders) +
        " carpetas. Para verlo hay que volver a catalogar el disco.";
  } else {
    // Entries that are not folders, by the header's count; NeoFinder stopped early when many
    // of them were never measured.
    const int64_t entries = static_cast<int64_t>(n) - headerFolders;
    const bool incomplete =
        entries < 400 ? report.unmeasured > 20 : report.unmeasured > entries / 20;
    if (incomplete) {
      report.note = "Catálogo incompleto: NeoFinder no terminó de recorrer el disco (" +
                    std::to_string(report.unmeasured) +
                    " archivos sin tamaño ni fecha, y carpetas que figuran vacías).";
    }
  }

  ArchiveVolume& volume = parsed.volume;
  volume.name = volumeName;
  volume.uuid = uuid;
  volume.source = "neofinder";
  // Where the disk was catalogued is a Mac's "/Volumes/<name>"; here external disks live
  // under the mount bases, of which /media is the first.
  volume.rootPath = "/media/" + volumeName;
  volume.capacity = signedOrNone(le.u64(32)).value_or(0);
  volume.free = signedOrNone(le.u64(40)).value_or(0);
  volume.files = headerFiles;
  volume.folders = headerFolders;
  volume.bytes = topBytes;
  volume.catalogedAt = minutes(le.u32(76));
  volume.note = report.note;
  volume.damaged = damaged;
  volume.origin = fileName;
  return parsed;
}

}  // namespace ZunCore::NeoFinderImport
