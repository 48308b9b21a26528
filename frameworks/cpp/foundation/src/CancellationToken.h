// A flag shared between the code that runs a task and the code that may ask
// it to stop; false when made. Held through std::shared_ptr by both sides.
#pragma once

#include <atomic>

namespace Tavela {
namespace Foundation {

class CancellationToken {
public:
    void cancel() { m_cancelled.store(true); }
    bool isCancelled() const { return m_cancelled.load(); }

private:
    std::atomic<bool> m_cancelled{false};
};

}  // namespace Foundation
}  // namespace Tavela
