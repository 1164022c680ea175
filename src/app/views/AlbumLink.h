#pragma once

#include <QUrl>
#include <functional>
#include <optional>
#include <string_view>

namespace ZunCore {
struct SmugMugAlbum;
}

// The web address of a SmugMug album, opened with the desktop's browser. The address comes
// from the server's reply, so only http and https addresses with a host are opened: anything
// else (a file, a script, an empty text) opens nothing.
namespace AlbumLink {

using Opener = std::function<void(const QUrl&)>;

// The address to open for `webUri`; nothing when it is not an http(s) address with a host.
std::optional<QUrl> address(std::string_view webUri);

// Opens the album's address through the current opener; false when it was refused.
bool open(const ZunCore::SmugMugAlbum& album);

// The opener (by default the desktop's, QDesktopServices); returns the one it replaces, so a
// test can put it back. An empty opener puts back the desktop's.
Opener setOpener(Opener opener);

}  // namespace AlbumLink
