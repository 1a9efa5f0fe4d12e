#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The operator's web site as forgebox stamps it into a finished launcher: RCDATA 64833 holding
// the address as UTF-16LE code units without a terminator. The window's web buttons open it.
inline constexpr uint16_t kSiteAddressResource = 64833;

std::vector<uint8_t> SiteResourceBytes(const std::u16string& address);
// The address the resource holds; a last odd byte is ignored.
std::u16string SiteResourceText(std::span<const uint8_t> bytes);

// Only web addresses are handed to the shell: anything else could name a program to run.
bool IsWebAddress(const std::u16string& address);
