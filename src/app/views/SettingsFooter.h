#pragma once

#include <QAbstractButton>
#include <QString>
#include <QWidget>

class AppModel;

// A footer button: its label centred on a rounded fill that is also its click target. The
// large kind carries the mode's operations, the small one copy and paste. Disabled, it shows
// dimmed.
class SettingsFooterButton : public QAbstractButton {
  Q_OBJECT

 public:
  enum class Kind { large, small };
  SettingsFooterButton(const QString& text, Kind kind, QWidget* parent = nullptr);

  Kind kind() const { return kind_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  static constexpr int kLargeHeight = 30;
  static constexpr int kSmallHeight = 22;
  static constexpr qreal kDisabledOpacity = 0.45;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  Kind kind_;
};

// The strip under the right column: copy and paste of develop settings always, sync of the
// selection while culling, the previous photo's settings and a reset while developing. It
// holds no state: every change of what it reads sets it again from the model.
class SettingsFooter : public QWidget {
  Q_OBJECT

 public:
  explicit SettingsFooter(AppModel& app, QWidget* parent = nullptr);

  SettingsFooterButton* previousButton() const { return previous_; }
  SettingsFooterButton* resetButton() const { return reset_; }
  SettingsFooterButton* syncButton() const { return sync_; }
  SettingsFooterButton* copyButton() const { return copy_; }
  SettingsFooterButton* pasteButton() const { return paste_; }

  static QString syncTitle(int64_t selected);

  static constexpr int kSpacing = 6;
  static constexpr int kSidePadding = 10;
  static constexpr int kBottomPadding = 8;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void follow();

  AppModel& app_;
  SettingsFooterButton* previous_ = nullptr;
  SettingsFooterButton* reset_ = nullptr;
  SettingsFooterButton* sync_ = nullptr;
  SettingsFooterButton* copy_ = nullptr;
  SettingsFooterButton* paste_ = nullptr;
};
