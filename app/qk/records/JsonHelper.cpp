// Pretty-printing JSON through a yajl parser that feeds a yajl generator.
#include "JsonHelper.h"

#include <yajl/yajl_gen.h>
#include <yajl/yajl_parse.h>

#include "model/CoreServices.h"

namespace {

const QString kLabel = QStringLiteral("JsonHelper::formatJson()");

yajl_gen gen(void* context) { return static_cast<yajl_gen>(context); }

int onNull(void* c) { return yajl_gen_null(gen(c)) == yajl_gen_status_ok; }
int onBoolean(void* c, int v) { return yajl_gen_bool(gen(c), v) == yajl_gen_status_ok; }
int onNumber(void* c, const char* s, size_t n) { return yajl_gen_number(gen(c), s, n) == yajl_gen_status_ok; }
int onString(void* c, const unsigned char* s, size_t n) { return yajl_gen_string(gen(c), s, n) == yajl_gen_status_ok; }
int onStartMap(void* c) { return yajl_gen_map_open(gen(c)) == yajl_gen_status_ok; }
int onMapKey(void* c, const unsigned char* s, size_t n) { return yajl_gen_string(gen(c), s, n) == yajl_gen_status_ok; }
int onEndMap(void* c) { return yajl_gen_map_close(gen(c)) == yajl_gen_status_ok; }
int onStartArray(void* c) { return yajl_gen_array_open(gen(c)) == yajl_gen_status_ok; }
int onEndArray(void* c) { return yajl_gen_array_close(gen(c)) == yajl_gen_status_ok; }

const yajl_callbacks kCallbacks = {onNull,     onBoolean, nullptr,  nullptr,      onNumber,  onString,
                                   onStartMap, onMapKey,  onEndMap, onStartArray, onEndArray};

}  // namespace

QString JsonHelper::formatJson(const QByteArray& json) {
    const QString input = QString::fromUtf8(json);
    yajl_gen g = yajl_gen_alloc(nullptr);
    yajl_handle parser = yajl_alloc(&kCallbacks, nullptr, g);
    QString out = input;
    if (!yajl_gen_config(g, yajl_gen_beautify, 1)) {
        Core::logError(QStringLiteral("%1 yajl_gen_config() error").arg(kLabel));
    } else {
        yajl_status status = yajl_parse(parser, reinterpret_cast<const unsigned char*>(json.constData()),
                                        static_cast<size_t>(json.size()));
        if (status == yajl_status_ok) status = yajl_complete_parse(parser);
        if (status != yajl_status_ok) {
            Core::logError(QStringLiteral("%1 yajl_parse() error: %2").arg(kLabel).arg(static_cast<int>(status)));
        } else {
            const unsigned char* buffer = nullptr;
            size_t length = 0;
            const yajl_gen_status got = yajl_gen_get_buf(g, &buffer, &length);
            if (got != yajl_gen_status_ok)
                Core::logError(
                    QStringLiteral("%1 yajl_gen_get_buf() error: %2").arg(kLabel).arg(static_cast<int>(got)));
            else
                out = QString::fromUtf8(reinterpret_cast<const char*>(buffer), static_cast<int>(length));
        }
    }
    yajl_free(parser);
    yajl_gen_free(g);
    return out;
}
