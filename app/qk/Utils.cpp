// Tav::Core::Utils: virtual operations and free utilities (paths are in
// UtilsPaths.cpp).
#include "Utils.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QMetaType>
#include <QUuid>
#include <QXmlStreamReader>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include "Logger.h"
#include "plat_desktop.h"
#include "plat_registry.h"
#include "tvmgmt/MaskSecrets.h"
#include "tvmgmt/tv_keychain.h"
#include "tvplatform/tv_err.h"
#include "tvplatform/tv_str.h"
#include "tvplatform/tv_sysinfo.h"

namespace Qk {

quintptr WindowService::bringToFront(quintptr, bool) { return 0; }

}  // namespace Qk

namespace Tav {
namespace Core {

using Qk::Core::logDebug;
using Qk::Core::logError;

const char* const Utils::kRunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const char* const Utils::kAutostartEntry = "taveladrive.desktop";

namespace {

constexpr int kUserAgentBuffer = 1024;
constexpr size_t kRunValueBuffer = 8192;
constexpr int kLegacyKeyLength = 8;

std::mutex g_settingsLock;
QString g_legacyKey;      // empty: the built-in default
QString g_legacyKeyText;  // empty: the built-in default
std::unique_ptr<Qk::WindowService> g_windowService;

void logIf(bool verbose, int level, const QString& text) {
    if (verbose) Qk::Core::Logger::instance()->log(level, QString(), text);
}

}  // namespace

// ---- virtual operations ----

Utils::~Utils() = default;

void Utils::startClock() { m_clock.start(); }

quint64 Utils::roundUpOrderOfMagnitude(quint64 value) {
    QString text = QStringLiteral("1") + QString(QString::number(value).size(), QLatin1Char('0'));
    logDebug(QStringLiteral("roundUpOrderOfMagnitude : ") + text);
    bool ok = false;
    quint64 result = text.toULongLong(&ok);
    return ok ? result : 0;
}

int Utils::SetForegroundWindowInternal(quintptr window, bool clearTopmost) {
    return static_cast<int>(windowService().bringToFront(window, clearTopmost));
}

QString Utils::systemLocaleName() { return QLocale::system().name(); }

bool Utils::validateAndMapQStringField(const QString& key, const QVariantMap& source, const QString& targetKey,
                                       QVariantMap& target, uint maxLength, bool* ok, QString* error, bool verbose) {
    if (ok) *ok = true;
    if (!source.contains(key)) {
        logIf(verbose, Qk::Core::LevelDebug, QStringLiteral("Does not contain \"%1\"").arg(key));
        return false;
    }
    const QString text = source.value(key).toString().trimmed();
    if (static_cast<uint>(text.size()) <= maxLength) {
        target.insert(targetKey, text);
        // The value of a secret key never reaches the log.
        const bool secret = Tavela::Foundation::isSecretName(key.toStdString()) ||
                            Tavela::Foundation::isSecretName(targetKey.toStdString());
        logIf(verbose, Qk::Core::LevelDebug,
              QStringLiteral("Valid String key \"%1\". Inserting \"%2\" -> %3")
                  .arg(key, targetKey, secret ? QStringLiteral("***") : text));
        return true;
    }
    const QString message = QStringLiteral("Value for key \"%1\" is greater than max length: %2.  Given length: %3")
                                .arg(key)
                                .arg(maxLength)
                                .arg(text.size());
    if (ok) *ok = false;
    if (error) *error = message;
    logIf(verbose, Qk::Core::LevelError, message);
    return false;
}

bool Utils::validateAndMapBoolField(const QString& key, const QVariantMap& source, const QString& targetKey,
                                    QVariantMap& target, bool* ok, QString* error, bool verbose) {
    if (ok) *ok = true;
    if (!source.contains(key)) {
        const QString message = QStringLiteral("Does not contain key \"%1\"").arg(key);
        if (error) *error = message;
        logIf(verbose, Qk::Core::LevelDebug, message);
        return false;
    }
    const QString text = source.value(key).toString().trimmed().toLower();
    if (text == QLatin1String("yes") || text == QLatin1String("true") || text == QLatin1String("no") ||
        text == QLatin1String("false")) {
        const bool value = text == QLatin1String("yes") || text == QLatin1String("true");
        target.insert(targetKey, value);
        logIf(verbose, Qk::Core::LevelDebug,
              QStringLiteral("Valid Boolean key \"%1\". Inserting \"%2\" -> %3")
                  .arg(key, targetKey, value ? QStringLiteral("true") : QStringLiteral("false")));
        return true;
    }
    const QString message = QStringLiteral("\"%1\" is invalid. Acceptable values are true or false.  Given: %2")
                                .arg(key, source.value(key).toString());
    if (ok) *ok = false;
    if (error) *error = message;
    logIf(verbose, Qk::Core::LevelError, message);
    return false;
}

bool Utils::validateAndMapQUIntField(const QString& key, const QVariantMap& source, const QString& targetKey,
                                     QVariantMap& target, uint minimum, uint maximum, bool* ok, QString* error,
                                     bool verbose) {
    if (minimum > maximum) {
        const QString message =
            QStringLiteral("Utils::validateAndMapQUIntField() min %1 is > than max %2").arg(minimum).arg(maximum);
        if (ok) *ok = false;
        if (error) *error = message;
        logIf(verbose, Qk::Core::LevelError, message);
        return false;
    }
    if (ok) *ok = true;
    if (!source.contains(key)) {
        const QString message = QStringLiteral("Does not contain \"%1\"").arg(key);
        if (error) *error = message;
        logIf(verbose, Qk::Core::LevelDebug, message);
        return false;
    }
    bool converted = false;
    const QVariant raw = source.value(key);
    const uint value = raw.toString().trimmed().toUInt(&converted);
    QString message;
    if (!converted)
        message = QStringLiteral("\"%1\" is invalid. Could not convert to unsigned int: %2").arg(key, raw.toString());
    else if (value < minimum || value > maximum)
        message =
            QStringLiteral("Key: %1, Value: %2 is not in range %3 to %4").arg(key).arg(value).arg(minimum).arg(maximum);
    if (message.isEmpty()) {
        target.insert(targetKey, value);
        logIf(verbose, Qk::Core::LevelDebug,
              QStringLiteral("Valid unsigned int key \"%1\". Inserting \"%2\" -> %3").arg(key, targetKey).arg(value));
        return true;
    }
    if (ok) *ok = false;
    if (error) *error = message;
    logIf(verbose, Qk::Core::LevelError, message);
    return false;
}

QString Utils::readReleaseVersion(const QString& path) {
    QFile file(path);
    if (!file.exists()) {
        logError(QStringLiteral("Could not read release version. %1 does not exist.").arg(path));
        return QString();
    }
    if (!file.open(QIODevice::ReadOnly)) {
        logError(QStringLiteral("Error reading %1").arg(path));
        return QString();
    }
    QXmlStreamReader xml(&file);
    xml.setNamespaceProcessing(false);
    QString found;
    while (!xml.atEnd() && !xml.hasError()) {
        if (xml.readNext() == QXmlStreamReader::StartElement &&
            xml.qualifiedName().toString().toLower() == QLatin1String("version")) {
            found = xml.readElementText();
            break;
        }
    }
    if (xml.hasError())
        logError(QStringLiteral("Error: %1 in file %2 at line %3, column %4.\n")
                     .arg(xml.errorString(), path)
                     .arg(xml.lineNumber())
                     .arg(xml.columnNumber()));
    return found;
}

// ---- free utilities ----

QString Utils::userAgent(const QString& product, const QString& version) {
    const QByteArray name = (product.isEmpty() ? QStringLiteral("Unknown") : product).toUtf8();
    const QByteArray ver = (version.isEmpty() ? QStringLiteral("0.0.0.0") : version).toUtf8();
    char buf[kUserAgentBuffer + 1] = {};
    tv_err_t rc = tv_client_id_string(buf, sizeof buf, name.constData(), ver.constData());
    if (rc != 0) {
        char desc[256];
        logError(QStringLiteral("Error creating user agent string. Error Code %1, %2")
                     .arg(rc)
                     .arg(QString::fromUtf8(tv_err_desc(rc, desc, sizeof desc))));
        return QString();
    }
    const QString agent = QString::fromUtf8(buf);
    logDebug(QStringLiteral("User-Agent: %1").arg(agent));
    return agent;
}

QString Utils::createUuidString() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower(); }

bool Utils::isRunAtLogon(const QString& valueName) {
    std::vector<char> buf(kRunValueBuffer);
    size_t len = buf.size();
    int rc = plat_reg_query(PLAT_REG_CURRENT_USER, PLAT_REG_VIEW_64, kRunKey, valueName.toUtf8().constData(), nullptr,
                            buf.data(), &len);
    return rc == 0 || rc == ERANGE;
}

void Utils::setRunAtLogon(const QString& valueName, const QString& programPath, bool enable) {
    const QByteArray name = valueName.toUtf8();
    if (enable) {
        const QString quoted = QLatin1Char('"') + QDir::toNativeSeparators(programPath) + QLatin1Char('"');
        plat_reg_set_string(PLAT_REG_CURRENT_USER, PLAT_REG_VIEW_64, kRunKey, name.constData(), PLAT_REG_SZ,
                            quoted.toUtf8().constData());
    } else {
        plat_reg_delete_value(PLAT_REG_CURRENT_USER, PLAT_REG_VIEW_64, kRunKey, name.constData());
    }
    // The desktop's own log-in start: an autostart entry beside the Run
    // value; switching off removes it only when it is ours.
    char autostart[4096];
    if (plat_desktop_autostart_dir(autostart, sizeof autostart) == 0) {
        const int rc = enable ? plat_desktop_write_entry(autostart, kAutostartEntry, name.constData(),
                                                         QFile::encodeName(programPath).constData(), nullptr, nullptr)
                              : plat_desktop_remove_entry(autostart, kAutostartEntry);
        if (rc != 0) Qk::Core::logWarning(QStringLiteral("Could not update the autostart entry: error %1").arg(rc));
    }
}

QString Utils::formatVariant(const QVariant& value, const QStringList& hiddenWords, int depth, bool showType) {
    const QString unit = QStringLiteral("  ");
    const QString indent = unit.repeated(depth);
    const QString outer = unit.repeated(depth > 0 ? depth - 1 : 0);
    auto hidden = [&](const QString& key) {
        const QString lower = key.toLower();
        for (const QString& word : hiddenWords)
            if (lower.contains(word)) return true;
        return false;
    };
    if (value.canConvert<QVariantMap>() && !value.toMap().isEmpty()) {
        const QVariantMap map = value.toMap();
        QString out = outer + QLatin1Char('{');
        const QString last = map.lastKey();
        for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
            if (hidden(it.key())) continue;
            // A secret the caller did not name is still not written out.
            const QString dumped = Tavela::Foundation::isSecretName(it.key().toStdString())
                                       ? QStringLiteral("***")
                                       : formatVariant(it.value(), hiddenWords, depth + 1, false);
            out += QStringLiteral("\n%1%2: %3%4")
                       .arg(indent, it.key(), dumped, it.key() == last ? QString() : QStringLiteral(","));
        }
        return out + QLatin1Char('\n') + outer + QLatin1Char('}');
    }
    if (value.canConvert<QVariantList>() && value.type() != QVariant::String && !value.toList().isEmpty()) {
        const QVariantList list = value.toList();
        QString out = QStringLiteral("[");
        for (int i = 0; i < list.size(); ++i)
            out += QStringLiteral("\n%1%2%3")
                       .arg(indent, formatVariant(list.at(i), hiddenWords, depth + 1, false),
                            i + 1 == list.size() ? QString() : QStringLiteral(","));
        return out + QLatin1Char('\n') + outer + QLatin1Char(']');
    }
    QString text = QString::fromStdString(Tavela::Foundation::maskSecrets(value.toString().toStdString()));
    if (showType) text += QStringLiteral(" (%2)").arg(QString::fromLatin1(value.typeName()));
    return text;
}

