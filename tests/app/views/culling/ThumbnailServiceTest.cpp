// The views' thumbnail service: answers from memory at once, one decode per image however many
// ask, cancelled requests dropped or left unanswered, on-screen requests first, a HEIF's
// thumbnail item standing in for its image.
#include <gtest/gtest.h>

#include <QObject>
#include <QThread>
#include <memory>
#include <vector>

#include "HeifBuilder.h"
#include "ThumbTestSupport.h"
#include "model/ThumbnailService.h"

namespace fs = std::filesystem;
using thumbtest::Gate;
using ZunCore::CatalogImage;
using ZunCore::ThumbnailLoader;
using Kind = ThumbnailLoader::Kind;
using Priority = ThumbnailService::Priority;

namespace {

// Photos that never went through an import: records pointing at JPEG files whose whole
// content is the picture, as the import records a JPEG photo.
class Photos {
 public:
  explicit Photos(int count) {
    thumbtest::jpegSession(dir_.path(), count);
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      CatalogImage image;
      image.path = entry.path().string();
      image.name = entry.path().filename().string();
      const auto size = int64_t(fs::file_size(entry.path()));
      image.meta.preview = ZunCore::JPEGLocation{0, size, 600, 400};
      image.meta.full = image.meta.preview;
      images_.push_back(image);
    }
    std::sort(images_.begin(), images_.end(),
              [](const CatalogImage& a, const CatalogImage& b) { return a.path < b.path; });
  }
  const CatalogImage& operator[](size_t k) const { return images_[k]; }

 private:
  zuntest::TempDir dir_;
  std::vector<CatalogImage> images_;
};

// Records what reaches one receiver.
struct Receiver : QObject {
  int calls = 0;
  QImage last;
  ThumbnailService::Done done() {
    return [this](const QImage& image) {
      ++calls;
      last = image;
    };
  }
};

// Lets the answers posted by the pool arrive.
void drain(ThumbnailService& service) {
  service.waitForIdle();
  zuntest::processEvents();
}

}  // namespace

TEST(ThumbnailService, DeliversOnTheGuiThreadThenAnswersFromMemoryWithoutCopying) {
  zuntest::AppHome home;
  Photos photos(1);
  Gate gate;
  ThumbnailLoader loader({}, gate.decode());
  ThumbnailService service(loader);
  thumbtest::OpenAtExit opener(gate);
  Receiver receiver;

  const auto handle =
      service.request(photos[0], Kind::grid(360), Priority::onScreen, &receiver, receiver.done());
  EXPECT_NE(handle, 0u);
  EXPECT_EQ(receiver.calls, 0);  // never answered inside the call when it must decode
  ASSERT_TRUE(zuntest::waitUntil([&] { return receiver.calls == 1; }));
  EXPECT_EQ(receiver.last.size(), QSize(360, 240));
  EXPECT_TRUE(thumbtest::near(receiver.last.pixelColor(10, 10), Qt::red));  // top left
  EXPECT_EQ(service.pending(), 0u);

  // Now in memory: answered inside the call, no request left, the loader's own pixels.
  Receiver again;
  EXPECT_EQ(service.request(photos[0], Kind::grid(360), Priority::onScreen, &again, again.done()),
            0u);
  EXPECT_EQ(again.calls, 1);
  EXPECT_EQ(again.last.constBits(), loader.cached(photos[0], Kind::grid(360))->pixels.data());
  EXPECT_EQ(gate.started(), 1);
}

TEST(ThumbnailService, EightRequestsForOneImageShareOneDecode) {
  zuntest::AppHome home;
  Photos photos(1);
  Gate gate(false);
  ThumbnailLoader loader({}, gate.decode());
  ThumbnailService service(loader);
  thumbtest::OpenAtExit opener(gate);
  std::vector<std::unique_ptr<Receiver>> cells;
  for (int k = 0; k < 8; ++k) {
    cells.push_back(std::make_unique<Receiver>());
    service.request(photos[0], Kind::grid(360), Priority::onScreen, cells.back().get(),
                    cells.back()->done());
  }
  ASSERT_TRUE(zuntest::waitUntil([&] { return gate.started() == 1; }));
  gate.open();
  drain(service);

  for (const auto& cell : cells) {
    EXPECT_EQ(cell->calls, 1);
    EXPECT_EQ(cell->last.constBits(), cells[0]->last.constBits());
  }
  EXPECT_EQ(gate.started(), 1);
  EXPECT_EQ(service.loadsRun(), 1);
}

