// The package-exchange transfer builder: drex URLs mapped to specs (rates,
// authentication, passwords, tags), packages and files, destinations and
// tokens after finalize, and the errors of bad accounts and option values.
#include <stdexcept>

#include "AppError.h"
#include "CrateoFS.h"
#include "CrateoTransferBuilder.h"
#include "LogCapture.h"
#include "crateo_test_support.h"

using namespace Tavela::FileSystem;
using Tavela::Foundation::AppError;
using Tavela::Node::V2::TransferSpec;

namespace {

// Drives the transfer builder from package or file items to finished specs and looks at the result
// after each stage. The order of calls matters: setItem names the package whose account the
// builder works for, addItems turns the items into specs, and finalize fetches tokens and rewrites
// the paths. The specs are shared objects, so a test that took them before finalize sees the
// changes afterwards.
class CrateoBuilder : public fstest::CrateoFixture {
protected:
    // The spec of one package whose package URL is the text.
    std::shared_ptr<TransferSpec> specOf(const std::string& url) {
        auto item = packageItem(url, {});
        CrateoTransferBuilder builder;
        builder.setItem(item, false);
        builder.addItems({item});
        auto specs = builder.getTransferSpecCollection()->transferSpecs;
        // This is EXPECT, not ASSERT, because ASSERT can't be used in a function that returns a
        // value. A wrong count is reported here, and the null returned for an empty collection
        // stops callers at their own ASSERT_TRUE.
        EXPECT_EQ(1u, specs.size()) << url;
        return specs.empty() ? nullptr : specs[0]->transferSpec;
    }
};

}  // namespace

TEST_F(CrateoBuilder, UrlsMappedToSpecs) {
    // The rows below fill these fields by position, and the five numbers share one type. Swapping
    // two of them still compiles and only shows up as a failed comparison.
    struct Case {
        std::string url;
        std::string host, user, authentication, password, cipher, policy, cookie;
        uint64_t sshPort, drexPort, rate, cap, httpPort;
        bool fallback;
    };
    // The port after the host is the SSH port and the "port" option is the drex port, so h2 gives
    // 2222 and 44001; left out, they are 22 and 33001. With auth=no the spec asks for token
    // authentication and drops the password, even when the URL carries one, as h3 does.
    const std::vector<Case> cases = {
        {"drex://xfer:pw@h1.test/pkgs/1", "h1.test", "xfer", "password", "pw", "", "", "", 22, 33001, 0, 0, 0, false},
        {"drex://xfer@h2.test:2222/pkgs/1?auth=no&port=44001", "h2.test", "xfer", "token", "", "", "", "", 2222, 44001,
         0, 0, 0, false},
        {"drex://xfer:pw@h3.test/pkgs/1?auth=no", "h3.test", "xfer", "token", "", "", "", "", 22, 33001, 0, 0, 0,
         false},
        {"drex://xfer:pw@h4.test/pkgs/1?bwcap=20000&targetrate=10000&policy=fair&cookie=c1", "h4.test", "xfer",
         "password", "pw", "", "fair", "c1", 22, 33001, 10000, 20000, 0, false},
        {"drex://xfer:pw@h5.test/pkgs/1?fallback=yes&httpport=8443&enc=yes", "h5.test", "xfer", "password", "pw",
         "aes-128", "", "", 22, 33001, 0, 0, 8443, true},
    };
    for (const auto& c : cases) {
        auto spec = specOf(c.url);
        ASSERT_TRUE(spec) << c.url;
        EXPECT_EQ(c.host, spec->remoteHost) << c.url;
        EXPECT_EQ(c.user, spec->remoteUser) << c.url;
        EXPECT_EQ("receive", spec->direction) << c.url;
        EXPECT_EQ(c.authentication, spec->authentication) << c.url;
        EXPECT_EQ(c.password, spec->hostPassword) << c.url;
        EXPECT_EQ(c.cipher, spec->cipher) << c.url;
        EXPECT_EQ(c.policy, spec->ratePolicy) << c.url;
        EXPECT_EQ(c.cookie, spec->cookie) << c.url;
        EXPECT_EQ(c.sshPort, spec->sshPort) << c.url;
        EXPECT_EQ(c.drexPort, spec->drexPort) << c.url;
        EXPECT_EQ(c.rate, spec->targetRateKbps) << c.url;
        EXPECT_EQ(c.cap, spec->targetRateCapKbps) << c.url;
        EXPECT_EQ(c.httpPort, spec->httpFallbackPort) << c.url;
        EXPECT_EQ(c.fallback, spec->httpFallback) << c.url;
        ASSERT_EQ(1u, spec->paths.size());
        // Before finalize the source is still the complete URL, with its password and options.
        EXPECT_EQ(c.url, spec->paths[0]->source);
        // The drive tag of the remembered item, in every case.
        ASSERT_TRUE(spec->tags && spec->tags->tavela && spec->tags->tavela->drive) << c.url;
        EXPECT_EQ("cx", spec->tags->tavela->drive->accountId);
        EXPECT_EQ("crateo_files", spec->tags->tavela->drive->fs);
    }
}

