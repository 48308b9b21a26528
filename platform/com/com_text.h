/* UTF-16 text at the COM boundary: conversion to and from UTF-8 and the
 * task-allocated copies the shell hands out.
 *
 * A local name is bytes, and the mapping keeps every name whole: each byte
 * of UTF-8 that does not start or continue a valid sequence (overlong
 * forms, surrogate code points and values past U+10FFFF included) becomes
 * the lone surrogate U+DC80..U+DCFF of its value, and such a lone surrogate
 * becomes its byte again. Valid UTF-8 maps as it always did, and bytes to
 * UTF-16 and back give the same bytes. Any other lone surrogate names no
 * byte and becomes U+FFFD. */
#ifndef TV_COM_TEXT_H
#define TV_COM_TEXT_H

#include <string>

#include "com_base.h"

namespace tvcom {

TVCOM_EXPORT std::u16string utf8ToUtf16(const std::string& text);
TVCOM_EXPORT std::string utf16ToUtf8(const std::u16string& text);
// A null pointer reads as the empty text.
TVCOM_EXPORT std::string utf16ToUtf8(const WCHAR* text);
// Units before the terminator (0 for null).
TVCOM_EXPORT size_t wideLength(const WCHAR* text);
// The text as a person reads it: valid UTF-8 as it is, each byte the
// mapping above keeps as a lone surrogate written "\xHH".
TVCOM_EXPORT std::string shownText(const std::string& text);

}  // namespace tvcom

// A task-allocated copy of src with its terminator in *dst: E_INVALIDARG for
// a null argument, E_OUTOFMEMORY (and *dst null) when no memory is left.
TVCOM_EXPORT HRESULT SHStrDupW(LPCWSTR src, LPWSTR* dst);

namespace tvcom {
// The same from UTF-8 text.
TVCOM_EXPORT HRESULT strDupUtf8(const std::string& text, LPWSTR* dst);
}  // namespace tvcom

#endif