QString Utils::formatVariantMap(const QVariantMap& map, const QStringList& hiddenWords, int depth, bool showType) {
    return formatVariant(QVariant(map), hiddenWords, depth, showType);
}

// ---- legacy secrets ----

QString Utils::defaultLegacyKey() {
    // Assembled at run time rather than kept as one literal in the binary.
    static const int kTable[kLegacyKeyLength] = {3, 8, 3, 4, 25, 10, 4, 24};
    static const int kOffset = 'a';
    QString key;
    for (int n : kTable) key += QChar(n + kOffset);
    return key;
}

QString Utils::legacyKey() {
    std::lock_guard<std::mutex> hold(g_settingsLock);
    return g_legacyKey.isEmpty() ? defaultLegacyKey() : g_legacyKey;
}

void Utils::setLegacyKey(const QString& key) {
    std::lock_guard<std::mutex> hold(g_settingsLock);
    g_legacyKey = key;
}

QString Utils::defaultLegacyKeyText() { return QStringLiteral("7c1e9a52-3b8d-4f60-a2c4-d95e0b17f3a8"); }

QString Utils::legacyKeyText() {
    std::lock_guard<std::mutex> hold(g_settingsLock);
    return g_legacyKeyText.isEmpty() ? defaultLegacyKeyText() : g_legacyKeyText;
}

