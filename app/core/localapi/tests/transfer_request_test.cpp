// The start body of the transfers paths: each API key's conversion to its
// transfer property, the refusals with their exact texts, the connect
// settings per version, the input record kept with each transfer, and the
// start itself on handlers without a connection: the key, all-or-nothing
// over several specs, the manager's refusal and the caller's request id.
#include <gtest/gtest.h>

#include <QDir>
#include <QThreadPool>

#include <filesystem>
#include <fstream>

#include "AccountManager.h"
#include "OnSmallDisk.h"
#include "TransfersTestSupport.h"
#include "model/TransferProperties.h"
#include "qk/KVDatabase.h"

using transferstest::jsonOf;
using transferstest::mapOf;
using transferstest::TransfersFixture;

namespace {

constexpr const char* kAbsent = "-";

// One expected property. The value is compared as JSON text, so its type is tested along with its
// content: "ssh_port":"22" has to arrive as 22, and a property left as the string "22" would print
// with quotes and fail.
struct Expect {
    const char* property;
    const char* json;  // the stored value as JSON, or kAbsent
};

// Adds two helpers to the shared fixture: propertiesOf runs the validation of one spec without
// starting anything, and check compares the map it gives with a table row. Tests of the start
// itself go through the handler and read the fixture's sent and manager instead.
class TransferRequestTest : public TransfersFixture {
protected:
    // The property map one spec gives, with the status and message.
    QVariantMap propertiesOf(const QVariantMap& spec, quint16* status, QString* message, int version = 5) {
        // A new handler for each call, so that no status or answer of an earlier spec can reach
        // this one.
        auto h = handler(version);
        QVariantMap properties;
        *status = 200;
        // Status and message are set to the accepted state before the call. A 406 seen afterwards
        // therefore came from the validation, and an empty message means that it had nothing to
        // refuse.
        message->clear();
        const Core::STransfer t = h->validateTransferSpec(spec, &properties, status, message);
        // The rule that callers of validateTransferSpec can rely on, tested for every spec that
        // passes through here: no transfer comes with a message, and a transfer comes without one.
        // The second half matters as much as the first, since a text beside a valid transfer would
        // be reported as a refusal.
        EXPECT_EQ(t == nullptr, !message->isEmpty()) << message->toStdString();
        // The map is returned after a refusal too and may then be partly filled. The refusal test
        // ignores it and looks at status and message only.
        return properties;
    }
    // Compares only the properties listed, so a row can name the one or two it is about; further
    // properties in the map are no failure. An empty list checks nothing, which the refused rows
    // of the connect settings use.
    static void check(const QVariantMap& properties, const std::vector<Expect>& expects, const char* name) {
        for (const Expect& e : expects) {
            const QString key = QString::fromLatin1(e.property);
            // The std::string makes this a comparison of characters. Two const char pointers would
            // be compared by address, which depends on whether equal literals are merged.
            if (std::string(e.json) == kAbsent)
                EXPECT_FALSE(properties.contains(key)) << name << ": " << e.property;
            else
                EXPECT_EQ(jsonOf(properties.value(key)).toStdString(), e.json) << name << ": " << e.property;
        }
    }
};

TEST_F(TransferRequestTest, EachSpecKeyBecomesItsProperty) {
    // Each row changes a valid spec by a few members and lists only the properties that follow
    // from them. A row that expects kAbsent is about a value that must leave no property at all,
    // such as a blank cipher or an empty tags object, rather than an empty one.
    struct Case {
        const char* name;
        const char* more;  // members added to a valid spec
        std::vector<Expect> expects;
    } cases[] = {
        {"send",
         "{}",
         {{"operation", "\"push\""}, {"host", "\"files.example.test\""}, {"auto_detect_path_mtu", "true"}}},
        {"RECEIVE in capitals", R"({"direction":" RECEIVE "})", {{"operation", "\"pull\""}}},
        {"https prefix removed", R"({"remote_host":"https://h.test"})", {{"host", "\"h.test\""}}},
        {"both prefixes removed", R"({"remote_host":"http://a.test/https://"})", {{"host", "\"a.test/\""}}},
        {"upper-case prefix kept", R"({"remote_host":"HTTPS://h.test"})", {{"host", "\"HTTPS://h.test\""}}},
        {"no host stores empty", R"({"remote_host":null})", {{"host", "\"\""}}},
        {"encrypt with send", R"({"content_protection":"Encrypt"})", {{"content_protection", "true"}}},
        {"decrypt with receive",
         R"({"content_protection":"Decrypt","direction":"Receive"})",
         {{"content_protection", "true"}}},
        {"blank protection", R"({"content_protection":"  "})", {{"content_protection", kAbsent}}},
        {"credentials",
         R"({"remote_password":"pw","authentication":"TOKEN","token":"t1","sshfp":"fp"})",
         {{"host_user", "\"bob\""},
          {"host_password", "\"pw\""},
          {"authentication_method", "\"public_key\""},
          {"token", "\"t1\""},
          {"ssh_fp", "\"fp\""}}},
        {"passphrase", R"({"content_protection_passphrase":"secret words"})", {{"passphrase", "\"secret words\""}}},
        {"locks",
         R"({"lock_rate_policy":"yes","lock_target_rate":"False","lock_min_rate":true})",
         {{"rate_policy_locked", "true"}, {"target_rate_locked", "false"}, {"minimum_locked", "true"}}},
        {"rate policy lower-cased", R"({"rate_policy":"HIGH"})", {{"rate_policy", "\"high\""}}},
        {"blank rate policy ignored", R"({"rate_policy":" "})", {{"rate_policy", kAbsent}}},
        {"rates in bits per second",
         R"({"target_rate_kbps":1500,"min_rate_kbps":"20","target_rate_cap_kbps":3})",
         {{"target_rate", "1500000"},
          {"minimum_rate", "20000"},
          {"bandwidth_cap", "3000"},
          {"target_rate_is_percentage", kAbsent}}},
        {"percentages",
         R"({"target_rate_kbps":"100p","min_rate_kbps":" 50p "})",
         {{"target_rate", "100000"},
          {"target_rate_is_percentage", "true"},
          {"minimum_rate", "50000"},
          {"minimum_rate_is_percentage", "true"}}},
        {"highest rate", R"({"target_rate_kbps":100000000000})", {{"target_rate", "100000000000000"}}},
        {"ports",
         R"({"drex_port":65535,"ssh_port":"22","http_fallback_port":0})",
         {{"udp_port", "65535"}, {"host_port", "22"}, {"http_port", "0"}}},
        {"datagram size", R"({"dgram_size":1492})", {{"datagram_size", "1492"}, {"auto_detect_path_mtu", "false"}}},
        {"datagram size 0", R"({"dgram_size":0})", {{"datagram_size", kAbsent}, {"auto_detect_path_mtu", "true"}}},
        {"cipher", R"({"cipher":"AES-256"})", {{"encryption_cipher", "\"aes-256\""}}},
        {"cipher none", R"({"cipher":"None"})", {{"encryption_cipher", "\"none\""}}},
        {"blank cipher", R"({"cipher":""})", {{"encryption_cipher", kAbsent}}},
        {"resume attributes", R"({"resume":"Attributes"})", {{"resume_check", "\"attribute\""}}},
        {"resume sparse", R"({"resume":"Sparse_Checksum"})", {{"resume_check", "\"sparse\""}}},
        {"resume full", R"({"resume":"full_checksum"})", {{"resume_check", "\"full\""}}},
        {"fallback and folder",
         R"({"http_fallback":"YES","create_dir":"no"})",
         {{"http_fallback_allowed", "true"}, {"create_path", "false"}}},
        {"preserve times",
         R"({"preserve_times":true})",
         {{"preserve_access_time", "true"},
          {"preserve_creation_time", "true"},
          {"preserve_modification_time", "true"},
          {"preserve_source_access_time", "true"}}},
        {"preserve times false", R"({"preserve_times":false})", {{"preserve_access_time", kAbsent}}},
        {"tags kept whole",
         R"({"tags":{"tavela":{"note":"x"},"other":1}})",
         {{"tags", R"({ "other" : 1, "tavela" : { "note" : "x" } })"}}},
        {"empty tags not stored", R"({"tags":{}})", {{"tags", kAbsent}}},
        {"roots trimmed",
         R"({"source_root":" /data ","destination_root":"/dst"})",
         {{"source_root", "\"/data\""}, {"destination_root", "\"/dst\""}}},
        {"unknown keys not copied", R"({"mystery":"x","fasp_port":1})", {{"mystery", kAbsent}, {"fasp_port", kAbsent}}},
    };
    for (const Case& c : cases) {
        quint16 status = 0;
        QString message;
        const QVariantMap more = mapOf(c.more);
        QVariantMap spec = validSpec();
        // Lays the row's members over the valid spec. A JSON null removes the member, which is how
        // "no host stores empty" gets a spec without remote_host; the others replace what the
        // valid spec has or add to it.
        for (auto it = more.begin(); it != more.end(); ++it) {
            if (it.value().isNull())
                spec.remove(it.key());
            else
                spec.insert(it.key(), it.value());
        }
        const QVariantMap properties = propertiesOf(spec, &status, &message);
        // A property could be right by chance in a spec that was refused halfway, so acceptance is
        // tested before the properties are.
        EXPECT_EQ(status, 200) << c.name << ": " << message.toStdString();
        EXPECT_TRUE(message.isEmpty()) << c.name;
        check(properties, c.expects, c.name);
    }
}

// Texts are compared whole, with their double blanks and trailing spaces, so a tidied message
// fails here. The rows also fix the edges: port 65535 is accepted above and 65536 refused here,
// 100000000000 Kbps is accepted and one more refused. A percentage needs a small "p", so "100P" is
// refused, and target_rate_cap_kbps takes none, so "5p" is refused. The direction is quoted back
// trimmed: " upload " is answered as "upload".
TEST_F(TransferRequestTest, RefusalsKeepTheirTextsByteForByte) {
    struct Case {
        const char* more;
        const char* message;
    } cases[] = {
        {R"({"paths":[]})", "\"paths\" is empty or doesn't exist"},
        {R"({"paths":"a.txt"})", "\"paths\" is empty or doesn't exist"},
        {R"({"direction":" "})",
         "\"direction\" is empty or doesn't exist.  Acceptable values are \"send\" or \"receive\" "},
        {R"({"direction":" upload "})", "\"direction\"=\"upload\".  Acceptable values are \"send\" or \"receive\"."},
        {R"({"content_protection":"encrypt","direction":"receive"})",
         "Invalid key \"content_protection\"-> encrypt for direction receive. Supported values are \"encrypt\" for "
         "send and \"decrypt\" for receive"},
        {R"({"content_protection":"decrypt"})",
         "Invalid key \"content_protection\"-> decrypt for direction send. Supported values are \"encrypt\" for send "
         "and \"decrypt\" for receive"},
        {R"({"authentication":"kerberos"})",
         "\"authentication\" contains invalid values.  Accepts \"password\" or \"token\". Given :kerberos"},
        {R"({"rate_policy":"turbo"})",
         "\"rate_policy\" contains invalid values.  Accepts \"fixed\",\"fair\",\"high\",\"low\". Given :turbo"},
        {R"({"target_rate_kbps":"100P"})",
         "\"target_rate_kbps\" is invalid. Could not convert to unsigned int64: 100P"},
        {R"({"min_rate_kbps":"-5"})", "\"min_rate_kbps\" is invalid. Could not convert to unsigned int64: -5"},
        {R"({"target_rate_cap_kbps":"5p"})",
         "\"target_rate_cap_kbps\" is invalid. Could not convert to unsigned int64: 5p"},
        {R"({"target_rate_kbps":100000000001})",
         "Key: target_rate_kbps, Value: 100000000001 is not in range 0 to 100000000000 Kbps"},
        {R"({"lock_min_rate":"maybe"})",
         "\"lock_min_rate\" is invalid. Acceptable values are true or false.  Given: maybe"},
        {R"({"drex_port":65536})", "Key: drex_port, Value: 65536 is not in range 0 to 65535"},
        {R"({"ssh_port":"ssh"})", "\"ssh_port\" is invalid. Could not convert to unsigned int: ssh"},
        {R"({"dgram_size":"big"})", "\"dgram_size\" is invalid.  Could not convert to unsigned int: big"},
        {R"({"dgram_size":-1})", "\"dgram_size\" is invalid.  Could not convert to unsigned int: -1"},
        {R"({"cipher":"aes-512"})", "Invalid key \"cipher\"-> aes-512. Supported values are \"aes-128\"  or \"none\""},
        {R"({"http_fallback":"sometimes"})",
         "\"http_fallback\" is invalid. Acceptable values are true or false.  Given: sometimes"},
        {R"({"resume":"always"})",
         "\"resume\" contains invalid values.  Accepts \"none\",\"attributes\",\"sparse_checksum\",\"full_checksum\". "
         "Given :always"},
    };
    for (const auto& c : cases) {
        quint16 status = 0;
        QString message;
        // The row's members go over a valid spec, so the one bad value is the only thing there is
        // to refuse and the message can't come from another member.
        QVariantMap spec = validSpec(mapOf(c.more));
        propertiesOf(spec, &status, &message);
        // propertiesOf set the status to 200 before the call, so 406 here was written by the
        // refusal.
        EXPECT_EQ(status, 406) << c.more;
        EXPECT_EQ(message.toStdString(), c.message) << c.more;
    }
    // A spec without "direction" at all.
    quint16 status = 0;
    QString message;
    QVariantMap spec = validSpec();
    // The member is taken out rather than given a bad value. The expected text is the one for a
    // blank direction: missing and blank are not told apart.
    spec.remove("direction");
    propertiesOf(spec, &status, &message);
    EXPECT_EQ(message.toStdString(),
              "\"direction\" is empty or doesn't exist.  Acceptable values are \"send\" or \"receive\" ");
}

// A path that could leave its folder is refused at the start, with the
// text the transfer's own check gives, and nothing is added to run. A path
// of this machine (what a send reads, where a receive writes) is judged as
// the transfer program uses it: an absolute one as it stands, a relative one
// below its root, links followed. The server's side is joined below its root.
TEST_F(TransferRequestTest, PathsThatLeaveTheirFolderAreRefusedAtStart) {
    namespace fs = std::filesystem;
    // Links inside a root that lead out of it, and one that stays inside.
    const std::string t = dir("links").toStdString();
    // Three sibling folders: two roots that the cases use and one outside both, where the escaping
    // links lead. create_directories also makes the parents, so "/root" needs no call of its own.
    fs::create_directories(t + "/root/sub");
    fs::create_directories(t + "/root2");
    fs::create_directories(t + "/outside");
    // The link targets must really exist, so that a refusal comes from where the link leads and
    // not from a path that can't be resolved. Each file holds its own name, which keeps them
    // apart.
    for (const char* name : {"/root/notes.txt", "/outside/secret.txt", "/outside/d.txt", "/outside/abs.txt"})
        std::ofstream(t + name) << name;
    fs::create_symlink(t + "/outside/secret.txt", t + "/root/link.txt");
    fs::create_symlink(t + "/outside", t + "/root/dirlink");
    // A relative target is read from the folder that holds the link, here root/sub: the first ".."
    // gives root, the second the test folder, and "outside" is then the folder beside root.
    fs::create_symlink("../../outside", t + "/root/sub/rellink");
    // The counterpart to link.txt: a link as such is no reason to refuse, only one that leads out
    // of the root.
    fs::create_symlink("notes.txt", t + "/root/inlink.txt");
    // Points at its own folder, so "sub/here/here/a.txt" is just sub/a.txt. Passing the same link
    // twice must not be taken for a loop.
    fs::create_symlink(".", t + "/root/sub/here");
    fs::create_symlink(t + "/outside", t + "/root2/sub");
    // The target is deliberately not created. A check that only looks at existing files would find
    // nothing here to follow, while a write through the link would create new.txt outside the
    // root.
    fs::create_symlink(t + "/outside/new.txt", t + "/root2/dangling");
    // The two links name each other, so following them has no end. The case that uses them expects
    // a refusal: a path whose end can't be found does not count as inside the root.
    fs::create_symlink("loop-b", t + "/root2/loop-a");
    fs::create_symlink("loop-a", t + "/root2/loop-b");

    const std::string sourceOutside = "Source path not allowed: Path is outside its root";
    const std::string destinationOutside = "Destination path not allowed: Path is outside its root";
    // Stands for a spec without source_root, which is a different case from an empty source_root:
    // the empty string is sent as a member, and "/etc/hosts" is then accepted because no root
    // limits it.
    const std::string none = "(no member)";
    // Pairs of rows mark the borders. "/data/srcevil/x" begins with the letters of "/data/src" but
    // is not below it, so comparing text prefixes is not enough. "/data/src/" with the source
    // "/data/src" is the root itself and accepted. A leading blank does not hide an absolute path,
    // and a backslash counts as a separator: "..\x" is answered like "../x".
    struct Case {
        std::string direction;
        std::string sourceRoot;  // none: no member
        std::string destinationRoot;
        std::string source;
        std::string destination;   // empty: none
        // Decides whether destination_root is used at all for a receive: "relative/dir" is refused
        // with the setting and accepted without it. An absolute destination outside the root is
        // refused either way, as the "/data/dstevil/f" row shows.
        bool absoluteDestination;  // the connect setting "use_absolute_destination_path"
        std::string message;       // empty: accepted
    } cases[] = {
        {"send", none, "/inbox", "../etc/passwd", "", false, "Source path not allowed: Path begins with ../"},
        {"send", none, "/inbox", "a.txt", "../up", false, "Destination path not allowed: Path begins with ../"},
        {"send", none, "/inbox", "a/../../b", "", false, "Source path not allowed: Path contains /../"},
        {"send", none, "../inbox", "/data/a.txt", "", false, "Destination root not allowed. Path begins with ../"},
        // The sources of a send.
        {"send", "/data/src", "/inbox", "/data/src/a.txt", "", false, ""},
        {"send", "/data/src/", "/inbox", "/data/src", "", false, ""},
        {"send", "/data/src", "/inbox", "sub/a.txt", "", false, ""},
        {"send", "/data/src", "/inbox", "/etc/secret.txt", "", false, sourceOutside},
        {"send", "/data/src", "/inbox", " /etc/secret.txt", "", false, sourceOutside},
        {"send", "/data/src", "/inbox", "/data/srcevil/x", "", false, sourceOutside},
        {"send", "/data/src", "/inbox", "/data/src/../x", "", false, "Source path not allowed: Path contains /../"},
        {"send", "/data/src", "/inbox", "..\\x", "", false, "Source path not allowed: Path begins with ../"},
        {"send", "", "/inbox", "/etc/hosts", "", false, ""},
        {"send", "relative/src", "/inbox", "a.txt", "", false, "Source root not allowed. Path is not absolute"},
        // Links below a send's root, followed as the transfer program follows them.
        {"send", t + "/root", "/inbox", "link.txt", "", false, sourceOutside},
        {"send", t + "/root", "/inbox", t + "/root/link.txt", "", false, sourceOutside},
        {"send", t + "/root", "/inbox", "dirlink/d.txt", "", false, sourceOutside},
        {"send", t + "/root", "/inbox", "dirlink", "", false, sourceOutside},
        {"send", t + "/root", "/inbox", "sub/rellink/abs.txt", "", false, sourceOutside},
        {"send", t + "/root/", "/inbox", "inlink.txt", "", false, ""},
        {"send", t + "/root/dirlink", "/inbox", "d.txt", "", false, ""},
        {"send", t + "/root", "/inbox", "sub/here/here/a.txt", "", false, ""},
        // The destinations of a receive; its sources are the server's.
        {"receive", "/outbox", "/data/dst", "f.txt", "/data/dst/in/f.txt", true, ""},
        {"receive", "/outbox", "/data/dst", "f.txt", "/etc/cron.d/f", true, destinationOutside},
        {"receive", "/outbox", "/data/dst", "f.txt", "/data/dstevil/f", false, destinationOutside},
        {"receive", "/outbox", "/data/dst", "f.txt", "in/../../f", true,
         "Destination path not allowed: Path contains /../"},
        {"receive", "/outbox", "", "f.txt", "/data/dst/f.txt", true, ""},
        {"receive", "/outbox", "relative/dir", "f.txt", "", true, "Destination root not allowed. Path is not absolute"},
        // Without the setting the download folder takes the root's place.
        {"receive", "/outbox", "relative/dir", "f.txt", "", false, ""},
        {"receive", "/outbox", "/data/dst", "/elsewhere/f.txt", "", false, ""},
        // Links below a receive's root: a folder, a link to a file not yet
        // there (a write through it makes the file outside), and a loop.
        {"receive", "/outbox", t + "/root2", "f.txt", "sub/r.txt", true, destinationOutside},
        {"receive", "/outbox", t + "/root2", "f.txt", t + "/root2/sub/r.txt", true, destinationOutside},
        {"receive", "/outbox", t + "/root2", "f.txt", "dangling", true, destinationOutside},
        {"receive", "/outbox", t + "/root2", "f.txt", "loop-a/r.txt", true, destinationOutside},
        {"receive", "/outbox", t + "/root2", "f.txt", "new/r.txt", true, ""},
        // The server's side is not this machine's: its links are the server's.
        {"receive", t + "/root", "/data/dst", "link.txt", "", true, ""},
    };
    // The manager is shared by all rows, so the expected total grows with each accepted one.
    // Comparing it after every row shows at once which refused start left a transfer behind.
    int added = 0;
    for (const Case& c : cases) {
        // Rows have no names, so their paths are put in front of each failure message of this
        // pass.
        SCOPED_TRACE(c.direction + " " + c.sourceRoot + " " + c.destinationRoot + " " + c.source + " " + c.destination);
        QVariantMap entry{{"source", QString::fromStdString(c.source)}};
        // An empty destination means no member at all, so that the row tests a path entry with a
        // source only.
        if (!c.destination.empty()) entry.insert("destination", QString::fromStdString(c.destination));
        QVariantMap spec = validSpec({{"direction", QString::fromStdString(c.direction)},
                                      {"destination_root", QString::fromStdString(c.destinationRoot)},
                                      {"paths", QVariantList{entry}}});
        // An empty string is inserted like any other value; only the marker leaves the member out.
        if (c.sourceRoot != none) spec.insert("source_root", QString::fromStdString(c.sourceRoot));
        const QVariantMap settings{{"use_absolute_destination_path", c.absoluteDestination}};
        auto h = handler();
        const bool accepted = h->start(startBody({element(spec, settings)}), QString());
        // An empty expected message means accepted. The result of start, the status, the text and
        // the count are tested separately, because a start could answer 406 and still have added
        // its transfer.
        EXPECT_EQ(accepted, c.message.empty());
        EXPECT_EQ(sent.status, accepted ? 200 : 406);
        EXPECT_EQ(sent.userMessage().toStdString(), c.message);
        if (accepted) ++added;
        EXPECT_EQ(transferCount(), added);
    }
    // Nothing was written through a link on the way.
    EXPECT_FALSE(fs::exists(t + "/outside/new.txt"));
}

// The transfer manager's data file on a small disk that the test fills.
class FullDiskTransferRequestTest : public OnSmallDisk<TransferRequestTest> {
protected:
    // The ids of the transfers' rows as a fresh read of the data file gives them.
    QStringList storedIds() {
        // Reads the rows from the database and not from the manager, whose list in memory could
        // show a transfer that was never written. The tests compare the two to find such a
        // difference.
        QList<Qk::Database::KVRow> rows;
        // Code 0 is success. Without this check a failed read would look like an empty table.
        EXPECT_EQ(0, Core::getKVDatabase()->list(manager->table(), rows).code());
        QStringList ids;
        for (const Qk::Database::KVRow& row : rows) ids.append(row.first);
        return ids;
    }
    // One transfer's state as a fresh read of the data file gives it.
    QString storedState(const QString& id) {
        // Goes past the manager's item for the same reason as storedIds: a state set in memory
        // only would look right there and be lost with the program. A missing row or member gives
        // an empty string, which equals no state the tests expect.
        QVariant value;
        EXPECT_EQ(0, Core::getKVDatabase()->get(manager->table(), id, value).code());
        return value.toMap().value("state").toString();
    }
    // A transfer started and stored while there was room, in state.
    QString storedTransfer(const QString& state) {
        // The start has to succeed, so this must be called before the disk is filled.
        EXPECT_TRUE(handler()->start(startBody({element(validSpec())}), QString()));
        // No request id is given, so the id is made by the start and has to be read from the first
        // record of its answer.
        const QString id = sent.map().value("transfer_specs").toList().value(0).toMap().value("uuid").toString();
        // Puts the transfer into the state without running it. The check that follows shows that
        // setting a state also writes it, so that what the tests later find in the file is a known
        // starting point.
        manager->item(id)->properties()->setState(state);
        EXPECT_EQ(state, storedState(id));
        return id;
    }
};

// A start is confirmed only once its transfer is stored: on a full disk it
// is answered as not saved and not taken, and the one confirmed before keeps
// its row; once there is room the next start is stored beside it.
TEST_F(FullDiskTransferRequestTest, AStartThatCannotBeStoredIsRefusedAndNotTaken) {
    // The same body serves all three starts. It carries no id, so each start makes its own, and
    // the third adds a second transfer instead of meeting the first.
    const QString body = startBody({element(validSpec())});
    ASSERT_TRUE(handler()->start(body, QString()));
    const QStringList confirmed = manager->keys();
    ASSERT_EQ(1, confirmed.size());
    // Memory and file must agree before the disk is filled, otherwise the comparisons below would
    // prove nothing.
    ASSERT_EQ(confirmed, storedIds());

    ASSERT_TRUE(disk->fill());
    EXPECT_FALSE(handler()->start(body, QString()));
    // 500 and not 406: the request was valid and the program could not keep its promise, so the
    // same body may succeed later, as it does below.
    EXPECT_EQ(500, sent.status);
    EXPECT_EQ("The transfer could not be saved: database or disk is full", sent.userMessage().toStdString());
    // No id of a transfer that is not there.
    EXPECT_FALSE(sent.map().contains("transfer_specs")) << sent.body.toStdString();
    // The failed start must also be gone from memory, or the manager would go on with a transfer
    // that has no row.
    EXPECT_EQ(confirmed, manager->keys());

    disk->makeRoom();
    // The failed write must not have harmed the row that was there before.
    EXPECT_EQ(confirmed, storedIds());
    ASSERT_TRUE(handler()->start(body, QString()));
    EXPECT_EQ(2, manager->count());
    QStringList ids = manager->keys();
    QStringList stored = storedIds();
    // The two lists are compared as sets: the order of the manager and that of the store need not
    // be the same.
    ids.sort();
    stored.sort();
    EXPECT_EQ(ids, stored);
}

// A stop, a resume or a remove on a full disk is answered as not saved and
// changes nothing: the stop leaves the transfer as it was (a stop that the
// store could not keep would bring it back after a restart), and once there
// is room the same stop stops it and stores it; a resume that could not be
// stored does not run on; a remove that could not be stored leaves the transfer as it
// was, its lists kept, so that its row never comes back as a transfer to
// run that the user was told is gone.
TEST_F(FullDiskTransferRequestTest, StopResumeAndRemoveThatCannotBeStoredAreAnsweredAsNotSaved) {
    // The tail the three messages share, which is the store's own reason. The part before it names
    // what failed and differs for the removal.
    const std::string full = ": database or disk is full";

    // Each of the three parts has a transfer of its own and the same course: store a state, fill
    // the disk, try and be refused, compare memory and file, make room, go on.
    const QString stopped = storedTransfer("queued");
    ASSERT_TRUE(disk->fill());
    EXPECT_FALSE(handler()->stop(stopped));
    EXPECT_EQ(500, sent.status);
    EXPECT_EQ("The transfer could not be saved" + full, sent.userMessage().toStdString());
    // Looks at memory while the disk is still full: the new state must have been taken back there,
    // not only have failed to reach the file.
    EXPECT_EQ("queued", manager->item(stopped)->state());
    disk->makeRoom();
    EXPECT_EQ("queued", storedState(stopped));
    // The same call on the same transfer now succeeds, so the refusal left nothing behind that
    // blocks a second try.
    EXPECT_TRUE(handler()->stop(stopped));
    EXPECT_EQ(200, sent.status);
    EXPECT_EQ("stopped", storedState(stopped));
    manager->remove(stopped);

    // Starts from "stopped", since a resume of a queued transfer would have no change to store.
    const QString resumed = storedTransfer("stopped");
    ASSERT_TRUE(disk->fill());
    EXPECT_FALSE(handler()->resume(resumed, QString()));
    EXPECT_EQ(500, sent.status);
    EXPECT_EQ("The transfer could not be saved" + full, sent.userMessage().toStdString());
    // Even as a failure the answer names the transfer it is about, under "transfer_spec" and not
    // in a list as a start does. That is right here, because this transfer still exists, unlike
    // the one of a refused start.
    EXPECT_EQ(resumed, sent.map().value("transfer_spec").toMap().value("uuid").toString());
    EXPECT_EQ("stopped", manager->item(resumed)->state());
    disk->makeRoom();
    EXPECT_EQ("stopped", storedState(resumed));
    manager->remove(resumed);

    const QString removed = storedTransfer("queued");
    const QString lists = manager->item(removed)->properties()->dataFolder();
    // The folder is made by hand so that there is something to lose. Without it, the check that it
    // survives a failed removal would fail, and the check that it is gone after a real one would
    // prove nothing.
    ASSERT_TRUE(QDir().mkpath(lists));
    ASSERT_TRUE(disk->fill());
    EXPECT_FALSE(handler()->remove(removed));
    EXPECT_EQ(500, sent.status);
    EXPECT_EQ("The removal of the transfer could not be saved" + full, sent.userMessage().toStdString());
    EXPECT_EQ("queued", manager->item(removed)->state());
    // Deleting the lists can't be undone, so it has to wait until the removal is stored. In the
    // other order a failed write would leave a queued transfer without its lists.
    EXPECT_TRUE(QDir(lists).exists());
    disk->makeRoom();
    EXPECT_EQ("queued", storedState(removed));
    EXPECT_TRUE(handler()->remove(removed));
    EXPECT_EQ(200, sent.status);
    // A removed transfer is not erased at once: its item can still be fetched and its row remains,
    // both in the state "removed". Code that lists transfers has to reckon with that state.
    EXPECT_EQ("removed", manager->item(removed)->state());
    EXPECT_EQ("removed", storedState(removed));
    // The lists go on a pooled thread of their own.
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_FALSE(QDir(lists).exists());
}

// Texts are trimmed, and of these only transfer_mode is lower-cased: " NODE " gives "node" while "
// Node-7 " keeps its capital. Blank values leave no property. transfer_mode and node_id belong to
// version 5; version 4 does not read them, so the "client" that version 5 refuses passes there
// without a property and without a message.
TEST_F(TransferRequestTest, ConnectSettingsPerVersion) {
    struct Case {
        const char* name;
        int version;
        const char* settings;
        const char* message;  // empty: accepted
        // Left empty for refused settings, where only the status and the text count.
        std::vector<Expect> expects;
    } cases[] = {
        {"texts and booleans",
         5,
         R"({"app_id":" web-1 ","allow_dialogs":"YES","use_absolute_destination_path":"no","account_id":"a1",
             "open_path":"/tmp/o","open_when_done":"true","delete_upload_files_on_complete":"False",
             "back_link":" http://back "})",
         "",
         {{"app_id", "\"web-1\""},
          {"allow_dialogs", "true"},
          {"use_absolute_destination_path", "false"},
          {"account_id", "\"a1\""},
          {"open_path", "\"/tmp/o\""},
          {"open_when_done", "true"},
          {"delete_upload_files_on_complete", "false"},
          {"back_link", "\"http://back\""}}},
        {"blank back link", 5, R"({"back_link":"  "})", "", {{"back_link", kAbsent}}},
        {"not read",
         5,
         R"({"return_paths":false,"mark_read_only":true,"request_id":"r"})",
         "",
         {{"return_paths", kAbsent}, {"mark_read_only", kAbsent}, {"request_id", kAbsent}}},
        {"v5 mode and node",
         5,
         R"({"transfer_mode":" NODE ","node_id":" Node-7 "})",
         "",
         {{"transfer_mode", "\"node\""}, {"node_id", "\"Node-7\""}}},
        {"v5 normal mode", 5, R"({"transfer_mode":"Normal"})", "", {{"transfer_mode", "\"normal\""}}},
        {"v5 blank mode and node",
         5,
         R"({"transfer_mode":" ","node_id":""})",
         "",
         {{"transfer_mode", kAbsent}, {"node_id", kAbsent}}},
        {"v5 refuses client",
         5,
         R"({"transfer_mode":" client "})",
         "\"transfer_mode\" contains invalid values.  Accepts \"client\",\"node\". Given :client",
         {}},
        {"v4 reads neither",
         4,
         R"({"transfer_mode":"client","node_id":"n"})",
         "",
         {{"transfer_mode", kAbsent}, {"node_id", kAbsent}}},
        {"boolean refused",
         4,
         R"({"allow_dialogs":"perhaps"})",
         "\"allow_dialogs\" is invalid. Acceptable values are true or false.  Given: perhaps",
         {}},
        {"empty", 4, "{}", "", {{"app_id", kAbsent}}},
    };
    for (const Case& c : cases) {
        // The version is chosen with the handler, not given to the validation, so each row needs
        // its own.
        auto h = handler(c.version);
        QVariantMap properties;
        // Starts as accepted, so that the 406 expected of a refused row must have been set by the
        // call.
        quint16 status = 200;
        QString message;
        const bool ok = h->validateConnectSettings(mapOf(c.settings), &properties, &status, &message);
        EXPECT_EQ(ok, std::string(c.message).empty()) << c.name;
        EXPECT_EQ(message.toStdString(), c.message) << c.name;
        // An accepted row must leave the status as it was given.
        EXPECT_EQ(status, ok ? 200 : 406) << c.name;
        check(properties, c.expects, c.name);
    }
}

// The faults are told apart in steps: no usable list, then an element that is no object or an
// empty one, then an object without a filled transfer_spec. So {} as an element gets the second
// text, while {"x":1} gets the third.
TEST_F(TransferRequestTest, BodyLevelRefusals) {
    const char* specs = "\"transfer_specs\" is empty or doesn't exist";
    // Within this test the name element is this text and hides the fixture's function of that
    // name, so the bodies below are written out as JSON.
    const char* element =
        "\"{tavela_connect_settings:{..},transfer_spec:{..}}\" object could not be parsed from index 1 of "
        "transfer_specs list";
    const char* spec = "\"transfer_spec\" is empty or doesn't exist from index 1 of transfer_specs list object";
    struct Case {
        const char* body;
        const char* message;
    } cases[] = {
        {"{}", specs},
        {R"({"transfer_specs":[]})", specs},
        {R"({"transfer_specs":{"transfer_spec":{}}})", specs},
        {R"({"transfer_specs":[7]})", element},
        {R"({"transfer_specs":[{}]})", element},
        {R"({"transfer_specs":[{"tavela_connect_settings":{"app_id":"a"}}]})", spec},
        {R"({"transfer_specs":[{"transfer_spec":{}}]})", spec},
        // The text says index 1 whichever element it was.
        {R"({"transfer_specs":[{"transfer_spec":{"paths":[{"source":"a"}],"direction":"send"}},{"x":1}]})", spec},
    };
    for (const auto& c : cases) {
        auto h = handler();
        // Starts at 406, unlike in propertiesOf, so the check below shows that a refusal does not
        // end with another status. What tells the refusals apart is the message.
        quint16 status = 406;
        QString message;
        // The returned list is left aside; the test is about status and text only.
        h->parseTransferSpecs(mapOf(c.body), &status, &message);
        EXPECT_EQ(status, 406) << c.body;
        EXPECT_EQ(message.toStdString(), c.message) << c.body;
    }
}

// The input record is the copy of the request kept with a transfer and sent back in answers, so it
// has to be complete enough to recognise the transfer but free of passwords and tokens. The
// transfer's own properties still need the real values, and both sides are tested here.
TEST_F(TransferRequestTest, InputRecordCarriesIdsAndNoSecrets) {
    auto h = handler();
    // Secrets are placed at different depths: authorization_key directly in the settings,
    // proxy_password one level down, and in the spec below a host_password two levels down in the
    // tags. Removing them at the top level only would fail.
    const QVariantMap settings{{"app_id", "web-1"},
                               {"return_paths", false},
                               {"authorization_key", "k"},
                               {"proxy", QVariantMap{{"proxy_password", "pp"}, {"user", "u"}}}};
    const QVariantMap spec = validSpec({{"remote_password", "pw"},
                                        {"token", "tk"},
                                        {"cookie", "ck"},
                                        {"content_protection_passphrase", "ph"},
                                        {"tags", QVariantMap{{"tavela", QVariantMap{{"host_password", "deep"}}}}}});
    // The second element has neither settings nor return_paths, so it shows what the first one's
    // settings must not change.
    const QVariantMap body{{"transfer_specs", QVariantList{element(spec, settings), element(validSpec())}}};
    quint16 status = 406;
    QString message;
    const QList<Core::STransfer> transfers = h->parseTransferSpecs(body, &status, &message);
    ASSERT_EQ(transfers.size(), 2) << message.toStdString();
    EXPECT_TRUE(message.isEmpty());
    EXPECT_NE(transfers[0]->id(), transfers[1]->id());

    for (int i = 0; i < 2; ++i) {
        const QString id = transfers[i]->id();
        const QVariantMap record = qvariant_json_parse(transfers[i]->properties()->input()).toMap();
        // A QVariantMap keeps its keys sorted, so this list fixes which members there are and not
        // the order they were written in. A fourth member would fail too.
        EXPECT_EQ(QStringList(record.keys()), QStringList({"tavela_connect_settings", "transfer_spec", "uuid"}));
        EXPECT_EQ(record.value("uuid").toString(), id);
        const QVariantMap recorded = record.value("transfer_spec").toMap();
        // The transfer's id is also written into the tags of the recorded spec, beside the uuid at
        // the top. The two must agree for whoever reads only the tags.
        EXPECT_EQ(recorded.value("tags").toMap().value("tavela").toMap().value("xfer_id").toString(), id) << i;
        // return_paths false drops the paths from the record only.
        EXPECT_EQ(recorded.contains("paths"), i == 1) << i;
        // The transfer itself keeps its one path in both cases; without it there would be nothing
        // to transfer.
        EXPECT_EQ(transfers[i]->properties()->paths().size(), 1) << i;
        QStringList keys;
        transferstest::collectKeys(record, &keys);
        for (const char* secret : {"remote_password", "token", "cookie", "content_protection_passphrase",
                                   "host_password", "authorization_key", "proxy_password", "passphrase"})
            EXPECT_FALSE(keys.contains(secret)) << i << " " << secret;
        // The check above looks for names, this one for a value: "deep" is the host_password from
        // the tags and must not turn up in the text under another name either.
        EXPECT_FALSE(transfers[i]->properties()->input().contains("deep"));
    }
    // What the first element's record keeps of its settings.
    const QVariantMap first = qvariant_json_parse(transfers[0]->properties()->input()).toMap();
    EXPECT_EQ(first.value("tavela_connect_settings").toMap().value("app_id").toString(), "web-1");
    // Only the secret member goes, not the object around it: proxy loses its password and keeps
    // its user.
    EXPECT_EQ(first.value("tavela_connect_settings").toMap().value("proxy").toMap().value("user").toString(), "u");
    // The second element had no settings: empty, and its paths stay.
    const QVariantMap second = qvariant_json_parse(transfers[1]->properties()->input()).toMap();
    EXPECT_TRUE(second.value("tavela_connect_settings").toMap().isEmpty());
    // The secrets themselves reach the transfer.
    EXPECT_EQ(transfers[0]->properties()->hostPassword(), "pw");
}

// The first element sets a cipher and an app id, the second neither. Were one property map used
// for the whole list, both would show up in the second transfer.
TEST_F(TransferRequestTest, ElementsDoNotShareProperties) {
    auto h = handler();
    const QVariantMap body{
        {"transfer_specs", QVariantList{element(validSpec({{"cipher", "aes-128"}}), {{"app_id", "a"}}),
                                        element(validSpec({{"direction", "receive"}}))}}};
    quint16 status = 406;
    QString message;
    const QList<Core::STransfer> transfers = h->parseTransferSpecs(body, &status, &message);
    ASSERT_EQ(transfers.size(), 2);
    EXPECT_EQ(transfers[0]->properties()->encryptionCipher(), "aes-128");
    // Asks for the key and not for the value, because a default returned by the getter could hide
    // a property that was carried over.
    EXPECT_FALSE(transfers[1]->properties()->values().contains("encryption_cipher"));
    EXPECT_EQ(transfers[0]->properties()->appId(), "a");
    EXPECT_TRUE(transfers[1]->properties()->appId().isEmpty());
    // The second element's own direction did arrive, so its empty properties are not those of a
    // spec that went unread.
    EXPECT_EQ(transfers[1]->properties()->operation(), "pull");
}

// ---- the start, on handlers without a connection ----

TEST_F(TransferRequestTest, StartKeyRules) {
    // The rows are made from the real key, whatever it is. The wrong one differs in its first
    // character only: "a" becomes "b", and anything else becomes "a". The upper-case row is
    // refused unless the key has no small letters, since it is then the same key. Blanks and tabs
    // around the key are ignored.
    const QString key = app->authorizationKey();
    struct Case {
        const char* name;
        QVariant key;  // invalid: no member
        int status;
    } cases[] = {
        {"missing", QVariant(), 401},
        {"blank", QString("  "), 401},
        {"wrong", QString(key).replace(0, 1, key.at(0) == 'a' ? "b" : "a"), 401},
        {"upper-case", key.toUpper(), key == key.toUpper() ? 200 : 401},
        {"as a number", 7, 401},
        {"padded", QString(" " + key + "\t"), 200},
    };
    int added = 0;
    for (const Case& c : cases) {
        auto h = handler();
        // Built by hand, as startBody would put the valid key in. The spec is valid in every row,
        // so the key alone decides.
        QVariantMap body{{"transfer_specs", QVariantList{element(validSpec())}}};
        // An invalid QVariant leaves the member out, which is not the same request as a blank key;
        // both must be refused.
        if (c.key.isValid()) body.insert("authorization_key", c.key);
        const bool ok = h->start(jsonOf(body), QString());
        EXPECT_EQ(sent.status, c.status) << c.name;
        // The status the handler reports about itself must be the one that was really sent.
        EXPECT_EQ(h->answerStatus(), c.status) << c.name;
        EXPECT_EQ(ok, c.status == 200) << c.name;
        if (c.status == 401) {
            EXPECT_EQ(sent.userMessage(), "authorization_key required") << c.name;
        }
        if (ok) ++added;
        // A refused key must not have added anything, whatever was answered.
        EXPECT_EQ(transferCount(), added) << c.name;
    }
    // The key in a header is not enough for a start: its own body carries it.
}

TEST_F(TransferRequestTest, StartAnswersRecordsInOrderAndAddsEveryTransfer) {
    auto h = handler();
    // A path without a folder, so that the two elements differ only in their source_root and the
    // order of the records can be told from it.
    const QVariantList relative{QVariantMap{{"source", "a.txt"}}};
    const QVariantList elements{element(validSpec({{"source_root", "/one"}, {"paths", relative}}), {{"app_id", "web"}}),
                                element(validSpec({{"source_root", "/two"}, {"paths", relative}}))};
    ASSERT_TRUE(h->start(startBody(elements), QString()));
    EXPECT_EQ(sent.status, 200);
    const QVariantList records = sent.map().value("transfer_specs").toList();
    ASSERT_EQ(records.size(), 2);
    EXPECT_FALSE(sent.map().contains("error"));
    QStringList ids;
    for (const QVariant& r : records) ids << r.toMap().value("uuid").toString();
    // Ids are made per element, not per request.
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_EQ(records[0].toMap().value("transfer_spec").toMap().value("source_root").toString(), "/one");
    EXPECT_EQ(records[1].toMap().value("transfer_spec").toMap().value("source_root").toString(), "/two");
    for (const QString& id : ids) {
        // Each id in the answer must lead to a transfer, as the caller has nothing else to ask for
        // it by. The input kept there must carry the same id.
        ASSERT_TRUE(manager->contains(id));
        const QVariantMap stored = qvariant_json_parse(manager->item(id)->properties()->input()).toMap();
        EXPECT_EQ(stored.value("uuid").toString(), id);
    }
    // The answer carries neither the key nor the user's secrets.
    EXPECT_FALSE(sent.body.contains(app->authorizationKey()));
}

// The bad spec comes last on purpose. Adding each transfer as soon as its own spec is checked
// would leave two behind; a count of 0 requires that all specs are checked before the first is
// added.
TEST_F(TransferRequestTest, AllOrNothingOverSeveralSpecs) {
    auto h = handler();
    const QVariantList elements{element(validSpec()), element(validSpec()), element(validSpec({{"cipher", "rot13"}}))};
    EXPECT_FALSE(h->start(startBody(elements), QString()));
    EXPECT_EQ(sent.status, 406);
    EXPECT_EQ(sent.userMessage(), "Invalid key \"cipher\"-> rot13. Supported values are \"aes-128\"  or \"none\"");
    // No records at all, as no transfer was made that an id could stand for.
    EXPECT_FALSE(sent.map().contains("transfer_specs"));
    EXPECT_EQ(transferCount(), 0);
}

// A transfer the manager refuses is answered 406 with its text and is not
// named in the answer: only the ids of the transfers it took, which stay.
TEST_F(TransferRequestTest, TheManagersRefusalAnswers406WithItsText) {
    // A spec without a user passes the validation, and only the manager refuses it. The failure
    // thus comes after the specs were accepted, when earlier transfers of the same request have
    // already been added.
    QVariantMap noUser = validSpec();
    noUser.remove("remote_user");
    // In both rows the second of three elements is the one refused: by its own content in the
    // first, by the limit in the second, where the transfer before it has used the only place.
    struct Case {
        const char* name;
        int maxActive;
        QVariantMap second;
        const char* message;
    } cases[] = {
        {"no user", 500, noUser, "User is empty."},
        {"one active at most", 1, validSpec(), "Max Active Transfers reached. Transfer can not be added"},
    };
    for (const Case& c : cases) {
        // At a limit of 1 the row's first transfer is taken only if none from an earlier row still
        // counts as active.
        manager->removeActive(0);
        manager->setMaxVisible(c.maxActive);
        // Counted after the removal, so that the difference below is due to this start alone.
        const int before = transferCount();
        auto h = handler();
        // The third element is valid but is not added: the start ends at the first refusal and
        // does not try the rest. That gives one record and a count of one more, not two.
        const QVariantList elements{element(validSpec()), element(c.second), element(validSpec())};
        EXPECT_FALSE(h->start(startBody(elements), QString())) << c.name;
        EXPECT_EQ(sent.status, 406) << c.name;
        EXPECT_EQ(h->answerMessage(), c.message) << c.name;
        EXPECT_EQ(sent.userMessage(), c.message) << c.name;
        const QVariantList records = sent.map().value("transfer_specs").toList();
        ASSERT_EQ(records.size(), 1) << c.name << " " << sent.body.toStdString();
        EXPECT_EQ(transferCount(), before + 1) << c.name;
        // The one record must name the transfer that stayed, so that the caller can still stop or
        // remove it.
        EXPECT_TRUE(manager->contains(records[0].toMap().value("uuid").toString())) << c.name;
    }
    // Leaves the manager with the limit of the first row and not with that of 1.
    manager->setMaxVisible(500);
}

// A start names the account it was prepared for: one the program still has
// is taken, one removed meanwhile (or never known) is refused whole, with
// the id named and nothing added.
TEST_F(TransferRequestTest, AStartForAnAccountTheProgramNoLongerHasIsRefused) {
    const QSharedPointer<Core::AccountManager> accounts = Core::getAccountManager();
    accounts->loadAccounts();
    const Core::SAccount kept = Core::AccountManager::createAccount(
        QStringLiteral("Kept"), QStringLiteral("https://kept.example"), QStringLiteral("u"), QStringLiteral("pw"));
    accounts->insert(kept);
    // Makes sure the account can be found before the start refers to it; otherwise a refusal could
    // be due to a failed insert.
    ASSERT_TRUE(accounts->findById(kept->id()));
    const Core::SAccount gone = Core::AccountManager::createAccount(
        QStringLiteral("Gone"), QStringLiteral("https://gone.example"), QStringLiteral("u"), QStringLiteral("pw"));
    accounts->insert(gone);
    // The same for the account that is then removed: it was known once, so the refusal is due to
    // the removal.
    ASSERT_TRUE(accounts->findById(gone->id()));
    const QString goneId = gone->id();
    accounts->remove(goneId);
    // The last row puts the kept account first. Its element is fine on its own and must still not
    // be added, so the accounts of all elements have to be checked before the first transfer is
    // taken.
    struct Case {
        const char* name;
        QVariantList elements;
        int status;
        QString message;
    } cases[] = {
        {"an account it has", {element(validSpec(), {{"account_id", kept->id()}})}, 200, QString()},
        {"no account named", {element(validSpec(), {{"app_id", "web"}})}, 200, QString()},
        {"a removed account",
         {element(validSpec(), {{"account_id", goneId}})},
         406,
         QStringLiteral("The account %1 does not exist.").arg(goneId)},
        {"a removed account after a kept one",
         {element(validSpec(), {{"account_id", kept->id()}}), element(validSpec(), {{"account_id", goneId}})},
         406,
         QStringLiteral("The account %1 does not exist.").arg(goneId)},
    };
    for (const Case& c : cases) {
        const int before = transferCount();
        auto h = handler();
        EXPECT_EQ(h->start(startBody(c.elements), QString()), c.status == 200) << c.name;
        EXPECT_EQ(sent.status, c.status) << c.name;
        // An accepted row expects a null QString, which compares equal to an empty one.
        EXPECT_EQ(sent.userMessage(), c.message) << c.name;
        // An accepted start adds one transfer per element, a refused one none, not even for the
        // elements before the bad one.
        EXPECT_EQ(transferCount(), before + (c.status == 200 ? c.elements.size() : 0)) << c.name;
    }
    // The account manager is reached through Core and not made by this test, so the account is
    // taken out again.
    accounts->remove(kept->id());
}

// A JSON escape can name a lone surrogate, which is no character: a source
// holding one names no file here and would be read as another name, so the
// start is refused naming the member (never its text, which may be a
// password), and nothing is added. A pair is a character and is taken.
TEST_F(TransferRequestTest, AStartWhoseTextHoldsALoneSurrogateIsRefusedNamingTheMember) {
    // MARK is a place in the finished JSON text where the escape is put later. Only so does the
    // request hold the escape itself, a backslash and "u" with four digits, as a client would send
    // it.
    const QVariantMap withPassword = validSpec({{"remote_password", "MARK"}});
    const QVariantMap withSource = validSpec({{"paths", QVariantList{QVariantMap{{"source", "/data/MARK"}}}}});
    struct Case {
        const char* name;
        QVariantMap spec;
        const char* escape;
        const char* member;  // null: taken
    } cases[] = {
        {"a low half alone in a source", withSource, "\\udcff", "transfer_specs[0].transfer_spec.paths[0].source"},
        {"a high half alone in a source", withSource, "\\ud800x", "transfer_specs[0].transfer_spec.paths[0].source"},
        {"a low half alone in a password", withPassword, "pw\\udc80",
         "transfer_specs[0].transfer_spec.remote_password"},
        {"a pair in a source", withSource, "\\ud83d\\ude00", nullptr},
    };
    for (const Case& c : cases) {
        const int before = transferCount();
        auto h = handler();
        // The replacement is done after the body has been written as JSON. A backslash put into
        // the spec before that would itself be escaped and arrive as plain text.
        const QString body = startBody({element(c.spec)}).replace(QStringLiteral("MARK"), QLatin1String(c.escape));
        EXPECT_EQ(h->start(body, QString()), !c.member) << c.name;
        if (c.member) {
            EXPECT_EQ(sent.status, 406) << c.name;
            EXPECT_EQ(sent.userMessage(),
                      QStringLiteral("An error occurred parsing json request. The text of \"%1\" holds a lone "
                                     "surrogate, which is no character.")
                          .arg(QLatin1String(c.member)))
                << c.name;
            // The password row starts its value with "pw", so that there is a readable part to
            // look for. The answer may name remote_password but not quote any of it.
            EXPECT_FALSE(sent.body.contains(QLatin1String("pw"))) << c.name;
        }
        EXPECT_EQ(transferCount(), before + (c.member ? 0 : 1)) << c.name;
    }
}

// A request id can name one transfer only, so with three elements the first gets it and the others
// get ids of their own.
TEST_F(TransferRequestTest, ARequestIdGoesToTheFirstTransferOnly) {
    auto h = handler();
    const QVariantList elements{element(validSpec()), element(validSpec()), element(validSpec())};
    ASSERT_TRUE(h->start(startBody(elements), "req-1"));
    const QVariantList records = sent.map().value("transfer_specs").toList();
    ASSERT_EQ(records.size(), 3);
    QSet<QString> ids;
    for (int i = 0; i < 3; ++i) {
        const QVariantMap r = records[i].toMap();
        const QString id = r.value("uuid").toString();
        ids.insert(id);
        EXPECT_EQ(id == "req-1", i == 0) << i;
        // The tags must carry the id finally given, so the caller's "req-1" appears there too and
        // not an id made before it was known.
        EXPECT_EQ(r.value("transfer_spec").toMap().value("tags").toMap().value("tavela").toMap().value("xfer_id"), id);
        ASSERT_TRUE(manager->contains(id));
        EXPECT_EQ(qvariant_json_parse(manager->item(id)->properties()->input()).toMap().value("uuid").toString(), id);
    }
    EXPECT_EQ(ids.size(), 3);
    // The same id again would replace a transfer of the manager.
    auto again = handler();
    // The refusal protects the first transfer: its count of 3 would also stay the same if it were
    // replaced, so the false result and the 406 are what show that nothing was exchanged.
    EXPECT_FALSE(again->start(startBody({element(validSpec())}), "req-1"));
    EXPECT_EQ(sent.status, 406);
    EXPECT_EQ(transferCount(), 3);
}

TEST_F(TransferRequestTest, AnUnparsableStartSaysWhyAndIsNeverRepeated) {
    // Starts collecting the log into lines, so it has to come before the first start.
    record();
    // Cut off after the comma, so that the parser fails with the password already read. The text
    // is 36 characters long: 1 for the brace, 17 for the quoted name, 1 for the colon, 16 for the
    // quoted value and 1 for the comma. The error at character 36 is thus its end.
    const QString body = QStringLiteral("{\"remote_password\":\"hunter2-secret\",");
    const struct {
        QString text;
        const char* why;
    } cases[] = {
        {body, "The request body is not valid JSON (error at character 36)."},
        {QStringLiteral("[1,2]"), "The request body is not a JSON object."},
        {QStringLiteral("{}"), "The request body is an empty JSON object."},
        {QString(), "The request body is empty."},
    };
    for (const auto& c : cases) {
        auto h = handler();
        EXPECT_FALSE(h->start(c.text, QString()));
        EXPECT_EQ(sent.status, 406) << c.text.toStdString();
        // Each kind of useless body gets a reason of its own; an array is valid JSON and is told
        // apart from a text that can't be parsed.
        EXPECT_EQ(sent.userMessage().toStdString(), std::string("An error occurred parsing json request. ") + c.why);
        EXPECT_FALSE(sent.map().contains("transfer_spec"));
        // Looks for part of the password, so that an excerpt of the body in the answer would be
        // found as well.
        EXPECT_FALSE(sent.body.contains("hunter2"));
    }
    // The log gives the length of the body in place of its text, here "(36 characters)", which is
    // enough to recognise a cut-off request.
    EXPECT_TRUE(logged(QStringLiteral("(%1 characters)").arg(body.size())));
    for (const QString& line : lines) EXPECT_FALSE(line.contains("hunter2")) << line.toStdString();
    EXPECT_EQ(transferCount(), 0);
}

TEST_F(TransferRequestTest, SecretsOfAGoodStartStayOutOfTheLog) {
    // Log lines are collected from here on; what the start writes must come after this.
    record();
    auto h = handler();
    // The three secrets share the word "hidden", so one search finds any of them, whether it came
    // from the spec or from the settings.
    const QVariantList elements{element(validSpec({{"remote_password", "pw-hidden-1"}, {"token", "tk-hidden-2"}}),
                                        {{"app_id", "web"}, {"cookie", "ck-hidden-3"}})};
    ASSERT_TRUE(h->start(startBody(elements), QString()));
    // These two lines must be there. Without them the search below would also pass if nothing had
    // been logged.
    EXPECT_TRUE(logged("transfer_spec found (passwords removed): "));
    EXPECT_TRUE(logged("tavela_connect_settings found (passwords removed): "));
    for (const QString& line : lines) {
        EXPECT_FALSE(line.contains("hidden")) << line.toStdString();
        EXPECT_FALSE(line.contains(app->authorizationKey())) << line.toStdString();
    }
    EXPECT_FALSE(sent.body.contains("hidden"));
}

// Passwords go in both modes; the flag decides about the paths only. The map has paths at the top
// and inside transfer_spec, because both places have to follow the flag.
TEST_F(TransferRequestTest, RedactRequestDropsPathsOnlyWhenAsked) {
    auto h = handler();
    const QVariantMap map{{"paths", QVariantList{1}},
                          {"remote_password", "x"},
                          {"transfer_spec", QVariantMap{{"paths", QVariantList{2}}, {"a", 1}}}};
    const QVariantMap kept = h->redactRequest(map, false);
    EXPECT_TRUE(kept.contains("paths"));
    EXPECT_TRUE(kept.value("transfer_spec").toMap().contains("paths"));
    EXPECT_FALSE(kept.contains("remote_password"));
    const QVariantMap dropped = h->redactRequest(map, true);
    EXPECT_FALSE(dropped.contains("paths"));
    // Compares the whole object, which shows that the paths are gone and that the member beside
    // them was left as it was.
    EXPECT_EQ(jsonOf(dropped.value("transfer_spec")), "{ \"a\" : 1 }");
}

}  // namespace
