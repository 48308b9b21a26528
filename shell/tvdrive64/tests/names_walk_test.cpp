// The shell host's walk of the built library with names as they come: local
// names dropped whole (a backslash, a long path), listings and answers the
// servers should not give (entries that are no child of the folder listed,
// names that name no item, deletes refused in part), and renames, as the
// user reaches them through the file manager. What is shown and what the
// servers received are asserted.
#include "HostWalkFixture.h"

namespace {

class ServerNamesWalk : public HostWalkTest {
protected:
    // A Node account whose root holds "docs", which takes uploads.
    void nodeFolderTakesUploads() {
        nodeAccount();
        stub_.route("POST", "/files/browse", 200,
                    R"({"self": {"path": "/", "basename": "", "type": "directory", "permissions": )" + kAllPermissions +
                        R"(}, "items": [{"path": "/docs", "basename": "docs", "type": "directory", "permissions": )" +
                        kAllPermissions + R"(}], "item_count": 1, "total_count": 1})",
                    kJson);
        stub_.transferSetup("/files/upload_setup", "send",
                            R"({"remote_host": "127.0.0.1", "remote_user": "xfer", "token": "Bearer t"})");
        stub_.route("POST", "/v5/transfers/start", 200, R"({"transfer_specs": []})");
    }
};

// A JSON text's form of a path (a backslash doubled).
std::string jsonForm(const std::string& path) {
    std::string out;
    for (const char c : path) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out;
}

// Local names dropped on a Node folder reach the upload set-up whole: a
// backslash stays a character of the name (beside a folder "back" holding
// "slash.txt"), a path of more than 290 characters is taken with the
// others, and a path that does not exist is named in an error and sends
// nothing.
TEST_F(ServerNamesWalk, DroppedLocalNamesReachTheUploadWhole) {
    nodeFolderTakesUploads();
    std::filesystem::create_directories(dir_.file("local/back"));
    std::ofstream(dir_.file("local/back/slash.txt")) << "WRONG";
    const std::string slashed = dir_.file("local") + "/back\\slash.txt";
    std::ofstream(slashed) << "RIGHT";
    std::string deep = dir_.file("local");
    while (deep.size() < 290) deep += "/" + std::string(60, 'd');
    std::filesystem::create_directories(deep);
    const std::string longPath = deep + "/long.txt";
    std::ofstream(longPath) << "long";
    const std::string plain = dir_.file("local/plain.txt");
    std::ofstream(plain) << "plain";
    const std::string missing = dir_.file("local/missing.txt");
    programRuns();
    const std::string printed =
        walk("bind\nenum . 60\nenum Team 60\ndrop Team\\docs 1 \"" + slashed + "\" \"" + longPath + "\" \"" + plain +
                 "\"\nprompts\ndrop Team\\docs 1 \"" + missing + "\"\nprompts\n",
             "explorer.exe");
    const auto setups = stub_.requestsTo("/files/upload_setup");
    ASSERT_FALSE(setups.empty()) << printed;
    const std::string& body = setups[0].body;
    for (const std::string& path : {slashed, longPath, plain})
        EXPECT_NE(std::string::npos, body.find("\"" + jsonForm(path) + "\"")) << path << "\n" << body;
    EXPECT_EQ(std::string::npos, body.find(dir_.file("local/back/slash.txt"))) << body;
    // The missing file's drop asked for no upload.
    EXPECT_EQ(1u, setups.size()) << printed;
    EXPECT_NE(std::string::npos, printed.find("Cannot find the file: " + missing)) << printed;
}

// Local names as Linux allows them, each dropped on a Node folder and pasted
// into it from the clipboard: one that is UTF-8 text reaches the upload
// set-up whole, however long; one that is not cannot go into the request's
// JSON text and is refused with an error that names it (its bytes written
// out), and asks the server nothing.
TEST_F(ServerNamesWalk, DroppedOrPastedLocalNamesAreSentWholeOrRefusedByName) {
    nodeFolderTakesUploads();
    std::string deep = dir_.file("local");
    while (deep.size() < 3800) deep += "/" + std::string(200, 'p');
    const struct {
        const char* what;
        std::string folder, name;
        // Empty: sent whole.
        std::string refusal;
    } cases[] = {
        {"two bytes no UTF-8 starts with", dir_.file("local"), "\xFF\xFE",
         "This file's name is not UTF-8 text and cannot be sent: " + dir_.file("local") + "/\\xFF\\xFE"},
        {"an overlong slash", dir_.file("local"),
         "a\xC0\xAF"
         "b.txt",
         "This file's name is not UTF-8 text and cannot be sent: " + dir_.file("local") + "/a\\xC0\\xAFb.txt"},
        {"UTF-8 beyond ASCII", dir_.file("local"), "caf\xC3\xA9 \xF0\x9F\x98\x80.txt", ""},
        {"a 255-byte component", dir_.file("local"), std::string(251, 'n') + ".txt", ""},
        {"a path of about 4,000 bytes", deep, "deep.txt", ""},
    };
    std::string script = "bind\nenum . 60\nenum Team 60\n";
    for (const auto& c : cases) {
        std::filesystem::create_directories(c.folder);
        std::ofstream(c.folder + "/" + c.name) << c.what;
        const std::string quoted = "\"" + c.folder + "/" + c.name + "\"";
        script +=
            "drop Team\\docs 1 " + quoted + "\nprompts\ncopyfiles " + quoted + "\npaste Team\\docs copy\nprompts\n";
    }
    programRuns();
    const std::string printed = walk(script, "explorer.exe");
    const auto setups = stub_.requestsTo("/files/upload_setup");
    std::string bodies;
    for (const auto& setup : setups) bodies += setup.body;
    size_t sent = 0;
    for (const auto& c : cases) {
        const std::string path = c.folder + "/" + c.name;
        // The drop and the paste each.
        if (c.refusal.empty()) {
            sent += 2;
            EXPECT_EQ(2u, occurrences(bodies, "\"" + path + "\"")) << c.what << "\n" << printed;
        } else {
            // The host prints a backslash doubled, as JSON text holds it.
            EXPECT_EQ(2u, occurrences(printed, jsonForm(c.refusal))) << c.what << "\n" << printed;
            EXPECT_EQ(std::string::npos, bodies.find(c.name)) << c.what;
        }
    }
    // One set-up for each drop or paste of a name sent, none for a refused one.
    EXPECT_EQ(sent, setups.size()) << printed;
}

// A Node listing of "/" holding entries that are no direct child of it or
// whose names name no item: only the real child is shown, and a delete of
// it sends exactly the path the listing gave it.
TEST_F(ServerNamesWalk, NodeEntriesThatAreNoChildOfTheFolderAreLeftOut) {
    nodeAccount();
    const char* const hostile[] = {
        "/.",
        "/..",
        "/sl/ash.txt",
        "/../../etc/passwd",
        "/x/../y",
        "/",
        "/ ",
        "/other/a.txt",
        "docs",
        // A NUL inside: not the name before it.
        "/nul\\u0000.txt",
    };
    std::string items;
    for (const char* path : hostile)
        items += std::string(R"({"path": ")") + path +
                 R"(", "basename": "x", "type": "file", "size": 1, "permissions": )" + kAllPermissions + "}, ";
    items += R"({"path": "/ok.txt", "basename": "ok.txt", "type": "file", "size": 2, "permissions": )" +
             kAllPermissions + "}";
    stub_.route("POST", "/files/browse", 200,
                R"({"self": {"path": "/", "type": "directory", "permissions": )" + kAllPermissions +
                    R"(}, "items": [)" + items + R"(], "item_count": 11, "total_count": 11})",
                kJson);
    stub_.route("POST", "/files/delete", 200, R"({"paths": [{"path": "/ok.txt"}]})", kJson);
    programRuns();
    const std::string printed = walk("bind\nenum Team 60\ndelete Team\\ok.txt\nprompts\n", "explorer.exe");
    const std::string root = std::string("::") + PLAT_SHELL_ROOT_ID;
    EXPECT_EQ("bind 0x00000000\t" + root +
                  "\n"
                  "  ok.txt\t0x00400000\n"
                  "enum 0x00000000\t1\n"
                  "delete 0x00000000\t1\n"
                  "  Delete Files\tAre you sure you want to permanently delete this file?\t0x00040034\n"
                  "prompts 0x00000000\n",
              printed);
    const auto deletes = stub_.requestsTo("/files/delete");
    ASSERT_EQ(1u, deletes.size());
    EXPECT_NE(std::string::npos, deletes[0].body.find(R"("path": "/ok.txt")")) << deletes[0].body;
    EXPECT_EQ(1u, occurrences(deletes[0].body, R"("path")")) << deletes[0].body;
}

