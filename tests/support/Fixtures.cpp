#include "Fixtures.h"

#include <grp.h>
#include <turbojpeg.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include <sys/types.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include "support/Log.h"

namespace zuntest {

std::filesystem::path fixture(const std::string& relative) {
  return std::filesystem::path(ZUN_FIXTURES_DIR) / relative;
}

void linkFixture(const std::string& relative, const std::filesystem::path& to) {
  std::error_code error;
  std::filesystem::create_hard_link(fixture(relative), to, error);
  if (error) std::filesystem::copy_file(fixture(relative), to);
}

void copyFixture(const std::string& relative, const std::filesystem::path& to) {
  std::filesystem::copy_file(fixture(relative), to);
}

bool fixturesRequired() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && *ci != '\0';
}

bool fixturesAvailable() {
  if (std::filesystem::is_directory(ZUN_FIXTURES_DIR)) return true;
  if (fixturesRequired()) {
    ADD_FAILURE() << "the sample files are missing (" << ZUN_FIXTURES_DIR
                  << "): CI is set, so a test that reads them fails instead of skipping";
  }
  return false;
}

namespace {

// The folder of the running program's RunHome, empty before there is one.
std::filesystem::path& runHomeFolder() {
  static std::filesystem::path folder;
  return folder;
}

// What a test gave up when it gave up root, to take back when it ends.
struct RootGivenUp {
  bool active = false;
  std::vector<gid_t> groups;
};

RootGivenUp& rootGivenUp() {
  static RootGivenUp given;
  return given;
}

}  // namespace

bool withoutRoot(std::initializer_list<std::filesystem::path> trees) {
  if (::geteuid() != 0) return true;
  constexpr uid_t nobody = 65534;
  constexpr gid_t nogroup = 65534;
  namespace fs = std::filesystem;
  const auto handOver = [](const fs::path& tree) {
    if (::lchown(tree.c_str(), nobody, nogroup) != 0) return false;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(tree, ec), end; !ec && it != end; it.increment(ec)) {
      if (::lchown(it->path().c_str(), nobody, nogroup) != 0) return false;
    }
    return !ec;
  };
  for (const fs::path& tree : trees) {
    if (!handOver(tree)) return false;
  }
  // The run's home too, so that the folders the test makes from now on can be made in it. A
  // file the program's own threads remove meanwhile may stop the walk; the trees the test
  // named are already handed over.
  if (!runHomeFolder().empty()) handOver(runHomeFolder());
  // glibc applies the change to every thread of the process, the catalog's queue included.
  // The saved IDs stay root's, so that the process can be root again once the test is over;
  // files are checked against the effective IDs, which are nobody's.
  RootGivenUp& given = rootGivenUp();
  const int groups = ::getgroups(0, nullptr);
  given.groups.assign(groups > 0 ? static_cast<size_t>(groups) : 0, 0);
  if (groups > 0 && ::getgroups(groups, given.groups.data()) != groups) given.groups.clear();
  given.active = true;
  if (::setgroups(0, nullptr) != 0 || ::setresgid(nogroup, nogroup, -1) != 0 ||
      ::setresuid(nobody, nobody, -1) != 0) {
    return false;
  }
  return ::geteuid() != 0;
}

namespace {

class RootAgain : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override {
    RootGivenUp& given = rootGivenUp();
    if (!given.active) return;
    given.active = false;
    // Root's user first: only root may take back root's group and groups.
    if (::setresuid(0, 0, 0) != 0 || ::setresgid(0, 0, 0) != 0 ||
        ::setgroups(given.groups.size(), given.groups.data()) != 0) {
      std::fprintf(stderr, "the test process could not be root again after a test\n");
      std::abort();
    }
  }
};

}  // namespace

void rootAgainAfterEachTest() {
  ::testing::UnitTest::GetInstance()->listeners().Append(new RootAgain);
}

int suiteExitCode(int result) {
  const ::testing::UnitTest& run = *::testing::UnitTest::GetInstance();
  if (result == 0 && run.failed_test_count() == 0 && run.successful_test_count() == 0 &&
      run.skipped_test_count() > 0) {
    return kSkippedSuite;
  }
  return result;
}

