// The desktop program's command line: the option table as a case table
// (flags, paths, the message texts, the result), the argument counts that
// never reach the options, forwarded command lines through the splitter,
// and the quoted message a second instance sends.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include <string>
#include <vector>

#include "ArgsParser.h"
#include "CoreAppFixture.h"

// Readable texts in the failure messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

QStringList g_qtMessages;  // "<type>:<text>" of Qt's debug and critical output

void captureQt(QtMsgType type, const QMessageLogContext&, const QString& text) {
    g_qtMessages.append((type == QtCriticalMsg ? QStringLiteral("critical:") : QStringLiteral("debug:")) + text);
}

const char kSummary[] =
    "-h, --help       Display usage\n"
    "-A, --version    Display version\n"
    "-f PATH          Load configuration file\n"
    "-w PATH          Save configuration file\n"
    "-q               Suppress error dialogs (when processing configuration)\n"
    "-u               Uninstall application data.\n"
    "--register-protocol-system Register protocol system wide.\n"
    "--register-protocol-user Register protocol current user.\n"
    "--unregister-protocol-system Unregister protocol system wide.\n"
    "--unregister-protocol-user Unregister protocol current user.\n"
    "--protocol Handle protocol url.\n";

// The process arguments as the entry receives them: owned texts and a
// null-ended array of pointers to them.
class Argv {
public:
    explicit Argv(std::vector<std::string> args) : texts_(std::move(args)) {
        for (auto& t : texts_) ptrs_.push_back(&t[0]);
        ptrs_.push_back(nullptr);
    }
    int argc() const { return int(texts_.size()); }
    char** argv() { return ptrs_.data(); }

private:
    std::vector<std::string> texts_;
    std::vector<char*> ptrs_;
};

class ArgsParserTest : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        QCoreApplication::setApplicationName(QStringLiteral("Tavela Didez"));
        app->setReleaseVersion(QStringLiteral("7.2.1"));
        g_qtMessages.clear();
        previous = qInstallMessageHandler(captureQt);
    }
    void TearDown() override {
        qInstallMessageHandler(previous);
        AppFixture::TearDown();
    }

    bool parse(std::vector<std::string> args) {
        args.insert(args.begin(), "/opt/tavela/TavelaDrive");
        Argv a(std::move(args));
        return parser.parse(a.argc(), a.argv());
    }
    static QString usage() {
        return QStringLiteral("Usage: %1 [OPTION]\n%2\n")
            .arg(QFileInfo(QCoreApplication::applicationFilePath()).fileName(), QLatin1String(kSummary));
    }

    // The fields of the parser as one text, so a case states them all.
    QString flags() const {
        QStringList set;
        if (parser.help()) set << "help";
        if (parser.version()) set << "version";
        if (parser.quiet()) set << "quiet";
        if (parser.shellExtension()) set << "shell";
        if (parser.uninstall()) set << "uninstall";
        if (parser.registerProtocolSystemWide()) set << "regsys";
        if (parser.registerProtocolCurrentUser()) set << "reguser";
        if (parser.unregisterProtocolSystemWide()) set << "unregsys";
        if (parser.unregisterProtocolCurrentUser()) set << "unreguser";
        if (!parser.configImportPath().isEmpty()) set << "f=" + parser.configImportPath();
        if (!parser.configExportPath().isEmpty()) set << "w=" + parser.configExportPath();
        if (!parser.protocolUrl().isEmpty()) set << "url=" + parser.protocolUrl();
        return set.join(' ');
    }

    Didez::ArgsParser parser;
    QtMessageHandler previous = nullptr;
};

