// Sessions, the client's handlers and the request protocol against the
// watch-daemon stand-in on a real redis-server.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "KvServer.h"
#include "LogCapture.h"
#include "WatchDaemon.h"
#include "common/Request.h"
#include "common/Utils.h"

using namespace Tavela::Watcher;
using Tavela::Json::Object;
using Tavela::Testing::WatchDaemon;
using Link = Message::Address::Link;
using Address = Message::Address;

namespace {

constexpr int kRequestWaitMs = 20000;
const tv_timeval kLong{10, 0};

// Sees the session messages of a client; the stand-in's marker tells that
// everything it sent before has been delivered.
class Probe : public Session::Listener {
public:
    void OnJobResponse(const Message&, const Address&, const Job& job) override {
        std::lock_guard<std::mutex> lock(m_lock);
        if (job.command == "marker") ++m_markers;
        m_changed.notify_all();
    }
    bool WaitForMarker(int n = 1) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kRequestWaitMs), [&] { return m_markers >= n; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_markers = 0;
};

class RequestTest : public KvServerSuite {
protected:
    void SetUp() override {
        m_daemon.reset(new WatchDaemon(s_server->Spec(), m_input));
        m_communicator.reset(new KVStoreCommunicator(s_server->Spec()));
    }
    void TearDown() override {
        m_communicator.reset();
        m_daemon.reset();
    }

    Command Subscribe() {
        Object payload;
        payload.SetString("path", "/watched");
        return Command(NewIdentifier(), 1, Command::DAEMON_SUBSCRIBE, true, payload);
    }

    const Address m_input{Link(Link::KEY, "wtd:input"), ""};
    const Address m_local{Link(Link::CHANNEL, "wtds:callback"), NewIdentifier()};
    std::unique_ptr<WatchDaemon> m_daemon;
    std::unique_ptr<KVStoreCommunicator> m_communicator;
};

TEST_F(RequestTest, ConfirmationThenCallback) {
    WatchDaemon::Script script;
    script.error = 7;
    script.payload = "{\"snapshot\":3}";
    m_daemon->SetScript(Command::DAEMON_SUBSCRIBE, script);
    Command command = Subscribe();
    std::unique_ptr<Callback> callback(Request::Send(m_communicator.get(), m_input, m_local, command, kLong));
    ASSERT_TRUE(callback);
    EXPECT_EQ(callback->job.command, command.identifier);
    EXPECT_EQ(callback->result.error, 7);
    EXPECT_EQ(callback->result.payload.ToString(), "{\"snapshot\":3}");
    // What the daemon received.
    auto received = m_daemon->Commands();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].origin, m_local);
    EXPECT_EQ(received[0].command.ToJson().ToString(), command.ToJson().ToString());
    // The temporary client left nothing registered.
    EXPECT_EQ(m_communicator->WorkerCount(), 0u);
}

TEST_F(RequestTest, PingsAnsweredButNothingConfirmedFailsAfterSevenRounds) {
    WatchDaemon::Script silent;
    silent.confirmations = 0;
    m_daemon->SetScript(Command::DAEMON_SUBSCRIBE, silent);
    try {
        delete Request::Send(m_communicator.get(), m_input, m_local, Subscribe(), tv_timeval{0, 100000});
        ADD_FAILURE() << "no confirmation, yet a callback";
    } catch (const Tavela::Exception& e) {
        EXPECT_EQ(e.Code(), 10060);
        EXPECT_EQ(e.Reason(), "[link=[type=KEY,name='wtd:input'],recipient=''] does not respond");
    }
    // One command, then a ping after each of the seven waits.
    EXPECT_EQ(m_daemon->Pongs(), 7);
    EXPECT_EQ(m_daemon->Commands().size(), 1u);
}

TEST_F(RequestTest, NobodyAnsweringFailsAfterOnePing) {
    Address nobody(Link(Link::KEY, "wtd:nobody"), "");
    try {
        delete Request::Send(m_communicator.get(), nobody, m_local, Subscribe(), tv_timeval{0, 100000});
        ADD_FAILURE();
    } catch (const Tavela::Exception& e) {
        EXPECT_EQ(e.Code(), 10060);
        EXPECT_EQ(e.Reason(), "[link=[type=KEY,name='wtd:nobody'],recipient=''] does not respond");
    }
}

TEST_F(RequestTest, ConfirmedThenSilentJobFails) {
    WatchDaemon::Script script;
    script.callbacks = 0;
    script.answerQueries = false;
    m_daemon->SetScript(Command::DAEMON_SUBSCRIBE, script);
    try {
        delete Request::Send(m_communicator.get(), m_input, m_local, Subscribe(), tv_timeval{0, 200000});
        ADD_FAILURE();
    } catch (const Tavela::Exception& e) {
        EXPECT_EQ(e.Code(), 10060);
        EXPECT_EQ(e.Reason().rfind("No response for [identifier=[identifier=", 0), 0u) << e.Reason();
    }
    EXPECT_EQ(m_daemon->Queries(), 1);
}