// A Node server that ignores "skip" answers the same 25 entries to every
// page, claiming a million: each is shown once, and the listing ends at the
// first page that brings nothing new.
TEST_F(ServerNamesWalk, ARepeatedPageEndsTheListing) {
    nodeAccount();
    std::string items;
    for (int i = 0; i < 25; ++i)
        items += std::string(i ? ", " : "") + R"({"path": "/f)" + std::to_string(100 + i) +
                 R"(.txt", "type": "file", "size": 1, "permissions": [{"name": "view"}]})";
    stub_.route("POST", "/files/browse", 200,
                R"({"self": {"path": "/", "type": "directory", "permissions": [{"name": "view"}]}, "items": [)" +
                    items + R"(], "item_count": 25, "total_count": 1000000})",
                kJson);
    programRuns();
    const std::string printed = walk("bind\nenum Team 60\n", "explorer.exe");
    EXPECT_EQ(25u, occurrences(printed, "\n  f1")) << printed.substr(0, 2000);
    EXPECT_EQ(1u, occurrences(printed, "  f100.txt\t")) << printed.substr(0, 2000);
    EXPECT_NE(std::string::npos, printed.find("enum 0x00000000\t25\n")) << printed.substr(0, 2000);
    EXPECT_LE(stub_.requestsTo("/files/browse").size(), 4u);
}

