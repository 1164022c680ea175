/*
 * Runs a Python HTTPS server as a child process for the lifetime of one object. The constructor
 * writes certificates and credentials into the temporary directory, spawns the script with their
 * paths, and returns only once the script has printed its port. From then on the two sides share
 * the log file, which the script is given by path and requests() reads back.
 */
#include "SmugMugMock.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>

extern char** environ;

namespace zuntest {

SmugMugMock::SmugMugMock() {
  const auto run = [](const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
  };
  const std::string req =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
      "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 ";
  // Both pairs carry the same subject and address but separate keys. Only the first is handed to
  // the script, so otherCert() does not match the key it is given.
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
  // The parent's write end is closed by now, so a script that exits without printing ends this
  // read instead of blocking it.
  if (!stream || !std::fgets(line, sizeof line, stream.get()) ||
      std::sscanf(line, "PORT %d", &port_) != 1) {
    throw std::runtime_error("the mock did not start");
  }
}

SmugMugMock::~SmugMugMock() {
  // A pid of -1 passed to kill would signal every process the user may signal. Waiting reaps the
  // child before `dir` is destroyed.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

// Reads the whole log afresh on each call; a log that cannot be opened gives an empty list.
std::vector<ZunCore::json> SmugMugMock::requests() const {
  std::vector<ZunCore::json> list;
  std::ifstream in(logFile());
  for (std::string line; std::getline(in, line);) list.push_back(ZunCore::json::parse(line));
  return list;
}

}  // namespace zuntest
