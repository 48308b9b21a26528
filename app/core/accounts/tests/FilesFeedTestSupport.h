// What the Files inbox tests share: the Files API client registered in the
// service container over the real HTTP client (as the program registers
// it), with a switch that makes chosen operations answer null as a client
// may; the Files records as JSON texts; and the stand-in's targets of the
// Files routes.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ApiStub.h"
#include "HttpClient.h"
#include "ServiceContainer.h"
#include "StubClientServices.h"
#include "V1FilesApi.h"

namespace filestest {

// The operations a test makes answer null once ("self", "workspaces",
// "node", "token", "packages"): the first call of each named one.
class NullSwitch {
public:
    static void set(std::set<std::string> calls) {
        std::lock_guard<std::mutex> hold(lock());
        names() = std::move(calls);
    }
    static void clear() { set({}); }
    static bool isNull(const std::string& call) {
        std::lock_guard<std::mutex> hold(lock());
        return names().erase(call) > 0;
    }

private:
    static std::mutex& lock() {
        static std::mutex m;
        return m;
    }
    static std::set<std::string>& names() {
        static std::set<std::string> n;
        return n;
    }
};

// The real client; an operation switched to null answers null without
// sending anything.
class SwitchableFilesApi : public Tavela::Files::V1FilesApi {
public:
    using Request = Tavela::Http::HttpRequest;
    std::shared_ptr<Tavela::Files::V1SelfResponse> getSelf(bool embed, const Request& request) override {
        return NullSwitch::isNull("self") ? nullptr : V1FilesApi::getSelf(embed, request);
    }
    std::shared_ptr<Tavela::Files::V1WorkspacesResponse> queryWorkspaces(const QueryMap& query,
                                                                         const Request& request) override {
        return NullSwitch::isNull("workspaces") ? nullptr : V1FilesApi::queryWorkspaces(query, request);
    }
    std::shared_ptr<Tavela::Files::V1NodesResponse> getNode(const std::string& id, const Request& request) override {
        return NullSwitch::isNull("node") ? nullptr : V1FilesApi::getNode(id, request);
    }
    std::shared_ptr<Tavela::Files::V1TokenResponse> getNodeToken(const std::string& id, Request request) override {
        return NullSwitch::isNull("token") ? nullptr : V1FilesApi::getNodeToken(id, std::move(request));
    }
    std::shared_ptr<Tavela::Files::V1PackagesResponse> queryPackages(const QueryMap& query,
                                                                     const Request& request) override {
        return NullSwitch::isNull("packages") ? nullptr : V1FilesApi::queryPackages(query, request);
    }
};

// The Files client as registered for the program (a new client at every
// lookup), over the stand-in's HTTP services (registerStubHttpServices,
// which may run once per process).
inline void registerFilesApi() {
    using Tavela::Foundation::ServiceLocator;
    ServiceLocator::registerFactory<Tavela::Http::HttpClient>(
        true, [](const std::string&) { return std::make_shared<Tavela::Http::HttpClient>(); });
    ServiceLocator::registerFactory<Tavela::Files::IFilesApiRaw>(
        true, [](const std::string&) { return std::make_shared<Tavela::Files::V1FilesApiRaw>(); });
    ServiceLocator::registerFactory<Tavela::Files::V1FilesApi>(
        true, [](const std::string&) { return std::make_shared<SwitchableFilesApi>(); });
}

// ---- records ----

struct Package {
    std::string id;
    std::string name;
    std::string completedAt;    // "" leaves it out
    std::string sender = "u2";  // "" gives "sender": null, "~" a sender with an empty id
    bool complete = true;
    bool archived = false;
    bool deleted = false;
    bool expired = false;
    bool hasContent = true;
    std::string note = "note";
    std::string recipient = "u1";  // "" gives an empty list
};

inline std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

inline std::string flag(bool b) { return b ? "true" : "false"; }

inline std::string person(const std::string& id) {
    return "{\"id\":" + quoted(id) + ",\"name\":" + quoted("Name " + id) +
           ",\"email\":" + quoted(id + "@example.test") + ",\"type\":\"user\"}";
}

inline std::string packageJson(const Package& p) {
    std::string out = "{\"id\":" + quoted(p.id) + ",\"name\":" + quoted(p.name) + ",\"note\":" + quoted(p.note) +
                      ",\"node_id\":\"N-" + p.id + "\",\"file_id\":\"F-" + p.id + "\"";
    if (!p.completedAt.empty()) out += ",\"completed_at\":" + quoted(p.completedAt);
    out += ",\"complete\":" + flag(p.complete) + ",\"archived\":" + flag(p.archived) +
           ",\"deleted\":" + flag(p.deleted) + ",\"expired\":" + flag(p.expired) +
           ",\"has_content\":" + flag(p.hasContent);
    out += ",\"recipients\":[" + (p.recipient.empty() ? std::string() : person(p.recipient)) + "]";
    out += ",\"sender\":" + (p.sender.empty() ? std::string("null") : person(p.sender == "~" ? "" : p.sender));
    return out + "}";
}

inline std::string packagesJson(const std::vector<Package>& packages) {
    std::string out = "[";
    for (size_t i = 0; i < packages.size(); ++i) out += (i ? "," : "") + packageJson(packages[i]);
    return out + "]";
}

struct Workspace {
    std::string id;
    std::string name;
    bool member = true;
    std::string node = "N1";
};

inline std::string workspacesJson(const std::vector<Workspace>& workspaces) {
    std::string out = "[";
    for (size_t i = 0; i < workspaces.size(); ++i) {
        const Workspace& w = workspaces[i];
        out += std::string(i ? "," : "") + "{\"id\":" + quoted(w.id) + ",\"name\":" + quoted(w.name) +
               ",\"member\":" + flag(w.member) + ",\"home_node_id\":" + quoted(w.node) + "}";
    }
    return out + "]";
}

inline std::string selfJson(const std::string& id, const std::string& userId) {
    std::string out = "{\"id\":" + quoted(id) + ",\"name\":\"User One\"";
    if (!userId.empty()) out += ",\"default_workspace\":{\"id\":\"W1\",\"user_id\":" + quoted(userId) + "}";
    return out + "}";
}

// ---- the stand-in's targets ----

// The packages query as the client sends it (parameters in name order).
inline std::string packagesTarget(const std::string& workspace, int page) {
    return "/api/v1/packages?archived=false&has_content=true&page=" + std::to_string(page) +
           "&per_page=100&received=true&sort=-completed_at&workspace_id=" + workspace;
}

// Self, the workspaces, node N1 at nodeUrl with access key "ak" and the
// node token "T".
inline void serveAccount(Tavela::Testing::ApiStub& stub, const std::vector<Workspace>& workspaces,
                         const std::string& nodeUrl = "https://n1.example:443") {
    stub.route("GET", "/api/v1/self", 200, selfJson("u1", "u1"));
    stub.route("GET", "/api/v1/workspaces", 200, workspacesJson(workspaces));
    for (const Workspace& w : workspaces)
        stub.route("GET", "/api/v1/nodes/" + w.node, 200, "{\"url\":" + quoted(nodeUrl) + ",\"access_key\":\"ak\"}");
    stub.route("POST", "/api/v1/oauth2/tavela/token", 200, "{\"access_token\":\"T\"}");
}

inline void servePackages(Tavela::Testing::ApiStub& stub, const std::string& workspace, int page,
                          const std::vector<Package>& packages, int totalCount) {
    stub.route("GET", packagesTarget(workspace, page), 200, packagesJson(packages),
               {{"X-Total-Count", std::to_string(totalCount)}});
}

}  // namespace filestest