TEST(ThumbnailService, ACancelledDecodeIsSharedByTheNextRequestForTheImage) {
  zuntest::AppHome home;
  Photos photos(1);
  Gate gate(false);
  ThumbnailLoader loader({}, gate.decode());
  ThumbnailService service(loader);
  thumbtest::OpenAtExit opener(gate);
  Receiver scrolledAway, back;
  const auto first = service.request(photos[0], Kind::grid(360), Priority::onScreen, &scrolledAway,
                                     scrolledAway.done());
  ASSERT_TRUE(zuntest::waitUntil([&] { return gate.started() == 1; }));
  service.cancel(first);
  service.request(photos[0], Kind::grid(360), Priority::onScreen, &back, back.done());
  // The second load is under way too, waiting in the loader for the first one's decode.
  ASSERT_TRUE(zuntest::waitUntil([&] { return service.loadsRun() == 2; }));
  gate.open();
  ASSERT_TRUE(zuntest::waitUntil([&] { return back.calls == 1; }));
  drain(service);
  EXPECT_EQ(scrolledAway.calls, 0);
  EXPECT_FALSE(back.last.isNull());
  EXPECT_EQ(gate.started(), 1);
}

TEST(ThumbnailService, ARequestCancelledBeforeItStartsIsDroppedUnread) {
  zuntest::AppHome home;
  const int threads = std::max(1, QThread::idealThreadCount());
  Photos photos(threads + 1);
  Gate gate(false);
  ThumbnailLoader loader({}, gate.decode());
  ThumbnailService service(loader);
  thumbtest::OpenAtExit opener(gate);
  // Every thread busy with a photo of its own.
  std::vector<std::unique_ptr<Receiver>> busy;
  for (int k = 0; k < threads; ++k) {
    busy.push_back(std::make_unique<Receiver>());
    service.request(photos[size_t(k)], Kind::grid(360), Priority::onScreen, busy.back().get(),
                    busy.back()->done());
  }
  ASSERT_TRUE(zuntest::waitUntil([&] { return gate.started() == threads; }));

  Receiver away;
  const CatalogImage& last = photos[size_t(threads)];
  const auto handle =
      service.request(last, Kind::grid(360), Priority::nearScreen, &away, away.done());
  service.cancel(handle);
  gate.open();
  drain(service);

  EXPECT_EQ(away.calls, 0);
  EXPECT_EQ(service.dropped(), 1);
  EXPECT_EQ(gate.started(), threads);  // its file was never decoded
  EXPECT_EQ(loader.cached(last, Kind::grid(360)), nullptr);
  for (const auto& r : busy) EXPECT_EQ(r->calls, 1);
  EXPECT_EQ(service.pending(), 0u);
}

TEST(ThumbnailService, ADecodeUnderWayFinishesIntoTheCacheButIsNotDelivered) {
  zuntest::AppHome home;
  Photos photos(1);
  Gate gate(false);
  ThumbnailLoader loader({}, gate.decode());
  ThumbnailService service(loader);
  thumbtest::OpenAtExit opener(gate);
  Receiver cancelled;
  auto gone = std::make_unique<Receiver>();
  const auto handle =
      service.request(photos[0], Kind::grid(360), Priority::onScreen, &cancelled, cancelled.done());
  // A receiver destroyed without cancelling is not called either.
  service.request(photos[0], Kind::grid(200), Priority::onScreen, gone.get(), gone->done());
  ASSERT_TRUE(zuntest::waitUntil([&] { return gate.started() == 2; }));
  service.cancel(handle);
  gone.reset();
  gate.open();
  drain(service);

  EXPECT_EQ(cancelled.calls, 0);
  EXPECT_EQ(service.pending(), 0u);
  ASSERT_NE(loader.cached(photos[0], Kind::grid(360)), nullptr);
  Receiver next;
  EXPECT_EQ(service.request(photos[0], Kind::grid(360), Priority::onScreen, &next, next.done()),
            0u);
  EXPECT_EQ(next.calls, 1);
}

