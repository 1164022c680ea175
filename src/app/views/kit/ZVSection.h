#pragma once

#include <QString>
#include <QWidget>
#include <functional>

class QLabel;
class QSettings;
class QVBoxLayout;

// The collapsible section that frames each part of the develop inspector: a 34 px header
// (chevron, symbol and title as one button, then the caller's accessory, a short trailing
// text and a help symbol) over the body, which exists only while the section is open. The
// header never grows wider than its column: a trailing text with no room beside the title
// and the accessory gets a line of its own under them, and the header grows that line taller.
//
// The open flag is the user default "sec." + key, written at every toggle; a key never
// stored follows `defaultOpen`. Only the title button toggles: the accessory, the trailing
// text and the help symbol keep their own clicks.
class ZVSection : public QWidget {
  Q_OBJECT

 public:
  using Content = std::function<QWidget*()>;

  ZVSection(QSettings& defaults, const QString& key, const QString& icon, const QString& title,
            const QString& trailing, const QString& help, bool defaultOpen, Content content,
            QWidget* accessory = nullptr, QWidget* parent = nullptr);

  const QString& key() const { return key_; }
  bool isOpen() const { return open_; }
  void setTrailing(const QString& trailing);
  // Some helps follow the photo (its camera, its lens): an empty one hides the symbol.
  void setHelp(const QString& help);

  // The header, its title button, the help symbol, and the body (null while closed), for
  // layout by callers and for tests.
  QWidget* header() const { return header_; }
  QWidget* titleButton() const { return titleButton_; }
  QWidget* helpSymbol() const { return help_; }
  QWidget* body() const { return body_; }

  // The user-defaults key of a section key.
  static QString defaultsKey(const QString& key) { return "sec." + key; }

  static constexpr int kHeaderHeight = 34;
  static constexpr int kPadding = 12;
  static constexpr int kSpacing = 6;

 signals:
  void toggled(bool open);

 private:
  void toggle();
  void buildBody();

  QSettings& defaults_;
  QString key_;
  Content content_;
  bool open_ = false;
  QVBoxLayout* layout_ = nullptr;
  QWidget* header_ = nullptr;
  QWidget* titleButton_ = nullptr;
  QLabel* trailing_ = nullptr;
  QWidget* help_ = nullptr;
  QWidget* body_ = nullptr;
};
