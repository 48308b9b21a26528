// JSON over Qt variants against Qt's own JSON document.
//
// Write: qvariant_json_serialize of a listing held as variants against
// QJsonDocument::fromVariant(...).toJson(Compact), the same variants in and
// UTF-8 text out. Parse: qvariant_json_parse of the listing's text against
// QJsonDocument::fromJson(...).toVariant(), text in (ours takes it as a
// QString, Qt's as UTF-8 bytes, each as its interface asks) and variants
// out. The "doc" rows time Qt's document alone, without the conversion from
// or to variants. Throughput is of our text; the ratio is ours / Qt's.
#include <cstdio>
#include <cstdlib>

#include <QByteArray>
#include <QJsonDocument>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include "JsonBenchTiming.h"
#include "QVariantJson.h"

namespace {

QVariant makeListing(int bytes) {
    QVariantList items;
    int approx = 0;
    for (int n = 1; approx < bytes; ++n) {
        QVariantMap item;
        item["id"] = QString("item-%1").arg(n, 6, 10, QChar('0'));
        item["name"] = QString::fromUtf8("Bericht \xc3\x9c%1 \"final\".pdf").arg(n);
        item["path"] = QString("/projects/alpha/reports/q%1/report %2.pdf").arg(n % 4 + 1).arg(n);
        item["type"] = QString("file");
        item["size"] = QVariant(qulonglong(n) * 1013u % 9000000u);
        item["score"] = n % 9 + 0.25;
        item["shared"] = (n % 3) != 0;
        item["note"] = QString("line one\nline two\ttabbed \\ slash");
        item["tags"] = QVariantList{QString("work"), QString("q%1").arg(n % 4 + 1)};
        QVariantMap owner;
        owner["id"] = QString("u-%1").arg(n % 50);
        owner["name"] = QString("Owner %1").arg(n % 50);
        item["owner"] = owner;
        items.append(item);
        approx += 330;
    }
    QVariantMap listing;
    listing["items"] = items;
    listing["next"] = QString("cursor-after");
    return listing;
}

}  // namespace

// With an argument (0, 1 or 2), only that size is measured.
int main(int argc, char** argv) {
    const int sizes[] = {100 * 1000, 1000 * 1000, 10 * 1000 * 1000};
    const char* names[] = {"100 KB", "1 MB", "10 MB"};
    JsonBenchTiming::header("JSON over Qt variants", "QJsonDocument, with and without the variant conversion");
    for (int s = 0; s < 3; ++s) {
        if (argc > 1 && std::atoi(argv[1]) != s) continue;
        const QVariant listing = makeListing(sizes[s]);
        bool ok = false;
        const QByteArray text = qvariant_json_serialize(listing, ok);
        const QString qtext = QString::fromUtf8(text);
        const QJsonDocument doc = QJsonDocument::fromVariant(listing);
        const int count = listing.toMap().value("items").toList().size();
        if (!ok || doc.isNull() || qvariant_json_parse(qtext, ok).toMap().value("items").toList().size() != count ||
            !ok || QJsonDocument::fromJson(text).toVariant().toMap().value("items").toList().size() != count) {
            std::fprintf(stderr, "the listing did not come back as written\n");
            return 1;
        }
        const double bytes = text.size();

        auto write = JsonBenchTiming::compare(
            [&] {
                if (qvariant_json_serialize(listing).isEmpty()) std::abort();
            },
            [&] {
                if (QJsonDocument::fromVariant(listing).toJson(QJsonDocument::Compact).isEmpty()) std::abort();
            });
        JsonBenchTiming::row(names[s], "write", bytes, write);
        auto writeDoc = JsonBenchTiming::compare(
            [&] {
                if (qvariant_json_serialize(listing).isEmpty()) std::abort();
            },
            [&] {
                if (doc.toJson(QJsonDocument::Compact).isEmpty()) std::abort();
            });
        JsonBenchTiming::row(names[s], "w-doc", bytes, writeDoc);

        auto parse = JsonBenchTiming::compare(
            [&] {
                bool parsed = false;
                if (!qvariant_json_parse(qtext, parsed).isValid() || !parsed) std::abort();
            },
            [&] {
                if (!QJsonDocument::fromJson(text).toVariant().isValid()) std::abort();
            });
        JsonBenchTiming::row(names[s], "parse", bytes, parse);
        auto parseDoc = JsonBenchTiming::compare(
            [&] {
                bool parsed = false;
                if (!qvariant_json_parse(qtext, parsed).isValid() || !parsed) std::abort();
            },
            [&] {
                if (QJsonDocument::fromJson(text).isNull()) std::abort();
            });
        JsonBenchTiming::row(names[s], "p-doc", bytes, parseDoc);
    }
    return 0;
}
