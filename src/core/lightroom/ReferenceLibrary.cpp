/*
 * Keeps imported edits in an SQLite database and proposes a new edit from those whose feature
 * prints lie closest to a given one. upsert() stores a row and drops the cached index of its
 * source; nearest() reloads that index when needed, ranks the prints and fetches the full rows of
 * the best; suggest() has blend() mix them into one edit. The database, the prepared write
 * statement and the index are shared state, reached through queue_ except in begin() and commit(),
 * which go straight to the database. blend() relies on neighbours sorted nearest first, as
 * nearest() ranks them.
 */
#include "lightroom/ReferenceLibrary.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "catalog/Analyzer.h"
#include "edit/EditRanges.h"
#include "edit/LightroomMap.h"
#include "support/Paths.h"
#include "support/Json.h"

namespace ZunCore {

namespace fs = std::filesystem;

namespace {

// Run at every open. IF NOT EXISTS leaves existing tables as they are, so a column added here
// would not reach a database already made. UNIQUE(source, uuid) is the conflict target of the
// upsert below, and the two must change together. No foreign key ties refs to sources, which is
// why deleteSource() clears both.
constexpr const char* kReferenceSchema = R"sql(
CREATE TABLE IF NOT EXISTS refs (
  id INTEGER PRIMARY KEY,
  source TEXT NOT NULL,
  uuid TEXT NOT NULL,
  path TEXT NOT NULL DEFAULT '',
  name TEXT NOT NULL DEFAULT '',
  captured TEXT NOT NULL DEFAULT '',
  camera TEXT NOT NULL DEFAULT '',
  lens TEXT NOT NULL DEFAULT '',
  iso REAL,
  focal REAL,
  aperture REAL,
  shutter REAL,
  rating INTEGER NOT NULL DEFAULT 0,
  profile TEXT NOT NULL DEFAULT '',
  look TEXT NOT NULL DEFAULT '',
  look_amount REAL NOT NULL DEFAULT 1,
  grayscale INTEGER NOT NULL DEFAULT 0,
  locals INTEGER NOT NULL DEFAULT 0,
  edit_json TEXT NOT NULL,
  fp BLOB,
  fp_rev INTEGER NOT NULL DEFAULT 0,
  imported_at REAL NOT NULL,
  UNIQUE(source, uuid)
);
CREATE INDEX IF NOT EXISTS refs_source ON refs(source);
CREATE TABLE IF NOT EXISTS sources (
  name TEXT PRIMARY KEY,
  catalog TEXT NOT NULL DEFAULT '',
  imported_at REAL NOT NULL
);
)sql";

// The id never changes on a re-import, and an import without prints keeps the earlier ones.
constexpr const char* kReferenceUpsert = R"sql(
INSERT INTO refs (source, uuid, path, name, captured, camera, lens, iso, focal, aperture,
  shutter, rating, profile, look, look_amount, grayscale, locals, edit_json, fp, fp_rev,
  imported_at)
VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19,
  ?20, ?21)
ON CONFLICT(source, uuid) DO UPDATE SET
  path = excluded.path, name = excluded.name, captured = excluded.captured,
  camera = excluded.camera, lens = excluded.lens, iso = excluded.iso, focal = excluded.focal,
  aperture = excluded.aperture, shutter = excluded.shutter, rating = excluded.rating,
  profile = excluded.profile, look = excluded.look, look_amount = excluded.look_amount,
  grayscale = excluded.grayscale, locals = excluded.locals, edit_json = excluded.edit_json,
  fp = coalesce(excluded.fp, refs.fp),
  fp_rev = CASE WHEN excluded.fp IS NULL THEN refs.fp_rev ELSE excluded.fp_rev END,
  imported_at = excluded.imported_at
)sql";

