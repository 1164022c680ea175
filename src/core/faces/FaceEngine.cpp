#include "faces/FaceEngine.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "raw/ImageDecode.h"
#include "raw/ImageEncode.h"
#include "raw/RawFile.h"
#include "support/Bitmap.h"
#include "support/ErrorText.h"
#include "support/InputFile.h"
#include "support/Json.h"

extern char** environ;

namespace ZunCore {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kMissing = "falta python o el script del motor de caras";
constexpr const char* kNoPong = "el motor no respondió al ping";
constexpr const char* kScriptName = "caras-servidor.py";
// Why a photo got no reply when the server was to blame.
constexpr const char* kStopped = "el detector de caras se detuvo";
constexpr const char* kLate = "el detector de caras no respondió a tiempo";
constexpr const char* kUnreadable = "el detector de caras dio una respuesta ilegible";

// A reply line longer than this is not one the server writes: at most 4096 embedding values per
// face, and no photo holds hundreds of faces.
constexpr size_t kMaxReplyLine = size_t{16} << 20;
constexpr size_t kMaxEmbedding = 4096;
// How long the server gets to end by itself (input closed) or on SIGTERM before SIGKILL.
constexpr std::chrono::milliseconds kGrace{2000};
// How long what the server started gets after SIGTERM, once the server itself has gone.
constexpr std::chrono::milliseconds kGroupGrace{500};
// How long the error relay gets to read what is left once the server's group has gone; a
// process that left the group may hold the pipe open for ever.
constexpr std::chrono::milliseconds kRelayGrace{500};
// How often a wait for a reply looks whether the server is still there: a child it left
// behind may hold its output open, and no end of file would ever come.
constexpr int kExitCheckMs = 100;

// Whether the server has exited, seen without reaping it: until it is reaped its pid stays
// its group's id, so the group can be signalled without hitting an unrelated process. A pid
// that is no child of ours any more counts as exited.
bool exited(pid_t pid) {
  siginfo_t info{};
  int r = 0;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (r < 0 && errno == EINTR);
  return r < 0 || info.si_pid == pid;
}

void waitExit(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
}

void reap(pid_t pid) {
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Ends what is left of the server's group once the server has exited (not yet reaped):
// SIGTERM, then SIGKILL after a short grace.
void endGroup(pid_t leader) {
  ::kill(-leader, SIGTERM);
  reap(leader);
  const auto deadline = Clock::now() + kGroupGrace;
  while (::kill(-leader, 0) == 0) {
    if (Clock::now() >= deadline) {
      ::kill(-leader, SIGKILL);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool isRegularFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

bool isExecutableFile(const fs::path& path) {
  return isRegularFile(path) && ::access(path.c_str(), X_OK) == 0;
}

// Length of the UTF-8 sequence a lead byte starts; 0 for a byte that cannot start one.
size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

bool isContinuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

bool validUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t n = sequenceLength(lead);
    if (n == 0 || n > text.size() - i) return false;
    for (size_t k = 1; k < n; ++k)
      if (!isContinuation(static_cast<unsigned char>(text[i + k]))) return false;
    if (n >= 3) {
      const auto second = static_cast<unsigned char>(text[i + 1]);
      if (lead == 0xE0 && second < 0xA0) return false;   // overlong
      if (lead == 0xED && second >= 0xA0) return false;  // surrogate
      if (lead == 0xF0 && second < 0x90) return false;   // overlong
      if (lead == 0xF4 && second >= 0x90) return false;  // beyond U+10FFFF
    }
    i += n;
  }
  return true;
}

// Bytes at the end of a chunk that begin a character the next chunk completes: a pipe read can
// end anywhere, and a character cut in two would make both halves invalid.
size_t incompleteTail(std::string_view bytes) {
  const size_t look = std::min<size_t>(3, bytes.size());
  for (size_t back = 1; back <= look; ++back) {
    const auto c = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if (isContinuation(c)) continue;
    const size_t n = sequenceLength(c);
    return n > back ? back : 0;
  }
  return 0;
}

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// A write to the server that has gone must fail with EPIPE, not end the program.
void ignoreSigpipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      sigemptyset(&ignore.sa_mask);
      ::sigaction(SIGPIPE, &ignore, nullptr);
    }
  });
}

std::string launchError(int error) {
  return "no pude lanzar el motor: " +
         ErrorText::reason(std::error_code(error, std::generic_category()));
}

bool finite(double v) {
  return std::isfinite(v);
}