TEST_F(CrateoBuilder, TagsFromTheUrlAndTheirFallbacks) {
    // {"spuser":"bob","tavela":{"xfer_id":"X1"}}
    auto tagged = specOf("drex://xfer@h.test/pkgs/1?tags64=eyJzcHVzZXIiOiJib2IiLCJ0YXZlbGEiOnsieGZlcl9pZCI6IlgxIn19");
    // The drive tag is added to the tags that came in the URL and doesn't replace them. Its path
    // is the package's place in the tree, not the path inside the URL.
    ASSERT_TRUE(tagged && tagged->tags && tagged->tags->tavela);
    EXPECT_EQ("bob", tagged->tags->spuser);
    EXPECT_EQ("X1", tagged->tags->tavela->xferId);
    ASSERT_TRUE(tagged->tags->tavela->drive);
    EXPECT_EQ("/Exchange/Inbox/Figures", tagged->tags->tavela->drive->affectedPaths.at(0));

    // Not Base64, and Base64 of a JSON array: fresh empty tags with the drive tag.
    for (const std::string bad : {"tags64=%%%not-base64", "tags64=WzEsMl0%3D"}) {
        // Unreadable tags must not cost the user the transfer: the spec is still made, unlike with
        // the unreadable numbers in the next test. The %3D is an escaped "=", so the second value
        // fails by its content and not by its padding.
        auto spec = specOf("drex://xfer@h.test/pkgs/1?" + bad);
        ASSERT_TRUE(spec && spec->tags && spec->tags->tavela && spec->tags->tavela->drive) << bad;
        EXPECT_EQ("", spec->tags->spuser);
        EXPECT_EQ("", spec->tags->tavela->xferId);
        EXPECT_EQ("cx", spec->tags->tavela->drive->accountId);
    }
}

// A bad number stops the building of the spec with an exception and doesn't fall back to a
// default. Type and text are both pinned, and an exception of another type would escape the catch
// and fail the test.
TEST_F(CrateoBuilder, BadOptionNumbers) {
    try {
        specOf("drex://xfer@h.test/pkgs/1?targetrate=fast");
        ADD_FAILURE();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ("invalid stoi argument", e.what());
    }
    // The first value is too large for a 32-bit int. The second would fit one, but a negative port
    // is refused with the same type and text.
    for (const std::string big : {"bwcap=99999999999", "httpport=-5"}) {
        try {
            specOf("drex://xfer@h.test/pkgs/1?" + big);
            ADD_FAILURE() << big;
        } catch (const std::out_of_range& e) {
            EXPECT_STREQ("stoi argument out of range", e.what()) << big;
        }
    }
}

TEST_F(CrateoBuilder, PackagesWithoutUrlAreLoggedAndLeftOut) {
    auto first = packageItem("drex://xfer:pw@h.test/pkgs/1", {});
    auto bare = packageItem("", {});
    auto third = packageItem("drex://xfer:pw@h.test/pkgs/3", {});
    CrateoTransferBuilder builder;
    // The builder is bound to the package without a URL on purpose: the other two still get specs,
    // because packages connect by their own URLs.
    builder.setItem(bare, false);
    // The capture has to exist before addItems runs, since the warning is written during that
    // call.
    LogCapture log;
    builder.addItems({first, bare, third});
    EXPECT_TRUE(log.Has("CrateoTransferBuilder - warning package without drex url: Figures")) << log.Text();
    // The neighbouring URLs contain a password, which must not turn up in the log.
    EXPECT_FALSE(log.Has("pw@")) << log.Text();
    auto specs = builder.getTransferSpecCollection()->transferSpecs;
    // The order of the items is kept and the gap is closed, so the third package is at index 1.
    ASSERT_EQ(2u, specs.size());
    EXPECT_EQ("drex://xfer:pw@h.test/pkgs/1", specs[0]->transferSpec->paths.at(0)->source);
    EXPECT_EQ("drex://xfer:pw@h.test/pkgs/3", specs[1]->transferSpec->paths.at(0)->source);
    EXPECT_EQ("cx", specs[0]->tavelaConnectSettings->accountId);

    // A later call replaces the collection; none leaves it empty.
    builder.addItems({});
    EXPECT_TRUE(builder.getTransferSpecCollection()->transferSpecs.empty());
    builder.finalize();  // nothing to do, nothing asked
    EXPECT_TRUE(stub->requests().empty());
}

