// The provider manager, contexts, docroot paths, the front functions, the
// provider environment and the callback channel, on real folders and files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "RazaTestSupport.h"
#include "TempDir.h"
#include "kiv_db.h"
#include "raza.h"
#include "tvplatform/tv_crypt_filter.h"

namespace {

class Raza : public ::testing::Test {
protected:
    // Lines collected from providers outlive a test, so they are emptied here. Otherwise a line
    // logged by an earlier test could satisfy a check, or raise a count, in the next one.
    void SetUp() override { Provider_lines().clear(); }
};

// A path is normalised after it is joined and must then still lie under the docroot. "/data" with
// "a/../b" becomes "/data/b" and passes, while "/datab" with "../data/x" becomes "/data/x" and is
// refused. An empty or null docroot sets no limit and the path comes back as given. A leading
// slash in the path does not replace the docroot: "/data" with "/data" gives "/data/data".
TEST_F(Raza, DocrootJoinTable) {
    struct Case {
        const char* docroot;
        const char* path;
        tv_err_t rc;
        // Null marks a row that must fail; for such a row the buffer's content is not checked.
        const char* result;
    } cases[] = {
        {"/data", "a/../../etc", TV_EDOCROOT, nullptr},
        {"/data/", "x", TV_OK, "/data/x"},
        {"/data", "/data", TV_OK, "/data/data"},
        {"/data", "", TV_OK, "/data"},
        {"/data", "a//b///c", TV_OK, "/data/a/b/c"},
        {"/data", "a/../b", TV_OK, "/data/b"},
        {"/data", "..", TV_EDOCROOT, nullptr},
        {"data", "x", TV_EDOCROOT, nullptr},
        {"", "/any/where", TV_OK, "/any/where"},
        {nullptr, "rel/x", TV_OK, "rel/x"},
        {"/", "/etc/x", TV_OK, "/etc/x"},
        {"file:///srv/root%20dir", "f", TV_OK, "/srv/root dir/f"},
        {"file:///srv/root", "../x", TV_EDOCROOT, nullptr},
        {"faux://host", "/a", TV_OK, "/a"},
        {"/datab", "../data/x", TV_EDOCROOT, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.docroot ? c.docroot : "(null)") + " + " + c.path);
        char buf[RAZA_PATH_SIZE] = "";
        EXPECT_EQ(c.rc, raza_docroot_join(buf, sizeof buf, c.docroot, c.path));
        if (c.result) {
            EXPECT_STREQ(c.result, buf);
        }
    }
    // A result longer than a path buffer cannot be made.
    std::string long_name(RAZA_PATH_SIZE, 'a');
    char buf[RAZA_PATH_SIZE];
    LogCapture log;
    // The name alone has RAZA_PATH_SIZE letters, so with "/data/" in front and a terminator behind
    // it cannot fit. The call must report this rather than return a shortened path, which would
    // name a different file.
    EXPECT_EQ(TV_EBADPATHNAME, raza_docroot_join(buf, sizeof buf, "/data", long_name.c_str()));
    EXPECT_TRUE(log.Has("Error appending paths \"/data\" + \""));
}

// The log line holds the docroot, the path as given and the normalised result. In
// "/data/a/../../etc" the first ".." cancels "a" and the second cancels "data", which leaves
// "/etc".
TEST_F(Raza, EscapeLineNamesBothParts) {
    char buf[RAZA_PATH_SIZE];
    LogCapture log;
    EXPECT_EQ(TV_EDOCROOT, raza_docroot_join(buf, sizeof buf, "/data", "a/../../etc"));
    EXPECT_TRUE(log.Has("Result out of docroot : \"/data\" + \"a/../../etc\" = \"/etc\""));
}

// The provider name is the part before "://", in lower case. A docroot without that mark belongs
// to "file", and so does "C:/data", because its colon is followed by one slash. An empty scheme,
// or one with a space in it, is refused with TV_EINVAL.
TEST_F(Raza, NamesFromDocroots) {
    struct Case {
        const char* docroot;
        tv_err_t rc;
        const char* name;
    } cases[] = {
        {"C:/data", TV_OK, "file"},
        {"/srv/data", TV_OK, "file"},
        {nullptr, TV_OK, "file"},
        {"stdio://", TV_OK, "stdio"},
        {"stdio-tar:///out", TV_OK, "stdio-tar"},
        {"FAUX://x", TV_OK, "faux"},
        {"file:///srv", TV_OK, "file"},
        {"://nothing", TV_EINVAL, nullptr},
        {"bad scheme://x", TV_EINVAL, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.docroot ? c.docroot : "(null)");
        // Starting from null lets the free() at the end of the loop serve failing rows too, since
        // free() accepts null.
        char* name = nullptr;
        LogCapture log;
        EXPECT_EQ(c.rc, raza_docroot2name(&name, c.docroot));
        if (c.name) {
            ASSERT_NE(nullptr, name);
            EXPECT_STREQ(c.name, name);
        } else {
            EXPECT_TRUE(log.Has("raza_docroot2name() error parsing docroot"));
        }
        // The name is handed over to the caller, who releases it with free().
        free(name);
    }
}