bool readFace(const json& v, FaceEngine::DetectedFace& face) {
  if (!v.is_object()) return false;
  if (!member(v, "bbox", face.bbox) || !member(v, "alto", face.alto) ||
      !member(v, "score", face.score) || !member(v, "nitidez", face.nitidez))
    return false;
  auto emb = v.find("emb");
  if (emb == v.end() || !emb->is_array() || emb->size() > kMaxEmbedding) return false;
  face.emb.clear();
  face.emb.reserve(emb->size());
  for (const json& e : *emb) {
    double d = 0;
    if (!fromJson(e, d)) return false;
    const auto f = static_cast<float>(d);
    if (!finite(d) || !std::isfinite(f)) return false;
    face.emb.push_back(f);
  }
  if (!finite(face.alto) || !finite(face.score) || !finite(face.nitidez)) return false;
  // The loupe draws four edges on the upright picture.
  const std::vector<double>& b = face.bbox;
  if (b.size() != 4) return false;
  for (double e : b)
    if (!finite(e) || e < 0 || e > 1) return false;
  return b[0] < b[2] && b[1] < b[3];
}

// A rendered file in another format than JPEG (PNG, TIFF, HEIC) holds no JPEG stream for the
// server to read: it gets the picture decoded upright, at most this long on its long side (the
// server looks at 1024 and cuts faces from 1536), as a JPEG in a private temporary file.
constexpr int kDecodedSide = 3072;
constexpr int kDecodedQuality = 92;

bool holdsJpeg(const fs::path& file) {
  try {
    const InputFile in(file);
    if (in.size() < 2) return false;
    const std::vector<uint8_t> start = in.readAt(0, 2);
    return start[0] == 0xFF && start[1] == 0xD8;
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<std::vector<uint8_t>> uprightJpeg(const CatalogImage& image) {
  try {
    const std::vector<uint8_t> bytes = InputFile::read(image.path, ImageDecode::kMaxFileBytes);
    const std::optional<Bitmap> picture =
        ImageDecode::cgImage(bytes, kDecodedSide, image.meta.orientation);
    if (!picture || picture->empty()) return std::nullopt;
    std::vector<uint8_t> jpeg =
        ImageEncode::jpeg({picture->pixels.data(), picture->width, picture->height, picture->stride,
                           ImageEncode::Order::rgbx, picture->pixels.size()},
                          kDecodedQuality);
    if (jpeg.empty()) return std::nullopt;
    return jpeg;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// A file only this user can read, removed when the object goes, whatever happened meanwhile.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::vector<uint8_t>& bytes) {
    std::error_code ec;
    const fs::path folder = fs::temp_directory_path(ec);
    if (ec) return;
    std::string pattern = (folder / "zunvera-caras-XXXXXX.jpg").string();
    const int fd = ::mkostemps(pattern.data(), 4, O_CLOEXEC);  // 0600
    if (fd < 0) return;
    path_ = pattern;
    const bool written = writeWhole(fd, bytes);
    if (::close(fd) != 0 || !written) remove();
  }
  ~TemporaryFile() { remove(); }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // Empty when the file could not be made whole.
  const fs::path& path() const { return path_; }

 private:
  static bool writeWhole(int fd, const std::vector<uint8_t>& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      at += static_cast<size_t>(n);
    }
    return true;
  }
  void remove() {
    if (path_.empty()) return;
    ::unlink(path_.c_str());
    path_.clear();
  }

  fs::path path_;
};

}  // namespace

struct FaceEngine::State {
  Options options;
  // The engine's serial queue: one exchange at a time, in the order callers arrive.
  std::mutex queue;
  pid_t pid = -1;
  int input = -1;   // the server's standard input, our writing end
  int output = -1;  // the server's standard output, our reading end
  std::thread relay;
  // Written to when the relay is to stop before its pipe ends.
  int relayWake[2] = {-1, -1};
  std::mutex relayLock;
  std::condition_variable relayEnded;
  bool relayDone = false;
  int64_t nextId = 0;
  // Its own lock: the workflow reads it on the GUI thread while a detection may be waiting.
  mutable std::mutex errorLock;
  std::string lastError;
  std::optional<std::string> detectFailure;

  void setError(std::string text) {
    std::lock_guard lock(errorLock);
    lastError = std::move(text);
  }
  void setDetectFailure(std::optional<std::string> text) {
    std::lock_guard lock(errorLock);
    detectFailure = std::move(text);
  }
  std::string buffer;
  // Why the last sendRaw() gave nothing.
  const char* failure = nullptr;