TEST_F(RequestTest, JobKeptAliveByResponsesIsWaitedFor) {
    WatchDaemon::Script script;
    script.callbackAfterQueries = 3;
    m_daemon->SetScript(Command::TREE_CREATE_SNAPSHOT, script);
    Command command(NewIdentifier(), 1, Command::TREE_CREATE_SNAPSHOT, true, Object());
    std::unique_ptr<Callback> callback(
        Request::Send(m_communicator.get(), m_input, m_local, command, tv_timeval{0, 200000}));
    EXPECT_EQ(callback->job.command, command.identifier);
    EXPECT_EQ(m_daemon->Queries(), 3);
}

TEST_F(RequestTest, CallbackBeforeTheWaitAndASecondOneIgnored) {
    WatchDaemon::Script script;
    script.callbacks = 2;
    script.marker = true;
    m_daemon->SetScript(Command::DAEMON_SUBSCRIBE, script);
    Client client(m_communicator.get());
    Probe probe;
    client.GetSession().AddListener(&probe);
    client.Open(m_local);
    LogCapture log;
    Command command = Subscribe();
    std::unique_ptr<Client::CommandHandler> handler = client.SendCommand(m_input, command);
    std::unique_ptr<Client::JobHandler> job;
    ASSERT_TRUE(handler->WaitForConfirmation(kLong, job));
    EXPECT_EQ(job->GetJob().command, command.identifier);
    EXPECT_EQ(job->GetAddress(), m_input);
    ASSERT_TRUE(probe.WaitForMarker());
    // Both callbacks were delivered before anyone waited: no time is needed.
    std::unique_ptr<Callback> callback;
    ASSERT_TRUE(job->WaitForCallback(tv_timeval{0, 0}, callback));
    EXPECT_EQ(callback->result.error, 0);
    // With the callback there, the job counts as alive without a query.
    EXPECT_TRUE(job->IsVital(kLong));
    client.GetSession().RemoveListener(&probe);
    std::string text = log.Text();
    EXPECT_NE(text.find("[Client::JobHandler] Callback [job=" + ToText(job->GetJob()) +
                        ",result=[error=0,payload={}]]"
                        " cannot be overwritten by [job=" +
                        ToText(job->GetJob()) + ",result=[error=1,payload={}]]."),
              std::string::npos)
        << text;
    // A query sent by IsVital would have reached the daemon before this command.
    std::unique_ptr<Client::CommandHandler> second = client.SendCommand(m_input, Subscribe());
    ASSERT_TRUE(m_daemon->WaitForCommands(2, kRequestWaitMs));
    EXPECT_EQ(m_daemon->Queries(), 0);
}

TEST_F(RequestTest, TwoConfirmationsGiveTwoJobHandlers) {
    WatchDaemon::Script script;
    script.confirmations = 2;
    script.marker = true;
    m_daemon->SetScript(Command::DAEMON_SYNC, script);
    Command command(NewIdentifier(), 1, Command::DAEMON_SYNC, true, Object());
    {
        Client client(m_communicator.get());
        client.Open(m_local);
        std::unique_ptr<Client::CommandHandler> handler = client.SendCommand(m_input, command);
        std::unique_ptr<Client::JobHandler> first, second;
        ASSERT_TRUE(handler->WaitForConfirmation(kLong, first));
        ASSERT_TRUE(handler->WaitForConfirmation(kLong, second));
        EXPECT_NE(first->GetJob().identifier, second->GetJob().identifier);
        std::unique_ptr<Client::JobHandler> none;
        EXPECT_FALSE(handler->WaitForConfirmation(tv_timeval{0, 10000}, none));
    }
    // The protocol takes the first job; the other goes with the command handler.
    std::unique_ptr<Callback> callback(Request::Send(m_communicator.get(), m_input, m_local, command, kLong));
    EXPECT_EQ(callback->job.command, command.identifier);
}

TEST_F(RequestTest, SessionLogsMessagesItCannotHandle) {
    Client client(m_communicator.get());
    Probe probe;
    client.GetSession().AddListener(&probe);
    client.Open(m_local);
    // A second Open receives there too, but the client keeps its address.
    Address other(Link(Link::KEY, "wtds:other"), "x");
    client.Open(other);
    EXPECT_EQ(client.GetAddress(), m_local);
    EXPECT_EQ(m_communicator->WorkerCount(), 2u);

    LogCapture log;
    KVStoreCommunicator sender(s_server->Spec());
    Session session(&sender);
    session.Send(m_local, m_input, SessionMessage(SessionMessage::UNDEFINED, Object()));
    session.Send(m_local, m_input, SessionMessage(SessionMessage::JOB_CALLBACK, Object("{\"job\":1}")));
    session.Send(m_local, m_input, SessionMessage(SessionMessage::JOB_RESPONSE, Job("marker", "m").ToJson()));
    ASSERT_TRUE(probe.WaitForMarker());
    client.GetSession().RemoveListener(&probe);
    std::string text = log.Text();
    EXPECT_NE(text.find("[Session] Unable to handle message [destination="), std::string::npos) << text;
    EXPECT_NE(text.find("reason=Illegal message [type=UNDEFINED,payload={}]]"), std::string::npos) << text;
    EXPECT_NE(text.find("reason=1: Not an object]"), std::string::npos) << text;
}

}  // namespace
