/* The item-id list functions, this system's two element layouts (the
 * 260-byte named element and the 12-byte numeric element) and the class
 * element of a root.
 *
 * Lists are allocated with the task allocator and freed with ILFree. The
 * functions that take a list trust it to be well formed, as the system's do;
 * a list from outside (a file, a command line, another process) is measured
 * with ILGetSizeChecked first. */
#ifndef TV_SHELL_IDLIST_H
#define TV_SHELL_IDLIST_H

#include <string>
#include <vector>

#include "shell_types.h"

// Size of the whole list with its terminator (0 for null).
TVCOM_EXPORT UINT ILGetSize(PCUIDLIST_RELATIVE list);
// The next element, or null past the last (a const list gives const).
TVCOM_EXPORT PUIDLIST_RELATIVE ILGetNext(PUIDLIST_RELATIVE list);
TVCOM_EXPORT PCUIDLIST_RELATIVE ILGetNext(PCUIDLIST_RELATIVE list);
// The last element (the list itself when empty; null for null).
TVCOM_EXPORT PUIDLIST_RELATIVE ILFindLastID(PUIDLIST_RELATIVE list);
TVCOM_EXPORT PCUIDLIST_RELATIVE ILFindLastID(PCUIDLIST_RELATIVE list);
// Cuts the last element off in place: FALSE when there was none.
TVCOM_EXPORT BOOL ILRemoveLastID(PUIDLIST_RELATIVE list);
TVCOM_EXPORT PIDLIST_ABSOLUTE ILClone(PCUIDLIST_RELATIVE list);
// A one-element list of the first element.
TVCOM_EXPORT PITEMID_CHILD ILCloneFirst(PCUIDLIST_RELATIVE list);
// A new list of a then b (either may be null).
TVCOM_EXPORT PIDLIST_ABSOLUTE ILCombine(PCIDLIST_ABSOLUTE a, PCUIDLIST_RELATIVE b);
// Appends (or, with append FALSE, prepends) one element to list and frees
// list: the caller's list is taken over whatever the outcome. Null when no
// memory was left.
TVCOM_EXPORT PIDLIST_ABSOLUTE ILAppendID(PIDLIST_ABSOLUTE list, const SHITEMID* id, BOOL append);
TVCOM_EXPORT void ILFree(PIDLIST_RELATIVE list);
TVCOM_EXPORT BOOL ILIsEmpty(PCUIDLIST_RELATIVE list);
// Whether the two lists hold the same bytes.
TVCOM_EXPORT BOOL ILIsEqual(PCIDLIST_ABSOLUTE a, PCIDLIST_ABSOLUTE b);

namespace tvshell {

constexpr UINT kNamedItemSize = 260;
constexpr size_t kNamedItemTextMax = 255;
constexpr UINT kNumericItemSize = 12;
constexpr UINT kClassItemSize = 20;

// The size of a list held in bytes of outside data: 0 when an element runs
// past bytes, has a size below 2, or no terminator lies within bytes.
TVCOM_EXPORT UINT ILGetSizeChecked(PCUIDLIST_RELATIVE list, size_t bytes);
// A copy of the list in bytes (null when they do not hold one).
TVCOM_EXPORT PIDLIST_ABSOLUTE ilFromBytes(const void* bytes, size_t size);
// The list's bytes with its terminator.
TVCOM_EXPORT std::vector<BYTE> ilBytes(PCUIDLIST_RELATIVE list);
// The number of elements.
TVCOM_EXPORT UINT ilCount(PCUIDLIST_RELATIVE list);
// The element at index (0 first) or null.
TVCOM_EXPORT PCUIDLIST_RELATIVE ilAt(PCUIDLIST_RELATIVE list, UINT index);
// The kind byte of an element (after its size), 0 for the terminator.
TVCOM_EXPORT BYTE ilKind(PCUIDLIST_RELATIVE element);

// A one-element list: size 260, kind, 0, the text (at most 255 bytes) and
// zero padding. Null for a longer text.
TVCOM_EXPORT PITEMID_CHILD makeNamedItemId(BYTE kind, const std::string& utf8);
// The text of a named element: false when the element is not 260 bytes or
// no NUL ends its text within its 256 text bytes.
TVCOM_EXPORT bool readNamedItemId(PCUITEMID_CHILD element, BYTE* kind, std::string* utf8);
// A one-element list: size 12, kind, 0, the number as little-endian signed
// 32-bit at offset 4, four zero bytes.
TVCOM_EXPORT PITEMID_CHILD makeNumericItemId(BYTE kind, int32_t number);
TVCOM_EXPORT bool readNumericItemId(PCUITEMID_CHILD element, BYTE* kind, int32_t* number);
// A one-element list of a class item: size 20, kind 0x1F, a sort byte, the
// class id's 16 bytes (its three fields little-endian, as stored).
TVCOM_EXPORT PITEMID_CHILD makeClassItemId(const GUID& clsid);
TVCOM_EXPORT bool readClassItemId(PCUITEMID_CHILD element, GUID* clsid);

}  // namespace tvshell

#endif
