// Core::HttpServer: the program's loopback HTTP server for other local
// processes. It owns one toolkit HTTP server, listens on 127.0.0.1, and
// publishes where: "http.uri" (base URL, line break, the per-run
// authorization key) and "process.pid" in the data root's "var/run", which
// it keeps private to the user. The same file lets a second start of the
// program find the first one. Requests whose Host header names anything but
// the bound loopback address are refused before any handler runs, so a web
// page served under another name cannot reach the API through DNS tricks.
//
// Thread rule: created, listened, published and closed on the main thread,
// where the toolkit server accepts and reads; handlers never call it.
#pragma once

#include <QObject>
#include <QString>

namespace Qk {
namespace Net {
namespace Http {
class HandlerFactory;
class HttpServer;
}  // namespace Http
}  // namespace Net
}  // namespace Qk

namespace Core {

class HttpServer : public QObject {
    Q_OBJECT
public:
    // The program uses the one instance; tests may make more.
    HttpServer();
    ~HttpServer() override;

    // The process-wide server, made on first call (main thread, no lock).
    static HttpServer* instance();
    // Deletes the instance; a later instance() makes a new one.
    static void destroyInstance();

    // Listens on 127.0.0.1 at port (0: the system picks one), then
    // publishes. A fixed port that is taken moves one up, at most to
    // 65535; any other failure ends the process with exit code 1.
    virtual void listen(quint16 port);
    // Takes the body cap, the idle time and the connection cap from the
    // settings (until then the toolkit's defaults hold: 16 MiB, 30 s, 256);
    // they apply to connections accepted afterwards.
    void applyLimitSettings();
    // The toolkit server keeps the first factory of a path and owns it.
    virtual bool registerHandler(const QString& path, Qk::Net::Http::HandlerFactory* factory);
    virtual void setUnpublishOnClose(bool on);
    virtual void setSameSessionOnly(bool on);
    // Writes both files; failures are logged and leave the server running.
    virtual void publish();
    // Removes both files; a missing one is no error.
    virtual void unpublish();
    // Unpublishes (unless told not to), then closes every connection and
    // the listening socket.
    virtual void close();

    bool unpublishOnClose() const { return m_unpublishOnClose; }
    // The bound port, 0 while not listening.
    quint16 serverPort() const;

    // The port in the published location file, 0 when there is none.
    static quint16 readPublishedPort();
    // Whether this program listens at the published port: a listener there
    // must answer the version question with this program's product name
    // within the time-out. Any other listener (a program that took the port
    // of a run that was killed) or none answers false.
    static bool isOtherInstanceRunning(int timeoutMs = kProbeTimeoutMs);
    // The data root followed by "/var/run"; empty when there is no data root
    // (never the system's own "/var/run").
    static QString locationDirectory();
    static QString locationFileName() { return QStringLiteral("http.uri"); }
    static QString processFileName() { return QStringLiteral("process.pid"); }

    static constexpr int kProbeTimeoutMs = 5000;
    static constexpr quint16 kHighestPort = 65535;

private:
    Qk::Net::Http::HttpServer* m_server;
    bool m_unpublishOnClose = true;
};

// Whether a Host header value names the loopback listener at port:
// "127.0.0.1:<port>" or "localhost:<port>" (name in any case).
bool isLoopbackHost(const QString& host, quint16 port);

}  // namespace Core
