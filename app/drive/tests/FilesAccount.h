// A Files account on the API stand-in, for the tests that run the program
// (and the file manager's extension) against it: the user "u1", one
// workspace "Projects" whose home folder "100" on node "n1" (at "/node1")
// lists the given files, the token and both transfer set-ups; and the
// account record as the program stores it once signed in.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ApiStub.h"

namespace drivetest {

// The home folder's listing; items is a JSON array of the node's files.
inline void serveFilesAccount(Tavela::Testing::ApiStub& stub, const std::string& items) {
    const std::vector<std::pair<std::string, std::string>> json{{"Content-Type", "application/json"}};
    std::vector<std::pair<std::string, std::string>> counted = json;
    counted.emplace_back("X-Total-Count", "1");
    stub.route("GET", "/api/self", 200, R"({"id": "u1", "name": "U One"})", json);
    stub.route("GET", "/api/workspaces", 200,
               R"([{"id": "7", "name": "Projects", "home_node_id": "n1", "home_file_id": "100"}])", counted);
    stub.route("GET", "/api/nodes", 200,
               R"([{"id": "n1", "access_key": "ak1", "host": "127.0.0.1", "url": ")" + stub.baseUrl() + R"(/node1"}])",
               json);
    stub.route("POST", "/api/oauth2/tavela/token", 200, R"({"access_token": "T", "expires_in": 3600})", json);
    stub.route("GET", "/node1/info", 200, R"({"capabilities": [{"name": "filelocks", "value": true}]})", json);
    stub.route("GET", "/node1/files/100", 200,
               R"({"id": "100", "name": "home", "type": "folder", "access_level": "edit"})", json);
    stub.listing("/node1/files/100/files", items);
    const std::string spec = R"({"remote_host": "127.0.0.1", "remote_user": "xfer", "token": "Bearer T"})";
    stub.transferSetup("/node1/files/upload_setup", "send", spec);
    stub.transferSetup("/node1/files/download_setup", "receive", spec);
}

// The account "f1" named "Cloud", with the user's own record.
inline std::string filesAccountRecord(const Tavela::Testing::ApiStub& stub) {
    return R"({"id": "f1", "name": "Cloud", "authentication_type": "OAUTH", "sso_host_type": 2,)"
           R"( "files_services": {"API_URL": ")" +
           stub.baseUrl() +
           R"(/api", "CLIENT_ID": "client-f1", "SELF_DATA": "{\"id\": \"u1\", \"name\": \"U One\"}"}})";
}

}  // namespace drivetest
