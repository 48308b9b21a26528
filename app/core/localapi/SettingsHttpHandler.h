// Core::SettingsHttpHandler serves "/v5/settings" of the local API: GET
// answers the settings other processes need (logging level, transfer queue,
// bandwidth limits, both proxies, launch at log-on, the trusted-host
// profiles with the certificates accepted per host, the web origins allowed
// to call the API, the SSH host keys the sync sessions pinned, "host:port"
// to fingerprint, under "sync.hostKeys"); POST changes the six that other
// processes may change ("security.hostProfiles",
// "security.hostCertificates": host to the SHA-256 of its accepted
// certificate, "" forgetting it, "downloads.defaultDir",
// "downloads.promptForDir", "api.allowedOrigins": a list of origins exactly
// as a browser sends them, replacing the list, "sync.hostKeys": "host:port"
// to "", forgetting that pin so the next login pins the key it sees). The
// path below the prefix is not looked at; any other method answers 404.
//
// Every request needs the per-run key, and no answer is readable by other
// web origins. The two proxy passwords are never answered: their keys say
// only whether a password is set. A POST is all or nothing: when any key is
// refused nothing is applied and the 400 lists every error; otherwise all
// is applied and the settings are stored.
//
// Thread rule: main thread; the settings store is changed there.
#pragma once

#include <QString>
#include <QVariantMap>

#include "HttpHandler.h"

namespace Core {

class SettingsHttpHandler : public HttpHandler {
    Q_OBJECT
public:
    explicit SettingsHttpHandler(QObject* parent = nullptr);
    ~SettingsHttpHandler() override;

public slots:
    void processPath(QString method, QString path, QString requestString) override;

protected:
    Route route(const QString& method, const QString& path) const override;

private:
    QVariantMap currentSettings();
    void getSettings();
    void applySettings(const QVariantMap& request);
};

class SettingsHttpHandlerFactory : public Qk::Net::Http::HandlerFactory {
    Q_OBJECT
public:
    using Qk::Net::Http::HandlerFactory::HandlerFactory;
    Qk::Net::Http::IHandler* create() override;
};

}  // namespace Core
