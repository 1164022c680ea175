# Precompiled headers: the outside headers nearly every file includes are parsed once per
# target instead of once per file. Only outside headers: ours change every day, and a change to
# one would rebuild every file of the target.

set(ZUN_PCH_STD
  <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstdlib> <cstring> <filesystem>
  <functional> <map> <memory> <mutex> <optional> <set> <span> <string> <string_view> <thread>
  <unordered_map> <utility> <vector>
  <nlohmann/json.hpp>)
set(ZUN_PCH_QT
  <QApplication> <QColor> <QImage> <QLabel> <QMouseEvent> <QObject> <QPainter> <QPainterPath>
  <QSettings> <QString> <QWidget>)
set(ZUN_PCH_GTEST <gtest/gtest.h>)
set(ZUN_PCH_QTEST <QTest>)
