#include "StoreStates.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <vector>

#include "StoreConnection.h"
#include "support/Fixtures.h"

namespace zuntest {

namespace {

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

}  // namespace zuntest
