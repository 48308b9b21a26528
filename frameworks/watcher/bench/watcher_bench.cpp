// Messages through two KVStoreCommunicators (one sends, one listens) on a
// KEY and on a CHANNEL link, beside the same texts sent raw with hiredis
// (RPUSH/BLPOP and PUBLISH/SUBSCRIBE) on the same redis-server. Figures:
// messages per second for a burst, and p50/p99 one-way latency with one
// message in flight. Built, not run by ctest:  watcher_bench [burst] [rounds]
#include <hiredis/hiredis.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KvServer.h"
#include "common/KVStoreCommunicator.h"
#include "tvplatform/tv_log.h"

using namespace Tavela::Watcher;
using Clock = std::chrono::steady_clock;
using Link = Message::Address::Link;
using Address = Message::Address;

namespace {

struct Figures {
    double perSecond = 0;
    double p50 = 0;  // microseconds
    double p99 = 0;
};

// Counts arrivals and wakes the sender at each one.
class Arrivals {
public:
    void Arrived() {
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_count;
        m_changed.notify_all();
    }
    bool WaitFor(size_t n) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_count >= n; });
    }
    void Reset() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_count = 0;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    size_t m_count = 0;
};

// Sends n texts with send(i) and waits for them; then `rounds` single
// round trips for the latency.
template <class Send>
Figures Measure(Arrivals& arrivals, size_t burst, size_t rounds, Send send) {
    Figures f;
    arrivals.Reset();
    auto start = Clock::now();
    for (size_t i = 0; i < burst; ++i) send();
    if (!arrivals.WaitFor(burst)) return f;
    f.perSecond = burst / std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> latencies;
    for (size_t i = 0; i < rounds; ++i) {
        arrivals.Reset();
        auto t0 = Clock::now();
        send();
        if (!arrivals.WaitFor(1)) return f;
        latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::sort(latencies.begin(), latencies.end());
    f.p50 = latencies[latencies.size() / 2];
    f.p99 = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    return f;
}

class Counter : public Communicator::Listener {
public:
    explicit Counter(Arrivals& arrivals) : m_arrivals(arrivals) {}
    void OnMessage(const Message&) override { m_arrivals.Arrived(); }

private:
    Arrivals& m_arrivals;
};

Figures Ours(const std::string& spec, Link::Type_t type, const Message& message, size_t burst, size_t rounds) {
    KVStoreCommunicator receiver(spec), sender(spec);
    Arrivals arrivals;
    Counter counter(arrivals);
    receiver.AddListener(&counter, message.destination);
    Figures f = Measure(arrivals, burst, rounds, [&] { sender.SendMessage(message); });
    receiver.RemoveListener(&counter);
    (void)type;
    return f;
}

Figures Raw(int port, Link::Type_t type, const std::string& name, const std::string& text, size_t burst,
            size_t rounds) {
    redisContext* out = redisConnect("127.0.0.1", port);
    redisContext* in = redisConnect("127.0.0.1", port);
    if (!out || out->err || !in || in->err) return Figures();
    Arrivals arrivals;
    std::atomic<bool> stop{false};
    std::atomic<bool> ready{false};
    std::thread reader([&] {
        if (type == Link::CHANNEL) {
            redisReply* r = static_cast<redisReply*>(redisCommand(in, "SUBSCRIBE %s", name.c_str()));
            if (r) freeReplyObject(r);
            ready = true;
            timeval tv{1, 0};
            redisSetTimeout(in, tv);
            while (!stop) {
                void* got = nullptr;
                if (redisGetReply(in, &got) != REDIS_OK) break;
                freeReplyObject(got);
                arrivals.Arrived();
            }
        } else {
            ready = true;
            while (!stop) {
                redisReply* r = static_cast<redisReply*>(redisCommand(in, "BLPOP %s 1", name.c_str()));
                if (!r) break;
                if (r->type == REDIS_REPLY_ARRAY) arrivals.Arrived();
                freeReplyObject(r);
            }
        }
    });
    while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const char* verb = type == Link::CHANNEL ? "PUBLISH" : "RPUSH";
    Figures f = Measure(arrivals, burst, rounds, [&] {
        redisReply* r =
            static_cast<redisReply*>(redisCommand(out, "%s %s %b", verb, name.c_str(), text.data(), text.size()));
        if (r) freeReplyObject(r);
    });
    stop = true;
    // A channel reader ends with its read time-out, a list reader with its pop's.
    reader.join();
    redisFree(in);
    redisFree(out);
    return f;
}

Message OfSize(const Address& to, size_t size) {
    auto make = [&](size_t n) {
        Tavela::Json::Object payload;
        payload.SetString("x", std::string(n, 'a'));
        return Message(to, Address(Link(Link::KEY, "bench:back"), "b"),
                       Message::Content(Message::Content::JSON, payload));
    };
    size_t base = make(0).ToJson().ToString().size();
    return make(size > base ? size - base : 0);
}

}  // namespace

int main(int argc, char** argv) {
    size_t burst = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 2000;
    size_t rounds = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 300;
    tv_log_set_enabled(0);
    KvServer server;
    if (!server.Start()) {
        std::fprintf(stderr, "redis-server did not start\n");
        return 1;
    }
    std::printf("%-8s %-7s %-10s %12s %10s %10s\n", "link", "size", "who", "msg/s", "p50 us", "p99 us");
    for (Link::Type_t type : {Link::KEY, Link::CHANNEL}) {
        for (size_t size : {200u, 10240u}) {
            std::string name = std::string("bench:") + (type == Link::KEY ? "key" : "channel");
            Message message = OfSize(Address(Link(type, name), ""), size);
            std::string text = message.ToJson().ToString();
            Figures raw = Raw(server.Port(), type, name, text, burst, rounds);
            Figures ours = Ours(server.Spec(), type, message, burst, rounds);
            const char* link = type == Link::KEY ? "KEY" : "CHANNEL";
            std::printf("%-8s %-7zu %-10s %12.0f %10.0f %10.0f\n", link, text.size(), "raw", raw.perSecond, raw.p50,
                        raw.p99);
            std::printf("%-8s %-7zu %-10s %12.0f %10.0f %10.0f   (ratio msg/s %.2f)\n", link, text.size(), "ours",
                        ours.perSecond, ours.p50, ours.p99, raw.perSecond > 0 ? ours.perSecond / raw.perSecond : 0);
        }
    }
    return 0;
}