TEST_F(Raza, ManagerFindsBuiltinsAndRefusesUnknownSchemes) {
    TempDir dir;
    raza_mgr mgr;
    ASSERT_EQ(TV_OK, raza_mgr_init2(&mgr, "/usr/bin/prog", nullptr, nullptr));
    const char* names[] = {"file", "stdio", "stdio-tar", "faux"};
    for (const char* n : names) {
        // The file provider gets a real folder as its docroot; the other three are given "/".
        std::string docroot = std::string(n) + "://" + (strcmp(n, "file") == 0 ? dir.path() : std::string("/"));
        raza_ctx* ctx = nullptr;
        ASSERT_EQ(TV_OK, raza_mgr_lookup(&mgr, &ctx, docroot.c_str(), nullptr, nullptr)) << n;
        EXPECT_STREQ(n, ctx->name);
        // The context keeps the docroot as it was passed, with its scheme, and not just the path
        // behind it.
        EXPECT_EQ(docroot, ctx->docroot);
        raza_provider_free(&ctx);
        EXPECT_EQ(nullptr, ctx);
    }
    // This value is never dereferenced, just compared. A failed lookup must leave the caller's
    // pointer as it was, and a null start value could not tell "untouched" from "set to null".
    raza_ctx* untouched = reinterpret_cast<raza_ctx*>(0x1);
    LogCapture log;
    EXPECT_NE(TV_OK, raza_mgr_lookup(&mgr, &untouched, "gopher://host/x", nullptr, nullptr));
    EXPECT_TRUE(log.Has("raza_mgr_lookup() error finding raza implementation"));
    EXPECT_EQ(reinterpret_cast<raza_ctx*>(0x1), untouched);
    raza_mgr_free(&mgr);
    // The program path is required: a null one is refused, although the other arguments are the
    // same nulls that worked above.
    EXPECT_EQ(TV_EINVAL, raza_mgr_init2(&mgr, nullptr, nullptr, nullptr));
}

TEST_F(Raza, BuiltinProbeListsFourEntriesNewestFirst) {
    tv_module_entry* head = nullptr;
    ASSERT_EQ(TV_OK, tv_modules_probe_raza_builtin(&head, nullptr));
    std::vector<std::string> names;
    for (tv_module_entry* e = head; e; e = e->next) {
        names.push_back(e->name);
        EXPECT_STREQ("raza", e->iface);
        EXPECT_STREQ("1", e->version);
        EXPECT_STREQ("RAZA_VERSION_MAGIC_021", e->magic);
    }
    // Comparing whole vectors checks the order as well as the names, so registering the built-ins
    // in another sequence fails here.
    EXPECT_EQ((std::vector<std::string>{"faux", "file", "stdio", "stdio-tar"}), names);
    while (head) {
        // The next pointer has to be read first, because free_fn releases the entry that holds it.
        tv_module_entry* next = head->next;
        head->free_fn(head);
        head = next;
    }
}

// Rules past the tenth are dropped, not treated as an error. With eleven fillers and "::file"
// there are twelve rules, so "::nothing10" and "::file" are cut and the file provider is no longer
// allowed.
TEST_F(Raza, WhitelistKeepsTenRulesAndBlacklistRemoves) {
    Options opts;
    std::vector<std::string> rules;
    for (int i = 0; i < 11; i++) rules.push_back("::nothing" + std::to_string(i));
    rules.push_back("::file");  // the twelfth rule is cut
    ASSERT_EQ(TV_OK, opts.Set_list("raza_whitelist", rules));
    raza_mgr mgr;
    {
        LogCapture log;
        ASSERT_EQ(TV_OK, raza_mgr_init2(&mgr, "/usr/bin/prog", nullptr, opts.Get()));
        // Two rules are cut but the warning appears once, so it is given per list and not per
        // dropped rule.
        EXPECT_EQ(1, log.Count("WARN: raza whitelist limited to 10 entries."));
    }
    raza_ctx* ctx = nullptr;
    // None of the ten rules that remain matches a built-in, so even the plain file provider is
    // unknown to this manager.
    EXPECT_EQ(TV_ERANGE, raza_mgr_lookup(&mgr, &ctx, "file:///tmp", nullptr, nullptr));
    raza_mgr_free(&mgr);

    Options kept;
    // "::f*" lets in both "file" and "faux", and the blacklist then takes "faux" out again.
    // "::stdio" matches the whole name, so "stdio-tar" is not let in by it.
    ASSERT_EQ(TV_OK, kept.Set_list("raza_whitelist", {"::f*", "::stdio"}));
    ASSERT_EQ(TV_OK, kept.Set_list("raza_blacklist", {"::faux"}));
    ASSERT_EQ(TV_OK, raza_mgr_init2(&mgr, "/usr/bin/prog", nullptr, kept.Get()));
    struct Case {
        const char* docroot;
        bool found;
    } cases[] = {{"file:///tmp", true}, {"stdio://", true}, {"faux://", false}, {"stdio-tar://", false}};
    for (const auto& c : cases) {
        // Resetting the pointer keeps a failed row from seeing the previous context;
        // raza_provider_free() then gets a null context and leaves it alone.
        ctx = nullptr;
        EXPECT_EQ(c.found, raza_mgr_lookup(&mgr, &ctx, c.docroot, nullptr, nullptr) == TV_OK) << c.docroot;
        raza_provider_free(&ctx);
    }
    raza_mgr_free(&mgr);
}

// The manager fails closed: when the whitelist cannot be read, init returns an error instead of
// going on as if no list had been set.
TEST_F(Raza, AListThatCannotBeLoadedFailsTheManager) {
    // An options object without the lists (the server's) cannot say which
    // providers are allowed: nothing is registered.
    tv_uac_initialize();
    tv_uac_server_options* server = tv_uac_get_server_options(nullptr, nullptr);
    ASSERT_NE(nullptr, server);
    raza_mgr mgr;
    {
        LogCapture log;
        EXPECT_NE(TV_OK, raza_mgr_init2(&mgr, "/usr/bin/prog", nullptr, &server->base));
        EXPECT_TRUE(log.Has("Error loading raza whitelist."));
    }
    raza_ctx* ctx = nullptr;
    // After the failed init the manager can still be queried and freed. A lookup finds no
    // provider, not even "file", and leaves ctx null.
    EXPECT_EQ(TV_ERANGE, raza_mgr_lookup(&mgr, &ctx, "file:///tmp", nullptr, nullptr));
    EXPECT_EQ(nullptr, ctx);
    raza_mgr_free(&mgr);
    // The options object is released before the library that created it is shut down.
    tv_uac_object_free(&server->base, 1);
    tv_uac_deinitialize();
}

