#pragma once

#include <QDialog>
#include <QString>
#include <filesystem>
#include <optional>

class AppModel;
class QAbstractButton;
class QLabel;
class QLineEdit;
class QStackedWidget;

// The first-run sheet, 620 × 520, window-modal over the main window: a short tour of the
// program, the photographer's default IPTC data and the root folder, on three pages. Nothing
// is stored before "Empezar" on the last page, which is the only way on: then the defaults,
// the open session's IPTC, the root folder and "onboarded" are written, and the model's
// showWelcome goes false. Escape does nothing; closing the sheet's window closes the main
// window with it, as quitting would, and the sheet comes back at the next start.
class WelcomeView : public QDialog {
  Q_OBJECT

 public:
  // Takes the stored IPTC defaults and the model's root folder at once.
  explicit WelcomeView(AppModel& model, QWidget* parent = nullptr);

  static constexpr int kWidth = 620;
  static constexpr int kHeight = 520;
  static constexpr int kPages = 3;

  int page() const { return page_; }
  const std::optional<std::filesystem::path>& folder() const { return folder_; }

  // Runs the folder panel; a choice becomes the folder, a cancel changes nothing.
  void choose();
  // Stores everything and ends onboarding.
  void finish();

  // The pieces, for the main window and the tests.
  QLabel* titleLabel() const { return title_; }
  QLabel* subtitleLabel() const { return subtitle_; }
  QLabel* counterLabel() const { return counter_; }
  QStackedWidget* pages() const { return pages_; }
  QLineEdit* nameField() const { return name_; }
  QLineEdit* copyrightField() const { return copyright_; }
  QLineEdit* cityField() const { return city_; }
  QLineEdit* countryField() const { return country_; }
  QAbstractButton* backButton() const { return back_; }
  QAbstractButton* nextButton() const { return next_; }
  QAbstractButton* startButton() const { return start_; }
  QAbstractButton* chooseButton() const { return choose_; }
  // The folder box's text: the path, or "Sin elegir".
  QLabel* folderLabel() const { return folderText_; }

 public slots:
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  QWidget* header();
  QWidget* footer();
  QWidget* tourPage();
  QWidget* formPage();
  QWidget* folderPage();
  QWidget* field(const QString& label, QLineEdit*& edit, const QString& placeholder);
  void setPage(int page);
  void follow();
  void updateNext();
  void showFolder();

  AppModel& model_;
  int page_ = 0;
  std::optional<std::filesystem::path> folder_;
  bool finished_ = false;

  QLabel* title_ = nullptr;
  QLabel* subtitle_ = nullptr;
  QLabel* counter_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  QLineEdit* name_ = nullptr;
  QLineEdit* copyright_ = nullptr;
  QLineEdit* city_ = nullptr;
  QLineEdit* country_ = nullptr;
  QAbstractButton* back_ = nullptr;
  QAbstractButton* next_ = nullptr;
  QAbstractButton* start_ = nullptr;
  QAbstractButton* choose_ = nullptr;
  QLabel* folderText_ = nullptr;
};
