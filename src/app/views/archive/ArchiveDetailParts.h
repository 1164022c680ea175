#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QTextEdit>
#include <QWidget>

// The pieces the archive's detail column is built of. Every text in them wraps to the width
// of the column, breaking inside a word when a word (a path, a file name without spaces) is
// longer than a line: nothing in the column ever asks for more width than it is given.
namespace ArchiveDetailParts {

// A text that wraps to its width, painted in one font and colour, with an optional symbol of
// the detail's own before its first line. `maxLines` above 0 ends the last line in "…".
class WrapText : public QWidget {
 public:
  WrapText(const QString& text, const QFont& font, const QColor& colour, QWidget* parent = nullptr);

  const QString& text() const { return text_; }
  void setText(const QString& text);
  const QColor& colour() const { return colour_; }
  const QString& symbol() const { return symbol_; }
  void setSymbol(const QString& name);
  void setMaxLines(int lines);
  // The lines at the present width, as they are drawn (the cut of `maxLines` aside).
  QStringList shownLines() const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int symbolRoom() const;

  QString text_;
  QColor colour_;
  QString symbol_;
  int maxLines_ = 0;
};

// The value of a label-and-value row: wraps like WrapText and can be selected and copied
// whole (a path copies without any break the wrapping put in it).
class ValueText : public QTextEdit {
 public:
  ValueText(const QString& text, const QFont& font, const QColor& colour,
            QWidget* parent = nullptr);

  const QString& text() const { return text_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  // The wheel scrolls the column, never this text (nor zooms it).
  void wheelEvent(QWheelEvent* event) override;

 private:
  QString text_;
};

// The dark box a file's or folder's thumbnail shows in, 200 px high, the image fitted inside.
class ThumbBox : public QWidget {
 public:
  static constexpr int kHeight = 200;

  explicit ThumbBox(QWidget* parent = nullptr);

  const QImage& image() const { return image_; }
  void setImage(const QImage& image);

  QSize sizeHint() const override { return {0, kHeight}; }
  QSize minimumSizeHint() const override { return {0, kHeight}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage image_;
};

// A button as wide as its column: a symbol and a label centred on a rounded fill. A disabled
// one is drawn at 40 % opacity when `dims` is set.
class WideButton : public QAbstractButton {
 public:
  struct Look {
    QString symbol;
    qreal symbolSize = 12;
    QFont font;
    QColor ink;
    QColor fill;
    int height = 30;
    qreal radius = 5;
    bool dims = true;
  };

  WideButton(const QString& text, Look look, QWidget* parent = nullptr);

  const Look& look() const { return look_; }
  void setLook(Look look);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  static constexpr qreal kDisabledOpacity = 0.4;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Look look_;
};

// Draws one of the detail's symbols in `box`: the disk ones ("externaldrive.badge.xmark",
// "externaldrive.fill.badge.checkmark") are drawn here, any other name by the panels' kit.
void drawSymbol(QPainter& p, const QString& name, const QRectF& box, const QColor& colour);

}  // namespace ArchiveDetailParts