  void relayErrors(int fd, int wake);
  void stopRelay();
  void emit(std::string_view chunk) const;
  bool running();
  void forget();
  void end(bool closeInputFirst);
  bool drainStale();
  std::optional<Response> sendRaw(std::string_view line, std::chrono::milliseconds timeout,
                                  std::optional<int64_t> expected = std::nullopt);
};

void FaceEngine::State::emit(std::string_view chunk) const {
  std::string text = "[caras] ";
  text.append(chunk);
  if (options.errorSink)
    options.errorSink(text);
  else
    writeAll(STDERR_FILENO, text);
}

void FaceEngine::State::relayErrors(int fd, int wake) {
  std::string held;
  char block[4096];
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    const int ready = ::poll(p, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || p[1].revents != 0) break;
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string chunk = std::move(held);
    held.clear();
    chunk.append(block, static_cast<size_t>(n));
    const size_t tail = incompleteTail(chunk);
    held.assign(chunk, chunk.size() - tail, tail);
    chunk.resize(chunk.size() - tail);
    if (!chunk.empty() && validUtf8(chunk)) emit(chunk);
  }
  ::close(fd);
  {
    std::lock_guard lock(relayLock);
    relayDone = true;
  }
  relayEnded.notify_all();
}

// The relay reads to the end of the server's error output, but waits for it only so long.
void FaceEngine::State::stopRelay() {
  if (relay.joinable()) {
    std::unique_lock lock(relayLock);
    const bool done = relayEnded.wait_for(lock, kRelayGrace, [this] { return relayDone; });
    lock.unlock();
    if (!done) writeAll(relayWake[1], "x");
    relay.join();
  }
  for (int& fd : relayWake) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  relayDone = false;
}

// A server that has exited is ended with its group; its handles go with it.
bool FaceEngine::State::running() {
  if (pid <= 0) return false;
  if (!exited(pid)) return true;
  end(false);
  return false;
}

// Closes our ends of the pipes and lets the relay go.
void FaceEngine::State::forget() {
  if (input >= 0) ::close(input);
  if (output >= 0) ::close(output);
  input = output = -1;
  buffer.clear();
  stopRelay();
}

// Ends the server: either its input is closed and it gets the grace to end by itself, or its
// group is sent SIGTERM; SIGKILL after the grace. Whatever it started goes too, and it is
// always reaped.
void FaceEngine::State::end(bool closeInputFirst) {
  if (pid > 0) {
    if (closeInputFirst) {
      if (input >= 0) ::close(input);
      input = -1;
    } else {
      ::kill(-pid, SIGTERM);
    }
    const auto deadline = Clock::now() + kGrace;
    while (!exited(pid)) {
      if (Clock::now() >= deadline) {
        ::kill(-pid, SIGKILL);
        waitExit(pid);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    endGroup(pid);
    pid = -1;
  }
  forget();
}

// Lines the server wrote when nobody asked (an extra reply, a copy of one) answer no request:
// the next request would take them for its own. Every whole line already here or waiting in
// the pipe goes before a request is written; a line begun stays, to be read whole. False when
// the server has gone meanwhile, or filled the pipe with a line no reply is that long.
bool FaceEngine::State::drainStale() {
  char block[65536];
  size_t dropped = 0;
  for (;;) {
    if (const size_t end = buffer.rfind('\n'); end != std::string::npos) {
      dropped += size_t(std::count(buffer.begin(), buffer.begin() + ptrdiff_t(end) + 1, '\n'));
      buffer.erase(0, end + 1);
    }
    if (buffer.size() > kMaxReplyLine) {
      end(false);
      failure = kUnreadable;
      return false;
    }
    pollfd p{output, POLLIN, 0};
    const int ready = ::poll(&p, 1, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = ::read(output, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      end(false);
      return false;
    }
    buffer.append(block, static_cast<size_t>(n));
  }
  if (dropped > 0) {
    emit(std::to_string(dropped) +
         (dropped == 1 ? " línea que no respondía a ninguna petición, descartada\n"
                       : " líneas que no respondían a ninguna petición, descartadas\n"));
  }
  return true;
}

std::optional<FaceEngine::Response> FaceEngine::State::sendRaw(std::string_view line,
                                                               std::chrono::milliseconds timeout,
                                                               std::optional<int64_t> expected) {
  failure = kStopped;
  if (!running() || input < 0 || output < 0) return std::nullopt;
  if (!drainStale()) return std::nullopt;
  std::string message(line);
  message.push_back('\n');
  std::string_view rest = message;
  while (!rest.empty()) {
    const ssize_t n = ::write(input, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The server went between the check and the write.
      end(false);
      return std::nullopt;
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }

  const auto deadline = Clock::now() + timeout;
  char block[65536];
  bool gone = false;
  for (;;) {
    if (const size_t end = buffer.find('\n'); end != std::string::npos) {
      if (end > kMaxReplyLine) {
        buffer.erase(0, end + 1);
        failure = kUnreadable;
        return std::nullopt;
      }
      std::string reply = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      std::optional<Response> decoded = decode(reply);
      // A copy of an earlier request's reply that came after the drain answers nothing: the
      // reply to this one is still to come.
      if (decoded && expected && decoded->id && *decoded->id < *expected) continue;
      failure = decoded ? nullptr : kUnreadable;
      return decoded;
    }
    if (buffer.size() > kMaxReplyLine) {
      // The rest of that line would be read as the next replies: the server starts afresh.
      end(false);
      failure = kUnreadable;
      return std::nullopt;
    }
    if (gone) {
      // A server that exited while something it started holds its output never brings an end
      // of file: what it wrote before it went is read, then it answers nothing more.
      pollfd last{output, POLLIN, 0};
      if (::poll(&last, 1, 0) <= 0) {
        end(false);
        return std::nullopt;
      }
    } else {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        // A line that came late would answer the next request.
        end(false);
        failure = kLate;
        return std::nullopt;
      }
      pollfd p{output, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, kExitCheckMs)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) {
        end(false);
        return std::nullopt;
      }
      if (ready == 0) {
        gone = exited(pid);
        continue;
      }
    }
    const ssize_t n = ::read(output, block, sizeof block);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      // A server that closed its output answers nothing more; it is ended here so the next
      // start() launches a new one rather than finding this one still exiting.
      end(false);
      return std::nullopt;
    }
    buffer.append(block, static_cast<size_t>(n));
  }
}

FaceEngine::FaceEngine(Options options) : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
}

