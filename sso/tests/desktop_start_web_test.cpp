// The built library loaded with dlopen into a Qt program that started as
// the desktop program starts (webtestmain_desktop): plain raster widget
// windows, no shared GUI contexts, no OpenGL and no Qt WebEngine of its own.
// Loading the library brings no Qt WebEngine either: a Files sign-in opens
// its window on the identity-provider stand-in, which loads the engine's
// module from beside the library, gets its token, and has turned OpenGL on
// for the page on the way.
#include <gtest/gtest.h>

#include <private/qopenglcontext_p.h>
#include <QCoreApplication>
#include <QOpenGLContext>

#include <fstream>
#include <string>

#include "IdpStub.h"
#include "StderrCapture.h"
#include "sso_frame.h"
#include "sso_library.h"
#include "sso_test_support.h"

namespace {

using Tavela::Testing::IdpStub;

const char kAnswer[] = "{\"access_token\":\"AT\",\"expires_in\":3600,\"refresh_token\":\"RT\"}";
const char kBasic[] = "Y2lkOnNlY3JldA==";  // what Call::withOauthTexts gives
const char kFilesUrl[] = "http://files.test/api/v1/oauth2/authorize?response_type=code&client_id=cid";

// Whether a file whose path holds the part is mapped into this process.
bool mapped(const std::string& part) {
    std::ifstream in("/proc/self/maps");
    for (std::string line; std::getline(in, line);)
        if (line.find(part) != std::string::npos) return true;
    return false;
}

class DesktopStartWebTest : public ssotest::StoreFixture {};

TEST_F(DesktopStartWebTest, AFilesSignInTurnsOpenGlOnForItsPage) {
    ASSERT_TRUE(QCoreApplication::testAttribute(Qt::AA_ForceRasterWidgets));
    ASSERT_FALSE(mapped("libQt5WebEngineCore")) << "the test program links no web engine";
    ssotest::Library lib{TV_SSO_LIBRARY, tmp().path(), TV_WEB_ENGINE_MODULE};
    ASSERT_TRUE(lib.loaded()) << dlerror();
    // Loading the library brought no web engine, made no OpenGL context and
    // loaded no GL driver.
    EXPECT_FALSE(mapped("libQt5WebEngine"));
    EXPECT_FALSE(mapped("/libtvwebengine.so"));
    EXPECT_EQ(nullptr, qt_gl_global_share_context());
    EXPECT_FALSE(mapped("/dri/"));

    IdpStub idp;
    idp.deadHost("cb.test");
    idp.authorize("/api/v1/oauth2/authorize", "http://cb.test/cb", "XYZ");
    idp.codeToken("/api/v1/oauth2/token", "XYZ", "cid", "http://cb.test/cb", kBasic, kAnswer);
    idp.user("/api/v1/self", "AT", "{\"email\":\"ann@files.test\"}");
    ssotest::FixedProxy provider(ssotest::FixedProxy::loopback(idp.port()));
    ssotest::Call call("acc", callerDb());
    call.in.hostType = SSO_HOST_FILES;
    call.in.serverUrl = kFilesUrl;
    call.in.proxyProvider = &provider;
    call.withOauthTexts();
    StderrCapture errors;
    const int32_t signedIn = lib.record(SSO_EXPORT_GET_TOKEN)(&call.in, &call.out);
    const std::string said = errors.Take();
    ASSERT_EQ(1, signedIn) << call.message() << said;
    EXPECT_EQ("AT", call.result());
    EXPECT_EQ(kAnswer, read("acc"));
    // The window's browser brought the engine, from beside the library.
    EXPECT_TRUE(mapped(tmp().file("libtvwebengine.so")));
    EXPECT_TRUE(mapped("libQt5WebEngineCore"));

    // The page's window composed the page's OpenGL output (a raster window
    // cannot: Qt says its flush failed), through the shared context.
    EXPECT_EQ(std::string::npos, said.find("makeCurrent() failed")) << said;
    EXPECT_FALSE(QCoreApplication::testAttribute(Qt::AA_ForceRasterWidgets));
    ASSERT_NE(nullptr, qt_gl_global_share_context());
    EXPECT_TRUE(qt_gl_global_share_context()->isValid());
}

}  // namespace
