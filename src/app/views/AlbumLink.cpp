/*
 * Checks an album's web address and hands it to one replaceable opener; `open` goes through
 * `address` first, so a refused text never reaches the opener.
 */
#include "views/AlbumLink.h"

#include <QDesktopServices>
#include <string>

#include "export/SmugMug.h"

namespace AlbumLink {

namespace {

// Built on first use and returned by reference, so `setOpener` changes the very object `open`
// calls.
Opener& current() {
  static Opener opener;
  return opener;
}

}  // namespace

std::optional<QUrl> address(std::string_view webUri) {
  const QString text = QString::fromUtf8(webUri.data(), qsizetype(webUri.size()));
  // Control characters are refused before the text is parsed as a URL.
  for (const QChar c : text) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) return std::nullopt;
  }
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  const QString scheme = url.scheme().toLower();
  if (scheme != "http" && scheme != "https") return std::nullopt;
  return url;
}

bool open(const ZunCore::SmugMugAlbum& album) {
  const auto url = address(album.webUri);
  if (!url) return false;
  // Calling an empty std::function would throw, hence the test.
  if (current()) {
    current()(*url);
  } else {
    QDesktopServices::openUrl(*url);
  }
  return true;
}

Opener setOpener(Opener opener) {
  Opener previous = std::move(current());
  current() = std::move(opener);
  return previous;
}

}  // namespace AlbumLink
