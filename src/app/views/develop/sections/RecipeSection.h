#pragma once

#include <QAbstractButton>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "export/ExportRecipe.h"

class AppModel;
class QComboBox;
class QLabel;
class QLineEdit;
class QVBoxLayout;
class ZVButton;
class ZVSlider;
class ZVToggle;

// One size of the editor's size row: its text on a small rounded chip, bright while it is the
// recipe's size.
class RecipeSizeButton : public QAbstractButton {
 public:
  RecipeSizeButton(const QString& text, int64_t maxPixel, QWidget* parent = nullptr);

  int64_t maxPixel() const { return maxPixel_; }
  bool current() const { return current_; }
  void setCurrent(bool current);

  static constexpr int kHeight = 20;
  static constexpr int kPadding = 6;
  static constexpr qreal kRadius = 3;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int64_t maxPixel_;
  bool current_ = false;
};

// The body of the "receta" section: the export recipes with their ticks, the one being
// edited, buttons to add and remove recipes and to open the last SmugMug album, and the
// editor of the selected recipe. It keeps no state: every control reads the model's list and
// writes a changed copy back whole, which the model saves at once (each keystroke of a text
// field is one save).
class RecipeSection : public QWidget {
  Q_OBJECT

 public:
  explicit RecipeSection(AppModel& app, QWidget* parent = nullptr);

  // The sizes offered, in order: "completo" (0), "5K", "4096", "2048", "1200".
  struct Size {
    int64_t maxPixel;
    const char* label;
  };
  static const std::vector<Size>& sizes();

  // The size at the end of a recipe's row: "completo", or the limit and " px".
  static QString rowSizeText(int64_t maxPixel);
  // The placeholder of "Álbum": the session's folder name stands in for an empty album name.
  static QString albumPlaceholder(const QString& folderName);
  // The line under the SmugMug rows: what the upload does when the credentials are there, else
  // why they are not (missing, or readable by others).
  struct CredentialsNote {
    QString text;
    bool warning = false;
  };
  static CredentialsNote credentialsNote();

  static constexpr int kSpacing = 6;
  static constexpr int kRowHeight = 24;
  static constexpr int kRowInset = 8;
  static constexpr int kLabelWidth = 70;
  static constexpr int kFieldHeight = 22;

  // For tests: the widgets as they are now (the rows are made again on every change).
  struct Row {
    QWidget* frame;
    QAbstractButton* check;
    QAbstractButton* select;
    QLabel* name;
    QLabel* size;
  };
  const std::vector<Row>& rows() const { return rows_; }
  ZVButton* addButton() const { return add_; }
  ZVButton* removeButton() const { return remove_; }
  ZVButton* albumButton() const { return album_; }
  QWidget* editor() const { return editor_; }
  QLineEdit* nameField() const { return name_; }
  QComboBox* destinationPicker() const { return destination_; }
  const std::vector<RecipeSizeButton*>& sizeButtons() const { return sizeButtons_; }
  ZVSlider* qualitySlider() const { return quality_; }
  QWidget* smugRows() const { return smugRows_; }
  QLineEdit* smugFolderField() const { return smugFolder_; }
  QLineEdit* smugAlbumField() const { return smugAlbum_; }
  QLabel* credentialsLabel() const { return credentials_; }
  QWidget* diskRows() const { return diskRows_; }
  QLineEdit* subfolderField() const { return subfolder_; }
  QLineEdit* suffixField() const { return suffix_; }
  ZVToggle* metadataToggle() const { return metadata_; }
  ZVToggle* peopleToggle() const { return people_; }

 private:
  void refresh();
  void rebuildRows();
  QWidget* recipeRow(const ZunCore::ExportRecipe& recipe, bool selected);
  QWidget* buildEditor();
  QLineEdit* textRow(QVBoxLayout* column, const QString& label, const QString& placeholder,
                     std::string ZunCore::ExportRecipe::*field);
  // The selected recipe, when the selection names one of the list (the first with that id).
  const ZunCore::ExportRecipe* selected() const;
  // Changes the selected recipe in a copy of the list and hands the whole list back.
  void writeSelected(const std::function<void(ZunCore::ExportRecipe&)>& change);
  void addRecipe();
  void removeSelected();

  AppModel& app_;
  QVBoxLayout* rowsColumn_ = nullptr;
  std::vector<Row> rows_;
  ZVButton* add_ = nullptr;
  ZVButton* remove_ = nullptr;
  ZVButton* album_ = nullptr;
  QWidget* editor_ = nullptr;
  QLineEdit* name_ = nullptr;
  QComboBox* destination_ = nullptr;
  std::vector<RecipeSizeButton*> sizeButtons_;
  ZVSlider* quality_ = nullptr;
  QWidget* smugRows_ = nullptr;
  QLineEdit* smugFolder_ = nullptr;
  QLineEdit* smugAlbum_ = nullptr;
  QLabel* credentials_ = nullptr;
  QWidget* diskRows_ = nullptr;
  QLineEdit* subfolder_ = nullptr;
  QLineEdit* suffix_ = nullptr;
  ZVToggle* metadata_ = nullptr;
  ZVToggle* people_ = nullptr;
};
