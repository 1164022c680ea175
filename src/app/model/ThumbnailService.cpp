#include "model/ThumbnailService.h"

#include <algorithm>

#include "model/AppModel.h"
#include "support/Cpus.h"

using ZunCore::CatalogImage;
using ZunCore::ThumbnailLoader;

ThumbnailService::ThumbnailService(ThumbnailLoader& loader, QObject* parent)
    : QObject(parent), loader_(loader) {
  pool_.setMaxThreadCount(ZunCore::Cpus::usable());
  pool_.setObjectName("zunvera.thumbnails");
  rawPool_.setMaxThreadCount(kRawRenders);
  rawPool_.setObjectName("zunvera.rawthumbnails");
  // Half the cores at most: an image behind a stand-in never takes a thread that what is on
  // screen needs.
  refinePool_.setMaxThreadCount(std::max(1, ZunCore::Cpus::usable() / 2));
  refinePool_.setObjectName("zunvera.thumbnails.refine");
}

ThumbnailService::~ThumbnailService() {
  // Queued loads never start; a load under way finishes (it uses the loader, which outlives
  // every view) and its answer, posted to this object, is dropped with it.
  for (auto& [key, job] : jobs_) job->cancelled = true;
  pool_.clear();
  refinePool_.clear();
  rawPool_.clear();
  pool_.waitForDone();
  refinePool_.waitForDone();
  rawPool_.waitForDone();
}

std::shared_ptr<ThumbnailService> ThumbnailService::shared(AppModel& model) {
  // GUI thread only, like the models.
  static std::unordered_map<const AppModel*, std::weak_ptr<ThumbnailService>> services;
  std::weak_ptr<ThumbnailService>& slot = services[&model];
  std::shared_ptr<ThumbnailService> service = slot.lock();
  // A model made where a gone one lived has a loader of its own.
  if (!service || &service->loader() != &model.thumbs()) {
    service = std::make_shared<ThumbnailService>(model.thumbs());
    slot = service;
  }
  return service;
}

QImage ThumbnailService::toImage(ThumbnailLoader::Image bitmap) {
  if (!bitmap || bitmap->empty()) return {};
  // The image keeps the loader's bitmap alive and reads its pixels in place; the pixels are
  // opaque, so the fourth byte is ignored and the painter may copy rows straight.
  auto* keep = new ThumbnailLoader::Image(std::move(bitmap));
  const ZunCore::Bitmap& b = **keep;
  return QImage(
      b.pixels.data(), b.width, b.height, qsizetype(b.stride), QImage::Format_RGBX8888,
      [](void* info) { delete static_cast<ThumbnailLoader::Image*>(info); }, keep);
}

QImage ThumbnailService::cached(const CatalogImage& image, const Kind& kind) const {
  return toImage(loader_.cached(image, kind));
}

ThumbnailService::Handle ThumbnailService::request(const CatalogImage& image, const Kind& kind,
                                                   Priority priority, QObject* receiver,
                                                   Done done) {
  if (QImage hit = cached(image, kind); !hit.isNull()) {
    done(hit);
    return 0;
  }
  const std::string key = ThumbnailLoader::key(image, kind);
  std::shared_ptr<Job>& job = jobs_[key];
  if (!job) {
    job = std::make_shared<Job>();
    job->key = key;
    job->image = image;
    job->kind = kind;
    job->queued = priority;
    enqueue(job, priority);
  } else if (priority > job->queued) {
    job->queued = priority;
    enqueue(job, priority);
  }
  const Handle handle = ++lastHandle_;
  job->waiters.push_back(handle);
  // A request that joins one already answered with a stand-in gets it too, at once.
  if (!job->standIn.isNull()) done(job->standIn);
  waiters_.emplace(handle, Waiter{receiver, std::move(done), job});
  return handle;
}

void ThumbnailService::raise(Handle handle, Priority priority) {
  const auto it = waiters_.find(handle);
  if (it == waiters_.end()) return;
  const std::shared_ptr<Job>& job = it->second.job;
  if (priority <= job->queued || job->refining.load()) return;
  if (job->raw) {
    if (job->rawClaimed.load()) return;
    job->queued = priority;
    enqueueRaw(job, priority);
    return;
  }
  if (job->claimed.load()) return;
  job->queued = priority;
  enqueue(job, priority);
}

void ThumbnailService::cancel(Handle handle) {
  const auto it = waiters_.find(handle);
  if (it == waiters_.end()) return;
  const std::shared_ptr<Job> job = std::move(it->second.job);
  waiters_.erase(it);
  std::erase(job->waiters, handle);
  if (!job->waiters.empty()) return;
  // Nobody wants it any more: a queued load is dropped, a running one is not answered, and
  // the next request for the key starts afresh (sharing the running decode in the loader).
  job->cancelled = true;
  if (const auto j = jobs_.find(job->key); j != jobs_.end() && j->second == job) jobs_.erase(j);
}

