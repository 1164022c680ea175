#pragma once

#include <QWidget>

class AppModel;
class QLabel;
class ZVButton;

// What the centre of the window shows while no session is open: a title, one line of
// instruction and the button that asks for a session folder. It fills the space it is given
// on the iron-grey canvas, its content centred.
class EmptyState : public QWidget {
  Q_OBJECT

 public:
  explicit EmptyState(AppModel& model, QWidget* parent = nullptr);

  static constexpr int kSpacing = 16;

  QLabel* titleLabel() const { return title_; }
  QLabel* messageLabel() const { return message_; }
  ZVButton* openButton() const { return open_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  AppModel& model_;
  QLabel* title_;
  QLabel* message_;
  ZVButton* open_;
};
