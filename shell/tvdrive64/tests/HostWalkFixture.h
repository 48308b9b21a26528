// The shell host's walk of the built library (see walk_test.cpp): the
// library registered as the root's server in a temporary registry, the
// accounts in the shared data file of a temporary data root, the loopback
// stand-in as the program's local API and as the accounts' servers.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ApiStub.h"
#include "CrateoConstants.h"
#include "DataFile.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "plat_registry.h"
#include "plat_shellsvc.h"
#include "tv_keychain.h"

namespace {

const std::string kServerKey = std::string("Software\\Classes\\CLSID\\") + PLAT_SHELL_ROOT_ID + "\\InprocServer32";
const std::string kDataRootTail = "/Tavela/Tavela Didez";
const std::vector<std::pair<std::string, std::string>> kJson{{"Content-Type", "application/json"}};
// Every permission a Node item can carry, as its server lists them.
const std::string kAllPermissions = R"([{"name": "view"}, {"name": "read"}, {"name": "edit"}, {"name": "delete"},
                              {"name": "mkdir"}, {"name": "rename"}])";

// How often needle stands in text.
size_t occurrences(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
    return n;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class HostWalkTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        std::filesystem::create_directories(dir_.file("install/bin"));
        std::filesystem::copy_file(TVDRIVE64_PATH, library());
        // The servers' certificates are checked against the install's bundle.
        std::filesystem::create_directories(dir_.file("install/etc"));
        std::filesystem::copy_file("/etc/ssl/certs/ca-certificates.crt", dir_.file("install/etc/curl-ca-bundle.crt"));
        ASSERT_EQ(0, plat_reg_set_string(PLAT_REG_CURRENT_USER, PLAT_REG_VIEW_64, kServerKey.c_str(), "", PLAT_REG_SZ,
                                         library().c_str()));
        std::filesystem::create_directories(dataRoot() + "/var/run");
        std::ofstream(dataRoot() + "/var/run/http.uri") << stub_.baseUrl() << "\n"
                                                        << "k-walk-secret";
    }
    void TearDown() override {
        if (program_ <= 0) return;
        kill(program_, SIGTERM);
        waitpid(program_, nullptr, 0);
    }
    // The desktop program runs: a process of its name in this session.
    void programRuns() {
        const std::string program = dir_.file("install/bin/TavelaDrive");
        std::filesystem::copy_file("/bin/sleep", program);
        program_ = fork();
        if (program_ == 0) {
            execl(program.c_str(), program.c_str(), "600", static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(program_, 0);
    }
    // A Node account "Team" on the stand-in, whose password is in the key
    // chain, and the stand-in's description of itself as its node.
    void nodeAccount() {
        addAccounts({{"n1", (R"({"id": "n1", "name": "Team", "host": ")" + stub_.baseUrl() +
                             R"(", "user": "u", "authentication_type": "BASIC", "node_services": {"application":
                             "node", "apis": [{"name": "node", "version": 2, "url": ")" +
                             stub_.baseUrl() + R"("}]}})")
                                .c_str()}});
        ASSERT_EQ(TV_OK, tv_keychain_set_password(nullptr, "account_n1_password", "pw", 2));
        stub_.route("GET", "/info", 200, R"({"application": "node", "version": "4.0"})", kJson);
    }
    // A Files account "Cloud" on the stand-in as its Files API, signed on
    // through the sign-on library the install carries beside the extension,
    // and the server's own record of its user.
    void filesAccount() {
        std::filesystem::copy_file(LOGONVIEW_LIB, dir_.file("install/bin/liblogonview.so"));
        addAccounts({{"f1", (R"({"id": "f1", "name": "Cloud", "authentication_type": "OAUTH", "sso_host_type": 2,
                             "files_services": {"API_URL": ")" +
                             stub_.baseUrl() + R"(/api", "CLIENT_ID": "client-f1"}})")
                                .c_str()}});
        stub_.route("GET", "/api/self", 200, R"({"id": "u1", "name": "U One"})", kJson);
    }
    // A package-exchange account "Exchange" on the stand-in as its server,
    // whose password is in the key chain: the discovery record naming the
    // inbox feed, and the feed's one page holding the package "Figures"
    // with its file "a.txt".
    void exchangeAccount() {
        using namespace Tavela::Crateo::V2;
        const std::string feed = stub_.baseUrl() + "/feeds/inbox.atom";
        addAccounts({{"c1", (R"({"id": "c1", "name": "Exchange", "host": ")" + stub_.baseUrl() +
                             R"(/crateo", "user": "alice", "authentication_type": "BASIC", "crateo_services": {")" +
                             kPackageAccessServiceType + R"(": ")" + feed + R"("}})")
                                .c_str()}});
        ASSERT_EQ(TV_OK, tv_keychain_set_password(nullptr, "account_c1_password", "pw", 2));
        stub_.route("GET", "/crateo", 200,
                    R"x(<?xml version="1.0"?><xrds:XRDS xmlns:xrds="xri://$xrds" xmlns="xri://$xrd*($v*2.0)"><XRD>)x"
                    "<Service><Type>" +
                        kPackageAccessServiceType + "</Type><URI>" + feed + "</URI></Service></XRD></xrds:XRDS>");
        stub_.route("GET", "/feeds/inbox.atom?page=1&count=25", 200,
                    R"(<?xml version="1.0" encoding="UTF-8"?>)"
                    "\n<feed xmlns=\"" +
                        kAtomNamespace + "\" xmlns:pkg=\"" + kPackageNamespace +
                        R"("><title>box</title><entry><id>pk1</id><title>Figures</title>)"
                        R"(<updated>2026-02-03T04:05:06Z</updated>)"
                        R"(<link rel="package" href="drex://xfer@crateo.test/pk1"/>)"
                        R"(<link rel="enclosure" type="text/plain" size="5" href="drex://xfer@crateo.test/pk1/a.txt"/>)"
                        "</entry></feed>\n");
    }
    // The Files account's workspace "Projects" whose home folder (file 100 on
    // node n1 at /node1) holds the items of itemsJson (a JSON array), listed
    // page by page; any other text is the listing's answer itself.
    void filesHome(const std::string& itemsJson) {
        filesAccount();
        std::vector<std::pair<std::string, std::string>> listed = kJson;
        listed.emplace_back("X-Total-Count", "1");
        stub_.route("GET", "/api/workspaces", 200,
                    R"([{"id": "7", "name": "Projects", "home_node_id": "n1", "home_file_id": "100"}])", listed);
        stub_.route(
            "GET", "/api/nodes", 200,
            R"([{"id": "n1", "access_key": "ak1", "host": "n1.example", "url": ")" + stub_.baseUrl() + R"(/node1"}])",
            kJson);
        stub_.route("POST", "/api/oauth2/tavela/token", 200, R"({"access_token": "T", "expires_in": 3600})", kJson);
        stub_.route("GET", "/node1/info", 200, "{}", kJson);
        stub_.route("GET", "/node1/files/100", 200,
                    R"({"id": "100", "name": "home", "type": "folder", "access_level": "edit"})", kJson);
        // Anything but a list is answered as it is, to every page.
        if (itemsJson.rfind("[", 0) == 0)
            stub_.listing("/node1/files/100/files", itemsJson);
        else
            stub_.route("GET", "/node1/files/100/files", 200, itemsJson, kJson);
        std::filesystem::create_directories(dir_.file("home/.tavela/localcache"));
    }
    // The requests received, as "METHOD target".
    std::vector<std::string> received() {
        std::vector<std::string> out;
        for (const auto& request : stub_.requests()) out.push_back(request.method + " " + request.target);
        return out;
    }
    std::string library() const { return dir_.file("install/bin/libtvdrive64.so"); }
    std::string dataRoot() const { return dir_.file("data") + kDataRootTail; }
    void addAccounts(const shelltest::Rows& rows) const {
        ASSERT_TRUE(shelltest::writeTable(dataRoot() + "/var/taveladrive.data", "account", rows));
    }

    // Runs the host over the script in the test's environment; its output,
    // or the exit code and error text when it did not run the script.
    // With rounds, the host loads, runs and unloads that many times.
    std::string walk(const std::string& script, const std::string& hostName, int rounds = 1) {
        const std::string in = dir_.file("script.txt"), out = dir_.file("out.txt"), err = dir_.file("err.txt");
        std::ofstream(in) << script;
        const std::string repeat = std::to_string(rounds);
        const pid_t pid = fork();
        if (pid == 0) {
            const int fin = open(in.c_str(), O_RDONLY), fout = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
                      ferr = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fin, 0), dup2(fout, 1), dup2(ferr, 2);
            execl(SHELLHOST_PROGRAM, SHELLHOST_PROGRAM, "--host-name", hostName.c_str(), "--repeat", repeat.c_str(),
                  in.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status)) + ": " + readAll(err);
        const int exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (exit != 0) return "exit " + std::to_string(exit) + ": " + readAll(err);
        return readAll(out);
    }

    TempDir dir_{"tvdrive_walk"};
    ScopedEnv registry_{"TV_REGISTRY_DIR", dir_.file("registry")};
    ScopedEnv data_{"XDG_DATA_HOME", dir_.file("data")};
    ScopedEnv home_{"HOME", dir_.file("home")};
    Tavela::Testing::ApiStub stub_;
    pid_t program_ = 0;
};

}  // namespace
