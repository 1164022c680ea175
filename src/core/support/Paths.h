#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace ZunCore::Paths {

// The user's data folder: $XDG_DATA_HOME, else ~/.local/share. Follows HOME and XDG_* on every
// call, so a test can point them at a temporary folder.
std::filesystem::path dataHome();
// Likewise $XDG_CONFIG_HOME (~/.config), where the user defaults live, and $XDG_STATE_HOME
// (~/.local/state), where the application log lives.
std::filesystem::path configHome();
std::filesystem::path stateHome();

// The application's own folder for files it keeps ("Zunvera" in the data folder).
std::filesystem::path appSupport();

// The folders where Camera Raw's support files (CameraProfiles, LensProfiles/1.0, Settings,
// ImportedSettings) are looked for, in order: the user's data folder, then the system's
// /usr/share. They are read, never written.
std::vector<std::filesystem::path> cameraRawFolders(const std::string& sub);

// Every regular file below `root`, recursively, hidden files included, in the order the
// folders list them. A missing or unreadable folder adds nothing; nothing is thrown.
std::vector<std::filesystem::path> filesBelow(const std::filesystem::path& root);

// The lower-cased extension of a path, without its dot ("DCP" → "dcp").
std::string lowerExtension(const std::filesystem::path& path);

}  // namespace ZunCore::Paths
