#pragma once

#include <string>

// update-run --check-server: whether a server serves what its update list promises, as the
// launcher would fetch it. Nothing is written anywhere.
struct ServerCheckOptions {
  std::string address;       // the base address, ending with "/"
  std::string caBundle;      // trusted authorities for HTTPS; empty: the system's store
  std::string publicKeyPem;  // when given, the list must carry this key's signature
  unsigned connections = 4;  // requests at a time, each on a thread of its own
  // The whole check's time: past it, the requests running are ended, no other is made, and the
  // streams left unchecked are one fault.
  unsigned timeLimitSeconds = kDefaultCheckSeconds;

  static constexpr unsigned kDefaultCheckSeconds = 6 * 3600;
  static constexpr unsigned kMostCheckSeconds = 7 * 24 * 3600;
};

// Fetches files.xml (and files.xml.sig with a key), parses it with the engine's reader, then
// fetches every stream as the launcher would and checks its length and decoded MD5 against the
// entry. Prints one "fault: NAME: what" line per fault on standard output and a summary line;
// while it runs, a progress line on standard error when that is a terminal. Returns 0 when the
// server is sound, 1 when it is not.
int CheckServer(const ServerCheckOptions& options);
