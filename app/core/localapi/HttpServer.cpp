// Listening, publishing and probing of the local HTTP server, and the Host
// check in front of its handlers (see HttpServer.h).
#include "HttpServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Application.h"
#include "HttpHandler.h"
#include "HttpStatus.h"
#include "Settings.h"
#include "qk/Logger.h"
#include "qk/QkHttpConnection.h"
#include "qk/QkHttpServer.h"
#include "qk/Utils.h"

namespace Core {

using Qk::Net::Http::AbstractHttpRequest;
using Qk::Net::Http::AbstractHttpResponse;
using Qk::Net::Http::IHandler;

namespace {

// The location folder holds the per-run key: only its owner may list or
// enter it, and only the owner may read the location file.
constexpr mode_t kLocationDirMode = S_IRWXU;
constexpr mode_t kLocationFileMode = S_IRUSR | S_IWUSR;
constexpr mode_t kProcessFileMode = S_IRUSR | S_IWUSR | S_IRGRP | S_IROTH;

using namespace HttpStatus;

HttpServer* g_instance = nullptr;

// Without the location file no client finds the API: the user who started
// the program is told which file or folder and why, not only the log.
void cannotWrite(const QString& path, const QString& why) {
    std::fprintf(stderr, "Cannot write %s: %s\n", QFile::encodeName(path).constData(), why.toLocal8Bit().constData());
    std::fflush(stderr);
}

// Answers a request that was refused before dispatch with one error
// object; nothing else of the program is reached.
class RefusalHandler : public HttpHandler {
public:
    RefusalHandler(quint16 status, QString message) : m_status(status), m_message(std::move(message)) {}
    void processPath(QString, QString, QString) override { sendJson(QVariantMap(), m_status, m_message); }

protected:
    Route route(const QString&, const QString&) const override { return keyless(); }

private:
    quint16 m_status;
    QString m_message;
};

// The toolkit server with the Host check in front of dispatch.
class LoopbackServer : public Qk::Net::Http::HttpServer {
public:
    using Qk::Net::Http::HttpServer::HttpServer;

    IHandler* processRequest(AbstractHttpRequest* request, AbstractHttpResponse* response,
                             Qk::Net::Http::HttpConnection* connection) override {
        // A page loaded under another name that resolves to this machine
        // sends its own name as Host: it must not reach any handler.
        const QStringList hosts = request->headerValues(QStringLiteral("host"));
        if (request->isValid() && (hosts.size() != 1 || !isLoopbackHost(hosts.first(), serverPort()))) {
            Qk::Core::logWarning(QStringLiteral("Refused a request for host \"%1\"")
                                     .arg(Qk::Net::Http::forLog(hosts.join(QLatin1Char(',')).toUtf8())));
            IHandler* handler = new RefusalHandler(kStatusForbidden, QStringLiteral("Host not allowed"));
            // Answered in the request's own version, as dispatch would.
            response->setProtocolVersion(request->protocolVersion());
            Qk::Net::Http::runHandler(handler, request, response);
            return handler;
        }
        return Qk::Net::Http::HttpServer::processRequest(request, response, connection);
    }
};

// What the probe asks a listener at the published port: the program's own
// answer names it.
const char* const kProbePath = "/v5/core/version";
const char* const kProductNameKey = "product_name";
// A program of ours answers in well under this; anything longer is not it,
// and the probe keeps no more of another program's answer.
constexpr int kProbeAnswerMaxBytes = 64 * 1024;
// Where an HTTP head ends and the body begins.
const QByteArray kHeadEnd = QByteArrayLiteral("\r\n\r\n");

int remainingMs(const QDeadlineTimer& deadline) {
    return static_cast<int>(std::max<qint64>(0, deadline.remainingTime()));
}

// The answer up to the peer's close (the question asks for one, and this
// program's server always closes after answering), the cap or the deadline.
QByteArray readProbeAnswer(QTcpSocket& socket, const QDeadlineTimer& deadline) {
    QByteArray answer;
    do {
        answer.append(socket.readAll());
        if (answer.size() > kProbeAnswerMaxBytes) return QByteArray();
    } while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired() &&
             socket.waitForReadyRead(remainingMs(deadline)));
    answer.append(socket.readAll());
    return answer;
}

// Whether the answer is this program's version answer: status 200 and a
// JSON object whose product name is ours.
bool answersAsThisProgram(const QByteArray& answer) {
    const int headEnd = answer.indexOf(kHeadEnd);
    if (headEnd < 0) return false;
    const QList<QByteArray> status = answer.left(answer.indexOf("\r\n")).split(' ');
    if (status.size() < 2 || !status.at(0).startsWith("HTTP/") || status.at(1).toInt() != kStatusOk) return false;
    const QJsonDocument body = QJsonDocument::fromJson(answer.mid(headEnd + kHeadEnd.size()));
    if (!body.isObject()) return false;
    Application* app = Application::instance();
    const QString ours = app ? app->productName() : QCoreApplication::applicationName();
    const QJsonValue name = body.object().value(QLatin1String(kProductNameKey));
    return name.isString() && !ours.isEmpty() && name.toString() == ours;
}

}  // namespace

