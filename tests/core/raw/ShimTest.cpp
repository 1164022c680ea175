// The adapter over LibRaw, driven directly: the files here never pass the decoder's own checks,
// so what stops LibRaw on them is the adapter's bounded stream alone.
#include "shim.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DamagedRaws.h"
#include "Fixtures.h"
#include "HangGuard.h"

using namespace zuntest;

namespace {

struct Opened {
  int open = 0;
  int unpack = 0;  // only when the open succeeded
};

// Opens `bytes` in a processor of its own with a deadline `seconds` away and unpacks it, as
// the decoder does.
Opened openAndUnpack(std::vector<uint8_t> bytes, double seconds) {
  zun_raw_handle* h = zun_raw_open();
  if (!h) return {-1, -1};
  Opened r;
  r.open = zun_raw_open_buffer(h, bytes.data(), bytes.size(), seconds);
  if (r.open == 0) r.unpack = zun_raw_unpack(h);
  zun_raw_close(h);
  return r;
}

// LibRaw 0.20 loops for good on these: the CR3's box with a 64-bit size of 0 while it opens
// the file, the mutated lossy DNG's four billion opcodes while it unpacks. Each keeps reading
// the file, so the stream runs out of reads well before the deadline, and the call fails as
// unreadable, leaving nothing behind (the sanitizers check).
TEST(LibRawAdapter, AFileLibRawLoopsOnEndsUnreadable) {
  ZUN_REQUIRE_FIXTURES();
  struct Case {
    const char* file;
    Opened expected;
  };
  const int io = zun_raw_io_error();
  for (const Case& c : {Case{"hostile/raw/libraw-spin_cr3-box-size-zero.cr3", {io, 0}},
                        Case{"hostile/raw/libraw-spin_lossy-dng-mutated.dng", {0, io}}}) {
    SCOPED_TRACE(c.file);
    const auto got =
        withinLimit([bytes = readFile(fixture(c.file))] { return openAndUnpack(bytes, 600); });
    ASSERT_TRUE(got);
    EXPECT_EQ(got->open, c.expected.open);
    EXPECT_EQ(got->unpack, c.expected.unpack);
  }
}

// LibRaw's parsers are written against its file stream, where a seek past the end goes past
// it: a value said to lie there is then skipped as not in the file. Its own buffer stream
// stopped such a seek at the end, so the value looked in range and was read for what it
// claimed: a 64-byte file walked as TIFF faulted in LibRaw's directory parser. Through the
// adapter it is unreadable, as LibRaw says of the file on disk.
TEST(LibRawAdapter, ASeekPastTheEndIsPastTheEnd) {
  const auto got = withinLimit([] { return openAndUnpack(byteOrderWithoutTiff(), 600); });
  ASSERT_TRUE(got);
  EXPECT_EQ(got->open, zun_raw_io_error());
}

// A deadline already past gives up at the first read, whatever the file: the same path a
// loop that reads little ends on, once its time is up. A good file with time to spare opens
// and unpacks.
TEST(LibRawAdapter, APassedDeadlineEndsTheWorkOnAnyFile) {
  ZUN_REQUIRE_FIXTURES();
  const int io = zun_raw_io_error();
  for (const char* file :
       {"raw/canon-eos-30d_IMG_5952.CR2", "raw/canon-eos-6d_acr-lossy-linear.dng"}) {
    SCOPED_TRACE(file);
    const std::vector<uint8_t> bytes = readFile(fixture(file));
    const Opened late = openAndUnpack(bytes, 0);
    EXPECT_EQ(late.open, io);
    const Opened inTime = openAndUnpack(bytes, 600);
    EXPECT_EQ(inTime.open, 0);
    EXPECT_EQ(inTime.unpack, 0);
  }
}

}  // namespace
