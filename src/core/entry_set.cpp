#include "core/entry_set.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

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

// Sorted positions and, for each, whether its path equals the one before it.
struct SortedPaths {
  std::vector<uint32_t> positions;
  std::vector<bool> repeats;
};

SortedPaths SortByCollationKeys(const std::vector<File>& files) {
  std::vector<os::CollationKey> keys;
  keys.reserve(files.size());
  for (const File& file : files) keys.emplace_back(file.path);
  SortedPaths sorted{Positions(files.size()), std::vector<bool>(files.size())};
  std::stable_sort(sorted.positions.begin(), sorted.positions.end(),
                   [&](uint32_t a, uint32_t b) { return KeyLess(keys[a], keys[b]); });
  for (size_t i = 1; i < sorted.positions.size(); ++i) {
    sorted.repeats[i] = !KeyLess(keys[sorted.positions[i - 1]], keys[sorted.positions[i]]);
  }
  return sorted;
}

struct Ranked {
  std::string_view ranks;
  uint32_t position;
};

// The byte at `depth`, or -1 past the end (a shorter text sorts first).
int ByteAt(const Ranked& item, size_t depth) {
  return depth < item.ranks.size() ? static_cast<unsigned char>(item.ranks[depth]) : -1;
}

bool RankedLess(const Ranked& a, const Ranked& b) {
  const int order = a.ranks.compare(b.ranks);
  return order != 0 ? order < 0 : a.position < b.position;
}

// Three-way radix quicksort (Bentley and Sedgewick): partitions by one byte at a time, so that
// the long common beginnings of paths in one folder are read once per level instead of once
// per comparison. Equal texts end in position order, as a stable sort leaves them.
void SortRanked(Ranked* items, size_t count, size_t depth) {
  constexpr size_t kSmall = 16;
  while (count > kSmall) {
    const int pivot = ByteAt(items[count / 2], depth);
    size_t less = 0, index = 0, greater = count;
    while (index < greater) {
      const int byte = ByteAt(items[index], depth);
      if (byte < pivot) {
        std::swap(items[less++], items[index++]);
      } else if (byte > pivot) {
        std::swap(items[index], items[--greater]);
      } else {
        ++index;
      }
    }
    SortRanked(items, less, depth);
    SortRanked(items + greater, count - greater, depth);
    items += less;
    count = greater - less;
    if (pivot < 0) break;  // all equal texts: only their positions are left to order
    ++depth;
  }
  std::sort(items, items + count, RankedLess);
}

// Where every path has collation ranks the sort compares plain bytes, kept together in one
// buffer so that the comparisons stay within a small, compact area of memory.
bool SortByRanks(const std::vector<File>& files, SortedPaths& sorted) {
  std::string ranks;
  std::vector<size_t> ends(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    if (!os::AppendCollationRanks(files[i].path, ranks)) return false;
    ends[i] = ranks.size();
  }
  std::vector<Ranked> items(files.size());
  for (uint32_t i = 0; i < items.size(); ++i) {
    const size_t start = i == 0 ? 0 : ends[i - 1];
    items[i] = {std::string_view(ranks).substr(start, ends[i] - start), i};
  }
  SortRanked(items.data(), items.size(), 0);
  sorted.positions.resize(items.size());
  sorted.repeats.assign(items.size(), false);
  for (size_t i = 0; i < items.size(); ++i) {
    sorted.positions[i] = items[i].position;
    sorted.repeats[i] = i > 0 && items[i - 1].ranks == items[i].ranks;
  }
  return true;
}

}  // namespace

bool EntrySet::Insert(File entry) {
  const os::CollationKey key(entry.path);
  const auto at = std::lower_bound(entries_.begin(), entries_.end(), key,
                                   [](const File& present, const os::CollationKey& wanted) {
                                     return KeyLess(os::CollationKey(present.path), wanted);
                                   });
  if (at != entries_.end() && !KeyLess(key, os::CollationKey(at->path))) return false;
  entries_.insert(at, std::move(entry));
  return true;
}

void EntrySet::InsertAll(std::vector<File> files) {
  // Present entries first: they win over equal ones.
  std::vector<File> all = std::move(entries_);
  if (all.empty()) {
    all = std::move(files);
  } else {
    all.reserve(all.size() + files.size());
    std::move(files.begin(), files.end(), std::back_inserter(all));
  }
  SortedPaths sorted;
  if (!SortByRanks(all, sorted)) sorted = SortByCollationKeys(all);
  entries_.clear();
  entries_.reserve(all.size());
  for (size_t i = 0; i < sorted.positions.size(); ++i) {
    if (!sorted.repeats[i]) entries_.push_back(std::move(all[sorted.positions[i]]));
  }
}

std::vector<File> EntrySet::TakeAll() {
  std::vector<File> files = std::move(entries_);
  entries_.clear();
  return files;
}
