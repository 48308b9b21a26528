// Core::Pubsub: the local message exchange "TAVELA_DRIVE" between the
// program and other programs of the same user. A connected program sends
// messages; each goes to the one registered Core::Publisher, and its answer
// returns on the same connection as a "RESPONSE" with the message's id. The
// program publishes messages to every connected program.
//
// The name maps to a socket file in the per-user 0700 folder (platform's
// plat_localsock_path), for the server and every client; the server also
// drops a client whose peer credentials name another user.
//
// Frames, both ways: a 16-bit big-endian byte count, then the message's
// JSON text as Qt's data stream writes a string (version Qt_5_0: a 32-bit
// byte length and UTF-16 big-endian), so a text has at most 32765 UTF-16
// units. A longer message is refused with a log line, never wrapped; a frame
// split across reads is completed from later reads.
//
// Each connection is served by a Core::PubsubWorker thread, which owns the
// connection's only socket object and reads and writes on its events.
//
// Thread rule: Core::Pubsub lives on the main thread (its own thread is never
// started): server, slots, publish and the publisher's handler run there.
// The worker list is guarded by the Pubsub's mutex, each send queue by its
// worker's; publish takes the list's mutex, then each worker's, never the
// other way round.
#pragma once

#include <QByteArray>
#include <QLocalServer>
#include <QMutex>
#include <QString>
#include <QThread>

#include <atomic>
#include <deque>
#include <memory>
#include <vector>

#include "PubsubMessage.h"
#include "TypeName.h"

namespace Core {

class PubsubWorker : public QThread {
    Q_OBJECT
public:
    // The largest text that fits a frame's 16-bit count.
    static constexpr int kMaxTextUnits = 32765;

    enum class FrameRead {
        Complete,    // *text holds the frame's text, which left the buffer
        Incomplete,  // wait for more bytes; the buffer is untouched
        Malformed,   // the frame's inner length disagrees with its count; it left the buffer
    };

    // Takes over the connected descriptor (closed when the worker ends).
    explicit PubsubWorker(qintptr descriptor, QObject* parent = nullptr);
    // Finishes and waits for the thread.
    ~PubsubWorker() override;

    // The frame of a text; empty when the text does not fit.
    static QByteArray buildFrame(const QString& text);
    // The first frame of buffer, by the same rules.
    static FrameRead takeFrame(QByteArray& buffer, QString* text);

    // Appends the message to the send queue; false (with a log line) when
    // its text is empty or too long for a frame. Any thread.
    bool enqueueMessage(std::shared_ptr<PubsubMessage> message);
    // Ends the worker's loop; the thread leaves soon after. Any thread.
    void finish();
    bool isDone() const { return m_finished.load(); }
    int queuedMessages();

signals:
    // A complete frame's text arrived.
    void newMessage(QString msg);
    // The connection is over (closed by the peer, or finished).
    void connectionClosed();
    // Internal: the send queue has something new (received on the worker's thread).
    void pumpRequested();

protected:
    void run() override;

private:
    struct Outgoing {
        std::shared_ptr<PubsubMessage> message;
        QByteArray frame;
    };
    void sendQueued(class QLocalSocket& socket);

    const qintptr m_descriptor;
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_ran{false};  // run() took over the descriptor
    QMutex m_mutex;                  // guards m_queue and m_pump
    std::deque<Outgoing> m_queue;
    QObject* m_pump = nullptr;  // lives on the worker's thread while it runs
};

class Pubsub : public QThread {
    Q_OBJECT
public:
    static const char* const kName;  // "TAVELA_DRIVE"

    explicit Pubsub(QObject* parent = nullptr);
    // Stops listening, finishes every worker and waits for them.
    ~Pubsub() override;

    // Listens under the name (its socket file in the per-user folder) and
    // keeps the publisher (not owned); false with an ERROR line when the
    // name cannot be served. A stale socket file is replaced, a live
    // server's is left alone.
    bool registerPublisher(const QString& name, Publisher* publisher);
    // Appends the message to every connected client's send queue.
    void publish(std::shared_ptr<PubsubMessage> message);

    // The socket file being listened on; empty while not listening.
    QString socketPath() const;
    int clientCount();

public slots:
    void onNewClient(quintptr descriptor);
    void onClientDisconnect();
    void onNewClientMessage(QString msg);

private:
    class Server;
    Server* m_server;
    QMutex m_mutex;  // guards m_workers
    std::vector<std::shared_ptr<PubsubWorker>> m_workers;
    Publisher* m_publisher = nullptr;
};

}  // namespace Core

// The program keeps its server in the service container.
TAVELA_CLASS_NAME(Core::Pubsub)
