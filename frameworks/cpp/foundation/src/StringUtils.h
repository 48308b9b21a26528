// The shared libraries' helpers for texts and "/"-separated paths: joining,
// splitting, parents and last components, trimming and case folding, wide to
// UTF-8 conversion, Base64 into text, new UUID texts, the user's profile
// folder, a fixed time format and IPv4 resolution.
//
// Texts are UTF-8 in 8-bit strings and travel by value. Remote paths use "/"
// only. Nothing here keeps state except the profile-folder cache, which is
// filled once under a lock; every other function is re-entrant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace Tavela {
namespace Foundation {

// --- paths ---

// a without one trailing "/", then "/", then b without one leading "/"
// (a// and //b give a///b; "" and b give /b; a and "" give a/).
std::string joinPath(const std::string& a, const std::string& b);
// The text before the last "/" that is not the final character; "/" when
// that slash is the first character; the whole path when there is none.
std::string parentPath(const std::string& path);
// The text after the last "/" that is not the final character, without a
// trailing "/" (a/b/ gives b, / gives "", a// gives /).
std::string baseName(const std::string& path);
// The path up to and including its last "/"; "" when it has none.
std::string dirPrefix(const std::string& path);
// The pieces between "/" characters, empty pieces dropped.
std::vector<std::string> splitPath(const std::string& path);
// The longest common leading part, compared byte by byte.
std::string commonPrefix(const std::string& a, const std::string& b);
// True when the local file or folder exists.
bool pathExists(const std::string& localPath);
// Every "\" replaced by "/".
std::string toForwardSlashes(const std::string& text);
// The user's profile folder ("/"-separated), found once and then kept:
// $HOME, else the home folder of the process owner in the password
// database. AppError with a non-zero code and "Failed to determine user
// profile dir (<code>)" when neither names a folder; nothing is cached then.
std::string userProfileDir();

// --- texts ---

// The pieces between separators, empty pieces kept, except that a separator
// at the very end adds no empty last piece and "" gives no piece.
std::vector<std::string> splitString(const std::string& text, char separator);
std::string joinStrings(const std::vector<std::string>& items, char separator);
bool endsWith(const std::string& text, const std::string& suffix);
// Every occurrence of from (not empty) replaced; the search goes on after
// each inserted text, so a replacement is never replaced again. An empty
// from leaves the text unchanged.
std::string replaceAll(const std::string& text, const std::string& from, const std::string& to);
// The suffix replaced when the text ends with it; otherwise the text.
std::string replaceSuffix(const std::string& text, const std::string& suffix, const std::string& replacement);
// Without leading and trailing blank, tab, line feed, vertical tab, form
// feed and carriage return; bytes of 128 and above are never white space.
std::string trim(const std::string& text);
std::string trimLeft(const std::string& text, char c);
std::string trimRight(const std::string& text, char c);
// A to Z lowered; every other byte unchanged.
std::string toLower(const std::string& text);
// UTF-32 code points to UTF-8; a value that is no code point (a surrogate
// or above 0x10FFFF) becomes U+FFFD. Reports no error.
std::string toUtf8(const std::wstring& text);
// Replaces bytes by the length bytes at data; a null data leaves it alone.
void assignBytes(const void* data, size_t length, std::vector<uint8_t>& bytes);
// The decoded bytes (zero bytes included) as a text; "" on any decoding
// failure.
std::string base64DecodeToString(const std::string& text);
// A new random UUID: 36 lower-case characters, 8-4-4-4-12 with "-".
std::string generateUuid();
// "%Y-%m-%dT%H:%M:%S" of the broken-down time.
std::string formatTimeIso(const std::tm& time);
// The dotted-decimal IPv4 addresses of the host in the resolver's order, or
// the host text alone when it does not resolve. Reports no error.
std::vector<std::string> resolveIPv4(const std::string& host);

namespace detail {

// The profile folder from its two sources, in this order: the runtime's
// profile folder, then the account's home folder. Each may be "". Throws
// as userProfileDir does when both are empty.
std::string chooseUserProfileDir(const std::string& runtimeDir, const std::string& accountHome);
// Empties the profile-folder cache, so the next call looks again (tests).
void resetUserProfileDirCache();

}  // namespace detail

}  // namespace Foundation
}  // namespace Tavela