void Utils::setLegacyKeyText(const QString& text) {
    std::lock_guard<std::mutex> hold(g_settingsLock);
    g_legacyKeyText = text;
}

namespace {

// Single DES lives in OpenSSL's legacy provider. It is loaded into a library
// context of our own, used only for this decryption, so the rest of the
// process never sees the legacy algorithms.
struct LegacyCrypto {
    OSSL_LIB_CTX* ctx = nullptr;
    OSSL_PROVIDER* legacy = nullptr;
    OSSL_PROVIDER* base = nullptr;
    EVP_CIPHER* des = nullptr;
    EVP_MD* md5 = nullptr;
    LegacyCrypto() {
        ctx = OSSL_LIB_CTX_new();
        if (!ctx) return;
        legacy = OSSL_PROVIDER_load(ctx, "legacy");
        base = OSSL_PROVIDER_load(ctx, "default");
        des = EVP_CIPHER_fetch(ctx, "DES-ECB", nullptr);
        md5 = EVP_MD_fetch(ctx, "MD5", nullptr);
    }
    ~LegacyCrypto() {
        EVP_CIPHER_free(des);
        EVP_MD_free(md5);
        if (legacy) OSSL_PROVIDER_unload(legacy);
        if (base) OSSL_PROVIDER_unload(base);
        OSSL_LIB_CTX_free(ctx);
    }
    bool ready() const { return des && md5; }
};

LegacyCrypto& legacyCrypto() {
    static LegacyCrypto crypto;
    return crypto;
}

// Well-formed UTF-8 up to the first zero byte, and nothing but zero bytes after it.
bool acceptablePlain(const unsigned char* bytes, size_t len) {
    size_t end = 0;
    while (end < len && bytes[end] != 0) ++end;
    for (size_t i = end; i < len; ++i)
        if (bytes[i] != 0) return false;
    std::string text(reinterpret_cast<const char*>(bytes), end);
    return tv_utf8_is_valid(text.c_str(), text.size()) == 1;
}

bool isHex(const QString& text) {
    if (text.size() % 2 != 0) return false;
    for (QChar c : text)
        if (!isxdigit(c.toLatin1())) return false;
    return true;
}

}  // namespace

