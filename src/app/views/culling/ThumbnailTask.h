#pragma once

#include <QImage>
#include <cstdint>
#include <functional>

#include "model/ThumbnailService.h"

// The staged loading of one photo on behalf of a view: one request to the thumbnail service
// at a time, each asked for when the previous one answered. Cancelling starts a new task:
// the waiting request is forgotten by the service, and an answer that still arrives for an
// older task is dropped.
class ThumbnailTask {
 public:
  // `receiver` is the view the answers belong to; both it and the service outlive the task.
  ThumbnailTask(ThumbnailService& service, QObject* receiver)
      : service_(service), receiver_(receiver) {}
  ~ThumbnailTask() { cancel(); }
  ThumbnailTask(const ThumbnailTask&) = delete;
  ThumbnailTask& operator=(const ThumbnailTask&) = delete;

  void cancel() {
    ++generation_;
    if (handle_) service_.cancel(handle_);
    handle_ = 0;
  }

  // Asks for `image` in `kind` on screen; `then` runs with the answer unless the task was
  // cancelled meanwhile. The answer may come before this returns (the loader held it): then
  // the next step has already asked for its own image.
  void request(const ZunCore::CatalogImage& image, const ThumbnailService::Kind& kind,
               std::function<void(const QImage&)> then) {
    const uint64_t generation = generation_;
    const ThumbnailService::Handle handle =
        service_.request(image, kind, ThumbnailService::Priority::onScreen, receiver_,
                         [this, generation, then = std::move(then)](const QImage& result) {
                           if (generation != generation_) return;
                           handle_ = 0;
                           then(result);
                         });
    if (handle) handle_ = handle;
  }

 private:
  ThumbnailService& service_;
  QObject* receiver_;
  uint64_t generation_ = 0;
  ThumbnailService::Handle handle_ = 0;
};
