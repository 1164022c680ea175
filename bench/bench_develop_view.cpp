// The develop screen itself, offscreen, for bench_develop --view WxH [-o GRAB.png]: the window's
// content at W × H points with the left column and the filmstrip closed, so the develop screen
// and its right column fill it; the first photo of the session open in develop.
//
//   fitted: a slider on FIELD dragged by synthetic mouse moves, 60 a second, across its track;
//           renders the model published per second, frames the canvas painted per second
//           (paints of a new texture), and for every value the slider set the time until the
//           canvas painted a frame that includes it;
//   memory: the peak memory before the screen existed (the same drag made on the model
//           alone) and after the fitted drag through the screen, against the size of one
//           display-sized picture;
//   1:1:    the 1:1 view over a current full-size texture, panned by synthetic drags 60 times a
//           second; paints per second, paint time (median, p95), renders during the pan (0 is
//           the goal), against one display render by the engine alone.
#include "bench_develop_view.h"
#include "bench_loop.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <thread>
#include <vector>

#include "develop/DevelopModel.h"
#include "model/AppModel.h"
#include "render/RenderEngine.h"
#include "views/ContentView.h"
#include "views/develop/DevelopView.h"
#include "views/develop/MetalCanvas.h"
#include "views/kit/ZVSlider.h"

namespace {

using namespace benchloop;

// Times every paint of one widget: the paint is delivered from inside the filter so its
// length can be taken.
class PaintClock : public QObject {
 public:
  explicit PaintClock(QWidget* target) : target_(target) { target->installEventFilter(this); }
  struct Paint {
    Clock::time_point at;
    double ms = 0;
    const void* texture = nullptr;
  };
  std::vector<Paint> paints;
  std::function<const void*()> shown;

 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (o != target_ || e->type() != QEvent::Paint || inside_) return false;
    inside_ = true;
    const Clock::time_point t0 = Clock::now();
    QCoreApplication::sendEvent(o, e);
    const Clock::time_point t1 = Clock::now();
    inside_ = false;
    paints.push_back({t1, ms(t0, t1), shown ? shown() : nullptr});
    return true;
  }

 private:
  QPointer<QWidget> target_;
  bool inside_ = false;
};

void sendMouse(QWidget* w, QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
  const QPointF global = w->mapToGlobal(at);
  QMouseEvent event(type, at, global, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                    buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &event);
}

// Mouse moves along `path` (points of `w`), one every 1/60 s, between a press and a release.
void dragAlong(QWidget* w, const std::vector<QPointF>& path) {
  if (path.empty()) return;
  const Clock::time_point start = Clock::now();
  sendMouse(w, QEvent::MouseButtonPress, path.front(), Qt::LeftButton);
  for (size_t k = 1; k < path.size(); ++k) {
    const Clock::time_point due = start + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(double(k) / 60.0));
    spin([&] { return Clock::now() >= due; });
    sendMouse(w, QEvent::MouseMove, path[k], Qt::LeftButton);
  }
  sendMouse(w, QEvent::MouseButtonRelease, path.back(), Qt::NoButton);
}

}  // namespace

