#pragma once

#include <cstdint>
#include <span>
#include <string>

// Resources of the running executable: RCDATA blobs (the settings, the image pack, the font)
// found by integer identifier or by name, and texts of the string table. On Windows they come
// from the executable's own resource section; the headless build keeps a table that tests fill.

// An integer identifier (1 to 65535, as Windows allows) or a name. Names are matched without
// regard to case, as Windows matches resource names.
class ResourceId {
 public:
  // Implicit, so that callers write FindRcData(64832) or FindRcData(u"TrajanPro").
  ResourceId(uint16_t number) : is_number_(true), number_(number) {}
  ResourceId(std::u16string name) : is_number_(false), number_(0), name_(std::move(name)) {}
  ResourceId(const char16_t* name) : ResourceId(std::u16string(name)) {}

  bool IsNumber() const { return is_number_; }
  uint16_t Number() const { return number_; }
  const std::u16string& Name() const { return name_; }
  // Same number, or names equal when ASCII letters are compared without case.
  bool Matches(const ResourceId& other) const;

 private:
  bool is_number_;
  uint16_t number_;
  std::u16string name_;
};

enum class ResourceStatus {
  Ok,
  NotFound,     // no such resource (FindResource failed)
  NotLoadable,  // found but its bytes could not be had (LoadResource or LockResource failed)
};

struct RcData {
  ResourceStatus status = ResourceStatus::NotFound;
  // The resource's bytes, valid while the module is loaded (headless: until the table entry is
  // replaced or removed). Empty unless status is Ok.
  std::span<const uint8_t> bytes;
};

// The RCDATA resource with this identifier in the running executable.
RcData FindRcData(const ResourceId& id);

// The string-table text with this identifier; empty when there is none, as LoadString reports
// a missing text.
std::u16string LoadResourceString(unsigned id);
