// ArchiveGuard's answers, kept per place until the archive or the disks change.

#include "archive/WriteGuard.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

#include "archive/ArchiveDB.h"
#include "platform/VolumeMonitor.h"

namespace ZunCore {

namespace {

// Places a session writes are few (its folders); a caller asking of many more starts afresh
// rather than growing without end.
constexpr size_t kMaxKept = 4096;

}  // namespace

WriteGuard::WriteGuard() : disks_(std::make_unique<VolumeMonitor>()) {}

WriteGuard::~WriteGuard() {
  if (archiveWatch_ >= 0) ::close(archiveWatch_);
}

void WriteGuard::setArchive(std::shared_ptr<ArchiveDB> db, ArchiveGuard::Known known) {
  std::lock_guard lock(mutex_);
  const bool other = db != db_;
  db_ = std::move(db);
  known_ = std::move(known);
  if (other) watchArchive();
  answers_.clear();
}

void WriteGuard::drop() {
  std::lock_guard lock(mutex_);
  answers_.clear();
}

// Every file of the archive's folder is watched, the file, its log and its lock: a commit
// writes the log (or the file) before it returns, so a copy that recorded its disk is seen by
// the next look, however soon it comes.
void WriteGuard::watchArchive() {
  if (archiveWatch_ >= 0) ::close(archiveWatch_);
  archiveWatch_ = -1;
  if (!db_) return;
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return;
  const std::string folder = db_->url().parent_path().string();
  if (::inotify_add_watch(fd, folder.c_str(),
                          IN_MODIFY | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                              IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF) < 0) {
    ::close(fd);
    return;
  }
  archiveWatch_ = fd;
}

void WriteGuard::look() {
  // What cannot be watched cannot be kept: each answer is then worked out afresh.
  bool changed = (db_ && archiveWatch_ < 0) || disks_->fd() < 0;
  std::array<pollfd, 2> fds{};
  nfds_t n = 0;
  if (archiveWatch_ >= 0) fds[n++] = {archiveWatch_, POLLIN, 0};
  if (disks_->fd() >= 0) fds[n++] = {disks_->fd(), disks_->events(), 0};
  const int ready = n > 0 ? ::poll(fds.data(), n, 0) : 0;
  if (ready < 0) changed = true;
  for (nfds_t i = 0; ready > 0 && i < n; ++i) {
    if (fds[i].revents == 0) continue;
    changed = true;
    if (fds[i].fd != archiveWatch_) {
      disks_->refresh();
      continue;
    }
    bool lost = false;  // the folder went, or was moved: its watch is gone with it
    alignas(inotify_event) char buffer[4096];
    while (true) {
      const ssize_t got = ::read(archiveWatch_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      for (ssize_t at = 0; at + ssize_t(sizeof(inotify_event)) <= got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        lost = lost || (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0;
        at += ssize_t(sizeof(inotify_event) + event->len);
      }
    }
    if (lost) watchArchive();
  }
  if (changed || answers_.size() >= kMaxKept) {
    answers_.clear();
    mounted_.reset();
  }
}

ArchiveGuard::Answer WriteGuard::at(const std::string& place) {
  std::lock_guard lock(mutex_);
  look();
  if (!mounted_) mounted_ = VolumeMonitor::mounted();
  // Kept by where the write lands, not by the name it is asked by: a link on the way pointed
  // elsewhere meanwhile leads to another place, with an answer of its own. Both the marks and
  // the answer are of the place as resolved now.
  const std::string real = ArchiveGuard::resolved(place);
  // Read before the answer is worked out: marks made meanwhile differ from these next time.
  const ArchiveGuard::Marks marks = ArchiveGuard::marks(real, *mounted_);
  const auto kept = answers_.find(real);
  if (kept != answers_.end()) {
    if (kept->second.marks == marks) return kept->second.answer;
    answers_.erase(kept);
  }
  // A change while it is worked out is seen by the next look, which drops it.
  ArchiveGuard::Answer answer = ArchiveGuard::at(real, db_.get(), known_);
  ++worked_;
  answers_.emplace(real, Kept{answer, marks});
  return answer;
}

bool WriteGuard::writable(const std::string& place) {
  const ArchiveGuard::Answer::Kind kind = at(place).kind;
  return kind == ArchiveGuard::Answer::Kind::none || kind == ArchiveGuard::Answer::Kind::holds;
}

uint64_t WriteGuard::worked() const {
  std::lock_guard lock(mutex_);
  return worked_;
}

}  // namespace ZunCore