bool isLoopbackHost(const QString& host, quint16 port) {
    if (port == 0) return false;
    // ":" and the port's digits, written here, and the name before them
    // read in place: this runs for every request.
    char digits[5];
    int count = 0;
    for (unsigned rest = port; rest > 0; rest /= 10) digits[count++] = static_cast<char>('0' + rest % 10);
    char suffix[6];
    suffix[0] = ':';
    for (int i = 0; i < count; ++i) suffix[1 + i] = digits[count - 1 - i];
    const QLatin1String tail(suffix, count + 1);
    const QStringView text = QStringView(host).trimmed();
    if (!text.endsWith(tail)) return false;
    const QStringView name = text.chopped(tail.size());
    return name == QLatin1String("127.0.0.1") || name.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0;
}

HttpServer::HttpServer() : QObject(nullptr), m_server(new LoopbackServer(new QTcpServer())) {}

void HttpServer::applyLimitSettings() {
    // What one peer can hold: a body is refused from its head above the
    // cap, a silent connection is closed, and beyond the connection cap a
    // new one is answered "busy".
    m_server->setMaxContentLength(Settings::getLocalApiMaxBodyBytes());
    m_server->setRequestTimeout(Settings::getLocalApiIdleSeconds() * 1000);
    m_server->setMaxConnections(Settings::getLocalApiMaxConnections());
}

HttpServer::~HttpServer() { delete m_server; }

HttpServer* HttpServer::instance() {
    if (!g_instance) g_instance = new HttpServer();
    return g_instance;
}

void HttpServer::destroyInstance() {
    delete g_instance;
    g_instance = nullptr;
}

void HttpServer::listen(quint16 port) {
    for (;;) {
        if (m_server->listen(QHostAddress(QHostAddress::LocalHost), port)) break;
        // A taken fixed port moves one up; the search ends at the last port
        // instead of wrapping round to 0.
        if (m_server->serverError() == QAbstractSocket::AddressInUseError && port != 0 && port < kHighestPort) {
            Qk::Core::logInfo(QStringLiteral("Port in use %1").arg(port));
            ++port;
            continue;
        }
        Qk::Core::logError(m_server->errorString());
        Qk::Core::logFatal(QStringLiteral("Could not initialize http server.  Quitting."));
        std::exit(1);
    }
    publish();
}

bool HttpServer::registerHandler(const QString& path, Qk::Net::Http::HandlerFactory* factory) {
    return m_server->registerHandler(path, factory);
}

void HttpServer::setUnpublishOnClose(bool on) { m_unpublishOnClose = on; }

void HttpServer::setSameSessionOnly(bool on) { m_server->setSameSessionOnly(on); }

quint16 HttpServer::serverPort() const { return m_server->serverPort(); }

