#pragma once

#include <string>
#include <utility>

#include "core/builtin_texts.h"
#include "core/download_settings.h"
#include "core/timestamp.h"
#include "toolkit/taskbar.h"

// What a window gives an update worker (its controls, language table, stored timestamp and
// taskbar slot) for a host without a window: the command-line runner and the tests.
struct WorkerControls {
  TLabel status, download, speed;
  TALProgressBar file, total;
  TImgBtn start, check;
  LanguageTable texts;
  Timestamp stored;
  TaskbarProgress* taskbar = nullptr;

  WorkerControls() {
    texts.Replace(BuiltinEnglishTexts());
    start.SetEnabled(false);
    check.SetEnabled(false);
  }

  DownloadSettings Settings(std::u16string address, std::u16string gamePath) {
    DownloadSettings settings;
    settings.address = std::move(address);
    settings.gamePath = std::move(gamePath);
    settings.statusLabel = &status;
    settings.downloadLabel = &download;
    settings.speedLabel = &speed;
    settings.fileBar = &file;
    settings.totalBar = &total;
    settings.startButton = &start;
    settings.checkButton = &check;
    settings.texts = &texts;
    return settings;
  }
};
