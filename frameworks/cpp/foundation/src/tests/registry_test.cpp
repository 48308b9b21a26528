// The serialisation registry as a service of the container: registration,
// the polymorphic read chosen by "__type__" (and refused when the name picks
// a class of the wrong family), writing with the run-time class's fields,
// and typed records in the record store.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "AppError.h"
#include "Attribute.h"
#include "Db/JsonDbRecord.h"
#include "Db/SimpleDbSqlite.h"
#include "LogCapture.h"
#include "TempDir.h"
#include "catch_error.h"

using namespace Tavela::Foundation;

namespace RegTest {

class Item {
public:
    TAVELA_JSON_RECORD(Item)
    virtual ~Item() = default;
    std::string id;
    int size = 0;
};

const FieldList& Item::schema() {
    static const FieldList list{field<Item>(&Item::id, JsonAttrib("id")),
                                field<Item>(&Item::size, JsonAttrib("size", true))};
    return list;
}

// Read and written with Item's fields.
class NodeItem : public Item {};

// Its own fields, its base's among them.
class Special : public Item {
public:
    TAVELA_JSON_RECORD(Special)
    std::string extra;
};

const FieldList& Special::schema() {
    static const FieldList list{field<Special>(&Special::id, JsonAttrib("id")),
                                field<Special>(&Special::extra, JsonAttrib("extra"))};
    return list;
}

// Registered, but of another family.
class Stranger {
public:
    TAVELA_JSON_RECORD(Stranger)
    virtual ~Stranger() = default;
    std::string id;
};

const FieldList& Stranger::schema() {
    static const FieldList list{field<Stranger>(&Stranger::id, JsonAttrib("id"))};
    return list;
}

class Unlisted : public Item {};

// Typed records inside a record.
struct Shelf {
    TAVELA_JSON_RECORD(Shelf)
    std::vector<std::shared_ptr<Item>> items;
    std::shared_ptr<Item> first;
};

const FieldList& Shelf::schema() {
    static const FieldList list{field<Shelf>(&Shelf::items, JsonAttrib("items")),
                                field<Shelf>(&Shelf::first, JsonAttrib("first"))};
    return list;
}

struct State {
    TAVELA_JSON_RECORD(State)
    int ttl = 0;
};

const FieldList& State::schema() {
    static const FieldList list{field<State>(&State::ttl, JsonAttrib("ttl"))};
    return list;
}

}  // namespace RegTest

TAVELA_CLASS_NAME(RegTest::Item)
TAVELA_CLASS_NAME(RegTest::NodeItem)
TAVELA_CLASS_NAME(RegTest::Special)
TAVELA_CLASS_NAME(RegTest::Stranger)
TAVELA_CLASS_NAME(RegTest::Unlisted)
TAVELA_STRUCT_NAME(RegTest::State)
TAVELA_STRUCT_NAME(RegTest::Shelf)

using namespace RegTest;

namespace {

// The process's registry, put into the container and filled once.
std::shared_ptr<SerializationRegistry> Registry() {
    static std::shared_ptr<SerializationRegistry> reg = [] {
        ServiceLocator::registerInstance<SerializationRegistry>(std::make_shared<SerializationRegistry>());
        auto r = ServiceLocator::resolveNamed<SerializationRegistry>();
        r->registerType<Item>();
        r->registerType<NodeItem>();
        r->registerType<Special>();
        r->registerType<Stranger>();
        r->registerType<State>();
        return r;
    }();
    return reg;
}

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { Registry(); }
};

}  // namespace

TEST_F(RegistryTest, TypeInfoAndRepeatedRegistration) {
    auto reg = Registry();
    const FieldMap* before = &reg->typeInfo("class RegTest::Item");
    EXPECT_EQ(2u, before->size());
    reg->registerType<Item>();
    EXPECT_EQ(before, &reg->typeInfo("class RegTest::Item"));

    // NodeItem has no schema of its own: it is registered with Item's list.
    EXPECT_EQ(&Item::schema(), reg->fieldList("class RegTest::NodeItem"));
    EXPECT_EQ(nullptr, reg->fieldList("class RegTest::Unlisted"));

    AppError e = CatchAppError([&] { reg->typeInfo("class RegTest::Unlisted"); });
    EXPECT_EQ(22, e.code());
    EXPECT_STREQ("Type not registered serializable: class RegTest::Unlisted", e.what());

    // The flag is per class and process: another registry stays empty.
    SerializationRegistry other;
    other.registerType<Item>();
    EXPECT_EQ(nullptr, other.fieldList("class RegTest::Item"));
}

