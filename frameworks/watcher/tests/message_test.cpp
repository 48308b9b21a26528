// The records exchanged with the watch daemon: JSON forms, the readers'
// failures with their exact texts, and the text forms used in logs.
#include <gtest/gtest.h>

#include <functional>

#include "common/Message.h"
#include "common/Utils.h"
#include "thrown.h"

using namespace Tavela::Watcher;
using Tavela::Json::Object;

namespace {

using Link = Message::Address::Link;
using Address = Message::Address;

TEST(WatcherMessageTest, CommandRoundTripKeepsEveryField) {
    Object payload("{\"path\":\"/w\",\"n\":[1,2]}");
    Command command("C-1", 4294967295u, tv_timeval{12, 345}, Command::DAEMON_SUBSCRIBE, true, payload);
    Object json = command.ToJson();
    EXPECT_EQ(json.ToString(),
              "{\"identifier\":{\"identifier\":\"C-1\"},\"priority\":4294967295,\"creation\":{\"sec\":12,\"usec\":345},"
              "\"type\":\"DAEMON_SUBSCRIBE\",\"is_callback_required\":true,\"payload\":{\"path\":\"/w\",\"n\":[1,2]}}");
    Command back = Command::FromJson(Object(json.ToString()));
    EXPECT_EQ(back.identifier, "C-1");
    EXPECT_EQ(back.priority, 4294967295u);
    EXPECT_EQ(back.creation.tv_sec, 12);
    EXPECT_EQ(back.creation.tv_usec, 345);
    EXPECT_EQ(back.type, Command::DAEMON_SUBSCRIBE);
    EXPECT_TRUE(back.is_callback_required);
    EXPECT_EQ(back.payload.ToString(), payload.ToString());
    // The clock gives the creation time of a new command.
    tv_timeval before = Now();
    Command fresh(NewIdentifier(), 1, Command::TEST, false, Object());
    EXPECT_GE(fresh.creation.tv_sec, before.tv_sec);
}

TEST(WatcherMessageTest, EnvelopeAndSessionRecordsRoundTrip) {
    Job job("C", "J");
    Message message(
        Address(Link(Link::KEY, "wtd:input"), ""), Address(Link(Link::CHANNEL, "cb"), "R"),
        Message::Content(Message::Content::SESSION, SessionMessage(SessionMessage::JOB_QUERY, job.ToJson()).ToJson()));
    Message back = Message::FromJson(Object(message.ToJson().ToString()));
    EXPECT_EQ(back.destination, message.destination);
    EXPECT_EQ(back.origin, message.origin);
    EXPECT_EQ(back.content.type, Message::Content::SESSION);
    SessionMessage session = SessionMessage::FromJson(back.content.payload);
    EXPECT_EQ(session.type, SessionMessage::JOB_QUERY);
    Job readJob = Job::FromJson(session.payload);
    EXPECT_EQ(readJob.command, "C");
    EXPECT_EQ(readJob.identifier, "J");
    EXPECT_EQ(job.ToJson().ToString(), "{\"command\":{\"identifier\":\"C\"},\"identifier\":{\"identifier\":\"J\"}}");

    MessagePart part(message.destination, message.origin, "M", 2, 3, "slice");
    MessagePart readPart = MessagePart::FromJson(part.ToJson());
    EXPECT_EQ(readPart.identifier, "M");
    EXPECT_EQ(readPart.sequence_number, 2u);
    EXPECT_EQ(readPart.total, 3u);
    EXPECT_EQ(readPart.payload, "slice");

    Callback callback = Callback::FromJson(
        Object("{\"job\":" + job.ToJson().ToString() + ",\"result\":{\"error\":-5,\"payload\":{\"a\":1}}}"));
    EXPECT_EQ(callback.result.error, -5);
    EXPECT_EQ(callback.job.identifier, "J");
    Cron cron = Cron::FromJson(
        Object("{\"identifier\":{\"identifier\":\"K\"},\"command\":" +
               Command("C", 1, tv_timeval{0, 0}, Command::CRON_ADD, false, Object()).ToJson().ToString() +
               ",\"period\":{\"sec\":60,\"usec\":0},\"run_at_creation\":true}"));
    EXPECT_EQ(cron.identifier, "K");
    EXPECT_EQ(cron.command.type, Command::CRON_ADD);
    EXPECT_EQ(cron.period.tv_sec, 60);
    Result failed(Tavela::Exception(2, "f", "x", 1, "gone"));
    EXPECT_EQ(failed.error, 2);
    EXPECT_EQ(failed.payload.ToString(), "{}");
}

TEST(WatcherMessageTest, MissingRecipientReadsEmptyAndIsWrittenBack) {
    Address address = Address::FromJson(Object("{\"link\":{\"type\":\"CHANNEL\",\"name\":\"c\"}}"));
    EXPECT_EQ(address.recipient, "");
    EXPECT_EQ(address.ToJson().ToString(), "{\"link\":{\"type\":\"CHANNEL\",\"name\":\"c\"},\"recipient\":\"\"}");
    EXPECT_EQ(Link().type, Link::NONE);
}

TEST(WatcherMessageTest, ReadersRefuseBadInputWithExactTexts) {
    const std::string id = "{\"identifier\":\"C\"}";
    const std::string creation = ",\"creation\":{\"sec\":1,\"usec\":2}";
    const std::string rest = ",\"type\":\"TEST\",\"is_callback_required\":false,\"payload\":{}}";
    struct Case {
        const char* what;
        std::function<void()> read;
        int code;
        std::string reason;
    } cases[] = {
        {"link type KEYS", [] { Link::FromJson(Object("{\"type\":\"KEYS\",\"name\":\"x\"}")); }, 22,
         "Value KEYS does not match an enum: CHANNEL,KEY,LOCAL,NONE"},
        {"link type 1", [] { Link::FromJson(Object("{\"type\":1,\"name\":\"x\"}")); }, 22, "1: Not an enum"},
        {"priority -1",
         [&] { Command::FromJson(Object("{\"identifier\":" + id + ",\"priority\":-1" + creation + rest)); }, 22,
         "-1: Invalid number: -1 where number (4294967295) is expected"},
        {"priority 1.5",
         [&] { Command::FromJson(Object("{\"identifier\":" + id + ",\"priority\":1.5" + creation + rest)); }, 22,
         "1.5: Not an integer"},
        {"priority 2^32",
         [&] { Command::FromJson(Object("{\"identifier\":" + id + ",\"priority\":4294967296" + creation + rest)); }, 22,
         "4294967296: Invalid number: 4294967296 where number (0) is expected"},
        {"usec beyond 32 bits",
         [&] {
             Command::FromJson(Object("{\"identifier\":" + id +
                                      ",\"priority\":1,\"creation\":{\"sec\":1,\"usec\":4294967296}" + rest));
         },
         22, "4294967296: Invalid number: 4294967296 where number (0) is expected"},
        {"missing type", [] { Link::FromJson(Object("{\"name\":\"x\"}")); }, 28700, "{\"name\":\"x\"}: No key 'type'"},
        {"content not an object",
         [] {
             Message::FromJson(
                 Object("{\"destination\":{\"link\":{\"type\":\"KEY\",\"name\":\"k\"}},\"origin\":{\"link\":"
                        "{\"type\":\"KEY\",\"name\":\"k\"}},\"content\":7}"));
         },
         22, "7: Not an object"},
        {"content type unnamed", [] { Message::Content::FromJson(Object("{\"type\":\"\",\"payload\":{}}")); }, 22,
         "Value  does not match an enum: MANAGEMENT,SESSION,JSON,UNDEFINED"},
        {"error beyond 32 bits", [] { Result::FromJson(Object("{\"error\":2147483648,\"payload\":{}}")); }, 22,
         "2147483648: Invalid number: 2147483648 where number (-2147483648) is expected"},
        {"flag not a boolean",
         [&] {
             Command::FromJson(Object("{\"identifier\":" + id + ",\"priority\":1" + creation +
                                      ",\"type\":\"TEST\",\"is_callback_required\":1,\"payload\":{}}"));
         },
         22, ""},
    };
    for (const Case& c : cases) {
        Tavela::Exception e = Thrown(c.read);
        EXPECT_EQ(e.Code(), c.code) << c.what << ": " << e.what();
        if (!c.reason.empty()) {
            EXPECT_EQ(e.Reason(), c.reason) << c.what;
        }
    }
}

TEST(WatcherMessageTest, UnnamedValuesAreWrittenEmptyAndCannotBeNamed) {
    Link link(static_cast<Link::Type_t>(7), "x");
    EXPECT_EQ(link.ToJson().ToString(), "{\"type\":\"\",\"name\":\"x\"}");
    Tavela::Exception e = Thrown([] { Tavela::tv_enum_to_str(static_cast<Command::Type_t>(32)); });
    EXPECT_EQ(e.Code(), 22);
    EXPECT_EQ(e.Reason(), "Illegal conversion");
    EXPECT_EQ(Tavela::tv_enum_to_str(Command::CRON_UPDATE), "CRON_UPDATE");
    EXPECT_EQ(Tavela::tv_str_to_enum<SessionMessage::Type_t>("CRON_CONFIRMATION"), SessionMessage::CRON_CONFIRMATION);
}

TEST(WatcherMessageTest, TextFormsOfEveryRecord) {
    Address to(Link(Link::KEY, "in"), "R");
    Address from(Link(Link::CHANNEL, "cb"), "");
    Job job("C", "J");
    Result result(3, Object("{\"a\":1}"));
    struct Case {
        std::string got;
        std::string expected;
    } cases[] = {
        {ToText(Link(Link::LOCAL, "x")), "[type=LOCAL,name='x']"},
        {ToText(to), "[link=[type=KEY,name='in'],recipient='R']"},
        {ToText(Message::Content(Message::Content::JSON, Object("{\"k\":\"v\"}"))),
         "[type=JSON,payload='{\"k\":\"v\"}']"},
        {ToText(Message(to, from, Message::Content(Message::Content::UNDEFINED, Object()))),
         "[destination=[link=[type=KEY,name='in'],recipient='R'],origin=[link=[type=CHANNEL,name='cb'],recipient=''],"
         "content=[type=UNDEFINED,payload='{}']]"},
        {ToText(ManagementMessage(ManagementMessage::PING, Object())), "[t=PING,y={}]"},
        {ToText(SessionMessage(SessionMessage::JOB_RESPONSE, Object())), "[type=JOB_RESPONSE,payload={}]"},
        {ToText(job), "[identifier=[identifier=J],command=[identifier=C]]"},
        {ToText(result), "[error=3,payload={\"a\":1}]"},
        {ToText(Callback(job, result)),
         "[job=[identifier=[identifier=J],command=[identifier=C]],result=[error=3,payload={\"a\":1}]]"},
        {ToText(static_cast<Link::Type_t>(9)), "9"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(WatcherMessageTest, AddressesOrderByRecipientThenLink) {
    Address a(Link(Link::KEY, "z"), "a");
    Address b(Link(Link::CHANNEL, "z"), "b");
    Address c(Link(Link::KEY, "a"), "b");
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(b < c);
    EXPECT_TRUE(Link(Link::CHANNEL, "zz") < Link(Link::KEY, "a"));
    EXPECT_TRUE(Link(Link::KEY, "ab") < Link(Link::KEY, "abc"));
    EXPECT_FALSE(Link(Link::KEY, "abc") < Link(Link::KEY, "abc"));
}

}  // namespace
