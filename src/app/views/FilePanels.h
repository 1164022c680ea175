#pragma once

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <optional>

// The application's open and save panels: Qt's file dialog over the active window, opening in
// the folder it is given (PanelFolders says which). Each returns what the photographer chose,
// or nothing when the panel was cancelled.
class QFileDialog;
class QFileInfo;

namespace FilePanels {

// A file's size as the panels list it, as a file manager writes it with the decimal comma:
// "225 KB", "3,5 MB", whatever the system's locale.
QString sizeText(int64_t bytes);
// A file's type as the panels list it, in Spanish: "Carpeta", "Catálogo de Lightroom", "Imagen
// JPEG"…, or "Archivo" and its extension for the others ("Archivo TXT").
QString typeText(const QFileInfo& file);
// A file's date as the panels list it: "17 dic 2026 08:05", in Spanish whatever the system's
// locale; empty for no date.
QString dateText(const QDateTime& when);
// Makes `panel` one of the program's: Qt's own dialog (its texts in the program's Spanish) with
// its sizes, types and dates in Spanish, each column wide enough for its texts and the panel,
// as it shows, wide enough for its columns; it reads no file it lists (icons and types come from
// names). The panels below call it; a test may call it on a panel of its own.
void prepare(QFileDialog& panel);

// A folder; folders can be chosen, files cannot. `prompt` is the accepting button, `message`
// the panel's title.
std::optional<std::filesystem::path> chooseFolder(const std::filesystem::path& start,
                                                  const QString& prompt, const QString& message);
// An existing file whose name matches `filter` (such as "*.lrcat").
std::optional<std::filesystem::path> chooseFile(const std::filesystem::path& start,
                                                const QString& prompt, const QString& message,
                                                const QString& filter);
// A JPEG file to write, proposed as `proposedName` in `start`.
std::optional<std::filesystem::path> saveJPEG(const std::filesystem::path& start,
                                              const QString& prompt, const QString& proposedName);

}  // namespace FilePanels