// Wall-clock seconds since 1970 with their fraction, stored as REAL in imported_at.
double nowSeconds() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Single precision, as the prints are; eight running sums let the compiler keep them in one
// vector register without reordering a single sum.
float euclidean(std::span<const float> a, std::span<const float> b) {
  std::array<float, 8> sums{};
  // The length of a governs both loops, so b must be as long; nearest() skips prints of another
  // length beforehand. With 20 values the first loop takes 16 in two rounds and the second takes
  // the last 4.
  const size_t n = a.size();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    for (size_t j = 0; j < 8; ++j) {
      const float d = a[i + j] - b[i + j];
      sums[j] += d * d;
    }
  }
  float sum = 0;
  for (; i < n; ++i) {
    const float d = a[i] - b[i];
    sum += d * d;
  }
  for (float s : sums) sum += s;
  const float distance = std::sqrt(sum);
  // A stored print holding a NaN must not break the ordering: it ranks last.
  return std::isnan(distance) ? std::numeric_limits<float>::infinity() : distance;
}

// The value most entries share; on equal counts the first one met keeps the lead.
std::string majority(const std::vector<std::string>& values) {
  // A list of pairs keeps the order of first appearance, which the tie rule below relies on.
  std::vector<std::pair<std::string, int64_t>> counts;
  for (const auto& value : values) {
    auto it = std::find_if(counts.begin(), counts.end(),
                           [&](const auto& entry) { return entry.first == value; });
    if (it == counts.end()) {
      counts.emplace_back(value, 1);
    } else {
      ++it->second;
    }
  }
  const std::pair<std::string, int64_t>* best = nullptr;
  for (const auto& entry : counts) {
    // Strictly greater, so an equal count does not displace the leader: A, B, B, A gives A. An
    // empty string counts like any other value and can win.
    if (!best || entry.second > best->second) best = &entry;
  }
  return best ? best->first : std::string();
}

