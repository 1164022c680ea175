#include "StoreStates.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <fstream>
#include <mutex>
#include <string_view>
#include <vector>

#include "StoreConnection.h"
#include "support/Fixtures.h"

namespace zuntest {

namespace {

// The system's file system, except that a rollback journal is never removed: a commit then
// leaves its journal behind, hot, as a crash right after the file was written would.
const char* keepingJournals() {
  static sqlite3_vfs vfs{};
  static std::once_flag once;
  std::call_once(once, [] {
    vfs = *sqlite3_vfs_find("unix");
    vfs.pNext = nullptr;
    vfs.zName = "zunvera-prueba-diario";
    vfs.xDelete = [](sqlite3_vfs* self, const char* name, int sync) {
      if (std::string_view(name).ends_with("-journal")) return SQLITE_OK;
      return sqlite3_vfs_find("unix")->xDelete(self, name, sync);
    };
    sqlite3_vfs_register(&vfs, 0);
  });
  return vfs.zName;
}

void appendBigEndian(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(uint8_t(value >> shift));
}

// A varint of SQLite's record format at `at`, which moves past it.
uint64_t varint(const std::vector<uint8_t>& bytes, size_t& at) {
  uint64_t value = 0;
  for (int i = 0; i < 9; ++i) {
    const uint8_t byte = bytes.at(at++);
    if (i == 8) return value << 8 | byte;
    value = value << 7 | (byte & 0x7f);
    if (!(byte & 0x80)) break;
  }
  return value;
}

// The bytes a value of a record's serial type takes.
uint64_t serialSize(uint64_t type) {
  static constexpr uint64_t kFixed[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0, 0, 0};
  return type < 12 ? kFixed[type] : (type - 12) / 2;
}

}  // namespace

void writeLeavingHotJournal(const std::filesystem::path& file, const std::string& sql) {
  // The journal's kind is set by a connection of its own: the one that keeps its journals
  // would find the journal of that change hot at its next transaction, and take it back.
  StoreConnection(file, SQLITE_OPEN_READWRITE).exec("PRAGMA journal_mode=DELETE");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, keepingJournals()),
            SQLITE_OK);
  const std::string script = "BEGIN; " + sql + "; COMMIT;";
  char* error = nullptr;
  const int rc = sqlite3_exec(db, script.c_str(), nullptr, nullptr, &error);
  EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "?");
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_GT(std::filesystem::file_size(file.string() + "-journal"), 0u);
}

void nameSuperJournal(const std::filesystem::path& file, const std::string& name) {
  const std::filesystem::path journal = file.string() + "-journal";
  std::vector<uint8_t> bytes = readFile(journal);
  // SQLite's record of it, at the journal's end: the lock page's number in place of a page's,
  // the name, its length, its checksum and the journal's magic.
  appendBigEndian(bytes, uint32_t(0x40000000 / 4096 + 1));
  bytes.insert(bytes.end(), name.begin(), name.end());
  uint32_t checksum = 0;
  for (const char c : name) checksum += uint32_t(int(static_cast<signed char>(c)));
  appendBigEndian(bytes, uint32_t(name.size()));
  appendBigEndian(bytes, checksum);
  for (const uint8_t b : {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7}) bytes.push_back(b);
  writeFile(journal, bytes);
}

void misdirectIndexEntry(const std::filesystem::path& file, const std::string& index) {
  int64_t root = 0, pageSize = 0;
  {
    // Read-write: a read-only connection to a file with a log leaves the log behind.
    StoreConnection db(file, SQLITE_OPEN_READWRITE);
    auto page = db.prepare("SELECT rootpage FROM sqlite_master WHERE type='index' AND name=?");
    page.bind(1, index);
    ASSERT_EQ(page.step(), SQLITE_ROW) << index;
    root = page.int64(0);
    auto size = db.prepare("PRAGMA page_size");
    ASSERT_EQ(size.step(), SQLITE_ROW);
    pageSize = size.int64(0);
  }
  ASSERT_GT(root, 1);
  ASSERT_FALSE(std::filesystem::exists(file.string() + "-wal"));
  std::vector<uint8_t> bytes = readFile(file);
  const size_t page = size_t((root - 1) * pageSize);
  ASSERT_LT(page + size_t(pageSize), bytes.size() + 1);
  ASSERT_EQ(bytes[page], 0x0A) << index << " is more than one page";
  ASSERT_GT(bytes[page + 3] << 8 | bytes[page + 4], 0) << index << " is empty";
  // The first cell: its payload's size, then the record: its header's size, the values' serial
  // types, the values, the row id last.
  size_t at = page + size_t(bytes[page + 8] << 8 | bytes[page + 9]);
  varint(bytes, at);
  const size_t record = at;
  const uint64_t headerSize = varint(bytes, at);
  std::vector<uint64_t> types;
  while (at < record + headerSize) types.push_back(varint(bytes, at));
  ASSERT_FALSE(types.empty());
  ASSERT_EQ(at, record + headerSize);
  if (types.back() == 8 || types.back() == 9) {
    // Row id 0 or 1, said by the type alone (one byte of the header): the other one. No row
    // of ours has the id 0.
    bytes.at(at - 1) = uint8_t(types.back() == 9 ? 8 : 9);
  } else {
    size_t value = at;
    for (size_t i = 0; i + 1 < types.size(); ++i) value += size_t(serialSize(types[i]));
    ASSERT_EQ(types.back(), 1u) << "a row id of one byte";
    bytes.at(value) = uint8_t(bytes.at(value) + 100);
  }
  writeFile(file, bytes);
}

std::string journalKind(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  char header[100] = {};
  if (!in.read(header, sizeof header)) return "no header";
  const int write = static_cast<unsigned char>(header[18]);
  const int read = static_cast<unsigned char>(header[19]);
  if (write == 1 && read == 1) return "rollback";
  if (write == 2 && read == 2) return "wal";
  return std::to_string(write) + " " + std::to_string(read);
}

void growPastTheOpeningsLook(const std::filesystem::path& file) {
  StoreConnection(file, SQLITE_OPEN_READWRITE)
      .exec(
          "WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r WHERE x < 6000) "
          "INSERT INTO settings SELECT 'nota' || x, hex(randomblob(1500)) FROM r; VACUUM");
}

}  // namespace zuntest
