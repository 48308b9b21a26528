// The cache in the record store: four tables written at the end of a run and
// read at the start of the next.
//
//   "fsitems"        one record per item key, the item's JSON with "__type__"
//   "fsitemstates"   one record per state key (negative entries never)
//   "fschildren"     one record per folder key, the child ids joined by ","
//   "persistent_ids" one record "ids", an object of path to id
//
// A flush replaces the first three tables and updates the fourth inside one
// transaction when the store offers one, so a failure leaves the previous
// tables as they were. Drex URL passwords never reach "fsitems": a package
// item is stored with its URLs' passwords removed, and a package item read
// back without them counts as expired, so it is listed again before use.
#include <algorithm>
#include <limits>

#include <rapidjson/document.h>

#include "Db/DbRecord.h"
#include "Db/JsonDbRecord.h"
#include "Db/SimpleDb.h"
#include "Db/SimpleDbTransactions.h"
#include "FSCache.h"
#include "FSItem.h"
#include "FSItemTypes.h"
#include "StringUtils.h"
#include "tvplatform/tv_log.h"

namespace Tavela {
namespace FileSystem {

namespace {

const std::string kItemsTable = "fsitems";
const std::string kStatesTable = "fsitemstates";
const std::string kChildrenTable = "fschildren";
const std::string kIdsTable = "persistent_ids";
const std::string kIdsRecord = "ids";
const std::string kAccountFileSystem = "account";
constexpr char kChildSeparator = ',';

bool fsCacheStorageTracing() { return tv_log_get_level() > 1; }

// Items of the account level are rebuilt from the accounts at every start.
bool isStorable(const FSItem& item) {
    return item.parentFileSystem() != kAccountFileSystem && item.childFileSystem() != kAccountFileSystem;
}

// One child id inside the stored list: "%" and "," are the only characters
// that change ("%25", "%2C"), so a plain id is stored exactly as it is.
std::string encodeChildId(const std::string& id) {
    if (id.find_first_of("%,") == std::string::npos) return id;
    std::string out;
    out.reserve(id.size() + 4);
    for (char c : id) {
        if (c == '%')
            out += "%25";
        else if (c == kChildSeparator)
            out += "%2C";
        else
            out += c;
    }
    return out;
}

std::string decodeChildId(const std::string& text) {
    if (text.find('%') == std::string::npos) return text;
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 3, "%25") == 0) {
            out += '%';
            i += 2;
        } else if (text.compare(i, 3, "%2C") == 0) {
            out += kChildSeparator;
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string joinChildIds(const std::vector<std::string>& ids) {
    std::vector<std::string> encoded;
    encoded.reserve(ids.size());
    for (const std::string& id : ids) encoded.push_back(encodeChildId(id));
    return Foundation::joinStrings(encoded, kChildSeparator);
}

std::vector<std::string> splitChildIds(const std::string& text) {
    std::vector<std::string> ids = Foundation::splitString(text, kChildSeparator);
    for (std::string& id : ids) id = decodeChildId(id);
    return ids;
}

// The item as it may be stored: a package item's drex URLs lose their
// passwords (on a copy; the cached item keeps them).
std::shared_ptr<FSItem> storableCopy(const std::shared_ptr<FSItem>& item) {
    auto packageItem = std::dynamic_pointer_cast<CrateoPackageFSItem>(item);
    if (!packageItem || !packageItem->package) return item;
    auto copy = std::make_shared<CrateoPackageFSItem>(*packageItem);
    copy->package = std::make_shared<Crateo::V2::CrateoPackage>(*packageItem->package);
    for (auto& file : copy->package->files) {
        if (!file || !file->drexUrl) continue;
        file = std::make_shared<Crateo::V2::CrateoFile>(*file);
        auto url = std::make_shared<Crateo::V2::DrexUrl>(*file->drexUrl);
        url->url = url->urlWithoutPassword();
        file->drexUrl = url;
    }
    return copy;
}

// True for a package item whose drex URLs came back without a password: it
// cannot start a transfer until it is listed again.
bool lacksDrexPassword(const FSItem& item) {
    auto packageItem = dynamic_cast<const CrateoPackageFSItem*>(&item);
    if (!packageItem || !packageItem->package) return false;
    for (const auto& file : packageItem->package->files) {
        if (!file || !file->drexUrl) continue;
        Crateo::V2::DrexUrl url(*file->drexUrl);
        try {
            url.reparse();
        } catch (const std::exception&) {
            return true;
        }
        if (url.password.empty()) return true;
    }
    return false;
}

std::string idsToJson(const std::map<std::string, int32_t>& ids) {
    rapidjson::Document doc;
    doc.SetObject();
    auto& allocator = doc.GetAllocator();
    for (const auto& entry : ids)
        doc.AddMember(
            rapidjson::Value(entry.first.data(), static_cast<rapidjson::SizeType>(entry.first.size()), allocator),
            rapidjson::Value(entry.second), allocator);
    return Foundation::detail::prettyJson(
        [](Foundation::JsonSink& sink, Foundation::JsonWriteContext&, const void* value) {
            sink.value(*static_cast<const rapidjson::Value*>(value));
        },
        &doc);
}

}  // namespace

void FSCache::flushToDisk() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_store) return;
    try {
        flushLocked();
    } catch (const std::exception& e) {
        tv_log_err("FSCache::flushToDisk - failed[%s]", e.what());
    } catch (...) {
        // Runs from the destructor: nothing may escape.
        tv_log_err("FSCache::flushToDisk - failed[unknown error]");
    }
}

