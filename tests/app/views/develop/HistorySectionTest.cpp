// The "historial" section: the history's rows newest first, their inks by step, the click that
// jumps, and the frame that scrolls past eight rows.
#include <gtest/gtest.h>

#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "AppTestSupport.h"
#include "develop/DevelopTestSupport.h"
#include "theme/ZV.h"
#include "views/develop/sections/HistorySection.h"

using namespace zuntest;
using Step = HistoryList::Step;

namespace {

std::vector<ZunCore::HistoryEntry> historyOfSteps(int n) {
  std::vector<ZunCore::HistoryEntry> out;
  for (int i = 0; i < n; ++i) {
    ZunCore::Edit e;
    e.exposure = i * 0.1;
    out.push_back(ZunCore::HistoryEntry{"Paso " + std::to_string(i + 1), e, "", double(i)});
  }
  return out;
}

// A photo opened on a desk without an engine, with a stored history of `n` steps at its last.
struct HistorySectionDesk {
  DevelopDesk desk{false};
  ZunCore::CatalogImage photo = desk.dng("IMG_0001.DNG", 64, 48);

  explicit HistorySectionDesk(int n) {
    desk.catalog->saveHistory(photo.path, historyOfSteps(n), n - 1);
    desk.model->open(photo, desk.catalog);
  }
  DevelopModel& model() { return *desk.model; }
};

std::vector<std::pair<std::string, Step>> rowsSeen(const HistoryList& list) {
  std::vector<std::pair<std::string, Step>> out;
  for (const auto& row : list.rows()) out.emplace_back(row.label.toStdString(), row.step);
  return out;
}

}  // namespace

TEST(HistorySection, TwoUndosOfFiveHighlightTheThirdRowFromTheTop) {
  HistorySectionDesk h(5);
  HistorySection section(h.model());
  section.resize(280, 200);
  section.show();
  h.model().undo();
  h.model().undo();
  ASSERT_EQ(h.model().historyIndex(), 2);
  QApplication::processEvents();

  const std::vector<std::pair<std::string, Step>> expected{{"Paso 5", Step::undone},
                                                           {"Paso 4", Step::undone},
                                                           {"Paso 3", Step::current},
                                                           {"Paso 2", Step::done},
                                                           {"Paso 1", Step::done}};
  EXPECT_EQ(rowsSeen(*section.list()), expected);
  EXPECT_EQ(HistoryList::inkOf(Step::undone), ZV::inkFaint());
  EXPECT_EQ(HistoryList::inkOf(Step::current), ZV::inkStrong());
  EXPECT_EQ(HistoryList::inkOf(Step::done), ZV::ink());
  EXPECT_EQ(section.scrollArea()->height(), 5 * HistoryList::kRowHeight);
  EXPECT_EQ(section.list()->width(), section.width());

  // What is drawn: the highlighted row and its accent dot, nothing of the kind elsewhere.
  const QImage shot = section.list()->grab().toImage();
  zuntest::keepCapture(section.grab(), "history-section");
  const QRect third = section.list()->rowRect(2);
  const QImage scaled = shot.scaled(section.list()->size());
  EXPECT_EQ(QColor(scaled.pixel(third.left() + 2, third.top() + 2)), ZV::surface3());
  EXPECT_EQ(QColor(scaled.pixel(third.right() - HistoryList::kPadding - HistoryList::kDot / 2,
                                third.center().y())),
            ZV::accent());
  const QRect first = section.list()->rowRect(0);
  EXPECT_NE(QColor(scaled.pixel(first.left() + 2, first.top() + 2)), ZV::surface3());

  // A faint row goes forward to its step, a row below the highlight back to its own.
  QTest::mouseClick(section.list(), Qt::LeftButton, {}, section.list()->rowRect(0).center());
  EXPECT_EQ(h.model().historyIndex(), 4);
  EXPECT_EQ(h.model().edit().exposure, 0.4);
  QTest::mouseClick(section.list(), Qt::LeftButton, {}, section.list()->rowRect(4).center());
  EXPECT_EQ(h.model().historyIndex(), 0);
  EXPECT_EQ(rowsSeen(*section.list()).back(), std::make_pair(std::string("Paso 1"), Step::current));
}

TEST(HistorySection, MoreThanEightRowsScrollInsideTheFrame) {
  HistorySectionDesk h(12);
  HistorySection section(h.model());
  section.resize(280, 400);
  section.show();
  QApplication::processEvents();
  EXPECT_EQ(section.scrollArea()->height(), HistorySection::kMaxHeight);
  EXPECT_EQ(section.list()->height(), 12 * HistoryList::kRowHeight);
  QScrollBar* bar = section.scrollArea()->verticalScrollBar();
  EXPECT_EQ(bar->maximum(), 12 * HistoryList::kRowHeight - HistorySection::kMaxHeight);
  ASSERT_EQ(section.list()->rows().size(), 12u);
  EXPECT_EQ(section.list()->rows().front().label, "Paso 12");
  EXPECT_EQ(section.list()->rows().back().label, "Paso 1");

  // A history of one: one highlighted row.
  const auto one = HistoryList::rowsOf({"Original"}, 0);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].step, Step::current);
}
