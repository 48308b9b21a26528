// The built library walked by the shell host as the file manager walks it:
// the library registered as the root's server in a temporary registry, the
// accounts in the shared data file of a temporary data root, the loopback
// stand-in as the program's local API and as the accounts' servers, and the
// sign-on library's stand-in beside the library. The walk's printout and
// what the servers received are what is asserted.
#include "HostWalkFixture.h"

namespace {

// Accounts come from the data file in name order; the walk sees each
// account kind's attributes and the parsing name under the root's class.
TEST_F(HostWalkTest, TheRootListsTheAccountsOfTheDataFileWithTheirAttributesAndNames) {
    addAccounts({{"f1", R"({"id": "f1", "name": "Cloud", "files_services": {"API_URL": "http://127.0.0.1:9/api"}})"},
                 {"n1", (R"({"id": "n1", "name": "Team", "host": ")" + stub_.baseUrl() +
                         R"(", "user": "u", "authentication_type": "BASIC", "node_services": {"application": "node"}})")
                            .c_str()},
                 // No service of ours: not shown.
                 {"x1", R"({"id": "x1", "name": "Other"})"}});
    programRuns();
    const std::string root = std::string("::") + PLAT_SHELL_ROOT_ID;
    const std::string printed =
        walk("bind\nenum . 60\nattrs Cloud FFFFFFFF\nattrs Team FFFFFFFF\nname Team 8000\nprompts\n", "explorer.exe");
    EXPECT_EQ("bind 0x00000000\t" + root +
                  "\n"
                  "  Cloud\t0x20400000\n"
                  "  Team\t0x20000000\n"
                  "enum 0x00000000\t2\n"
                  // A Files account is a read-only tree; a Node account the
                  // server has not yet described as writable is read-only too.
                  "attrs 0x00000000\t0xB8C40008\n"
                  "attrs 0x00000000\t0xB8840108\n"
                  "name 0x00000000\t" +
                  root +
                  "\\\\Team\n"
                  // Nothing went wrong that the user was told of.
                  "prompts 0x00000000\n",
              printed);
}

// A Node account's folder is listed by the Node server the account
// describes, answering as a Node server does (entries sorted by path, each
// with its "basename", "mtime" and permissions): the walk lists the top
// folder once and shows each child under its own name with the attributes
// its permissions give, without asking the server about any child again.
TEST_F(HostWalkTest, ANodeAccountsFolderIsListedByItsServer) {
    nodeAccount();
    const std::vector<std::pair<std::string, std::string>> json{{"Content-Type", "application/json"}};
    stub_.route("POST", "/files/browse", 200,
                R"({"self": {"path": "/", "basename": "", "type": "directory", "permissions": [{"name": "view"},
                   {"name": "read"}, {"name": "edit"}, {"name": "delete"}, {"name": "mkdir"}, {"name": "rename"}]},
                   "items": [{"path": "/a.txt", "basename": "a.txt", "type": "file", "size": 5,
                              "mtime": "2026-03-04T05:06:08Z", "permissions": [{"name": "view"}, {"name": "read"}]},
                             {"path": "/docs", "basename": "docs", "type": "directory",
                              "mtime": "2026-03-04T05:06:07Z", "permissions": [{"name": "view"}, {"name": "read"},
                              {"name": "edit"}, {"name": "delete"}]}],
                   "item_count": 2, "total_count": 2})",
                json);
    programRuns();
    const std::string printed = walk(
        "bind\nenum Team 60\nattrs Team\\docs FFFFFFFF\nattrs Team\\a.txt FFFFFFFF\nname Team\\a.txt 8001\n"
        "name Team\\docs 0\nattrs Team FFFFFFFF\nprompts\n",
        "explorer.exe");
    const std::string root = std::string("::") + PLAT_SHELL_ROOT_ID;
    EXPECT_EQ("bind 0x00000000\t" + root +
                  "\n"
                  // The rows' attributes answer the listing's question:
                  // folder or stream.
                  "  a.txt\t0x00400000\n"
                  "  docs\t0x20000000\n"
                  "enum 0x00000000\t2\n"
                  // A folder the user may edit and delete: copy, delete
                  // and rename besides the folder's own.
                  "attrs 0x00000000\t0xB8800139\n"
                  // A file the user may only read: no delete or rename,
                  // read-only.
                  "attrs 0x00000000\t0x00440101\n"
                  "name 0x00000000\ta.txt\n"
                  "name 0x00000000\tdocs\n"
                  // The top folder's "edit" made the account writable.
                  "attrs 0x00000000\t0xB8800108\n"
                  "prompts 0x00000000\n",
              printed);
    // What the server received: the root's one-entry look at the top
    // folder's permissions, and one page of it; the node's description at
    // most once (it is fetched in the background); no look-up of a child.
    std::vector<std::string> posts;
    int infos = 0;
    for (const auto& request : stub_.requests()) {
        if (request.method == "GET" && request.path == "/info") {
            ++infos;
            continue;
        }
        std::string count = "?";
        for (const char* c : {R"("count": 1,)", R"("count": 1000,)"})
            if (request.body.find(c) != std::string::npos) count = c;
        EXPECT_NE(std::string::npos, request.body.find(R"("path": "/")")) << request.body;
        posts.push_back(request.method + " " + request.path + " " + count);
    }
    std::sort(posts.begin(), posts.end());
    EXPECT_EQ((std::vector<std::string>{R"(POST /files/browse "count": 1,)", R"(POST /files/browse "count": 1000,)"}),
              posts);
    EXPECT_LE(infos, 1);
}

