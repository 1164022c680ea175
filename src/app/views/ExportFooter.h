#pragma once

#include <QAbstractButton>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <vector>

#include "export/ExportRecipe.h"

class AppModel;
class QLabel;
class QVBoxLayout;
class ZVButton;

// The export button: the share symbol and its text on a rounded fill the width of the column.
// Disabled, it shows dimmed and ignores clicks.
class ExportFooterButton : public QAbstractButton {
  Q_OBJECT

 public:
  explicit ExportFooterButton(QWidget* parent = nullptr);

  static constexpr int kHeight = 30;
  static constexpr qreal kRadius = 5;
  static constexpr int kSymbolSide = 12;
  static constexpr int kSpacing = 6;
  static constexpr qreal kDisabledOpacity = 0.45;

  // The opacity it is drawn at now.
  qreal opacity() const { return isEnabled() ? 1.0 : kDisabledOpacity; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;
};

// One line of the recipe list, cut with an ellipsis where the column ends.
class ExportFooterLine : public QWidget {
 public:
  ExportFooterLine(const QString& text, QWidget* parent = nullptr);
  const QString& text() const { return text_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
};

// The foot of the left column: one button that exports the targets with the active recipes,
// and under it where each active recipe sends the photos. It holds no state: every change of
// what it reads sets it again from the model. The button runs the export the window's key
// map runs (the model's exportSelected hook), so both always do the same.
class ExportFooter : public QWidget {
  Q_OBJECT

 public:
  explicit ExportFooter(AppModel& app, QWidget* parent = nullptr);

  // "Exportar esta foto" for fewer than two targets, else "Exportar N fotos".
  static QString buttonText(int64_t targets);
  // "→ SmugMug · album" (the session's folder name for an empty album) or "→ Disco · name",
  // the destination said once: a recipe whose name starts with it ("Disco · completo") is
  // "→ Disco · completo".
  static QString recipeLine(const ZunCore::ExportRecipe& recipe, const QString& folderName);
  // The lines of the active recipes, in list order; "Sin recetas activas" without any.
  static std::vector<QString> recipeLines(const std::vector<ZunCore::ExportRecipe>& recipes,
                                          const QString& folderName);

  ExportFooterButton* exportButton() const { return button_; }
  ZVButton* albumButton() const { return album_; }
  // The texts of the recipe list as shown.
  std::vector<QString> lineTexts() const;

  static constexpr int kSpacing = 5;
  static constexpr int kButtonPadding = 10;
  static constexpr int kButtonTop = 2;
  static constexpr int kListPadding = 12;
  static constexpr int kListBottom = 8;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void follow();

  AppModel& app_;
  ExportFooterButton* button_ = nullptr;
  QVBoxLayout* list_ = nullptr;
  std::vector<ExportFooterLine*> lines_;
  ZVButton* album_ = nullptr;
};
