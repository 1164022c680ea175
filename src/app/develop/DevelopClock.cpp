#include "develop/DevelopClock.h"

#include <QTimer>
#include <algorithm>
#include <cmath>

namespace {

class QtTicket : public DevelopClock::Ticket {
 public:
  QtTicket(double seconds, std::function<void()> work) : timer_(new QTimer) {
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer_, &QTimer::timeout, timer_, std::move(work));
    timer_->start(int(std::lround(std::clamp(seconds, 0.0, 86400.0) * 1000)));
  }
  ~QtTicket() override {
    if (!timer_) return;
    timer_->stop();
    // The ticket may go from inside its own item (an item that schedules its successor):
    // the timer and the item it is running go once the item has returned.
    timer_->deleteLater();
  }

 private:
  QPointer<QTimer> timer_;
};

}  // namespace

std::unique_ptr<DevelopClock::Ticket> QtDevelopClock::after(double seconds,
                                                            std::function<void()> work) {
  return std::make_unique<QtTicket>(seconds, std::move(work));
}

class ManualDevelopClock::ManualTicket : public DevelopClock::Ticket {
 public:
  explicit ManualTicket(std::weak_ptr<Item> item) : item_(std::move(item)) {}
  ~ManualTicket() override {
    if (auto item = item_.lock()) item->cancelled = true;
  }

 private:
  std::weak_ptr<Item> item_;
};

std::unique_ptr<DevelopClock::Ticket> ManualDevelopClock::after(double seconds,
                                                                std::function<void()> work) {
  auto item = std::make_shared<Item>();
  item->due = now_ + std::max(seconds, 0.0);
  item->order = next_++;
  item->work = std::move(work);
  items_.push_back(item);
  return std::make_unique<ManualTicket>(item);
}

void ManualDevelopClock::advance(double seconds) {
  const double end = now_ + std::max(seconds, 0.0);
  for (;;) {
    std::erase_if(items_, [](const auto& item) { return item->cancelled; });
    auto next = std::min_element(items_.begin(), items_.end(), [](const auto& a, const auto& b) {
      return a->due != b->due ? a->due < b->due : a->order < b->order;
    });
    // A hair of tolerance: 0.3 + 0.1 steps must reach an item due at 0.4.
    if (next == items_.end() || (*next)->due > end + 1e-9) break;
    std::shared_ptr<Item> item = *next;
    items_.erase(next);
    now_ = std::max(now_, item->due);
    item->cancelled = true;  // ran: its ticket has nothing left to cancel
    item->work();
  }
  now_ = end;
}

int ManualDevelopClock::pending() const {
  return int(std::count_if(items_.begin(), items_.end(),
                           [](const auto& item) { return !item->cancelled; }));
}