TEST_F(RegistryTest, TypeChoosesARegisteredSubclass) {
    auto item = fromJsonString<Item>(R"({"__type__":"class RegTest::NodeItem","id":"n1","size":3})");
    ASSERT_NE(nullptr, item);
    EXPECT_NE(nullptr, dynamic_cast<NodeItem*>(item.get()));
    EXPECT_EQ("n1", item->id);
    EXPECT_EQ(3, item->size);

    auto special = fromJsonString<Item>(R"({"__type__":"class RegTest::Special","id":"s","extra":"e","size":9})");
    auto* s = dynamic_cast<Special*>(special.get());
    ASSERT_NE(nullptr, s);
    EXPECT_EQ("e", s->extra);
    EXPECT_EQ(0, s->size) << "size is not among Special's fields";

    // Records inside records are chosen the same way.
    JsonDocument doc;
    doc.Parse(R"([{"__type__":"class RegTest::Special","extra":"x"}])");
    EXPECT_NE(nullptr, std::dynamic_pointer_cast<Special>(readPolymorphic<Item>(doc[0])));

    // In a listing the named ones are made on their own among those read as
    // the asked type; each stays whole when the others are gone.
    JsonDocument listing;
    listing.Parse(R"([{"id":"p1"},{"__type__":"class RegTest::Special","id":"s","extra":"x"},3,)"
                  R"({"__type__":"class RegTest::Unlisted","id":"u"},{"id":"p2","size":2}])");
    auto records = readPolymorphicList<Item>(listing);
    ASSERT_EQ(5u, records.size());
    auto named = std::dynamic_pointer_cast<Special>(records[1]);
    ASSERT_NE(nullptr, named);
    EXPECT_EQ("x", named->extra);
    EXPECT_EQ(nullptr, records[2]);
    for (size_t i : {0u, 3u, 4u}) {
        ASSERT_NE(nullptr, records[i]);
        const Item& plain = *records[i];
        EXPECT_EQ(typeid(Item), typeid(plain)) << i;
    }
    std::shared_ptr<Item> last = records[4];
    records.clear();
    EXPECT_EQ("x", named->extra);
    EXPECT_EQ("p2", last->id);
    EXPECT_EQ(2, last->size);
}

TEST_F(RegistryTest, NamesOutsideTheFamilyFallBackToTheAskedType) {
    tv_log_set_level(2);
    tv_log_set_debug(1);
    struct {
        const char* json;
        bool logged;
    } cases[] = {
        {R"({"__type__":"class RegTest::Unlisted","id":"a"})", true},
        {R"({"__type__":"class RegTest::Stranger","id":"a"})", true},  // registered, unrelated
        {R"({"__type__":"struct RegTest::State","id":"a"})", true},    // registered, no virtuals
        {R"({"__type__":"class RegTest::Item ","id":"a"})", true},     // names are exact
        {R"({"__type__":7,"id":"a"})", false},                         // not a text: absent
        {R"({"id":"a"})", false},
    };
    for (auto& c : cases) {
        LogCapture log;
        auto item = fromJsonString<Item>(c.json);
        ASSERT_NE(nullptr, item) << c.json;
        const Item& read = *item;
        EXPECT_EQ(typeid(Item), typeid(read)) << c.json;
        EXPECT_EQ("a", item->id) << c.json;
        EXPECT_EQ(c.logged ? 1 : 0, log.Count("Type is not registered with SerializationRegistry: ")) << c.json;
    }

    // A base class's name does not turn a derived request into the base.
    auto node = fromJsonString<NodeItem>(R"({"__type__":"class RegTest::Item","id":"b"})");
    ASSERT_NE(nullptr, node);
    const NodeItem& readNode = *node;
    EXPECT_EQ(typeid(NodeItem), typeid(readNode));

    // Below level 2 the line is not written.
    tv_log_set_level(1);
    LogCapture quiet;
    fromJsonString<Item>(R"({"__type__":"class RegTest::Unlisted"})");
    EXPECT_EQ(0, quiet.Count("Type is not registered"));
    tv_log_set_level(0);
    tv_log_set_debug(0);
}

