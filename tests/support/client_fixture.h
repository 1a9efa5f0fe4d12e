#pragma once

// A small published client made in memory: files, their bzip2 streams and the manifest that
// lists them, as routes for tests/support/http_test_server.py.
#include <bzlib.h>
#include <cstdint>
#include <openssl/evp.h>
#include <string>
#include <vector>

struct ClientFile {
  ClientFile(std::string relative_path, std::string decompressed, uint64_t changed = 0x10,
             bool is_critical = false, bool only_once = false, int64_t compressed_size = -1)
      : path(std::move(relative_path)),
        content(std::move(decompressed)),
        timestamp(changed),
        critical(is_critical),
        once(only_once),
        size(compressed_size) {}

  std::string path;     // UTF-8, "\" between folders
  std::string content;  // decompressed
  uint64_t timestamp;
  bool critical;
  bool once;
  int64_t size;      // manifest size; -1: the stream's real length
  std::string hash;  // manifest hash; empty: the content's real digest
};

inline std::string Compressed(const std::string& content) {
  std::string out(content.size() + content.size() / 100 + 700, '\0');
  unsigned length = static_cast<unsigned>(out.size());
  BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(content.data()),
                           static_cast<unsigned>(content.size()), 9, 0, 0);
  out.resize(length);
  return out;
}

// Bytes that bzip2 cannot shrink, so that a stream's length is about its content's.
inline std::string Incompressible(size_t length, uint32_t seed) {
  std::string content(length, '\0');
  for (char& c : content) {
    seed = seed * 1'664'525u + 1'013'904'223u;
    c = static_cast<char>(seed >> 24);
  }
  return content;
}

inline std::string Hex(const std::string& bytes) {
  static const char hex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    text += hex[byte >> 4];
    text += hex[byte & 15];
  }
  return text;
}

inline std::string Md5Hex(const std::string& content) {
  unsigned char digest[16];
  unsigned int length = 0;
  EVP_Digest(content.data(), content.size(), digest, &length, EVP_md5(), nullptr);
  return Hex(std::string(reinterpret_cast<const char*>(digest), length));
}

inline std::string XmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '"')
      out += "&quot;";
    else if (c == '<')
      out += "&lt;";
    else
      out += c;
  }
  return out;
}

inline std::string JsonEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

inline std::string ManifestOf(const std::vector<ClientFile>& files) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<files>\r\n";
  for (const ClientFile& f : files) {
    const int64_t size = f.size >= 0 ? f.size : static_cast<int64_t>(Compressed(f.content).size());
    char timestamp[32];
    std::snprintf(timestamp, sizeof timestamp, "%016llx",
                  static_cast<unsigned long long>(f.timestamp));
    xml += std::string("  <") + (f.critical ? "critical" : "normal") + " path=\"" +
           XmlEscaped(f.path) + "\" size=\"" + std::to_string(size) + "\" hash=\"" +
           (f.hash.empty() ? Md5Hex(f.content) : f.hash) + "\" timestamp=\"" + timestamp + "\"" +
           (f.once ? " once=\"once\"" : "") + "/>\r\n";
  }
  return xml + "</files>\r\n";
}

// The URL path under which the server keeps a file's stream: "/" between folders,
// percent-encoded as the launcher asks for it.
inline std::string StreamRoute(const std::string& path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string route = "/";
  for (unsigned char c : path + ".bz2") {
    if (c == '\\') {
      route += '/';
    } else if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      route += static_cast<char>(c);
    } else {
      route += '%';
      route += hex[c >> 4];
      route += hex[c & 15];
    }
  }
  return route;
}

// Routes: the manifest, every file's static stream, and download.php answering `batch_reply`.
inline std::string ClientRoutes(const std::vector<ClientFile>& files,
                                const std::string& batch_reply,
                                const std::string& extra_routes = "") {
  std::string json = "{\"/files.xml\": {\"body_hex\": \"" + Hex(ManifestOf(files)) + "\"}";
  for (const ClientFile& f : files) {
    json += ", \"" + JsonEscaped(StreamRoute(f.path)) +
            "\": {\"headers\": [[\"Content-Length\", \"" +
            std::to_string(Compressed(f.content).size()) + "\"]], \"body_hex\": \"" +
            Hex(Compressed(f.content)) + "\"}";
  }
  json += ", \"/download.php\": {\"body_hex\": \"" + Hex(batch_reply) + "\", \"chunk\": 4096}";
  return json + extra_routes + "}";
}
