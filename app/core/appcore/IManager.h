// Core::IManager: an object with a start-up and a shutdown step whose order
// its owner decides.
#pragma once

#include <QtPlugin>

namespace Core {

class IManager {
public:
    virtual ~IManager() = default;
    virtual void initialize() = 0;
    virtual void shutdown() = 0;
};

}  // namespace Core

Q_DECLARE_INTERFACE(Core::IManager, "IManager")