TEST_F(CrateoBuilder, FilesTakeThePackageUrlAndTheirOwnSources) {
    // Only the package URL has the port 2200, the rate 500 and the password. The file URLs lack
    // all three, so finding them in the file specs shows that the connection comes from the
    // package.
    auto package = packageItem(
        "drex://xfer:pw@h.test:2200/pkgs/1?targetrate=500",
        {"drex://xfer@h.test/pkgs/1/a.bin", "drex://xfer@h.test/pkgs/1/sub/b.txt", "drex://xfer@h.test/pkgs/1/c.csv"});
    CrateoFilesFS files;
    ListOptions options;
    auto items = files.list(package, options);

    CrateoTransferBuilder builder;
    builder.setItem(package, false);
    builder.addItems(items);
    builder.setDestination("/home/alice/Downloads");
    auto specs = builder.getTransferSpecCollection()->transferSpecs;
    ASSERT_EQ(3u, specs.size());
    for (size_t i = 0; i < specs.size(); ++i) {
        const auto& spec = specs[i]->transferSpec;
        EXPECT_EQ("h.test", spec->remoteHost);
        EXPECT_EQ(2200u, spec->sshPort);
        EXPECT_EQ(500u, spec->targetRateKbps);
        EXPECT_EQ("pw", spec->hostPassword);
        ASSERT_EQ(1u, spec->paths.size());
        EXPECT_EQ(items[i]->getProp("drex_url"), spec->paths[0]->source);
        // Until finalize the destination is just the folder; the file name is appended there.
        EXPECT_EQ("/home/alice/Downloads", spec->paths[0]->destination);
    }

    // The token service gets each spec's URLs; the paths become server paths.
    stub->route("POST", "/token", 200, "tok-1");
    // One token request goes out per spec, three in all. The first body names a.bin but not b.txt,
    // so the files are not asked for together.
    builder.finalize();
    auto tokens = sent("/token");
    ASSERT_EQ(3u, tokens.size());
    EXPECT_NE(std::string::npos, tokens[0].body.find("pkgs/1/a.bin")) << tokens[0].body;
    EXPECT_EQ(std::string::npos, tokens[0].body.find("b.txt")) << tokens[0].body;
    EXPECT_FALSE(tokens[0].header("Authorization").empty());
    // The source keeps the subfolder but loses scheme, user and host. The destination takes only
    // the last part of the path, so sub/b.txt lands directly in the chosen folder.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"pkgs/1/a.bin", "/home/alice/Downloads/a.bin"},
        {"pkgs/1/sub/b.txt", "/home/alice/Downloads/b.txt"},
        {"pkgs/1/c.csv", "/home/alice/Downloads/c.csv"}};
    for (size_t i = 0; i < specs.size(); ++i) {
        EXPECT_EQ("tok-1", specs[i]->transferSpec->token);
        EXPECT_EQ(expected[i].first, specs[i]->transferSpec->paths[0]->source);
        EXPECT_EQ(expected[i].second, specs[i]->transferSpec->paths[0]->destination);
    }

    // A package without an address gives no file specs, silently.
    auto lost = packageItem("", {"drex://xfer@h.test/pkgs/9/z.bin"});
    // The file has a usable URL of its own, but without a package URL there is nothing to connect
    // by. No warning is logged here, whereas a package without a URL does log one.
    CrateoTransferBuilder none;
    none.setItem(lost, false);
    LogCapture log;
    none.addItems(files.list(lost, options));
    EXPECT_TRUE(none.getTransferSpecCollection()->transferSpecs.empty());
    EXPECT_FALSE(log.Has("CrateoTransferBuilder")) << log.Text();
}

TEST_F(CrateoBuilder, FinalizeRefusesAccountsWithoutPackageServices) {
    auto package = packageItem("drex://xfer@h.test/pkgs/1", {});
    CrateoTransferBuilder builder;
    builder.setItem(package, false);
    builder.addItems({package});
    // The services are dropped only after the spec has been built, so the error can only come from
    // finalize, which looks at the account as it is at that moment.
    account->crateoServices.reset();
    try {
        builder.finalize();
        ADD_FAILURE();
    } catch (const AppError& e) {
        // The code is 0 here, while createApiRequest raises the same text with code 1000.
        EXPECT_EQ(0, e.code());
        EXPECT_STREQ("Invalid crateo account", e.what());
    }
    // Nothing changed, nothing asked.
    auto spec = builder.getTransferSpecCollection()->transferSpecs.at(0)->transferSpec;
    // The account is checked before any path is rewritten, so a refused finalize leaves the full
    // URL and an empty token in place.
    EXPECT_EQ("drex://xfer@h.test/pkgs/1", spec->paths.at(0)->source);
    EXPECT_EQ("", spec->token);
    EXPECT_TRUE(sent("/token").empty());

    CrateoTransferBuilder unbound;
    // Without a setItem call first, addItems throws and doesn't just leave the collection empty.
    EXPECT_THROW(unbound.addItems({package}), AppError);
}

// One builder class serves both packages and files. The names must match exactly, including case,
// and any other name tried here, the mailbox level among them, gives a null pointer.
TEST_F(CrateoBuilder, MadeByTheFactoryForPackageExchangeNames) {
    EXPECT_TRUE(std::dynamic_pointer_cast<CrateoTransferBuilder>(createTransferBuilder("crateo_packages")));
    EXPECT_TRUE(std::dynamic_pointer_cast<CrateoTransferBuilder>(createTransferBuilder("crateo_files")));
    EXPECT_FALSE(createTransferBuilder("crateo_box"));
    EXPECT_FALSE(createTransferBuilder("Crateo_files"));
}
