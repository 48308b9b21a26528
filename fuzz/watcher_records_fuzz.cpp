// The texts the file-watch client reads back from the daemon's store: a
// subscription record, a daemon configuration, a node's lifetime and
// payload, and a journal event. The first byte picks the kind, the rest is
// the stored text. Every text is either read, and then written and read
// again to the same record, or refused with a Tavela::Exception; a lifetime
// and payload stored in a small in-memory watch tree are walked the same way.
#include <cstdint>
#include <memory>
#include <string>

#include "common/persistence/Persistence.h"
#include "common/persistence/inmemory/InmemoryPersistence.h"
#include "fuzz_support.h"
#include "persistence/Daemon.h"
#include "structure/WatchTree.h"
#include "structure/persistence/Serialized.h"

namespace {

using namespace Tavela::Watcher;

template <class Record>
void RoundTrip(const std::string& text) {
    Record record = Record::FromJson(Tavela::Json::Object(text));
    std::string written = record.ToJson().ToString();
    FUZZ_CHECK(Record::FromJson(Tavela::Json::Object(written)).ToJson().ToString() == written);
}

// A root whose meta fields hold the text, walked as the transitions do.
void Walk(const std::string& text, bool asLifetime) {
    InmemoryPersistence::Purge();
    std::unique_ptr<PersistenceFactory> factory(tv_watch_persistence("wtd:fuzz", "type:inmemory"));
    std::unique_ptr<PersistenceContext> context(factory->CreateContext());
    context->List(":root").Append("1");
    PersistenceMap& meta = context->Map(":meta:1");
    meta.Set("exists", "");
    meta.Set("origin", "root");
    meta.Set("is_root", "");
    meta.Set("lifetime", asLifetime ? text : "{\"from\":0,\"to\":-1}");
    meta.Set("payload", asLifetime ? "{}" : text);
    meta.Set("successor", "1");
    meta.Set("predecessor", "1");
    context->Commit();
    Structure::WatchTree tree(Structure::Persistence::Serialized::Open("fuzz", "type:inmemory"));
    Structure::Accessor accessor(&tree);
    for (int32_t version : {-1, 0, 3}) {
        try {
            std::string found = Structure::tv_watch_tree_identifier(accessor, "1", version);
            FUZZ_CHECK(found == "1");
        } catch (const Tavela::Exception& e) {
            FUZZ_CHECK(e.Code() != 0);
        }
    }
    try {
        Structure::Stat stat = Structure::tv_watch_tree_stat(accessor, "1");
        FUZZ_CHECK(Structure::tv_watch_tree_is_directory(stat));
    } catch (const Tavela::Exception& e) {
        FUZZ_CHECK(e.Code() != 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tvfuzz::quietLog();
    if (size == 0) return 0;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        switch (data[0] % 5) {
        case 0: RoundTrip<Persistence::Subscription>(text); break;
        case 1: RoundTrip<Persistence::Daemon>(text); break;
        case 2: RoundTrip<Structure::Journal::Event>(text); break;
        case 3: Walk(text, true); break;
        default: Walk(text, false); break;
        }
    } catch (const Tavela::Exception& e) {
        FUZZ_CHECK(e.Code() != 0);
    }
    return 0;
}