TEST_F(ArgsParserTest, OptionTable) {
    const std::string p517(517, 'p'), p518(518, 'p');
    const QString q517 = QString::fromStdString(p517), q518 = QString::fromStdString(p518);
    const QString fTooLong = QStringLiteral("The length of the path for the -f option exceeds maximum allowed.");
    const QString wTooLong = QStringLiteral("The length of the path for the -w option exceeds maximum allowed.");
    const QString unrecognized = QStringLiteral("Unrecognized option or missing argument: %1\n\n");
    const QString version =
        QStringLiteral("Tavela Didez\nRelease version: 7.2.1\nInternal version: %1\n").arg(app->version());
    struct {
        std::vector<std::string> args;
        bool result;
        QString flags;
        QString message;
    } cases[] = {
        // The shell extension's "-shell" is -s with an ignored "hell".
        {{"-shell"}, true, "shell", ""},
        {{"--shellextension=x"}, true, "shell", ""},
        {{"-s", "-q"}, true, "quiet shell", ""},
        {{"-qu"}, true, "quiet uninstall", ""},
        {{"--uninstall", "--help"}, true, "help uninstall", usage()},
        {{"-x"}, true, "help", unrecognized.arg("-x") + usage()},
        {{"-p", "drex://a"}, true, "help", unrecognized.arg("-p") + usage()},
        // A long option is named as given: the parser has no character for it.
        {{"--bogus"}, true, "help", unrecognized.arg("--bogus") + usage()},
        {{"--protocol"}, true, "help", unrecognized.arg("--protocol") + usage()},
        {{"--help=now"}, true, "help", unrecognized.arg("--help=now") + usage()},
        {{"-f"}, true, "help", unrecognized.arg("-f") + usage()},
        {{"-f", p517}, true, "f=" + q517, ""},
        {{"-f", p518}, false, "f=" + q518, fTooLong},
        {{"-w" + p517}, true, "w=" + q517, ""},
        {{"-w", p518}, false, "w=" + q518, wTooLong},
        {{"-f", "/home/j\xc3\xa9r\xc3\xb4me/conf.xml"}, true, QStringLiteral("f=/home/j\u00e9r\u00f4me/conf.xml"), ""},
        // Version and help win over a refused path; version over help.
        {{"-f", p518, "-h"}, true, "help f=" + q518, fTooLong + usage()},
        {{"-A", "-h"}, true, "help version", version},
        {{"--version", "-w", p518}, true, "version w=" + q518, version},
        {{"--register-protocol-system"}, true, "regsys", "Tavela Didez Register protocol system wide"},
        {{"--register-protocol-user"}, true, "reguser", "Tavela Didez Register protocol for current user"},
        {{"--unregister-protocol-system"}, true, "unregsys", "Tavela Didez Unregister protocol system wide"},
        {{"--register-protocol-user", "--unregister-protocol-user"},
         true,
         "reguser unreguser",
         "Tavela Didez Unregister protocol for current user"},
        {{"--protocol", "drex://host/x?y=1"}, true, "url=drex://host/x?y=1", ""},
        {{"--protocol=drex://h"}, true, "url=drex://h", ""},
        // Parsing stops at the first plain argument.
        {{"-q", "plain", "-u"}, true, "quiet", ""},
    };
    for (const auto& c : cases) {
        const std::string line = c.args.front() + (c.args.size() > 1 ? " " + c.args[1].substr(0, 40) : "");
        EXPECT_EQ(c.result, parse(c.args)) << line;
        EXPECT_EQ(c.flags, flags()) << line;
        EXPECT_EQ(c.message, parser.message()) << line;
    }
}

TEST_F(ArgsParserTest, TextsReachQtOutput) {
    parse({"-f", std::string(600, 'a')});
    parse({"-A"});
    parse({"--register-protocol-system", "--unregister-protocol-system"});
    const QString version =
        QStringLiteral("Tavela Didez\nRelease version: 7.2.1\nInternal version: %1\n").arg(app->version());
    EXPECT_EQ(QStringList({
                  "critical:The length of the path for the -f option exceeds maximum allowed.",
                  "debug:" + version,
                  "debug:Tavela Didez Register protocol system wide",
                  "debug:Tavela Didez Unregister protocol system wide",
              }),
              g_qtMessages);
}

TEST_F(ArgsParserTest, ArgumentCountsThatNeverReachTheOptions) {
    record();
    parse({"--protocol", "drex://first"});
    // No arguments, the program alone, or one empty argument: nothing changes.
    EXPECT_FALSE(parser.parse(0, nullptr));
    EXPECT_EQ(QStringList({"critical:argc is 0"}), g_qtMessages);
    EXPECT_TRUE(parse({}));
    EXPECT_TRUE(parse({""}));
    EXPECT_EQ("url=drex://first", flags());
    EXPECT_TRUE(logged("argv[1] == "));

    EXPECT_TRUE(parse({"-q"}));
    EXPECT_TRUE(logged("argv[1] == -q"));
}

