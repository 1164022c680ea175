#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QRect>
#include <QSize>

class AppModel;
class ContentView;
class QAction;
class WelcomeView;

// The one main window: "Zunvera", 1440 × 900 the first time (centred on the screen), never
// smaller than 1100 × 700, its frame kept under "ZunveraMain" in the user defaults between
// runs, the root view inside and the File menu's commands. Closing it ends the program, and
// so does the menu's "Salir", by closing it. While the model's showWelcome holds and the
// window is on screen, the welcome sheet is open over it.
class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(AppModel& model, QWidget* parent = nullptr);

  static constexpr int kWidth = 1440;
  static constexpr int kHeight = 900;
  static constexpr int kMinWidth = 1100;
  static constexpr int kMinHeight = 700;
  // The user-defaults key of the window's frame.
  static constexpr const char* kFrameKey = "ZunveraMain";

  ContentView* content() const { return content_; }
  // The welcome sheet while it is open; null otherwise.
  WelcomeView* welcome() const;
  QMenu* fileMenu() const { return fileMenu_; }

  // The program's look on every platform style: Fusion with the dark theme's colours.
  static void applyTheme();
  // Qt's own texts (the file dialogs, the standard buttons) in Spanish, from the system's Qt
  // translations; false when they are not installed, and Qt speaks English.
  static bool applySpanish();

  // Stores the frame now (it is also stored when the window closes).
  void saveFrame() const;
  // A frame kept on another screen, brought inside `room` (a screen's available area): no
  // larger than it, no smaller than `least`, moved in whole. A room smaller than `least`
  // leaves the frame as it was.
  static QRect fittedFrame(const QRect& frame, const QRect& room, const QSize& least);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void buildFileMenu();
  // Opens or closes the welcome sheet as the model's showWelcome says.
  void presentWelcome();
  bool restoreFrame();

  AppModel& model_;
  ContentView* content_;
  QMenu* fileMenu_ = nullptr;
  QPointer<WelcomeView> welcome_;
};