// A Node server that leaves the root's look at the account's top folder
// unanswered is not asked again for the folder's listing that follows:
// opening the folder asks the server once (the look) and tells the user
// why it failed.
TEST_F(HostWalkTest, ANodeServerThatDoesNotAnswerIsAskedOnceWhenItsFolderIsOpened) {
    nodeAccount();
    Tavela::Testing::StubAnswer dropped;
    dropped.close = true;
    stub_.route("POST", "/files/browse", {dropped});
    programRuns();
    const std::string printed = walk("bind\nenum Team 60\nprompts\n", "explorer.exe");
    EXPECT_EQ(1u, occurrences(printed, "Details: (CURLCode: 52) Server returned nothing")) << printed;
    size_t looks = 0, listings = 0;
    for (const auto& request : stub_.requestsTo("/files/browse")) {
        if (request.body.find(R"("count": 1,)") != std::string::npos) ++looks;
        if (request.body.find(R"("count": 1000,)") != std::string::npos) ++listings;
    }
    // The client itself may try a closed connection once more.
    EXPECT_GE(looks, 1u) << printed;
    EXPECT_EQ(0u, listings) << printed;
}

// The file manager loads the library, lists an account, drops a file on
// it, copies and pastes a folder and unloads the library again, 200 times
// in one process: every round runs whole, and the process ends normally.
TEST_F(HostWalkTest, TheLibraryIsLoadedUsedAndUnloaded200TimesInOneProcess) {
    nodeAccount();
    stub_.route("POST", "/files/browse", 200,
                R"({"self": {"path": "/", "basename": "", "type": "directory", "permissions": )" + kAllPermissions +
                    R"(}, "items": [{"path": "/docs", "basename": "docs", "type": "directory",
                              "mtime": "2026-03-04T05:06:07Z", "permissions": )" +
                    kAllPermissions + R"(}], "item_count": 1, "total_count": 1})",
                kJson);
    stub_.transferSetup("/files/upload_setup", "send",
                        R"({"remote_host": "127.0.0.1", "remote_user": "xfer", "token": "Bearer t"})");
    stub_.transferSetup("/files/download_setup", "receive",
                        R"({"remote_host": "127.0.0.1", "remote_user": "xfer", "token": "Bearer t"})");
    stub_.route("POST", "/v5/transfers/start", 200, R"({"transfer_specs": []})");
    std::ofstream(dir_.file("dropped.txt")) << "dropped\n";
    programRuns();
    constexpr int kRounds = 200;
    // A round also copies the folder and pastes it beside itself: the
    // paste's transfer runs on a background job that may still talk to the
    // servers when the round unloads the library.
    const std::string round = "bind\nenum . 60\nenum Team 60\ndrop Team\\docs 1 " + dir_.file("dropped.txt") +
                              "\ncopy Team\\docs\npaste Team copy\n";
    const std::string printed = walk(round, "explorer.exe", kRounds);
    // Each round printed the same lines.
    EXPECT_EQ(static_cast<size_t>(kRounds), occurrences(printed, "bind 0x00000000")) << printed.substr(0, 2000);
    EXPECT_EQ(static_cast<size_t>(kRounds), occurrences(printed, "drop 0x00000000\t0x00000001\t0x00000001\n"))
        << printed.substr(0, 2000);
    // A drop's or a paste's start goes to the program from a background
    // job, which the round's unload waits for: each round sent both.
    size_t dropped = 0, pasted = 0;
    for (const auto& request : stub_.requests()) {
        if (request.path != "/v5/transfers/start") continue;
        ++(request.body.find(dir_.file("dropped.txt")) != std::string::npos ? dropped : pasted);
    }
    EXPECT_EQ(static_cast<size_t>(kRounds), dropped);
    EXPECT_EQ(static_cast<size_t>(kRounds), pasted);
}

