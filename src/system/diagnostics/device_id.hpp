#pragma once
// The id of this installation, sent with diagnostics uploads: 32 lowercase hexadecimal
// characters kept in "device.id" in the roaming application-data folder.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "util/result.hpp"

namespace ruva::fw {
class App;
}

namespace ruva::system::diagnostics {

// Reads "device.id" in the application's roaming data folder, or makes and stores a new id.
util::Result<std::string> load_or_create_device_id(fw::App& app);
// The same for "device.id" in `folder`. Only exactly 32 lowercase hexadecimal characters
// (white space around them aside) count as an id; any other content is replaced by a new one.
util::Result<std::string> load_or_create_device_id_in(const std::filesystem::path& folder);

// SipHash with `c` compression and `d` finalisation rounds (1 and 3 make SipHash-1-3).
std::uint64_t siphash(std::uint64_t k0, std::uint64_t k1, std::span<const std::uint8_t> data, int c = 1, int d = 3);

}  // namespace ruva::system::diagnostics
