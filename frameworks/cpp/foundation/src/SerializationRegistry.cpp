// The registry's look-ups, its debug line, the per-call contexts and the
// pretty JSON writer.
#include "SerializationRegistry.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "AppError.h"
#include "JsonCopy.h"
#include "JsonDepthLimit.h"
#include "tvplatform/tv_err.h"
#include "tvplatform/tv_log.h"

namespace Tavela {
namespace Foundation {

namespace {

// Builds a copy in a document, copying every name and text even where the
// source only refers to one (a value parsed in place refers to its buffer).
struct CopyingHandler {
    // The events build on this document's stack, so the handler is meant to run inside a generator
    // passed to Populate, which turns the finished stack entry into the document's value.
    JsonDocument& d;

    bool Null() { return d.Null(); }
    bool Bool(bool b) { return d.Bool(b); }
    bool Int(int i) { return d.Int(i); }
    bool Uint(unsigned u) { return d.Uint(u); }
    bool Int64(int64_t i) { return d.Int64(i); }
    bool Uint64(uint64_t u) { return d.Uint64(u); }
    bool Double(double x) { return d.Double(x); }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool) { return d.RawNumber(s, n, true); }
    bool String(const char* s, rapidjson::SizeType n, bool) { return d.String(s, n, true); }
    bool StartObject() { return d.StartObject(); }
    bool Key(const char* s, rapidjson::SizeType n, bool) { return d.Key(s, n, true); }
    bool EndObject(rapidjson::SizeType n) { return d.EndObject(n); }
    bool StartArray() { return d.StartArray(); }
    bool EndArray(rapidjson::SizeType n) { return d.EndArray(n); }
};

// The value the generator's events make in the document, moved out of it;
// the document's stack stays for the next value.
template <class Generator>
JsonValue buildValue(JsonDocument& document, Generator& generate) {
    // Populate changes the document only when the generator returns true. A document emptied by an
    // earlier move holds null, so after a failed build the result is null too.
    document.Populate(generate);
    JsonValue made;
    made = static_cast<JsonValue&>(document);  // moves the value out
    return made;
}

using PrettyWriter = rapidjson::PrettyWriter<rapidjson::StringBuffer>;

// The log level from which the registry's debug line is written.
constexpr int kDebugLevel = 2;

// Hands every event to the pretty writer, except that a NaN or an infinity,
// which the writer refuses (ending the text early), is written as its name.
struct NonFiniteTolerant {
    PrettyWriter& w;

    bool Null() { return w.Null(); }
    bool Bool(bool b) { return w.Bool(b); }
    bool Int(int i) { return w.Int(i); }
    bool Uint(unsigned u) { return w.Uint(u); }
    bool Int64(int64_t i) { return w.Int64(i); }
    bool Uint64(uint64_t u) { return w.Uint64(u); }
    // Raw values still pass through the writer's own handling of commas and indentation, so an
    // infinite member x comes out as "x": Infinity. NaN is tested first because it compares false
    // with zero and would otherwise need a sign.
    bool Double(double d) {
        if (std::isnan(d)) return w.RawValue("NaN", 3, rapidjson::kNumberType);
        if (std::isinf(d))
            return d > 0 ? w.RawValue("Infinity", 8, rapidjson::kNumberType)
                         : w.RawValue("-Infinity", 9, rapidjson::kNumberType);
        return w.Double(d);
    }
    bool RawNumber(const char* s, rapidjson::SizeType n, bool copy) { return w.RawNumber(s, n, copy); }
    bool String(const char* s, rapidjson::SizeType n, bool copy) { return w.String(s, n, copy); }
    bool StartObject() { return w.StartObject(); }
    bool Key(const char* s, rapidjson::SizeType n, bool copy) { return w.Key(s, n, copy); }
    bool EndObject(rapidjson::SizeType n) { return w.EndObject(n); }
    bool StartArray() { return w.StartArray(); }
    bool EndArray(rapidjson::SizeType n) { return w.EndArray(n); }
};

// RapidJSON counts in its own size type, by default 32 bits wide, so lengths are narrowed here.
rapidjson::SizeType sizeOf(std::string_view text) { return static_cast<rapidjson::SizeType>(text.size()); }

// The write events straight into the pretty writer: no document is built.
class PrettySink final : public JsonSink {
public:
    // The handler keeps a reference, so the writer must outlive the sink.
    explicit PrettySink(PrettyWriter& writer) : m_handler{writer} {}