// A provider that forgets two mandatory operations; its destroy function
// must still run.
int g_destroyed = 0;
// Replaces the file provider's own destroy function and counts its calls. It also has to release
// pdata, which the provider's init has set up by then; clearing the pointer guards against a
// second free.
void Counting_destroy(raza_ctx* ctx) {
    ++g_destroyed;
    free(ctx->pdata);
    ctx->pdata = nullptr;
}
// The real init runs first because it fills the operation table; removing the two operations
// before it would have no effect. The init's own result is passed on, so creation cannot notice
// the gap from the return code and has to inspect the table.
tv_err_t Incomplete_init(raza_ctx* ctx, size_t size, const raza_init_params* p, const char* cfg, size_t len) {
    tv_err_t rc = raza_file_provider_init(ctx, size, p, cfg, len);
    ctx->ops.read = nullptr;
    ctx->ops.write = nullptr;
    ctx->destroy = Counting_destroy;
    return rc;
}

TEST_F(Raza, ProviderMissingOperationsFailsAndIsDestroyed) {
    // The counter is global, so it is reset here to stay correct when the test is repeated in one
    // process.
    g_destroyed = 0;
    raza_ctx* ctx = nullptr;
    LogCapture log;
    raza_init_params p{};
    p.exec_path = "/usr/bin/prog";
    // Init succeeded, yet creation fails. Since init has already acquired resources, destroy must
    // run once, and the caller's pointer must stay null.
    EXPECT_EQ(TV_EINVAL, raza_provider_create(&ctx, Incomplete_init, &p, nullptr));
    EXPECT_EQ(nullptr, ctx);
    EXPECT_EQ(1, g_destroyed);
    // Both gaps are reported in one attempt, so the check goes on after the first missing
    // operation.
    EXPECT_EQ(2, log.Count("RAZA missing "));
    EXPECT_TRUE(log.Has("RAZA missing write() function."));
    EXPECT_TRUE(log.Has("RAZA missing read() function."));
}

TEST_F(Raza, ContextRecordsCredentialsAndCapabilities) {
    raza_init_params p{};
    p.exec_path = "/usr/bin/prog";
    // The colon separates user and password, and percent escapes are decoded in both: "bob%40corp"
    // becomes "bob@corp" and "p%3Ass" becomes "p:ss". An escaped colon in the password is thus
    // kept as part of it.
    p.userinfo = "bob%40corp:p%3Ass";
    raza_ctx* ctx = nullptr;
    ASSERT_EQ(TV_OK, raza_provider_create(&ctx, raza_file_provider_init, &p, nullptr));
    EXPECT_STREQ("bob@corp", ctx->storage_user);
    EXPECT_STREQ("p:ss", ctx->storage_password);
    EXPECT_STREQ("file", ctx->name);
    // No docroot was given, and the context holds an empty string rather than null, so it can be
    // compared and printed without a null check.
    EXPECT_STREQ("", ctx->docroot);
    EXPECT_TRUE(ctx->caps & RAZA_CAP_NO_SYMLINK);
    EXPECT_TRUE(ctx->caps & RAZA_CAP_NO_RESERVED1);
    EXPECT_TRUE(ctx->caps & RAZA_CAP_NO_RESERVED2);
    EXPECT_EQ(0, ctx->path_mode);
    raza_provider_free(&ctx);
    raza_provider_free(&ctx);  // a cleared pointer is left alone
}

TEST_F(Raza, InitEnvironmentIsLoggedMasked) {
    // The array has no length of its own; the null entry ends it.
    const char* env[] = {"TOKEN=abc123", "PLAIN=visible", nullptr};
    raza_init_params p{};
    p.exec_path = "/usr/bin/prog";
    p.env = env;
    raza_ctx* ctx = nullptr;
    LogCapture log(2, 1);
    // The config string is split at "&" before logging, so masking works on each setting: the
    // value of "password" is hidden while "x=1" stays readable.
    ASSERT_EQ(TV_OK, raza_provider_create(&ctx, raza_file_provider_init, &p, "password=hunter2&x=1"));
    raza_provider_free(&ctx);
    EXPECT_TRUE(log.Has("RAZA_INIT ENV: PLAIN=visible"));
    EXPECT_TRUE(log.Has("RAZA_INIT ENV: TOKEN="));
    // The name TOKEN may appear, as checked above, but its value may not appear in any captured
    // line.
    EXPECT_FALSE(log.Has("abc123"));
    EXPECT_FALSE(log.Has("hunter2"));
    EXPECT_TRUE(log.Has("\tx=1"));
}

