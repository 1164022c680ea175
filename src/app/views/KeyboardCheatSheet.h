#pragma once

#include <QString>
#include <QWidget>
#include <vector>

class QLabel;

// The fixed reminder of the culling keys at the bottom of the session sidebar: one row per
// key text and its short description. The keys themselves are handled by the keyboard map;
// this only lists them. The key column is 96 px wide, so every description starts at the
// same x; a key text or description wider than its column wraps at its spaces.
class KeyboardCheatSheet : public QWidget {
  Q_OBJECT

 public:
  struct Row {
    QString key;  // also the row's identity
    QString description;
  };

  // The sixteen rows, in the order shown. Several key texts keep two spaces between parts.
  static const std::vector<Row>& rows();

  explicit KeyboardCheatSheet(QWidget* parent = nullptr);

  static constexpr int kKeyWidth = 96;
  static constexpr int kSpacing = 3;
  static constexpr int kPadding = 12;
  static constexpr int kColumnGap = 8;

  // The labels of row i, for the sidebar's layout and for tests.
  QLabel* keyLabel(int row) const { return keys_.at(row); }
  QLabel* descriptionLabel(int row) const { return descriptions_.at(row); }

 private:
  std::vector<QLabel*> keys_;
  std::vector<QLabel*> descriptions_;
};
