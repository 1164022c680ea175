// Small helpers shared by the sidebar's tests.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QSettings>
#include <QString>
#include <QWidget>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "AppTestSupport.h"
#include "TestPhotos.h"

namespace zuntest {

// The widget as drawn, also kept as sidebar-<name>.png under ZUN_CAPTURAS for a look.
inline QImage sidebarShot(QWidget& widget, const QString& name) {
  const QImage image = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
  zuntest::keepCapture(image, "sidebar-" + name);
  return image;
}

inline bool near(const QColor& a, const QColor& b, int tolerance = 12) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance;
}

// The colour at a point of `child` (its own coordinates) in a grab of `top`.
inline QColor colourIn(const QImage& grabOfTop, QWidget& top, QWidget* child, QPoint at) {
  return grabOfTop.pixelColor(child->mapTo(&top, at));
}

template <typename T>
T* named(QWidget& parent, const QString& name) {
  T* found = parent.findChild<T*>(name);
  EXPECT_NE(found, nullptr) << name.toStdString();
  return found;
}

// Writes one user default before a model starts.
inline void setDefault(const AppHome& home, const QString& key, const QVariant& value) {
  QSettings settings(QString::fromStdString(home.settingsFile().string()), QSettings::IniFormat);
  settings.setValue(key, value);
  settings.sync();
}

// A frame `seconds` after 10:00:00 of one morning, of the body `serial`.
inline TestCr2 frameAt(double seconds, const std::string& serial = "S1") {
  return TestCr2::at(seconds, serial);
}

}  // namespace zuntest
