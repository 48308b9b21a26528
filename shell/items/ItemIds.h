// The item ids of the namespace's remote items: the kind byte every id
// carries in its third byte, the 260-byte text ids of accounts, folders and
// files (the id text from byte 4, zero-padded) and the 12-byte number ids
// of Files workspaces. Reading an id never goes past the size its first two
// bytes give, and a text is taken only up to its zero byte inside the id.
//
// Thread rule: plain functions over the caller's bytes.
#pragma once

#include <cstdint>
#include <string>

#include "NseTypes.h"

namespace Didez {

// Kinds of remote item ids.
constexpr BYTE kKindRoot = 0xC0;
constexpr BYTE kKindNodeAccount = 0xC1;
constexpr BYTE kKindCrateoAccount = 0xC4;
constexpr BYTE kKindFilesAccount = 0xC8;
constexpr BYTE kKindWorkspace = 0xC9;
constexpr BYTE kKindFilesContainer = 0xCA;
constexpr BYTE kKindFilesBox = 0xCB;
constexpr BYTE kKindFilesPackage = 0xCC;
constexpr BYTE kKindFilesFolder = 0xCD;
constexpr BYTE kKindFilesFile = 0xCE;
constexpr BYTE kKindPlaceholder = 0xCF;
constexpr BYTE kKindMyCheckouts = 0xD0;

// Sizes of the two id layouts and where their payload starts.
constexpr UINT kTextIdSize = 260;
constexpr UINT kNumberIdSize = 12;
constexpr size_t kIdPayloadOffset = 4;
// The longest id text: the rest of the element less its end zero.
constexpr size_t kIdTextMax = kTextIdSize - kIdPayloadOffset - 1;

// A one-element id list of a text id (task-allocated, ILFree). A text
// longer than kIdTextMax bytes cannot name its item: AppError.
PITEMID_CHILD makeTextItemId(BYTE kind, const std::string& text);
// A one-element id list of a workspace id.
PITEMID_CHILD makeWorkspaceItemId(int32_t workspaceId);

// A one-element id list of a 12-byte number id of that kind (workspaces,
// Files containers, boxes, folders and files).
PITEMID_CHILD makeNumberItemId(BYTE kind, int32_t number);

// The id's kind; 0 for no id or an element too short to carry one.
BYTE itemIdKind(PCUITEMID_CHILD id);
// The text of a text id: false for no id or an element shorter than a text
// id; the text ends at its zero byte (or the element's end).
bool readTextItemId(PCUITEMID_CHILD id, BYTE* kind, std::string* text);
// The number of a workspace id: false unless the element is a 12-byte or
// longer id of kind 0xC9.
bool readWorkspaceItemId(PCUITEMID_CHILD id, int32_t* workspaceId);
// The kind and number of a number id: false for no id or an element shorter
// than 12 bytes.
bool readNumberItemId(PCUITEMID_CHILD id, BYTE* kind, int32_t* number);
// A Files id as the servers give it: a decimal signed 32-bit number.
// Anything else (empty, other characters, out of range) is no number.
bool parseIdNumber(const std::string& text, int32_t* number);

}  // namespace Didez
