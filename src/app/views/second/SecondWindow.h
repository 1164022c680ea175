#pragma once

#include <QList>
#include <QRect>
#include <QWidget>
#include <optional>

class AppModel;
class QScreen;
class SecondScreenView;

// The window of the second screen. Two forms: on a display of its own it is borderless, stays
// above every other window and covers that display exactly; with one display it is an
// ordinary window titled "Zunvera · segunda pantalla" whose frame is kept under
// "ZunveraSecond" in the user defaults. Either way it shows SecondScreenView on black, never
// keeps the program running by itself, and does not take the keyboard when it appears.
// AppModel::toggleSecondScreen makes and ends it; closing it tells the model through `closed`.
class SecondWindow : public QWidget {
  Q_OBJECT

 public:
  enum class Form { borderless, titled };

  // `screen`: the display the borderless form covers, or the main display of the titled form
  // (whose scale and width choose the decode size; none: 2 and 1500 points).
  SecondWindow(AppModel& model, Form form, QScreen* screen, QWidget* parent = nullptr);
  ~SecondWindow() override;

  static constexpr const char* kTitle = "Zunvera · segunda pantalla";
  // The user-defaults key of the titled form's frame.
  static constexpr const char* kFrameKey = "ZunveraSecond";
  // The titled form's first frame: (80, 80), 960 × 640.
  static constexpr QRect kFirstFrame{80, 80, 960, 640};

  // Where the second screen goes among `screens` (the system's order) when the main window
  // is on `mainScreen` (none without a visible main window): the first display that is not
  // the main window's, the second one when every display is. None with fewer than two
  // displays: the titled form then opens on the one there is.
  static std::optional<int> targetIndex(const QList<QScreen*>& screens, const QScreen* mainScreen);
  // The long side the photo is decoded to for a display `width` points wide at `scale` device
  // pixels per point: 4096 beyond 2600 device pixels, else 2048.
  static int maxPixelFor(double width, double scale);

  Form form() const { return form_; }
  int maxPixel() const { return maxPixel_; }
  SecondScreenView* view() const { return view_; }

 signals:
  // The window is closing, by the toggle or by its close button.
  void closed();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The titled form's frame into the user defaults, as the photographer left it.
  void saveFrame();

  AppModel& model_;
  Form form_;
  int maxPixel_ = 2048;
  SecondScreenView* view_ = nullptr;
  bool closing_ = false;
};
