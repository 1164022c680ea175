#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

#include "catalog/Face.h"

class AppModel;
class QLineEdit;
class ZVButton;

// The known people of a session as buttons, three to a row, in the order given; a click
// hands the person to `pick`. Each button's object name is "persona-" and the person's id.
class FlowPeople : public QWidget {
  Q_OBJECT

 public:
  FlowPeople(const std::vector<ZunCore::Person>& people,
             std::function<void(const ZunCore::Person&)> pick, QWidget* parent = nullptr);

  static constexpr int kPerRow = 3;
  static constexpr int kSpacing = 4;

  // The buttons row by row, as laid out.
  const std::vector<std::vector<ZVButton*>>& rows() const { return rows_; }

 private:
  std::vector<std::vector<ZVButton*>> rows_;
};

// What the photographer decides about one face: a name typed or picked, the machine's guess
// confirmed, the face rejected, or an earlier decision withdrawn. Every action goes through
// the model's face operations and then closes the popover through `done`.
//
// The name field is shared with the overlay that opened it (`typed`), so the overlay fills
// it with the face's current name before opening. Object names for tests: "nombre",
// "confirmar", "noEsNadie", "quitarDecision", "detalle"; the people are a FlowPeople.
class FaceNamer : public QWidget {
  Q_OBJECT

 public:
  FaceNamer(AppModel& model, ZunCore::Face face, QString* typed, std::function<void()> done,
            QWidget* parent = nullptr);

  static constexpr int kPadding = 12;
  static constexpr int kSpacing = 8;
  static constexpr int kButtonSpacing = 6;
  static constexpr int kFieldWidth = 200;

  // Which of the three decision buttons a face offers.
  struct Offers {
    bool confirm = false;   // "Confirmar": a machine's guess with a person
    bool reject = true;     // "No es nadie / otra": always
    bool withdraw = false;  // "Quitar decisión": any decision but "auto"
    bool operator==(const Offers&) const = default;
  };
  static Offers offers(const ZunCore::Face& face);
  // The sharpness and the height of the face, and its similarity when the machine chose it.
  static QString detail(const ZunCore::Face& face);

  QLineEdit* field() const { return field_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void finish();

  AppModel& model_;
  ZunCore::Face face_;
  QString* typed_;
  std::function<void()> done_;
  QLineEdit* field_ = nullptr;
};
