#pragma once

#include <filesystem>
#include <string>
#include <variant>

// The desktop's Trash, laid out as freedesktop.org desktops lay it out, so that what
// this program trashes shows in the file manager's Trash and can be restored from it.
namespace ZunCore::Trash {

// Why a move to the Trash did not happen; `text` is for the photographer. Nothing was moved.
struct Error {
  enum class Kind { missing, noTrash, failed };
  Kind kind = Kind::failed;
  std::string text;
};

// Moves the file or folder at `path` to the Trash of its own disk: the home Trash
// ($XDG_DATA_HOME/Trash, by default ~/.local/share/Trash) when it is on that device, else the
// disk's shared "$top/.Trash/$uid" (a sticky folder that is not a link) or its own
// "$top/.Trash-$uid". Its .trashinfo is written first (never over another), then one rename:
// nothing is ever copied between disks, and nothing in the Trash is replaced. Gives the path
// it now has in the Trash.
std::variant<std::filesystem::path, Error> moveToTrash(const std::filesystem::path& path);

}  // namespace ZunCore::Trash
