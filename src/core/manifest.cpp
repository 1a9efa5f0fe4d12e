#include "core/manifest.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/parallel_runs.h"
#include "core/path_text.h"
#include "core/text_arena.h"
#include "os/codepage.h"
#include "os/collation.h"
#include "os/unicode.h"
#include "toolkit/exception.h"

namespace {

enum class TextEncoding { Narrow, Utf8, Utf16LittleEndian, Utf16BigEndian };

// The byte-order mark, if any, and how many bytes it takes.
TextEncoding DetectEncoding(std::string_view bytes, size_t& mark_length) {
  struct Mark {
    std::string_view bytes;
    TextEncoding encoding;
  };
  static constexpr Mark kMarks[] = {{"\xEF\xBB\xBF", TextEncoding::Utf8},
                                    {"\xFF\xFE", TextEncoding::Utf16LittleEndian},
                                    {"\xFE\xFF", TextEncoding::Utf16BigEndian}};
  for (const Mark& mark : kMarks) {
    if (bytes.starts_with(mark.bytes)) {
      mark_length = mark.bytes.size();
      return mark.encoding;
    }
  }
  mark_length = 0;
  return TextEncoding::Narrow;
}

std::u16string DecodeUtf16(std::string_view bytes, bool big_endian) {
  std::u16string text(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i) {
    const auto first = static_cast<unsigned char>(bytes[2 * i]);
    const auto second = static_cast<unsigned char>(bytes[2 * i + 1]);
    text[i] = static_cast<char16_t>(big_endian ? first << 8 | second : second << 8 | first);
  }
  if (bytes.size() % 2 != 0) text += u'\uFFFD';  // a unit cut short is shown, not dropped
  return text;
}

std::u16string DecodeText(std::string_view bytes, TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::Utf8:
      return os::Utf8ToUtf16(bytes);
    case TextEncoding::Utf16LittleEndian:
      return DecodeUtf16(bytes, false);
    case TextEncoding::Utf16BigEndian:
      return DecodeUtf16(bytes, true);
    case TextEncoding::Narrow:
      break;
  }
  return os::FromNarrow(bytes);
}

// Splits at CR LF, LF or CR and ends every line with LF. A text that ends with a line end has
// no empty line after it. Works on UTF-16 units and on narrow bytes alike: in every narrow code
// page CR and LF are single bytes that never occur inside another character.
template <typename Char>
std::basic_string<Char> JoinLinesWithLf(std::basic_string_view<Char> text) {
  std::basic_string<Char> joined;
  joined.reserve(text.size() + 1);
  for (size_t start = 0; start < text.size();) {
    const size_t cr = std::min(text.find(Char('\r'), start), text.size());
    joined.append(text.substr(start, cr - start));
    if (cr == text.size()) break;
    joined += Char('\n');
    start = cr + 1;
    if (start < text.size() && text[start] == Char('\n')) ++start;
  }
  if (!joined.empty() && joined.back() != Char('\n')) joined += Char('\n');
  return joined;
}

// The text pugixml parses, which it reads as UTF-8. Without a byte-order mark the bytes make a
// round trip through the narrow code page, which keeps a UTF-8 manifest as it is wherever that
// code page maps every byte. With a mark the decoded text is handed over as UTF-8: in the
// narrow code page every character outside it would be lost from the paths.
std::string ParserText(std::string_view manifest) {
  size_t mark_length = 0;
  const TextEncoding encoding = DetectEncoding(manifest, mark_length);
  const std::string_view body = manifest.substr(mark_length);
  if (encoding == TextEncoding::Narrow) {
    std::string text = JoinLinesWithLf(body);
    os::RoundTripThroughNarrow(text);
    return text;
  }
  return os::Utf16ToUtf8(JoinLinesWithLf<char16_t>(DecodeText(body, encoding)));
}

// Whether text is the literal, compared in line: names are read once per element and
// attribute, where a call of strcmp costs more than the comparison.
template <size_t N>
bool Equals(const char* text, const char (&literal)[N]) {
  for (size_t i = 0; i < N; ++i) {
    if (text[i] != literal[i]) return false;  // literal[N - 1] is the terminating zero
  }
  return true;
}

bool IsNamed(pugi::xml_node node, const char* name) { return std::strcmp(node.name(), name) == 0; }