    void key(std::string_view name) override { m_handler.w.Key(name.data(), sizeOf(name)); }
    void text(std::string_view text) override { m_handler.w.String(text.data(), sizeOf(text)); }
    void int32(int32_t value) override { m_handler.w.Int(value); }
    void uint64(uint64_t value) override { m_handler.w.Uint64(value); }
    // Doubles go through the handler instead of straight to the writer, so that NaN and the
    // infinities are written by name.
    void number(double value) override { m_handler.Double(value); }
    void boolean(bool value) override { m_handler.w.Bool(value); }
    void startObject() override { m_handler.w.StartObject(); }
    void endObject() override { m_handler.w.EndObject(); }
    void startArray() override { m_handler.w.StartArray(); }
    void endArray() override { m_handler.w.EndArray(); }
    // The whole subtree is replayed through the handler, which covers non-finite numbers at any
    // depth.
    void value(const JsonValue& value) override { value.Accept(m_handler); }

private:
    NonFiniteTolerant m_handler;
};

}  // namespace

namespace detail {

void logUnregistered(std::string_view name) {
    // The level is tested first to spare the call when the line is not wanted. The precision in
    // the format bounds the text, as a string_view need not end in a zero byte.
    if (tv_log_get_level() >= kDebugLevel)
        tv_log_dbg("Type is not registered with SerializationRegistry: %.*s", static_cast<int>(name.size()),
                   name.data());
}

// The callback and its untyped argument keep this function free of templates; argument is passed
// through unread. One context serves the whole call, so objects of one class met again during it
// share a plan. Nesting is indented by four spaces: a member of the outermost object starts at
// column 4, one inside that at 8.
std::string prettyJson(void (*write)(JsonSink& sink, JsonWriteContext& context, const void* argument),
                       const void* argument) {
    rapidjson::StringBuffer buffer;
    PrettyWriter writer(buffer);
    writer.SetIndent(' ', 4);
    PrettySink sink(writer);
    JsonWriteContext context;
    write(sink, context, argument);
    return std::string(buffer.GetString(), buffer.GetSize());
}

bool parseJson(JsonDocument& document, const std::string& text, std::unique_ptr<char[]>& copy) {
    // Parsed in place in a copy: the strings are not copied a second time.
    copy.reset(new char[text.size() + 1]);
    std::memcpy(copy.get(), text.data(), text.size());
    // Parsing in place finds the end by this zero byte; the text {} therefore takes three bytes.
    copy[text.size()] = '\0';
    return parseDepthLimitedInPlace(document, copy.get());
}

}  // namespace detail

JsonValue deepCopy(const JsonValue& value, JsonAllocator& allocator) {
    auto build = [&value](JsonDocument& document) {
        CopyingHandler handler{document};
        return value.Accept(handler);
    };
    // The scratch document borrows the caller's allocator, so the result stays valid when scratch
    // is destroyed and lives as long as that allocator's memory.
    JsonDocument scratch(&allocator);
    return buildValue(scratch, build);
}

JsonReadContext::JsonReadContext() = default;
JsonReadContext::~JsonReadContext() = default;

// Known::No means not asked yet. The service locator is asked once and either answer is kept, so a
// registry registered later is not noticed by this context.
bool JsonReadContext::hasRegistry() {
    if (m_registered == Known::No)
        m_registered = ServiceLocator::isRegistered<SerializationRegistry>() ? Known::Present : Known::Absent;
    return m_registered == Known::Present;
}

const SerializationRegistry* JsonReadContext::registry() {
    if (!m_resolved) {
        // A failed resolution throws out of the call before anything is kept.
        m_registry = ServiceLocator::resolveNamed<SerializationRegistry>("");
        m_resolved = true;
    }
    return m_registry.get();
}

// Null tells the caller that there is no slot to keep a pool in. Otherwise one pool is made on
// first need and shared: the slot becomes an owner beside the context, so values built in the pool
// survive the call. The comparison skips the assignment when the slot has this pool already.
JsonAllocator* JsonReadContext::undeclaredAllocator() {
    if (!poolSlot) return nullptr;
    if (!m_pool) m_pool = std::make_shared<Pool>();
    if (*poolSlot != m_pool) *poolSlot = m_pool;
    return &m_pool->allocator;
}

// The pool must exist already, so undeclaredAllocator() has to have returned an allocator before
// this is reached, directly or through copyMembers().
JsonDocument& JsonReadContext::copier() {
    if (!m_copier) m_copier = std::make_unique<JsonDocument>(&m_pool->allocator);
    return *m_copier;
}

JsonValue JsonReadContext::copy(const JsonValue& value, JsonAllocator& allocator) {
    auto build = [&value](JsonDocument& document) {
        CopyingHandler handler{document};
        return value.Accept(handler);
    };
    // On the call's pool the copy builds on the one document kept for that
    // (a document's stack is a block of its own); elsewhere on a new one.
    if (m_pool && &allocator == &m_pool->allocator) return buildValue(copier(), build);
    return deepCopy(value, allocator);
}

// Builds one object from members picked out of another, in the order given, always on the call's
// pool. A count of zero gives an empty object.
JsonValue JsonReadContext::copyMembers(const JsonValue::Member* const* members, size_t count) {
    auto build = [members, count](JsonDocument& document) {
        CopyingHandler handler{document};
        handler.StartObject();
        for (size_t i = 0; i < count; ++i) {
            const JsonValue::Member& m = *members[i];
            handler.Key(m.name.GetString(), m.name.GetStringLength(), true);
            m.value.Accept(handler);
        }
        // The count tells the document how many name and value pairs to take off its stack, so it
        // must match the loop: three members leave six values there.
        return handler.EndObject(static_cast<rapidjson::SizeType>(count));
    };
    return buildValue(copier(), build);
}

JsonWriteContext::JsonWriteContext() = default;
JsonWriteContext::~JsonWriteContext() = default;

// Finds how a class is to be written, asking the registry once per pair of types. The latest plan
// is tried first, which suits arrays of one class, then the earlier ones in turn. Type
// descriptions are compared by value, because one type can have several description objects across
// shared libraries.
const JsonWriteContext::ClassPlan& JsonWriteContext::plan(const std::type_info& type, const std::type_info& staticType,
                                                          std::string (*name)(const void*), const void* object) {
    if (m_last && *m_last->type == type && *m_last->staticType == staticType) return *m_last;
    for (const ClassPlan& p : m_plans) {
        if (*p.type == type && *p.staticType == staticType) {
            m_last = &p;
            return p;
        }
    }
    // The name is asked of the object only when no plan exists, so the first object of a pair of
    // types speaks for the later ones. An empty name leaves the registry untouched.
    ClassPlan p{&type, &staticType, name(object), nullptr, nullptr};
    if (!p.name.empty()) {
        if (!m_registeredKnown) {
            m_registered = ServiceLocator::isRegistered<SerializationRegistry>();
            m_registeredKnown = true;
        }
        // Resolving is put off until a named class needs it, and is marked done only after it
        // succeeded.
        if (m_registered && !m_resolved) {
            m_registry = ServiceLocator::resolveNamed<SerializationRegistry>("");
            m_resolved = true;
        }
        if (m_registry) {
            const SerializationRegistry::TypeEntry* entry = m_registry->typeEntry(p.name);
            const FieldList* list = m_registry->fieldList(p.name);
            // A name alone is not enough: a class that inherits its base's name would find the
            // base's entry, whose type differs. Its plan then keeps both pointers null.
            if (entry && list && entry->type() == type) {
                p.list = list;
                p.entry = entry;
            }
        }
    }
    // Plans without an entry are kept as well, so an unregistered class is not looked up again.
    // m_last and the returned references point into m_plans, which relies on its elements staying
    // in place as it grows.
    m_plans.push_back(std::move(p));
    m_last = &m_plans.back();
    return *m_last;
}

SerializationRegistry::TypeEntry::~TypeEntry() = default;

SerializationRegistry::SerializationRegistry() = default;
SerializationRegistry::~SerializationRegistry() = default;

// For callers that cannot go on without the type: a missing name throws here, while fieldList()
// and typeEntry() answer null. The name is copied into a string for the message alone.
const FieldMap& SerializationRegistry::typeInfo(std::string_view name) const {
    auto it = m_fieldMaps.find(name);
    if (it == m_fieldMaps.end()) throw AppError(TV_EINVAL, "Type not registered serializable: " + std::string(name));
    return it->second;
}

// Null is an ordinary answer, which plan() uses to leave a class without a field list.
const FieldList* SerializationRegistry::fieldList(std::string_view name) const {
    auto it = m_fieldLists.find(name);
    return it == m_fieldLists.end() ? nullptr : it->second;
}

const SerializationRegistry::TypeEntry* SerializationRegistry::typeEntry(std::string_view name) const {
    auto it = m_types.find(name);
    // The map keeps ownership of the entry; the pointer is a loan that ends with the registry.
    return it == m_types.end() ? nullptr : it->second.get();
}

}  // namespace Foundation
}  // namespace Tavela
