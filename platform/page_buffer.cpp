/*
 * Reserves address space with an anonymous, no-reserve mapping, so pages cost memory only once
 * written, and hands them back to the system with madvise when trimmed.
 */
#include "platform/page_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

namespace {

size_t PageSize() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

size_t RoundUpToPage(size_t bytes) { return (bytes + PageSize() - 1) / PageSize() * PageSize(); }

}  // namespace

PageBuffer::PageBuffer(size_t capacity) : fCapacity(RoundUpToPage(capacity)) {
  void* memory = mmap(nullptr, fCapacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (memory == MAP_FAILED) {
    fCapacity = 0;
    return;
  }
  fData = static_cast<signed char*>(memory);
}

PageBuffer::~PageBuffer() {
  if (fData != nullptr) munmap(fData, fCapacity);
}

void PageBuffer::Trim(size_t keep) {
  // Only whole pages past `keep` are dropped: with 4096-byte pages, a keep of 5000 gives 8192, so
  // the partly kept page survives, and nothing is advised unless writes reached beyond it.
  const size_t from = RoundUpToPage(keep);
  if (fData != nullptr && from < fCapacity && fTouched > from) madvise(fData + from, fCapacity - from, MADV_DONTNEED);
  if (fTouched > keep) fTouched = keep;
}