// The copy engine makes a new file and a new folder in a Node folder through
// the folder's transfer destination: a name the server does not list is
// free (the folder is made on the server at once), a file the server lists
// is refused without the permission to overwrite it.
TEST_F(HostWalkTest, ACopyIntoANodeFolderMakesNewNamesAndRefusesAnExistingFile) {
    nodeAccount();
    stub_.route("POST", "/files/browse", 200,
                R"({"self": {"path": "/", "basename": "", "type": "directory", "permissions": )" + kAllPermissions +
                    R"(}, "items": [{"path": "/a.txt", "basename": "a.txt", "type": "file", "size": 5,
                              "mtime": "2026-03-04T05:06:08Z", "permissions": )" +
                    kAllPermissions + R"(}], "item_count": 1, "total_count": 1})",
                kJson);
    stub_.route("POST", "/files/create", 200, "{}", kJson);
    // A name the server does not hold, as a Node server answers a look-up.
    stub_.route("POST", "/files/info", 200,
                R"({"paths": [{"error": {"code": 404, "reason": "Not found", "user_message": "File not found"}}]})",
                kJson);
    // The user's folder of local copies, as an installed program has it.
    std::filesystem::create_directories(dir_.file("home/.tavela/localcache"));
    programRuns();
    const std::string printed =
        walk("bind\nenum Team 60\ncreate Team new.txt 80\ncreate Team Made 10\ncreate Team a.txt 80\n", "explorer.exe");
    const std::string root = std::string("::") + PLAT_SHELL_ROOT_ID;
    EXPECT_EQ("bind 0x00000000\t" + root +
                  "\n"
                  "  a.txt\t0x00400000\n"
                  "enum 0x00000000\t1\n"
                  // The new file, under the id the cache gave its path.
                  "create 0x00000000\t" +
                  root +
                  "\\\\n1\\\\2\t0x00000020\n"
                  // The new folder, made on the server first.
                  "create 0x00000000\t" +
                  root +
                  "\\\\n1\\\\3\t0x00000010\n"
                  "create 0x80070050\n",
              printed);
    std::vector<std::string> made;
    for (const auto& request : stub_.requests())
        if (request.path == "/files/create") made.push_back(request.body);
    ASSERT_EQ(1u, made.size());
    EXPECT_NE(std::string::npos, made[0].find(R"("/Made")")) << made[0];
}

// A Files account's top folder lists the user's workspaces from the Files
// server, signed on through the sign-on library the install carries beside
// the extension: the server's own record of the user first, then the
// workspaces the user is a member of, each request carrying the token the
// library handed out without showing anything. A workspace without a home
// folder is not shown.
TEST_F(HostWalkTest, AFilesAccountsFolderListsTheUsersWorkspacesWithTheSignOnLibrarysToken) {
    filesAccount();
    std::vector<std::pair<std::string, std::string>> listed = kJson;
    listed.emplace_back("X-Total-Count", "3");
    stub_.route("GET", "/api/workspaces", 200,
                R"([{"id": "7", "name": "Projects", "home_node_id": "n1", "home_file_id": "100"},
                    {"id": "8", "name": "Archive", "home_node_id": "n1", "home_file_id": "200"},
                    {"id": "9", "name": "Half made"}])",
                listed);
    programRuns();
    const std::string printed = walk(
        "bind\nenum Cloud 60\nattrs Cloud\\Projects FFFFFFFF\nname Cloud\\Archive 8001\nprompts\n", "explorer.exe");
    const std::string root = std::string("::") + PLAT_SHELL_ROOT_ID;
    EXPECT_EQ("bind 0x00000000\t" + root +
                  "\n"
                  "  Archive\t0x20400000\n"
                  "  Projects\t0x20400000\n"
                  "enum 0x00000000\t2\n"
                  // A workspace is a read-only tree, as its account.
                  "attrs 0x00000000\t0xB8C40008\n"
                  "name 0x00000000\tArchive\n"
                  "prompts 0x00000000\n",
              printed);
    // The library's token for the account, asked without a window.
    const std::string bearer = "Bearer host=0 url=- id=f1 name=Cloud show=0 cred=0 client=0 redirect=0 resource=0";
    std::vector<std::string> received;
    for (const auto& request : stub_.requests()) {
        received.push_back(request.method + " " + request.target);
        EXPECT_EQ(bearer, request.header("Authorization")) << request.target;
    }
    EXPECT_EQ(
        (std::vector<std::string>{"GET /api/self", "GET /api/workspaces?page=1&per_page=25&member=true&user_id=u1"}),
        received);
    // The library was asked for that account's token with the shared data
    // file as its token store, and for nothing else.
    std::istringstream calls(readAll(dir_.file("install/bin/logonview.calls")));
    const std::string asked = "RefreshTokenExternal id=f1 db=" + dataRoot() + "/var/taveladrive.data ";
    int lines = 0;
    for (std::string line; std::getline(calls, line); ++lines) EXPECT_EQ(0u, line.rfind(asked, 0)) << line;
    EXPECT_GE(lines, 1);
}

