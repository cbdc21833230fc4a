#include "core/replay/chunked_slots.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace corvane::replay {
namespace {

// A record of 4 KiB holding a string too long for the small-string buffer,
// so that a record left undestroyed or destroyed twice shows under the
// sanitizers, and a few thousand records reach the huge-page blocks.
struct Record {
  std::string text;
  char padding[4096 - sizeof(std::string)];
};

std::string text_of(std::uint32_t at) { return std::string(40, 'x') + std::to_string(at); }

// Records keep their addresses as the store grows block by block, start
// value-initialised, survive moves of the store, and are destroyed with it.
TEST(ChunkedSlots, RecordsKeepTheirPlaceAcrossGrowthAndMoves) {
  using Store = ChunkedSlots<Record, 2>;  // 4 records a chunk
  constexpr std::uint32_t count = 3000;   // small blocks, then blocks of huge pages
  Store store;
  std::vector<const Record*> addresses;
  while (store.capacity() < count) {
    const auto first = static_cast<std::uint32_t>(store.capacity());
    store.add_chunk();
    ASSERT_EQ(store.capacity(), first + std::size_t{Store::chunk_records});
    for (std::uint32_t at = first; at < store.capacity(); ++at) {
      ASSERT_TRUE(store[at].text.empty());
      ASSERT_EQ(store[at].padding[100], 0);
      store[at].text = text_of(at);
      addresses.push_back(&store[at]);
    }
  }
  Store moved(std::move(store));
  Store assigned;
  assigned.add_chunk();
  assigned[3].text = text_of(3);  // dropped by the assignment below
  assigned = std::move(moved);
  ASSERT_EQ(assigned.capacity(), addresses.size());
  for (std::uint32_t at = 0; at < assigned.capacity(); ++at) {
    ASSERT_EQ(&assigned[at], addresses[at]);
    ASSERT_EQ(assigned[at].text, text_of(at));
  }
}

// Records aligned to a cache line each start on one, in small blocks too.
TEST(ChunkedSlots, KeepsTheAlignmentOfItsRecords) {
  struct alignas(64) Line {
    std::int64_t id = 0;
  };
  ChunkedSlots<Line, 1> store;  // 2 records a chunk: small blocks only
  for (int chunk = 0; chunk < 40; ++chunk) store.add_chunk();
  for (std::uint32_t at = 0; at < store.capacity(); ++at) {
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(&store[at]) % 64, 0u) << at;
  }
}

}  // namespace
}  // namespace corvane::replay
