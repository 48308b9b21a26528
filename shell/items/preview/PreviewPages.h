// The preview pages of the remote items: a template filler, and one page
// per kind of item over plain values (a package-exchange package, a Files
// package, a Files container and a Files package box). Every value is
// HTML-escaped before it goes into a page, so server text (names, notes,
// addresses) always shows as text, never as markup.
//
// Thread rule: plain functions over their arguments; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace Tavela {
namespace Crateo {
namespace V2 {
struct CrateoPackage;
}  // namespace V2
}  // namespace Crateo
}  // namespace Tavela

namespace Didez {

// Replaces each "%%KEY%%" with the key's value as given (no escaping and no
// second pass over it); a key without a value gives nothing. AppError 0
// "Invalid template" for a "%%" left open.
std::string renderTemplate(const std::string& text, const std::map<std::string, std::string>& values);

// The text with & < > " ' written as character references.
std::string htmlEscape(const std::string& text);

// "Name (address)" per recipient, "; " between them; the parentheses only
// for a recipient with an address.
std::string recipientsText(const Tavela::Crateo::V2::CrateoPackage& package);

// modified: the item's modification time as "YYYY-MM-DDTHH:MM:SS" local
// time; a text that is not one gives an empty date, the page is built.
std::string crateoPackagePage(const Tavela::Crateo::V2::CrateoPackage& package, const std::string& name,
                              const std::string& modified);

struct FilesPackageValues {
    std::string name;
    std::string modified;
    std::string senderName;
    std::string senderEmail;
    std::string recipients;
    uint64_t files = 0;
    uint64_t folders = 0;
    uint64_t size = 0;
    std::string note;
};
std::string filesPackagePage(const FilesPackageValues& values);

// packagesContainer: a container of packages rather than one of files.
std::string filesContainerPage(bool packagesContainer, const std::string& name, const std::string& modified);

// boxType: the box's type as the server names it ("sent", "archived", ...).
std::string filesBoxPage(const std::string& boxType, const std::string& name, const std::string& modified);

// The page of a Files account, folder, file or link.
struct FilesItemValues {
    std::string name;
    // Shown as "Last Update on" and the long local date unless hidden; a
    // text that is no time gives an empty date.
    std::string modified;
    bool hideModified = false;
    std::string type;
    std::string access;  // "edit" or "view"
    uint64_t size = 0;
    // The server's picture as a "data:" URL (shown at full width); empty:
    // the built-in picture of that resource number.
    std::string previewUrl;
    uint32_t builtinPicture = 0;
    bool shared = false;
    std::string sharedBy;
    bool locked = false;
    std::string lockOwner;
};
std::string filesItemPage(const FilesItemValues& values);

// The page of a Files workspace: its name under an empty picture.
std::string workspacePage(const std::string& name);

}  // namespace Didez
