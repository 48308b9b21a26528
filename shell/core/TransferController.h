// The extension's transfer manager: every transfer that starts in the file
// manager goes through it. It has the request's transfer builder set the
// destination and obtain the servers' authorisation, asks before replacing
// names that exist at the destination, posts the request to the program and
// hands back a future that the program's transfer events on the event pipe
// settle (done: the transfer id; stopped or failed: AppError). Finished
// uploads and server-to-server transfers refresh the cached folders they
// changed and the open namespace windows.
//
// It also carries the copy to a local folder: a copy of remote items saves
// the download request in "copyhook.data" (mode 0600, with a nonce and an
// expiry, consumed by its first use); the shell's copy of the marker folder
// is refused and the saved download started into the pasted-on folder on a
// task of its own.
//
// Remote names become local paths only as plain names: a source whose last
// component is empty, "." or "..", or holds "\", is refused, and every
// destination must lie directly in the chosen folder.
//
// Thread rule: any thread may call. One mutex guards the pending promises,
// the program's replies and the copy-hook file; it is never held while the
// program is asked, while a builder or the file system works, while events
// fire or while a promise is settled. Events fire on the caller's thread (the
// pipe thread for the program's events). The copy-hook tasks run on threads
// the controller joins when it goes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ITransferManager.h"
#include "Ipc.h"
#include "Promise.h"
#include "TypeName.h"
#include "com_base.h"
#include "node/TransferSpec.h"

namespace Didez {

// Threads that run one task each and are all joined when the group goes.
// Each task's thread initialises COM for itself (apartment-threaded).
//
// Thread rule: any thread may add tasks; wait and the destructor must not be
// called from one of the group's tasks.
class TaskGroup {
public:
    TaskGroup() = default;
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;
    ~TaskGroup();

    void run(std::function<void()> task);
    // Waits until every task added so far has ended.
    void wait();

private:
    std::mutex m_mutex;
    std::vector<std::thread> m_threads;
};

class TransferController : public IpcListener, public ITransferManager {
public:
    using Collection = Tavela::Node::V2::TransferSpecCollection;
    using CollectionPtr = std::shared_ptr<Collection>;
    using WrapperPtr = std::shared_ptr<Tavela::Node::V2::TransferSpecWrapper>;

    static constexpr int kBuilderNotFound = 28690;
    static constexpr char kBuilderNotFoundText[] = "Transfer builder not found.";
    static constexpr int kInvalid = 22;
    // The shell's answers to its copy hook and its copy operation.
    static constexpr int kLetShellGoOn = 6;  // IDYES
    static constexpr int kSkipItem = 7;      // IDNO
    static constexpr UINT kShellCopy = 2;    // FO_COPY
    static constexpr char kCopyHookFileName[] = "copyhook.data";
    // How long a saved copy may wait for its paste.
    static constexpr int64_t kCopyHookLifetimeSeconds = 12 * 3600;

    struct Options {
        // The copy-hook file; "" means "<program data folder>/var/copyhook.data".
        std::string copyHookFile;
        // Seconds since 1970; empty means the system clock.
        std::function<int64_t()> clock;
    };

    // The local-API client from the service container (its error when none
    // is registered); the file system and its cache are taken when needed.
    TransferController();
    explicit TransferController(Options options);
    TransferController(const TransferController&) = delete;
    TransferController& operator=(const TransferController&) = delete;
    // Waits for the copy-hook tasks.
    ~TransferController() override;

    // The program's transfer events (the argument is the transfer id).
    void onAccountsChanged() override {}
    void onSettingsChanged() override {}
    void onTransferStarted(const std::string& id) override;
    void onTransferStopped(const std::string& id) override;
    void onTransferDone(const std::string& id) override;
    void onTransferFailed(const std::string& id) override;
    // A transfer may have ended while no pipe was connected: every one still
    // waited on is asked of the program, and those it says ended are
    // settled as their event would have settled them.
    void onPipeConnected() override;

    // Posts the request to the program and registers its completion: the id
    // of the reply's first spec ("" when the program did not answer), the
    // reply, the future. The local-API client's AppError passes through.
    StartResult startTransfer(CollectionPtr collection) override;
    // Asked of the program; a transfer it does not know is Gone, an answer
    // it cannot give leaves the transfer Active.
    Phase transferPhase(const std::string& id) override;
    // Through the program; one it no longer knows counts as removed.
    bool removeTransfer(const std::string& id) override;

    // The whole road of a transfer (see the file comment). destination is a
    // folder with "/" separators, "" to keep the request's destinations.
    // Declined replacement: empty id, no reply, a future failed with
    // AppError 0 "Transfer failed.". AppError for a request without specs or
    // Didez tags (the texts of validateRequest), 28690 when no builder
    // exists for its file system, unsafe names (22), and the builder's and
    // the program's errors.
    StartResult requestTransfer(CollectionPtr request, const std::string& destination);
    // AppError 22 "Null request", "Request contains no transfer specs",
    // "Transfer spec wrapper error", "Malformed transfer spec. Missing Didez
    // tags."; AppError 0 for the download of a shared-folder link from a
    // cached folder.
    void validateRequest(const CollectionPtr& request);
    // "Replace Files": true only for Yes.
    bool confirmReplace(HWND owner);
    // A download ("receive", not server-to-server) whose destination exists.
    bool hasExistingLocalItems(const CollectionPtr& request);
    // An upload ("send") whose destination folder holds a source's name. A
    // folder that is not cached is looked up through the file system.
    bool hasExistingRemoteItems(const CollectionPtr& request);
    // The reply's spec wrapper of that transfer id; null when none.
    WrapperPtr findTransferSpec(const std::string& id);

    // The shell's copy hook: 7 for a copy of the marker folder into a local
    // folder (the saved download is started there on a task), 6 otherwise.
    int copyCallback(HWND window, UINT operation, UINT flags, const WCHAR* source, DWORD sourceAttributes,
                     const WCHAR* destination, DWORD destinationAttributes);
    // Saves the download request of a copy (its JSON text).
    void saveCopyHookData(const std::string& request);
    // The request saved last, which it consumes; "" when there is none, it
    // is damaged or it has expired (logged).
    std::string loadCopyHookData();
    // Waits for the copy-hook tasks started so far.
    void waitCopyHookTasks() { m_copyHookTasks.wait(); }

    // The folder of the local copies of remote files.
    static std::string localCacheFolder();

private:
    using PromisePtr = std::shared_ptr<Tavela::Foundation::Promise<std::string>>;
    // How the program said a transfer ended (kept when it came first).
    struct Outcome {
        bool done = false;
        std::string error;
    };

    void runCopyHookTransfer(const std::string& folder, HWND window);
    std::string copyHookFile() const;
    int64_t now() const;
    // Settles the transfer's promise, or keeps the outcome for a start whose
    // reply has not come back yet.
    void settle(const std::string& id, const Outcome& outcome);
    void refreshFolder(const std::string& idPath);

    Options m_options;
    std::shared_ptr<class CoreApi> m_coreApi;

    std::mutex m_mutex;
    std::vector<CollectionPtr> m_replies;
    std::map<std::string, PromisePtr> m_pending;
    // The ids of m_pending whose promise no outcome has settled yet.
    std::set<std::string> m_waiting;
    std::map<std::string, Outcome> m_early;

    TaskGroup m_copyHookTasks;
};

}  // namespace Didez

TAVELA_CLASS_NAME(Didez::TransferController)
