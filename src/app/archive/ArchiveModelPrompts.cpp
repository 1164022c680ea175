// The archive window's own dialogs, for the questions no caller answered: panels and alerts
// over the active window, and the file manager over D-Bus.
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "archive/ArchiveModel.h"
#include "views/FilePanels.h"

namespace fs = std::filesystem;

namespace {

// Runs modal in a nested event loop, so the caller waits here while the application goes on
// handling events. Accepting gives the text exactly as typed, possibly empty or blank; nullopt
// means only that the dialog was not accepted.
std::optional<QString> nameAlert(const QString& message, const QString& informative,
                                 const QString& initial, const QString& confirm) {
  QDialog alert(QApplication::activeWindow());
  alert.setWindowTitle(message);
  auto* layout = new QVBoxLayout(&alert);
  auto* title = new QLabel(message, &alert);
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  auto* text = new QLabel(informative, &alert);
  text->setWordWrap(true);
  auto* field = new QLineEdit(initial, &alert);
  field->setFixedSize(260, 24);
  auto* buttons = new QDialogButtonBox(&alert);
  QPushButton* ok = buttons->addButton(confirm, QDialogButtonBox::AcceptRole);
  buttons->addButton("Cancelar", QDialogButtonBox::RejectRole);
  ok->setDefault(true);
  // The button box only emits signals; without these two connections a click would leave exec()
  // running.
  QObject::connect(buttons, &QDialogButtonBox::accepted, &alert, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &alert, &QDialog::reject);
  layout->addWidget(title);
  layout->addWidget(text);
  layout->addWidget(field);
  layout->addWidget(buttons);
  if (alert.exec() != QDialog::Accepted) return std::nullopt;
  return field->text();
}

// True only when the action button itself ended the box; cancelling, Escape or closing the window
// give false.
bool confirmAlert(const QString& message, const QString& informative, const QString& action,
                  bool warning) {
  QMessageBox box(warning ? QMessageBox::Warning : QMessageBox::Question, message, message,
                  QMessageBox::NoButton, QApplication::activeWindow());
  box.setInformativeText(informative);
  QPushButton* act = box.addButton(action, QMessageBox::AcceptRole);
  box.addButton("Cancelar", QMessageBox::RejectRole);
  box.setDefaultButton(act);
  box.exec();
  // These are custom buttons, for which exec() returns no standard code, so the answer is read by
  // comparing pointers.
  return box.clickedButton() == act;
}

// The file manager's own way of selecting a file; a desktop without it opens the folder.
void showInFileManager(const std::string& path) {
  const QUrl url = QUrl::fromLocalFile(QString::fromStdString(path));
  QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1",
                                                     "/org/freedesktop/FileManager1",
                                                     "org.freedesktop.FileManager1", "ShowItems");
  // ShowItems takes a list of URIs and then a startup id; both must be sent, in this order, to
  // match its signature.
  call << QStringList{url.toString()} << QString();
  // Waits up to 3000 ms on the calling thread. A timeout comes back as an error message too, so it
  // ends in opening the folder, as a missing service does.
  const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 3000);
  if (reply.type() != QDBusMessage::ErrorMessage) return;
  QDesktopServices::openUrl(
      QUrl::fromLocalFile(QString::fromStdString(fs::path(path).parent_path().string())));
}

}  // namespace

// Fills only the empty slots, so a prompt set earlier stays, and the defaults then remain in
// prompter_ for later calls.
ArchiveModel::Prompter& ArchiveModel::prompts() {
  if (!prompter_.chooseFolder) prompter_.chooseFolder = FilePanels::chooseFolder;
  if (!prompter_.askName) prompter_.askName = nameAlert;
  if (!prompter_.confirm) prompter_.confirm = confirmAlert;
  if (!prompter_.showInFileManager) prompter_.showInFileManager = showInFileManager;
  return prompter_;
}