bool Utils::migrateEncryptedData(const QString& cipherHex, QString& plain, const QString& keyPart1,
                                 const QString& keyPart2, const QString& keyPart3) {
    if (cipherHex.isEmpty()) {
        plain.clear();
        return true;
    }
    LegacyCrypto& crypto = legacyCrypto();
    if (!crypto.ready()) {
        logError(QStringLiteral("Could not decrypt"));
        return false;
    }
    if (!isHex(cipherHex)) {
        logError(QStringLiteral("Could not decrypt"));
        return false;
    }
    unsigned char key[EVP_MAX_KEY_LENGTH] = {};
    const QString passphrase = keyPart1 + keyPart2 + keyPart3;
    if (!passphrase.isEmpty()) {
        QByteArray bytes = passphrase.toUtf8();
        const int len = static_cast<int>(qstrnlen(bytes.constData(), static_cast<uint>(bytes.size())));
        EVP_BytesToKey(crypto.des, crypto.md5, nullptr, reinterpret_cast<const unsigned char*>(bytes.constData()), len,
                       1, key, nullptr);
        OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    } else {
        const QByteArray builtIn = legacyKey().toUtf8();
        memcpy(key, builtIn.constData(), static_cast<size_t>(qMin(builtIn.size(), kLegacyKeyLength)));
    }
    const QByteArray cipher = QByteArray::fromHex(cipherHex.toLatin1());
    const size_t blockSize = static_cast<size_t>(EVP_CIPHER_get_block_size(crypto.des));
    std::vector<unsigned char> out(static_cast<size_t>(cipher.size()) + blockSize + 1, 0);
    size_t len = out.size();
    bool done = tv_decrypt_buffer(crypto.des, key, out.data(), &len, cipher.constData(),
                                  static_cast<size_t>(cipher.size())) == 0 &&
                acceptablePlain(out.data(), len);
    if (!done) {
        logDebug(QStringLiteral("Migrating encrypted data"));
        std::fill(out.begin(), out.end(), 0);
        len = out.size();
        done = tv_decrypt_buffer_nopad(crypto.des, key, out.data(), &len, cipher.constData(),
                                       static_cast<size_t>(cipher.size())) == 0 &&
               acceptablePlain(out.data(), len);
    }
    OPENSSL_cleanse(key, sizeof key);
    if (!done) {
        OPENSSL_cleanse(out.data(), out.size());
        logError(QStringLiteral("Could not decrypt"));
        return false;
    }
    plain = QString::fromUtf8(reinterpret_cast<const char*>(out.data()));
    OPENSSL_cleanse(out.data(), out.size());
    return true;
}

// ---- window service ----

void Utils::setWindowService(std::unique_ptr<Qk::WindowService> service) {
    std::lock_guard<std::mutex> hold(g_settingsLock);
    g_windowService = std::move(service);
}

Qk::WindowService& Utils::windowService() {
    static Qk::WindowService fallback;
    std::lock_guard<std::mutex> hold(g_settingsLock);
    return g_windowService ? *g_windowService : fallback;
}

bool Utils::writePrivateFile(const QString& path, const QByteArray& bytes, mode_t mode, bool* opened, QString* error) {
    *opened = false;
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) {
        *error = qt_error_string(errno);
        return false;
    }
    *opened = true;
    // An older file keeps its mode through O_CREAT: set it again.
    if (::fchmod(fd, mode) != 0) {
        *error = qt_error_string(errno);
        ::close(fd);
        return false;
    }
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error = qt_error_string(errno);
            ::close(fd);
            return false;
        }
        done += n;
    }
    if (::close(fd) != 0) {
        *error = qt_error_string(errno);
        return false;
    }
    return true;
}

}  // namespace Core
}  // namespace Tav