void HttpServer::publish() {
    const QString folder = locationDirectory();
    // Without a data root there is no place of ours to publish to.
    if (folder.isEmpty()) {
        Qk::Core::logError(QStringLiteral("Failed to create path for HTTP server location file."));
        return;
    }
    if (!QDir().mkpath(folder) || ::chmod(QFile::encodeName(folder).constData(), kLocationDirMode) != 0) {
        const int err = errno;
        Qk::Core::logError(QStringLiteral("Failed to create path for HTTP server location file."));
        cannotWrite(folder, QString::fromLocal8Bit(std::strerror(err)));
        return;
    }

    const QString location = folder + QLatin1Char('/') + locationFileName();
    Qk::Core::logInfo(QStringLiteral("Publishing HTTP server location to %1.").arg(location));
    const QString key = Application::instance() ? Application::instance()->authorizationKey() : QString();
    const QByteArray content = QStringLiteral("http://127.0.0.1:%1\n%2").arg(m_server->serverPort()).arg(key).toUtf8();
    bool opened = false;
    QString error;
    if (!Tav::Core::Utils::writePrivateFile(location, content, kLocationFileMode, &opened, &error)) {
        Qk::Core::logError((opened ? QStringLiteral("Failed to write to HTTP server location file. (Reason: %1)")
                                   : QStringLiteral("Failed to open HTTP server location file. (Reason: %1)"))
                               .arg(error));
        cannotWrite(location, error);
        return;
    }

    const QString process = folder + QLatin1Char('/') + processFileName();
    Qk::Core::logInfo(QStringLiteral("Publishing process ID to %1.").arg(process));
    if (!Tav::Core::Utils::writePrivateFile(process, QByteArray::number(QCoreApplication::applicationPid()),
                                            kProcessFileMode, &opened, &error))
        Qk::Core::logError((opened ? QStringLiteral("Failed to write to process ID file. (Reason: %1)")
                                   : QStringLiteral("Failed to open process ID file. (Reason: %1)"))
                               .arg(error));
}

void HttpServer::unpublish() {
    const QString folder = locationDirectory();
    if (folder.isEmpty()) return;
    QFile::remove(folder + QLatin1Char('/') + locationFileName());
    QFile::remove(folder + QLatin1Char('/') + processFileName());
}

void HttpServer::close() {
    if (m_unpublishOnClose) unpublish();
    m_server->close();
}

QString HttpServer::locationDirectory() {
    Application* app = Application::instance();
    const QString root = app ? app->dataRoot() : Tav::Core::Utils::localAppDataPath();
    if (root.isEmpty()) return QString();
    return root + QStringLiteral("/var/run");
}

quint16 HttpServer::readPublishedPort() {
    const QString folder = locationDirectory();
    const QString path = folder.isEmpty() ? QString() : folder + QLatin1Char('/') + locationFileName();
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        Qk::Core::logDebug(QStringLiteral("HTTP server location file does not exist: %1").arg(path));
        return 0;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        Qk::Core::logError(
            QStringLiteral("Failed to open HTTP server location file. (Reason: %1)").arg(file.errorString()));
        return 0;
    }
    // Writers on other systems end the line with CR LF.
    QString line = QString::fromUtf8(file.readLine());
    while (line.endsWith(QLatin1Char('\n')) || line.endsWith(QLatin1Char('\r'))) line.chop(1);
    const QStringList parts = line.split(QLatin1Char(':'));
    if (parts.size() < 3) {
        Qk::Core::logError(QStringLiteral("HTTP server location file is not the expected format."));
        return 0;
    }
    bool ok = false;
    const quint16 port = parts.at(2).toUShort(&ok);
    if (!ok) return 0;
    Qk::Core::logTrace(QStringLiteral("Found existing port: %1").arg(port));
    return port;
}

bool HttpServer::isOtherInstanceRunning(int timeoutMs) {
    const quint16 port = readPublishedPort();
    if (port == 0) return false;
    QDeadlineTimer deadline(timeoutMs);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    if (!socket.waitForConnected(remainingMs(deadline))) {
        socket.abort();
        return false;
    }
    // The file may be left by a run that was killed, and its port taken by
    // any program since: only a listener that names itself as this program
    // is a running instance. The question carries nothing of the file.
    socket.write(QStringLiteral("GET %1 HTTP/1.1\r\nHost: 127.0.0.1:%2\r\nConnection: close\r\n\r\n")
                     .arg(QLatin1String(kProbePath))
                     .arg(port)
                     .toLatin1());
    const QByteArray answer = readProbeAnswer(socket, deadline);
    socket.abort();
    const bool ours = answersAsThisProgram(answer);
    if (!ours)
        Qk::Core::logInfo(
            QStringLiteral("Nothing of this program answers at the published port %1; starting anew.").arg(port));
    return ours;
}

}  // namespace Core

#include "moc_HttpServer.cpp"
