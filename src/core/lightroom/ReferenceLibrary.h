#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "edit/Edit.h"
#include "lightroom/LightroomCatalog.h"
#include "lightroom/LightroomDevelop.h"
#include "support/SerialQueue.h"
#include "support/Sqlite.h"

namespace ZunCore {

// One reference edit as the library hands it back: a stored row of `refs`.
struct ReferenceEdit {
  int64_t id = 0;
  std::string source;
  std::string uuid;
  std::string path;
  std::string name;
  std::string captured;
  std::string camera;
  std::string lens;
  std::optional<double> iso;
  std::optional<double> focal;
  std::optional<double> aperture;
  std::optional<double> shutter;
  int64_t rating = 0;
  std::string profile;
  std::string look;
  double lookAmount = 1;
  bool grayscale = false;
  int64_t locals = 0;
  Edit edit;
  EditLimits::Dropped dropped;  // what the stored edit held beyond what an edit may
  bool hasPrint = false;
};

// The user-wide library of edits made in Lightroom, each with the feature print of its photo
// when one could be made. One SQLite file for every session; every statement but the
// transaction brackets runs on the serial queue "zunvera.referencias", so callers on any
// thread never interleave and the print cache is only touched there.
class ReferenceLibrary {
 public:
  struct Source {
    std::string name;
    int64_t total = 0;
    int64_t withPrint = 0;
    std::string catalog;
    bool operator==(const Source&) const = default;
  };
  struct Neighbour {
    ReferenceEdit ref;
    float distance = 0;
  };
  struct Suggestion {
    Edit edit;
    std::string profile;
    std::string lookName;
    EditLimits::Dropped dropped;  // what the edit it starts from could not hold
  };

  // referencias.sqlite in the application's data folder.
  static std::filesystem::path url();
  // The process-wide library, opened at `url()` on first use; null when that failed, and then
  // for the rest of the process.
  static ReferenceLibrary* shared();

  // Opens or creates the library, with its folder. Throws CatalogError ("no abre …") or the
  // file system's error.
  explicit ReferenceLibrary(const std::filesystem::path& url);
  ~ReferenceLibrary();
  ReferenceLibrary(const ReferenceLibrary&) = delete;
  ReferenceLibrary& operator=(const ReferenceLibrary&) = delete;

  // Brackets for batches of upserts, run on the caller's thread; their errors are ignored.
  void begin();
  void commit();

  // Writes one reference edit; the row of (source, uuid) is updated in place when it exists,
  // and an absent print keeps the stored one with its revision. Throws CatalogError, or
  // std::invalid_argument for settings that have no JSON form.
  void upsert(const std::string& source, const LightroomImage& image,
              const LightroomDevelop& develop, const std::optional<std::vector<float>>& fp);
  // Remembers which catalog file a source came from; never fails.
  void noteSource(const std::string& name, const std::string& catalog);
  // Every source that has rows, by name in byte order.
  std::vector<Source> sources();
  void deleteSource(const std::string& source);
  // The rows with these ids in the order given (an id twice gives its row twice); missing ids
  // are skipped.
  std::vector<ReferenceEdit> fetch(std::span<const int64_t> ids);

  // The k references of `source` whose current-revision prints are nearest to `fp`, nearest
  // first; equal distances keep the store's order.
  std::vector<Neighbour> nearest(std::span<const float> fp, const std::string& source, int64_t k);
  // The neighbours' edits blended into one proposal (framing reset), with the profile and look
  // most of them share; ties go to the first met. Nothing for no neighbours.
  static std::optional<Suggestion> suggest(const std::vector<Neighbour>& neighbours);
  // The same, matching the look name among the given installed looks.
  static std::optional<Suggestion> suggest(const std::vector<Neighbour>& neighbours,
                                           const std::vector<std::filesystem::path>& looks);

 private:
  using IndexEntry = std::pair<int64_t, std::vector<float>>;
  const std::vector<IndexEntry>& loadIndex(const std::string& source);
  std::vector<ReferenceEdit> fetchOnQueue(std::span<const int64_t> ids);

  std::filesystem::path url_;
  SerialQueue queue_{"zunvera.referencias"};
  std::unique_ptr<SqliteDatabase> db_;
  // The upsert, prepared once: an import runs it for every image.
  std::unique_ptr<SqliteStatement> upsert_;
  std::map<std::string, std::vector<IndexEntry>> index_;
};

}  // namespace ZunCore
