#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ZunCore {

// What signs every request to the photographer's SmugMug account: an OAuth consumer key and an
// access token the user obtained elsewhere and wrote by hand into `smugmug.json`. Nothing here
// ever writes that file.
struct SmugMugCredentials {
  std::string apiKey;
  std::string apiSecret;
  std::string accessToken;
  std::string accessTokenSecret;
  std::string username;

  bool operator==(const SmugMugCredentials&) const = default;

  // `smugmug.json` in the application's folder (Paths::appSupport()).
  static std::filesystem::path fileURL();

  // What the status and the recipe editor say when the file is there but others may read it.
  static constexpr const char* kTooOpenText =
      "smugmug.json tiene que ser legible solo por vos (chmod 600)";

  // The credentials, or nothing: the file is missing, unreadable, not a JSON object with the
  // five keys as strings, or its apiKey or accessToken is empty. A file another user owns, or
  // that its group or others may read or write, is not read at all (it holds secrets): then
  // `refusal`, when given, gets kTooOpenText; it is left empty in every other case. Read again
  // at every call, so a file fixed while the program runs counts at the next export.
  static std::optional<SmugMugCredentials> load(std::string* refusal = nullptr);
  static std::optional<SmugMugCredentials> load(const std::filesystem::path& file,
                                                std::string* refusal = nullptr);
};

}  // namespace ZunCore