// What counts is where the path leads, not how it is spelled: "sub/.." normalises to the docroot
// and is refused like "" and "/", although no "sub" exists. "missing" passes this check and fails
// later with TV_ENOENT.
TEST_F(Raza, DeleteRefusesTheDocrootItself) {
    TempDir dir;
    raza_ctx* ctx = Make_ctx(raza_file_provider_init, dir.path().c_str());
    ASSERT_NE(nullptr, ctx);
    struct Case {
        const char* path;
        tv_err_t rc;
    } cases[] = {{"", TV_EINVAL}, {"/", TV_EINVAL}, {".", TV_EINVAL}, {"sub/..", TV_EINVAL}, {"missing", TV_ENOENT}};
    for (const auto& c : cases) {
        LogCapture log;
        EXPECT_EQ(c.rc, raza_item_delete(ctx, c.path, RAZA_RECURSIVE)) << c.path;
        if (c.rc == TV_EINVAL) {
            EXPECT_TRUE(log.Has("raza_item_delete() Cannot delete raza docroot.")) << c.path;
        }
    }
    // The refused calls asked for recursive deletion, so the folder still being there shows that
    // the refusal came before any removal.
    EXPECT_TRUE(Exists(dir.path()));
    {
        LogCapture log;
        // A null path gets its own message; it is not treated as the empty path, which stands for
        // the docroot.
        EXPECT_EQ(TV_EINVAL, raza_item_delete(ctx, nullptr, 0));
        EXPECT_TRUE(log.Has("raza_item_delete(): NULL path argument."));
    }
    raza_provider_free(&ctx);

    // Without a docroot neither the empty path nor the root may go.
    ctx = Make_ctx(raza_file_provider_init, "");
    ASSERT_NE(nullptr, ctx);
    EXPECT_EQ(TV_EINVAL, raza_item_delete(ctx, "", RAZA_RECURSIVE));
    EXPECT_EQ(TV_EINVAL, raza_item_delete(ctx, "/", RAZA_RECURSIVE));
    // Repeated slashes collapse, so "//" is the root again.
    EXPECT_EQ(TV_EINVAL, raza_item_delete(ctx, "//", RAZA_RECURSIVE));
    raza_provider_free(&ctx);
}

TEST_F(Raza, FrontFunctionsCheckTheirArguments) {
    TempDir dir;
    raza_ctx* ctx = Make_ctx(raza_file_provider_init, dir.path().c_str());
    ASSERT_NE(nullptr, ctx);
    tv_stat st;
    {
        LogCapture log;
        EXPECT_EQ(TV_EINVAL, raza_file_stat(ctx, nullptr, &st, 3, 0));
        EXPECT_TRUE(log.Has("raza_file_stat(): Null pointer passed as path argument."));
    }
    {
        LogCapture log;
        uint64_t size = 4;
        char buf[4];
        EXPECT_EQ(TV_EINVAL, raza_file_contents(ctx, "", &size, buf, 0));
        EXPECT_TRUE(log.Has("raza_file_contents(): Empty string or NULL passed as path argument."));
    }
    // A directory handle that raza_dir_open() did not fill in. The next, stat and close calls must
    // all notice this before they pass anything to the provider.
    raza_dir forged{nullptr, nullptr};
    const char* name = nullptr;
    EXPECT_EQ(TV_EINVAL, raza_dir_next(ctx, &forged, &name));
    EXPECT_EQ(TV_EINVAL, raza_dir_stat(ctx, &forged, &st, 3));
    // raza_dir_close() takes the address of the pointer so that it can clear it. Here the handle
    // lives on the stack, so a close that went ahead and freed it would corrupt memory.
    raza_dir* place = &forged;
    EXPECT_EQ(TV_EINVAL, raza_dir_close(ctx, &place));
    EXPECT_EQ(TV_EINVAL, raza_dir_open(ctx, "", nullptr, 0));
    const char* out = nullptr;
    {
        LogCapture log;
        EXPECT_EQ(TV_EINVAL, raza_resolve_path(ctx, nullptr, nullptr, 0, "x", 2));
        EXPECT_TRUE(log.Has("\"out\" argument must be non-NULL to accept result."));
    }
    char buf[RAZA_PATH_SIZE];
    // With 0 as the last argument the path comes back as given; with 2 it is joined to the
    // docroot, so "a/b" becomes the temporary folder followed by "/a/b".
    EXPECT_EQ(TV_OK, raza_resolve_path(ctx, &out, buf, sizeof buf, "a/b", 0));
    EXPECT_STREQ("a/b", out);
    EXPECT_EQ(TV_OK, raza_resolve_path(ctx, &out, buf, sizeof buf, "a/b", 2));
    EXPECT_EQ(dir.path() + "/a/b", out);
    // An operation the table lacks is named in the log.
    ctx->ops.dir_open = nullptr;
    raza_dir* d = nullptr;
    {
        LogCapture log;
        // Creation checked the table while it was complete, so the front function must look at the
        // entry again on each call instead of calling through a null pointer.
        EXPECT_EQ(TV_EUNIMPL, raza_dir_open(ctx, "", &d, 0));
        EXPECT_TRUE(log.Has("No raza implementation for raza_dir_open()"));
    }
    raza_provider_free(&ctx);
}

// The partial suffix hides "b.part" in both rows. "c.tav-meta" is hidden when a content protection
// secret is set; without one it is an ordinary file and must be listed.
TEST_F(Raza, ListingSkipsPartialFilesAndEncryptedCompanions) {
    TempDir dir;
    for (const char* n : {"a", "b.part", "c.tav-meta", "d"}) Write_file(dir.file(n), "x");
    struct Case {
        const char* secret;
        std::vector<std::string> seen;
    } cases[] = {{nullptr, {"a", "c.tav-meta", "d"}}, {"pw", {"a", "d"}}};
    for (const auto& c : cases) {
        Options opts;
        if (c.secret) {
            ASSERT_EQ(TV_OK, opts.Set("transfer_encryption_content_protection_secret", c.secret));
        }
        raza_ctx* ctx = Make_ctx(raza_file_provider_init, dir.path().c_str(), opts.Get(), nullptr, ".part");
        ASSERT_NE(nullptr, ctx);
        raza_dir* d = nullptr;
        ASSERT_EQ(TV_OK, raza_dir_open(ctx, "", &d, 0));
        std::vector<std::string> seen;
        const char* name = nullptr;
        tv_err_t rc;
        while ((rc = raza_dir_next(ctx, d, &name)) == TV_OK) seen.push_back(name);
        // The loop stops at any result other than TV_OK, so this check separates a normal end of
        // the listing from an error halfway through.
        EXPECT_EQ(TV_EDIREND, rc);
        // A folder is read in no fixed order, so the names are sorted before they are compared.
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(c.seen, seen);
        EXPECT_EQ(TV_OK, raza_dir_close(ctx, &d));
        EXPECT_EQ(nullptr, d);
        raza_provider_free(&ctx);
    }
}

