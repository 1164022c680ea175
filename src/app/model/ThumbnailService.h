#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QThreadPool>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalog/CatalogImage.h"
#include "catalog/ThumbnailLoader.h"

class AppModel;

// Thumbnails for the views, without ever decoding on the GUI thread. A view asks for a photo
// in a kind; what the loader already holds comes back at once, anything else is decoded on a
// pool of this service's own (one thread per core) and handed back on the GUI thread.
//
// Requests for the same image share one decode. A view cancels what it no longer shows (a
// cell scrolled away, a cell now showing another photo): a request cancelled before its
// decode started is dropped without reading the file; one whose decode has started lets it
// finish, so the loader keeps the bitmap for the next time, but its result is not delivered.
//
// A camera file whose embedded JPEGs give nothing is then rendered from its RAW data, on a
// second pool of only kRawRenders threads: a folder of such files renders a few at a time
// (each render takes the engine's every core and the decoded photo's memory) and never holds
// up the JPEG decodes of the others. Only when that gives nothing too is the answer null: the
// photo has no picture at all.
//
// A grid request of a photo whose image is slow to make but that carries a smaller picture of
// itself (a HEIF and its thumbnail item) is answered twice: at once with that stand-in, then
// with the image, decoded on a smaller pool of its own behind every other request.
//
// Lives on the GUI thread; every member is called there.
class ThumbnailService : public QObject {
  Q_OBJECT

 public:
  using Kind = ZunCore::ThumbnailLoader::Kind;
  // Called on the GUI thread with the image, a null one when none can be made; for a request
  // answered with a stand-in first, twice (the stand-in, then the image).
  using Done = std::function<void(const QImage& image)>;
  // Names a request for cancelling it; 0 names none (a request answered at once).
  using Handle = uint64_t;

  // Decodes start in this order: what is on screen before what lies just beyond it.
  enum class Priority { nearScreen = 0, onScreen = 1 };

  // RAW renders running at once, at most.
  static constexpr int kRawRenders = 2;

  explicit ThumbnailService(ZunCore::ThumbnailLoader& loader, QObject* parent = nullptr);
  ~ThumbnailService() override;

  // The one service of a model's loader, shared by its views: made on the first ask and gone
  // with the last view that holds it. Views die before the model, so its decodes never
  // outlive the loader.
  static std::shared_ptr<ThumbnailService> shared(AppModel& model);

  ZunCore::ThumbnailLoader& loader() const { return loader_; }

  // A bitmap of the loader as an image sharing its pixels (no copy); null for none.
  static QImage toImage(ZunCore::ThumbnailLoader::Image bitmap);

  // What the loader holds in memory, without reading or decoding anything; null for none.
  QImage cached(const ZunCore::CatalogImage& image, const Kind& kind) const;

  // Asks for a photo in a kind. When the loader holds it, `done` runs before this returns and
  // the handle is 0. Otherwise `done` runs later on the GUI thread, unless the request is
  // cancelled first or `receiver` (the object `done` belongs to; required) is gone by then. A
  // view cancels its requests when it no longer shows them; one destroyed without doing so
  // only leaves their decodes to run.
  Handle request(const ZunCore::CatalogImage& image, const Kind& kind, Priority priority,
                 QObject* receiver, Done done);
  // Moves a waiting request forward in the queue; nothing once its decode has started.
  void raise(Handle handle, Priority priority);
  // Forgets a request; its `done` is never called. Unknown and finished handles are ignored.
  void cancel(Handle handle);

  // For tests and diagnostics: loads the pool has run, queued loads dropped because every
  // request for them was cancelled before they started, requests not yet answered.
  int loadsRun() const { return loadsRun_.load(); }
  int dropped() const { return dropped_.load(); }
  // RAW renders the second pool has run.
  int rawRendersRun() const { return rawRendersRun_.load(); }
  size_t pending() const { return waiters_.size(); }
  // Loads running on the pools now.
  int running() const {
    return pool_.activeThreadCount() + refinePool_.activeThreadCount() +
           rawPool_.activeThreadCount();
  }
  // Waits until every pool is idle; for tests and the benchmark.
  void waitForIdle();

 private:
  // One load of one image, shared by every request for it.
  struct Job {
    std::string key;
    ZunCore::CatalogImage image;
    Kind kind;
    std::atomic<bool> cancelled{false};   // every request for it is gone
    std::atomic<bool> claimed{false};     // a pool thread has taken it
    std::atomic<bool> refining{false};    // its stand-in is out; the image is being made
    std::atomic<bool> rawClaimed{false};  // a RAW pool thread has taken it
    Priority queued = Priority::nearScreen;
    bool raw = false;             // GUI thread only: waiting for its RAW render
    std::vector<Handle> waiters;  // GUI thread only
    QImage standIn;               // GUI thread only: what the waiters were answered with first
  };
  struct Waiter {
    QPointer<QObject> receiver;
    Done done;
    std::shared_ptr<Job> job;
  };

  void enqueue(const std::shared_ptr<Job>& job, Priority priority);
  // The embedded JPEGs gave nothing: on to the RAW pool, unless nobody wants it any more.
  void startRaw(const std::shared_ptr<Job>& job);
  void enqueueRaw(const std::shared_ptr<Job>& job, Priority priority);
  void refine(const std::shared_ptr<Job>& job);
  void deliverStandIn(const std::shared_ptr<Job>& job, ZunCore::ThumbnailLoader::Image standIn);
  void finished(const std::shared_ptr<Job>& job, ZunCore::ThumbnailLoader::Image result);

  ZunCore::ThumbnailLoader& loader_;
  QThreadPool pool_;
  QThreadPool rawPool_;
  QThreadPool refinePool_;
  std::unordered_map<std::string, std::shared_ptr<Job>> jobs_;  // not yet answered, by key
  std::unordered_map<Handle, Waiter> waiters_;
  Handle lastHandle_ = 0;
  std::atomic<int> loadsRun_{0};
  std::atomic<int> dropped_{0};
  std::atomic<int> rawRendersRun_{0};
};