void ThumbnailService::waitForIdle() {
  // Refines are only queued by loads of the first pool, all done by then.
  pool_.waitForDone();
  refinePool_.waitForDone();
  rawPool_.waitForDone();
}

void ThumbnailService::enqueue(const std::shared_ptr<Job>& job, Priority priority) {
  // A job may be queued more than once (moved forward by a later request); whichever copy
  // comes first runs it, the others find it claimed.
  pool_.start(QRunnable::create([this, job] {
                if (job->claimed.exchange(true)) return;
                if (job->cancelled.load()) {
                  ++dropped_;
                  return;
                }
                ++loadsRun_;
                if (!loader_.cached(job->image, job->kind)) {
                  if (ThumbnailLoader::Image quick = loader_.standIn(job->image, job->kind)) {
                    job->refining = true;
                    QMetaObject::invokeMethod(
                        this, [this, job, quick = std::move(quick)] { deliverStandIn(job, quick); },
                        Qt::QueuedConnection);
                    refine(job);
                    return;
                  }
                }
                ThumbnailLoader::Image result =
                    loader_.load(job->image, job->kind, &job->cancelled);
                if (!result && loader_.rendersRaw(job->image)) {
                  QMetaObject::invokeMethod(
                      this, [this, job] { startRaw(job); }, Qt::QueuedConnection);
                  return;
                }
                QMetaObject::invokeMethod(
                    this, [this, job, result = std::move(result)] { finished(job, result); },
                    Qt::QueuedConnection);
              }),
              int(priority));
}

void ThumbnailService::startRaw(const std::shared_ptr<Job>& job) {
  if (job->cancelled.load()) {
    ++dropped_;
    return;
  }
  job->raw = true;
  enqueueRaw(job, job->queued);
}

void ThumbnailService::enqueueRaw(const std::shared_ptr<Job>& job, Priority priority) {
  rawPool_.start(QRunnable::create([this, job] {
                   if (job->rawClaimed.exchange(true)) return;
                   if (job->cancelled.load()) {
                     ++dropped_;
                     return;
                   }
                   ++rawRendersRun_;
                   // Cancelled while it renders, the render stops at its next step.
                   ThumbnailLoader::Image result =
                       loader_.loadRaw(job->image, job->kind, &job->cancelled);
                   QMetaObject::invokeMethod(
                       this, [this, job, result = std::move(result)] { finished(job, result); },
                       Qt::QueuedConnection);
                 }),
                 int(priority));
}

void ThumbnailService::refine(const std::shared_ptr<Job>& job) {
  refinePool_.start(QRunnable::create([this, job] {
    // Every request for it gone (its cells scrolled away): the stand-in is what stays.
    if (job->cancelled.load()) {
      ++dropped_;
      return;
    }
    ThumbnailLoader::Image result = loader_.load(job->image, job->kind, &job->cancelled);
    QMetaObject::invokeMethod(
        this, [this, job, result = std::move(result)] { finished(job, result); },
        Qt::QueuedConnection);
  }));
}

void ThumbnailService::deliverStandIn(const std::shared_ptr<Job>& job,
                                      ThumbnailLoader::Image standIn) {
  // The requests stay: each is answered again with the image.
  job->standIn = toImage(std::move(standIn));
  const std::vector<Handle> handles = job->waiters;
  for (const Handle handle : handles) {
    const auto it = waiters_.find(handle);
    if (it == waiters_.end() || !it->second.receiver) continue;
    // Copied: the callback may cancel its own request, which erases the entry.
    const Done done = it->second.done;
    done(job->standIn);
  }
}

void ThumbnailService::finished(const std::shared_ptr<Job>& job, ThumbnailLoader::Image result) {
  if (const auto j = jobs_.find(job->key); j != jobs_.end() && j->second == job) jobs_.erase(j);
  const std::vector<Handle> handles = std::move(job->waiters);
  job->waiters.clear();
  QImage image;
  bool made = false;
  for (const Handle handle : handles) {
    const auto it = waiters_.find(handle);
    if (it == waiters_.end()) continue;
    Waiter waiter = std::move(it->second);
    waiters_.erase(it);
    if (!waiter.receiver) continue;  // its view is gone
    if (!made) {
      // An image that could not be made after all leaves the stand-in standing.
      image = result ? toImage(result) : job->standIn;
      made = true;
    }
    // A callback may ask or cancel again; this loop holds nothing it could invalidate.
    waiter.done(image);
  }
}
