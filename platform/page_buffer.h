// A buffer that reserves its full size up front but costs memory only for
// the pages actually written, and can give those pages back. A connection
// keeps room for the largest frame it may meet without holding that much
// memory while its client sends small requests or nothing at all.
#pragma once

#include <cstddef>

class PageBuffer {
 public:
  // Reserves `capacity` bytes (rounded up to whole pages); nothing is
  // resident until written. data() is null when the reservation failed.
  explicit PageBuffer(size_t capacity);
  ~PageBuffer();
  PageBuffer(const PageBuffer&) = delete;
  PageBuffer& operator=(const PageBuffer&) = delete;

  signed char* data() const { return fData; }
  size_t capacity() const { return fCapacity; }

  // Notes that bytes up to `end` have been written.
  void Touched(size_t end) {
    if (end > fTouched) fTouched = end;
  }
  // Whether more than `keep` bytes have been written since the last Trim.
  bool NeedsTrim(size_t keep) const { return fTouched > keep; }
  // Gives the pages beyond the first `keep` bytes back to the system; they
  // read as zeros afterwards.
  void Trim(size_t keep);

 private:
  signed char* fData = nullptr;
  size_t fCapacity = 0;
  size_t fTouched = 0;
};
