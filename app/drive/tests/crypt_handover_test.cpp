// The hand-over of a finished download to the decryption tool, as the
// program makes it: the transfer writes its destinations file, the tool is
// started by the program's path for it with "-file-list" and that file, and
// what the tool then shows is read from its accessibility tree on a session
// bus of the test's own (the window tests' private X server carries its
// window): the title, the counts of the status line and, once the
// passphrase is typed and Return pressed, one row per listed file.
#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "CoreAppFixture.h"
#include "Transfer.h"
#include "Utils.h"
#include "XWindowKeys.h"
#include "tvplatform/tv_crypt_filter.h"

inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

const char kPassphrase[] = "handed over";
const char kTitle[] = "Tavela Crypt";
const int kCallMs = 5000;

// One object of the tool's accessibility tree.
struct Node {
    QString path;
    QString role;
    QString name;
};

// The accessibility bus of one session bus, and the one application
// registered on it, read through the AT-SPI interfaces.
class AccessibleTool {
public:
    explicit AccessibleTool(const QString& sessionAddress)
        : m_session(QDBusConnection::connectToBus(sessionAddress, QStringLiteral("handover-session"))),
          m_bus(QDBusConnection::connectToBus(busAddress(m_session), QStringLiteral("handover-a11y"))) {}
    ~AccessibleTool() {
        QDBusConnection::disconnectFromBus(QStringLiteral("handover-a11y"));
        QDBusConnection::disconnectFromBus(QStringLiteral("handover-session"));
    }

