/*
 * Cuts a work list into requests and builds the form body for a batch. PlanRequests only decides
 * index ranges; BatchForm later turns such a range into a list joined with "*", compresses it and
 * percent-encodes it. Both use RequestListItem, so the planned list size matches what is sent.
 */
#include "core/request_plan.h"

#include <bzlib.h>

#include "core/path_text.h"
#include "core/transfer.h"
#include "core/work_list.h"

std::vector<PlannedRequest> PlanRequests(const std::vector<File>& work_list) {
  std::vector<PlannedRequest> plan;
  const size_t end_marker = EndMarkerIndex(work_list);
  size_t i = 0;
  // Only the leading run of large entries is taken singly, which is why the list must be ordered
  // large first.
  while (i != end_marker && work_list[i].size > LargeFileThreshold) {
    plan.push_back({PlannedRequest::Kind::Single, i, i + 1});
    ++i;
  }
  uint32_t sum = 0;
  size_t items = 0;
  size_t list_bytes = 0;
  size_t batch_first = i;
  for (; i != end_marker; ++i) {
    sum += static_cast<uint32_t>(work_list[i].size);
    // The extra 1 is the "*" that BatchForm puts between items.
    list_bytes += (items == 0 ? 0 : 1) + RequestListItem(work_list[i].path).size();
    ++items;
    // Checked after the entry is counted, so the entry that crosses a limit still belongs to this
    // batch: 18,000,000 bytes plus 900,000 closes it at 18,900,000.
    const bool room =
        sum <= BatchLimit && items < BatchItemsLimit && list_bytes < BatchListBytesLimit;
    if (room && i + 1 != end_marker) continue;
    plan.push_back({PlannedRequest::Kind::Batch, batch_first, i + 1});
    batch_first = i + 1;
    sum = 0;
    items = 0;
    list_bytes = 0;
  }
  return plan;
}

std::string RequestListItem(std::u16string_view path, bool* too_long) {
  EncodedPath encoded = EncodePath(path);
  if (too_long) *too_long = encoded.tooLong;
  return std::move(encoded.utf8) + ".bz2";
}

std::string CompressList(std::string_view list) {
  // bzip2 asks for 1% over the input plus 600 bytes as worst-case room; the added 1 covers the
  // fraction lost in the cast.
  std::string compressed(static_cast<size_t>(static_cast<double>(list.size()) * 1.01 + 1) + 600,
                         '\0');
  auto length = static_cast<unsigned>(compressed.size());
  const int result =
      BZ2_bzBuffToBuffCompress(compressed.data(), &length, const_cast<char*>(list.data()),
                               static_cast<unsigned>(list.size()), 9, 0, 0);
  if (result != BZ_OK) return {};
  compressed.resize(length);
  return compressed;
}

std::string BatchForm(const std::vector<File>& entries, size_t first, size_t end,
                      std::vector<size_t>* too_long) {
  std::string list;
  for (size_t i = first; i < end; ++i) {
    if (!list.empty()) list += '*';
    bool long_path = false;
    list += RequestListItem(entries[i].path, &long_path);
    if (long_path && too_long) too_long->push_back(i);
  }
  const std::string compressed = CompressList(list);
  if (compressed.empty()) return {};
  const std::string encoded = UrlEncoded(compressed);
  if (encoded.empty()) return {};
  return "files=" + encoded;
}
