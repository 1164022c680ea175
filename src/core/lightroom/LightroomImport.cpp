#include "lightroom/LightroomImport.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "catalog/Analyzer.h"
#include "edit/LookProfile.h"
#include "lightroom/LightroomDevelop.h"
#include "merge/DNGWriter.h"
#include "raw/ImageDecode.h"
#include "raw/RawDecoder.h"
#include "raw/RawFile.h"
#include "raw/RawImage.h"
#include "support/CaseFold.h"
#include "support/Cpus.h"
#include "support/InputFile.h"
#include "support/Log.h"
#include "support/MappedFile.h"

namespace fs = std::filesystem;

namespace ZunCore::LightroomImport {

namespace {

constexpr int64_t kProgressEvery = 500;
constexpr int64_t kCommitEvery = 5000;
constexpr size_t kMaxFailedNames = 5;
// Images walked ahead of the one being written, per print worker: enough to keep every worker
// busy while one slow decode holds the head, few enough that memory does not follow the
// catalog's size.
constexpr size_t kWindowPerWorker = 4;

bool isRegularFile(const fs::path& file) {
  std::error_code ec;
  return fs::is_regular_file(fs::status(file, ec)) && !ec;
}

std::optional<Bitmap> usable(std::optional<Bitmap> bitmap) {
  if (!bitmap || bitmap->empty()) return std::nullopt;
  return bitmap;
}

// A camera file's pixels through our raw decoder, drawn small and upright. The file is mapped
// without blocking and refused above `maxBytes` before any of it is decoded.
std::optional<Bitmap> decodedRaw(const fs::path& file, int maxPixel, uint64_t maxBytes) {
  try {
    const MappedFile mapped(file);
    if (mapped.size() > maxBytes) return std::nullopt;
    const auto raw = RawDecoder::decode(mapped);
    if (!raw) return std::nullopt;
    return usable(DNGWriter::quickPreview(*raw, maxPixel, true));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A rendered file decoded by our readers (refused above ImageDecode::kMaxFileBytes, never read
// into memory whole), turned by its own record. Throws as ImageDecode::file.
std::optional<Bitmap> renderedPicture(const fs::path& file, int maxPixel) {
  std::optional<Bitmap> image = usable(ImageDecode::file(file, maxPixel, 1));
  if (!image) return std::nullopt;
  int64_t orientation = 1;
  try {
    orientation = RawFile::readMeta(file).orientation;
  } catch (const std::exception&) {
    // An unreadable record leaves the picture as stored; the decoder could still read it.
  }
  return ImageDecode::rotate(*image, orientation);
}

// A Smart Preview is a small DNG: its own JPEG when Lightroom stored one, else its pixels.
std::optional<Bitmap> smartPicture(const fs::path& dng) {
  if (auto embedded = embeddedPicture(dng)) return embedded;
  return decodedRaw(dng, kThumbnailSide, kLightroomMaxPreviewBytes);
}

std::optional<Thumbnail> labelled(std::optional<Bitmap> image, const char* label) {
  if (!image) return std::nullopt;
  return Thumbnail{std::move(*image), label};
}

// One image's print made on a worker: the thumbnail and its print, nothing when either fails.
struct Print {
  std::optional<std::vector<float>> fp;
  std::string label;
};

Print printOf(const LightroomImage& image, const LightroomPreviews* previews,
              const std::optional<fs::path>& smart) {
  Print out;
  try {
    auto thumb = thumbnail(image, previews, smart);
    if (!thumb) return out;
    out.fp = Analyzer::featurePrint(thumb->image);
    if (out.fp) out.label = std::move(thumb->label);
  } catch (...) {
    // A print that fails leaves the reference without one; nothing may end a worker.
    out.fp.reset();
  }
  return out;
}

// One walked image, kept until it is its turn to be counted and written: the rows go to the
// library, and the counters move, in the catalog's order whatever order the prints finish in.
struct Entry {
  enum class Kind { skipped, parseFail, write };
  Kind kind = Kind::skipped;
  LightroomImage image;
  std::optional<LightroomDevelop> develop;
  bool wantsPrint = false;
  bool done = false;  // the print was tried (guarded by the pool's lock)
  Print print;
};

// Worker threads making prints for the entries handed to them, oldest first.
class PrintPool {
 public:
  PrintPool(size_t workers, const LightroomPreviews* previews, std::optional<fs::path> smart)
      : previews_(previews), smart_(std::move(smart)) {
    for (size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
  }
  ~PrintPool() {
    {
      std::lock_guard guard(lock_);
      quit_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }
  PrintPool(const PrintPool&) = delete;
  PrintPool& operator=(const PrintPool&) = delete;

  void submit(const std::shared_ptr<Entry>& entry) {
    {
      std::lock_guard guard(lock_);
      jobs_.push_back(entry);
    }
    wake_.notify_one();
  }
  bool done(const Entry& entry) {
    std::lock_guard guard(lock_);
    return entry.done;
  }
  void wait(const Entry& entry) {
    std::unique_lock guard(lock_);
    finished_.wait(guard, [&] { return entry.done; });
  }

 private:
  void work() {
    for (;;) {
      std::shared_ptr<Entry> entry;
      {
        std::unique_lock guard(lock_);
        wake_.wait(guard, [this] { return quit_ || !jobs_.empty(); });
        if (quit_) return;
        entry = std::move(jobs_.front());
        jobs_.pop_front();
      }
      Print print = printOf(entry->image, previews_, smart_);
      {
        std::lock_guard guard(lock_);
        entry->print = std::move(print);
        entry->done = true;
      }
      finished_.notify_all();
    }
  }

  const LightroomPreviews* previews_;
  const std::optional<fs::path> smart_;
  std::mutex lock_;
  std::condition_variable wake_, finished_;
  std::deque<std::shared_ptr<Entry>> jobs_;
  bool quit_ = false;
  std::vector<std::thread> threads_;
};

// Thrown from inside the walk when the stop flag is seen; never leaves the run.
struct Stopped {};

size_t printWorkers() {
  return size_t(Cpus::usable());
}

}  // namespace

std::optional<Bitmap> readEmbeddedPicture(const fs::path& file, int maxPixel) {
  if (RawFile::isRendered(file)) return renderedPicture(file, maxPixel);
  if (RawFile::format(file) == RawFormat::other) return std::nullopt;
  const RawMeta meta = RawFile::readMeta(file);
  const auto& at = meta.preview ? meta.preview : meta.full;
  if (!at) return std::nullopt;
  const auto bytes = RawFile::jpegData(file, *at);
  return usable(ImageDecode::cgImage(bytes, maxPixel, meta.orientation));
}

std::optional<Bitmap> embeddedPicture(const fs::path& file, int maxPixel) {
  try {
    if (!isRegularFile(file)) return std::nullopt;
    return readEmbeddedPicture(file, maxPixel);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<Bitmap> picture(const fs::path& file, int maxPixel) {
  if (!isRegularFile(file)) return std::nullopt;
  if (auto embedded = embeddedPicture(file, maxPixel)) return embedded;
  // A rendered file was decoded whole just now.
  if (RawFile::isRendered(file) || RawFile::format(file) == RawFormat::other) return std::nullopt;
  return decodedRaw(file, maxPixel, ImageDecode::kMaxFileBytes);
}

std::optional<Thumbnail> thumbnail(const LightroomImage& image, const LightroomPreviews* previews,
                                   const std::optional<fs::path>& smart) {
  try {
    if (previews) {
      if (const auto jpeg = previews->jpeg(image.idLocal)) {
        // Lightroom stores its previews already turned upright.
        if (auto t = labelled(usable(ImageDecode::cgImage(*jpeg, kThumbnailSide, 1)), "preview"))
          return t;
      }
    }
  } catch (const std::exception&) {
    // Falls through to the Smart Preview.
  }
  try {
    if (smart) {
      if (const auto dng = LightroomPreviews::smartPreview(image.uuid, *smart)) {
        if (auto t = labelled(smartPicture(*dng), "smart")) return t;
      }
    }
  } catch (const std::exception&) {
    // Falls through to the photo's own file.
  }
  try {
    if (!image.path.empty()) return labelled(picture(fs::path(image.path)), "raw");
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

namespace {

// One run over a catalog. Images are decided on the walking thread, in the catalog's order;
// those that want a print go to the workers and wait in `pending_` with everything walked
// after them, so rows, counters, progress and commits follow the catalog's order exactly.
class ImportRun {
 public:
  ImportRun(const LightroomCatalog& catalog, const std::string& source, ReferenceLibrary& library,
            const std::string& filter, int64_t max, bool withPrint,
            const std::function<void(int64_t)>& progress, const std::atomic<bool>* stop)
      : catalog_(catalog),
        source_(source),
        library_(library),
        filter_(CaseFold::folded(filter)),
        max_(max),
        progress_(progress),
        stop_(stop),
        looks_(LookProfile::installed()) {
    if (!withPrint) return;
    if (const auto dir = catalog.previewsDir()) previews_ = LightroomPreviews::open(*dir, stop);
    const size_t workers = printWorkers();
    pool_ = std::make_unique<PrintPool>(workers, previews_.get(), catalog.smartPreviewsDir());
    window_ = workers * kWindowPerWorker;
  }

  Result operator()() {
    library_.begin();
    try {
      std::exception_ptr walkError;
      try {
        catalog_.images([this](const LightroomImage& image) { walk(image); }, stop_);
      } catch (const Stopped&) {
        throw;
      } catch (...) {
        if (writeFailed_) throw;
        // The stop reached SQLite inside a step: the walk ends as at any other stop.
        if (stop_ && stop_->load()) throw Stopped{};
        walkError = std::current_exception();
      }
      // A walk cut short by the catalog still writes what it had walked.
      drain(true);
      if (walkError) std::rethrow_exception(walkError);
    } catch (const Stopped&) {
      // As if the catalog ended there.
    } catch (...) {
      end();
      throw;
    }
    end();
    return result_;
  }

 private:
  void walk(const LightroomImage& image) {
    if (stop_ && stop_->load()) throw Stopped{};
    auto entry = std::make_shared<Entry>();
    if (!image.hasAdjustments || image.format == "VIDEO" || accepted_ >= max_ ||
        (!filter_.empty() && CaseFold::folded(image.path).find(filter_) == std::string::npos)) {
      entry->kind = Entry::Kind::skipped;
    } else if (auto develop = LightroomDevelop::fromLua(image.developText, looks_)) {
      entry->kind = Entry::Kind::write;
      entry->develop = std::move(develop);
      ++accepted_;
    } else {
      entry->kind = Entry::Kind::parseFail;
    }
    if (entry->kind != Entry::Kind::skipped) entry->image = image;
    if (entry->kind == Entry::Kind::write && pool_) {
      entry->wantsPrint = true;
      pool_->submit(entry);
    }
    pending_.push_back(std::move(entry));
    drain(false);
  }

  // Settles the walked images at the head whose prints are ready; waits for the head while
  // the window is full, or for every one with `all`.
  void drain(bool all) {
    while (!pending_.empty()) {
      const Entry& head = *pending_.front();
      if (head.wantsPrint && !pool_->done(head)) {
        if (!all && pending_.size() < window_) return;
        pool_->wait(head);
      }
      // The flag is looked at again here: images walked ahead of it are not written after it.
      if (stop_ && stop_->load()) throw Stopped{};
      const auto entry = std::move(pending_.front());
      pending_.pop_front();
      settle(*entry);
    }
  }

  // Counts one walked image and writes it when it is bound for the library; a failed write
  // passes its error on.
  void settle(Entry& e) {
    switch (e.kind) {
      case Entry::Kind::skipped:
        ++result_.skipped;
        return;
      case Entry::Kind::parseFail:
        ++result_.parseFail;
        if (result_.failed.size() < kMaxFailedNames) result_.failed.push_back(e.image.name);
        return;
      case Entry::Kind::write:
        break;
    }
    std::optional<std::vector<float>> fp;
    if (e.wantsPrint && e.print.fp) {
      fp = std::move(e.print.fp);
      if (e.print.label == "preview")
        ++result_.fromPreview;
      else if (e.print.label == "smart")
        ++result_.fromSmart;
      else
        ++result_.fromRaw;
    }
    try {
      library_.upsert(source_, e.image, *e.develop, fp);
    } catch (...) {
      writeFailed_ = true;
      throw;
    }
    ++result_.imported;
    if (fp) ++result_.prints;
    if (e.develop->locals > 0) ++result_.locals;
    if (e.develop->outOfRange > 0) ++result_.outOfRange;
    if (e.develop->dropped.any()) {
      ++result_.trimmed;
      result_.dropped += e.develop->dropped;
      Log::append("referencias: " + e.image.name + ": " + EditLimits::note(e.develop->dropped));
    }
    if (progress_ && result_.imported % kProgressEvery == 0) progress_(result_.imported);
    if (result_.imported % kCommitEvery == 0) {
      library_.commit();
      library_.begin();
    }
  }

  // Every way out drops what is still waiting, commits what was written and notes the source.
  void end() {
    pending_.clear();
    pool_.reset();
    library_.commit();
    library_.noteSource(source_, catalog_.url().string());
  }

  const LightroomCatalog& catalog_;
  const std::string& source_;
  ReferenceLibrary& library_;
  const std::string filter_;  // folded
  const int64_t max_;
  const std::function<void(int64_t)>& progress_;
  const std::atomic<bool>* stop_;
  const std::vector<fs::path> looks_;  // listed once for the whole catalog

  std::unique_ptr<LightroomPreviews> previews_;
  std::unique_ptr<PrintPool> pool_;  // absent without prints
  size_t window_ = 1;
  std::deque<std::shared_ptr<Entry>> pending_;
  int64_t accepted_ = 0;  // images bound for the library, written or still waiting
  bool writeFailed_ = false;
  Result result_;
};

}  // namespace

Result run(const LightroomCatalog& catalog, const std::string& source, ReferenceLibrary& library,
           const std::string& filter, int64_t max, bool withPrint,
           const std::function<void(int64_t)>& progress, const std::atomic<bool>* stop) {
  return ImportRun(catalog, source, library, filter, max, withPrint, progress, stop)();
}

}  // namespace ZunCore::LightroomImport
