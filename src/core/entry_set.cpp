#include "core/entry_set.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/parallel_runs.h"
#include "os/collation.h"

namespace {

bool KeyLess(const os::CollationKey& a, const os::CollationKey& b) {
  return os::CompareKeys(a, b) < 0;
}

// Positions 0 to n-1 (of entries in insertion order), sorted by path; of equal paths the
// earlier position comes first.
std::vector<uint32_t> Positions(size_t count) {
  std::vector<uint32_t> positions(count);
  for (uint32_t i = 0; i < positions.size(); ++i) positions[i] = i;
  return positions;
}

// Sorted positions and, for each, whether its path equals the one before it (a byte each, so
// that threads can fill neighbouring ones).
struct SortedPaths {
  std::vector<uint32_t> positions;
  std::vector<uint8_t> repeats;
};

SortedPaths SortByCollationKeys(const std::vector<File>& files) {
  std::vector<os::CollationKey> keys;
  keys.reserve(files.size());
  for (const File& file : files) keys.emplace_back(file.path);
  SortedPaths sorted{Positions(files.size()), std::vector<uint8_t>(files.size())};
  std::stable_sort(sorted.positions.begin(), sorted.positions.end(),
                   [&](uint32_t a, uint32_t b) { return KeyLess(keys[a], keys[b]); });
  for (size_t i = 1; i < sorted.positions.size(); ++i) {
    sorted.repeats[i] = !KeyLess(keys[sorted.positions[i - 1]], keys[sorted.positions[i]]);
  }
  return sorted;
}

// Below this many paths threads cost more than they save.
constexpr size_t kItemsForThreads = 8192;

// Calls fill(begin, end) for the runs of [0, count): on a thread per processor for a large
// count, where each item is read from far away and the threads pay.
template <typename Fill>
void FillRuns(size_t count, Fill fill) {
  if (count >= kItemsForThreads) {
    ForEachRun(count, [&](size_t, size_t begin, size_t end) { fill(begin, end); });
  } else {
    fill(0, count);
  }
}

// One path's ranks, with the 8 rank bytes from the current depth on read into one number, the
// first byte highest and zeros past the end: numbers compare as those bytes do, and a text that
// ends sorts before every longer one, since no rank is zero.
struct Ranked {
  uint64_t chunk;
  const char* ranks;
  uint32_t length;
  uint32_t position;
};

uint64_t ChunkAt(const Ranked& item, size_t depth) {
  if (item.length <= depth) return 0;
  const size_t available = std::min<size_t>(8, item.length - depth);
  const auto* bytes = reinterpret_cast<const unsigned char*>(item.ranks + depth);
  uint64_t chunk = 0;
  for (size_t i = 0; i < available; ++i) chunk |= uint64_t{bytes[i]} << (56 - 8 * i);
  return chunk;
}

bool ChunkLess(const Ranked& a, const Ranked& b) {
  return a.chunk != b.chunk ? a.chunk < b.chunk : a.position < b.position;
}

// A stable sort by chunk: least significant digit of kBits first, one counting pass for all
// digits, and no pass for a digit that all items share.
template <size_t kBits>
void RadixSortByDigits(Ranked* items, size_t count, std::vector<Ranked>& scratch) {
  static_assert(64 % kBits == 0);
  constexpr size_t kDigits = 64 / kBits;
  constexpr size_t kValues = size_t{1} << kBits;
  constexpr uint64_t kMask = kValues - 1;
  scratch.resize(std::max(scratch.size(), count));
  std::vector<uint32_t> counts(kDigits * kValues);
  for (size_t i = 0; i < count; ++i) {
    for (size_t d = 0; d < kDigits; ++d) {
      ++counts[d * kValues + ((items[i].chunk >> (kBits * d)) & kMask)];
    }
  }
  Ranked* from = items;
  Ranked* to = scratch.data();
  for (size_t d = 0; d < kDigits; ++d) {
    uint32_t* const starts = counts.data() + d * kValues;
    if (std::find(starts, starts + kValues, count) != starts + kValues) continue;
    uint32_t sum = 0;
    for (size_t v = 0; v < kValues; ++v) sum += std::exchange(starts[v], sum);
    for (size_t i = 0; i < count; ++i) {
      to[starts[(from[i].chunk >> (kBits * d)) & kMask]++] = from[i];
    }
    std::swap(from, to);
  }
  if (from != items) std::copy(from, from + count, items);
}

// Many items are sorted 16 bits a pass, in half the passes over them; few 8 bits a pass, whose
// counts are cheaper to clear and sum.
void RadixSortByChunk(Ranked* items, size_t count, std::vector<Ranked>& scratch) {
  if (count >= 32768) {
    RadixSortByDigits<16>(items, count, scratch);
  } else {
    RadixSortByDigits<8>(items, count, scratch);
  }
}

// Calls run(begin, count, open) for each run of more than one item with equal chunks; open
// when a text among them goes on past depth + 8, so that the next level sorts them. In a run
// that is not open every text ends within the chunk: its texts are equal.
template <typename Run>
void ForEachEqualRun(const Ranked* items, size_t count, size_t depth, Run run) {
  for (size_t begin = 0; begin < count;) {
    size_t end = begin + 1;
    uint32_t longest = items[begin].length;
    for (; end < count && items[end].chunk == items[begin].chunk; ++end) {
      longest = std::max(longest, items[end].length);
    }
    if (end - begin > 1) run(begin, end - begin, longest > depth + 8);
    begin = end;
  }
}

// Calls open(begin, count) for each run of equal chunks that the next level sorts.
template <typename Open>
void ForEachOpenRun(const Ranked* items, size_t count, size_t depth, Open open) {
  ForEachEqualRun(items, count, depth, [&](size_t begin, size_t length, bool is_open) {
    if (is_open) open(begin, length);
  });
}

// Orders the items by their chunks at depth. Items arrive in position order (as given, or from
// a stable sort one level up), so a stable sort leaves equal texts in it.
void SortLevel(Ranked* items, size_t count, size_t depth, std::vector<Ranked>& scratch) {
  for (size_t i = 0; i < count; ++i) items[i].chunk = ChunkAt(items[i], depth);
  if (count < 64) {
    std::sort(items, items + count, ChunkLess);
  } else {
    RadixSortByChunk(items, count, scratch);
  }
}

// Sorts by the ranks from `depth` on, 8 bytes a level: each level orders by the numbers and
// goes on only within runs of equal numbers that go on. Equal texts end in position order, as
// a stable sort leaves them.
void SortRanked(Ranked* items, size_t count, size_t depth, std::vector<Ranked>& scratch) {
  SortLevel(items, count, depth, scratch);
  ForEachOpenRun(items, count, depth, [&](size_t begin, size_t length) {
    SortRanked(items + begin, length, depth + 8, scratch);
  });
}

std::string_view RanksOf(const Ranked& item) { return std::string_view(item.ranks, item.length); }

// A run of items with equal chunks that is still to be sorted, from depth on.
struct OpenRun {
  size_t begin, length, depth;
};

// Sorts the items from depth to depth + 8 and hands each run of them that goes on to open, in
// item order; marks the repeats among the items of runs that end there.
template <typename Open>
void SortOneLevel(Ranked* items, size_t count, size_t depth, std::vector<Ranked>& scratch,
                  uint8_t* repeats, Open open) {
  SortLevel(items, count, depth, scratch);
  ForEachEqualRun(items, count, depth, [&](size_t begin, size_t length, bool is_open) {
    if (is_open) {
      open(begin, length);
    } else {
      std::fill_n(repeats + begin + 1, length - 1, 1);
    }
  });
}

// SortRanked from depth 0 for several threads: each run of ForEachRun sorts the open runs that
// start in it, and marks their repeats. The first level, and the next of a run that would take
// a thread much longer than the others, are sorted before, here.
void SortRankedInParallel(std::vector<Ranked>& items, SortedPaths& sorted) {
  std::vector<Ranked> scratch;
  sorted.repeats.assign(items.size(), 0);
  const size_t share = items.size() / RunThreadCount();
  std::vector<OpenRun> open;
  const auto keep_open = [&](auto& self, OpenRun run) -> void {
    if (run.length <= share) {
      open.push_back(run);
      return;
    }
    SortOneLevel(items.data() + run.begin, run.length, run.depth, scratch,
                 sorted.repeats.data() + run.begin, [&](size_t begin, size_t length) {
                   self(self, OpenRun{run.begin + begin, length, run.depth + 8});
                 });
  };
  keep_open(keep_open, OpenRun{0, items.size(), 0});
  ForEachRun(items.size(), [&](size_t, size_t begin, size_t end) {
    std::vector<Ranked> own_scratch;
    auto run = std::lower_bound(open.begin(), open.end(), begin,
                                [](const OpenRun& left, size_t at) { return left.begin < at; });
    for (; run != open.end() && run->begin < end; ++run) {
      Ranked* const first = items.data() + run->begin;
      SortRanked(first, run->length, run->depth, own_scratch);
      for (size_t i = 1; i < run->length; ++i) {
        sorted.repeats[run->begin + i] = RanksOf(first[i - 1]) == RanksOf(first[i]);
      }
    }
  });
  sorted.positions.resize(items.size());
  for (size_t i = 0; i < items.size(); ++i) sorted.positions[i] = items[i].position;
}

// Fills each item's place in ranks with its path's ranks; false when a path has none. A large
// set is ranked on a thread per processor.
bool RankAll(const std::vector<File>& files, const std::vector<Ranked>& items, std::string& ranks) {
  const auto rank_run = [&](size_t begin, size_t end) {
    std::string one;
    for (size_t i = begin; i < end; ++i) {
      one.clear();
      if (!os::AppendCollationRanks(files[i].path, one)) return false;
      std::copy(one.begin(), one.end(), ranks.begin() + (items[i].ranks - ranks.data()));
    }
    return true;
  };
  if (files.size() < kItemsForThreads) return rank_run(0, files.size());
  std::vector<char> ranked(RunCount(), 0);
  ForEachRun(files.size(), [&](size_t run, size_t begin, size_t end) {
    ranked[run] = rank_run(begin, end) ? 1 : 0;
  });
  return std::find(ranked.begin(), ranked.end(), 0) == ranked.end();
}

// Sorts the items by their ranks into sorted.
void SortItems(std::vector<Ranked>& items, SortedPaths& sorted) {
  if (items.size() >= kItemsForThreads) {
    SortRankedInParallel(items, sorted);
    return;
  }
  std::vector<Ranked> scratch;
  SortRanked(items.data(), items.size(), 0, scratch);
  sorted.positions.resize(items.size());
  sorted.repeats.assign(items.size(), 0);
  for (size_t i = 0; i < items.size(); ++i) {
    sorted.positions[i] = items[i].position;
    sorted.repeats[i] = i > 0 && RanksOf(items[i - 1]) == RanksOf(items[i]);
  }
}

// Where every path has collation ranks the sort compares plain bytes, kept together in one
// buffer so that the comparisons stay within a small, compact area of memory.
bool SortByRanks(const std::vector<File>& files, SortedPaths& sorted) {
  size_t total = 0;
  for (const File& file : files) total += file.path.size();  // one rank per unit
  std::string ranks(total, '\0');
  std::vector<Ranked> items(files.size());
  const char* at = ranks.data();
  for (uint32_t i = 0; i < items.size(); ++i) {
    const auto length = static_cast<uint32_t>(files[i].path.size());
    items[i] = {0, at, length, i};
    at += length;
  }
  if (!RankAll(files, items, ranks)) return false;
  SortItems(items, sorted);
  return true;
}

// Where each entry is kept in the sorted set: the positions of the entries that are not
// repeats of the one before them.
std::vector<uint32_t> KeptPositions(const SortedPaths& sorted) {
  std::vector<uint32_t> kept;
  kept.reserve(sorted.positions.size());
  for (size_t i = 0; i < sorted.positions.size(); ++i) {
    if (!sorted.repeats[i]) kept.push_back(sorted.positions[i]);
  }
  return kept;
}

constexpr uint32_t kDropped = UINT32_MAX;

// Room for the entries of a large set (and the checks' end marker), filled on a thread of its
// own while the caller sorts them: filling that much memory takes about a third as long as the
// sort. The room is taken from the caller's heap, where the memory the document just left is.
// A small set, or one where no thread can be had, fills its room when it moves its entries.
class RoomAhead {
 public:
  explicit RoomAhead(size_t count) {
    if (count < kItemsForThreads) return;
    room_.reserve(count + 1);
    try {
      filler_ = std::thread([this, count] { room_.resize(count); });  // within the room: no throw
    } catch (const std::system_error&) {
    }
  }
  RoomAhead(const RoomAhead&) = delete;
  RoomAhead& operator=(const RoomAhead&) = delete;
  ~RoomAhead() {
    if (filler_.joinable()) filler_.join();
  }

