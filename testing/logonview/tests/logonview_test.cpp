// The sign-on library's stand-in through the runtime's loader: its exports,
// the answers and errors of the record exports, and the call record beside
// the library file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "sso_records.h"
#include "tvplatform/tv_dll.h"

namespace {

// A copy of one build of the library in a folder of the test's own.
class LogonviewTest : public ::testing::Test {
protected:
    void load(const char* built) {
        path = dir.file("liblogonview.so");
        std::filesystem::copy_file(built, path);
        EXPECT_EQ(0, tv_lib_init(&lib));
        ASSERT_EQ(tv_lib_load(&lib, path.c_str()), TV_OK);
    }
    void TearDown() override { EXPECT_EQ(0, tv_lib_unload(&lib)); }

    template <class Fn>
    Fn symbol(const char* name) {
        void* address = nullptr;
        return tv_lib_symbol(&lib, name, &address) == TV_OK ? reinterpret_cast<Fn>(address) : nullptr;
    }

    std::string calls() const {
        std::ifstream in(dir.file("logonview.calls"));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    TempDir dir{"logonview"};
    std::string path;
    tv_lib lib{};
};

TEST_F(LogonviewTest, SevenExportsAndTheBuildWithSix) {
    const char* names[] = {SSO_EXPORT_GET_TOKEN,      SSO_EXPORT_REFRESH_TOKEN, SSO_EXPORT_DELETE_TOKEN,
                           SSO_EXPORT_ACCOUNT_EXISTS, SSO_EXPORT_USER_NAME,     SSO_EXPORT_RENAME_ACCOUNT,
                           SSO_EXPORT_TOKEN_EXPIRED};
    load(TV_LOGONVIEW_LIB);
    for (const char* name : names) EXPECT_NE(symbol<void*>(name), nullptr) << name;

    tv_lib six;
    EXPECT_EQ(0, tv_lib_init(&six));
    const std::string other = dir.file("six.so");
    std::filesystem::copy_file(TV_LOGONVIEW6_LIB, other);
    ASSERT_EQ(tv_lib_load(&six, other.c_str()), TV_OK);
    void* address = nullptr;
    EXPECT_EQ(tv_lib_symbol(&six, SSO_EXPORT_TOKEN_EXPIRED, &address), TV_ENOENT);
    EXPECT_EQ(tv_lib_symbol(&six, SSO_EXPORT_GET_TOKEN, &address), TV_OK);
    EXPECT_EQ(0, tv_lib_unload(&six));
}

TEST_F(LogonviewTest, RecordExportAnswersAndFailures) {
    load(TV_LOGONVIEW_LIB);
    auto getToken = symbol<SsoRecordExport>(SSO_EXPORT_GET_TOKEN);
    ASSERT_NE(getToken, nullptr);

    struct Case {
        const char* id;
        uint32_t capacity;
        int32_t result;
        std::string answer;
        int32_t errorCode;
        const char* errorText;
    };
    const std::vector<Case> cases = {
        {"acct", 256, 1, "host=2 url=https://s id=acct name=- show=0 cred=1 client=0 redirect=0 resource=0", 0, ""},
        {"fail", 256, 0, "", SSO_ERR_IO, "Sign-in failed."},
        {"len:9", 10, 1, std::string(9, 'x'), 0, ""},
        {"len:10", 10, 0, "", SSO_ERR_RANGE, "Output buffer too small."},
        {"acct", 20, 0, "", SSO_ERR_RANGE, "Output buffer too small."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " in " + std::to_string(c.capacity));
        SsoInputRecord in{};
        in.accountId = c.id;
        in.serverUrl = "https://s";
        in.hostType = SSO_HOST_FILES;
        in.clientCredential = "cred";
        std::vector<char> buffer(c.capacity, 'z');
        char error[64] = {};
        SsoOutputRecord out{};
        out.buffer = buffer.data();
        out.capacity = c.capacity;
        out.errorText = error;
        out.errorTextCapacity = sizeof error;
        EXPECT_EQ(getToken(&in, &out), c.result);
        EXPECT_EQ(std::string(buffer.data()), c.answer);  // zeroed before the work
        EXPECT_EQ(out.errorCode, c.errorCode);
        EXPECT_STREQ(error, c.errorText);
    }

    // No result buffer: refused; no error buffer: the code stays untouched.
    SsoInputRecord in{};
    in.accountId = "acct";
    char error[64] = {};
    SsoOutputRecord out{};
    out.errorText = error;
    out.errorTextCapacity = sizeof error;
    EXPECT_EQ(getToken(&in, &out), 0);
    EXPECT_EQ(out.errorCode, SSO_ERR_RANGE);
    EXPECT_STREQ(error, "Output buffer is NULL.");
    char small[4];
    SsoOutputRecord silent{};
    silent.buffer = small;
    silent.capacity = sizeof small;
    silent.errorCode = 77;
    EXPECT_EQ(getToken(&in, &silent), 0);
    EXPECT_EQ(silent.errorCode, 77);
}

TEST_F(LogonviewTest, QuestionsAndTheCallRecord) {
    load(TV_LOGONVIEW_LIB);
    auto exists = symbol<SsoQueryExport>(SSO_EXPORT_ACCOUNT_EXISTS);
    auto expired = symbol<SsoQueryExport>(SSO_EXPORT_TOKEN_EXPIRED);
    auto remove = symbol<SsoDeleteExport>(SSO_EXPORT_DELETE_TOKEN);
    auto rename = symbol<SsoRenameExport>(SSO_EXPORT_RENAME_ACCOUNT);
    EXPECT_EQ(exists("exists", "/d/main.data"), 1);
    EXPECT_EQ(exists("other", "/d/main.data"), 0);
    EXPECT_EQ(expired("fresh", "/d/main.data"), 0);
    EXPECT_EQ(expired("stale", "/d/main.data"), 1);
    remove("gone", "/d/main.data");
    rename("old", "new", "/d/main.data");
    EXPECT_EQ(calls(),
              "AccountExistsExternal id=exists db=/d/main.data\n"
              "AccountExistsExternal id=other db=/d/main.data\n"
              "IsTokenExpiredExternal id=fresh db=/d/main.data\n"
              "IsTokenExpiredExternal id=stale db=/d/main.data\n"
              "DeleteTokenExternal id=gone db=/d/main.data\n"
              "RenameAccountExternal id=old to=new db=/d/main.data\n");
}

}  // namespace
