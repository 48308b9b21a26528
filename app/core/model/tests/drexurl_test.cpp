// Transfer URLs: options with their defaults, the two decodings, fragments,
// tags, the request record and scheme recognition.
#include <gtest/gtest.h>

#include <QStringList>

#include <functional>
#include <memory>

#include "DrexSamples.h"
#include "model/DrexRequest.h"
#include "model/DrexUrl.h"
#include "qk/Logger.h"

namespace {

using Tav::Drex::DrexRequest;
using Tav::Drex::DrexUrl;
using Tav::Drex::DrexUrlEncrypted;

std::unique_ptr<DrexUrl> parse(const QString& text) { return std::unique_ptr<DrexUrl>(DrexUrl::fromString(text)); }

// One row: a URL, the operation read, and the value expected as text.
struct Row {
    const char* url;
    const char* what;
    std::function<QString(const DrexUrl&)> read;
    const char* want;
};

QString n(quint64 v) { return QString::number(v); }
QString b(bool v) { return v ? "true" : "false"; }

const Row kOptions[] = {
    {"drex://h/p", "ssh port default", [](const DrexUrl& u) { return n(u.sshPort()); }, "22"},
    {"drex://h:2222/p", "ssh port", [](const DrexUrl& u) { return n(u.sshPort()); }, "2222"},
    {"drex://h/p", "udp port default", [](const DrexUrl& u) { return n(u.udpPort()); }, "33001"},
    {"drex://h/p?port=", "udp port empty", [](const DrexUrl& u) { return n(u.udpPort()); }, "33001"},
    {"drex://h/p?port=abc", "udp port not a number", [](const DrexUrl& u) { return n(u.udpPort()); }, "0"},
    {"drex://h/p?port=4000", "udp port", [](const DrexUrl& u) { return n(u.udpPort()); }, "4000"},
    {"drex://h/p?targetrate=50p", "target rate %", [](const DrexUrl& u) { return n(u.targetRate()); }, "50"},
    {"drex://h/p?targetrate=50p", "target rate % flag", [](const DrexUrl& u) { return b(u.targetRateIsPercentage()); },
     "true"},
    {"drex://h/p?targetrate=&defrate=1000", "defrate", [](const DrexUrl& u) { return n(u.targetRate()); }, "1000"},
    {"drex://h/p?targetrate=&defrate=1000", "defrate flag",
     [](const DrexUrl& u) { return b(u.targetRateIsPercentage()); }, "false"},
    {"drex://h/p?minrate=10p", "min rate", [](const DrexUrl& u) { return n(u.minimumRate()); }, "10"},
    {"drex://h/p?maxrate=300", "maxrate cap", [](const DrexUrl& u) { return n(u.bandwidthCap()); }, "300"},
    {"drex://h/p?bwcap=200&maxrate=300", "bwcap first", [](const DrexUrl& u) { return n(u.bandwidthCap()); }, "200"},
    {"drex://h/p", "policy default fair", [](const DrexUrl& u) { return n(u.ratePolicy()); }, "1"},
    {"drex://h/p?policy=fixed", "fixed", [](const DrexUrl& u) { return n(u.ratePolicy()); }, "0"},
    {"drex://h/p?policy=low", "low", [](const DrexUrl& u) { return n(u.ratePolicy()); }, "2"},
    {"drex://h/p?policy=Fixed&adapt=no", "case-sensitive, adapt no", [](const DrexUrl& u) { return n(u.ratePolicy()); },
     "0"},
    {"drex://h/p?adapt=maybe", "adapt other", [](const DrexUrl& u) { return n(u.ratePolicy()); }, "1"},
    {"drex://h/p?lockpolicy=true&locktargetrate=yes&lockminrate=1", "locks",
     [](const DrexUrl& u) { return b(u.ratePolicyLocked()) + b(u.targetRateLocked()) + b(u.minimumRateLocked()); },
     "truetruefalse"},
    {"drex://h/p", "mtu default", [](const DrexUrl& u) { return b(u.pathMtuAuto()) + n(u.datagramSize()); },
     "true1492"},
    {"drex://h/p?pathmtu=auto", "mtu auto", [](const DrexUrl& u) { return n(u.datagramSize()); }, "1492"},
    {"drex://h/p?pathmtu=65537", "mtu low 16 bits", [](const DrexUrl& u) { return n(u.datagramSize()); }, "1"},
    {"drex://h/p?linkcapacity=auto", "link auto",
     [](const DrexUrl& u) { return b(u.linkCapacityAuto()) + n(u.linkCapacity()); }, "true0"},
    {"drex://h/p?linkcapacity=900", "link", [](const DrexUrl& u) { return n(u.linkCapacity()); }, "900"},
    {"drex://h/p?enc=aes-192", "enc 192", [](const DrexUrl& u) { return n(u.encryption()); }, "2"},
    {"drex://h/p?enc=yes", "enc yes", [](const DrexUrl& u) { return n(u.encryption()); }, "1"},
    {"drex://h/p?enc=aes256", "enc 256", [](const DrexUrl& u) { return n(u.encryption()); }, "3"},
    {"drex://h/p?enc=AES256", "enc case", [](const DrexUrl& u) { return n(u.encryption()); }, "0"},
    {"drex://h/p", "resume default sparse", [](const DrexUrl& u) { return n(u.resumeCheck()); }, "2"},
    {"drex://h/p?resumecheck=attributes", "resume attr", [](const DrexUrl& u) { return n(u.resumeCheck()); }, "1"},
    {"drex://h/p?resumecheck=full", "resume full", [](const DrexUrl& u) { return n(u.resumeCheck()); }, "3"},
    {"drex://h/p?resumecheck=none", "resume none", [](const DrexUrl& u) { return n(u.resumeCheck()); }, "0"},
    {"drex://h/p?createpath=yes&protect=true&fallback=no&preserve-times=true&save-before-overwrite=yes", "flags",
     [](const DrexUrl& u) {
         return b(u.createPath()) + b(u.contentProtection()) + b(u.httpFallback()) + b(u.preserveTimes()) +
                b(u.saveBeforeOverwrite());
     },
     "truetruefalsetruetrue"},
    {"drex://h/p", "http port default", [](const DrexUrl& u) { return n(u.httpPort()); }, "0"},
    {"drex://h/p?httpport=8080&sshfp=ab:cd", "http port and fp",
     [](const DrexUrl& u) { return n(u.httpPort()) + " " + u.sshFingerprint(); }, "8080 ab:cd"},
    {"drex://u:pw@h/p?auth=no", "auth no with password",
     [](const DrexUrl& u) { return b(u.usesPublicKey()) + " " + u.password(); }, "false pw"},
    {"drex://u@h/p?auth=no", "auth no without password",
     [](const DrexUrl& u) { return b(u.usesPublicKey()) + " " + u.password(); }, "true _ctmreg-rbx_"},
    {"drex://u@h/p?auth=false", "credentials satisfied",
     [](const DrexUrl& u) { return n(u.authentication()) + b(u.credentialsSatisfied()); }, "1true"},
    {"drex://u:p@h/p?auth=yes", "auth yes",
     [](const DrexUrl& u) { return n(u.authentication()) + b(u.credentialsSatisfied()); }, "0false"},
    {"drex://u:p@h/p", "auth absent",
     [](const DrexUrl& u) { return n(u.authentication()) + b(u.credentialsSatisfied()); }, "2true"},
    {"drex://u@h/p", "auth absent no password", [](const DrexUrl& u) { return b(u.credentialsSatisfied()); }, "false"},
    {"drex://h/p?token=T1&cookie=C1", "token cookie", [](const DrexUrl& u) { return u.token() + u.cookie(); }, "T1C1"},
    {"drex://h/p", "request type", [](const DrexUrl& u) { return n(u.requestType()); }, "2"},
};

TEST(DrexUrl, OptionTable) {
    for (const Row& row : kOptions) {
        auto url = parse(row.url);
        ASSERT_TRUE(url) << row.url;
        EXPECT_EQ(row.read(*url), QString(row.want)) << row.what << ": " << row.url;
    }
}

TEST(DrexUrl, DoubleDecodingInDrexSingleInDrexe) {
    // "%2541" is "%41" after one decoding and "A" after two.
    auto drex = parse("drex://us%2541er:p%2541ss@host/dir%20x?token=t%2541k&cookie=a+b");
    EXPECT_EQ(drex->user(), "usAer");
    EXPECT_EQ(drex->password(), "pAss");
    EXPECT_EQ(drex->token(), "tAk");
    EXPECT_EQ(drex->cookie(), "a+b");
    EXPECT_EQ(drex->path(), "/dir x");

    auto drexe = parse("drexe://us%2541er:p%2541ss@host/dir+x?token=t%2541k&cookie=a+b");
    ASSERT_TRUE(dynamic_cast<DrexUrlEncrypted*>(drexe.get()));
    EXPECT_EQ(drexe->user(), "us%41er");
    EXPECT_EQ(drexe->password(), "p%41ss");
    EXPECT_EQ(drexe->token(), "t%41k");
    EXPECT_EQ(drexe->cookie(), "a b");
    EXPECT_EQ(drexe->path(), "/dir x");
}

TEST(DrexUrl, FragmentsKeepTheirPathAndQuery) {
    auto url = parse("drex://u@h/dir/a#b.txt?port=4001&token=tk");
    EXPECT_EQ(url->path(), "/dir/a#b.txt");
    EXPECT_EQ(url->udpPort(), 4001);
    EXPECT_EQ(url->token(), "tk");
    auto plain = parse("drex://u@h/dir/a#frag");
    EXPECT_EQ(plain->path(), "/dir/a#frag");
    EXPECT_EQ(plain->udpPort(), 33001);
    // The encrypted form has no such rule.
    auto enc = parse("drexe://u@h/dir/a%23b?port=4001");
    EXPECT_EQ(enc->path(), "/dir/a#b");
    EXPECT_EQ(enc->udpPort(), 4001);
}

class Recorder : public Qk::Core::Appender {
public:
    explicit Recorder(QStringList* lines) : lines_(lines) {}
    void append(const QString& line) override { lines_->append(line); }

private:
    QStringList* lines_;
};

TEST(DrexUrl, TagsAndTags64) {
    const QString json = R"({"app":"x"})";
    const QString b64 = QString::fromLatin1(json.toUtf8().toBase64());
    EXPECT_EQ(parse("drex://h/p?tags=" + QUrl::toPercentEncoding(json))->tags(), json);
    EXPECT_EQ(parse("drex://h/p?tags64=" + QUrl::toPercentEncoding(b64))->tags(), json);
    EXPECT_EQ(parse("drex://h/p?tags64=" + QUrl::toPercentEncoding(b64))->tags64(), b64);
    EXPECT_EQ(parse("drex://h/p")->tags(), "");

    QStringList lines;
    Qk::Core::Logger::instance()->setAppender(new Recorder(&lines));
    EXPECT_EQ(parse("drex://h/p?tags=a&tags64=" + b64)->tags(), "");
    Qk::Core::Logger::instance()->setAppender(nullptr);
    EXPECT_EQ(lines, QStringList({"ERROR: Both tags and tags 64 are present"}));
}

TEST(DrexUrl, ToRequestCopiesEveryOption) {
    auto url = parse(
        "drex://bob:s3cret@host.example:2200/data?port=4100&token=tk&cookie=ck&policy=fixed&lockpolicy=yes"
        "&targetrate=70p&locktargetrate=true&minrate=5&bwcap=900&linkcapacity=800&pathmtu=1400&enc=aes128"
        "&resumecheck=full&createpath=yes&protect=yes&fallback=yes&httpport=8443&sshfp=ff"
        "&save-before-overwrite=yes&tags=t&preserve-times=yes");
    std::unique_ptr<DrexRequest> r(url->toRequest());
    EXPECT_EQ(r->requestType(), 2);
    EXPECT_EQ(r->host(), "host.example");
    EXPECT_EQ(r->sshPort(), 2200);
    EXPECT_EQ(r->udpPort(), 4100);
    EXPECT_EQ(r->authentication(), 2);
    EXPECT_EQ(r->usesPublicKey(), 0);
    EXPECT_EQ(r->user(), "bob");
    EXPECT_EQ(r->password(), "s3cret");
    EXPECT_EQ(r->token(), "tk");
    EXPECT_EQ(r->cookie(), "ck");
    EXPECT_EQ(r->ratePolicy(), 0);
    EXPECT_TRUE(r->ratePolicyLocked());
    EXPECT_EQ(r->targetRate(), 70u);
    EXPECT_TRUE(r->targetRateIsPercentage());
    EXPECT_TRUE(r->targetRateLocked());
    EXPECT_EQ(r->minimumRate(), 5u);
    EXPECT_FALSE(r->minimumRateIsPercentage());
    EXPECT_FALSE(r->minimumRateLocked());
    EXPECT_EQ(r->bandwidthCap(), 900u);
    EXPECT_EQ(r->linkCapacity(), 800u);
    EXPECT_FALSE(r->pathMtuAuto());
    EXPECT_EQ(r->datagramSize(), 1400);
    EXPECT_EQ(r->encryption(), 1);
    EXPECT_EQ(r->resumeCheck(), 3);
    EXPECT_TRUE(r->createPath());
    EXPECT_TRUE(r->contentProtection());
    EXPECT_TRUE(r->httpFallback());
    EXPECT_EQ(r->httpPort(), 8443);
    EXPECT_EQ(r->sshFingerprint(), "ff");
    EXPECT_TRUE(r->saveBeforeOverwrite());
    EXPECT_EQ(r->tags(), "t");
    EXPECT_TRUE(r->preserveTimes());

    DrexRequest fresh;
    EXPECT_EQ(fresh.requestType(), 2);
    EXPECT_EQ(fresh.udpPort(), 33001);
    EXPECT_EQ(fresh.ratePolicy(), 1);
    EXPECT_EQ(fresh.datagramSize(), 1492);
    EXPECT_TRUE(fresh.pathMtuAuto());
    EXPECT_EQ(fresh.resumeCheck(), 2);
    fresh.setHost(QString("ho") + QChar(0) + "st");
    fresh.setToken(QString("t") + QChar(0) + "x");
    EXPECT_EQ(fresh.host(), "ho");
    EXPECT_EQ(fresh.token(), "t");
}

TEST(DrexUrl, SharedSampleTable) {
    for (const DrexSample& s : kDrexSamples) {
        auto url = parse(s.url);
        ASSERT_TRUE(url) << s.url;
        EXPECT_EQ(url->host(), s.host) << s.url;
        EXPECT_EQ(url->user(), s.user) << s.url;
        EXPECT_EQ(url->password(), s.password) << s.url;
        EXPECT_EQ(url->path(), s.path) << s.url;
        EXPECT_EQ(url->sshPort(), s.sshPort) << s.url;
        EXPECT_EQ(url->udpPort(), s.udpPort) << s.url;
        EXPECT_EQ(url->token(), s.token) << s.url;
    }
}

TEST(DrexUrl, SchemeRecognition) {
    EXPECT_TRUE(DrexUrl::isDrexUrl("DREX://host"));
    EXPECT_TRUE(DrexUrl::isDrexUrl("drexe://host/x"));
    EXPECT_TRUE(DrexUrl::isDrexUrl("Drex://u@h"));
    EXPECT_FALSE(DrexUrl::isDrexUrl("https://host"));
    EXPECT_FALSE(DrexUrl::isDrexUrl("drexx://host"));
    EXPECT_FALSE(DrexUrl::isDrexUrl("not a url"));
    EXPECT_FALSE(parse("https://host/p"));
    EXPECT_FALSE(parse(""));
    auto upper = parse("DREX://host/p");
    ASSERT_TRUE(upper);
    EXPECT_FALSE(dynamic_cast<DrexUrlEncrypted*>(upper.get()));
    EXPECT_TRUE(dynamic_cast<DrexUrlEncrypted*>(parse("DREXE://host/p").get()));
}

}  // namespace
