// The exception family: default texts, display text, catching through the
// base, and the libcurl classification.
#include <gtest/gtest.h>

#include "model/Exceptions.h"

namespace {

TEST(Exceptions, DefaultMessagesAndDisplayText) {
    const QString app4 =
        "This system has reached the maximum number of Zerozoz instances running allowed, probably under multiple "
        "user IDs. Some will have to be closed before this transfer can succeed.";
    const struct {
        Core::Exception e;
        QString category, message, display;
    } cases[] = {
        {Core::ApplicationException(4, ""), "APPLICATION", app4, app4 + " (code 4)"},
        {Core::ApplicationException(1, ""), "APPLICATION", "An instance of the application is already running.",
         "An instance of the application is already running. (code 1)"},
        {Core::ApplicationException(5, ""), "APPLICATION", "", "APPLICATION Error (code 5)"},
        {Core::ArgsException(1, ""), "ARGS", "Failed to parse application arguments.",
         "Failed to parse application arguments. (code 1)"},
        {Core::ConfigException(0, ""), "CONFIG", "Configuration file parsed successfully.",
         "Configuration file parsed successfully."},
        {Core::ConfigException(1, ""), "CONFIG", "Error parsing configuration file.",
         "Error parsing configuration file. (code 1)"},
        {Core::HttpException(404, "", ""), "HTTP", "HTTP error", "HTTP error (code 404)"},
        {Core::InternalException(3, ""), "INTERNAL", "Not implemented.", "Not implemented. (code 3)"},
        {Core::JsonException(2, ""), "JSON", "", "JSON Error (code 2)"},
        {Core::JsonException(1, ""), "JSON", "Json parse error.", "Json parse error. (code 1)"},
        {Core::PropertiesException(1, "name too long"), "PROPERTIES", "name too long", "name too long (code 1)"},
        {Core::PropertiesException(1, "bad Code 7"), "PROPERTIES", "bad Code 7", "bad Code 7"},
        {Core::InternalException(0, "plain"), "INTERNAL", "plain", "plain"},
        {Core::Exception("", 3, ""), "", "", "Error (code 3)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.e.category(), c.category) << c.display.toStdString();
        EXPECT_EQ(c.e.message(), c.message) << c.display.toStdString();
        EXPECT_EQ(c.e.toString(), c.display);
    }
    Core::HttpException h(500, "", "server said no");
    EXPECT_EQ(h.details(), "server said no");
    Core::HttpException copy = h;
    EXPECT_EQ(copy.details(), "server said no");
    EXPECT_EQ(copy.code(), 500);
}

TEST(Exceptions, TheWholeFamilyIsCaughtThroughTheBase) {
    auto caught = [](auto thrower) {
        try {
            thrower();
        } catch (const Core::Exception& e) {
            return e.category();
        }
        return QString("none");
    };
    EXPECT_EQ(caught([] { throw Core::ApplicationException(1, ""); }), "APPLICATION");
    EXPECT_EQ(caught([] { throw Core::PropertiesException(1, ""); }), "PROPERTIES");
    EXPECT_EQ(caught([] { throw common::CurlException(7, "", ""); }), "HTTP");
    try {
        throw common::CurlException(60, "peer certificate", "detail");
    } catch (const Core::HttpException& e) {
        EXPECT_EQ(e.details(), "detail");
        EXPECT_EQ(e.message(), "peer certificate");
    }
}

TEST(Exceptions, CurlClassification) {
    const int finalCodes[] = {1,  3,  4,  9,  35, 41, 43, 48, 49, 53, 54, 58, 59,
                              60, 62, 64, 66, 67, 71, 72, 74, 76, 84, 90, 91};
    for (int code : finalCodes) EXPECT_FALSE(tavelamirra::isRecoverableCurlError(code)) << code;
    for (int code : {0, -1, -100, 2, 5, 7, 28, 52, 55, 56, 85, 88, 89, 92, 1000})
        EXPECT_TRUE(tavelamirra::isRecoverableCurlError(code)) << code;
    int finals = 0;
    for (int code = -5; code < 200; ++code) finals += tavelamirra::isRecoverableCurlError(code) ? 0 : 1;
    EXPECT_EQ(finals, 25);

    common::CurlException none(0, "", "");
    EXPECT_EQ(none.category(), "HTTP");
    EXPECT_EQ(none.message(), "HTTP error");
    EXPECT_TRUE(none.isRecoverable());
    EXPECT_FALSE(common::CurlException(60, "", "").isRecoverable());
    EXPECT_FALSE(common::CurlException(91, "", "").isRecoverable());
}

}  // namespace
