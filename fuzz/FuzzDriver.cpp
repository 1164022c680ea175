// The fuzz targets' main where libFuzzer is not linked (the test build, under GCC and the same
// sanitizers as the tests): every file of the folders and files named on the command line goes
// once through the target, in a fixed order. Nothing is mutated and no coverage is followed;
// that is libFuzzer's work (README.md). What this catches is a target that no longer builds
// and a seed or a past finding that crashes one, aborts one or leaks.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Optional in a target, as with libFuzzer: null when the target does not define it.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

// Larger than any seed (the whole HEIC sample is about a megabyte); a bigger file is a mistake
// in the folders given, not an input to read into memory.
constexpr std::uintmax_t kMaxInputBytes = std::uintmax_t(64) << 20;

// The files under `arg`, sorted so that a report names the same input on every run; a file
// stands for itself. False when `arg` is neither.
bool collect(const fs::path& arg, std::vector<fs::path>& inputs) {
  std::error_code ec;
  if (fs::is_regular_file(arg, ec)) {
    inputs.push_back(arg);
    return true;
  }
  if (!fs::is_directory(arg, ec)) return false;
  std::vector<fs::path> found;
  for (fs::recursive_directory_iterator it(arg, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) found.push_back(it->path());
  }
  if (ec) return false;
  std::sort(found.begin(), found.end());
  inputs.insert(inputs.end(), found.begin(), found.end());
  return true;
}

// An input in a buffer of exactly its size, so that a read one byte past it is a read past the
// allocation, which AddressSanitizer reports; never null, even when empty, as libFuzzer gives it.
struct Input {
  std::unique_ptr<uint8_t[]> data;
  size_t size = 0;
};

std::optional<Input> readWhole(const fs::path& path) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec || size > kMaxInputBytes) return std::nullopt;
  Input input{std::make_unique<uint8_t[]>(static_cast<size_t>(size)), static_cast<size_t>(size)};
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(input.data.get()), static_cast<std::streamsize>(input.size));
  if (!in || in.peek() != std::char_traits<char>::eof()) return std::nullopt;
  return input;
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);

  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    if (!collect(argv[i], inputs)) {
      std::fprintf(stderr, "%s: no file or folder to read\n", argv[i]);
      return 2;
    }
  }
  // No input at all means the seeds were never made: passing would check nothing.
  if (inputs.empty()) {
    std::fprintf(stderr, "no input to run\n");
    return 2;
  }

  for (const fs::path& input : inputs) {
    const auto bytes = readWhole(input);
    if (!bytes) {
      std::fprintf(stderr, "%s: cannot be read whole (at most %ju bytes)\n", input.c_str(),
                   kMaxInputBytes);
      return 2;
    }
    // Named before it runs, so that a sanitizer report or an abort follows its input's name.
    std::fprintf(stderr, "Running: %s (%zu bytes)\n", input.c_str(), bytes->size);
    std::fflush(stderr);
    LLVMFuzzerTestOneInput(bytes->data.get(), bytes->size);
  }
  std::fprintf(stderr, "Ran %zu inputs\n", inputs.size());
  return 0;
}
