// The updater's test frame: the application frame with the TLS API stand-in
// trusted, an Ed25519 publisher key made for the test, the update document
// and the package with its signature served by the stand-in, and the
// updater's signals recorded on the main thread.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <functional>
#include <memory>
#include <string>

#include "ApiStub.h"
#include "CoreAppFixture.h"
#include "HttpClient.h"
#include "HttpSecurity.h"
#include "ServiceContainer.h"
#include "StrictHttp.h"
#include "Updater.h"

// An Ed25519 key pair of the test's own.
class TestPublisher {
public:
    TestPublisher() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free) {}
    std::string publicPem() const {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
        PEM_write_bio_PUBKEY(bio.get(), key_.get());
        char* data = nullptr;
        const long len = BIO_get_mem_data(bio.get(), &data);
        return std::string(data, static_cast<size_t>(len));
    }
    // Base64 of the signature of bytes.
    std::string sign(const std::string& bytes) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        unsigned char sig[64];
        size_t len = sizeof sig;
        EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
        EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        return QByteArray(reinterpret_cast<const char*>(sig), static_cast<int>(len)).toBase64().toStdString();
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

class UpdaterFixture : public AppFixture {
protected:
    static void SetUpTestSuite() { Tavela::Testing::registerStrictHttp(); }
    void SetUp() override {
        AppFixture::SetUp();
        Tavela::Http::HttpClient::setCaBundlePath(api.certFile());
        app->setReleaseVersion(QStringLiteral("3.1.5"));
        setSetting("UpdateServerEndpoint", QString::fromStdString(api.baseUrl() + "/a/doc.json"));
        setSetting("UpdatePlatformVersion", QStringLiteral("6.1"));
        updater.reset(new Core::Updater());
        updater->setPlatformName(QStringLiteral("win64"));
        updater->loadSettings();
        QObject::connect(updater.get(), &Core::Updater::versionsChecking, &receiver,
                         [this] { events.append("checking"); });
        QObject::connect(updater.get(), &Core::Updater::versionsReady, &receiver, [this] { events.append("ready"); });
        QObject::connect(updater.get(), &Core::Updater::failed, &receiver,
                         [this](const QString& text) { failures.append(text); });
        QObject::connect(updater.get(), &Core::Updater::downloadProgress, &receiver,
                         [this](int p) { progress.append(p); });
    }
    void TearDown() override {
        updater.reset();
        Core::Updater::setInstalledProducts(nullptr);
        Tavela::Http::HttpClient::setCaBundlePath("");
        AppFixture::TearDown();
    }

    void setSetting(const char* key, const QVariant& value) {
        Core::getSettings()->setValue(QString::fromLatin1(key), value);
    }

    // Processes events until the condition holds; false after a generous
    // bound (never a timing assertion: a slow machine only waits longer).
    static bool waitFor(const std::function<bool()>& done, int boundMs = 60000) {
        QElapsedTimer clock;
        clock.start();
        while (!done()) {
            if (clock.elapsed() > boundMs) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(2);
        }
        return true;
    }

    // Serves the document (one win64 entry of version 3.2.0 whose enclosure
    // is the link).
    void serveDocument(const std::string& link, const std::string& version = "3.2.0") {
        api.route("GET", "/a/doc.json", 200,
                  R"({"entries": [{"platform": {"os": "win64", "version": "6.1"}, "version": ")" + version +
                      R"(", "links": [{"rel": "alternate", "href": "notes.html"}, {"rel": "enclosure", "href": ")" +
                      link + R"("}]}]})",
                  {{"Content-Type", "application/json"}});
    }

    // Waits for the running operation to end and delivers its signals.
    void settle() {
        ASSERT_TRUE(waitFor([&] { return !updater->isBusy(); }));
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
    void check() {
        updater->checkUpdates(false);
        settle();
    }
    void download() {
        updater->startDownload();
        settle();
    }

    static std::string readFile(const QString& path) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return "<missing>";
        return f.readAll().toStdString();
    }

    Tavela::Testing::ApiStub api{true};
    std::unique_ptr<Core::Updater> updater;
    QObject receiver;
    QStringList events;
    QStringList failures;
    QList<int> progress;
};
