#pragma once

#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QTimer;

// The delayed work of the develop screen (saves, history steps, full-size renders, the end of
// a scroll): each item runs once on the GUI thread after its delay unless it is cancelled
// first. The model asks a clock for them, so tests step time instead of waiting for it.
class DevelopClock {
 public:
  // A scheduled item; dropping the ticket cancels the item if it has not run.
  class Ticket {
   public:
    virtual ~Ticket() = default;
  };

  virtual ~DevelopClock() = default;
  // Runs `work` on the GUI thread `seconds` from now, unless the ticket goes first.
  virtual std::unique_ptr<Ticket> after(double seconds, std::function<void()> work) = 0;
};

// Single-shot QTimers: the application's clock.
class QtDevelopClock : public DevelopClock {
 public:
  std::unique_ptr<Ticket> after(double seconds, std::function<void()> work) override;
};

// Time that moves only when told: items run in the order they fall due, each seeing the
// clock at its own due time, so one that schedules another sees it run in the same advance
// when that falls due too.
class ManualDevelopClock : public DevelopClock {
 public:
  std::unique_ptr<Ticket> after(double seconds, std::function<void()> work) override;

  // Moves time on by `seconds`, running every item that falls due on the way.
  void advance(double seconds);
  double now() const { return now_; }
  // Items scheduled and neither run nor cancelled.
  int pending() const;

 private:
  struct Item {
    double due = 0;
    int64_t order = 0;
    std::function<void()> work;
    bool cancelled = false;
  };
  class ManualTicket;

  double now_ = 0;
  int64_t next_ = 0;
  std::vector<std::shared_ptr<Item>> items_;
};
