// The transfers paths of the local API: Core::Transfers4HttpHandler under
// "/v4/transfers" and Core::Transfers5HttpHandler under "/v5/transfers".
// Both take POST only and dispatch on the rest of the path:
//   "/start"          a body of transfer specs becomes transfers in the
//                     application's transfer manager (all of them, or none
//                     when a spec is refused);
//   "/stop/<id>", "/resume/<id>", "/modify/<id>", "/remove/<id>",
//   "/info/<id>"      act on one transfer of the manager;
//   "/activity"       the polled state of one application's transfers.
// Keys: the start reads the per-run key from its body; the other operations
// take it from the body or from "Authorization: Bearer"; the activity query
// needs none, answers no secret and is the only answer any web page may read.
//
// The start body's validation (TransferRequest.cpp) turns each spec into a
// transfer's properties and keeps, with every transfer, the request it came
// from without its secrets (the input record, property "input"). The
// activity query lives in TransferActivity.cpp.
//
// Thread rule: one handler object per request, made and used on the main
// thread, where the transfer manager lives. start may also be called
// directly, on the main thread, on a handler that is attached to no
// connection: its answer then reaches nobody, and answerStatus and
// answerMessage tell the caller how it ended.
#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

#include "HttpHandler.h"
#include "Transfer.h"
#include "qk/QkHttpHandler.h"

namespace Core {

class Transfers4HttpHandler : public HttpHandler {
    Q_OBJECT
public:
    explicit Transfers4HttpHandler(QObject* parent = nullptr);
    ~Transfers4HttpHandler() override;

    // A copy of a request without its secrets; with removePaths also
    // without "paths", at the top and inside its "transfer_spec".
    virtual QVariantMap redactRequest(const QVariantMap& map, bool removePaths);

    // Makes and adds the transfers of a start body. With a transferId the
    // first transfer carries that id (its input record included) and every
    // further one a fresh id of its own. True when every transfer was added.
    // Answering a connection, the transfers are added a few dozen per turn
    // of the event loop and the answer follows the last one; true then
    // says only that the body was accepted.
    virtual bool start(QString requestString, QString transferId);
    virtual bool stop(QString id);
    virtual bool resume(QString id, QString requestString);
    virtual bool modify(QString id, QString requestString);
    virtual bool remove(QString id);
    virtual bool activity(QString requestString);
    virtual bool info(QString id);

    // One transfer per element of "transfer_specs", in order. On a refusal
    // *status and *message are set, and the list holds the transfers made
    // before it, which the caller drops.
    virtual QList<STransfer> parseTransferSpecs(const QVariantMap& body, quint16* status, QString* message);
    // Null on a refusal (*status 406 and *message).
    virtual STransfer validateTransferSpec(const QVariantMap& spec, QVariantMap* properties, quint16* status,
                                           QString* message);
    // The rate keys of a spec or of a modify body; false on a refusal.
    virtual bool validateRates(QVariantMap source, QVariantMap* properties, quint16* status, QString* message);
    virtual bool validateConnectSettings(const QVariantMap& settings, QVariantMap* properties, quint16* status,
                                         QString* message);
    // The activity query's name for a transfer state ("" for "removed" and
    // any state it does not know).
    virtual QString statusName(const QString& state);

    // A rate in Kbps under key (a number of 0 to kMaxKbps) stored in bits
    // per second under propertyKey. False with *ok true when the key is
    // absent; false with *ok false and *message when it is refused.
    bool validateAndMapKbpsRate(const QString& key, const QVariantMap& source, const QString& propertyKey,
                                QVariantMap* properties, bool* ok, QString* message, bool log);

    // How the last answer of this handler ended: its status (0 before any)
    // and its message ("" for a success).
    quint16 answerStatus() const { return m_answerStatus; }
    QString answerMessage() const { return m_answerMessage; }

    void sendJson(QVariantMap data, quint16 status, const QString& userMessage = QString(), bool log = true) override;

    QString transferSpecKey() const { return m_transferSpecKey; }

    static constexpr quint64 kMaxKbps = 100000000000ULL;

public slots:
    void processPath(QString method, QString path, QString requestString) override;

protected:
    Route route(const QString& method, const QString& path) const override;

    QString m_transferSpecKey;

private:
    // The transfer behind a known id; answers 404 (unknown id) or 500 (a
    // known id without a transfer, which is then removed) and returns null.
    STransfer lookUp(const QString& id, const QString& nullMessage);

    quint16 m_answerStatus = 0;
    QString m_answerMessage;
    // The id the first transfer of a start takes ("" for a fresh one).
    QString m_requestTransferId;
};

class Transfers5HttpHandler : public Transfers4HttpHandler {
    Q_OBJECT
public:
    explicit Transfers5HttpHandler(QObject* parent = nullptr);

    // The base's keys, then "transfer_mode" and "node_id".
    bool validateConnectSettings(const QVariantMap& settings, QVariantMap* properties, quint16* status,
                                 QString* message) override;
};

class Transfers4HttpHandlerFactory : public Qk::Net::Http::HandlerFactory {
    Q_OBJECT
public:
    using Qk::Net::Http::HandlerFactory::HandlerFactory;
    Qk::Net::Http::IHandler* create() override;
};

class Transfers5HttpHandlerFactory : public Qk::Net::Http::HandlerFactory {
    Q_OBJECT
public:
    using Qk::Net::Http::HandlerFactory::HandlerFactory;
    Qk::Net::Http::IHandler* create() override;
};

}  // namespace Core