// ---- environment and channel ----

tv_err_t Getenv(raza_ctx* ctx, const char* name, std::string& out) {
    // An empty start value means that a lookup which writes nothing yields "" in out, as the rows
    // for missing names expect.
    char buf[64] = "";
    size_t len = 0;
    // What follows the fourth argument depends on the event. For getenv it is a vio, here null,
    // then the name, the buffer, its size and a place for the length.
    tv_err_t rc = ctx->event(ctx, pvclp_cb_getenv, 0, nullptr, nullptr, name, buf, sizeof buf, &len);
    out = buf;
    return rc;
}

// The docroot's query wins over the config string, and that wins over raza_params. C is set in all
// three and gives "query", B in two and gives "config", A in one and gives "params". An entry
// without "=" exists with an empty value, which differs from a missing name (TV_ERANGE). Escapes
// are decoded in names and values: "ESC%41=%2Fv" sets ESCA to "/v".
TEST_F(Raza, SettingPrecedence) {
    TempDir dir;
    Options opts;
    ASSERT_EQ(TV_OK, opts.Set_list("raza_params", {"A=params", "B=params", "C=params", "NAKED", "ESC%41=%2Fv"}));
    std::string docroot = "file://" + dir.path() + "?C=query";
    raza_ctx* ctx = Make_ctx(raza_file_provider_init, docroot.c_str(), opts.Get(), "B=config;C=config");
    ASSERT_NE(nullptr, ctx);
    struct Case {
        const char* name;
        tv_err_t rc;
        const char* value;
    } cases[] = {{"A", TV_OK, "params"}, {"B", TV_OK, "config"}, {"C", TV_OK, "query"},
                 {"NAKED", TV_OK, ""},   {"ESCA", TV_OK, "/v"},  {"MISSING", TV_ERANGE, ""}};
    for (const auto& c : cases) {
        std::string v;
        EXPECT_EQ(c.rc, Getenv(ctx, c.name, v)) << c.name;
        EXPECT_EQ(c.value, v) << c.name;
    }
    raza_provider_free(&ctx);
}

// The application's own lookup comes first; ERANGE hands over to the table.
tv_err_t App_getenv(raza_ctx*, raza_vio*, const char* name, char* buf, size_t size, size_t* len) {
    if (strcmp(name, "APP") == 0) {
        snprintf(buf, size, "from-app");
        if (len) *len = strlen(buf);
        return TV_OK;
    }
    // Neither a hit nor TV_ERANGE, so this is a code the channel does not expect from a lookup
    // function.
    if (strcmp(name, "BROKEN") == 0) return TV_EACCES;
    return TV_ERANGE;
}

TEST_F(Raza, ApplicationEnvironmentFunctionComesFirst) {
    Options opts;
    // Both names are also in the table. That makes "from-app" evidence of the order, and gives
    // BROKEN a value to fall back to.
    ASSERT_EQ(TV_OK, opts.Set_list("raza_params", {"APP=table", "BROKEN=table"}));
    raza_init_params p{};
    p.exec_path = "/usr/bin/prog";
    p.options = opts.Get();
    p.getenv_fn = App_getenv;
    raza_ctx* ctx = nullptr;
    ASSERT_EQ(TV_OK, raza_provider_create(&ctx, raza_file_provider_init, &p, nullptr));
    std::string v;
    EXPECT_EQ(TV_OK, Getenv(ctx, "APP", v));
    EXPECT_EQ("from-app", v);
    LogCapture log;
    // The unexpected code is logged and then handled like "not found": the caller gets the table's
    // value and TV_OK, not TV_EACCES.
    EXPECT_EQ(TV_OK, Getenv(ctx, "BROKEN", v));
    EXPECT_EQ("table", v);
    EXPECT_TRUE(log.Has("Application returned bad error code from getenv function."));
    raza_provider_free(&ctx);
}

TEST_F(Raza, BooleanSettings) {
    Options opts;
    ASSERT_EQ(TV_OK, opts.Set_list("raza_params", {"Y1=Yes", "Y2=t", "Y3=1", "N1=FALSE", "N2=n", "N3=0", "BAD=maybe"}));
    raza_ctx* ctx = Make_ctx(raza_file_provider_init, "", opts.Get());
    ASSERT_NE(nullptr, ctx);
    struct Case {
        const char* name;
        tv_err_t rc;
        int flag;
    } cases[] = {{"Y1", TV_OK, 1}, {"Y2", TV_OK, 1}, {"Y3", TV_OK, 1},      {"N1", TV_OK, 0},
                 {"N2", TV_OK, 0}, {"N3", TV_OK, 0}, {"BAD", TV_EINVAL, 7}, {"UNSET", TV_ERANGE, 7}};
    for (const auto& c : cases) {
        // 7 is neither true nor false, so it shows that a bad or unset value leaves the flag
        // alone. A caller can therefore put its default in the flag before the call.
        int flag = 7;
        EXPECT_EQ(c.rc, raza_env_bool(ctx, c.name, &flag)) << c.name;
        EXPECT_EQ(c.flag, flag) << c.name;
    }
    EXPECT_EQ(1, Count_lines("raza:file Unrecognized boolean string value for variable \"BAD\":\"maybe\""));
    raza_provider_free(&ctx);
}

