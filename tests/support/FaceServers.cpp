/*
 * Prepares a scripted fake server on disk and drives a child process over two pipes. The fake's
 * plan, starter script and request log share one folder, so the log is read back from the folder
 * that was set up. For the child, the constructor spawns it, writes go to its standard input, and
 * reads gather its output in a buffer that outlives each call.
 */
#include "FaceServers.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

extern char** environ;

namespace zuntest {

namespace fs = std::filesystem;

fs::path fakeFaceServer(const fs::path& dir, const ZunCore::json& plan) {
  std::ofstream(dir / "plan.json") << plan.dump();
  const fs::path starter = dir / "fake-server.py";
  // Started with -I like the real one: paths are written in, nothing comes from the
  // environment.
  std::ofstream(starter) << "import runpy, sys\n"
                         << "sys.argv = ['fake', "
                         << ZunCore::json((dir / "plan.json").string()).dump() << ", "
                         << ZunCore::json((dir / "requests.log").string()).dump() << "]\n"
                         << "runpy.run_path("
                         << ZunCore::json(std::string(ZUN_FAKE_FACE_SERVER)).dump()
                         << ", run_name='__main__')\n";
  return starter;
}

// A log that does not exist yet gives an empty list.
std::vector<std::string> fakeFaceServerLog(const fs::path& dir) {
  std::vector<std::string> lines;
  std::ifstream in(dir / "requests.log");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

LineChild::LineChild(const std::vector<std::string>& argv) {
  int in[2], out[2];
  // Close-on-exec keeps the parent's pipe ends out of the child, which otherwise would hold its
  // own input open and never see it end; the dup2 copies lose the flag.
  if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int spawned = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  in_ = in[1];
  out_ = out[0];
  if (spawned != 0) {
    pid_ = -1;
    throw std::runtime_error("could not start " + argv[0]);
  }
  ::signal(SIGPIPE, SIG_IGN);
}

LineChild::~LineChild() {
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
  // The guard matters: kill with -1 would signal every process it may reach.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool LineChild::write(std::string_view bytes) {
  while (!bytes.empty()) {
    // A pipe may take only part of the bytes, so the rest is retried.
    const ssize_t n = ::write(in_, bytes.data(), bytes.size());
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::optional<std::string> LineChild::readLine(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Looked at before the clock, so a buffered line returns even with no time left: after reading
    // "a\nb\nc", two calls give "a" and "b", and "c" waits for its newline.
    if (const size_t end = buffer_.find('\n'); end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    pollfd p{out_, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return std::nullopt;
    char block[65536];
    const ssize_t n = ::read(out_, block, sizeof block);
    if (n <= 0) return std::nullopt;
    buffer_.append(block, static_cast<size_t>(n));
  }
}

}  // namespace zuntest
