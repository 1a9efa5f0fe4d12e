// How a work list is cut into requests: large entries alone, batches by their limits.
#include "core/request_plan.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

#include "core/transfer.h"
#include "core/work_list.h"

namespace {

using Kind = PlannedRequest::Kind;

}  // namespace

void PrintTo(const PlannedRequest& request, std::ostream* out) {
  *out << (request.kind == Kind::Single ? "single " : "batch ") << request.first << "-"
       << request.end;
}

namespace {

std::vector<File> ListOf(const std::vector<int64_t>& sizes, size_t path_length = 5) {
  std::vector<File> list;
  for (size_t i = 0; i < sizes.size(); ++i) {
    File file;
    const std::u16string number(1, u"0123456789"[i % 10]);
    file.path = number + std::u16string(path_length > 1 ? path_length - 1 : 0, u'x');
    file.size = sizes[i];
    list.push_back(file);
  }
  CloseWorkList(list);
  return list;
}

TEST(RequestPlan, LargeEntriesAloneThenBatchesByTheirLimits) {
  constexpr int64_t large = LargeFileThreshold + 1;
  constexpr int64_t most = LargeFileThreshold;  // the largest entry that travels in a batch
  const struct {
    const char* name;
    std::vector<File> list;
    std::vector<PlannedRequest> plan;
  } cases[] = {
      {"nothing to deliver", ListOf({}), {}},
      {"large entries first, each alone",
       ListOf({large, large, 10, 20}),
       {{Kind::Single, 0, 1}, {Kind::Single, 1, 2}, {Kind::Batch, 2, 4}}},
      {"only large entries", ListOf({large}), {{Kind::Single, 0, 1}}},
      // A batch is sent once its sizes exceed the limit, with the entry that made them do so.
      {"the size limit",
       ListOf({most, most, 100, most, 1}),
       {{Kind::Batch, 0, 3}, {Kind::Batch, 3, 5}}},
      {"reaching the size limit is not exceeding it",
       ListOf({most, most - 100, 100, 1}),
       {{Kind::Batch, 0, 4}}},
      {"entries of size 0 ride along",
       ListOf({large, 0, 5, 0}),
       {{Kind::Single, 0, 1}, {Kind::Batch, 1, 4}}},
      {"the item limit",
       ListOf(std::vector<int64_t>(BatchItemsLimit + 2, 1)),
       {{Kind::Batch, 0, BatchItemsLimit}, {Kind::Batch, BatchItemsLimit, BatchItemsLimit + 2}}},
      // Items of 1,000 characters and ".bz2", joined by "*": 1,005 bytes each, so that the list
      // passes 1 MiB with its 1,044th item.
      {"the list's byte limit",
       ListOf(std::vector<int64_t>(1'100, 1), 1'000),
       {{Kind::Batch, 0, 1'044}, {Kind::Batch, 1'044, 1'100}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PlanRequests(c.list), c.plan);
  }
}

TEST(RequestPlan, ABatchFormListsItsEntriesInOrder) {
  std::vector<File> list = ListOf({1, 2, 3});
  list[1].path = u"sub\\b c.txt";
  const std::string form = BatchForm(list, 1, 3);
  ASSERT_TRUE(form.starts_with("files="));
  // The list itself is compressed; its text is what CompressList makes of the joined items.
  EXPECT_EQ(form, "files=" + UrlEncoded(CompressList(RequestListItem(list[1].path) + "*" +
                                                     RequestListItem(list[2].path))));
  EXPECT_EQ(RequestListItem(list[1].path), "sub\\b c.txt.bz2");
}

}  // namespace
