// The peer's content response payloads: the decoder reads only inside the payload,
// yields a bounded number of items, and every item it yields encodes to
// bytes that decode to the same item (own and peer values swapped).
#include "sync_peer_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return syncfuzz::Run_decoder(SMSG_RESP_CONT, &Sync_rpc::Extract_resp_cont, data, size);
}
