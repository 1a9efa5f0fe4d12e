#include "core/store_outcome.h"

const char* StoreFallbackName(StoreFallback fallback) {
  switch (fallback) {
    case StoreFallback::None:
      return "assembled";
    case StoreFallback::IndexRefused:
      return "index refused";
    case StoreFallback::IndexMismatch:
      return "index does not match the list";
    case StoreFallback::NotWorthIt:
      return "the classic stream is cheaper";
    case StoreFallback::LocalUnreadable:
      return "local file unreadable";
    case StoreFallback::FetchFailed:
      return "fetch failed";
    case StoreFallback::RangeShort:
      return "range short";
    case StoreFallback::RangeLong:
      return "range long";
    case StoreFallback::ChunkBroken:
      return "chunk broken";
    case StoreFallback::LocalChanged:
      return "local file changed";
    case StoreFallback::FileMismatch:
      return "file mismatch";
    case StoreFallback::StagingFailed:
      return "staging failed";
  }
  return "unknown";
}
