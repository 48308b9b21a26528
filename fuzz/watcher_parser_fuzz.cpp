// The file-watch client's parser on any received text: a whole message, a
// part of a long one, or anything else. Every input must either be taken or
// be refused with a Tavela::Exception; messages it queues are dispatched by
// a communicator whose transport sends nothing.
#include <cstdint>
#include <string>

#include "common/Communicator.h"
#include "fuzz_support.h"

namespace {

class NullCommunicator : public Tavela::Watcher::Communicator {
public:
    ~NullCommunicator() override { StopThreads(); }
    void Send(const Tavela::Watcher::Message::Address&, const std::string&) override {}
    void Print(std::ostream&) override {}
    void Register(const Tavela::Watcher::Message::Address&) override {}
    void Deregister(const Tavela::Watcher::Message::Address&) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvfuzz::quietLog();
    // One communicator for the whole run: its threads start once.
    static NullCommunicator* communicator = new NullCommunicator();
    std::string text(reinterpret_cast<const char*>(data), size);
    try {
        communicator->GetDecoupler().GetParser().Handle(text);
    } catch (const Tavela::Exception& e) {
        FUZZ_CHECK(e.Code() != 0);
    }
    return 0;
}
