// Resources without an executable's resource section: an in-memory table filled by tests.
#include <algorithm>
#include <map>

#include "toolkit/headless/resource_table.h"

namespace {

struct StoredRcData {
  ResourceId id;
  std::vector<uint8_t> bytes;
};

std::vector<StoredRcData>& RcDataTable() {
  static std::vector<StoredRcData> table;
  return table;
}

std::map<unsigned, std::u16string>& StringTable() {
  static std::map<unsigned, std::u16string> table;
  return table;
}

std::vector<StoredRcData>::iterator FindStored(const ResourceId& id) {
  auto& table = RcDataTable();
  return std::find_if(table.begin(), table.end(),
                      [&](const StoredRcData& stored) { return stored.id.Matches(id); });
}

}  // namespace

void SetRcData(const ResourceId& id, std::vector<uint8_t> bytes) {
  const auto found = FindStored(id);
  if (found != RcDataTable().end()) {
    found->bytes = std::move(bytes);
  } else {
    RcDataTable().push_back({id, std::move(bytes)});
  }
}

void RemoveRcData(const ResourceId& id) {
  const auto found = FindStored(id);
  if (found != RcDataTable().end()) RcDataTable().erase(found);
}

void SetResourceString(unsigned id, std::u16string text) { StringTable()[id] = std::move(text); }

void ClearResources() {
  RcDataTable().clear();
  StringTable().clear();
}

RcData FindRcData(const ResourceId& id) {
  const auto found = FindStored(id);
  if (found == RcDataTable().end()) return {};
  return {ResourceStatus::Ok, found->bytes};
}

std::u16string LoadResourceString(unsigned id) {
  const auto found = StringTable().find(id);
  return found == StringTable().end() ? std::u16string() : found->second;
}
