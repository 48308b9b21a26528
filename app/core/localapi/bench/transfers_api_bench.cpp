// Built, not run by ctest: the transfers paths of the local API, measured
// beside references in the same run.
//   1. Start requests per second with 1 and with 100 specs each (parse,
//      validation, input records, the manager's admission and its row
//      writes), beside bare SQLite inserts of the same rows, one statement
//      per row as the manager writes them, on a file of their own.
//   2. One activity poll over 500 running transfers (the entries built and
//      the answer written as JSON), beside RapidJSON writing the same tree.
// Rounds alternate ours and the reference so a busy machine slows both
// alike; the ratio is the median over rounds of reference time / our time.
#include <sqlite3.h>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "Application.h"
#include "BenchFrame.h"
#include "PairedBench.h"
#include "QVariantJson.h"
#include "Registry.h"
#include "Settings.h"
#include "TempDir.h"
#include "TransferManager.h"
#include "Transfers4HttpHandler.h"
#include "model/CoreServices.h"

namespace {

constexpr int kRounds = 9;
constexpr int kActivityTransfers = 500;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

QVariantMap spec(int i) {
    return {{"paths", QVariantList{QVariantMap{{"source", QStringLiteral("report-%1.pdf").arg(i)}}}},
            {"direction", "send"},
            {"remote_host", "https://files.example.com"},
            {"remote_user", "bench-user"},
            {"remote_password", "bench-secret"},
            {"source_root", "/home/user/Documents"},
            {"destination_root", "/inbox"},
            {"target_rate_kbps", "100000"},
            {"cipher", "aes-128"},
            {"tags", QVariantMap{{"tavela", QVariantMap{{"note", "bench"}}}}}};
}

QString startBody(int specs, int first) {
    QVariantList elements;
    for (int i = 0; i < specs; ++i)
        elements << QVariantMap{{"transfer_spec", spec(first + i)},
                                {"tavela_connect_settings", QVariantMap{{"app_id", "bench"}}}};
    const QVariantMap body{{"authorization_key", Core::Application::instance()->authorizationKey()},
                           {"transfer_specs", elements}};
    return QString::fromUtf8(qvariant_json_serialize(QVariant(body)));
}

rapidjson::Value toRapid(const QVariant& v, rapidjson::Document::AllocatorType& a) {
    switch (v.type()) {
    case QVariant::Map: {
        rapidjson::Value o(rapidjson::kObjectType);
        const QVariantMap map = v.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            const std::string key = it.key().toStdString();
            o.AddMember(rapidjson::Value(key.c_str(), a), toRapid(it.value(), a), a);
        }
        return o;
    }
    case QVariant::List: {
        rapidjson::Value l(rapidjson::kArrayType);
        for (const QVariant& item : v.toList()) l.PushBack(toRapid(item, a), a);
        return l;
    }
    case QVariant::Bool: return rapidjson::Value(v.toBool());
    case QVariant::Double: return rapidjson::Value(v.toDouble());
    case QVariant::Int:
    case QVariant::LongLong: return rapidjson::Value(static_cast<int64_t>(v.toLongLong()));
    case QVariant::UInt:
    case QVariant::ULongLong: return rapidjson::Value(static_cast<uint64_t>(v.toULongLong()));
    default: {
        const std::string text = v.toString().toStdString();
        return rapidjson::Value(text.c_str(), a);
    }
    }
}

struct Pair {
    double ours = 0, reference = 0;  // seconds over all rounds
    std::vector<double> ratios;
    double median() {
        std::sort(ratios.begin(), ratios.end());
        return ratios.empty() ? 0 : ratios[ratios.size() / 2];
    }
};