// A Files folder whose listing holds names that name no item: only the
// real one is shown.
TEST_F(ServerNamesWalk, FilesEntriesWhoseNamesNameNoItemAreLeftOut) {
    filesHome(R"([{"id": "101", "name": "..", "type": "folder", "access_level": "edit"},
                  {"id": "102", "name": ".", "type": "folder", "access_level": "edit"},
                  {"id": "103", "name": "a/b", "type": "file", "size": 1, "access_level": "edit"},
                  {"id": "104", "name": "", "type": "file", "size": 1, "access_level": "edit"},
                  {"id": "105", "name": "  ", "type": "file", "size": 1, "access_level": "edit"},
                  {"id": "106", "name": "nul\u0000.txt", "type": "file", "size": 1, "access_level": "edit"},
                  {"id": "107", "name": "ok.txt", "type": "file", "size": 1, "access_level": "edit"}])");
    programRuns();
    const std::string printed = walk("bind\nenum Cloud\\Projects\\Files 60\n", "explorer.exe");
    EXPECT_EQ("bind 0x00000000\t::" + std::string(PLAT_SHELL_ROOT_ID) +
                  "\n"
                  "  ok.txt\t0x00400000\n"
                  "enum 0x00000000\t1\n",
              printed);
}

// A package box whose packages carry titles that name no folder: only the
// real one is shown.
TEST_F(ServerNamesWalk, PackageTitlesThatNameNoFolderAreLeftOut) {
    filesHome("[]");
    stub_.listing("/api/packages",
                  R"([{"id": "p1", "name": "..", "node_id": "n1", "file_id": "301"},
                    {"id": "p2", "name": "../../up", "node_id": "n1", "file_id": "302"},
                    {"id": "p3", "name": "a/b", "node_id": "n1", "file_id": "303"},
                    {"id": "p4", "name": "c\\d", "node_id": "n1", "file_id": "304"},
                    {"id": "p5", "name": "Figures", "node_id": "n1", "file_id": "305"}])");
    programRuns();
    const std::string printed = walk("bind\nenum Cloud\\Projects\\Packages\\Inbox 60\n", "explorer.exe");
    EXPECT_NE(std::string::npos, printed.find("  Figures\t")) << printed;
    EXPECT_NE(std::string::npos, printed.find("enum 0x00000000\t1\n")) << printed;
    EXPECT_EQ(1u, occurrences(printed, "\n  ")) << printed;
}

