#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace publish {

struct PublishOptions {
  std::filesystem::path client_folder;
  std::filesystem::path out_folder;
  std::optional<std::filesystem::path> self_file;  // the launcher, listed as the self entry
  std::vector<std::u16string> critical_patterns;   // GlobMatches patterns
  std::vector<std::u16string> once_patterns;
  unsigned threads = 0;  // 0: one per logical processor
  // The Ed25519 private key (PEM) that signs files.xml into files.xml.sig; empty: unsigned.
  std::optional<std::filesystem::path> sign_key;
  // Publish unsigned over a signed list, removing its files.xml.sig (refused without it).
  bool unsigned_list = false;
  // List a self file that carries no launcher settings (refused without it).
  bool allow_unstamped_self = false;
  // Go on from a previous list number within 2^32 of the largest instead of refusing it.
  bool allow_number_near_top = false;
  // Also put every file that travels alone (its stream above LargeFileThreshold) into the
  // content store under OUT/store/, and name its version in the file's entry.
  bool store = false;
};

struct PublishSummary {
  size_t entries = 0;                 // file entries in files.xml (the self entry not counted)
  size_t compressed = 0;              // .bz2 streams written in this run, the self entry's included
  size_t kept = 0;                    // .bz2 streams left as the previous run wrote them
  uint64_t number = 0;                // the list's number in files.xml
  std::vector<std::string> notes;     // things the operator should know, one line each
  std::vector<std::string> warnings;  // things the operator should look into, one line each
  // "--critical PATTERN" / "--once PATTERN" (UTF-8) of each pattern that matched no client file:
  // most likely a typing error, which leaves the files it meant unflagged.
  std::vector<std::string> unmatched_patterns;
  bool signed_list = false;  // files.xml.sig was written beside files.xml
  size_t stored = 0;         // entries with a store version (with the store only)
  size_t store_written = 0;  // of them, versions whose pack or index this run wrote
};

// Writes OUT/files.xml and one OUT/PATH.bz2 per client file (and for the self file).
//
// Timestamps: every entry whose content is new or changed since the previous OUT/files.xml
// gets the run's timestamp: the current time as seconds since 1970, stored as the bit pattern
// of that double, and raised when needed to just above the newest timestamp of the previous
// manifest, so it is newer than each of them even when the clock went back. An entry whose
// MD5 is the one the previous manifest lists keeps its timestamp; its .bz2 is not written again
// when it is present with the listed size. Every .bz2 and files.xml itself are written under a
// temporary name and renamed, files.xml last, so a server never offers a half-written file.
//
// The list's number (the root's "number" attribute): the run's time in whole seconds since
// 1970, raised when needed to one above the previous files.xml's number. A launcher that checks
// signatures refuses a list whose number is below the one it accepted last, so a publish must go
// into the folder of the previous one (or a copy of it). A signed publish goes on only from a
// previous list whose files.xml.sig its key verifies, and ignores (with a warning) the number of
// any other. A previous number within 2^32 of the largest is refused unless
// allow_number_near_top: the lists after it would soon have no number left. A note says which
// list the number follows, or that it starts a new numbering.
//
// Store: with `store`, each entry whose stream is above LargeFileThreshold also gets a version in
// OUT/store/ (publish/store_writer.h), written before files.xml like the streams. A file whose
// content and store version are those of the previous list keeps that version without reading
// the file again; files of the store are never removed. Without it, nothing of the store is
// read or written.
//
// Signing: with sign_key, OUT/files.xml.sig (the detached signature over the exact bytes of the
// new files.xml) is written in the same way just before files.xml is replaced; without it, a
// files.xml.sig of an earlier signed run is refused unless unsigned_list, and then removed before
// files.xml is replaced, as it could never match again. The key is read before any work, so a
// bad key changes nothing.
//
// The self file must be a launcher stamped with its settings (read as the launcher reads them),
// unless allow_unstamped_self: one without them knows no server.
//
// Throws PublishError (refused paths, unreadable previous manifest, I/O failures).
PublishSummary Publish(const PublishOptions& options);

}  // namespace publish
