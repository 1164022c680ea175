#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

struct sqlite3;
struct sqlite3_file;

namespace ZunCore::SqliteHolds {

// The database files this process's SQLite connections have open, by device and inode.
//
// SQLite's locks on a database (and on its shared-memory index) are POSIX locks, and those
// belong to the process, not to a descriptor: closing any descriptor of the file, opened by
// anyone in the process, drops every one of them while the connection goes on as if it held
// them. Another process may then check the log into the file and remove it under a connection
// that still writes to it. So nothing but SQLite ever opens a file a connection of ours holds:
// a walk only looks at it (fstatat), and a copy reads it through SQLite's own file layer
// (File below), which keeps a descriptor it closes until the locks on the file are gone.

// Called by SqliteDatabase for the main file of every connection it opens and closes.
void connected(sqlite3* db, dev_t* device, ino_t* inode);
void disconnected(dev_t device, ino_t inode);

// Whether a connection of this process has the database `st` describes open.
bool held(const struct stat& st);
// Whether `name` (one component) in the folder `dirFd` is such a database, or its log,
// rollback journal or shared-memory index ("NAME-wal", "NAME-journal", "NAME-shm" beside a held
// "NAME"). Only looked at (fstatat, no link followed), never opened. False when it cannot be
// looked at.
bool held(int dirFd, const std::string& name);

// A held file read through SQLite's own file layer (its "unix" file system), which shares one
// record of the locks on a file among everything of the process that opens it and, closing
// while locks are held on it, keeps the descriptor open until the last of them goes. The
// shared-memory index is never opened: SQLite keeps its locks apart from that record.
class File {
 public:
  // Opens `name` (one component) in the folder `dirFd` for reading, no link followed. Throws
  // std::system_error: ENOENT, ELOOP… as an opening would, EINVAL for a shared-memory index or
  // anything but a regular file, EIO when SQLite does not open it.
  File(int dirFd, const std::string& name);
  ~File();
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // The file under its name as it stands now (no link followed): size, times, device, inode.
  // Throws std::system_error.
  struct stat status() const;
  // Up to `size` bytes at `offset`: how many were read, 0 past the end (also when the file
  // shrank under the read), -1 with errno set on an error.
  ssize_t read(void* data, size_t size, int64_t offset);

 private:
  void close();

  int dir_ = -1;      // the folder: SQLite's path leads through it
  std::string name_;  // in the folder
  const char* path_ = nullptr;  // SQLite's name of the file
  sqlite3_file* file_ = nullptr;
};

}  // namespace ZunCore::SqliteHolds
