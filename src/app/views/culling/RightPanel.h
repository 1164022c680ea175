#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace ZunCore {
struct CatalogImage;
}

class AppModel;
class QAbstractButton;
class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;
class SectionTitle;
class Stars;
class ZVButton;
class ZVToggle;

// The photo inspector, the right column of the culling screens: what is known about the
// current photo, its marks, the clock of its camera against a reference photo and two view
// switches. It keeps nothing but the text typed into the keyword field; every control calls
// the model's own operations, so a mark set here reaches every target like the same key.
//
// Its parts carry object names for tests and tours: "header", "empty", "details", "name";
// the value of each fact row "camera", "lens", "shot", "time", "size", "people", "faces",
// "burst", "af" (its row is the value's parent); "stars", "dot-Red" … "dot-Purple",
// "flag-pick", "flag-reject", "flag-group", "keywords"; "reference", "markReference",
// "syncToReference", "explanation"; "showAF", "zoom11". Dots and flags are checked while
// they show the current photo's mark.
class RightPanel : public QWidget {
  Q_OBJECT

 public:
  explicit RightPanel(AppModel& model, QWidget* parent = nullptr);

  static constexpr int kPadding = 12;
  static constexpr int kLabelWidth = 52;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* buildInformation();
  QWidget* buildMarks();
  QWidget* buildClock();
  QWidget* buildView();
  QLabel* addFact(QVBoxLayout* block, const QString& label, const char* name);

  void refresh();
  void setHeader(const QString& title, const QString& trailing);
  // Puts the current photo's keywords into the field: when the panel comes on screen, whenever
  // another photo becomes current, and when the photo's keywords change while the field still
  // holds what it was filled with (never over what is being typed or was typed).
  void fillKeywords();
  bool keywordsFollow(const ZunCore::CatalogImage& image) const;
  void applyKeywords();

  AppModel& model_;
  QScrollArea* scroll_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  SectionTitle* header_ = nullptr;
  QLabel* empty_ = nullptr;
  QWidget* details_ = nullptr;

  QLabel* name_ = nullptr;
  std::map<std::string, QLabel*> facts_;
  Stars* stars_ = nullptr;
  std::map<std::string, QAbstractButton*> dots_;
  QAbstractButton* pickFlag_ = nullptr;
  QAbstractButton* rejectFlag_ = nullptr;
  QAbstractButton* groupFlag_ = nullptr;
  QLineEdit* keywords_ = nullptr;
  QLabel* reference_ = nullptr;
  ZVButton* syncButton_ = nullptr;
  ZVToggle* showAF_ = nullptr;
  ZVToggle* zoom11_ = nullptr;

  // The photo (id and path) whose keywords the field was last filled from; absent before the
  // first fill.
  struct Shown {
    std::optional<int64_t> id;
    std::string path;
    bool operator==(const Shown&) const = default;
  };
  std::optional<Shown> keywordsOf_;
  // The text the field was last filled with.
  QString filledWith_;
  bool culling_ = true;
};