TEST_F(Raza, DirectAndSyncIoComeFromTheEnvironment) {
    Options opts;
    ASSERT_EQ(TV_OK, opts.Set_list("raza_params", {"IO_DIRECT=no", "IO_SYNC=yes"}));
    TempDir dir;
    // The query's "yes" overrides the "no" for IO_DIRECT in raza_params, while IO_SYNC is set
    // there alone. Both settings have been read by the time creation returns.
    std::string docroot = "file://" + dir.path() + "?IO_DIRECT=yes";
    raza_ctx* ctx = Make_ctx(raza_file_provider_init, docroot.c_str(), opts.Get());
    ASSERT_NE(nullptr, ctx);
    EXPECT_EQ(1, Count_lines("Direct I/O enabled"));
    EXPECT_EQ(1, Count_lines("Synchronous I/O enabled"));
    raza_provider_free(&ctx);
}

TEST_F(Raza, InvalidEventsAndOptions) {
    raza_ctx* ctx = Make_ctx(raza_file_provider_init, "");
    ASSERT_NE(nullptr, ctx);
    // 17 is the last event with a name, so 18 is the first value past the end; 0 and -1 lie below
    // the range.
    for (int event : {0, 18, -1}) {
        LogCapture log;
        EXPECT_EQ(TV_ERANGE, ctx->event(ctx, event, 0, nullptr)) << event;
        EXPECT_TRUE(log.Has("pvclntl_cb_handler() called with invalid event")) << event;
    }
    EXPECT_STREQ("pvclp_cb_UNKNOWN", pvclntl_event_name(18));
    EXPECT_STREQ("e_pvclp_cb_partial_file_suffix", pvclntl_event_name(17));
    // Options by name: a number, an unknown name, another type.
    uint32_t u = 0;
    EXPECT_EQ(TV_OK, ctx->event(ctx, e_pvclp_cb_conf_uint32_by_name, 0, nullptr, "raza_max_mem", &u));
    // 33554432 is 32 * 1024 * 1024, the value in force when nothing sets raza_max_mem.
    EXPECT_EQ(33554432u, u);
    EXPECT_EQ(TV_ENOENT, ctx->event(ctx, e_pvclp_cb_conf_uint32_by_name, 0, nullptr, "no_such_option", &u));
    const char* text = nullptr;
    // The name exists but holds a number, so asking for a string gives TV_EINVAL; an unknown name
    // gives TV_ENOENT, as above.
    EXPECT_EQ(TV_EINVAL, ctx->event(ctx, e_pvclp_cb_conf_str_by_name, 0, nullptr, "raza_max_mem", &text));
    // 9 is not a boolean result, so reading 0 afterwards shows that the call did write the value.
    unsigned char b = 9;
    EXPECT_EQ(TV_OK, ctx->event(ctx, e_pvclp_cb_conf_bool_by_name, 0, nullptr, "raza_io_direct", &b));
    EXPECT_EQ(0, b);
    // Name of a vio without a place for it.
    {
        LogCapture log;
        EXPECT_EQ(TV_EINVAL, ctx->event(ctx, pvclp_cb_name, 0, nullptr, nullptr, nullptr));
        EXPECT_TRUE(log.Has("Provider requested vio name with bad argument."));
    }
    raza_provider_free(&ctx);
}

tv_err_t App_setopt(raza_ctx*, const char* name, void* value) {
    // The conditional operator binds last: the option is accepted when the name matches and a
    // value is given, and anything else gets TV_EACCES.
    return strcmp(name, "max_mb") == 0 && value ? TV_OK : TV_EACCES;
}

TEST_F(Raza, ProviderSetsLimits) {
    Options opts;
    // the storage chunk size follows the transfer chunk size
    ASSERT_EQ(TV_OK, opts.Set("transfer_protocol_options_chunk_size", "65536"));
    ASSERT_EQ(TV_OK, opts.Set("raza_max_wfd", "3"));
    raza_ctx* ctx = Make_ctx(raza_file_provider_init, "", opts.Get());
    ASSERT_NE(nullptr, ctx);
    // The settings belong to the context's channel, so this reference must not be used after
    // raza_provider_free().
    pvclntl_conf& conf = ctx->channel->conf;
    EXPECT_EQ(65536u, conf.chunk_size);
    EXPECT_EQ(PVCLNTL_SRC_CONF, conf.chunk_size_src);
    EXPECT_EQ(3u, conf.max_wfiles);
    EXPECT_EQ(33554432u, conf.max_mem);
    uint32_t mb = 64;
    EXPECT_EQ(TV_OK, ctx->event(ctx, pvclp_cb_setopt, 0, nullptr, "MAX_MB", &mb));
    // MAX_MB counts in units of 1024 * 1024 bytes while max_mem holds bytes: 64 * 1048576 =
    // 67108864. The source field changes as well, to show that the provider set the value.
    EXPECT_EQ(67108864u, conf.max_mem);
    EXPECT_EQ(PVCLNTL_SRC_PROVIDER, conf.max_mem_src);
    uint32_t files = 9;
    EXPECT_EQ(TV_OK, ctx->event(ctx, pvclp_cb_setopt, 0, nullptr, "MAX_WFILES", &files));
    EXPECT_EQ(9u, conf.max_wfiles);
    {
        LogCapture log;
        // Option names are case-sensitive. "max_mb" is not MAX_MB, and with no application
        // function to ask, it ends as TV_EUNIMPL.
        EXPECT_EQ(TV_EUNIMPL, ctx->event(ctx, pvclp_cb_setopt, 0, nullptr, "max_mb", &mb));
        EXPECT_TRUE(log.Has("Unhandled setopt('max_mb') from provider."));
    }
    raza_provider_free(&ctx);

    // Without the option the chunk size is the default; the application's
    // option function takes names the channel does not know.
    raza_init_params p{};
    p.exec_path = "/usr/bin/prog";
    p.setopt_fn = App_setopt;
    ASSERT_EQ(TV_OK, raza_provider_create(&ctx, raza_file_provider_init, &p, nullptr));
    EXPECT_EQ(1048576u, ctx->channel->conf.chunk_size);
    EXPECT_EQ(PVCLNTL_SRC_DEFAULT, ctx->channel->conf.chunk_size_src);
    // The same name that failed above now reaches App_setopt, whose result is returned unchanged;
    // that is why "other" gives TV_EACCES rather than TV_EUNIMPL.
    EXPECT_EQ(TV_OK, ctx->event(ctx, pvclp_cb_setopt, 0, nullptr, "max_mb", &mb));
    EXPECT_EQ(TV_EACCES, ctx->event(ctx, pvclp_cb_setopt, 0, nullptr, "other", &mb));
    raza_provider_free(&ctx);
}

