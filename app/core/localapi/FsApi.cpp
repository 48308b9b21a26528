// The "/v5/filesystem" request processing (see FsApi.h).
#include "FsApi.h"

#include <exception>
#include <map>

#include "FSCache.h"
#include "FSItem.h"
#include "FileSystem.h"
#include "HttpUrl.h"
#include "SerializationRegistry.h"
#include "ServiceContainer.h"

namespace Core {

using Tavela::Foundation::field;
using Tavela::Foundation::FieldList;
using Tavela::Foundation::JsonAttrib;

// Turns a request's verb, target and body into calls on the remote file system facade and the
// results into JSON. processRequest wraps run, which splits the target, picks the command and
// calls a helper; most helpers find their item through resolveItem before they ask the facade.
// Where a request does not fit or an item is not found, run returns without touching the response,
// which then keeps the values it was constructed with. The schemas name the JSON keys of the
// request bodies, and the facade with its cache is the only state kept between calls.
const FieldList& FsApiRequest::schema() {
    // Built on the first call. Requests may come on several threads, and the language lets one
    // build the list while the others wait.
    static const FieldList list{
        field<FsApiRequest>(&FsApiRequest::name, JsonAttrib("name")),
        field<FsApiRequest>(&FsApiRequest::parent, JsonAttrib("parent")),
        field<FsApiRequest>(&FsApiRequest::path, JsonAttrib("path")),
        field<FsApiRequest>(&FsApiRequest::type, JsonAttrib("type")),
    };
    return list;
}

// The keys differ from the member names, "source_file" for sourceFile: a member can be renamed
// freely, but a changed key breaks clients.
const FieldList& FsMoveRequest::schema() {
    static const FieldList list{
        field<FsMoveRequest>(&FsMoveRequest::sourceFile, JsonAttrib("source_file")),
        field<FsMoveRequest>(&FsMoveRequest::destinationDir, JsonAttrib("destination_dir")),
        field<FsMoveRequest>(&FsMoveRequest::destinationFilename, JsonAttrib("destination_filename")),
    };
    return list;
}

namespace {

constexpr int kOk = 200;
constexpr int kNoContent = 204;
constexpr int kInternalError = 500;
constexpr size_t kCommandParts = 3;  // "v5", "filesystem", the command
// Joins the ids of an id path: the first part names a root, each later one an item below the one
// before.
const char kIdSeparator = '>';

// The five verbs of the HTTP layer; any other text is served as GET.
std::string verbOf(const std::string& method) {
    // The comparison is case-sensitive, so "post" is served as GET too.
    for (const char* verb : {"GET", "POST", "PUT", "DELETE", "REVERT"})
        if (method == verb) return method;
    return "GET";
}

// Empty parts are kept and the result has at least one element: "a//b" gives "a", "", "b", and an
// empty text gives one empty part. run counts on the exact number of parts, and resolveItem on
// there being a first one.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t begin = 0;
    for (;;) {
        const size_t end = text.find(separator, begin);
        parts.push_back(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
        if (end == std::string::npos) return parts;
        begin = end + 1;
    }
}

// "&"-separated items, each split at its first "="; values as sent. The
// first of a repeated key counts.
std::map<std::string, std::string> queryItems(const std::string& query) {
    std::map<std::string, std::string> items;
    // Without this, split would return one empty part and the map would hold an empty key.
    if (query.empty()) return items;
    for (const std::string& part : split(query, '&')) {
        const size_t equals = part.find('=');
        // Without "=", find gives npos and substr takes the whole part: "id" becomes a key with an
        // empty value. "id=x=y" gives the value "x=y".
        const std::string key = part.substr(0, equals);
        const std::string value = equals == std::string::npos ? std::string() : part.substr(equals + 1);
        // emplace leaves a key already held alone; assigning through the index operator would let
        // the last one win.
        items.emplace(key, value);
    }
    return items;
}

}  // namespace

// A failed lookup throws here, outside processRequest's try. FileSystemHttpHandler::processPath
// constructs FsApi inside its own try and answers the failure there.
FsApi::FsApi() : m_facade(Tavela::Foundation::ServiceLocator::resolveNamed<Tavela::FileSystem::FileSystem>()) {}

FsApi::FsApi(std::shared_ptr<Tavela::FileSystem::FileSystem> facade) : m_facade(std::move(facade)) {}

FsApi::Response FsApi::processRequest(const std::string& method, const std::string& target, const std::string& body) {
    Response response;
    try {
        run(verbOf(method), target, body, response);
    } catch (const std::exception& e) {
        // run may have set 200 already, since answerItem sets the status before it serialises the
        // item. A throw in itemJson therefore has to overwrite the status and drop the body.
        response.status = kInternalError;
        response.error = e.what();
        response.body.clear();
    } catch (...) {
        response.status = kInternalError;
        response.error = "Unknown error";
        response.body.clear();
    }
    return response;
}

void FsApi::run(const std::string& verb, const std::string& target, const std::string& body, Response& response) {
    const size_t mark = target.find('?');
    std::string path = target.substr(0, mark);
    const std::string query = mark == std::string::npos ? std::string() : target.substr(mark + 1);
    // A leading slash would give an empty first part, and "/v5/filesystem/file" would count four
    // parts instead of three.
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    // Decoded before the split, so an encoded slash separates parts as well. A trailing slash adds
    // an empty fourth part, and the request is then not accepted.
    const std::vector<std::string> parts = split(Tavela::Http::percentDecode(path), '/');
    if (parts.size() != kCommandParts || parts[0] != "v5" || parts[1] != "filesystem") return;
    const std::string& command = parts[2];

    // Split while still encoded, so that "%26" inside a value does not end it; values are decoded
    // afterwards, one by one.
    const auto items = queryItems(query);
    // Tells a key sent with an empty value from a missing one, which raw cannot: it gives an empty
    // text for both.
    auto has = [&](const char* key) { return items.count(key) != 0; };
    auto raw = [&](const char* key) {
        auto found = items.find(key);
        return found == items.end() ? std::string() : found->second;
    };
    auto decoded = [&](const char* key) { return Tavela::Http::percentDecode(raw(key)); };
    const std::string parent = decoded("parent");

    auto answerItem = [&](const ItemPtr& item) {
        if (!item) return;
        response.status = kOk;
        response.body = itemJson(item);
    };

    if (command == "files") {
        if (parent.empty() || verb != "GET") return;
        std::vector<ItemPtr> children;
        // False means that the parent was not found. An empty folder gives true and is answered
        // with 200 and "[]".
        if (!listChildren(parent, &children)) return;
        response.status = kOk;
        response.body = listJson(children);
    } else if (command == "file") {
        if (verb == "GET") {
            // With several keys in one query, id goes before name and name before path.
            if (parent.empty()) return;
            // The id is used exactly as sent: ids may hold encoded bytes.
            if (has("id"))
                answerItem(getItemById(parent, raw("id")));
            else if (has("name"))
                answerItem(getItemByName(parent, decoded("name")));
            else if (has("path"))
                answerItem(getItemByPath(parent, decoded("path")));
        } else if (verb == "POST") {
            auto request = Tavela::Foundation::fromJsonString<FsApiRequest>(body);
            if (!request) return;
            if (request->type == "file")
                answerItem(createFile(request->parent, request->name));
            else if (request->type == "folder")
                answerItem(createFolder(request->parent, request->name));
        } else if (verb == "DELETE") {
            // This path is an id path, resolved from its root, whereas the path of a GET is looked
            // up below the parent.
            if (!has("path")) return;
            if (deleteItem(decoded("path"))) response.status = kNoContent;
        }
    } else if (command == "move") {
        auto request = Tavela::Foundation::fromJsonString<FsMoveRequest>(body);
        if (!request) return;
        answerItem(moveItem(request->sourceFile, request->destinationDir, request->destinationFilename));
    } else if (command == "refresh") {
        // Shares the request type of file creation but reads only its path.
        auto request = Tavela::Foundation::fromJsonString<FsApiRequest>(body);
        if (!request) return;
        refresh(request->path);
        response.status = kNoContent;
    }
}

// Tries the cache with the whole id path, then walks down from the root. For "r>12>>34" it takes
// root "r", then its item "12", skips the empty part and asks for "34" below "12".
FsApi::ItemPtr FsApi::resolveItem(const std::string& idPath) {
    if (idPath.empty()) return nullptr;
    if (auto cached = m_facade->cache()->getItem(idPath)) return cached;
    const std::vector<std::string> parts = split(idPath, kIdSeparator);
    ItemPtr current = m_facade->getRoot(parts.front());
    for (size_t i = 1; i < parts.size(); ++i) {
        if (parts[i].empty()) continue;
        // Stops at the first id that is not found, so the facade is not asked for a child of
        // nothing.
        if (!current) return nullptr;
        current = m_facade->getItemById(current, parts[i]);
    }
    return current;
}

// Like the helpers after it that return an item, it gives null when the parent cannot be resolved,
// and answerItem then leaves the response alone.
FsApi::ItemPtr FsApi::getItemById(const std::string& parent, const std::string& id) {
    auto item = resolveItem(parent);
    return item ? m_facade->getItemById(item, id) : nullptr;
}

FsApi::ItemPtr FsApi::getItemByName(const std::string& parent, const std::string& name) {
    auto item = resolveItem(parent);
    return item ? m_facade->getItemByName(item, name) : nullptr;
}

FsApi::ItemPtr FsApi::getItemByPath(const std::string& parent, const std::string& path) {
    auto item = resolveItem(parent);
    return item ? m_facade->getItemByPath(item, path) : nullptr;
}

// The result says whether the parent was found, not whether it has children; on false the caller's
// vector is untouched.
bool FsApi::listChildren(const std::string& parent, std::vector<ItemPtr>* children) {
    auto item = resolveItem(parent);
    if (!item) return false;
    Tavela::FileSystem::ListOptions options;
    *children = m_facade->list(item, options);
    return true;
}

FsApi::ItemPtr FsApi::createFolder(const std::string& parent, const std::string& name) {
    auto item = resolveItem(parent);
    return item ? m_facade->mkdir(item, name) : nullptr;
}

FsApi::ItemPtr FsApi::createFile(const std::string& parent, const std::string& name) {
    auto item = resolveItem(parent);
    return item ? m_facade->mkfile(item, name) : nullptr;
}

bool FsApi::deleteItem(const std::string& idPath) {
    auto item = resolveItem(idPath);
    if (!item) return false;
    m_facade->del({item});
    // Reached only if del did not throw; an exception goes up to processRequest and becomes a 500.
    return true;
}

// The source is resolved first, and without it the destination is not looked up at all. The new
// name is passed on as it came, even when empty.
FsApi::ItemPtr FsApi::moveItem(const std::string& source, const std::string& destination, const std::string& name) {
    auto item = resolveItem(source);
    if (!item) return nullptr;
    auto folder = resolveItem(destination);
    return folder ? m_facade->move(item, folder, name) : nullptr;
}

void FsApi::refresh(const std::string& path) { m_facade->cache()->forceRefresh(path); }

std::string FsApi::itemJson(const ItemPtr& item) { return Tavela::Foundation::toJsonString(item, true); }

std::string FsApi::listJson(const std::vector<ItemPtr>& items) {
    // Each item's text first, then the list in one buffer of its final
    // size: grown by doubling, a large answer would be copied and its fresh
    // pages touched several times over.
    std::vector<std::string> texts;
    texts.reserve(items.size());
    size_t size = 2;  // the brackets
    for (const auto& item : items) {
        // Null items get no text, so the answer can have fewer entries than the vector passed in.
        if (!item) continue;
        texts.push_back(itemJson(item));
        // One more for a comma. Texts of 10 and 20 bytes reserve 2 + 11 + 21 = 34, and the list
        // takes 33, as the last one has no comma; the buffer does not grow while it is filled.
        size += texts.back().size() + 1;
    }
    std::string out;
    out.reserve(size);
    out += '[';
    for (size_t i = 0; i < texts.size(); ++i) {
        // The index counts texts, not items, so a skipped null at the front leaves no stray comma.
        if (i) out += ',';
        out += texts[i];
    }
    out += ']';
    return out;
}

}  // namespace Core
