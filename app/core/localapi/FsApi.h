// FsApi: the request processing behind "/v5/filesystem", free of Qt. It
// works on the file-system facade and addresses items by id path: the name
// of a root view, then the id of each child below it, joined by ">".
//
//   GET    files?parent=P                    200 JSON array of P's children
//   GET    file?parent=P&id=I | name=N | path=T  200 the child (id wins over name, name over path)
//   POST   file  {"type": "file"|"folder", "parent": P, "name": N}  200 the new item
//   DELETE file?path=P                       204
//   any    move  {"source_file", "destination_dir", "destination_filename"}  200 the moved item
//   any    refresh {"path": P}               204 (the cache reads P again)
// Anything else, a missing parameter, a body that gives no record, or an id
// path that resolves to no item: 404 and nothing is done. A failure of the
// facade or the servers behind it: 500 with the error's message. "id" is
// used as sent (still percent-encoded); "parent", "name" and "path" are
// decoded first. Items are written with "__type__" first.
//
// Thread rule: one FsApi per request, on the request's thread; it keeps no
// lock of its own and relies on the facade's and the cache's.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Attribute.h"
#include "TypeName.h"

namespace Tavela {
namespace FileSystem {
class FileSystem;
class FSItem;
}  // namespace FileSystem
}  // namespace Tavela

namespace Core {

struct FsApiRequest {
    TAVELA_JSON_RECORD(FsApiRequest)
    std::string name;
    std::string parent;
    std::string path;
    std::string type;
};

struct FsMoveRequest {
    TAVELA_JSON_RECORD(FsMoveRequest)
    std::string sourceFile;
    std::string destinationDir;
    std::string destinationFilename;
};

class FsApi {
public:
    using ItemPtr = std::shared_ptr<Tavela::FileSystem::FSItem>;

    struct Response {
        int status = 404;
        std::string error;  // the failure's message
        std::string body;
    };

    // The facade from the service container (the container's error when it
    // is not registered).
    FsApi();
    explicit FsApi(std::shared_ptr<Tavela::FileSystem::FileSystem> facade);

    // One request: its method ("GET", "POST", "PUT", "DELETE", "REVERT"; any
    // other text counts as "GET"), its target (path and query as received)
    // and its body. Never throws.
    Response processRequest(const std::string& method, const std::string& target, const std::string& body);

    // The item of an id path: the cache's item with exactly that id path,
    // else the root view and each id below it in turn; empty when a step
    // finds nothing.
    ItemPtr resolveItem(const std::string& idPath);

    ItemPtr getItemById(const std::string& parent, const std::string& id);
    ItemPtr getItemByName(const std::string& parent, const std::string& name);
    ItemPtr getItemByPath(const std::string& parent, const std::string& path);
    // False when parent resolves to no item.
    bool listChildren(const std::string& parent, std::vector<ItemPtr>* children);
    ItemPtr createFolder(const std::string& parent, const std::string& name);
    ItemPtr createFile(const std::string& parent, const std::string& name);
    // False (nothing deleted) when the id path resolves to no item.
    bool deleteItem(const std::string& idPath);
    ItemPtr moveItem(const std::string& source, const std::string& destination, const std::string& name);
    void refresh(const std::string& path);

    static std::string itemJson(const ItemPtr& item);
    static std::string listJson(const std::vector<ItemPtr>& items);

private:
    void run(const std::string& verb, const std::string& target, const std::string& body, Response& response);

    std::shared_ptr<Tavela::FileSystem::FileSystem> m_facade;
};

}  // namespace Core

TAVELA_STRUCT_NAME(Core::FsApiRequest)
TAVELA_STRUCT_NAME(Core::FsMoveRequest)