TEST_F(Raza, OverridesApplyInOrderAndAFailureStopsTheContext) {
    // Pairs are applied from first to last and the null pair ends the list. 4096 is set and then
    // replaced by 8192, so the last entry for a name wins.
    raza_pair good[] = {{"transfer_protocol_options_chunk_size", "4096"},
                        {"transfer_protocol_options_chunk_size", "8192"},
                        {nullptr, nullptr}};
    raza_init_params p{};
    p.exec_path = "/usr/bin/prog";
    p.overrides = good;
    raza_ctx* ctx = nullptr;
    ASSERT_EQ(TV_OK, raza_provider_create(&ctx, raza_file_provider_init, &p, nullptr));
    EXPECT_EQ(8192u, ctx->channel->conf.chunk_size);
    raza_provider_free(&ctx);
    raza_pair bad[] = {{"no_such_option", "1"}, {nullptr, nullptr}};
    p.overrides = bad;
    LogCapture log;
    // A bad override is not skipped: creation fails, so no context runs with settings other than
    // those asked for.
    EXPECT_NE(TV_OK, raza_provider_create(&ctx, raza_file_provider_init, &p, nullptr));
    EXPECT_TRUE(log.Has("_pvclntl_conf_resolve_uos(): Error applying override no_such_option=1."));
}

// A provider whose close finishes later: the vio stays until the provider
// reports it.
tv_err_t Late_close(raza_ctx*, raza_vio*, void*) { return TV_EINPROGRESS; }
std::vector<int> g_events;
// Stands in for the application's completion callback and records which events arrive and in what
// order.
void Complete(raza_ctx*, int event, tv_err_t, const char*, void*) { g_events.push_back(event); }

TEST_F(Raza, VioDoubleCloseIsRefusedOnce) {
    raza_ctx* ctx = Make_ctx(raza_file_provider_init, "");
    ASSERT_NE(nullptr, ctx);
    ctx->ops.close = Late_close;
    ctx->channel->complete = Complete;
    g_events.clear();
    raza_vio* vio = nullptr;
    ASSERT_EQ(TV_OK, vio_open(ctx->channel, &vio, "a/b", RAZA_VIO_WRITE, nullptr, nullptr));
    EXPECT_EQ(1u, ctx->channel->writers);
    EXPECT_EQ(TV_EINPROGRESS, vio_close(ctx->channel, vio, 0));
    // The writer count drops when the close begins, not when the provider finishes it; the vio
    // itself is still alive at this point.
    EXPECT_EQ(0u, ctx->channel->writers);
    {
        LogCapture log;
        // A close is already under way, so the second request is refused and logged once, and the
        // pending close is left to finish.
        EXPECT_EQ(TV_EINVAL, vio_close(ctx->channel, vio, 0));
        EXPECT_EQ(1, log.Count("Attempt to double-close!"));
    }
    // the provider finishes the close: the vio is freed by the channel
    EXPECT_EQ(TV_OK, ctx->event(ctx, pvclp_cb_close, 0, nullptr, vio));
    // The callback fired exactly once: neither the pending result nor the refused second close
    // produced an event.
    EXPECT_EQ(std::vector<int>{pvclp_cb_close}, g_events);
    EXPECT_EQ(TV_EINVAL, vio_close(nullptr, vio, 0));
    raza_provider_free(&ctx);
}

TEST_F(Raza, VioReferencesAndForcedClose) {
    TempDir dir;
    raza_ctx* ctx = Make_ctx(raza_file_provider_init, dir.path().c_str());
    ASSERT_NE(nullptr, ctx);
    void* handle = nullptr;
    ASSERT_EQ(TV_OK, ctx->ops.openwrite(ctx, nullptr, &handle, "f", 0, 0, nullptr, nullptr, nullptr));
    raza_vio* vio = nullptr;
    ASSERT_EQ(TV_OK, vio_open(ctx->channel, &vio, "f", RAZA_VIO_WRITE, handle, nullptr));
    // Stands for a second user of the vio. The close below lowers the count from 2 to 1 and
    // returns TV_OK without ending the vio, which therefore stays in the channel's list.
    vio->refs = 2;
    EXPECT_EQ(TV_OK, vio_close(ctx->channel, vio, RAZA_VIO_WAIT));  // one reference left
    EXPECT_EQ(vio, ctx->channel->vios);
    // freeing the context closes what is still open (the provider's handle too)
    raza_provider_free(&ctx);
    EXPECT_TRUE(Exists(dir.file("f")));
}