// Builds one edit out of the neighbours. The settings listed below become weighted means, the
// white balance a plain mean, and the profile and look names a vote; crop, rotation and upright
// lines are reset, and the rest comes from the nearest. `lookFile` turns the winning look name
// into the edit's look and is the one point where the two suggest() overloads differ.
std::optional<ReferenceLibrary::Suggestion> blend(
    const std::vector<ReferenceLibrary::Neighbour>& neighbours,
    const std::function<std::string(const std::string&)>& lookFile) {
  if (neighbours.empty()) return std::nullopt;
  std::vector<double> weights;
  weights.reserve(neighbours.size());
  double total = 0;
  for (const auto& n : neighbours) {
    // Adding 1 keeps the weight of an exact match finite: distances 0, 1 and 3 weigh 1, 0.5 and
    // 0.25, and an infinite distance weighs 0.
    const double w = 1.0 / (double(n.distance) + 1.0);
    weights.push_back(w);
    total += w;
  }
  // Only unreadable prints (infinite distances) get here without weight; then every
  // neighbour counts alike rather than dividing by zero.
  if (!(total > 0) || !std::isfinite(total)) {
    std::fill(weights.begin(), weights.end(), 1.0);
    total = double(weights.size());
  }

  // A reference stored by an earlier import may hold any finite number. Each value enters the
  // means brought within its setting's range, so that no sum can overflow and no mean can
  // leave the range.
  const Edit defaults;
  const auto within = [&defaults](const Edit& e, double Edit::*field) {
    // Where brought() gives no value, the setting's default enters the mean instead.
    return EditRanges::of(field)->brought(e.*field).value_or(defaults.*field);
  };
  ReferenceLibrary::Suggestion out;
  Edit& edit = out.edit;
  // The nearest edit is the base, so a field not set below keeps that neighbour's value, subject
  // to the limits and ranges applied further down.
  edit = neighbours.front().ref.edit;
  // Masks, spots and curve come whole from the nearest edit.
  out.dropped = neighbours.front().ref.dropped;
  // What is trimmed here is added to what decoding that reference had already lost.
  out.dropped += EditLimits::trim(edit);
  const auto mean = [&](double Edit::*field) {
    double sum = 0;
    for (size_t i = 0; i < neighbours.size(); ++i)
      sum += weights[i] * within(neighbours[i].ref.edit, field);
    // Dividing by the total weight keeps the mean between its inputs: in-range values 30 and 0 at
    // distances 0 and 1 give (30 * 1 + 0 * 0.5) / 1.5 = 20.
    edit.*field = sum / total;
  };
  for (double Edit::*field :
       {&Edit::exposure, &Edit::contrast, &Edit::highlights, &Edit::shadows, &Edit::whites,
        &Edit::blacks, &Edit::saturation, &Edit::vibrance, &Edit::clarity, &Edit::texture,
        &Edit::noiseLuma, &Edit::noiseColor, &Edit::lookAmount}) {
    mean(field);
  }

  // A temperature of 0 keeps the camera's balance; a balance is proposed only when at least
  // half the neighbours set one.
  double temperature = 0, tint = 0;
  size_t withBalance = 0;
  for (const auto& n : neighbours) {
    // The test reads the stored temperature before it is brought within range, so a stored 0 still
    // means that no balance was set.
    if (n.ref.edit.temperature > 0) {
      temperature += within(n.ref.edit, &Edit::temperature);
      tint += within(n.ref.edit, &Edit::tint);
      ++withBalance;
    }
  }
  // Two of four neighbours are enough, one of three is not. The mean runs only over those that set
  // a balance, since the zeros of the others would pull it down.
  if (withBalance > 0 && 2 * withBalance >= neighbours.size()) {
    edit.temperature = temperature / double(withBalance);
    edit.tint = tint / double(withBalance);
  } else {
    edit.temperature = 0;
    edit.tint = 0;
  }

  // The nearest photo's framing is not carried over: the crop goes back to origin 0, 0 with width
  // and height 1.
  edit.cropX = 0;
  edit.cropY = 0;
  edit.cropW = 1;
  edit.cropH = 1;
  edit.rotation = 0;
  edit.uprightLines.clear();
  // What the nearest gives as it is, and a mean that rounding took past an end of its range,
  // are brought within too.
  EditRanges::bringWithin(edit);

  std::vector<std::string> profiles, looks;
  for (const auto& n : neighbours) {
    profiles.push_back(n.ref.profile);
    looks.push_back(n.ref.look);
  }
  // One vote per neighbour, without weights. The lists run in neighbour order, so a tie goes to
  // the name met first, that of the nearer edit.
  out.profile = majority(profiles);
  out.lookName = majority(looks);
  // Replaces the look copied from the nearest edit, so that it agrees with the name that won the
  // vote.
  edit.look = lookFile(out.lookName);
  return out;
}

}  // namespace

fs::path ReferenceLibrary::url() {
  return Paths::appSupport() / "referencias.sqlite";
}

ReferenceLibrary* ReferenceLibrary::shared() {
  static std::once_flag once;
  static std::unique_ptr<ReferenceLibrary> library;
  // The exception is caught inside the call, so a failed open still counts as done: it is not
  // tried again in this process, and callers must expect null.
  std::call_once(once, [] {
    try {
      library = std::make_unique<ReferenceLibrary>(url());
    } catch (...) {
      library.reset();
    }
  });
  return library.get();
}

ReferenceLibrary::ReferenceLibrary(const fs::path& url) : url_(url) {
  const fs::path folder = url_.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    // A folder that already exists sets no error, so only a real failure throws.
    if (ec) throw fs::filesystem_error("create_directories", folder, ec);
  }
  queue_.sync([this] {
    db_ = std::make_unique<SqliteDatabase>(
        url_.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
        "no abre " + url_.string());
    // With write-ahead logging, reads from other connections can go on while a write is under way.
    db_->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
    db_->exec(kReferenceSchema);
  });
}

