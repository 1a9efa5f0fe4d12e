#include "publish/command_line.h"

#include <exception>

#include "os/unicode.h"
#include "publish/client_path.h"
#include "publish/publish.h"
#include "publish/publish_error.h"

namespace publish {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: publish [--self FILE] [--critical GLOB]... [--once GLOB]... [--threads N]\n"
    "               [--sign-key PRIVATE.pem | --unsigned] [--allow-unstamped-self]\n"
    "               [--allow-number-near-top] [--store] CLIENT_DIR OUT_DIR\n"
    "Writes OUT_DIR/files.xml and one OUT_DIR/PATH.bz2 per file of CLIENT_DIR.\n"
    "  --self FILE      list FILE (the launcher) as the self entry, named by its file name;\n"
    "                   refused when FILE carries no settings (never stamped with forgebox)\n"
    "  --allow-unstamped-self  list a --self FILE that carries no settings all the same\n"
    "  --critical GLOB  mark matching files critical (always checked by content)\n"
    "  --once GLOB      mark matching files once (only created when missing)\n"
    "  --threads N      compress on N threads (default: one per logical processor)\n"
    "  --sign-key FILE  sign files.xml with this Ed25519 private key (PEM) into files.xml.sig;\n"
    "                   the list number goes on only from a previous list this key signed\n"
    "  --unsigned       publish without --sign-key over a signed list, removing its\n"
    "                   files.xml.sig (refused without it: stamped launchers would refuse)\n"
    "  --allow-number-near-top  go on from a previous list number within 2^32 of the\n"
    "                   largest (refused without it: few publishes would be left)\n"
    "  --store          also put every file whose stream is above 9,437,184 bytes into the\n"
    "                   content store OUT_DIR/store/ (chunks, packs and indexes), so that a\n"
    "                   changed large file costs its changed chunks\n"
    "GLOB matches the whole relative path with \"\\\" between folders, ignoring ASCII case:\n"
    "  * any characters within one name, ** any characters across folders, ? one character;\n"
    "  \"/\" stands for \"\\\". Example: --critical \"*.exe\" --once \"config\\**\"\n";

std::filesystem::path LocalPath(const std::string& utf8) {
#ifdef _WIN32
  return std::filesystem::path(os::Utf8ToUtf16(utf8));
#else
  return std::filesystem::path(utf8);  // the bytes as given, whatever their encoding
#endif
}

unsigned ThreadCount(const std::string& text) {
  try {
    size_t used = 0;
    const unsigned long count = std::stoul(text, &used);
    if (used == text.size() && count >= 1 && count <= 1024) return static_cast<unsigned>(count);
  } catch (const std::exception&) {
  }
  throw PublishError("--threads takes a number from 1 to 1024", kExitUsage);
}

PublishOptions ParseArguments(const std::vector<std::string>& arguments) {
  PublishOptions options;
  std::vector<std::string> folders;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    const bool takes_value = argument == "--self" || argument == "--critical" ||
                             argument == "--once" || argument == "--threads" ||
                             argument == "--sign-key";
    if (takes_value && i + 1 == arguments.size()) {
      throw PublishError(argument + " needs a value", kExitUsage);
    }
    if (argument == "--self") {
      options.self_file = LocalPath(arguments[++i]);
    } else if (argument == "--critical") {
      options.critical_patterns.push_back(os::Utf8ToUtf16(arguments[++i]));
    } else if (argument == "--once") {
      options.once_patterns.push_back(os::Utf8ToUtf16(arguments[++i]));
    } else if (argument == "--sign-key") {
      options.sign_key = LocalPath(arguments[++i]);
    } else if (argument == "--unsigned") {
      options.unsigned_list = true;
    } else if (argument == "--allow-unstamped-self") {
      options.allow_unstamped_self = true;
    } else if (argument == "--allow-number-near-top") {
      options.allow_number_near_top = true;
    } else if (argument == "--store") {
      options.store = true;
    } else if (argument == "--threads") {
      options.threads = ThreadCount(arguments[++i]);
    } else if (argument.starts_with("--")) {
      throw PublishError("unknown option " + argument, kExitUsage);
    } else {
      folders.push_back(argument);
    }
  }
  if (options.sign_key && options.unsigned_list) {
    throw PublishError("--sign-key and --unsigned exclude each other", kExitUsage);
  }
  if (folders.size() != 2) throw PublishError("give CLIENT_DIR and OUT_DIR", kExitUsage);
  options.client_folder = LocalPath(folders[0]);
  options.out_folder = LocalPath(folders[1]);
  return options;
}

}  // namespace

int RunPublish(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
    out << kUsage;
    return 0;
  }
  try {
    const PublishOptions options = ParseArguments(arguments);
    const PublishSummary summary = Publish(options);
    for (const std::string& note : summary.notes) err << "publish: note: " << note << "\n";
    for (const std::string& warning : summary.warnings) {
      err << "publish: warning: " << warning << "\n";
    }
    for (const std::string& pattern : summary.unmatched_patterns) {
      err << "publish: warning: " << pattern << " matches no file\n";
    }
    const fs::path manifest = options.out_folder / "files.xml";
    out << "publish: " << summary.entries << " files listed in " << Shown(manifest)
        << (summary.signed_list ? " (signed)" : "") << "; " << summary.compressed
        << " streams written, " << summary.kept << " unchanged";
    if (options.store) {
      out << "; " << summary.stored << " in the store (" << summary.store_written << " written, "
          << summary.stored - summary.store_written << " unchanged)";
    }
    out << "; list number " << summary.number << "\n";
    return 0;
  } catch (const PublishError& error) {
    err << "publish: " << error.what() << "\n";
    if (error.ExitCode() == kExitUsage) err << kUsage;
    return error.ExitCode();
  } catch (const std::exception& error) {
    err << "publish: " << error.what() << "\n";
    return kExitFailure;
  }
}

}  // namespace publish
