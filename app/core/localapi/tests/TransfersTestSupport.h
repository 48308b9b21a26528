// What the transfers handlers' tests share: the application frame with the
// transfer manager of the process on its real data file (its queue starts
// nothing unless a test raises the limit), handlers used without a
// connection with what they emit recorded, and small JSON helpers.
#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

#include "CoreAppFixture.h"
#include "QVariantJson.h"
#include "Settings.h"
#include "TransferManager.h"
#include "Transfers4HttpHandler.h"

namespace transferstest {

// The JSON text of a value, as the answers write it.
inline QString jsonOf(const QVariant& value) { return QString::fromUtf8(qvariant_json_serialize(value)); }

inline QVariantMap mapOf(const char* json) { return qvariant_json_parse(QString::fromUtf8(json)).toMap(); }

// Every key name found in a JSON tree, at any depth.
inline void collectKeys(const QVariant& value, QStringList* keys) {
    if (value.type() == QVariant::Map) {
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            keys->append(it.key());
            collectKeys(it.value(), keys);
        }
    } else if (value.type() == QVariant::List) {
        for (const QVariant& item : value.toList()) collectKeys(item, keys);
    }
}

// The last answer a handler sent, without a connection behind it.
struct Sent {
    int responses = 0;
    int status = 0;
    QString body;
    QList<QPair<QString, QString>> headers;

    void watch(Core::HttpHandler* handler) {
        QObject::connect(handler, &Qk::Net::Http::IHandler::sendHeader, handler, [this](QString field, QString value) {
            headers.append({field, value});
        });
        QObject::connect(handler, &Qk::Net::Http::IHandler::sendResponse, handler,
                         [this](quint16 code, QByteArray text) {
                             ++responses;
                             status = code;
                             body = QString::fromUtf8(text);
                         });
    }
    QVariantMap map() const { return qvariant_json_parse(body).toMap(); }
    QString userMessage() const { return map().value("error").toMap().value("user_message").toString(); }
};

class TransfersFixture : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        Core::getSettings();
        Core::Settings::setDownloadsPromptForDir(false);
        manager = Core::getTransferManager();
        manager->setMaxConcurrent(0);
    }
    void TearDown() override {
        manager.reset();
        AppFixture::TearDown();
    }

    // A handler of the given version with its answers recorded in sent.
    std::unique_ptr<Core::Transfers4HttpHandler> handler(int version = 5) {
        std::unique_ptr<Core::Transfers4HttpHandler> h(version == 4 ? new Core::Transfers4HttpHandler()
                                                                    : new Core::Transfers5HttpHandler());
        sent = Sent();
        sent.watch(h.get());
        return h;
    }

    // A spec the manager admits: an upload to a named host with a user and
    // a password.
    static QVariantMap validSpec(const QVariantMap& more = {}) {
        QVariantMap spec{{"paths", QVariantList{QVariantMap{{"source", "/data/a.txt"}}}},
                         {"direction", "send"},
                         {"remote_host", "files.example.test"},
                         {"remote_user", "bob"},
                         {"remote_password", "pw-1"},
                         {"destination_root", "/inbox"}};
        for (auto it = more.begin(); it != more.end(); ++it) spec.insert(it.key(), it.value());
        return spec;
    }
    static QVariantMap element(const QVariantMap& spec, const QVariantMap& settings = {}) {
        QVariantMap e{{"transfer_spec", spec}};
        if (!settings.isEmpty()) e.insert("tavela_connect_settings", settings);
        return e;
    }
    // A start body with the application's key.
    QString startBody(const QVariantList& elements) const {
        QVariantMap body{{"authorization_key", app->authorizationKey()}, {"transfer_specs", elements}};
        return jsonOf(body);
    }
    int transferCount() const { return manager->count(); }

    QSharedPointer<Core::TransferManager> manager;
    Sent sent;
};

}  // namespace transferstest