FaceEngine::FaceEngine() : FaceEngine(Options{}) {}

FaceEngine::~FaceEngine() {
  std::lock_guard lock(state_->queue);
  state_->end(true);
}

std::optional<fs::path> FaceEngine::scriptPath() {
  std::vector<fs::path> candidates;
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path bin = program.parent_path();
    // Installed: <prefix>/bin/zunvera and <prefix>/share/zunvera/caras/; a build tree or an
    // unpacked folder keeps caras/ beside the program.
    candidates.push_back(bin.parent_path() / "share" / "zunvera" / "caras" / kScriptName);
    candidates.push_back(bin / "caras" / kScriptName);
  }
#ifdef ZUN_SOURCE_FACE_SERVER
  candidates.emplace_back(ZUN_SOURCE_FACE_SERVER);
#endif
  for (const fs::path& candidate : candidates)
    if (isRegularFile(candidate)) return candidate;
  return std::nullopt;
}

bool FaceEngine::start() {
  State& s = *state_;
  std::lock_guard lock(s.queue);
  if (s.running()) return true;
  // A server that was ended or has exited leaves nothing behind.
  s.forget();

  const std::optional<fs::path> script = s.options.script ? s.options.script : scriptPath();
  if (!script || !isRegularFile(*script) || !isExecutableFile(s.options.python)) {
    s.setError(kMissing);
    return false;
  }
  ignoreSigpipe();

  int in[2], out[2], err[2];
  if (::pipe2(in, O_CLOEXEC) != 0) {
    s.setError(launchError(errno));
    return false;
  }
  if (::pipe2(out, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(in[0]), ::close(in[1]);
    s.setError(launchError(e));
    return false;
  }
  if (::pipe2(err, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
    s.setError(launchError(e));
    return false;
  }
  if (::pipe2(s.relayWake, O_CLOEXEC) != 0) {
    const int e = errno;
    ::close(in[0]), ::close(in[1]), ::close(out[0]), ::close(out[1]);
    ::close(err[0]), ::close(err[1]);
    s.relayWake[0] = s.relayWake[1] = -1;
    s.setError(launchError(e));
    return false;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  // Only the three pipes: no descriptor the rest of the program holds open reaches the server.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, pipe;
  sigemptyset(&none);
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &pipe);
  // Its own process group, led by the server: ending the group ends whatever it started.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  const std::string python = s.options.python.string(), scriptText = script->string();
  std::vector<char*> argv{const_cast<char*>(python.c_str()), const_cast<char*>("-I"),
                          const_cast<char*>(scriptText.c_str()), nullptr};
  pid_t pid = -1;
  const int spawned =
      ::posix_spawn(&pid, python.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (spawned != 0) {
    ::close(in[1]), ::close(out[0]), ::close(err[0]);
    ::close(s.relayWake[0]), ::close(s.relayWake[1]);
    s.relayWake[0] = s.relayWake[1] = -1;
    s.setError(launchError(spawned));
    return false;
  }
  s.pid = pid;
  s.input = in[1];
  s.output = out[0];
  s.buffer.clear();
  s.relay = std::thread([&s, fd = err[0], wake = s.relayWake[0]] { s.relayErrors(fd, wake); });

  const std::optional<Response> pong = s.sendRaw(R"({"ping":true})", s.options.pingTimeout);
  if (pong && pong->pong == true) return true;
  s.setError(kNoPong);
  return false;
}

std::optional<FaceEngine::Response> FaceEngine::detect(const CatalogImage& image) {
  state_->setDetectFailure(std::nullopt);
  if (RawFile::isRendered(image.path) && !holdsJpeg(image.path)) {
    // Decoded before the engine is taken: another caller's exchange need not wait for it.
    const std::optional<std::vector<uint8_t>> jpeg = uprightJpeg(image);
    if (!jpeg) return std::nullopt;
    const TemporaryFile file(*jpeg);
    if (file.path().empty()) return std::nullopt;
    // Already upright: the server turns nothing.
    return exchange(file.path().string(), 0, int64_t(jpeg->size()), 1);
  }
  const std::optional<JPEGLocation>& location =
      image.meta.full ? image.meta.full : image.meta.preview;
  if (!location) return std::nullopt;
  // A file that states no valid orientation is shown as stored; the server refuses any other
  // number, and the photo would never be done.
  const int64_t orientation =
      image.meta.orientation >= 1 && image.meta.orientation <= 8 ? image.meta.orientation : 1;
  return exchange(image.path, location->offset, location->size, orientation);
}

std::optional<FaceEngine::Response> FaceEngine::exchange(const std::string& file, int64_t offset,
                                                         int64_t size, int64_t orientation) {
  State& s = *state_;
  std::lock_guard lock(s.queue);
  ++s.nextId;
  const json request{{"id", s.nextId},
                     {"file", file},
                     {"offset", offset},
                     {"size", size},
                     {"orientation", orientation}};
  std::string line;
  try {
    line = request.dump();
  } catch (const json::exception&) {
    return std::nullopt;  // a path that is not UTF-8 cannot travel in JSON
  }
  std::optional<Response> reply = s.sendRaw(line, s.options.detectTimeout, s.nextId);
  if (reply && reply->id != s.nextId) {
    // A line without an id, or naming a request not made yet, would store faces under the
    // wrong photo, and every line after it is out of step too: the server starts afresh and
    // this photo gets no answer.
    s.emit("respuesta que no es de la petición " + std::to_string(s.nextId) +
           ": el servidor se reinicia\n");
    s.end(false);
    s.setDetectFailure(kUnreadable);
    return std::nullopt;
  }
  if (!reply && s.failure) s.setDetectFailure(s.failure);
  return reply;
}

std::optional<std::string> FaceEngine::lastDetectFailure() const {
  std::lock_guard lock(state_->errorLock);
  return state_->detectFailure;
}

std::string FaceEngine::lastError() const {
  std::lock_guard lock(state_->errorLock);
  return state_->lastError;
}

std::optional<FaceEngine::Response> FaceEngine::decode(std::string_view line) {
  const json v = Json::parse(line);
  if (!v.is_object()) return std::nullopt;
  // A number beyond a double anywhere, even under a key nobody reads, marks a broken server.
  try {
    Json::requireFinite(v);
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
  Response r;
  if (!optionalMember(v, "id", r.id) || !optionalMember(v, "w", r.w) ||
      !optionalMember(v, "h", r.h) || !optionalMember(v, "error", r.error) ||
      !optionalMember(v, "pong", r.pong))
    return std::nullopt;
  if (auto faces = v.find("faces"); faces != v.end() && !faces->is_null()) {
    if (!faces->is_array()) return std::nullopt;
    std::vector<DetectedFace> list;
    list.reserve(faces->size());
    for (const json& f : *faces) {
      DetectedFace face;
      if (!readFace(f, face)) return std::nullopt;
      list.push_back(std::move(face));
    }
    r.faces = std::move(list);
  }
  return r;
}

}  // namespace ZunCore