ReferenceLibrary::~ReferenceLibrary() {
  queue_.sync([this] {
    // The statement belongs to the connection and has to go before the connection closes.
    upsert_.reset();
    db_.reset();
  });
}

// A BEGIN that fails is not reported. If no transaction is open afterwards, SQLite commits each
// write on its own.
void ReferenceLibrary::begin() {
  try {
    db_->exec("BEGIN");
  } catch (const CatalogError&) {
  }
}

// COMMIT without an open transaction is an error in SQLite; dropping it lets this call follow a
// begin() that did not take effect.
void ReferenceLibrary::commit() {
  try {
    db_->exec("COMMIT");
  } catch (const CatalogError&) {
  }
}

void ReferenceLibrary::upsert(const std::string& source, const LightroomImage& image,
                              const LightroomDevelop& develop,
                              const std::optional<std::vector<float>>& fp) {
  // The JSON and the display name are built before entering the queue, which leaves only database
  // work inside it. A name IMG_1 with the copy name B is stored as "IMG_1 [B]".
  const std::string editJson = toJson(develop.edit).dump();
  std::string name = image.name;
  if (!image.copyName.empty()) name += " [" + image.copyName + "]";
  queue_.sync([&] {
    // Prepared at the first write and reused by later ones, which is why it must be reset after
    // each run.
    if (!upsert_) upsert_ = std::make_unique<SqliteStatement>(db_->prepare(kReferenceUpsert));
    SqliteStatement& st = *upsert_;
    // Reset on every way out, so that a failed write leaves no statement running.
    struct Reset {
      SqliteStatement& st;
      ~Reset() { st.reset(); }
    } reset{st};
    st.bind(1, source).bind(2, image.uuid).bind(3, image.path).bind(4, name);
    st.bind(5, image.captured).bind(6, image.camera).bind(7, image.lens);
    st.bind(8, image.iso);
    st.bind(9, image.focal);
    st.bind(10, image.aperture);
    st.bind(11, image.shutter);
    st.bind(12, int64_t(image.rating));
    st.bind(13, develop.profile.value_or(std::string()));
    st.bind(14, develop.lookName.value_or(std::string()));
    st.bind(15, develop.lookAmount);
    st.bind(16, int64_t(develop.grayscale ? 1 : 0));
    st.bind(17, develop.locals);
    st.bind(18, editJson);
    if (fp) {
      // The floats are stored as raw bytes in this machine's order; loadIndex() copies them back
      // the same way.
      st.bindBlob(19, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(fp->data()),
                                               fp->size() * sizeof(float)));
    } else {
      // On an existing row, null keeps the earlier print together with its revision; the revision
      // bound below then takes effect only for a new row.
      st.bindNull(19);
    }
    st.bind(20, int64_t(Analyzer::featurePrintRevision));
    st.bind(21, nowSeconds());
    st.run();
    // The cached prints of this source are out of date now, and the next nearest() reads them
    // again. A write that throws does not get here and leaves the cache alone.
    index_.erase(source);
  });
}

void ReferenceLibrary::noteSource(const std::string& name, const std::string& catalog) {
  queue_.sync([&] {
    // A CatalogError is dropped because this row only adds the catalog path and time: sources()
    // lists a source from refs even without it.
    try {
      auto st = db_->prepare(
          "INSERT INTO sources (name, catalog, imported_at) VALUES (?1, ?2, ?3) "
          "ON CONFLICT(name) DO UPDATE SET catalog = excluded.catalog, "
          "imported_at = excluded.imported_at");
      st.bind(1, name).bind(2, catalog).bind(3, nowSeconds());
      st.step();
    } catch (const CatalogError&) {
    }
  });
}