TEST(ThumbnailService, OnScreenRequestsStartBeforeThoseNearTheScreen) {
  zuntest::AppHome home;
  const int threads = std::max(1, QThread::idealThreadCount());
  Photos photos(threads + 3);
  Gate gate(false);
  ThumbnailLoader loader({}, gate.decode());
  ThumbnailService service(loader);
  thumbtest::OpenAtExit opener(gate);
  std::vector<std::unique_ptr<Receiver>> receivers;
  const auto ask = [&](size_t photo, int size, Priority priority) {
    receivers.push_back(std::make_unique<Receiver>());
    return service.request(photos[photo], Kind::grid(size), priority, receivers.back().get(),
                           receivers.back()->done());
  };
  for (int k = 0; k < threads; ++k) ask(size_t(k), 100, Priority::onScreen);
  ASSERT_TRUE(zuntest::waitUntil([&] { return gate.started() == threads; }));
  // Queued behind the busy threads: two near the screen, then one on it; then the second of
  // the near ones scrolls onto the screen.
  ask(size_t(threads), 201, Priority::nearScreen);
  const auto raised = ask(size_t(threads + 1), 202, Priority::nearScreen);
  ask(size_t(threads + 2), 203, Priority::onScreen);
  service.raise(raised, Priority::onScreen);
  // One decode through at a time: the thread it frees takes the next request in the queue.
  for (int k = 0; k < 3; ++k) {
    gate.pass();
    ASSERT_TRUE(zuntest::waitUntil([&] { return gate.started() == threads + 1 + k; }));
  }
  gate.open();
  drain(service);

  const std::vector<int> sizes = gate.sizes();
  ASSERT_EQ(sizes.size(), size_t(threads + 3));
  EXPECT_EQ(std::vector<int>(sizes.end() - 3, sizes.end()), (std::vector<int>{203, 202, 201}));
  EXPECT_EQ(service.loadsRun(), threads + 3);  // the raised one ran once
}

// A HEIF whose thumbnail item is smaller than the cell: the item at once, then the image,
// decoded behind it. A red image with a blue item, so each answer tells which one it is.
TEST(ThumbnailService, AHeifItemStandsInUntilItsImageComes) {
  zuntest::AppHome home;
  zuntest::TempDir dir;
  zuntest::HeifFile heif;
  heif.primary = zuntest::HeifPicture::solid(640, 480, 220, 30, 30);
  heif.thumbnail = zuntest::HeifPicture::solid(640, 480, 30, 30, 220);
  zuntest::writeFile(dir / "IMG_0001.HIF", heif.encode());
  CatalogImage photo;
  photo.path = (dir / "IMG_0001.HIF").string();
  photo.name = "IMG_0001.HIF";
  photo.meta.preview = ZunCore::JPEGLocation{0, int64_t(fs::file_size(photo.path)), 640, 480};
  photo.meta.full = photo.meta.preview;

  Gate gate(false);  // holds the image's decode; the item does not go through it
  ThumbnailLoader loader({}, gate.decode());
  ThumbnailService service(loader);
  thumbtest::OpenAtExit opener(gate);
  Receiver cell;
  service.request(photo, Kind::grid(400), Priority::onScreen, &cell, cell.done());
  ASSERT_TRUE(zuntest::waitUntil([&] { return cell.calls == 1; }));
  EXPECT_EQ(cell.last.size(), QSize(160, 120));
  EXPECT_TRUE(thumbtest::near(cell.last.pixelColor(80, 60), QColor(30, 30, 220), 24));
  ASSERT_TRUE(zuntest::waitUntil([&] { return gate.started() == 1; }));

  // Another view asking now gets the stand-in inside the call, and the image later too.
  Receiver strip;
  EXPECT_NE(service.request(photo, Kind::grid(400), Priority::onScreen, &strip, strip.done()), 0u);
  EXPECT_EQ(strip.calls, 1);
  EXPECT_EQ(strip.last.size(), QSize(160, 120));

  gate.open();
  drain(service);
  for (Receiver* r : {&cell, &strip}) {
    EXPECT_EQ(r->calls, 2);
    EXPECT_EQ(r->last.size(), QSize(400, 300));
    EXPECT_TRUE(thumbtest::near(r->last.pixelColor(200, 150), QColor(220, 30, 30), 24));
  }
  EXPECT_EQ(service.pending(), 0u);

  // The loupe is the image or nothing: one answer.
  Receiver loupe;
  service.request(photo, Kind::loupe(800), Priority::onScreen, &loupe, loupe.done());
  drain(service);
  EXPECT_EQ(loupe.calls, 1);
  EXPECT_EQ(loupe.last.size(), QSize(640, 480));
}
