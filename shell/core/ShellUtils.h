// The extension's free helpers: the user's folders and the shared data
// file's path, text conversion from UTF-16, sizes, numbers, times, Base64,
// system error texts and the compiled-in string table, and the exception
// that carries an HRESULT.
//
// Texts are UTF-8 unless a function names UTF-16. Paths use "/"; the path
// helpers of the foundation (joinPath, baseName, dirPrefix, toForwardSlashes,
// replaceAll, pathExists) serve the extension as they are and are named here.
//
// Thread rule: any thread may call; the two folder caches are filled once,
// on their first successful call, under the runtime's static initialisation
// lock and a mutex.
#pragma once

#include <cstdint>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

#include "StringUtils.h"
#include "com_base.h"

namespace Didez {

using Tavela::Foundation::baseName;
using Tavela::Foundation::dirPrefix;
using Tavela::Foundation::joinPath;
using Tavela::Foundation::pathExists;
using Tavela::Foundation::replaceAll;
using Tavela::Foundation::toForwardSlashes;

// A failed COM-style call as an exception: its HRESULT and a short text.
class ComError : public std::runtime_error {
public:
    explicit ComError(HRESULT hr);
    HRESULT error() const { return m_hr; }

private:
    HRESULT m_hr;
};

// The user's local application data folder and desktop folder, each found
// once and kept. AppError (code E_FAIL) "Failed to determine application
// data directory (<code>)" or "... desktop folder directory (<code>)" when the
// system has none; nothing is kept then, so the next call asks again.
std::string appDataDir();
std::string desktopDir();

// The program's shared data file under the local application data folder
// (asked afresh at every call, as the program may not have made it yet):
// "<folder>/Tavela/Tavela Didez/var/taveladrive.data".
std::string dataFilePath();

std::string toUtf8(const std::u16string& text);
std::vector<std::string> toUtf8List(const std::vector<std::u16string>& texts);

std::string numberToText(int64_t value);
// "1 byte", "<n> bytes" below 1024, then "<n>KB" up to "<n>PB" with the
// count shifted down by 10 bits per unit (so it truncates); PB is the last.
std::string formatByteSize(uint64_t bytes);
// The runtime's text for an error code, at most 255 bytes; "" when none.
std::string systemErrorText(int code);
// Standard Base64 with "=" padding.
std::string base64Encode(const std::string& bytes);
// Same length and equal unit by unit after the C library's lower-casing.
bool equalsIgnoreCase(const std::u16string& a, const std::u16string& b);
// 100-nanosecond units since 1601 of seconds since 1970. Taken as 64-bit, so
// times after 2038 convert by the same formula.
int64_t unixTimeToFileTime(int64_t seconds);
// The local date of t in the user's long date form (no time of day); "" for
// a time that cannot be converted.
std::string formatLocalDateTime(int64_t t);
// "YYYY-MM-DDTHH:MM:SS" read as local time (daylight saving as the system
// decides; out-of-range days are carried over, 30 February is 1 March). The
// empty text gives the current time. std::out_of_range for a text shorter
// than 17 characters; ComError(E_FAIL) for a year before 1900, a month
// outside 1-12, a day outside 1-31, an hour above 23 or a minute or second
// above 59; ComError(E_INVALIDARG) for a time the C library cannot represent.
int64_t parseIsoTime(const std::string& text);
// The string of that number in the extension's string table; "" when none.
std::u16string loadStringResource(uint32_t id);

}  // namespace Didez
