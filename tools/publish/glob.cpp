#include "publish/glob.h"

namespace publish {
namespace {

char16_t Folded(char16_t c) {
  if (c == u'/') return u'\\';
  if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c - u'A' + u'a');
  return c;
}

// Backtracking over the last star seen is enough for "*"; "**" restarts the search at every
// later position, which is bounded by the path's length for each double star.
bool MatchFrom(std::u16string_view pattern, std::u16string_view path) {
  while (!pattern.empty()) {
    if (pattern.starts_with(u"**")) {
      const std::u16string_view rest = pattern.substr(2);
      for (size_t skip = 0; skip <= path.size(); ++skip) {
        if (MatchFrom(rest, path.substr(skip))) return true;
      }
      return false;
    }
    if (pattern.front() == u'*') {
      const std::u16string_view rest = pattern.substr(1);
      for (size_t skip = 0; skip <= path.size(); ++skip) {
        if (MatchFrom(rest, path.substr(skip))) return true;
        if (skip < path.size() && path[skip] == u'\\') return false;
      }
      return false;
    }
    if (path.empty()) return false;
    if (pattern.front() == u'?') {
      if (path.front() == u'\\') return false;
    } else if (Folded(pattern.front()) != Folded(path.front())) {
      return false;
    }
    pattern.remove_prefix(1);
    path.remove_prefix(1);
  }
  return path.empty();
}

}  // namespace

bool GlobMatches(std::u16string_view pattern, std::u16string_view path) {
  return MatchFrom(pattern, path);
}

}  // namespace publish