    // Whether the registry answers (its first call starts it).
    bool registryAnswers() {
        return call(QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root"),
                    QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetChildren"))
                   .type() == QDBusMessage::ReplyMessage;
    }
    // The bus name of the first application on the registry; empty while
    // none has registered.
    QString application() {
        const std::vector<std::pair<QString, QString>> apps =
            children(QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root"));
        return apps.empty() ? QString() : apps.front().first;
    }
    // The application's objects, depth first from its root.
    std::vector<Node> tree(const QString& app) {
        std::vector<Node> nodes;
        walk(app, QStringLiteral("/org/a11y/atspi/accessible/root"), &nodes);
        return nodes;
    }
    std::vector<Node> childNodes(const QString& app, const QString& path) {
        std::vector<Node> nodes;
        for (const auto& child : children(app, path)) nodes.push_back(node(app, child.second));
        return nodes;
    }
    bool setText(const QString& app, const QString& path, const QString& text) {
        const QDBusMessage reply =
            call(app, path, QStringLiteral("org.a11y.atspi.EditableText"), QStringLiteral("SetTextContents"), {text});
        return !reply.arguments().isEmpty() && reply.arguments().at(0).toBool();
    }

private:
    static QString busAddress(QDBusConnection& session) {
        QDBusMessage ask =
            QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                           QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
        const QDBusMessage reply = session.call(ask, QDBus::Block, kCallMs);
        return reply.arguments().isEmpty() ? QString() : reply.arguments().at(0).toString();
    }
    QDBusMessage call(const QString& service, const QString& path, const QString& interface, const QString& method,
                      const QVariantList& args = {}) {
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(args);
        return m_bus.call(message, QDBus::Block, kCallMs);
    }
    // GetChildren: (bus name, object path) pairs.
    std::vector<std::pair<QString, QString>> children(const QString& service, const QString& path) {
        std::vector<std::pair<QString, QString>> out;
        const QDBusMessage reply =
            call(service, path, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetChildren"));
        if (reply.arguments().isEmpty()) return out;
        const QDBusArgument list = reply.arguments().at(0).value<QDBusArgument>();
        list.beginArray();
        while (!list.atEnd()) {
            QString name;
            QDBusObjectPath object;
            list.beginStructure();
            list >> name >> object;
            list.endStructure();
            out.emplace_back(name, object.path());
        }
        list.endArray();
        return out;
    }
    Node node(const QString& app, const QString& path) {
        Node n;
        n.path = path;
        const QDBusMessage role =
            call(app, path, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetRoleName"));
        if (!role.arguments().isEmpty()) n.role = role.arguments().at(0).toString();
        const QDBusMessage name =
            call(app, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                 {QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("Name")});
        if (!name.arguments().isEmpty()) n.name = name.arguments().at(0).value<QDBusVariant>().variant().toString();
        return n;
    }
    void walk(const QString& app, const QString& path, std::vector<Node>* nodes) {
        nodes->push_back(node(app, path));
        for (const auto& child : children(app, path)) walk(app, child.second, nodes);
    }

    QDBusConnection m_session;
    QDBusConnection m_bus;
};

const Node* firstWithRole(const std::vector<Node>& nodes, const char* role) {
    for (const Node& n : nodes)
        if (n.role == QLatin1String(role)) return &n;
    return nullptr;
}

// The task table's rows: the texts of its cells, three a row, sorted.
std::vector<QStringList> rowsOf(const std::vector<Node>& tableChildren) {
    std::vector<QStringList> rows;
    QStringList cells;
    for (const Node& n : tableChildren) {
        if (n.role != QLatin1String("cell")) continue;
        cells << n.name;
        if (cells.size() == 3) {
            rows.push_back(cells);
            cells.clear();
        }
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

class CryptHandOver : public AppFixture {
protected:
    void TearDown() override {
        Tav::Core::Utils::setProgramFolder(QString());
        AppFixture::TearDown();
    }
    QString file(const QString& name) const { return dir("files") + QLatin1Char('/') + name; }
    // The text encrypted with the passphrase, as the runtime writes an
    // encrypted download.
    void putEncrypted(const QString& name, const QByteArray& plain) {
        unsigned char* out = nullptr;
        size_t count = 0;
        ASSERT_EQ(TV_OK, tv_crypto_filter_run(TV_CRYPTO_ENCRYPT, 0, kPassphrase, nullptr,
                                              reinterpret_cast<const unsigned char*>(plain.constData()),
                                              static_cast<size_t>(plain.size()), &out, &count, nullptr, nullptr, 0));
        QDir().mkpath(QFileInfo(file(name)).path());
        QFile f(file(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(out), static_cast<qint64>(count));
        free(out);
    }
    // The environment of a child on the test's X server and session bus.
    std::vector<std::string> environment(const std::string& busAddress) const {
        std::vector<std::string> env = tvtest::onTheTestsDisplay(tvtest::userFolderEnvironment(tmp.path() + "/tool"));
        if (!busAddress.empty()) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress);
        // Qt offers its tree to assistive technology only when asked to.
        env.push_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1");
        return env;
    }
};

TEST_F(CryptHandOver, TheToolShowsItsTitleAndOneRowPerListedFile) {
    ASSERT_NE(nullptr, std::getenv("DISPLAY"));
    const QByteArray report = QByteArray("quarterly figures\n").repeated(300);
    const QByteArray notes = QByteArray("meeting notes\n").repeated(40);
    putEncrypted(QStringLiteral("down load/report.pdf.tavela-env"), report);
    putEncrypted(QStringLiteral("down load/notes.txt.tavela-env"), notes);
    const QStringList listed{file(QStringLiteral("down load/report.pdf.tavela-env")),
                             file(QStringLiteral("down load/notes.txt.tavela-env"))};

    // A finished download whose manifest reports both files.
    QFile manifest(file(QStringLiteral("manifest.txt")));
    ASSERT_TRUE(manifest.open(QIODevice::WriteOnly));
    for (const QString& path : listed) manifest.write(QStringLiteral("\"%1\" 1 completed\n").arg(path).toUtf8());
    manifest.close();
    auto transfer = std::make_shared<Core::Transfer>(QVariantMap{{"id", "xfer-crypt"},
                                                                 {"host", "files.example.test"},
                                                                 {"operation", "pull"},
                                                                 {"data_folder", file(QStringLiteral("data"))},
                                                                 {"manifest_file_path", manifest.fileName()}});
    ASSERT_TRUE(transfer->writeDestinationsFile());

    // The tool installed beside the program.
    const QString programs = dir("programs");
    ASSERT_TRUE(QDir().mkpath(programs));
    ASSERT_TRUE(QFile::link(QStringLiteral(TAVELACRYPT_PROGRAM), programs + QStringLiteral("/tavelacrypt")));
    Tav::Core::Utils::setProgramFolder(programs);
    const QString tool = app->cryptToolPath();
    ASSERT_EQ(programs + QStringLiteral("/tavelacrypt"), tool);

    // A session bus of the test's own; it starts the accessibility bus and
    // its registry when the tool asks for them.
    tvtest::ChildProcess bus;
    ASSERT_TRUE(bus.start({"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"}, environment(""),
                          tmp.path() + "/dbus.err"));
    const std::string busAddress = bus.readLine(60);
    ASSERT_FALSE(busAddress.empty()) << tvtest::readWhole(tmp.path() + "/dbus.err");

    // The accessibility bus and its registry run before the tool starts:
    // the tool looks for them once, with a bound of its own.
    AccessibleTool tree(QString::fromStdString(busAddress));
    ASSERT_TRUE(tree.registryAnswers()) << tvtest::readWhole(tmp.path() + "/dbus.err");

    tvtest::ChildProcess crypt;
    ASSERT_TRUE(crypt.start({tool.toStdString(), "-file-list", transfer->destinationsFilePath().toStdString()},
                            environment(busAddress), tmp.path() + "/crypt.err"));
    QString toolApp;
    ASSERT_TRUE(tvtest::waitFor([&] { return !(toolApp = tree.application()).isEmpty(); }))
        << tvtest::readWhole(tmp.path() + "/crypt.err");

    // The list is loaded: the title as given, both files pending.
    std::vector<Node> nodes;
    const QString loaded = QStringLiteral("   0 finished, 0 failed, 2 pending, 2 total");
    EXPECT_TRUE(tvtest::waitFor([&] {
        nodes = tree.tree(toolApp);
        return std::any_of(nodes.begin(), nodes.end(), [&](const Node& n) { return n.name == loaded; });
    })) << tvtest::readWhole(tmp.path() + "/crypt.err");
    const Node* frame = firstWithRole(nodes, "frame");
    ASSERT_NE(nullptr, frame);
    EXPECT_EQ(QLatin1String(kTitle), frame->name);
    EXPECT_TRUE(tvx11::hasWindowTitled(kTitle, false));
    const Node* table = firstWithRole(nodes, "table");
    ASSERT_NE(nullptr, table);
    EXPECT_TRUE(rowsOf(tree.childNodes(toolApp, table->path)).empty());

    // Passphrase and Return, as the user gives them: one row per file.
    const Node* passphrase = firstWithRole(nodes, "text");
    ASSERT_NE(nullptr, passphrase);
    ASSERT_TRUE(tree.setText(toolApp, passphrase->path, QLatin1String(kPassphrase)));
    ASSERT_TRUE(tvx11::typeIn(kTitle, "", false));
    const std::vector<QStringList> expected{
        {QStringLiteral("notes.txt.tavela-env"), QStringLiteral("100.0%"),
         QStringLiteral("Finished -> ") + file(QStringLiteral("down load/notes.txt"))},
        {QStringLiteral("report.pdf.tavela-env"), QStringLiteral("100.0%"),
         QStringLiteral("Finished -> ") + file(QStringLiteral("down load/report.pdf"))},
    };
    std::vector<QStringList> rows;
    EXPECT_TRUE(tvtest::waitFor([&] { return (rows = rowsOf(tree.childNodes(toolApp, table->path))) == expected; }));
    EXPECT_EQ(expected, rows);

    QFile decrypted(file(QStringLiteral("down load/report.pdf")));
    ASSERT_TRUE(decrypted.open(QIODevice::ReadOnly));
    EXPECT_EQ(report, decrypted.readAll());

    // Everything decrypted: the stop signal ends the tool with 0.
    EXPECT_EQ(0, tvtest::ChildProcess::exitCode(crypt.stop(SIGTERM)));
    bus.stop(SIGTERM);
}

}  // namespace