  std::vector<File> Take() {
    if (filler_.joinable()) filler_.join();
    return std::move(room_);
  }

 private:
  std::vector<File> room_;
  std::thread filler_;
};

// How many items ahead a loop that reads items from far away asks for them, so that their
// reads overlap instead of waiting one after the other.
constexpr size_t kReadAhead = 8;

// The entries of all that the sorted paths keep, in path order, and, if asked for, where each
// entry of all went (kDropped for one not kept), in `entries` (any room it has made ahead is
// used). Each is read from far away: a large set is moved on a thread per processor.
std::vector<File> KeptEntries(std::vector<File>& all, const SortedPaths& sorted,
                              std::vector<uint32_t>* went_to = nullptr,
                              std::vector<File> entries = {}) {
  const std::vector<uint32_t> kept = KeptPositions(sorted);
  // One slot to spare: the checks append their end marker without moving every entry.
  entries.reserve(kept.size() + 1);
  entries.resize(kept.size());
  if (went_to) went_to->assign(all.size(), kDropped);
  FillRuns(kept.size(), [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) {
      if (i + kReadAhead < end) __builtin_prefetch(&all[kept[i + kReadAhead]]);
      entries[i] = std::move(all[kept[i]]);
      if (went_to) (*went_to)[kept[i]] = static_cast<uint32_t>(i);
    }
  });
  return entries;
}