// The copy engine makes a new file and a new folder in a Files workspace's
// files container and in a folder of it through their transfer
// destinations: a name the node does not list is free (a folder is made on
// the node at once, below the folder it is copied into), a file the node
// lists is refused without the permission to overwrite it, and a package
// box, which holds only packages, makes nothing.
TEST_F(HostWalkTest, ACopyIntoAFilesContainerOrFolderMakesNewNamesAndRefusesAnExistingFile) {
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
    stub_.route("GET", "/node1/files/100", 200, R"({"id": "100", "name": "home", "type": "folder",
                "access_level": "edit"})",
                kJson);
    stub_.listing("/node1/files/100/files",
                  R"([{"id": "101", "name": "Docs", "type": "folder", "access_level": "edit"},
                      {"id": "102", "name": "a.txt", "type": "file", "size": 5, "access_level": "edit"}])");
    stub_.listing("/node1/files/101/files",
                  R"([{"id": "103", "name": "b.txt", "type": "file", "size": 5, "access_level": "edit"}])");
    stub_.route("POST", "/node1/files/100/files", 200,
                R"({"id": "201", "name": "Made", "type": "folder", "access_level": "edit"})", kJson);
    stub_.route("POST", "/node1/files/101/files", 200,
                R"({"id": "202", "name": "Made", "type": "folder", "access_level": "edit"})", kJson);
    std::filesystem::create_directories(dir_.file("home/.tavela/localcache"));
    programRuns();
    const std::string printed = walk(
        "bind\nenum Cloud\\Projects\\Files 60\n"
        "create Cloud\\Projects\\Files new.txt 80\ncreate Cloud\\Projects\\Files Made 10\n"
        "create Cloud\\Projects\\Files a.txt 80\n"
        "enum Cloud\\Projects\\Files\\Docs 60\n"
        "create Cloud\\Projects\\Files\\Docs new.txt 80\ncreate Cloud\\Projects\\Files\\Docs Made 10\n"
        "create Cloud\\Projects\\Files\\Docs b.txt 80\n"
        "create Cloud\\Projects\\Packages\\Inbox new.txt 80\n",
        "explorer.exe");
    // The items' parsing paths: the account, then the ids of the
    // workspace (7), the files container (100) and the folder Docs (101).
    const std::string files =
        std::string("::") + PLAT_SHELL_ROOT_ID + "\\\\f1#0C00C9000700000000000000#0C00CA006400000000000000";
    const std::string docs = files + "#0C00CD006500000000000000";
    EXPECT_EQ("bind 0x00000000\t::" + std::string(PLAT_SHELL_ROOT_ID) +
                  "\n"
                  "  Docs\t0x20400000\n"
                  "  a.txt\t0x00400000\n"
                  "enum 0x00000000\t2\n"
                  // The new file, under the id the cache gave its path.
                  "create 0x00000000\t" +
                  files +
                  "#0C00CE000100000000000000\t0x00000020\n"
                  // The new folder, made on the node first: the node's
                  // id 201.
                  "create 0x00000000\t" +
                  files +
                  "#0C00CD00C900000000000000\t0x00000010\n"
                  "create 0x80070050\n"
                  "  b.txt\t0x00400000\n"
                  "enum 0x00000000\t1\n"
                  "create 0x00000000\t" +
                  docs +
                  "#0C00CE000600000000000000\t0x00000020\n"
                  // The node's id 202.
                  "create 0x00000000\t" +
                  docs +
                  "#0C00CD00CA00000000000000\t0x00000010\n"
                  "create 0x80070050\n"
                  // A box holds only packages: nothing is made for a copy.
                  "create 0x80070052\n",
              printed);
    // What the node received: one listing of each folder, a folder's own
    // record only for the home folder, and one folder made in each below
    // its parent's id; no look-up of a number no record carried. Nothing
    // else was written anywhere but the node token asked.
    std::vector<std::string> node, writes;
    for (const auto& request : stub_.requests()) {
        if (request.path.rfind("/node1/files/", 0) == 0) node.push_back(request.method + " " + request.path);
        if (request.method == "GET") continue;
        writes.push_back(request.method + " " + request.path);
        if (request.path.rfind("/node1/", 0) != 0) continue;
        EXPECT_NE(std::string::npos, request.body.find(R"("name": "Made")")) << request.body;
        EXPECT_NE(std::string::npos, request.body.find(R"("type": "folder")")) << request.body;
    }
    std::sort(node.begin(), node.end());
    EXPECT_EQ(
        (std::vector<std::string>{"GET /node1/files/100", "GET /node1/files/100/files", "GET /node1/files/101/files",
                                  "POST /node1/files/100/files", "POST /node1/files/101/files"}),
        node);
    std::sort(writes.begin(), writes.end());
    EXPECT_EQ((std::vector<std::string>{"POST /api/oauth2/tavela/token", "POST /node1/files/100/files",
                                        "POST /node1/files/101/files"}),
              writes);
}