void FSCache::flushLocked() {
    if (fsCacheStorageTracing())
        tv_log_dbg("FSCache::flushToDisk: items[%d] states[%d] children[%d]", static_cast<int>(m_items.size()),
                   static_cast<int>(m_states.size()), static_cast<int>(m_children.size()));
    // All or nothing where the store can do it: a failure anywhere below
    // rolls back to the tables of the previous flush.
    Foundation::DbTransaction transaction(dynamic_cast<Foundation::SimpleDbTransactions*>(m_store.get()));

    m_store->deleteAll(kItemsTable);
    m_store->deleteAll(kStatesTable);
    m_store->deleteAll(kChildrenTable);

    for (const auto& entry : m_items) {
        if (entry.first.empty()) continue;
        auto record = std::make_shared<Foundation::JsonDbRecord<FSItem>>();
        record->collection = kItemsTable;
        record->id = entry.first;
        record->setPayload(storableCopy(entry.second));
        m_store->create(record);
    }
    for (const auto& entry : m_children) {
        if (entry.first.empty()) continue;
        auto record = Foundation::DbRecord::create();
        record->collection = kChildrenTable;
        record->id = entry.first;
        record->setData(joinChildIds(entry.second.toVector()));
        m_store->create(record);
    }
    for (const auto& entry : m_states) {
        if (entry.first.empty() || !entry.second || entry.second->nonExistent) continue;
        auto record = std::make_shared<Foundation::JsonDbRecord<CacheState>>();
        record->collection = kStatesTable;
        record->id = entry.first;
        record->setPayload(entry.second);
        m_store->create(record);
    }

    auto ids = Foundation::DbRecord::create();
    m_store->get(kIdsTable, kIdsRecord, ids);
    ids->collection = kIdsTable;
    ids->id = kIdsRecord;
    ids->setData(idsToJson(m_idsByPath));
    m_store->update(ids);

    transaction.commit();
}

void FSCache::loadFromDisk() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_store) return;
    try {
        loadLocked();
    } catch (const std::exception& e) {
        tv_log_err("FSCache::loadFromDisk - failed[%s]", e.what());
    }
}

void FSCache::loadLocked() {
    m_items.clear();
    m_states.clear();
    m_children.clear();

    if (m_store->exists(kIdsTable, kIdsRecord)) {
        auto record = Foundation::DbRecord::create();
        m_store->get(kIdsTable, kIdsRecord, record);
        rapidjson::Document doc;
        const std::string text = record->getData();
        doc.Parse(text.data(), text.size());
        if (!doc.HasParseError() && doc.IsObject()) {
            std::map<std::string, int32_t> ids;
            for (const auto& member : doc.GetObject()) {
                // Only integers are ever written; anything else is skipped.
                if (!member.value.IsInt()) continue;
                ids.emplace(std::string(member.name.GetString(), member.name.GetStringLength()), member.value.GetInt());
            }
            m_idsByPath = std::move(ids);
            for (const auto& entry : m_idsByPath) {
                if (entry.second >= m_lastPersistentId && entry.second < std::numeric_limits<int32_t>::max())
                    m_lastPersistentId = entry.second + 1;
                m_pathsById[entry.second].push_back(entry.first);
            }
        }
    }

    std::vector<std::string> expired;
    for (const auto& stored : m_store->list(kItemsTable)) {
        Foundation::JsonDbRecord<FSItem> record(stored);
        const std::shared_ptr<FSItem>& item = record.payload();
        if (!item || !isStorable(*item)) continue;
        m_items[item->idPath()] = item;
        m_items[item->path()] = item;
        if (lacksDrexPassword(*item)) expired.push_back(item->idPath());
    }

    for (const auto& stored : m_store->list(kStatesTable)) {
        Foundation::JsonDbRecord<CacheState> record(stored);
        const std::shared_ptr<CacheState>& state = record.payload();
        if (!state || state->nonExistent) continue;
        auto item = m_items.find(record.id);
        if (item == m_items.end() || !item->second) continue;
        m_states[item->second->idPath()] = state;
        m_states[item->second->path()] = state;
    }

    for (const auto& stored : m_store->list(kChildrenTable)) {
        ChildList& list = m_children[stored->id];
        list = ChildList();
        for (const std::string& id : splitChildIds(stored->getData())) list.append(id);
    }

    // A package item without its URLs' passwords, and the mailbox that
    // listed it, go to the server before the package is used.
    for (const std::string& key : expired) {
        for (const std::string& stateKey : {key, parentIdPath(key)}) {
            StatePtr state = stateLocked(stateKey);
            state->expiresAt = 0;
            state->forceDirList = true;
        }
    }

    if (fsCacheStorageTracing())
        tv_log_dbg("FSCache::loadFromDisk: items[%d] states[%d] children[%d]", static_cast<int>(m_items.size()),
                   static_cast<int>(m_states.size()), static_cast<int>(m_children.size()));
}

}  // namespace FileSystem
}  // namespace Tavela