std::vector<ReferenceLibrary::Source> ReferenceLibrary::sources() {
  return queue_.sync([&] {
    std::vector<Source> out;
    try {
      // Starts from refs, so a source that was noted but holds no references is not listed, and
      // one without a note gets an empty catalog. count(r.fp) skips nulls but includes prints of
      // other revisions, which nearest() does not use.
      auto st = db_->prepare(
          "SELECT r.source, count(*), count(r.fp), "
          "(SELECT s.catalog FROM sources s WHERE s.name = r.source) "
          "FROM refs r GROUP BY r.source ORDER BY r.source");
      while (st.step() == SQLITE_ROW) {
        out.push_back(
            Source{st.text(0).value_or(""), st.int64(1), st.int64(2), st.text(3).value_or("")});
      }
    } catch (const CatalogError&) {
    }
    return out;
  });
}

void ReferenceLibrary::deleteSource(const std::string& source) {
  queue_.sync([&] {
    // Nothing is caught here, unlike in noteSource(), so a CatalogError from either delete reaches
    // the caller.
    auto refs = db_->prepare("DELETE FROM refs WHERE source = ?1");
    refs.bind(1, source);
    refs.step();
    auto src = db_->prepare("DELETE FROM sources WHERE name = ?1");
    src.bind(1, source);
    src.step();
    index_.erase(source);
  });
}

std::vector<ReferenceEdit> ReferenceLibrary::fetch(std::span<const int64_t> ids) {
  if (ids.empty()) return {};
  return queue_.sync([&] { return fetchOnQueue(ids); });
}

// Must run on queue_. The query returns rows in no set order, so they are gathered by id first and
// then put in the order of `ids`.
std::vector<ReferenceEdit> ReferenceLibrary::fetchOnQueue(std::span<const int64_t> ids) {
  // Row ids are our own integers, so they are written into the statement in decimal.
  std::string sql =
      "SELECT id, source, uuid, path, name, captured, camera, lens, iso, focal, aperture, "
      "shutter, rating, profile, look, look_amount, grayscale, locals, edit_json, "
      "fp IS NOT NULL FROM refs WHERE id IN (";
  for (size_t i = 0; i < ids.size(); ++i) {
    // A 64-bit integer takes at most 20 characters, sign included.
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, ids[i]).ptr;
    if (i > 0) sql += ',';
    sql.append(buffer, end);
  }
  sql += ')';

  std::unordered_map<int64_t, ReferenceEdit> rows;
  try {
    auto st = db_->prepare(sql);
    while (st.step() == SQLITE_ROW) {
      ReferenceEdit r;
      r.id = st.int64(0);
      r.source = st.text(1).value_or("");
      r.uuid = st.text(2).value_or("");
      r.path = st.text(3).value_or("");
      r.name = st.text(4).value_or("");
      r.captured = st.text(5).value_or("");
      r.camera = st.text(6).value_or("");
      r.lens = st.text(7).value_or("");
      r.iso = st.optionalReal(8);
      r.focal = st.optionalReal(9);
      r.aperture = st.optionalReal(10);
      r.shutter = st.optionalReal(11);
      r.rating = st.int64(12);
      r.profile = st.text(13).value_or("");
      r.look = st.text(14).value_or("");
      r.lookAmount = st.real(15);
      r.grayscale = st.int64(16) != 0;
      r.locals = st.int64(17);
      if (auto text = st.text(18)) {
        // Text that does not decode leaves the edit at its defaults, and the row is still
        // returned.
        if (auto edit = EditLimits::decode(*text, r.dropped)) r.edit = std::move(*edit);
      }
      r.hasPrint = st.int64(19) != 0;
      rows.emplace(r.id, std::move(r));
    }
  } catch (const CatalogError&) {
    // Rows read before the failure are given up too, so the caller gets an empty list rather than
    // part of one.
    return {};
  }
  std::vector<ReferenceEdit> out;
  out.reserve(ids.size());
  for (int64_t id : ids) {
    // Copied rather than moved, so an id given twice yields its edit twice. An id without a row is
    // left out.
    if (auto it = rows.find(id); it != rows.end()) out.push_back(it->second);
  }
  return out;
}

