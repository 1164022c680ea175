#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <vector>

class ArchiveModel;
class ArchiveGridArea;
class QAbstractButton;
class QHBoxLayout;

// The archive's centre: a one-line header saying where the photographer is (the crumbs of
// the folder shown, or what was searched, with counts), the model's last message and the
// size of the tiles; under it the folder of the disk shown, or the search results, as tiles.
class ArchiveGrid : public QWidget {
  Q_OBJECT

 public:
  explicit ArchiveGrid(ArchiveModel& ar, QWidget* parent = nullptr);

  static constexpr int kHeaderHeight = 32;
  static constexpr int kHeaderPadding = 12;
  static constexpr int kHeaderSpacing = 4;
  static constexpr double kTileStep = 30;

  // One snippet of text of the header: shortened to the room it gets, one line, the whole of it
  // in its tooltip then; a crumb runs its action when clicked.
  class Snippet : public QWidget {
   public:
    Snippet(const QString& text, const QFont& font, const QColor& colour, Qt::TextElideMode elide,
            int minimum, QWidget* parent);
    const QString& text() const { return text_; }
    void setText(const QString& text);
    const QColor& colour() const { return colour_; }
    void setAlignment(Qt::Alignment alignment) { alignment_ = alignment; }
    // Whether it is shown shortened now.
    bool elided() const;
    // Its tooltip: the whole text while it is shortened, else nothing. It is kept as the
    // widget's tooltip, as the other status lines keep theirs.
    QString help() const { return elided() ? text_ : QString(); }
    std::function<void()> action;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

   protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

   private:
    void followTip();

    QString text_;
    QFont font_;
    QColor colour_;
    Qt::TextElideMode elide_;
    int minimum_;
    Qt::Alignment alignment_ = Qt::AlignLeft;
  };

  // The header's count of a folder: "· " and the folders and files it holds, each left out
  // when there is none ("· 1 carpeta, 3 archivos"); an empty folder or disk holds "· 0 archivos".
  static QString countText(int64_t folders, int64_t files);

  ArchiveGridArea* area() const { return area_; }
  QWidget* header() const { return header_; }
  // The header's texts left to right, chevrons left out, the message last when there is one.
  QStringList headerTexts() const;
  // The crumbs: the disk, then each folder of the path.
  std::vector<Snippet*> crumbs() const;
  const Snippet* message() const { return message_; }

 private:
  void rebuildHeader();
  void addSnippet(const QString& text, const QFont& font, const QColor& colour,
                  Qt::TextElideMode elide, int minimum, const QString& name = {},
                  std::function<void()> action = {});

  ArchiveModel& ar_;
  QWidget* header_;
  QWidget* place_;  // the crumbs or the search title, and the counts
  QHBoxLayout* placeLayout_;
  Snippet* message_;
  ArchiveGridArea* area_;
  bool headerPending_ = false;
};