// The attribute's UTF-8 value as text, into a buffer the caller reuses: most values are ASCII
// and need no decoding.
void AttributeText(pugi::xml_attribute attribute, std::u16string& text) {
  const std::string_view value = attribute.value();
  if (std::any_of(value.begin(), value.end(), [](char c) { return c & 0x80; })) {
    text = os::Utf8ToUtf16(value);
  } else {
    // Unit by unit into the buffer: assigning a range of chars would build a temporary string.
    text.resize(value.size());
    std::copy(value.begin(), value.end(), text.begin());
  }
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The timestamp attribute holds the 64-bit pattern as hexadecimal digits without prefix.
// Leading zeros are allowed; more than 16 significant digits, no digits or any other character
// is the conversion error of "0x" followed by the text. So is a pattern that is not a finite
// number, or one past any real date: stored as the newest installed timestamp it would hide
// every later update.
Timestamp ParseTimestamp(const char* text) {
  uint64_t bits = 0;
  const size_t length = std::strlen(text);
  bool valid = length > 0;
  for (size_t i = 0; valid && i < length; ++i) {
    const int digit = HexDigitValue(text[i]);
    valid = digit >= 0 && bits >> 60 == 0;
    bits = bits << 4 | static_cast<uint64_t>(digit);
  }
  if (!valid || !Timestamp(bits).IsPlausible()) {
    throw Exception(u"'0x" + os::Utf8ToUtf16(text) + u"' is not a valid integer value");
  }
  return Timestamp(bits);
}

// The path of an entry as the launcher uses it; one that reached the length limit is named in
// too_long.
std::u16string PathOf(const char* utf8, std::vector<std::u16string>& too_long) {
  DecodedPath decoded = DecodePath(utf8);
  if (decoded.tooLong) too_long.push_back(std::move(*decoded.tooLong));
  return std::move(decoded.path);
}

File ReadSelfEntry(pugi::xml_node node, std::vector<std::u16string>& too_long) {
  File self;
  self.path = PathOf(node.attribute("path").value(), too_long);
  std::u16string hash_text;
  AttributeText(node.attribute("hash"), hash_text);
  ParseHash(hash_text, self);
  self.size = node.attribute("size").as_llong(-1);
  return self;
}

// The attributes an entry is made of, found in one pass over the element's attributes; the
// first of several with the same name counts, as a lookup by name would find it.
struct EntryAttributes {
  pugi::xml_attribute path, hash, size, timestamp, once;
};

EntryAttributes FindEntryAttributes(pugi::xml_node node) {
  EntryAttributes found;
  for (pugi::xml_attribute attribute : node.attributes()) {
    const char* name = attribute.name();
    pugi::xml_attribute* slot = Equals(name, "path")        ? &found.path
                                : Equals(name, "hash")      ? &found.hash
                                : Equals(name, "size")      ? &found.size
                                : Equals(name, "timestamp") ? &found.timestamp
                                : Equals(name, "once")      ? &found.once
                                                            : nullptr;
    if (slot && !*slot) *slot = attribute;
  }
  return found;
}

// Where a reader keeps the collation ranks of the paths it reads, so that the set need not make
// them after the reading: in one arena, not a string each.
struct RankStore {
  TextArena<char> ranks;
  std::string path_ranks;    // the ranks of the path being read
  std::u16string hash_text;  // the hash being read

  // The path's ranks, kept in the arena; none (a null view) where the path has none.
  std::string_view Keep(std::u16string_view path) {
    path_ranks.clear();
    if (!os::AppendCollationRanks(path, path_ranks)) return {};
    return {ranks.Add(path_ranks), path_ranks.size()};
  }
};

// The entry of the node, with its path decoded already.
File ReadEntry(pugi::xml_node node, const EntryAttributes& attributes, std::u16string path,
               std::u16string& hash_text) {
  const bool critical = Equals(node.name(), "critical");
  const bool once = !attributes.once.empty();
  AttributeText(attributes.hash, hash_text);
  const int64_t size = attributes.size.as_llong(0);
  const Timestamp timestamp =
      attributes.timestamp ? ParseTimestamp(attributes.timestamp.value()) : Timestamp();
  return File(critical, once, std::move(path), hash_text, size, timestamp);
}

// The entry, its path's ranks kept in the store and given as ranks; a path that reached the
// length limit is named in too_long.
File ReadEntry(pugi::xml_node node, RankStore& store, std::string_view& ranks,
               std::vector<std::u16string>& too_long) {
  const EntryAttributes attributes = FindEntryAttributes(node);
  std::u16string path = PathOf(attributes.path.value(), too_long);
  File entry = ReadEntry(node, attributes, std::move(path), store.hash_text);
  ranks = store.Keep(entry.path);
  return entry;
}

// How many nodes ahead a walk over siblings asks for one, at the distance between the last two.
constexpr uintptr_t kNodesAhead = 16;

// Asks for the sibling that many steps ahead of at, given where the one before at lies. The
// parser places an element's node and its attributes one after the other in memory, so siblings
// of a list of like elements lie at nearly equal distances: asking ahead hides most of the wait
// for each next one, which would otherwise follow the pointers one miss at a time.
void PrefetchSiblingAhead(pugi::xml_node at, uintptr_t& previous) {
  const auto address = reinterpret_cast<uintptr_t>(at.internal_object());
  if (previous) {
    __builtin_prefetch(reinterpret_cast<const void*>(address + kNodesAhead * (address - previous)));
  }
  previous = address;
}

// The node and its later siblings, in order.
std::vector<pugi::xml_node> NodesFrom(pugi::xml_node node) {
  std::vector<pugi::xml_node> nodes;
  uintptr_t previous = 0;
  for (; node; node = node.next_sibling()) {
    PrefetchSiblingAhead(node, previous);
    nodes.push_back(node);
  }
  return nodes;
}

// Reads the entry unless it is one that a single reader in order has to meet itself: one whose
// path is too long (its warning takes its place among the others) or that throws (a bad hash or
// timestamp). A path of fewer bytes than the unit limit cannot decode to more units.
bool ReadEntryWithoutSideEffects(pugi::xml_node node, RankStore& store, File& entry,
                                 std::string_view& ranks) {
  const EntryAttributes attributes = FindEntryAttributes(node);
  if (std::strlen(attributes.path.value()) >= kMaxPathUnits) return false;
  try {
    entry = ReadEntry(node, attributes, DecodePath(attributes.path.value()).path, store.hash_text);
    ranks = store.Keep(entry.path);
    return true;
  } catch (...) {
    return false;
  }
}

// Below this many entries the threads cost more than they save.
constexpr size_t kEntriesForThreads = 8192;

// How many nodes a reading thread takes at a time, and how often the walk tells how far it got.
constexpr size_t kChunkNodes = 1024;
constexpr size_t kWalkReportEvery = 128;

// Siblings handed from the one thread that walks them to the threads that read their entries,
// a chunk at a time as soon as the walk has passed it: walking and reading overlap.
struct SiblingWalk {
  explicit SiblingWalk(size_t most) : nodes(most) {}

  std::vector<pugi::xml_node> nodes;  // room for the most there can be; [0, walked) are set
  std::atomic<size_t> walked{0};
  std::atomic<bool> ended{false};    // walked is final
  std::atomic<bool> started{false};  // a thread has taken the walk
};

// Room for the entries and their ranks, made by the calling thread (or the first that needs it)
// while another walks: the room is large, and filling it takes a while. The calling thread's
// heap has such room at hand more often than a kept thread's.
struct EntryRoom {
  std::vector<File>& entries;
  std::vector<std::string_view>& ranks;
  std::atomic<bool> taken{false}, made{false};

  void Make(size_t size) {
    if (taken.exchange(true)) {
      while (!made.load(std::memory_order_acquire)) std::this_thread::yield();
      return;
    }
    entries.resize(size);
    ranks.resize(size);
    made.store(true, std::memory_order_release);
  }
};

// Fills walk.nodes with node and its later siblings while it has room, telling how far it got.
void Walk(pugi::xml_node node, SiblingWalk& walk) {
  size_t count = 0;
  uintptr_t previous = 0;
  for (; node && count < walk.nodes.size(); node = node.next_sibling()) {
    PrefetchSiblingAhead(node, previous);
    walk.nodes[count++] = node;
    if (count % kWalkReportEvery == 0) walk.walked.store(count, std::memory_order_release);
  }
  walk.walked.store(count, std::memory_order_release);
  walk.ended.store(true, std::memory_order_release);
}

// The end of the chunk that starts at begin, once the walk has passed it; begin when the walk
// ended before it.
size_t AwaitChunk(const SiblingWalk& walk, size_t begin) {
  for (;;) {
    const bool ended = walk.ended.load(std::memory_order_acquire);
    const size_t walked = walk.walked.load(std::memory_order_acquire);
    if (walked >= begin + kChunkNodes) return begin + kChunkNodes;
    if (ended) return std::max(begin, walked);
    std::this_thread::yield();
  }
}

// Reads the entries from node on, at most `most` of them, on a thread per processor: one walks
// the siblings into nodes while another makes room for the entries, then all read the entries
// of each chunk the walk passed, each thread with a store of its own (stores: one for each
// thread and one to spare), into entries and ranks (sized to the nodes walked). A chunk's
// reading stops at the first entry it cannot read without side effects. Returns how many
// entries from the first on are read: every entry after them is for the caller to read, in
// order, as if no thread had run.
size_t ReadEntriesInParallel(pugi::xml_node node, size_t most, std::vector<pugi::xml_node>& nodes,
                             std::vector<File>& entries, std::vector<std::string_view>& ranks,
                             std::vector<RankStore>& stores) {
  SiblingWalk walk(most);
  EntryRoom room{entries, ranks};
  const size_t chunks = (most + kChunkNodes - 1) / kChunkNodes;
  std::vector<size_t> stops(chunks);
  std::atomic<size_t> next_chunk{0}, next_store{0};
  const std::thread::id caller = std::this_thread::get_id();
  OnRunThreads([&] {
    if (std::this_thread::get_id() == caller) room.Make(most);
    if (!walk.started.exchange(true)) Walk(node, walk);
    room.Make(most);  // made already, or made here when no other thread came
    // More threads than stores only when the processors changed since the stores were made:
    // the threads with a store read every chunk.
    const size_t own_store = next_store++;
    if (own_store + 1 >= stores.size()) return;
    RankStore& store = stores[own_store];
    for (size_t chunk = next_chunk++; chunk < chunks; chunk = next_chunk++) {
      const size_t begin = chunk * kChunkNodes, end = AwaitChunk(walk, begin);
      if (end == begin) break;
      size_t i = begin;
      for (; i < end; ++i) {
        if (!ReadEntryWithoutSideEffects(walk.nodes[i], store, entries[i], ranks[i])) break;
      }
      stops[chunk] = i;
    }
  });
  const size_t walked = walk.walked.load();
  walk.nodes.resize(walked);
  nodes = std::move(walk.nodes);
  entries.resize(walked);
  ranks.resize(walked);
  for (size_t chunk = 0; chunk * kChunkNodes < walked; ++chunk) {
    if (stops[chunk] < std::min(walked, (chunk + 1) * kChunkNodes)) return stops[chunk];
  }
  return walked;
}

// What one look over the text before it is parsed tells about its elements.
struct ElementStarts {
  size_t most = 0;                  // no more elements than this: each begins with "<" and its name
  bool may_hold_timestamp = false;  // whether one of them may be named "timestamp"
};

// In the text as the parser receives it: parsing in place overwrites some of the "<" (the one
// that ends a run of character data, for one).
ElementStarts ScanElementStarts(std::string_view text) {
  constexpr std::string_view kTimestampStart = "<timestamp";
  ElementStarts starts;
  for (size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
    const char next = at + 1 < text.size() ? text[at + 1] : '\0';
    if (next != '/' && next != '?' && next != '!') ++starts.most;
    if (next == 't' && text.substr(at).starts_with(kTimestampStart)) {
      starts.may_hold_timestamp = true;
    }
  }
  return starts;
}

// Below this many bytes of text the parser's memory is not claimed ahead (ClaimParserMemory).
constexpr size_t kBytesToClaimAhead = size_t{1} << 20;

// pugixml takes a document's memory from the heap in pages of about this many bytes, and a
// list of entries takes about this much memory per byte of its text.
constexpr size_t kParserPageBytes = 32 * 1024;
constexpr size_t kParserBytesPerTextByte4 = 7;  // in quarters: 1.75 bytes per byte of text

// Writes, on the calling thread, as much heap memory as the document of a text that long will
// take, in pages of the parser's size, then frees it: the heap hands those same pages to the
// parse just after. Otherwise the document lands on memory that the threads of the last
// reading wrote (its entries, its sort), whose lines other processors' caches still hold: the
// parser then waits on each line it writes, and parses a large list at about 60% of the speed.
// The pass over the memory costs about a third of what it saves.
void ClaimParserMemory(size_t text_length) {
  if (text_length < kBytesToClaimAhead) return;
  const size_t pages = text_length * kParserBytesPerTextByte4 / 4 / kParserPageBytes;
  std::vector<std::unique_ptr<char[]>> claimed;
  claimed.reserve(pages);
  for (size_t page = 0; page < pages; ++page) {
    claimed.push_back(std::make_unique_for_overwrite<char[]>(kParserPageBytes));
    std::memset(claimed.back().get(), 0, kParserPageBytes);
  }
}

// Parses the first `length` bytes of the text as UTF-8, as load_string(text.c_str()) would with
// length up to the first zero byte, but in place, without a copy: the document then points into
// the text, which must outlive it. A text without "<timestamp" (starts) holds no node of that
// name, so the document need not be searched node by node for one.
ManifestResult LoadDocument(std::string& text, size_t length, const ElementStarts& starts,
                            pugi::xml_document& document) {
  const pugi::xml_parse_result parsed =
      document.load_buffer_inplace(text.data(), length, pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) return {ManifestStatus::NotWellFormed, os::Utf8ToUtf16(parsed.description()), {}};
  if (starts.may_hold_timestamp &&
      document.find_node([](pugi::xml_node node) { return IsNamed(node, "timestamp"); })) {
    return {ManifestStatus::HoldsTimestamp, u"Invalid XML (contains <timestamp />)!", {}};
  }
  return {};
}

void FailWithBadEntry(ManifestResult& result, const Exception& error) {
  result.status = ManifestStatus::BadEntry;
  result.description = error.Message();
}

// The entries after the self entry, from node on, into files and ranks: on threads when there
// can be many (most_nodes: no more siblings than that), then in order from the first the
// threads left. After a bad entry files holds the entries before it.
void ReadEntries(pugi::xml_node node, size_t most_nodes, std::vector<File>& files,
                 std::vector<std::string_view>& ranks, std::vector<RankStore>& stores,
                 ManifestResult& result) {
  std::vector<pugi::xml_node> nodes;
  size_t read = 0;
  if (most_nodes >= kEntriesForThreads) {
    read = ReadEntriesInParallel(node, most_nodes, nodes, files, ranks, stores);
    // The walk stops when its room is full; any sibling past it is read in order too.
    if (nodes.size() == most_nodes) {
      const std::vector<pugi::xml_node> rest = NodesFrom(nodes.back().next_sibling());
      nodes.insert(nodes.end(), rest.begin(), rest.end());
    }
  } else {
    nodes = NodesFrom(node);
  }
  files.resize(read);
  ranks.resize(read);
  files.reserve(nodes.size());
  ranks.reserve(nodes.size());
  try {
    for (size_t i = read; i < nodes.size(); ++i) {
      std::string_view entry_ranks;
      files.push_back(ReadEntry(nodes[i], stores.back(), entry_ranks, result.tooLongPaths));
      ranks.push_back(entry_ranks);
    }
  } catch (const Exception& error) {
    FailWithBadEntry(result, error);
  }
}

}  // namespace

