#pragma once

#include <QLayout>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <optional>
#include <vector>

// Items left to right at their ideal sizes, a new row whenever the next item would pass the
// right edge; `spacing` apart within a row and between rows. An item wider than the width
// sits alone in its row and overflows it. Its width is always the whole width it is offered
// (400 when none is offered); its height follows from that width.
class FlowLayout : public QLayout {
  Q_OBJECT

 public:
  explicit FlowLayout(double spacing = 6, QWidget* parent = nullptr);
  ~FlowLayout() override;

  // The rules themselves, over the items' ideal sizes.
  static QSizeF sizeThatFits(const std::vector<QSizeF>& items, std::optional<double> width,
                             double spacing);
  // The top-left corner of each item in `bounds`.
  static std::vector<QPointF> place(const std::vector<QSizeF>& items, const QRectF& bounds,
                                    double spacing);

  static constexpr double kNoProposal = 400;

  double flowSpacing() const { return spacing_; }

  void addItem(QLayoutItem* item) override;
  int count() const override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;

 private:
  std::vector<QSizeF> idealSizes() const;

  double spacing_;
  QList<QLayoutItem*> items_;
};
