/*
 * Loads the account's credentials in a fixed order: open the file, check owner and mode on the
 * open descriptor, read up to a cap, parse, then copy five strings, returning nothing at the first
 * step that fails.
 */
#include "export/SmugMugCredentials.h"

#include <sys/stat.h>
#include <unistd.h>

#include "support/InputFile.h"
#include "support/Json.h"
#include "support/Paths.h"

namespace ZunCore {

namespace {

// Five short strings; anything larger is not a credentials file.
constexpr uint64_t kMaxFileBytes = 64 * 1024;

}  // namespace

std::filesystem::path SmugMugCredentials::fileURL() {
  return Paths::appSupport() / "smugmug.json";
}

std::optional<SmugMugCredentials> SmugMugCredentials::load(std::string* refusal) {
  return load(fileURL(), refusal);
}

std::optional<SmugMugCredentials> SmugMugCredentials::load(const std::filesystem::path& file,
                                                           std::string* refusal) {
  // Cleared before any exit, so text left by an earlier call cannot be taken for this one's.
  if (refusal) refusal->clear();
  std::string text;
  try {
    InputFile input(file);
    // The owner and mode of the file actually opened, not of whatever the name points to a
    // moment later.
    struct stat st {};
    if (::fstat(input.fd(), &st) != 0) return std::nullopt;
    // The mask 077 keeps the group and other bits: 0600 and 0400 give 0 and pass, 0640 leaves 040
    // and is refused. Root too is refused a file another user owns.
    if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
      if (refusal) *refusal = kTooOpenText;
      return std::nullopt;
    }
    const std::vector<uint8_t> bytes = input.readAll(kMaxFileBytes);
    text.assign(bytes.begin(), bytes.end());
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const json root = Json::parse(text);
  if (!root.is_object()) return std::nullopt;
  SmugMugCredentials c;
  if (!member(root, "apiKey", c.apiKey) || !member(root, "apiSecret", c.apiSecret) ||
      !member(root, "accessToken", c.accessToken) ||
      !member(root, "accessTokenSecret", c.accessTokenSecret) ||
      !member(root, "username", c.username)) {
    return std::nullopt;
  }
  // Only these two are tested for content; an empty secret or username still loads.
  if (c.apiKey.empty() || c.accessToken.empty()) return std::nullopt;
  return c;
}

}  // namespace ZunCore