// Start requests of `specs` specs, `requests` per round, beside inserts of
// the same rows.
void benchStart(const std::string& folder, int specs, int requests) {
    auto manager = Core::getTransferManager();
    sqlite3* db = nullptr;
    sqlite3_open((folder + "/bare-" + std::to_string(specs) + ".db").c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS transfer (id TEXT PRIMARY KEY, data TEXT)", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO transfer (id, data) VALUES (?1, ?2)", -1, &insert, nullptr);

    std::vector<QString> bodies;
    for (int r = 0; r < requests; ++r) bodies.push_back(startBody(specs, r * specs));
    Pair pair;
    long refused = 0;
    for (int round = 0; round < kRounds + 1; ++round) {
        // Ours: the requests on handlers as the server makes them.
        const double t0 = now();
        for (const QString& body : bodies) {
            Core::Transfers5HttpHandler handler;
            if (!handler.start(body, QString())) ++refused;
        }
        const double ours = now() - t0;

        // The rows the manager wrote, then the transfers let go again.
        std::vector<std::pair<std::string, std::string>> rows;
        for (const QString& id : manager->keys()) {
            QVariant stored;
            Core::getKVDatabase()->get(Core::TransferManager::kTable, id, stored);
            rows.emplace_back(id.toStdString(), QJsonDocument(QJsonObject::fromVariantMap(stored.toMap()))
                                                    .toJson(QJsonDocument::Compact)
                                                    .toStdString());
        }
        // Let go without the removal's bookkeeping, so every round starts
        // from an empty table.
        manager->clear();
        Core::getKVDatabase()->clearTable(Core::TransferManager::kTable);

        const double t1 = now();
        for (const auto& row : rows) {
            sqlite3_bind_text(insert, 1, row.first.data(), int(row.first.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert, 2, row.second.data(), int(row.second.size()), SQLITE_STATIC);
            if (sqlite3_step(insert) != SQLITE_DONE) ++refused;
            sqlite3_reset(insert);
        }
        const double reference = now() - t1;
        sqlite3_exec(db, "DELETE FROM transfer", nullptr, nullptr, nullptr);
        if (round == 0) continue;  // warm-up
        pair.ours += ours;
        pair.reference += reference;
        pair.ratios.push_back(reference / ours);
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
    const double count = double(kRounds) * requests;
    std::printf("start, %3d spec(s) per request: %9.1f requests/s (%9.0f transfers/s)\n", specs, count / pair.ours,
                count * specs / pair.ours);
    std::printf("bare SQLite inserts, same rows: %9.1f requests/s (%9.0f rows/s)\n", count / pair.reference,
                count * specs / pair.reference);
    std::printf("ratio ours/reference (median of rounds): %.3f%s\n", pair.median(),
                refused ? "  (some calls failed)" : "");
}

void benchActivity() {
    auto manager = Core::getTransferManager();
    for (int r = 0; r < kActivityTransfers / 100; ++r) {
        Core::Transfers5HttpHandler handler;
        handler.start(startBody(100, r * 100), QString());
    }
    for (const QString& id : manager->keys()) manager->item(id)->properties()->setState("running");
    const QString body = QStringLiteral("{\"tavela_connect_settings\":{\"app_id\":\"bench\"}}");

    // The answer's tree once, for the reference.
    QString answer;
    {
        Core::Transfers5HttpHandler handler;
        QObject::connect(&handler, &Qk::Net::Http::IHandler::sendResponse,
                         [&](quint16, QByteArray text) { answer = QString::fromUtf8(text); });
        handler.activity(body);
    }
    const QVariant tree = qvariant_json_parse(answer);
    const int listed = tree.toMap().value("result_count").toInt();
    rapidjson::Document document;
    document.CopyFrom(toRapid(tree, document.GetAllocator()), document.GetAllocator());

    size_t written = 0;
    const benchsupport::Figures f = benchsupport::compare(
        [&] {
            rapidjson::StringBuffer buffer;
            rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
            document.Accept(writer);
            written = buffer.GetSize();
            return written > 0;
        },
        [&] {
            Core::Transfers5HttpHandler handler;
            return handler.activity(body);
        },
        5);
    std::printf("activity poll over %d transfers:  %9.1f polls/s (answer %d bytes)\n", listed, f.ours,
                answer.toUtf8().size());
    std::printf("RapidJSON writing the same tree:  %9.1f writes/s (%zu bytes)\n", f.reference, written);
    std::printf("ratio ours/reference (elapsed): %.4f, (CPU): %.4f\n", f.ratio, f.cpuRatio);
}

}  // namespace

int main(int argc, char** argv) {
    TempDir tmp("transfers_api_bench");
    Tavela::Testing::BenchFrame frame(tmp.path(), "Transfers API Bench", argc, argv);
    Core::getSettings();
    Core::Settings::setDownloadsPromptForDir(false);
    auto manager = Core::getTransferManager();
    manager->setMaxConcurrent(0);
    manager->setMaxVisible(100000);

    // "activity" as the only argument runs the poll alone.
    const bool activityOnly = argc > 1 && std::string(argv[1]) == "activity";
    if (!activityOnly) {
        benchStart(tmp.path(), 1, 100);
        benchStart(tmp.path(), 100, 2);
    }
    benchActivity();
    manager->close();
    Core::releaseManagers();
    return 0;
}
