// The favourite links of the program's package inboxes and sync pairs, read
// from the "last_favlink" of every row of the shared data file's tables
// "crateo_inbox" and "sync" (in that order, each in id order), for the
// library's exports that list and remove them without the program running.
//
// Thread rule: no state between calls; any thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Attribute.h"
#include "TypeName.h"
#include "com_base.h"

namespace Didez {

// The one member of a task row the links need; others are ignored.
class FavLink {
    TAVELA_JSON_RECORD(FavLink)
    std::string last_favlink;
};

// S_OK and the links of the data file (none when the file does not exist),
// or E_FAIL with "Failed to retrieve settings from database: <message>"
// logged when it cannot be read. Rows that are not JSON objects and empty
// links add nothing; a path held by two rows is listed twice.
HRESULT collectFavLinks(const std::string& dataFile, std::vector<std::string>* links);

// Every link followed by a carriage return (also the last), in UTF-16.
std::u16string favLinkListText(const std::vector<std::string>& links);

// Deletes the link files through the links folder's own removal, which
// deletes only link files directly inside that folder; any other path is
// logged and left alone, and a missing file is skipped.
void removeFavLinks(const std::vector<std::string>& links);

}  // namespace Didez

TAVELA_CLASS_NAME(Didez::FavLink)