ManifestResult ParseManifest(std::string_view manifest, EntrySet& entries, File& self,
                             std::string* list_number) {
  std::vector<File> files;
  std::vector<std::string_view> ranks;
  // A store per thread, and the last for the reader in order.
  std::vector<RankStore> stores(RunThreadCount() + 1);
  ManifestResult result;
  {
    std::string text = ParserText(manifest);
    const size_t length = std::strlen(text.c_str());  // the parser stops at a zero byte
    const ElementStarts starts = ScanElementStarts(std::string_view(text.data(), length));
    ClaimParserMemory(length);
    pugi::xml_document document;
    result = LoadDocument(text, length, starts, document);
    if (!result) return result;
    const pugi::xml_node root = document.document_element();
    if (list_number) *list_number = root.attribute(kListNumberAttribute).value();
    pugi::xml_node node = root.first_child();
    try {
      self = IsNamed(node, "self") ? ReadSelfEntry(node, result.tooLongPaths) : File();
    } catch (const Exception& error) {
      FailWithBadEntry(result, error);
      return result;
    }
    if (IsNamed(node, "self")) node = node.next_sibling();
    entries.Clear();
    ReadEntries(node, starts.most, files, ranks, stores, result);
  }  // the document and its text are freed before the entries are sorted
  // After a bad entry: the entries before it, as they were read.
  entries.InsertAll(std::move(files), ranks);
  return result;
}