// Empties the entries. The paths of a large set are freed on a thread per processor, in the
// order they were made where it is known: each run of ForEachRun then frees the paths that one
// run of the reading made, which lie together in memory and in one heap. In path order, each
// path from wherever a reading thread placed it, they cost the caller more than sorting the
// set did.
void FreeEntries(std::vector<File>& entries, std::vector<uint32_t>& made_order) {
  if (made_order.empty()) {
    FillRuns(entries.size(), [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) std::u16string().swap(entries[i].path);
    });
  } else {
    FillRuns(made_order.size(), [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) {
        // The entry two steps ahead, then its path's memory, where freeing writes, one step
        // ahead.
        if (i + 2 * kReadAhead < end && made_order[i + 2 * kReadAhead] != kDropped) {
          __builtin_prefetch(&entries[made_order[i + 2 * kReadAhead]]);
        }
        if (i + kReadAhead < end && made_order[i + kReadAhead] != kDropped) {
          __builtin_prefetch(entries[made_order[i + kReadAhead]].path.data());
        }
        if (made_order[i] != kDropped) std::u16string().swap(entries[made_order[i]].path);
      }
    });
  }
  entries.clear();
  made_order.clear();
}

}  // namespace

EntrySet::~EntrySet() { FreeEntries(entries_, made_order_); }

