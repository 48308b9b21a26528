// The pub-sub exchange with real local-socket clients: the frame bytes of a
// message and of its response, frames split across reads and several in one
// read, texts that are no JSON object, publishing to every client, the size
// limit, the socket and its folder open to the owner only, a client of
// another uid, and a client going away.
#include <gtest/gtest.h>

#include <QDataStream>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>
#include <unistd.h>

#include "CoreAppFixture.h"
#include "Pubsub.h"
#include "localapi_support.h"
#include "plat_localsock.h"
#include "pubsub_support.h"

using pubsubtest::LocalClient;

namespace {

QJsonObject objectOf(const QString& text) { return QJsonDocument::fromJson(text.toUtf8()).object(); }

mode_t modeOf(const QString& path) {
    struct stat st {};
    return lstat(path.toLocal8Bit().constData(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

int otherUser(int, unsigned* uid) {
    *uid = static_cast<unsigned>(geteuid()) + 1;
    return 0;
}

// Puts the kernel's answer back even when a test fails half-way.
struct ResolverGuard {
    explicit ResolverGuard(int (*fn)(int, unsigned*)) { plat_localsock_set_uid_resolver(fn); }
    ~ResolverGuard() { plat_localsock_set_uid_resolver(nullptr); }
};

class PubsubTest : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        pubsub.reset(new Core::Pubsub());
        ASSERT_TRUE(pubsub->registerPublisher(QString::fromLatin1(Core::Pubsub::kName), &publisher));
    }
    void TearDown() override {
        pubsub.reset();
        AppFixture::TearDown();
    }
    // A connected client, once the server has made its worker.
    std::unique_ptr<LocalClient> client() {
        const int before = pubsub->clientCount();
        auto made = std::make_unique<LocalClient>(pubsub->socketPath());
        EXPECT_TRUE(made->connected());
        EXPECT_TRUE(localapi::spinUntil([&] { return pubsub->clientCount() == before + 1; }));
        return made;
    }

    ScopedEnv runtime{"XDG_RUNTIME_DIR", tmp.path() + "/run"};
    pubsubtest::RecordingPublisher publisher;
    std::unique_ptr<Core::Pubsub> pubsub;
};

}  // namespace

TEST(PubsubFrame, BytesOfAFrameAndTheSameRulesBack) {
    const QString text = QStringLiteral("{\"id\":\"é\"}");
    const QByteArray frame = Core::PubsubWorker::buildFrame(text);
    // count = 4 + 2 * units, then the byte length, then UTF-16 big-endian.
    const int units = text.size();
    ASSERT_EQ(2 + 4 + 2 * units, frame.size());
    EXPECT_EQ(char(0), frame[0]);
    EXPECT_EQ(char(4 + 2 * units), frame[1]);
    EXPECT_EQ(QByteArray("\x00\x00\x00", 3), frame.mid(2, 3));
    EXPECT_EQ(char(2 * units), frame[5]);
    EXPECT_EQ(QByteArray("\x00{", 2), frame.mid(6, 2));
    EXPECT_EQ(QByteArray("\x00\xe9", 2), frame.mid(6 + 2 * 7, 2));  // "é" as one UTF-16 unit

    // Qt's own reader sees the same string after the count.
    QDataStream in(frame.mid(2));
    in.setVersion(QDataStream::Qt_5_0);
    QString back;
    in >> back;
    EXPECT_EQ(text, back);

    struct Case {
        int units;
        bool fits;
    };
    for (const Case c : {Case{0, true}, Case{32765, true}, Case{32766, false}, Case{70000, false}}) {
        const QByteArray f = Core::PubsubWorker::buildFrame(QString(c.units, QLatin1Char('a')));
        EXPECT_EQ(c.fits, !f.isEmpty()) << c.units;
        if (c.fits) {
            EXPECT_EQ(2 + 4 + 2 * c.units, f.size()) << c.units;
        }
    }
    // The null string travels as an empty text.
    QByteArray empty = Core::PubsubWorker::buildFrame(QString());
    QString got = QStringLiteral("x");
    EXPECT_EQ(Core::PubsubWorker::FrameRead::Complete, Core::PubsubWorker::takeFrame(empty, &got));
    EXPECT_TRUE(got.isEmpty());
}

TEST(PubsubFrame, ReadingSplitWholeAndMalformedFrames) {
    using Read = Core::PubsubWorker::FrameRead;
    const QByteArray a = Core::PubsubWorker::buildFrame(QStringLiteral("first"));
    const QByteArray b = Core::PubsubWorker::buildFrame(QStringLiteral("second"));

    // Split at every byte: incomplete until the last byte is in.
    for (int cut = 0; cut < a.size(); ++cut) {
        QByteArray buffer = a.left(cut);
        EXPECT_EQ(Read::Incomplete, Core::PubsubWorker::takeFrame(buffer, nullptr)) << cut;
        EXPECT_EQ(cut, buffer.size());
    }
    // Two frames and a part of a third in one read.
    QByteArray buffer = a + b + b.left(3);
    QString text;
    ASSERT_EQ(Read::Complete, Core::PubsubWorker::takeFrame(buffer, &text));
    EXPECT_EQ(QStringLiteral("first"), text);
    ASSERT_EQ(Read::Complete, Core::PubsubWorker::takeFrame(buffer, &text));
    EXPECT_EQ(QStringLiteral("second"), text);
    EXPECT_EQ(Read::Incomplete, Core::PubsubWorker::takeFrame(buffer, &text));
    EXPECT_EQ(3, buffer.size());

    // Bodies whose inner length disagrees with the count leave whole, and
    // the frame after them is read.
    const QByteArray bad[] = {
        QByteArray("\x00\x02\x00\x00", 4),                      // shorter than a length
        QByteArray("\x00\x06\x00\x00\x00\x04\x00\x61", 8),      // says 4 bytes, has 2
        QByteArray("\x00\x07\x00\x00\x00\x03\x00\x61\x00", 9),  // an odd byte length
    };
    for (const QByteArray& frame : bad) {
        QByteArray mixed = frame + a;
        EXPECT_EQ(Read::Malformed, Core::PubsubWorker::takeFrame(mixed, &text)) << frame.toHex().constData();
        ASSERT_EQ(Read::Complete, Core::PubsubWorker::takeFrame(mixed, &text));
        EXPECT_EQ(QStringLiteral("first"), text);
    }
}

TEST_F(PubsubTest, AMessageIsAnsweredWithAResponseOfTheSameId) {
    auto c = client();
    ASSERT_TRUE(c->sendText(QStringLiteral("{\"id\":\"m-17\",\"type\":\"TRANSFER_START\",\"data\":\"{}\"}")));
    QString text;
    ASSERT_TRUE(c->readFrame(&text));
    const QJsonObject answer = objectOf(text);
    EXPECT_EQ(QStringLiteral("m-17"), answer.value("id").toString());
    EXPECT_EQ(QStringLiteral("RESPONSE"), answer.value("type").toString());
    EXPECT_EQ(QString(), answer.value("data").toString());
    // The exact text: members in order, four-space indentation, no
    // "__type__"; the record binding leaves an empty text out.
    EXPECT_EQ("{\n    \"id\": \"m-17\",\n    \"type\": \"RESPONSE\"\n}", text.toStdString());
    EXPECT_TRUE(c->pending().isEmpty());

    ASSERT_EQ(1u, publisher.received.size());
    EXPECT_EQ("TRANSFER_START", publisher.received[0]->type);
    EXPECT_EQ("{}", publisher.received[0]->data);

    // Without "id": answered with an empty id; unknown members are ignored.
    ASSERT_TRUE(c->sendText(QStringLiteral("{\"type\":\"TRANSFER_UPDATE\",\"extra\":[1,2]}")));
    ASSERT_TRUE(c->readFrame(&text));
    EXPECT_EQ(QString(), objectOf(text).value("id").toString());
    EXPECT_EQ(QStringLiteral("RESPONSE"), objectOf(text).value("type").toString());
}

TEST_F(PubsubTest, AFrameSplitAcrossReadsIsCompleted) {
    auto c = client();
    const QByteArray frame = Core::PubsubWorker::buildFrame(QStringLiteral("{\"id\":\"split\",\"type\":\"T\"}"));
    // The count alone, then a part of the text, then the rest.
    ASSERT_TRUE(c->send(frame.left(1)));
    c->idle(100);
    ASSERT_TRUE(c->send(frame.mid(1, 9)));
    c->idle(100);
    EXPECT_TRUE(publisher.received.empty());
    ASSERT_TRUE(c->send(frame.mid(10)));
    QString text;
    ASSERT_TRUE(c->readFrame(&text));
    EXPECT_EQ(QStringLiteral("split"), objectOf(text).value("id").toString());

    // Two messages in one write: both answered, in order.
    const QByteArray two = Core::PubsubWorker::buildFrame(QStringLiteral("{\"id\":\"a\"}")) +
                           Core::PubsubWorker::buildFrame(QStringLiteral("{\"id\":\"b\"}"));
    ASSERT_TRUE(c->send(two));
    ASSERT_TRUE(c->readFrame(&text));
    EXPECT_EQ(QStringLiteral("a"), objectOf(text).value("id").toString());
    ASSERT_TRUE(c->readFrame(&text));
    EXPECT_EQ(QStringLiteral("b"), objectOf(text).value("id").toString());
}

TEST_F(PubsubTest, TextsThatAreNoJsonObjectAreDroppedWithoutAnAnswer) {
    record();
    auto c = client();
    for (const char* text : {"[1,2]", "\"text\"", "not json", "", "{\"id\": "})
        ASSERT_TRUE(c->sendText(QString::fromLatin1(text))) << text;
    // A good message after them is answered, and is the only answer.
    ASSERT_TRUE(c->sendText(QStringLiteral("{\"id\":\"after\"}")));
    QString text;
    ASSERT_TRUE(c->readFrame(&text));
    EXPECT_EQ(QStringLiteral("after"), objectOf(text).value("id").toString());
    c->idle(100);
    EXPECT_TRUE(c->pending().isEmpty());
    EXPECT_EQ(1u, publisher.received.size());
    EXPECT_EQ(5, count(QStringLiteral("Pubsub::onReadyReadClient - could not parse msg.")));
}

TEST_F(PubsubTest, OnePublishReachesEveryClientAndNoneWhenNobodyListens) {
    // Nobody connected: goes nowhere, and nothing breaks.
    pubsub->publish(std::make_shared<Core::PubsubMessage>("SETTINGS_CHANGED", ""));

    auto a = client();
    auto b = client();
    auto message = std::make_shared<Core::PubsubMessage>("ACCOUNTS_CHANGED", "");
    EXPECT_EQ(36u, message->id.size());
    pubsub->publish(message);
    for (LocalClient* c : {a.get(), b.get()}) {
        QString text;
        ASSERT_TRUE(c->readFrame(&text));
        EXPECT_EQ(QString::fromStdString(message->id), objectOf(text).value("id").toString());
        EXPECT_EQ(QStringLiteral("ACCOUNTS_CHANGED"), objectOf(text).value("type").toString());
    }
    // The earlier message was not kept for later clients.
    a->idle(100);
    EXPECT_TRUE(a->pending().isEmpty());
}

TEST_F(PubsubTest, AnOverLongMessageIsRefusedAndTheConnectionStaysUsable) {
    record();
    auto c = client();
    auto big = std::make_shared<Core::PubsubMessage>("SETTINGS_CHANGED", std::string(40000, 's'));
    pubsub->publish(big);
    EXPECT_TRUE(logged(QStringLiteral("refused")));
    // An over-long answer is refused the same way; the next one still goes.
    publisher.answerTooLong = true;
    ASSERT_TRUE(c->sendText(QStringLiteral("{\"id\":\"long\"}")));
    ASSERT_TRUE(localapi::spinUntil([&] { return publisher.received.size() == 1; }));
    publisher.answerTooLong = false;
    ASSERT_TRUE(c->sendText(QStringLiteral("{\"id\":\"short\"}")));
    QString text;
    ASSERT_TRUE(c->readFrame(&text));
    EXPECT_EQ(QStringLiteral("short"), objectOf(text).value("id").toString());
    // The payload itself is never written at INFO.
    EXPECT_FALSE(logged(QStringLiteral("ssssssssss")));
}

TEST_F(PubsubTest, TheSocketAndItsFolderAreTheOwnersOnly) {
    const QString path = pubsub->socketPath();
    EXPECT_EQ(QString::fromStdString(tmp.path()) + QStringLiteral("/run/tavela/TAVELA_DRIVE"), path);
    EXPECT_EQ(0700u, modeOf(QString::fromStdString(tmp.path()) + QStringLiteral("/run/tavela")));
    EXPECT_EQ(0u, modeOf(path) & 077) << std::oct << modeOf(path);

    // A second exchange under the same name does not take over a live one.
    record();
    Core::Pubsub second;
    EXPECT_FALSE(second.registerPublisher(QString::fromLatin1(Core::Pubsub::kName), &publisher));
    EXPECT_TRUE(logged(QStringLiteral("Pubsub registerPublisher error: TAVELA_DRIVE - ")));
    // (Its look at the live server was a connection of its own, so the
    // count of clients moves meanwhile: the answer is what tells.)
    LocalClient c(path);
    ASSERT_TRUE(c.sendText(QStringLiteral("{\"id\":\"still\"}")));
    QString text;
    ASSERT_TRUE(c.readFrame(&text));
    EXPECT_EQ(QStringLiteral("still"), objectOf(text).value("id").toString());

    // A name that would leave the folder is refused.
    Core::Pubsub third;
    EXPECT_FALSE(third.registerPublisher(QStringLiteral("../elsewhere"), &publisher));
}

TEST_F(PubsubTest, AStaleSocketFileIsReplaced) {
    const QString path = pubsub->socketPath();
    pubsub.reset();
    // A file left by a server that is gone (QLocalServer removes its own, so
    // make one by hand).
    QFile(path).remove();
    {
        LocalClient none(path);
        EXPECT_FALSE(none.connected());
    }
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.toLocal8Bit().constData());
    ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
    close(fd);
    pubsub.reset(new Core::Pubsub());
    ASSERT_TRUE(pubsub->registerPublisher(QString::fromLatin1(Core::Pubsub::kName), &publisher));
    auto c = client();
    ASSERT_TRUE(c->sendText(QStringLiteral("{\"id\":\"fresh\"}")));
    QString text;
    ASSERT_TRUE(c->readFrame(&text));
}

