// UTF-8 and UTF-16 conversion that keeps broken UTF-8 as lone surrogates,
// and the task-allocated copies.
#include "com_text.h"

#include <cstring>

#include "com_runtime.h"

namespace tvcom {

namespace {

// Stands in for a surrogate that is neither half of a pair nor a kept byte. That step loses the
// original unit, unlike a kept byte, which converts back exactly.
constexpr char32_t kReplacement = 0xFFFD;
// A byte that is no UTF-8 is kept as this plus its value. Only bytes from
// 0x80 up are ever kept so: a lone U+DC2F must never become a "/".
constexpr char16_t kByteEscape = 0xDC00;
constexpr char16_t kFirstEscape = 0xDC80, kLastEscape = 0xDCFF;

bool isEscape(char16_t u) { return u >= kFirstEscape && u <= kLastEscape; }

// Above U+FFFF the value less 0x10000 has 20 bits, split ten and ten: U+1F600 leaves 0xF600,
// giving 0xD83D and 0xDE00.
void putUtf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        c -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    }
}

// Checks nothing itself: callers pass no surrogate and nothing above U+10FFFF. U+20AC takes the
// three-byte branch and becomes E2 82 AC.
void putUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | c >> 6));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | c >> 12));
        out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | c >> 18));
        out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

std::u16string utf8ToUtf16(const std::string& text) {
    std::u16string out;
    // Enough for any input: each unit written uses up at least one byte, and a four-byte sequence
    // gives just two units.
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char b = s[i];
        size_t len = 0;
        // min is the smallest value that needs this length. C0 AF decodes to 0x2F, below 0x80, so
        // it is refused and kept as U+DCC0 U+DCAF, not turned into a slash.
        char32_t c = 0, min = 0;
        if (b < 0x80) {
            len = 1, c = b;
        } else if ((b & 0xE0) == 0xC0) {
            len = 2, c = b & 0x1F, min = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3, c = b & 0x0F, min = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4, c = b & 0x07, min = 0x10000;
        }
        // A stray continuation byte or a lead from 0xF8 up leaves len at 0. The length test also
        // stops a sequence cut off by the end of the text before the loop reads past it.
        bool ok = len > 0 && i + len <= n;
        for (size_t k = 1; ok && k < len; ++k) {
            if (!isContinuation(s[i + k])) ok = false;
            c = c << 6 | (s[i + k] & 0x3F);
        }
        // Overlong forms, surrogate code points and values past the last
        // plane are not text: the lead byte is kept as it is, and what
        // follows it is read again.
        if (ok && (c < min || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)) ok = false;
        if (!ok) {
            // b is at least 0x80 here, since an ASCII byte passes every check, so the unit lands
            // in the range isEscape recognises.
            out.push_back(static_cast<char16_t>(kByteEscape + b));
            ++i;
            continue;
        }
        putUtf16(out, c);
        i += len;
    }
    return out;
}

std::string utf16ToUtf8(const std::u16string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        // Pairs must be tested before kept bytes, because a low half can lie in the escape range:
        // D83D DC80 is U+1F480, not a stray byte 0x80.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            putUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (isEscape(u)) {
            out.push_back(static_cast<char>(u - kByteEscape));
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            putUtf8(out, kReplacement);
        } else {
            putUtf8(out, u);
        }
    }
    return out;
}

size_t wideLength(const WCHAR* text) {
    size_t n = 0;
    if (text)
        while (text[n]) ++n;
    return n;
}

std::string shownText(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    const std::u16string units = utf8ToUtf16(text);
    std::string out;
    size_t plain = 0;
    // Runs one step past the last unit so that the final plain run is written too. For a, byte FF,
    // b: "a" and "\xFF" go out at index 1, "b" at index 3.
    for (size_t i = 0; i <= units.size(); ++i) {
        // The low half of a pair is no kept byte.
        if (i < units.size() && units[i] >= 0xD800 && units[i] <= 0xDBFF) {
            ++i;
            continue;
        }
        if (i < units.size() && !isEscape(units[i])) continue;
        out += utf16ToUtf8(units.substr(plain, i - plain));
        if (i < units.size()) {
            const auto byte = static_cast<unsigned>(units[i] - kByteEscape);
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        }
        plain = i + 1;
    }
    return out;
}

std::string utf16ToUtf8(const WCHAR* text) { return utf16ToUtf8(std::u16string(text ? text : u"")); }

// The temporary string lives until the call returns, so its pointer stays valid for the copy. Text
// after an embedded zero is dropped.
HRESULT strDupUtf8(const std::string& text, LPWSTR* dst) { return SHStrDupW(utf8ToUtf16(text).c_str(), dst); }

}  // namespace tvcom

// The caller owns the copy and frees it with CoTaskMemFree. On failure a non-null dst holds null.
HRESULT SHStrDupW(LPCWSTR src, LPWSTR* dst) {
    if (!dst) return E_INVALIDARG;
    *dst = nullptr;
    if (!src) return E_INVALIDARG;
    const size_t bytes = (tvcom::wideLength(src) + 1) * sizeof(WCHAR);
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!copy) return E_OUTOFMEMORY;
    std::memcpy(copy, src, bytes);
    *dst = copy;
    return S_OK;
}
