// Storage for many records of one type that keep their addresses while more
// are added: fixed-size chunks, carved out of blocks that grow with the
// store. A block of many chunks is one allocation, where a chunk each made
// the allocator consolidate its free lists every time, and a large block
// asks to be backed by huge pages, since on these machines faulting in fresh
// 4 KiB pages costs more than the work done on the records (guarded by the
// mirror bench). Blocks come from operator new, so heap measurements see
// them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "core/system/memory.h"

namespace corvane::replay {

template <typename T, std::uint32_t chunk_bits>
class ChunkedSlots {
 public:
  static constexpr std::uint32_t chunk_records = 1u << chunk_bits;

  ChunkedSlots() = default;
  ChunkedSlots(const ChunkedSlots&) = delete;
  ChunkedSlots& operator=(const ChunkedSlots&) = delete;
  ChunkedSlots(ChunkedSlots&& other) noexcept { swap(other); }
  ChunkedSlots& operator=(ChunkedSlots&& other) noexcept {
    ChunkedSlots taken(std::move(other));
    swap(taken);
    return *this;
  }
  ~ChunkedSlots() {
    for (T* chunk : chunks_) std::destroy_n(chunk, chunk_records);
    for (const Block& block : blocks_) {
      ::operator delete (block.memory, std::align_val_t{block.alignment});
    }
  }

  // The record at `at`, which must be below capacity().
  T& operator[](std::uint32_t at) const {
    return chunks_[at >> chunk_bits][at & (chunk_records - 1)];
  }
  std::size_t capacity() const { return chunks_.size() * std::size_t{chunk_records}; }

  // One more chunk of value-initialised records.
  void add_chunk() {
    if (room_ == 0) add_block();
    T* chunk = next_;
    std::uninitialized_value_construct_n(chunk, chunk_records);
    next_ += chunk_records;
    --room_;
    chunks_.push_back(chunk);
  }

 private:
  static constexpr std::size_t chunk_bytes = sizeof(T) * chunk_records;
  // Blocks start at this many chunks and then grow by half the store, so
  // that little is allocated beyond what is used.
  static constexpr std::size_t first_block_chunks = 8;
  static constexpr std::size_t huge_page = std::size_t{2} << 20;

  struct Block {
    void* memory;
    std::size_t alignment;
  };

  void add_block() {
    const std::size_t chunks = std::max(first_block_chunks, chunks_.size() / 2);
    const std::size_t bytes = chunks * chunk_bytes;
    // A block of whole huge pages starts on a huge-page boundary. A smaller
    // block for records aligned past what malloc gives is allocated a little
    // larger and its records start at the first aligned address: glibc's
    // aligned allocation split and faulted in fresh pages on every mirror
    // (guarded by the mirror bench).
    constexpr std::size_t plain = alignof(std::max_align_t);
    const std::size_t alignment = bytes >= huge_page ? huge_page : plain;
    const std::size_t slack = alignment == plain && alignof(T) > plain ? alignof(T) - plain : 0;
    void* memory = ::operator new (bytes + slack, std::align_val_t{alignment});
    blocks_.push_back(Block{memory, alignment});
    system::advise_huge_pages(static_cast<char*>(memory), bytes);
    const auto start = reinterpret_cast<std::uintptr_t>(memory);
    next_ = reinterpret_cast<T*>((start + alignof(T) - 1) & ~std::uintptr_t{alignof(T) - 1});
    room_ = chunks;
  }

  void swap(ChunkedSlots& other) noexcept {
    chunks_.swap(other.chunks_);
    blocks_.swap(other.blocks_);
    std::swap(next_, other.next_);
    std::swap(room_, other.room_);
  }

  std::vector<T*> chunks_;  // built chunks, in block order
  std::vector<Block> blocks_;
  T* next_ = nullptr;     // the first chunk not built in the last block
  std::size_t room_ = 0;  // chunks not built in the last block
};

}  // namespace corvane::replay
