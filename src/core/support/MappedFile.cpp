#include "support/MappedFile.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>

namespace ZunCore {
namespace {

// The mappings the SIGBUS handler may repair. Slots are written under gLock only; the
// handler takes no lock and reads a slot between two loads of its sequence number, which is
// odd while the slot changes, so it never acts on half of a registration. The faulting
// thread's own slot never changes under it: its MappedFile is alive while it reads.
struct Slot {
  std::atomic<uint64_t> sequence{0};
  std::atomic<uintptr_t> begin{0};
  std::atomic<uintptr_t> end{0};  // 0 for a free slot
  std::atomic<bool> damaged{false};
};

// Far more than the threads that read camera files at once; one more waits for a free slot.
constexpr int kSlots = 1024;
Slot gSlots[kSlots];
std::mutex gLock;
std::condition_variable gFreed;

struct sigaction gPrevious {};
uintptr_t gPageSize = 4096;

void store(Slot& slot, uintptr_t begin, uintptr_t end) {
  const uint64_t sequence = slot.sequence.load(std::memory_order_relaxed);
  slot.sequence.store(sequence + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  slot.begin.store(begin, std::memory_order_relaxed);
  slot.end.store(end, std::memory_order_relaxed);
  slot.sequence.store(sequence + 2, std::memory_order_release);
}

// The registered mapping holding `at`, or nullptr.
Slot* owner(uintptr_t at) {
  for (Slot& slot : gSlots) {
    const uint64_t sequence = slot.sequence.load(std::memory_order_acquire);
    if (sequence & 1) continue;
    const uintptr_t begin = slot.begin.load(std::memory_order_relaxed);
    const uintptr_t end = slot.end.load(std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (slot.sequence.load(std::memory_order_relaxed) != sequence) continue;
    if (end != 0 && at >= begin && at < end) return &slot;
  }
  return nullptr;
}

// Only async-signal-safe calls: atomics, mmap, sigaction, raise.
void onBusError(int signal, siginfo_t* info, void* context) {
  // si_code > 0: the kernel's own fault, not a signal someone sent.
  if (info->si_code > 0) {
    const auto at = reinterpret_cast<uintptr_t>(info->si_addr);
    if (Slot* slot = owner(at)) {
      void* page = reinterpret_cast<void*>(at & ~(gPageSize - 1));
      // The page that went with the file's end becomes a page of zeros; the read that
      // faulted runs again over it.
      if (::mmap(page, gPageSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
          MAP_FAILED) {
        slot->damaged.store(true, std::memory_order_release);
        return;
      }
    }
  }
  // Not ours: what would have happened without us.
  if (gPrevious.sa_flags & SA_SIGINFO) {
    gPrevious.sa_sigaction(signal, info, context);
  } else if (gPrevious.sa_handler != SIG_DFL && gPrevious.sa_handler != SIG_IGN) {
    gPrevious.sa_handler(signal);
  } else {
    // With the default action back, a fault happens again when the read runs again and ends
    // the process; a sent signal is sent again.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(signal, &fallback, nullptr);
    if (info->si_code <= 0) ::raise(signal);
  }
}

void installHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    gPageSize = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    struct sigaction action {};
    action.sa_sigaction = onBusError;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    ::sigaction(SIGBUS, &action, &gPrevious);
  });
}

int claimSlot(uintptr_t begin, uintptr_t end) {
  std::unique_lock lock(gLock);
  for (;;) {
    for (int i = 0; i < kSlots; ++i) {
      Slot& slot = gSlots[i];
      if (slot.end.load(std::memory_order_relaxed) != 0) continue;
      slot.damaged.store(false, std::memory_order_relaxed);
      store(slot, begin, end);
      return i;
    }
    gFreed.wait(lock);
  }
}

void releaseSlot(int i) {
  {
    const std::lock_guard lock(gLock);
    store(gSlots[i], 0, 0);
  }
  gFreed.notify_one();
}

}  // namespace

MappedFile::MappedFile(const std::filesystem::path& path) : file_(path) {
  size_ = static_cast<size_t>(file_.size());
  if (size_ == 0) return;
  installHandler();
  void* p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, file_.fd(), 0);
  if (p == MAP_FAILED) {
    throw std::filesystem::filesystem_error("mmap", path,
                                            std::error_code(errno, std::generic_category()));
  }
  data_ = static_cast<const uint8_t*>(p);
  const auto begin = reinterpret_cast<uintptr_t>(data_);
  slot_ = claimSlot(begin, begin + size_);
}

MappedFile::~MappedFile() {
  if (!data_) return;
  // Out of the table before the range can be handed to another mapping.
  releaseSlot(slot_);
  ::munmap(const_cast<uint8_t*>(data_), size_);
}

bool MappedFile::damaged() const {
  if (slot_ >= 0 && gSlots[slot_].damaged.load(std::memory_order_acquire)) return true;
  struct stat st {};
  return ::fstat(file_.fd(), &st) != 0 || static_cast<uint64_t>(st.st_size) < size_;
}

}  // namespace ZunCore
