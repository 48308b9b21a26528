// The account checks the account manager runs on threads of their own:
//   Core::ServicesThread     service discovery: the cloud Files API (OAuth
//                            accounts on cloud Files hosts), the Node API's
//                            capability document, then the package server's
//                            discovery document and a credential test of its
//                            package-access service; one error text at the
//                            end, empty on success;
//   Core::StorageTestThread  the storage test: the capability document, then
//                            a listing of the root of the account's storage.
// installAccountChecks makes the manager's check factory build these two.
//
// The credential test of the package-access service carries the account's
// credentials only to the account's own origin (the shared credential-origin
// check); to any other address it runs without them and logs why.
//
// Thread rule: as for every account check: built and read on the main
// thread; the work runs on the check's thread and catches everything.
#pragma once

#include "AccountCheck.h"

namespace Core {

class ServicesThread : public AccountCheck {
    Q_OBJECT
public:
    // The failure code of the Node API step that ends discovery at once
    // (the transport's certificate-verification failure: nothing more is
    // asked of a host whose identity could not be checked). The request
    // functions report transport failures with code 0 today, so discovery
    // goes on to the package server for every failure they raise.
    static constexpr int kStopCode = 60;

    explicit ServicesThread(const QVariantMap& account, QObject* parent = nullptr);
    ~ServicesThread() override;

protected:
    void work() override;

    // The Node API capability query of the account; the copy's
    // "node_services" follows the result.
    NodeApiCaps queryCapabilities();
};

class StorageTestThread : public ServicesThread {
    Q_OBJECT
public:
    using ServicesThread::ServicesThread;
    ~StorageTestThread() override;

protected:
    void work() override;
};

// Installs the account manager's check factory for these two kinds.
void installAccountChecks();

}  // namespace Core