TempDir::TempDir() {
  std::random_device rd;
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / ("zuntest-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("no temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

RunHome::RunHome() {
  ::setenv("HOME", path().c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (path() / ".config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (path() / ".local" / "share").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (path() / ".local" / "state").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (path() / ".cache").c_str(), 1);
  // Every temporary folder of the run is made inside this one, and goes with it: the tests'
  // own, those of the programs they start, and those of a death test's child, which ends
  // without running a destructor (re-run from the start, it makes its own home in here too).
  ::setenv("TMPDIR", path().c_str(), 1);
  runHomeFolder() = path();
  // Tests make folders of their own in here and point the log there.
  ZunCore::Log::confineTo(path());
}

std::optional<std::filesystem::path> capturePath(const std::string& file) {
  const char* dir = std::getenv("ZUN_CAPTURAS");
  if (!dir || !*dir) return std::nullopt;
  const std::filesystem::path path = std::filesystem::path(dir) / file;
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  return path;
}

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
  if (const char* old = std::getenv(name)) saved_ = old;
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (saved_) {
    setenv(name_, saved_->c_str(), 1);
  } else {
    unsetenv(name_);
  }
}

ScopedTimeZone::ScopedTimeZone(const char* tz) {
  if (const char* old = std::getenv("TZ")) saved_ = old;
  setenv("TZ", tz, 1);
  tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (saved_) {
    setenv("TZ", saved_->c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

ScopedCommaLocale::ScopedCommaLocale() {
  const std::string out = (dir_.path() / "es_AR.UTF-8").string();
  const std::string command = "localedef -i es_AR -f UTF-8 '" + out + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) {
    throw std::runtime_error("localedef could not build es_AR.UTF-8 (package locales)");
  }
  if (const char* old = std::getenv("LOCPATH")) savedLocPath_ = old;
  savedLocale_ = std::setlocale(LC_ALL, nullptr);
  setenv("LOCPATH", dir_.path().c_str(), 1);
  if (!std::setlocale(LC_ALL, "es_AR.UTF-8") ||
      std::localeconv()->decimal_point != std::string(",")) {
    std::setlocale(LC_ALL, savedLocale_.c_str());
    throw std::runtime_error("es_AR.UTF-8 built but not taken");
  }
}

std::locale ScopedCommaLocale::cxx() const {
#if defined(__SANITIZE_ADDRESS__)
  // glibc's newlocale keeps the copy it makes of LOCPATH and never frees it; that one block is
  // glibc's, not a leak of ours.
  __lsan_disable();
  std::locale made("es_AR.UTF-8");
  __lsan_enable();
  return made;
#else
  return std::locale("es_AR.UTF-8");
#endif
}

ScopedCommaLocale::~ScopedCommaLocale() {
  std::setlocale(LC_ALL, savedLocale_.c_str());
  if (savedLocPath_) {
    setenv("LOCPATH", savedLocPath_->c_str(), 1);
  } else {
    unsetenv("LOCPATH");
  }
}

void writeFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

void writeText(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // In blocks: read a byte at a time, a catalog of some megabytes takes seconds in the
  // sanitized build.
  std::vector<uint8_t> bytes;
  std::vector<char> block(size_t(1) << 16);
  while (in.read(block.data(), std::streamsize(block.size())) || in.gcount() > 0) {
    bytes.insert(bytes.end(), block.begin(), block.begin() + in.gcount());
  }
  return bytes;
}

ZunCore::Bitmap quadrants(int width, int height) {
  ZunCore::Bitmap b = ZunCore::Bitmap::rgba8(width, height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = b.row(y) + 4 * x;
      const bool right = x >= width / 2, bottom = y >= height / 2;
      uint8_t r = 0, g = 0, bl = 0;
      if (!right && !bottom)
        r = 255;
      else if (right && !bottom)
        g = 255;
      else if (!right && bottom)
        bl = 255;
      else
        r = g = bl = 255;
      p[0] = r;
      p[1] = g;
      p[2] = bl;
      p[3] = 255;
    }
  }
  return b;
}

std::vector<uint8_t> encodeJpeg(const ZunCore::Bitmap& image, bool grey, int quality) {
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int rc = tjCompress2(tj, image.pixels.data(), image.width, int(image.stride), image.height,
                             TJPF_RGBA, &out, &size, grey ? TJSAMP_GRAY : TJSAMP_444, quality, 0);
  std::vector<uint8_t> bytes;
  if (rc == 0) bytes.assign(out, out + size);
  tjFree(out);
  tjDestroy(tj);
  if (rc != 0) throw std::runtime_error("jpeg encode failed");
  return bytes;
}

std::string commandOutput(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string out;
  char buffer[4096];
  while (pipe && !std::feof(pipe.get())) {
    out.append(buffer, std::fread(buffer, 1, sizeof buffer, pipe.get()));
  }
  return out;
}

std::string exiftoolJson(const std::filesystem::path& file) {
  return commandOutput("exiftool -json -n '" + file.string() + "'");
}

}  // namespace zuntest
