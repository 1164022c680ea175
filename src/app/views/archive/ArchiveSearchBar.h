#pragma once

#include <QAbstractButton>
#include <QWidget>
#include <functional>

class ArchiveModel;
class MiniSlider;
class QLineEdit;

namespace archivesearch {
class SymbolButton;
}  // namespace archivesearch

// The bar over the archive's centre: the search over every catalogued disk and the size of the
// grid's tiles. It shows whatever the model's query and tile hold, also when the model changes
// them; typing writes the query (the model then searches), and the clear button empties it,
// which drops the results at once.
class ArchiveSearchBar : public QWidget {
  Q_OBJECT

 public:
  explicit ArchiveSearchBar(ArchiveModel& ar, QWidget* parent = nullptr);

  static constexpr int kHeight = 44;
  static constexpr int kBoxHeight = 28;
  static constexpr double kTileStep = 30;

  QLineEdit* field() const { return field_; }
  QAbstractButton* clearButton() const;
  QAbstractButton* minusButton() const;
  QAbstractButton* plusButton() const;
  QWidget* slider() const;
  QWidget* tileGroup() const { return tiles_; }
  QWidget* searchBox() const { return box_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void follow();

  ArchiveModel& ar_;
  QWidget* box_;
  QLineEdit* field_;
  archivesearch::SymbolButton* clear_;
  QWidget* tiles_;
  archivesearch::SymbolButton* minus_;
  MiniSlider* slider_;
  archivesearch::SymbolButton* plus_;
};
