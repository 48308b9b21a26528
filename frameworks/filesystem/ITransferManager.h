// The interface through which the library starts transfers and hears what
// became of them, without knowing which program hosts the transfer queue.
// The host registers its implementation in the service container as the
// single instance of this type; the lock manager looks it up when it first
// needs it.
//
// Thread rule: startTransfer may be called from any thread and returns at
// once; the events fire on the host's thread of choice.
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

    virtual ~ITransferManager() = default;
    virtual StartResult startTransfer(std::shared_ptr<Tavela::Node::V2::TransferSpecCollection> collection) = 0;

    Tavela::Foundation::Event<std::string> transferAddedEvent;
    Tavela::Foundation::Event<std::string> transferCompletedEvent;
    Tavela::Foundation::Event<std::string> transferRemovedEvent;
    Tavela::Foundation::Event<std::string> transferStartedEvent;
    Tavela::Foundation::Event<std::string, std::string> transferStatusChangedEvent;  // id, state name
    Tavela::Foundation::Event<std::string> transferStoppedEvent;
};

TAVELA_CLASS_NAME(ITransferManager)
