// Core::CrateoTransfer: the download of one package of a package-exchange
// server. Its record is a Core::CrateoTransferProperties whose package map
// names the package (title, sources); before the transfer program starts it
// asks the server, through a token loader, for the package's transfer token,
// and it gives each package a folder of its own below the download folder,
// named uniquely among the folders already there. Everything else (queue,
// program, retries, persistence) is the plain transfer's.
//
// The token reaches the transfer program only through its environment and
// is kept in the record's secret "token" field; package URLs are masked
// wherever they are logged.
//
// The transfer manager rebuilds stored rows of the types "crateo" and
// "files_package" through the factories registerPackageTransferTypes
// installs; the package-inbox manager installs them when it is made, and
// start-up calls it before the transfer manager loads.
//
// Thread rule: main thread, like every transfer. createPackageFolder and
// nextFreeFolderName may run on any thread: the naming and creation of a
// package folder is serialised process-wide by a mutex of its own.
#pragma once

#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

#include "Transfer.h"
#include "model/PackageTransferProperties.h"

namespace Qk {
namespace Syndication {
class TokenLoader;
}  // namespace Syndication
}  // namespace Qk

namespace Core {

class CrateoTransfer : public Transfer {
    Q_OBJECT
public:
    // The highest number nextFreeFolderName tries.
    static constexpr int kMaxFolderNumber = 999999;

    explicit CrateoTransfer(const QVariantMap& values, QObject* parent = nullptr);
    explicit CrateoTransfer(std::shared_ptr<CrateoTransferProperties> properties, QObject* parent = nullptr);
    ~CrateoTransfer() override;

    QString displayName() override;
    QString localPath() const override;
    // The record as a package record; Core::InternalException when it is of
    // another class.
    virtual std::shared_ptr<CrateoTransferProperties> crateoProperties() const;
    // The package map's value under that key; invalid when absent.
    QVariant packageValue(const QString& key) const;
    bool isLoadingToken() const { return m_loading; }
    Qk::Syndication::TokenLoader* tokenLoader() const;

    // Makes a package's folder unique: a missing folder is created and
    // kept; an existing one is kept when the download has started before;
    // otherwise a new folder is chosen (a title ending in "(n)" keeps its
    // number and gets " (2)" added) and created exclusively, so a name that
    // appeared meanwhile moves on to the next free one.
    static QString createPackageFolder(const QString& folder, const QString& title, bool hasStarted);
    // path with a trailing " (n)" removed and " (2)", " (3)", ... added: the
    // first that is no folder yet; the last number's name when all are.
    static QString nextFreeFolderName(const QString& path);

    // The highest number nextFreeFolderName tries (kMaxFolderNumber unless a
    // test lowers it; 0 or less restores it).
    static void setFolderNumberLimit(int limit);
    static int folderNumberLimit();

    // Called after a package folder was created (the shell integration
    // refreshes its inbox links); empty: nothing is called.
    static void setFolderCreatedHook(std::function<void()> hook);

public slots:
    void start() override;
    void stop() override;

protected slots:
    void onTokenLoaded(const QString& token) override;
    void onTokenError(const QString& errorMessage) override;

protected:
    void loadToken() override;
    void transfer(const QString& token) override;
    // transfer's steps, with the class's name in the log lines.
    void preparePackageTransfer(const QString& token, const char* label);
    // Removes the loader's connections; with abort, drops its pending answer.
    void releaseLoader(bool abort);

    QPointer<Qk::Syndication::TokenLoader> m_tokenLoader;
    bool m_loading = false;

private:
    void createTokenLoader();
};

// Installs the transfer manager's factories of "crateo" and "files_package"
// rows (calling it again changes nothing).
void registerPackageTransferTypes();

}  // namespace Core
