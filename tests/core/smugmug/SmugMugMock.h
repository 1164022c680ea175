#pragma once
// The loopback stand-in for SmugMug the client and export tests talk to.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Fixtures.h"
#include "export/SmugMug.h"
#include "support/Json.h"

extern char** environ;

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
  SmugMugMock() {
    const auto run = [](const std::string& command) {
      return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
    };
    const std::string req =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
        "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 ";
    if (!run(req + "-keyout " + (dir / "key.pem").string() + " -out " + cert().string()) ||
        !run(req + "-keyout " + (dir / "other-key.pem").string() + " -out " +
             otherCert().string())) {
      throw std::runtime_error("openssl could not make the test certificates");
    }
    std::ofstream(dir / "config.json") << ZunCore::json{
        {"apiKey", kMockCredentials.apiKey},
        {"apiSecret", kMockCredentials.apiSecret},
        {"accessToken", kMockCredentials.accessToken},
        {"accessTokenSecret",
         kMockCredentials.accessTokenSecret}}.dump();

    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string script = ZUN_SMUGMUG_MOCK;
    const std::string key = (dir / "key.pem").string(), certPath = cert().string(),
                      config = (dir / "config.json").string(), log = logFile().string();
    std::vector<char*> argv{const_cast<char*>("python3"),
                            const_cast<char*>(script.c_str()),
                            const_cast<char*>(certPath.c_str()),
                            const_cast<char*>(key.c_str()),
                            const_cast<char*>(config.c_str()),
                            const_cast<char*>(log.c_str()),
                            nullptr};
    const int spawned = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      ::close(out[0]);
      throw std::runtime_error("python3 could not be started");
    }
    // Its first line tells the port it listens on.
    std::unique_ptr<FILE, int (*)(FILE*)> stream(::fdopen(out[0], "r"), ::fclose);
    char line[64] = {};
    if (!stream || !std::fgets(line, sizeof line, stream.get()) ||
        std::sscanf(line, "PORT %d", &port_) != 1) {
      throw std::runtime_error("the mock did not start");
    }
  }

  ~SmugMugMock() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  std::string apiBase() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string uploadUrl() const { return apiBase() + "/upload/"; }
  std::filesystem::path cert() const { return dir / "cert.pem"; }
  std::filesystem::path otherCert() const { return dir / "other-cert.pem"; }
  std::filesystem::path logFile() const { return dir / "requests.jsonl"; }

  SmugMug client(SmugMugCredentials c = kMockCredentials) const {
    return SmugMug(std::move(c), apiBase(), uploadUrl(), cert());
  }

  // The requests the mock received so far, in order.
  std::vector<ZunCore::json> requests() const {
    std::vector<ZunCore::json> list;
    std::ifstream in(logFile());
    for (std::string line; std::getline(in, line);) list.push_back(ZunCore::json::parse(line));
    return list;
  }

  zuntest::TempDir dir;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace zuntest
