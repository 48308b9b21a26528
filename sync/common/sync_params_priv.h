// Value conversions shared by the two parameter records.
#pragma once

#include <string>

namespace sync_params_detail {

// "0" for exactly "0", "1" for anything else.
inline std::string Flag(const std::string& value) { return value == "0" ? "0" : "1"; }

// The runtime's normalised form; the text as given when the normaliser
// refuses it, so that validation sees what was passed.
std::string Normalized(const std::string& value);

// Absolute and normalised (Canonical_path); the text as given when refused.
std::string Absolute(const std::string& value);

// Empty for the "no directory" markers "!", "!!" and "-", else Normalized.
std::string Log_dir(const std::string& value);

// The value as it may appear in a log line: "*****" for secret keys, other
// values with any embedded secret masked.
std::string Loggable(const std::string& key, const std::string& value);

}  // namespace sync_params_detail