// Must run on queue_: the result refers into index_, and an upsert() or deleteSource() for the
// same source removes that entry.
const std::vector<ReferenceLibrary::IndexEntry>& ReferenceLibrary::loadIndex(
    const std::string& source) {
  if (auto it = index_.find(source); it != index_.end()) return it->second;
  std::vector<IndexEntry> entries;
  try {
    // Prints of another revision are left out, so their rows cannot become neighbours until an
    // import writes them a new print.
    auto st = db_->prepare(
        "SELECT id, fp FROM refs WHERE source = ?1 AND fp IS NOT NULL AND fp_rev = ?2");
    st.bind(1, source).bind(2, int64_t(Analyzer::featurePrintRevision));
    while (st.step() == SQLITE_ROW) {
      const std::vector<uint8_t> bytes = st.blob(1);
      if (bytes.size() < sizeof(float)) continue;
      // A blob carries no float alignment, hence the copy instead of a cast. Bytes past the last
      // whole float are dropped: 10 bytes give 2 floats.
      std::vector<float> print(bytes.size() / sizeof(float));
      std::memcpy(print.data(), bytes.data(), print.size() * sizeof(float));
      entries.emplace_back(st.int64(0), std::move(print));
    }
  } catch (const CatalogError&) {
    entries.clear();
  }
  return index_[source] = std::move(entries);
}

std::vector<ReferenceLibrary::Neighbour> ReferenceLibrary::nearest(std::span<const float> fp,
                                                                   const std::string& source,
                                                                   int64_t k) {
  if (k <= 0) return {};
  struct Scored {
    int64_t id;
    float distance;
    size_t order;
  };
  const auto kept = queue_.sync([&] {
    std::vector<Scored> scored;
    const auto& entries = loadIndex(source);
    for (size_t i = 0; i < entries.size(); ++i) {
      const auto& [id, print] = entries[i];
      // Prints of different lengths cannot be compared, and euclidean() would read past the end of
      // a shorter one.
      if (print.size() != fp.size()) continue;
      scored.push_back(Scored{id, euclidean(fp, print), i});
    }
    // The store's order breaks ties, as a stable sort would, but only the first k are ordered.
    const size_t count = std::min(scored.size(), size_t(k));
    // Distances 0.5, 0.2 and 0.5 with k = 2 keep the second entry, then the first. The comparison
    // needs distances free of NaN, which euclidean() ensures by turning NaN into infinity.
    std::partial_sort(scored.begin(), scored.begin() + ptrdiff_t(count), scored.end(),
                      [](const Scored& a, const Scored& b) {
                        return a.distance != b.distance ? a.distance < b.distance
                                                        : a.order < b.order;
                      });
    scored.resize(count);
    return scored;
  });
  if (kept.empty()) return {};
  std::vector<int64_t> ids;
  ids.reserve(kept.size());
  for (const auto& s : kept) ids.push_back(s.id);
  // fetch() enters the queue itself, so it is called after the scoring block has left it.
  auto refs = fetch(ids);
  std::vector<Neighbour> out;
  const size_t n = std::min(refs.size(), kept.size());
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) out.push_back(Neighbour{std::move(refs[i]), kept[i].distance});
  return out;
}

std::optional<ReferenceLibrary::Suggestion> ReferenceLibrary::suggest(
    const std::vector<Neighbour>& neighbours) {
  return blend(neighbours, [](const std::string& name) {
    return LightroomMap::lookFile(std::optional<std::string>(name));
  });
}

// The same blend, with the caller's `looks` passed along when the winning name is resolved.
std::optional<ReferenceLibrary::Suggestion> ReferenceLibrary::suggest(
    const std::vector<Neighbour>& neighbours, const std::vector<fs::path>& looks) {
  return blend(neighbours, [&](const std::string& name) {
    return LightroomMap::lookFile(std::optional<std::string>(name), looks);
  });
}

}  // namespace ZunCore
