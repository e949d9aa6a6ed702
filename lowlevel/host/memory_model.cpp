// SPDX-License-Identifier: MIT
#include "lowlevel/host/memory_model.h"

#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <algorithm>
#include <new>

namespace kra {

namespace {

// Window-to-window moves pass through a buffer of this many bytes; even, so that a word
// pattern starts each piece on its low byte.
constexpr uint32_t BOUNCE_BYTES = 1024;

// What a forward byte loop leaves when both ranges lie in one flat memory. A move to a higher
// address that overlaps its source reads bytes it has itself just written, so the source's
// first (to - from) bytes repeat; in pieces of that length each piece's source is already
// final and lies apart from its destination.
void CopyForward(const uint8_t* from, uint8_t* to, uint32_t count) {
  if (to > from && to < from + count) {
    const uint32_t step = static_cast<uint32_t>(to - from);
    for (uint32_t done = 0; done < count; done += step) {
      memcpy(to + done, from + done, std::min(step, count - done));
    }
    return;
  }
  memmove(to, from, count);
}

// The word pattern `first`, `second`, ... over `count` bytes from `p`: two bytes, then the filled
// part copied after itself until the run is full; each copy is an even number of bytes long, so
// the pattern keeps its step.
void WritePattern(uint8_t* p, uint32_t count, uint8_t first, uint8_t second) {
  if (first == second) {
    memset(p, first, count);
    return;
  }
  p[0] = first;
  if (count > 1) p[1] = second;
  for (uint32_t filled = 2; filled < count; filled *= 2)
    memcpy(p + filled, p, std::min(filled, count - filled));
}

}  // namespace

void MemoryModel::FreeStorage::operator()(void* p) const { munmap(p, STORAGE_BYTES); }

namespace {
void* MapStorage(size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}
}  // namespace

MemoryModel::MemoryModel() : allocation_(MapStorage(STORAGE_BYTES)) {
  if (!allocation_) throw std::bad_alloc();
  base_ = static_cast<uint8_t*>(allocation_.get());
}

void MemoryModel::MakeRunPages(uint32_t linear, uint32_t count) {
  const uint32_t first = linear / PAGE_BYTES;
  const uint32_t end = (linear + count + PAGE_BYTES - 1) / PAGE_BYTES;
  // Only the stretch from the first page not yet made to the last one.
  uint32_t from = end;
  uint32_t to = first;
  for (uint32_t page = first; page < end; ++page) {
    uint64_t& word = made_[page / 64];
    const uint64_t bit = uint64_t{1} << (page % 64);
    if (word & bit) continue;
    word |= bit;
    if (page < from) from = page;
    to = page + 1;
  }
  if (from >= to) return;
#ifdef MADV_POPULATE_WRITE
  // Where the host cannot, the stores' faults make the pages as before.
  madvise(base_ + static_cast<size_t>(from) * PAGE_BYTES,
          static_cast<size_t>(to - from) * PAGE_BYTES, MADV_POPULATE_WRITE);
#endif
}

uint8_t MemoryModel::ReadPending(uint32_t linear) {
  Reach(linear, 1);
  return base_[linear];
}

void MemoryModel::WritePending(uint32_t linear, uint8_t value) {
  Reach(linear, 1);
  base_[linear] = value;
}

void MemoryModel::UpdateSpecialRange() {
  uint32_t start = SPACE_BYTES;
  uint32_t end = 0;
  if (display_ != nullptr) {
    start = DISPLAY_START;
    end = DISPLAY_END;
  }
  if (pending_pages_ != 0) {
    start = std::min(start, pending_first_ * PAGE_BYTES);
    end = std::max(end, pending_end_ * PAGE_BYTES);
  }
  special_start_ = start < end ? start : 0;
  special_bytes_ = start < end ? end - start : 0;
}

void MemoryModel::StorePattern(uint32_t linear, uint32_t count, uint8_t first, uint8_t second) {
  if (count == 0) return;
  Reach(linear, count);
  MakePages(linear, count);
  WritePattern(base_ + linear, count, first, second);
}

void MemoryModel::FillPattern(uint32_t linear, uint32_t count, uint8_t first, uint8_t second) {
  const uint32_t end = linear + count;
  const uint32_t page_from = (linear + PAGE_BYTES - 1) / PAGE_BYTES;
  const uint32_t page_to = end / PAGE_BYTES;
  const uint32_t lazy_start = page_from * PAGE_BYTES;
  const uint32_t lazy_end = page_to * PAGE_BYTES;
  if (page_from >= page_to || (lazy_start < exposed_end_ && exposed_start_ < lazy_end)) {
    StorePattern(linear, count, first, second);
    return;
  }
  // The bytes at either end that share a page with bytes outside the fill are stored now;
  // each part starts on the byte of the pattern that falls there.
  StorePattern(linear, lazy_start - linear, first, second);
  const bool odd_start = ((lazy_start - linear) & 1) != 0;
  const uint16_t pattern = odd_start ? static_cast<uint16_t>(second | first << 8)
                                     : static_cast<uint16_t>(first | second << 8);
  for (uint32_t page = page_from; page < page_to; ++page) {
    uint64_t& word = pending_[page / 64];
    const uint64_t bit = uint64_t{1} << (page % 64);
    if (!(word & bit)) ++pending_pages_;
    word |= bit;
    pending_pattern_[page] = pattern;
  }
  if (pending_pages_ == page_to - page_from) {
    pending_first_ = page_from;
    pending_end_ = page_to;
  } else {
    pending_first_ = std::min(pending_first_, page_from);
    pending_end_ = std::max(pending_end_, page_to);
  }
  UpdateSpecialRange();
  const bool odd_end = ((lazy_end - linear) & 1) != 0;
  StorePattern(lazy_end, end - lazy_end, odd_end ? second : first, odd_end ? first : second);
}

void MemoryModel::StorePendingFills(uint32_t linear, uint32_t count) {
  if (count == 0) return;
  const uint32_t from = std::max(linear / PAGE_BYTES, pending_first_);
  const uint32_t to = std::min((linear + count + PAGE_BYTES - 1) / PAGE_BYTES, pending_end_);
  auto pending = [this](uint32_t page) { return (pending_[page / 64] >> (page % 64) & 1) != 0; };
  for (uint32_t page = from; page < to;) {
    if (!pending(page)) {
      ++page;
      continue;
    }
    uint32_t run_end = page + 1;
    while (run_end < to && pending(run_end)) ++run_end;
    MakePages(page * PAGE_BYTES, (run_end - page) * PAGE_BYTES);
    for (; page < run_end; ++page) {
      pending_[page / 64] &= ~(uint64_t{1} << (page % 64));
      --pending_pages_;
      const uint16_t pattern = pending_pattern_[page];
      // Not through StorePattern: its Reach would come back here.
      WritePattern(base_ + page * PAGE_BYTES, PAGE_BYTES, static_cast<uint8_t>(pattern & 0xFF),
                   static_cast<uint8_t>(pattern >> 8));
    }
  }
  if (pending_pages_ == 0) {
    pending_first_ = 0;
    pending_end_ = 0;
    UpdateSpecialRange();
  }
}

uint16_t MemoryModel::ReadWord(FarAddress a) {
  const uint8_t low = ReadByte(a);
  ++a.offset;
  return static_cast<uint16_t>(low | (ReadByte(a) << 8));
}

void MemoryModel::WriteWord(FarAddress a, uint16_t value) {
  WriteByte(a, static_cast<uint8_t>(value & 0xFF));
  ++a.offset;
  WriteByte(a, static_cast<uint8_t>(value >> 8));
}

void MemoryModel::MoveRun(uint32_t from, uint32_t to, uint32_t count) {
  const bool from_display = RoutedToDisplay(from);
  const bool to_display = RoutedToDisplay(to);
  if (!from_display && !to_display) {
    Reach(from, count);
    Reach(to, count);
    MakePages(to, count);
    CopyForward(base_ + from, base_ + to, count);
  } else if (from_display && !to_display) {
    Reach(to, count);
    MakePages(to, count);
    display_->ReadDisplayBlock(static_cast<uint16_t>(from - DISPLAY_START), base_ + to, count);
  } else if (!from_display && to_display) {
    Reach(from, count);
    display_->WriteDisplayBlock(static_cast<uint16_t>(to - DISPLAY_START), base_ + from, count);
  } else {
    // The read plane may be one of the written ones, so an overlapping move up goes in pieces
    // no longer than its distance, as in CopyForward; any other move may go in any pieces.
    const uint32_t f = from - DISPLAY_START;
    const uint32_t t = to - DISPLAY_START;
    uint32_t piece = BOUNCE_BYTES;
    if (t > f && t < f + count) piece = std::min(piece, t - f);
    uint8_t bounce[BOUNCE_BYTES];
    for (uint32_t done = 0; done < count; done += piece) {
      const uint32_t n = std::min(piece, count - done);
      display_->ReadDisplayBlock(static_cast<uint16_t>(f + done), bounce, n);
      display_->WriteDisplayBlock(static_cast<uint16_t>(t + done), bounce, n);
    }
  }
}

void MemoryModel::MoveBytes(FarAddress from, FarAddress to, uint16_t count) {
  // Run by run in address order: each run starts where the byte loop would be at that point,
  // so doing the runs one after another is the byte loop.
  uint32_t left = count;
  while (left > 0) {
    const uint32_t n = std::min(Run(from, left), Run(to, left));
    MoveRun(Linear(from), Linear(to), n);
    from.offset = static_cast<uint16_t>(from.offset + n);
    to.offset = static_cast<uint16_t>(to.offset + n);
    left -= n;
  }
}

void MemoryModel::FillBytes(FarAddress to, uint8_t value, uint16_t count) {
  // Most fills are a short stretch of one screen line: straight to the planes.
  const uint32_t start = Linear(to);
  if (display_ != nullptr && start >= DISPLAY_START && start + count <= DISPLAY_END &&
      to.offset + count <= SEGMENT_BYTES) {
    display_->FillDisplay(static_cast<uint16_t>(start - DISPLAY_START), value, count);
    return;
  }
  FillRuns(to, value, count);
}

void MemoryModel::FillRuns(FarAddress to, uint8_t value, uint16_t count) {
  uint32_t left = count;
  while (left > 0) {
    const uint32_t n = Run(to, left);
    FillRun(Linear(to), value, n);
    to.offset = static_cast<uint16_t>(to.offset + n);
    left -= n;
  }
}

void MemoryModel::FillWords(FarAddress to, uint16_t value, uint16_t count) {
  const uint8_t low = static_cast<uint8_t>(value & 0xFF);
  const uint8_t high = static_cast<uint8_t>(value >> 8);
  // More than 8000h words wrap round the segment and overwrite the first ones, as the byte
  // loop does: the runs simply go on past the wrap.
  const uint32_t total = 2u * count;
  for (uint32_t done = 0; done < total;) {
    const uint32_t n = Run(to, total - done);
    const uint32_t linear = Linear(to);
    // Each run begins on the low byte when an even number of bytes lies before it.
    const uint8_t first = (done & 1) ? high : low;
    const uint8_t second = (done & 1) ? low : high;
    if (!RoutedToDisplay(linear)) {
      FillPattern(linear, n, first, second);
    } else if (first == second) {
      FillRun(linear, first, n);
    } else {
      uint8_t pattern[BOUNCE_BYTES];
      for (uint32_t k = 0; k < BOUNCE_BYTES; ++k) pattern[k] = (k & 1) ? second : first;
      for (uint32_t k = 0; k < n; k += BOUNCE_BYTES) {
        display_->WriteDisplayBlock(static_cast<uint16_t>(linear - DISPLAY_START + k), pattern,
                                    std::min(BOUNCE_BYTES, n - k));
      }
    }
    to.offset = static_cast<uint16_t>(to.offset + n);
    done += n;
  }
}

void MemoryModel::StoreBytes(FarAddress a, const uint8_t* bytes, uint16_t count) {
  // Most stores are a stretch of one screen line: straight to the planes.
  const uint32_t start = Linear(a);
  if (display_ != nullptr && count != 0 && start >= DISPLAY_START && start + count <= DISPLAY_END &&
      a.offset + count <= SEGMENT_BYTES) {
    display_->WriteDisplayBlock(static_cast<uint16_t>(start - DISPLAY_START), bytes, count);
    return;
  }
  uint32_t done = 0;
  while (done < count) {
    const uint32_t n = Run(a, count - done);
    const uint32_t linear = Linear(a);
    if (RoutedToDisplay(linear)) {
      display_->WriteDisplayBlock(static_cast<uint16_t>(linear - DISPLAY_START), bytes + done, n);
    } else {
      Reach(linear, n);
      MakePages(linear, n);
      memcpy(base_ + linear, bytes + done, n);
    }
    a.offset = static_cast<uint16_t>(a.offset + n);
    done += n;
  }
}

void MemoryModel::LoadBytes(FarAddress a, uint8_t* bytes, uint16_t count) {
  uint32_t done = 0;
  while (done < count) {
    const uint32_t n = Run(a, count - done);
    const uint32_t linear = Linear(a);
    if (RoutedToDisplay(linear)) {
      display_->ReadDisplayBlock(static_cast<uint16_t>(linear - DISPLAY_START), bytes + done, n);
    } else {
      Reach(linear, n);
      memcpy(bytes + done, base_ + linear, n);
    }
    a.offset = static_cast<uint16_t>(a.offset + n);
    done += n;
  }
}

}  // namespace kra