// The copy engine makes nothing in a package-exchange mailbox or package,
// which are read-only: a new file or folder finds no child to make (the
// name is looked up in the listing, and nothing answers to it), a file the
// package carries is refused as existing, and the server is only read.
TEST_F(HostWalkTest, ACopyIntoAMailboxOrAPackageMakesNothingAndWritesNothing) {
    exchangeAccount();
    // The user's folder of local copies, as an installed program has it: a
    // refusal is never for want of it.
    std::filesystem::create_directories(dir_.file("home/.tavela/localcache"));
    programRuns();
    const struct {
        const char* folder;
        const char* name;
        const char* attributes;
        const char* printed;
    } cases[] = {
        // A new file (normal) and a new folder (directory): nothing can be
        // made (HRESULT_FROM_WIN32(ERROR_CANNOT_MAKE)).
        {"Exchange\\Inbox", "new.txt", "80", "create 0x80070052"},
        {"Exchange\\Inbox", "Made", "10", "create 0x80070052"},
        {"Exchange\\Inbox\\Figures", "new.txt", "80", "create 0x80070052"},
        {"Exchange\\Inbox\\Figures", "Made", "10", "create 0x80070052"},
        // The package's own file, without leave to overwrite it:
        // HRESULT_FROM_WIN32(ERROR_FILE_EXISTS).
        {"Exchange\\Inbox\\Figures", "a.txt", "80", "create 0x80070050"},
    };
    std::string script = "bind\nenum Exchange\\Inbox 60\nenum Exchange\\Inbox\\Figures 60\n", expected;
    for (const auto& c : cases) {
        script += std::string("create ") + c.folder + " " + c.name + " " + c.attributes + "\n";
        expected += std::string(c.printed) + "\n";
    }
    const std::string printed = walk(script, "explorer.exe");
    EXPECT_EQ("bind 0x00000000\t::" + std::string(PLAT_SHELL_ROOT_ID) +
                  "\n"
                  // A package is a folder and a stream (its preview page).
                  "  Figures\t0x20400000\n"
                  "enum 0x00000000\t1\n"
                  "  a.txt\t0x00400000\n"
                  "enum 0x00000000\t1\n" +
                  expected,
              printed);
    // The server was asked for its discovery record and the feed, and for
    // nothing else.
    std::vector<std::string> received;
    for (const auto& request : stub_.requests()) received.push_back(request.method + " " + request.target);
    std::sort(received.begin(), received.end());
    received.erase(std::unique(received.begin(), received.end()), received.end());
    EXPECT_EQ((std::vector<std::string>{"GET /crateo", "GET /feeds/inbox.atom?page=1&count=25"}), received);
}

}  // namespace
