// The interface through which the library starts transfers, hears what
// became of them, asks what a transfer may still do and removes one,
// without knowing which program hosts the transfer queue.
// The host registers its implementation in the service container as the
// single instance of this type; the lock manager looks it up when it first
// needs it.
//
// Thread rule: startTransfer, transferPhase and removeTransfer may be
// called from any thread (startTransfer returns at once); the events fire
// on the host's thread of choice.
#pragma once

#include <memory>
#include <string>

#include "Event.h"
#include "Future.h"
#include "TypeName.h"
#include "node/TransferSpec.h"

class ITransferManager {
public:
    struct StartResult {
        std::string id;  // the id under which the transfer is tracked
        std::shared_ptr<Tavela::Node::V2::TransferSpecCollection> request;  // left empty by the host
        // The transfer id when the transfer finishes, or its error.
        Tavela::Foundation::Future<std::string> future;
    };

    // What a transfer may still do, as the host knows it now.
    enum class Phase {
        Gone,      // unknown to the host, or removed: it never runs again
        Active,    // queued, running, stopping, or failed with a retry on its way: it may still write
        Halted,    // stopped, or failed with no retry coming: it runs again only when resumed
        Finished,  // ended with every file sent or received
    };

    virtual ~ITransferManager() = default;
    virtual StartResult startTransfer(std::shared_ptr<Tavela::Node::V2::TransferSpecCollection> collection) = 0;
    // A host that cannot tell answers Active: a transfer that can still
    // write is never taken for one that ended.
    virtual Phase transferPhase(const std::string& id) {
        (void)id;
        return Phase::Active;
    }
    // Removes the transfer so that it can never run again, and returns once
    // it no longer runs; false when the host could not.
    virtual bool removeTransfer(const std::string& id) {
        (void)id;
        return false;
    }

    Tavela::Foundation::Event<std::string> transferAddedEvent;
    Tavela::Foundation::Event<std::string> transferCompletedEvent;
    Tavela::Foundation::Event<std::string> transferRemovedEvent;
    Tavela::Foundation::Event<std::string> transferStartedEvent;
    Tavela::Foundation::Event<std::string, std::string> transferStatusChangedEvent;  // id, state name
    Tavela::Foundation::Event<std::string> transferStoppedEvent;
};

TAVELA_CLASS_NAME(ITransferManager)