int benchDevelopView(AppModel& model, const ViewBenchOptions& o) {
  using ZunCore::Edit;
  using ZunCore::RenderEngine;
  DevelopModel& dev = model.develop();
  model.setShowLeftPanel(false);
  model.setShowFilmstrip(false);
  model.setCurrent(0);

  ContentView view(model);
  view.resize(int(o.width), int(o.height));
  const double b = view.devicePixelRatioF();
  std::printf("bench_develop --view %.0fx%.0f at %.1f device pixels per point: %s\n", o.width,
              o.height, b, model.images().front().name.c_str());

  // The exposure slider (the bench's own until the basic section has one): the value drives
  // the model's settings as the inspector's will.
  const auto fieldValue = [&](const Edit& e) { return o.get(e).value_or(0); };
  model.enterDevelop();
  if (!spin([&] { return dev.texture() && !dev.loading() && !dev.rendering(); })) {
    std::fprintf(stderr, "bench_develop: %s never showed a frame\n",
                 model.images().front().name.c_str());
    return 1;
  }

  // Textures the model publishes.
  std::vector<std::pair<Clock::time_point, const void*>> published;
  QObject::connect(&dev, &DevelopModel::textureChanged, [&] {
    if (dev.texture()) published.push_back({Clock::now(), dev.texture().get()});
  });

  // The same drag on the model alone first: the memory the develop screen adds is what the
  // peak grows by once it draws.
  const int steps = std::max(2, int(std::lround(o.dragSeconds * 60)));
  const double from = fieldValue(dev.edit());
  {
    const Clock::time_point start = Clock::now();
    for (int k = 1; k <= steps; ++k) {
      const Clock::time_point due = start + std::chrono::duration_cast<Clock::duration>(
                                                std::chrono::duration<double>(k / 60.0));
      spin([&] { return Clock::now() >= due; });
      dev.setEdit(*o.set(dev.edit(), from + (o.target - from) * k / steps));
    }
    spin([&] { return !dev.rendering(); });
    dev.setEdit(*o.set(dev.edit(), from));
    spin([&] { return !dev.rendering(); });
  }
  const double peakModel = peakMiB();

  view.show();
  DevelopView* screen = view.photoArea();
  spin([&] { return !dev.rendering() && !screen->photoFrame().isEmpty(); });
  QCoreApplication::processEvents();
  MetalCanvas* canvas = screen->canvas();
  PaintClock clock(canvas);
  clock.shown = [&]() -> const void* {
    if (dev.zoom11() && dev.fullTexture() && dev.fullGen() == dev.renderGen())
      return dev.fullTexture().get();
    return dev.texture().get();
  };

  auto* slider =
      new ZVSlider("Exposición", from, -5, 5, 0.01, std::nullopt, false, {}, view.developColumn());
  const int sw = std::max(100, view.developColumn()->width() - 24);
  slider->setGeometry(12, view.developColumn()->height() - 48, sw, 36);
  slider->show();
  std::vector<std::pair<Clock::time_point, double>> edits;
  QObject::connect(slider, &ZVSlider::edited, [&](double v) {
    dev.setEdit(*o.set(dev.edit(), v));
    edits.push_back({Clock::now(), v});
  });

  // Fitted: the slider dragged from its value across to the target's place on the track.
  const QRect track = slider->trackRect();
  const auto xOf = [&](double v) { return track.left() + track.width() * (v + 5) / 10; };
  std::vector<QPointF> path;
  for (int k = 0; k <= steps; ++k) {
    const double v = from + (o.target - from) * k / steps;
    path.push_back(QPointF(xOf(v), track.center().y()));
  }
  published.clear();
  clock.paints.clear();
  const Clock::time_point dragAt = Clock::now();
  dragAlong(slider, path);
  spin([&] { return !dev.rendering(); });
  QCoreApplication::processEvents();
  const Clock::time_point dragEnd = published.empty() ? Clock::now() : published.back().first;
  const double seconds = std::max(1e-9, ms(dragAt, dragEnd) / 1000);
  // A frame is the first paint of a texture.
  std::vector<std::pair<Clock::time_point, const void*>> frames;
  for (const auto& p : clock.paints) {
    if (frames.empty() || frames.back().second != p.texture) frames.push_back({p.at, p.texture});
  }
  // Each edit is shown by the first frame whose texture was published after a render asked
  // at or after it: a render asked while an edit came meanwhile is asked again as it lands.
  std::vector<double> latency;
  {
    size_t k = 0;
    Clock::time_point asked = edits.empty() ? dragAt : edits.front().first;
    for (const auto& [at, texture] : published) {
      Clock::time_point paintedAt = at;
      for (const auto& f : frames) {
        if (f.second == texture && f.first >= at) {
          paintedAt = f.first;
          break;
        }
      }
      while (k < edits.size() && edits[k].first <= asked)
        latency.push_back(ms(edits[k++].first, paintedAt));
      if (k == edits.size()) break;
      asked = edits[k].first <= at ? at : edits[k].first;
    }
  }
  const double publishedPerSecond = double(published.size()) / seconds;
  const double paintedPerSecond = double(frames.size()) / seconds;
  std::vector<double> fittedPaintMs;
  for (const auto& p : clock.paints) fittedPaintMs.push_back(p.ms);
  const auto shown = dev.texture();
  const int64_t tw = shown ? int64_t(shown->width()) : 0;
  const int64_t th = shown ? int64_t(shown->height()) : 0;
  std::printf(
      "fitted: render %lldx%lld; slider drag of %.1f s: %zu edits, %.1f renders/s published, "
      "%.1f frames/s painted (%.2f), edit to paint median %.0f ms, p95 %.0f ms; paint median "
      "%.2f ms\n",
      (long long)tw, (long long)th, o.dragSeconds, edits.size(), publishedPerSecond,
      paintedPerSecond, paintedPerSecond / std::max(publishedPerSecond, 1e-9),
      percentile(latency, 0.5), percentile(latency, 0.95), percentile(fittedPaintMs, 0.5));

  const double peakScreen = peakMiB();
  const double displayMiB =
      double(canvas->width()) * b * double(canvas->height()) * b * 4 / (1024.0 * 1024.0);
  std::printf(
      "memory: peak %.0f MiB with the model alone, %.0f MiB with the screen (+%.0f MiB; one "
      "display-sized picture is %.1f MiB)\n",
      peakModel, peakScreen, peakScreen - peakModel, displayMiB);

  if (!o.grab.empty()) {
    // The bench's own slider lies over the inspector: out of the picture.
    slider->hide();
    QCoreApplication::processEvents();
    const QImage grab = view.grab().toImage();
    if (grab.save(QString::fromStdString(o.grab))) {
      std::printf("grab: %s (%dx%d)\n", o.grab.c_str(), grab.width(), grab.height());
    }
  }

  // The engine alone, one display render at the fitted size and window.
  double renderMs = 0;
  if (const auto loaded = dev.loaded(); loaded && shown) {
    RenderEngine& engine = RenderEngine::shared();
    const int n = 5;
    Edit e = dev.edit();
    const Clock::time_point t0 = Clock::now();
    for (int k = 0; k < n; ++k) {
      e = *o.set(e, o.target + (k % 2 ? 0.01 : -0.01));
      engine.renderTexture(*loaded, e, tw, th, dev.lastWindow(), false);
    }
    renderMs = ms(t0, Clock::now()) / n;
  }

  // 1:1 over a current full-size texture, then pans.
  dev.setZoomCenter(QPointF(0.5, 0.5));
  dev.setZoom11(true);
  if (!spin(
          [&] { return dev.fullTexture() && dev.fullGen() == dev.renderGen() && !dev.rendering(); },
          120)) {
    std::fprintf(stderr, "bench_develop: no full-size texture\n");
    return 1;
  }
  QCoreApplication::processEvents();
  const QRectF frame = screen->photoFrame();
  const int genBefore = dev.renderGen();
  const size_t publishedBefore = published.size();
  clock.paints.clear();
  std::vector<QPointF> pan;
  const int panSteps = std::max(2, int(std::lround(o.dragSeconds * 60)));
  const double radius = std::min(frame.width(), frame.height()) / 4;
  for (int k = 0; k <= panSteps; ++k) {
    const double a = 2 * std::numbers::pi * k / panSteps;
    pan.push_back(frame.center() + QPointF(radius * std::sin(a), radius * (1 - std::cos(a))));
  }
  const Clock::time_point panAt = Clock::now();
  int rendersDuring = 0;
  const auto counting =
      QObject::connect(&dev, &DevelopModel::textureChanged, [&] { ++rendersDuring; });
  // Release only after the last move's paint: the pan ends with one render, outside the count.
  dragAlong(screen, pan);
  const double panSeconds = ms(panAt, Clock::now()) / 1000;
  QObject::disconnect(counting);
  spin([&] { return !dev.rendering(); });
  std::vector<double> panPaintMs;
  for (const auto& p : clock.paints) panPaintMs.push_back(p.ms);
  const double panPaintMedian = percentile(panPaintMs, 0.5);
  // The engine's part of a pan paint: the window of the full-size texture drawn alone.
  double drawMs = 0;
  if (const auto full = dev.fullTexture(); full && dev.fullPixelSize() && dev.zoomCenter()) {
    const int64_t dw = int64_t(canvas->width() * b), dh = int64_t(canvas->height() * b);
    const auto window =
        MetalCanvas::oneToOne(dw, dh, dev.fullPixelSize()->first, dev.fullPixelSize()->second,
                              dev.viewBounds(), *dev.zoomCenter());
    std::vector<uint8_t> pixels(size_t(dw * dh * 4));
    RenderEngine::DrawTarget target{pixels.data(), dw, dh, size_t(dw) * 4,
                                    RenderEngine::Image::Order::bgrx};
    const int n = 20;
    const Clock::time_point t0 = Clock::now();
    for (int k = 0; k < n; ++k) {
      RenderEngine::shared().draw(full, target, window, std::nullopt, false, true);
    }
    drawMs = ms(t0, Clock::now()) / n;
  }
  std::printf(
      "1:1: full %lldx%lld, canvas %dx%d px; pan of %.1f s: %zu paints, %.1f/s, paint median "
      "%.2f ms, p95 %.2f ms (the engine's draw alone %.2f ms); renders during the pan %d "
      "(generation %d → %d, %zu published); one "
      "display render by the engine alone %.1f ms (pan paint %.3f of it)\n",
      (long long)(dev.fullPixelSize() ? dev.fullPixelSize()->first : 0),
      (long long)(dev.fullPixelSize() ? dev.fullPixelSize()->second : 0), int(canvas->width() * b),
      int(canvas->height() * b), panSeconds, panPaintMs.size(),
      double(panPaintMs.size()) / std::max(panSeconds, 1e-9), panPaintMedian,
      percentile(panPaintMs, 0.95), drawMs, rendersDuring, genBefore, dev.renderGen(),
      published.size() - publishedBefore, renderMs, renderMs > 0 ? panPaintMedian / renderMs : 0.0);
  dev.setZoom11(false);
  spin([&] { return !dev.rendering(); });
  model.flushDevelop();
  return 0;
}
