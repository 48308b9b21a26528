// The favourite-link listing and removal (see FavLinks.h).
#include "FavLinks.h"

#include <cerrno>
#include <exception>

#include "Db.h"
#include "Db/Sqlite.h"
#include "JsonText.h"
#include "ShellUtils.h"
#include "com_text.h"
#include "plat_links.h"
#include "tvplatform/tv_log.h"

namespace Didez {

namespace {

constexpr const char* kLinkTables[] = {"crateo_inbox", "sync"};
constexpr char16_t kLinkEnd = u'\r';

void logReadFailure(const char* message) {
    tv_log_err("Failed to retrieve settings from database: %s", message ? message : "");
}

}  // namespace

const Tavela::Foundation::FieldList& FavLink::schema() {
    static const Tavela::Foundation::FieldList list{
        Tavela::Foundation::field<FavLink>(&FavLink::last_favlink, Tavela::Foundation::JsonAttrib("last_favlink"))};
    return list;
}

HRESULT collectFavLinks(const std::string& dataFile, std::vector<std::string>* links) {
    std::vector<std::string> found;
    if (!pathExists(dataFile)) {
        links->clear();
        return S_OK;
    }
    try {
        Db db(dataFile);
        for (const char* table : kLinkTables) {
            for (const auto& row : db.selectAll(table)) {
                if (row.second.empty()) continue;
                const std::shared_ptr<FavLink> link = fromJsonText<FavLink>(row.second);
                if (link && !link->last_favlink.empty()) found.push_back(link->last_favlink);
            }
        }
    } catch (const SQLiteException& e) {
        logReadFailure(e.errorMessage());
        return E_FAIL;
    } catch (const std::exception& e) {
        logReadFailure(e.what());
        return E_FAIL;
    }
    links->swap(found);
    return S_OK;
}

std::u16string favLinkListText(const std::vector<std::string>& links) {
    std::u16string text;
    for (const auto& link : links) {
        // The list ends each path with a carriage return: a path holding one
        // would read as two paths, neither of them this one.
        if (link.find('\r') != std::string::npos) {
            tv_log_msg("Favourite link left out of the list, its path holds a carriage return: %s", link.c_str());
            continue;
        }
        text += tvcom::utf8ToUtf16(link);
        text += kLinkEnd;
    }
    return text;
}

void removeFavLinks(const std::vector<std::string>& links) {
    for (const auto& link : links) {
        // The path comes from a file any program of the user can write: only
        // a link of ours in the links folder is deleted.
        if (plat_link_remove(link.c_str()) == EPERM)
            tv_log_msg("Favourite link left alone, not a link in the links folder: %s", link.c_str());
    }
}

}  // namespace Didez