TEST_F(ArgsParserTest, ForwardedCommandLines) {
    struct {
        QString line;
        bool result;
        QString flags;
    } cases[] = {
        {"\"C:\\Program Files\\Tavela\\TavelaDrive.exe\" --protocol \"drex://h/a b\" ", true, "url=drex://h/a b"},
        {"/opt/TavelaDrive --protocol drex://h/x ", true, "url=drex://h/x"},
        // Each line stands alone: no URL from the line before survives.
        {"/opt/TavelaDrive ", true, ""},
        {"/opt/TavelaDrive -q \"-f\" \"C:\\\\my dir\\\\\\\\\"", true, "quiet f=C:\\\\my dir\\\\"},
        {"/opt/TavelaDrive -x ", true, "help"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.result, parser.parse(c.line)) << c.line.toStdString();
        EXPECT_EQ(c.flags, flags()) << c.line.toStdString();
    }
    EXPECT_TRUE(g_qtMessages.filter("critical:").isEmpty());

    // A line that does not split leaves the fields as they were.
    ASSERT_TRUE(parser.parse(QStringLiteral("prog --protocol drex://kept")));
    for (const QString& line : {QString(), QStringLiteral(" \t "), QString(QStringLiteral("prog ") + QChar(0xD800))}) {
        g_qtMessages.clear();
        EXPECT_FALSE(parser.parse(line));
        EXPECT_EQ(QStringList({"critical:Failed to parse args"}), g_qtMessages);
    }
    EXPECT_EQ("url=drex://kept", flags());
}

TEST_F(ArgsParserTest, ForwardedMessageSplitsBackToTheSameArguments) {
    struct {
        std::vector<std::string> args;
        QString message;
    } cases[] = {
        // Nothing to quote: each argument and one blank.
        {{"/opt/tavela/TavelaDrive", "--protocol", "drex://h/x?a=1"},
         "/opt/tavela/TavelaDrive --protocol drex://h/x?a=1 "},
        {{"/opt/tavela/TavelaDrive"}, "/opt/tavela/TavelaDrive "},
        // A blank in the program path no longer swallows the URL.
        {{"/opt/Tavela Didez/TavelaDrive", "--protocol", "drex://h/x"},
         "\"/opt/Tavela Didez/TavelaDrive\" --protocol drex://h/x "},
        {{"C:\\Program Files\\TavelaDrive.exe", "-f", "C:\\My \"Files\"\\", ""},
         "\"C:\\Program Files\\TavelaDrive.exe\" -f \"C:\\My \\\"Files\\\"\\\\\" \"\" "},
        {{"/opt/a\"b/TavelaDrive", "-q"}, "/opt/a\"b/TavelaDrive -q "},
    };
    for (const auto& c : cases) {
        Argv a(c.args);
        const QString message = Didez::ArgsParser::forwardedMessage(a.argc(), a.argv());
        EXPECT_EQ(c.message, message);
    }

    // Through the receiver: every argument arrives as it was sent.
    const std::vector<std::string> sent = {"/opt/Tavela Didez/TavelaDrive", "-w", "/tmp/a \"b\" c\\", "--protocol",
                                           "drex://h/p q\t\"r\""};
    Argv a(sent);
    ASSERT_TRUE(parser.parse(Didez::ArgsParser::forwardedMessage(a.argc(), a.argv())));
    EXPECT_EQ(QStringLiteral("w=/tmp/a \"b\" c\\ url=drex://h/p q\t\"r\""), flags());

    // A program path that quotes cannot carry goes without its double
    // quotes; the options after it still arrive.
    Argv odd({"/opt/Tav \"ela\"/TavelaDrive", "--protocol", "drex://h/odd"});
    const QString message = Didez::ArgsParser::forwardedMessage(odd.argc(), odd.argv());
    EXPECT_EQ("\"/opt/Tav ela/TavelaDrive\" --protocol drex://h/odd ", message);
    ASSERT_TRUE(parser.parse(message));
    EXPECT_EQ("url=drex://h/odd", flags());
}

}  // namespace
