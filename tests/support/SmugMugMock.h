#pragma once
// The loopback stand-in for SmugMug the client and export tests talk to.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "export/SmugMug.h"
#include "support/Json.h"

namespace zuntest {

using ZunCore::SmugMug;
using ZunCore::SmugMugCredentials;

inline const SmugMugCredentials kMockCredentials{"clave-publica", "secreto-de-la-app", "ficha",
                                                 "secreto-de-la-ficha", "ana"};

// The loopback stand-in for SmugMug (smugmug_mock.py beside this file): HTTPS with a
// certificate made for the test, every request's signature checked by the mock itself, each
// request recorded as one JSON line. Started by the constructor, stopped by the destructor.
class SmugMugMock {
 public:
  SmugMugMock();
  ~SmugMugMock();
  SmugMugMock(const SmugMugMock&) = delete;
  SmugMugMock& operator=(const SmugMugMock&) = delete;

  std::string apiBase() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string uploadUrl() const { return apiBase() + "/upload/"; }
  std::filesystem::path cert() const { return dir / "cert.pem"; }
  std::filesystem::path otherCert() const { return dir / "other-cert.pem"; }
  std::filesystem::path logFile() const { return dir / "requests.jsonl"; }

  SmugMug client(SmugMugCredentials c = kMockCredentials) const {
    return SmugMug(std::move(c), apiBase(), uploadUrl(), cert());
  }

  // The requests the mock received so far, in order.
  std::vector<ZunCore::json> requests() const;

  zuntest::TempDir dir;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace zuntest