TEST_F(RegistryTest, WritingUsesTheRunTimeClass) {
    std::shared_ptr<Item> node = std::make_shared<NodeItem>();
    node->id = "n";
    EXPECT_EQ(
        "{\n"
        "    \"__type__\": \"class RegTest::NodeItem\",\n"
        "    \"id\": \"n\"\n"
        "}",
        toJsonString(node, true));

    auto special = std::make_shared<Special>();
    special->id = "s";
    special->extra = "e";
    special->size = 5;  // not a Special field
    std::shared_ptr<Item> asItem = special;
    EXPECT_EQ(
        "{\n"
        "    \"__type__\": \"class RegTest::Special\",\n"
        "    \"id\": \"s\",\n"
        "    \"extra\": \"e\"\n"
        "}",
        SerializationRegistry::toJsonString(asItem, true));

    // An unregistered subclass is written with the fields of the pointer's type.
    std::shared_ptr<Item> unlisted = std::make_shared<Unlisted>();
    unlisted->size = 2;
    EXPECT_EQ(
        "{\n"
        "    \"__type__\": \"class RegTest::Unlisted\",\n"
        "    \"size\": 2\n"
        "}",
        toJsonString(unlisted, true));

    // Round trip through text keeps the class.
    auto back = SerializationRegistry::fromJsonString<Item>(toJsonString(asItem, true));
    ASSERT_NE(nullptr, std::dynamic_pointer_cast<Special>(back));
    EXPECT_EQ("e", std::dynamic_pointer_cast<Special>(back)->extra);
}

// Each read or write call asks the container for the registry at most once,
// however many typed records it holds. The registry is served for the test
// by a factory that counts the requests.
TEST_F(RegistryTest, OneRegistryLookUpPerCall) {
    auto reg = Registry();
    int lookUps = 0;
    ServiceLocator::registerFactory<SerializationRegistry>(true, [&lookUps, reg](const std::string&) {
        ++lookUps;
        return reg;
    });
    std::string json = R"({"first":{"__type__":"class RegTest::Special","extra":"f"},"items":[)";
    for (int i = 0; i < 50; ++i)
        json += std::string(i ? "," : "") + R"({"__type__":"class RegTest::)" + (i % 2 ? "Special" : "NodeItem") +
                R"(","id":"r)" + std::to_string(i) + R"("})";
    json += "]}";

    auto shelf = fromJsonString<Shelf>(json);
    const int readLookUps = lookUps;
    lookUps = 0;
    const std::string written = toJsonString(shelf, true);
    const int writeLookUps = lookUps;
    ServiceLocator::registerInstance<SerializationRegistry>(reg);

    ASSERT_NE(nullptr, shelf);
    EXPECT_EQ(1, readLookUps);
    EXPECT_EQ(1, writeLookUps);
    ASSERT_EQ(50u, shelf->items.size());
    EXPECT_NE(nullptr, std::dynamic_pointer_cast<Special>(shelf->first));
    EXPECT_NE(nullptr, std::dynamic_pointer_cast<Special>(shelf->items[49]));
    const Item& even = *shelf->items[48];
    EXPECT_EQ(typeid(NodeItem), typeid(even));
    EXPECT_EQ("r48", shelf->items[48]->id);
    // Nested records are written with their run-time class's fields, without
    // naming it; the top record names its class.
    EXPECT_EQ(0u, written.find("{\n    \"__type__\": \"struct RegTest::Shelf\",\n    \"items\": [\n        {\n"
                               "            \"id\": \"r0\"\n        },\n        {\n"
                               "            \"id\": \"r1\"\n        },"));
    EXPECT_EQ(std::string::npos, written.find("\"__type__\"", 10)) << written;
}

TEST_F(RegistryTest, JsonDbRecordKeepsItsPayloadInTheStore) {
    TempDir dir;
    SimpleDbSqlite db(dir.file("store.data"));

    auto rec = std::make_shared<JsonDbRecord<Item>>();
    EXPECT_EQ(nullptr, rec->payload());
    EXPECT_EQ("", rec->getData());

    auto special = std::make_shared<Special>();
    special->id = "s1";
    special->extra = "x";
    rec->setPayload(special);
    rec->collection = "items";
    rec->id = "s1";
    rec->schemaVersion = 2;
    db.create(rec);

    auto stored = DbRecord::create();
    db.get("items", "s1", stored);
    EXPECT_EQ(0u, stored->getData().find("{\n    \"__type__\": \"class RegTest::Special\""));

    JsonDbRecord<Item> typed(stored);
    EXPECT_EQ("items", typed.collection);
    EXPECT_EQ("s1", typed.id);
    EXPECT_EQ(2, typed.schemaVersion);
    auto back = std::dynamic_pointer_cast<Special>(typed.payload());
    ASSERT_NE(nullptr, back);
    EXPECT_EQ("x", back->extra);

    // Reading straight into a typed record goes through setData.
    auto direct = std::make_shared<JsonDbRecord<Item>>();
    db.get("items", "s1", direct);
    EXPECT_NE(nullptr, std::dynamic_pointer_cast<Special>(direct->payload()));

    for (const char* data : {"", "not json", "[1]", "\"text\""}) {
        direct->setData(data);
        EXPECT_EQ(nullptr, direct->payload()) << data;
    }
}