// Three Files items deleted at once: the first goes (204), the second is
// refused with the server's message, the third has no route (404). The
// user is told the server's message; the folder's next listing asks the
// server again, so the refused items are shown as the server still has
// them.
TEST_F(ServerNamesWalk, AFailedDeleteShowsTheServersMessageAndTheNextListingAsksTheServer) {
    filesHome(R"([{"id": "102", "name": "a.txt", "type": "file", "size": 1, "access_level": "edit"},
                  {"id": "103", "name": "E500", "type": "file", "size": 1, "access_level": "edit"},
                  {"id": "104", "name": "E401", "type": "file", "size": 1, "access_level": "edit"}])");
    stub_.route("DELETE", "/node1/files/102", 204, "");
    stub_.route("DELETE", "/node1/files/103", 500, R"({"error": {"code": 500, "user_message": "disk on fire"}})",
                kJson);
    programRuns();
    const std::string folder = "Cloud\\Projects\\Files";
    const std::string printed = walk("bind\nenum " + folder + " 60\ndelete " + folder + "\\a.txt " + folder +
                                         "\\E500 " + folder + "\\E401\nprompts\nenum " + folder + " 60\n",
                                     "explorer.exe");
    EXPECT_NE(std::string::npos, printed.find("Details: disk on fire")) << printed;
    // The second listing: the server's answer, with the refused items.
    const size_t second = printed.rfind("  E401");
    ASSERT_NE(std::string::npos, second) << printed;
    EXPECT_NE(second, printed.find("  E401")) << printed;
    EXPECT_EQ(2u, stub_.requestsTo("/node1/files/100/files").size()) << printed;
}

// A Files item is renamed by its node: the file's record gets the new name;
// a name holding "/" (or naming no item), or one that is no UTF-8, is refused
// and nothing is sent.
TEST_F(ServerNamesWalk, AFilesItemIsRenamedOnItsNodeAndANameWithASlashIsRefused) {
    filesHome(R"([{"id": "102", "name": "a.txt", "type": "file", "size": 1, "access_level": "edit"}])");
    stub_.route("PUT", "/node1/files/102", 200, R"({"id": "102", "name": "b.txt", "type": "file"})", kJson);
    programRuns();
    const std::string folder = "Cloud\\Projects\\Files";
    const std::string printed = walk("bind\nenum " + folder + " 60\nrename " + folder + "\\a.txt a/b.txt\nrename " +
                                         folder + "\\a.txt ..\nprompts\nrename " + folder +
                                         "\\a.txt b\xFF.txt\nprompts\nrename " + folder + "\\a.txt b.txt\n",
                                     "explorer.exe");
    const auto puts = stub_.requestsTo("/node1/files/102");
    std::vector<std::string> bodies;
    for (const auto& r : puts)
        if (r.method == "PUT") bodies.push_back(r.body);
    ASSERT_EQ(1u, bodies.size()) << printed;
    EXPECT_NE(std::string::npos, bodies[0].find(R"("name": "b.txt")")) << bodies[0];
    EXPECT_NE(std::string::npos, printed.find("rename 0x00000000\tb.txt")) << printed;
    EXPECT_EQ(std::string::npos, printed.find("a/b.txt\n")) << printed;
    // The host prints a backslash doubled.
    EXPECT_NE(std::string::npos, printed.find("Invalid name: b\\\\xFF.txt")) << printed;
}

}  // namespace