void EntrySet::Clear() { FreeEntries(entries_, made_order_); }

bool EntrySet::Insert(File entry) {
  const os::CollationKey key(entry.path);
  const auto at = std::lower_bound(entries_.begin(), entries_.end(), key,
                                   [](const File& present, const os::CollationKey& wanted) {
                                     return KeyLess(os::CollationKey(present.path), wanted);
                                   });
  if (at != entries_.end() && !KeyLess(key, os::CollationKey(at->path))) return false;
  entries_.insert(at, std::move(entry));
  made_order_.clear();  // the entries after it moved
  return true;
}

void EntrySet::InsertAll(std::vector<File> files) {
  // Present entries first: they win over equal ones.
  std::vector<File> all = std::move(entries_);
  made_order_.clear();
  if (all.empty()) {
    all = std::move(files);
  } else {
    all.reserve(all.size() + files.size());
    std::move(files.begin(), files.end(), std::back_inserter(all));
  }
  SortedPaths sorted;
  if (!SortByRanks(all, sorted)) sorted = SortByCollationKeys(all);
  entries_ = KeptEntries(all, sorted);
}

void EntrySet::InsertAll(std::vector<File> files, const std::vector<std::string_view>& ranks) {
  const bool ranked = std::none_of(ranks.begin(), ranks.end(),
                                   [](std::string_view path) { return path.data() == nullptr; });
  if (!entries_.empty() || !ranked) {
    InsertAll(std::move(files));
    return;
  }
  std::vector<Ranked> items(files.size());
  for (uint32_t i = 0; i < items.size(); ++i) {
    items[i] = {0, ranks[i].data(), static_cast<uint32_t>(ranks[i].size()), i};
  }
  SortedPaths sorted;
  RoomAhead room(files.size());
  SortItems(items, sorted);
  items = {};
  entries_ = KeptEntries(files, sorted, &made_order_, room.Take());
}

std::vector<File> EntrySet::TakeAll() {
  std::vector<File> files = std::move(entries_);
  entries_.clear();
  made_order_.clear();
  return files;
}