TEST_F(PubsubTest, AClientOfAnotherUserIsRefused) {
    record();
    {
        ResolverGuard foreign(&otherUser);
        LocalClient c(pubsub->socketPath());
        ASSERT_TRUE(c.connected());  // the kernel accepts; the server drops it
        EXPECT_TRUE(c.waitClosed());
        EXPECT_EQ(0, pubsub->clientCount());
        EXPECT_TRUE(logged(QStringLiteral("Pubsub: a client of another user was refused.")));
    }
    // The owner is served as before.
    auto own = client();
    ASSERT_TRUE(own->sendText(QStringLiteral("{\"id\":\"own\"}")));
    QString text;
    ASSERT_TRUE(own->readFrame(&text));
    EXPECT_TRUE(publisher.received.size() == 1);
}

TEST_F(PubsubTest, AClientThatLeavesIsRemovedAndAPartialFrameDropped) {
    record();
    auto a = client();
    auto b = client();
    ASSERT_EQ(2, pubsub->clientCount());
    // Half a frame, then gone.
    ASSERT_TRUE(a->send(Core::PubsubWorker::buildFrame(QStringLiteral("{\"id\":\"half\"}")).left(7)));
    a.reset();
    ASSERT_TRUE(localapi::spinUntil([&] { return pubsub->clientCount() == 1; }));
    EXPECT_TRUE(logged(QStringLiteral("Pubsub client disconnected. Number of clients connected: 1")));
    EXPECT_TRUE(publisher.received.empty());

    pubsub->publish(std::make_shared<Core::PubsubMessage>("SETTINGS_CHANGED", ""));
    QString text;
    ASSERT_TRUE(b->readFrame(&text));
    EXPECT_EQ(QStringLiteral("SETTINGS_CHANGED"), objectOf(text).value("type").toString());
}
