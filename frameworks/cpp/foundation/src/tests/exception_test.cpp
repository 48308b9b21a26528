// The class layers' exception texts, cause ownership and the application error.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "AppError.h"
#include "Exception.h"

using Tavela::Exception;
using Tavela::Foundation::AppError;

namespace {

// Goes through operator<<, which is expected to put the text of what() between square brackets,
// while what() itself stays bare.
std::string StreamForm(const Exception& e) {
    std::ostringstream os;
    os << e;
    return os.str();
}

}  // namespace

TEST(Exception, ComposedTexts) {
    struct Case {
        int code;
        int line;
        const char* reason;
        const char* text;
    } cases[] = {
        {10035, 95, "Thread already started", "err=10035,name=@95,reason=Thread already started"},
        {22, 1, "", "err=22,name=@1,reason="},
        {-1, 0, "a,b=c", "err=-1,name=@0,reason=a,b=c"},
        {28706, 123456, "bad token", "err=28706,name=@123456,reason=bad token"},
    };
    for (const auto& c : cases) {
        // The reason is taken over unescaped: "a,b=c" contains the text's own separators and still
        // comes out as "reason=a,b=c", so the text cannot be split back reliably at commas.
        Exception e(c.code, "Fn", "File.cpp", c.line, c.reason);
        EXPECT_STREQ(c.text, e.what()) << c.line;
        EXPECT_EQ(std::string("[") + c.text + "]", StreamForm(e));
        EXPECT_EQ(c.code, e.Code());
        EXPECT_EQ(nullptr, e.Cause());
    }
}

TEST(Exception, NestedCausesNestBrackets) {
    // Owned pointer, then a copied reference, two levels deep.
    Exception outer(8, "F", "f", 47, "outer", new Exception(22, "G", "g", 56, "inner"));
    EXPECT_STREQ("err=8,name=@47,reason=outer,cause=[err=22,name=@56,reason=inner]", outer.what());

    // Here outer is passed by reference, so top must hold a copy of the whole chain. Both objects
    // are destroyed at the end of the test, and a shared cause would be deleted twice.
    Exception top(5, "H", "h", 3, "top", outer);
    EXPECT_STREQ("err=5,name=@3,reason=top,cause=[err=8,name=@47,reason=outer,cause=[err=22,name=@56,reason=inner]]",
                 top.what());
    ASSERT_NE(nullptr, top.Cause());
    EXPECT_NE(&outer, top.Cause());  // a copy, not the caller's object

    // The cast gives the null the type of an owned cause pointer. Such a null means no cause, and
    // the ",cause=[...]" part is left out of the text.
    Exception nullCause(1, "F", "f", 2, "r", static_cast<Exception*>(nullptr));
    EXPECT_STREQ("err=1,name=@2,reason=r", nullCause.what());
}

TEST(Exception, CopyOwnsItsOwnCause) {
    auto first = std::make_unique<Exception>(8, "F", "f", 47, "outer", new Exception(22, "G", "g", 56, "inner"));
    Exception copy(*first);
    // Only the address is kept, for the comparison below; it dangles once first is reset.
    const Exception* firstCause = first->Cause();
    ASSERT_NE(nullptr, copy.Cause());
    EXPECT_NE(firstCause, copy.Cause());
    // Destroys the original together with its cause. If copy shared that cause instead of owning
    // one, the next two checks would read freed memory.
    first.reset();
    EXPECT_STREQ("err=8,name=@47,reason=outer,cause=[err=22,name=@56,reason=inner]", copy.what());
    EXPECT_STREQ("err=22,name=@56,reason=inner", copy.Cause()->what());

    // Starts with a cause of its own, so the assignment has an old chain to replace as well as a
    // new one to copy.
    Exception assigned(0, "F", "f", 1, "x", new Exception(1, "F", "f", 1, "old cause"));
    assigned = copy;
    EXPECT_STREQ(copy.what(), assigned.what());
    EXPECT_NE(copy.Cause(), assigned.Cause());

    // Assigning an exception its own cause drops the old chain only after
    // the cause has been copied.
    assigned = *assigned.Cause();
    EXPECT_STREQ("err=22,name=@56,reason=inner", assigned.what());
    EXPECT_EQ(nullptr, assigned.Cause());
}

TEST(Exception, JsonExceptionCaughtAsBase) {
    std::string seen;
    try {
        throw Tavela::Json::Exception(22, "F", "f", 12, "Not an object");
    } catch (const Exception& e) {
        // Copied into a string because e ends with the handler, while the comparison comes after
        // it. An empty string there would show that the handler never ran.
        seen = e.what();
        EXPECT_EQ("[err=22,name=@12,reason=Not an object]", StreamForm(e));
    }
    EXPECT_EQ("err=22,name=@12,reason=Not an object", seen);

    // A JSON exception as cause is copied as a plain exception with the same text.
    Exception wrap(2, "F", "f", 9, "wrap", Tavela::Json::Exception(50, "F", "f", 8, "inner"));
    EXPECT_STREQ("err=2,name=@9,reason=wrap,cause=[err=50,name=@8,reason=inner]", wrap.what());
}

// Unlike the exceptions above, what() gives the bare message here and the code is available only
// through code(). An empty message and a negative code must pass through unchanged.
TEST(AppError, CodesAndMessages) {
    struct Case {
        int code;
        const char* message;
    } cases[] = {{22, "x"},
                 {0, "Type is not registered: class Tavela::X"},
                 {28706, "Unparsable answer"},
                 {404, ""},
                 {-7, "negative"}};
    for (const auto& c : cases) {
        AppError e(c.code, c.message);
        AppError copy(e);
        EXPECT_EQ(c.code, e.code());
        EXPECT_STREQ(c.message, e.what());
        EXPECT_EQ(c.code, copy.code());
        EXPECT_STREQ(c.message, copy.what());
        try {
            // Throwing the copy and catching it as std::exception shows that generic handlers
            // still get the message.
            throw copy;
        } catch (const std::exception& caught) {
            EXPECT_STREQ(c.message, caught.what());
        }
    }
}

TEST(AppError, DerivedErrorCaughtAsAppError) {
    // Stands for the HTTP layer's authentication error, which adds its own data.
    struct Derived : AppError {
        Derived() : AppError(401, "Unauthorized") {}
        std::string account = "acct";
    };
    try {
        // Caught by reference, so the thrown object keeps its derived type and its extra member
        // while the handler reads just the base part.
        throw Derived();
    } catch (const AppError& e) {
        EXPECT_EQ(401, e.code());
        EXPECT_STREQ("Unauthorized", e.what());
    }
}
