// ParseManifest over a manifest the size of a large client (100,000 files in nested folders,
// mixed letter case), against pugixml's own load_string of the same text.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <pugixml.hpp>
#include <random>
#include <string>

#include "core/manifest.h"
#include "peak_memory.h"

namespace {

constexpr int kEntries = 100'000;

std::string Hex(std::mt19937_64& random, int digits) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < digits; ++i) text += kDigits[random() % 16];
  return text;
}

std::string EntryPath(std::mt19937_64& random, int index) {
  static const char* const kTop[] = {"Data", "data", "Maps", "Sound", "Textures", "UI", "Bin"};
  static const char* const kSub[] = {"Characters", "Effects", "Terrain", "Music",  "Voice",
                                     "Interface",  "Fonts",   "Models",  "Shaders"};
  static const char* const kExtensions[] = {".pak", ".DDS", ".ogg", ".xml", ".dll", ".Png"};
  char name[32];
  std::snprintf(name, sizeof name, "File_%06d", index);
  return std::string(kTop[random() % 7]) + "\\" + kSub[random() % 9] + "\\Region" +
         std::to_string(random() % 40) + "\\" + name + kExtensions[random() % 6];
}

std::string GenerateManifest() {
  std::mt19937_64 random(20240501);
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<files>\r\n";
  xml += "<self path=\"launcher.exe\" size=\"812345\" hash=\"" + Hex(random, 32) + "\"/>\r\n";
  for (int i = 0; i < kEntries; ++i) {
    xml += random() % 20 == 0 ? "<critical" : "<normal";
    xml += " path=\"" + EntryPath(random, i) + "\" size=\"" +
           std::to_string(random() % 20'000'000) + "\" hash=\"" + Hex(random, 32) +
           "\" timestamp=\"41d9" + Hex(random, 12) + "\"";
    if (random() % 50 == 0) xml += " once=\"once\"";
    xml += "/>\r\n";
  }
  return xml + "</files>\r\n";
}

const std::string& Manifest() {
  static const std::string manifest = GenerateManifest();
  return manifest;
}

void BM_ParseManifestOurs(benchmark::State& state) {
  for (auto _ : state) {
    EntrySet entries;
    File self;
    if (!ParseManifest(Manifest(), entries, self) || entries.Size() != kEntries) {
      state.SkipWithError("the manifest did not parse into every entry");
      break;
    }
    benchmark::DoNotOptimize(entries);
  }
  state.SetLabel("goal=<=2.5x baseline, <300 ms");
}

void BM_ParseManifestBaseline(benchmark::State& state) {
  for (auto _ : state) {
    pugi::xml_document document;
    benchmark::DoNotOptimize(document.load_string(Manifest().c_str(), pugi::parse_default));
  }
}

// The most memory one parse holds at a time: the process's peak resident size during the parse
// above what it held before, which is the manifest text (the caller's, as downloaded) and the
// program. The process's whole peak is kept in the counter "process_MB".
void BM_ParseManifestPeakMemory(benchmark::State& state) {
  const std::string& manifest = Manifest();
  ResetPeakResident();
  const double before = ResidentMegabytes();
  for (auto _ : state) {
    EntrySet entries;
    File self;
    benchmark::DoNotOptimize(ParseManifest(manifest, entries, self));
  }
  const double peak = PeakResidentMegabytes();
  state.counters["MB"] = peak - before;
  state.counters["process_MB"] = peak;
  state.SetLabel("goal=<64 MB");
}

}  // namespace

// The memory row first, while the heap holds nothing of the timed rows' parses.
BENCHMARK(BM_ParseManifestPeakMemory)->Name("ParseManifest/peak_memory")->Iterations(1);
BENCHMARK(BM_ParseManifestOurs)->Name("ParseManifest/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseManifestBaseline)->Name("ParseManifest/baseline")->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
