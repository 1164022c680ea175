// Helpers shared by the tests of the grid, the filmstrip and the thumbnail service.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "catalog/ThumbnailLoader.h"
#include "raw/ImageDecode.h"

namespace thumbtest {

namespace fs = std::filesystem;

// A decode that counts its calls and, while closed, holds every caller until it opens, so a
// test can have decodes under way (or queued behind busy threads) at a moment of its choosing.
class Gate {
 public:
  explicit Gate(bool open = true) : open_(open) {}

  ZunCore::ThumbnailLoader::Decode decode() {
    return [this](std::span<const uint8_t> bytes, int maxPixel, int64_t orientation) {
      {
        std::unique_lock lock(mutex_);
        sizes_.push_back(maxPixel);
        ++started_;
        changed_.wait(lock, [&] {
          if (open_) return true;
          for (auto it = passes_.begin(); it != passes_.end(); ++it) {
            if (!*it || **it == orientation) {
              passes_.erase(it);
              return true;
            }
          }
          return false;
        });
      }
      auto result = ZunCore::ImageDecode::cgImage(bytes, maxPixel, orientation);
      ++finished_;
      return result;
    };
  }
  // Lets every decode through from now on.
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  // Lets one held decode through: any, or one of a picture at that EXIF orientation.
  void pass(std::optional<int64_t> orientation = {}) {
    {
      std::lock_guard lock(mutex_);
      passes_.push_back(orientation);
    }
    changed_.notify_all();
  }
  int started() const { return started_.load(); }
  int finished() const { return finished_.load(); }
  // The sizes asked for, in the order the decodes began.
  std::vector<int> sizes() {
    std::lock_guard lock(mutex_);
    return sizes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_;
  std::vector<std::optional<int64_t>> passes_;
  std::vector<int> sizes_;
  std::atomic<int> started_{0};
  std::atomic<int> finished_{0};
};

// Opens a gate when it goes, so a test that stops early never leaves a decode held while the
// pool that runs it waits for it. Declared after the service or view using the gate.
class OpenAtExit {
 public:
  explicit OpenAtExit(Gate& gate) : gate_(gate) {}
  ~OpenAtExit() { gate_.open(); }
  OpenAtExit(const OpenAtExit&) = delete;
  OpenAtExit& operator=(const OpenAtExit&) = delete;

 private:
  Gate& gate_;
};

// `count` photos in `folder`: one JPEG of the quadrant picture, hard-linked as IMG_0001.jpg,
// IMG_0002.jpg, …
inline void jpegSession(const fs::path& folder, int count, int width = 600, int height = 400) {
  const fs::path first = folder / "IMG_0001.jpg";
  zuntest::writeFile(first, zuntest::encodeJpeg(zuntest::quadrants(width, height)));
  for (int k = 2; k <= count; ++k) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04d.jpg", k);
    fs::create_hard_link(first, folder / name);
  }
}

// The widget as drawn, also kept as <name>.png under ZUN_CAPTURAS for a look.
inline QImage shot(QWidget& widget, const char* name) {
  const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
  zuntest::keepCapture(image, QString("%1").arg(name));
  return image;
}

inline void showExposed(QWidget& widget, QSize size) {
  widget.resize(size);
  widget.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
}

// Mouse events as a pointer makes them: a double click is press, release, double click,
// release; a move without buttons reaches the widget directly.
inline void click(QWidget* target, QPointF at) {
  QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, at.toPoint());
}
inline void doubleClick(QWidget* target, QPointF at) {
  QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, at.toPoint());
  QTest::mouseDClick(target, Qt::LeftButton, Qt::NoModifier, at.toPoint());
  QTest::mouseRelease(target, Qt::LeftButton, Qt::NoModifier, at.toPoint());
}
inline void hover(QWidget* target, QPointF at) {
  QMouseEvent move(QEvent::MouseMove, at, target->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QApplication::sendEvent(target, &move);
}

inline bool near(const QColor& a, const QColor& b, int tolerance = 6) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace thumbtest
