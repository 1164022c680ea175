#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <vector>

#include "edit/Edit.h"
#include "harmony/Harmony.h"

class DevelopModel;
class HarmonyWheel;
class QLabel;
class QScrollArea;
class QTimer;
class QVBoxLayout;
class ZVSlider;

// A button of the harmony panel: its text (or symbol) on a rounded fill, inset left and right,
// a fixed height; no bezel. Its colours are set by the panel from the model.
class HarmonyButton : public QAbstractButton {
  Q_OBJECT

 public:
  HarmonyButton(const QString& text, const QFont& font, double inset, double height, double radius,
                QWidget* parent = nullptr);
  // A square button showing a symbol of the kit instead of text.
  static HarmonyButton* symbol(const QString& name, double side, double symbolSize, double radius,
                               QWidget* parent = nullptr);

  void setColours(const QColor& text, const QColor& fill);
  void setSymbol(const QString& name);
  const QColor& textColour() const { return text_; }
  const QColor& fillColour() const { return fill_; }
  const QString& symbolName() const { return symbol_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double inset_;
  double height_;
  double radius_;
  double symbolSize_ = 0;
  QString symbol_;
  QColor text_;
  QColor fill_;
};

// One analysed colour of the panel: its number, a chip, its name and hue, what the assistant
// proposes for it, its share and its lock.
class HarmonyRow : public QWidget {
  Q_OBJECT

 public:
  HarmonyRow(DevelopModel& dev, QWidget* parent = nullptr);

  void setMove(int index, const ZunCore::Harmony::Move& move, bool locked);
  int index() const { return index_; }
  const ZunCore::Harmony::Move& move() const { return move_; }
  HarmonyButton* lockButton() const { return lock_; }

  // The row's texts, as drawn.
  static QString nameText(const ZunCore::Harmony::Swatch& swatch);
  static QString hueText(double hue);
  static QString shareText(double share);
  static QString actionText(const ZunCore::Harmony::Move& move);
  static QColor actionColour(ZunCore::Harmony::Action::Kind kind);

  static constexpr int kHeight = 56;

  // Where the name and the hue go in the row as it is now: the hue always whole beside the
  // name, which gives way to it and ends in "…" in a narrow panel.
  struct Title {
    QString name;  // as drawn
    QRectF nameRect, hueRect;
  };
  Title title() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The name, the hue and the action start right of the number and the chip, and end short of
  // the share; the hue sits this far right of the name.
  static constexpr double kTextLeft = 12 + 16 + 12 + 34 + 12;
  static constexpr double kHueGap = 8;
  double shareRight() const;
  double textColumn() const;
  double textTop() const;

  DevelopModel& dev_;
  int index_ = 1;
  ZunCore::Harmony::Move move_;
  HarmonyButton* lock_;
};

// The colour-harmony panel over the photo: the reading of the photo's colours, the wheel,
// one row per colour, the scheme chooser and the correction. It keeps nothing of its own:
// everything it shows is the develop model's, and every control calls the model.
class HarmonyOverlay : public QWidget {
  Q_OBJECT

 public:
  explicit HarmonyOverlay(DevelopModel& dev, QWidget* parent = nullptr);

  // What the panel shows: the model's published harmony state and settings.
  struct State {
    ZunCore::Harmony::Analysis analysis;
    ZunCore::Harmony::Fit fit;
    std::vector<ZunCore::Harmony::Move> moves;
    bool busy = false;
    ZunCore::Edit edit;
  };
  static State stateOf(const DevelopModel& dev);
  // Shows `state` until the model next changes: for drawing the panel of values computed
  // elsewhere, as the benchmark does.
  void showState(const State& state);

  // Whether some move changes the photo: a turn or a mute.
  static bool hasProposal(const std::vector<ZunCore::Harmony::Move>& moves);
  // The note beside the disabled apply button. Colours can lie outside the scheme and still
  // get no correction (a main colour, a locked one, the skin): the note then says they stay as
  // they are and why, in the rows' own words, rather than that nothing needs correcting.
  static QString noProposalNote(const std::vector<ZunCore::Harmony::Move>& moves);
  // The line under the scheme buttons for the chosen scheme and the fit.
  static QString explanation(ZunCore::Harmony::Scheme chosen, const ZunCore::Harmony::Fit& fit);
  // The scheme the settings name, automatic for a text that names none.
  static ZunCore::Harmony::Scheme chosenScheme(const std::string& raw);

  static inline const QString kNothingToCorrect =
      QString::fromUtf8("Armonía: no hay nada para corregir en esta foto");

  // What tests and the screen read back.
  QLabel* title() const { return title_; }
  QLabel* detail() const { return detail_; }
  QLabel* explanationLabel() const { return explanation_; }
  HarmonyWheel* wheel() const { return wheel_; }
  const std::vector<HarmonyRow*>& rows() const { return rows_; }
  const std::vector<HarmonyButton*>& schemeButtons() const { return schemeButtons_; }
  HarmonyButton* applyButton() const { return apply_; }
  HarmonyButton* removeButton() const { return remove_; }
  QLabel* correctionNote() const { return note_; }
  ZVSlider* amountSlider() const { return amount_; }
  HarmonyButton* closeButton() const { return close_; }
  bool busyShown() const;
  QScrollArea* scrollArea() const { return scroll_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();

  DevelopModel& dev_;
  QScrollArea* scroll_;
  QWidget* busy_;
  QTimer* spin_;
  double phase_ = 0;
  HarmonyButton* close_;
  QLabel* title_;
  QLabel* detail_;
  HarmonyWheel* wheel_;
  QWidget* rowsBox_;
  QVBoxLayout* rowsLayout_;
  std::vector<HarmonyRow*> rows_;
  std::vector<HarmonyButton*> schemeButtons_;
  QLabel* explanation_;
  HarmonyButton* apply_;
  HarmonyButton* remove_;
  QLabel* note_;
  ZVSlider* amount_;
};