TEST_F(Raza, EncryptedContentsAreDecodedFromTheBlockBoundary) {
    TempDir dir;
    std::string plain;
    // The alphabet repeats every 26 bytes, so a read that starts a few bytes off gives different
    // text and is caught.
    for (int i = 0; i < 300; i++) plain.push_back(static_cast<char>('a' + i % 26));
    unsigned char* cipher = nullptr;
    size_t n = 0;
    unsigned char trailer[8192];
    size_t tlen = 0;
    ASSERT_EQ(TV_OK, tv_crypto_filter_run(TV_CRYPTO_ENCRYPT, 0, "s3cret", nullptr,
                                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), &cipher,
                                          &n, trailer, &tlen, sizeof trailer));
    // The encrypted data is as long as the plain text, so offsets in the file match offsets in the
    // content. What is needed besides the secret goes into the trailer, stored as the companion
    // file.
    ASSERT_EQ(300u, n);
    std::string stored(reinterpret_cast<char*>(cipher), n);
    free(cipher);
    Write_file(dir.file("f"), stored);
    Write_file(dir.file("f.tav-meta"), std::string(reinterpret_cast<char*>(trailer), tlen));

    Options opts;
    ASSERT_EQ(TV_OK, opts.Set("transfer_encryption_content_protection_secret", "s3cret"));
    raza_ctx* ctx = Make_ctx(raza_file_provider_init, dir.path().c_str(), opts.Get());
    ASSERT_NE(nullptr, ctx);
    // Any offset may be asked for. 130 and 5 fall inside a block, so decoding has to start earlier
    // and drop the leading bytes. From 290 just 10 of the 50 bytes asked for are left, and at 300,
    // the end, the call succeeds with a size of 0.
    struct Case {
        int64_t offset;
        uint64_t size;
        uint64_t got;
    } cases[] = {{130, 10, 10}, {0, 300, 300}, {128, 5, 5}, {290, 50, 10}, {300, 10, 0}, {5, 1, 1}};
    for (const auto& c : cases) {
        // One byte more than requested, filled with a marker that the plain text does not contain.
        // It must survive even when decoding handles more data than the caller wanted.
        std::vector<char> buf(c.size + 1, '#');
        uint64_t size = c.size;
        ASSERT_EQ(TV_OK, raza_file_contents(ctx, "f", &size, buf.data(), c.offset)) << c.offset;
        // The size is both input and output: it goes in as the room available and comes back as
        // the bytes delivered.
        EXPECT_EQ(c.got, size) << c.offset;
        EXPECT_EQ(plain.substr(static_cast<size_t>(c.offset), c.got), std::string(buf.data(), size)) << c.offset;
        EXPECT_EQ('#', buf[c.size]) << c.offset;  // nothing written past the size asked for
    }
    // Without its companion the file is handed back as stored.
    ASSERT_EQ(0, unlink(dir.file("f.tav-meta").c_str()));
    char buf[10];
    uint64_t size = sizeof buf;
    ASSERT_EQ(TV_OK, raza_file_contents(ctx, "f", &size, buf, 130));
    // The secret is still set, so it is the companion's absence that decides: the bytes arrive
    // undecoded and without an error.
    EXPECT_EQ(stored.substr(130, 10), std::string(buf, size));
    // Deleting an item also deletes its companion.
    Write_file(dir.file("f.tav-meta"), "x");
    EXPECT_EQ(TV_OK, raza_item_delete(ctx, "f", 0));
    EXPECT_FALSE(Exists(dir.file("f")));
    EXPECT_FALSE(Exists(dir.file("f.tav-meta")));
    raza_provider_free(&ctx);
}

TEST_F(Raza, ManagerInstallsTheLockFileReader) {
    // The node database reads a lock side file through the provider, so a
    // path relative to the provider's docroot finds it.
    TempDir dir;
    // The side file for "/doc.txt" sits in the same folder under a leading dot and the suffix
    // ".tav-lck". Its lines hold the owner, the time and the comment.
    Write_file(dir.file(".doc.txt.tav-lck"), "u:alice\n1700000000\nediting\n");
    raza_mgr mgr;
    // The manager is not passed to the calls below; it is needed because its init sets up the
    // reader that kiv_db_fp_lock_read() relies on.
    ASSERT_EQ(TV_OK, raza_mgr_init2(&mgr, "/usr/bin/prog", nullptr, nullptr));
    raza_ctx* ctx = Make_ctx(raza_file_provider_init, dir.path().c_str());
    ASSERT_NE(nullptr, ctx);
    char* owner = nullptr;
    char* comment = nullptr;
    int64_t when = 0;
    int type = 0;
    ASSERT_EQ(TV_OK, kiv_db_fp_lock_read(nullptr, nullptr, ctx, nullptr, "/doc.txt", &type, &owner, &when, &comment));
    ASSERT_NE(nullptr, owner);
    // The "u:" in front of the name belongs to the file format and is not part of the owner
    // returned.
    EXPECT_STREQ("alice", owner);
    EXPECT_EQ(1700000000, when);
    free(owner);
    free(comment);
    // Cleared after the free, so that the null check below tests the next call's result and not a
    // stale pointer.
    owner = nullptr;
    // an absent side file is no lock
    EXPECT_EQ(TV_OK, kiv_db_fp_lock_read(nullptr, nullptr, ctx, nullptr, "/other.txt", &type, &owner, &when, nullptr));
    EXPECT_EQ(nullptr, owner);
    raza_provider_free(&ctx);
    raza_mgr_free(&mgr);
}

}  // namespace
