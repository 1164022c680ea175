#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "export/SmugMugCredentials.h"

namespace ZunCore {

// One album as the client resolved it.
struct SmugMugAlbum {
  std::string key;     // AlbumKey
  std::string uri;     // its API path, "/api/v2/album/" + key unless the server said otherwise
  std::string webUri;  // its public web address; empty when the server gave none
  std::string name;

  bool operator==(const SmugMugAlbum&) const = default;
};

// The client's error; what() is the Spanish text shown to the photographer. It never holds a
// secret, a signature or a header the client sent.
class SmugMugError : public std::runtime_error {
 public:
  enum class Kind { http, parse, noCredentials };

  // "SmugMug HTTP <status>: <message>"; status 0 when no HTTP status applies (the network
  // failed, or the server refused an upload in its reply).
  static SmugMugError http(int status, const std::string& message);
  // "Respuesta inesperada de SmugMug: <text>"; also a header value the client refuses to send.
  static SmugMugError parse(const std::string& text);
  static SmugMugError noCredentials();

  Kind kind() const { return kind_; }
  int status() const { return status_; }
  // The message or text without the prefix.
  const std::string& detail() const { return detail_; }

 private:
  SmugMugError(Kind kind, int status, std::string detail, const std::string& description);
  Kind kind_;
  int status_;
  std::string detail_;
};

// The SmugMug API (version 2, JSON over HTTPS) and its upload endpoint, each request signed
// with OAuth 1.0a. Every call blocks its thread until the server answers or the request times
// out (60 s, 300 s for an upload): never call it on the user interface's thread. One client
// serves one export job; it caches nothing between calls.
//
// Safety over the network: TLS is always verified and only https is spoken; a redirect is not
// followed (a 3xx is an `http` error); a reply is read up to a cap and a listing stops after a
// number of pages; an API path (from the user name, the recipe's folder or the server's "Uri")
// must start with "/" and hold no "..", "?", "#" or control character, else nothing is sent.
class SmugMug {
 public:
  using Params = std::map<std::string, std::string>;
  using Object = nlohmann::json;

  static constexpr const char* kApiBase = "https://api.smugmug.com";
  static constexpr const char* kUploadUrl = "https://upload.smugmug.com/";

  explicit SmugMug(SmugMugCredentials credentials);
  // Other endpoints (an https origin without trailing "/", and the upload URL), with the
  // certificates of `caFile` as authorities: for the tests and the benchmark, which run their
  // own server. Verification stays on.
  SmugMug(SmugMugCredentials credentials, std::string apiBase, std::string uploadUrl,
          std::filesystem::path caFile);
  ~SmugMug();
  SmugMug(const SmugMug&) = delete;
  SmugMug& operator=(const SmugMug&) = delete;

  const SmugMugCredentials& credentials() const { return c_; }

  // The value of the "Authorization" header for one request: method, URL without query, and
  // the request's own parameters. A fresh nonce and time stamp at every call.
  std::string authHeader(std::string_view method, std::string_view url, const Params& params) const;
  // The same with the time stamp and nonce given, for checking against known signatures.
  static std::string authHeader(const SmugMugCredentials& c, std::string_view method,
                                std::string_view url, const Params& params, int64_t timestamp,
                                std::string_view nonce);
  // Where authHeader takes its time stamp (seconds since 1970) and nonce; by default the
  // system clock and 16 random bytes as 32 upper-case hexadecimal digits.
  void setClockAndNonce(std::function<int64_t()> clock, std::function<std::string()> nonce);

  // RFC 3986: A–Z, a–z, 0–9 and "-._~" stay, every other byte becomes %XX (upper case).
  static std::string percentEncoded(std::string_view text);

  // A text from the server made fit to show and log: its first 4096 bytes, and "…" when there
  // was more. Blanked ("***"): each of `secrets` wherever it stands, each character written as
  // it is, percent-encoded once or twice with upper- or lower-case digits, a space as "+" and a
  // "+" as a space (a form decoded), escaped by JSON ("\u002b", "\/"), or as an HTML or XML
  // character reference (decimal, hexadecimal or named: "&#47;", "&#x2F;", "&sol;"), in any
  // mix, also where the secret itself holds what reads as an escape ("k%41&gt;z" for
  // "k%41>z"), and broken by a line break (as it is or escaped, "\r\n", "\n"); its base64
  // fragments at any of the three alignments within a longer encoded text, in either alphabet,
  // of the secret as it is or as URLs and forms encode it, with the characters that mix its
  // bits with a neighbour's ("Basic " + base64 of "key:secret" is blanked whole); and the value
  // of every OAuth parameter the text names (oauth_consumer_key, oauth_token, oauth_nonce,
  // oauth_signature, the time stamp, any secret), in a header's form (oauth_token="…"), a
  // query's or a form's (oauth_token=…) or JSON's, percent-encoded or not. Only the server's
  // report of the problem (oauth_problem…) stays: it tells nothing of the account. Runs that
  // overlap are blanked as one, on whole characters. Control characters become blanks.
  static std::string shownText(std::string text, const std::vector<std::string>& secrets);

  // The URL name sent for a new album: folded to lower case without accents, runs of other
  // characters as one "-", "Album" when nothing is left, the first character upper-cased.
  static std::string urlName(std::string_view name);

  // One API request; returns the reply's top-level JSON object (an empty object when the reply
  // is not one). `body`, when not null, is sent as JSON and is not signed.
  Object request(std::string_view method, std::string_view path, const Params& query = {},
                 const Object* body = nullptr);

  // Every album of the folder below the user, in the server's order, 100 per request.
  std::vector<SmugMugAlbum> albums(std::string_view folder);
  // The album whose name equals `name` ignoring case, created when the folder has none. Only a
  // listing the server answers with 404 (a folder not made yet) counts as "no albums": any
  // other failure of the listing is thrown, so an album is never created twice.
  SmugMugAlbum findOrCreateAlbum(std::string_view folder, std::string_view name);

  struct Image {
    std::string name;      // the file name on the server
    std::string imageUri;  // "/api/v2/image/<ImageKey>-0"
    bool operator==(const Image&) const = default;
  };
  std::vector<Image> images(std::string_view albumUri);

  // Uploads the JPEG into the album under `fileName` (the file's own name when empty),
  // replacing the image at `replacing` when that is not empty. Counts only when the reply says
  // "stat": "ok". Returns the uploaded image's API path, empty when the reply gave none.
  std::string upload(const std::filesystem::path& file, std::string_view albumUri,
                     std::string_view fileName = {}, std::string_view replacing = {});

  void deleteAlbum(std::string_view uri);
  void deleteImage(std::string_view uri);

 private:
  struct Reply;
  Object send(const std::string& method, const std::string& url,
              const std::vector<std::string>& headers, const std::string* body, long timeout);
  std::string folderPath(std::string_view folder) const;
  // What a server text must not show: the credentials, and the nonce and signature of the
  // request whose headers these are.
  std::vector<std::string> secretsOf(const std::vector<std::string>& headers) const;

  SmugMugCredentials c_;
  std::string apiBase_;
  std::string uploadUrl_;
  std::filesystem::path caFile_;
  std::function<int64_t()> clock_;
  std::function<std::string()> nonce_;
};

}  // namespace ZunCore
