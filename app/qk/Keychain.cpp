// The key-chain adapter over the password store.
#include "Keychain.h"

#include <QMutexLocker>
#include <QRunnable>

#include <cstring>
#include <vector>

#include "tvmgmt/tv_keychain.h"
#include "tvplatform/tv_err.h"

namespace Qk {
namespace Core {

namespace {

// A store configuration for one call; the folder bytes outlive it.
tv_keychain_config configFor(const QByteArray& folder) {
    // The config borrows the folder bytes instead of copying them, so callers build it from
    // m_folder under m_mutex and keep the lock until the store call returns. Otherwise
    // setStoreFolder could replace the bytes while the store reads them. An empty folder goes in
    // as null.
    tv_keychain_config config;
    config.machine_wide = 0;
    config.folder = folder.isEmpty() ? nullptr : folder.constData();
    config.file_name = nullptr;
    return config;
}

void wipe(std::vector<char>& buffer) {
    // Writing through a volatile pointer keeps the compiler from dropping the zeroing as dead
    // stores to a buffer that is about to be freed.
    volatile char* p = buffer.data();
    for (size_t i = 0; i < buffer.size(); ++i) p[i] = 0;
}

}  // namespace

// The object is never deleted, so background tasks that captured its pointer can't outlive it.
Keychain* Keychain::instance() {
    // A function-local static is made once even when threads race to it.
    static Keychain* keychain = new Keychain();
    return keychain;
}

// One worker thread makes the finished count match the order of the queue. With two, a later
// removal could finish first and raise the count to 1 while the first removal, which a waiter with
// target 1 needs, is still running.
Keychain::Keychain() { m_pool.setMaxThreadCount(1); }

void Keychain::setStoreFolder(const QString& folder) {
    // removeNow reads m_folder when it runs, not when it is queued. Draining the queue first lets
    // removals queued under the old folder act on that folder.
    waitForBackground();
    QMutexLocker hold(&m_mutex);
    m_folder = folder.toUtf8();
}

QString Keychain::storeFolder() {
    QMutexLocker hold(&m_mutex);
    return QString::fromUtf8(m_folder);
}

bool Keychain::hasPassword(const QString& id) {
    const QByteArray key = id.toUtf8();
    QMutexLocker hold(&m_mutex);
    const tv_keychain_config config = configFor(m_folder);
    return tv_keychain_has_password(&config, key.constData()) != 0;
}

namespace {

// A failed write says why in the store's own words: a caller that cannot
// store a record passes the reason on ("The transfer could not be saved:
// ..."), and an empty one would tell the user nothing.
Error writeResult(tv_err_t rc) {
    if (rc == TV_OK) return Error(rc, QString(), true);
    char text[256] = {};
    return Error(rc, QString::fromUtf8(tv_err_desc(rc, text, sizeof text)), true);
}

}  // namespace

// On failure the caller's password is left as it was; the code tells the two cases apart.
Error Keychain::readPassword(const QString& id, QString& password) {
    const QByteArray key = id.toUtf8();
    std::vector<char> buffer(kMaxPasswordBytes, 0);
    // Goes in as the buffer's capacity and comes back as the stored size.
    size_t length = buffer.size();
    tv_err_t rc;
    {
        QMutexLocker hold(&m_mutex);
        const tv_keychain_config config = configFor(m_folder);
        rc = tv_keychain_get_password(&config, key.constData(), buffer.data(), &length);
    }
    if (rc == 0) {
        // The text ends at the first zero byte or at the stored size.
        const size_t size = length < buffer.size() ? length : buffer.size();
        // With the stored bytes "abc", a zero, "xy", length is 6 and the zero sits at offset 3, so
        // the text is "abc".
        const void* zero = std::memchr(buffer.data(), 0, size);
        const size_t text = zero ? static_cast<size_t>(static_cast<const char*>(zero) - buffer.data()) : size;
        password = QString::fromUtf8(buffer.data(), static_cast<int>(text));
    }
    // Runs on failure too, since the store may have written part of a secret before it gave up.
    wipe(buffer);
    return Error(rc, QString(), true);
}

Error Keychain::writePassword(const QString& id, const QString& password) {
    const QByteArray key = id.toUtf8();
    QByteArray bytes = password.toUtf8();
    const int zero = bytes.indexOf('\0');
    const size_t size = static_cast<size_t>(zero >= 0 ? zero : bytes.size());
    // A removal of this id may still be queued; if it ran after the write it would delete the new
    // secret. The wait must come before m_mutex is taken, because the queued removal needs that
    // mutex to finish.
    waitForEarlierWork();
    tv_err_t rc;
    {
        QMutexLocker hold(&m_mutex);
        const tv_keychain_config config = configFor(m_folder);
        // An empty text still passes a pointer: the store answers "Password
        // was empty" rather than "Password was NULL".
        rc = tv_keychain_set_password(&config, key.constData(), bytes.constData(), size);
    }
    // bytes is the sole owner of its data, so the fill overwrites the secret in place. The
    // caller's QString is untouched.
    bytes.fill('\0');
    return writeResult(rc);
}

// Hands the whole list to the store in one call, so there is a single result for all entries. An
// empty list succeeds without waiting or reaching the store.
Error Keychain::writePasswords(const QList<QPair<QString, QString>>& entries) {
    if (entries.isEmpty()) return Error(0, QString(), true);
    std::vector<QByteArray> keys, values;
    keys.reserve(static_cast<size_t>(entries.size()));
    values.reserve(static_cast<size_t>(entries.size()));
    std::vector<tv_keychain_entry> batch;
    batch.reserve(static_cast<size_t>(entries.size()));
    for (const auto& entry : entries) {
        keys.push_back(entry.first.toUtf8());
        values.push_back(entry.second.toUtf8());
        const QByteArray& bytes = values.back();
        // As one value: the text ends at a zero byte.
        const int zero = bytes.indexOf('\0');
        // The batch holds bare pointers into keys and values, so both must stay alive and
        // unchanged until the store call returns; the values are cleared only after it.
        batch.push_back(tv_keychain_entry{keys.back().constData(), bytes.constData(),
                                          static_cast<size_t>(zero >= 0 ? zero : bytes.size())});
    }
    waitForEarlierWork();
    tv_err_t rc;
    {
        QMutexLocker hold(&m_mutex);
        const tv_keychain_config config = configFor(m_folder);
        rc = tv_keychain_set_passwords(&config, batch.data(), batch.size());
    }
    for (QByteArray& bytes : values) bytes.fill('\0');
    return writeResult(rc);
}

// Returns those entries whose stored value equals the given one byte for byte. An entry the store
// doesn't report to the callback is simply left out.
QList<QPair<QString, QString>> Keychain::held(const QList<QPair<QString, QString>>& entries) {
    struct Lookup {
        const QList<QPair<QString, QString>>* entries;
        std::vector<QByteArray> wanted;
        QList<QPair<QString, QString>> same;
    } lookup{&entries, {}, {}};
    std::vector<QByteArray> keys;
    std::vector<const char*> ids;
    keys.reserve(static_cast<size_t>(entries.size()));
    for (const auto& entry : entries) {
        keys.push_back(entry.first.toUtf8());
        lookup.wanted.push_back(entry.second.toUtf8());
    }
    // ids, wanted and entries run in parallel: the index the callback receives picks the same
    // record in each of them.
    for (const QByteArray& key : keys) ids.push_back(key.constData());
    // The lambda captures nothing, so it can be passed as a plain function pointer; its state
    // arrives through context.
    auto compare = [](void* context, size_t index, const void* value, size_t size) {
        auto* l = static_cast<Lookup*>(context);
        const QByteArray& wanted = l->wanted[index];
        // Sizes are compared first, so memcmp never reads past wanted and a stored value that
        // merely begins with the wanted text doesn't match.
        if (size == static_cast<size_t>(wanted.size()) && std::memcmp(value, wanted.constData(), size) == 0)
            l->same.append(l->entries->at(static_cast<int>(index)));
    };
    waitForEarlierWork();
    {
        QMutexLocker hold(&m_mutex);
        const tv_keychain_config config = configFor(m_folder);
        tv_keychain_get_passwords(&config, ids.data(), ids.size(), compare, &lookup);
    }
    for (QByteArray& bytes : lookup.wanted) bytes.fill('\0');
    return lookup.same;
}

bool Keychain::holdsPassword(const QString& id, const QString& password) {
    const QByteArray key = id.toUtf8();
    QByteArray wanted = password.toUtf8();
    std::vector<char> buffer(kMaxPasswordBytes, 0);
    size_t length = buffer.size();
    waitForEarlierWork();
    // Stays at this value when there is no entry, which makes the comparison below false without a
    // read.
    tv_err_t rc = TV_ENOENT;
    {
        // The check and the read share one lock, so no removal through this object can slip in
        // between them.
        QMutexLocker hold(&m_mutex);
        const tv_keychain_config config = configFor(m_folder);
        // A secret on its way into the store has no entry yet; the store's
        // read would report that as an error.
        if (tv_keychain_has_password(&config, key.constData()))
            rc = tv_keychain_get_password(&config, key.constData(), buffer.data(), &length);
    }
    const bool same = rc == 0 && length == static_cast<size_t>(wanted.size()) &&
                      std::memcmp(buffer.data(), wanted.constData(), length) == 0;
    wipe(buffer);
    wanted.fill('\0');
    return same;
}

Error Keychain::removePassword(const QString& id) {
    waitForEarlierWork();
    return removeNow(id);
}

Error Keychain::removePasswords(const QStringList& ids) {
    if (ids.isEmpty()) return Error(0, QString(), true);
    std::vector<QByteArray> keys;
    keys.reserve(static_cast<size_t>(ids.size()));
    std::vector<const char*> batch;
    batch.reserve(static_cast<size_t>(ids.size()));
    for (const QString& id : ids) {
        keys.push_back(id.toUtf8());
        batch.push_back(keys.back().constData());
    }
    waitForEarlierWork();
    QMutexLocker hold(&m_mutex);
    const tv_keychain_config config = configFor(m_folder);
    return Error(tv_keychain_remove_passwords(&config, batch.data(), batch.size()), QString(), true);
}

// The removal without the wait, because the background task calls it. A task that waited for
// earlier work would wait for itself: it is already counted as queued but counts as finished only
// after this returns.
Error Keychain::removeNow(const QString& id) {
    const QByteArray key = id.toUtf8();
    QMutexLocker hold(&m_mutex);
    const tv_keychain_config config = configFor(m_folder);
    const tv_err_t rc = tv_keychain_remove_password(&config, key.constData());
    // No entry is what a removal asks for: a record's secret that was never
    // set (an account without a storage password) is nothing to report.
    return Error(rc == TV_ENOENT ? TV_OK : rc, QString(), true);
}

void Keychain::removePasswordInBackground(const QString& id) {
    {
        std::lock_guard<std::mutex> hold(m_queueLock);
        // Counted before the task starts, so a write made right after this call returns is sure to
        // wait for the removal.
        ++m_queued;
    }
    // The task runs after the caller's reference may be gone, so it carries its own copy.
    const QString copy = id;
    m_pool.start(QRunnable::create([this, copy] {
        // The result is dropped; a failure shows only in the log line that building the Error
        // writes. The finished count rises after the removal, so a waiter that wakes finds it
        // done.
        removeNow(copy);
        std::lock_guard<std::mutex> hold(m_queueLock);
        ++m_finished;
        m_queueDone.notify_all();
    }));
}

void Keychain::waitForEarlierWork() {
    std::unique_lock<std::mutex> hold(m_queueLock);
    // The target is fixed on entry, so removals queued later don't prolong the wait. With 3 queued
    // and 1 finished it returns once 3 are finished, even if a fourth has been added.
    const uint64_t target = m_queued;
    m_queueDone.wait(hold, [&] { return m_finished >= target; });
}

void Keychain::waitForBackground() { waitForEarlierWork(); }

Error Keychain::protect(const QByteArray& plain, QByteArray& blob) {
    QMutexLocker hold(&m_mutex);
    const tv_keychain_config config = configFor(m_folder);
    size_t length = 0;
    // The first call passes no output buffer and only learns the needed length; the second fills a
    // buffer of that size. blob changes only when both succeed.
    tv_err_t rc = tv_keychain_protect(&config, nullptr, &length, plain.constData(), static_cast<size_t>(plain.size()));
    if (rc == 0) {
        QByteArray out(static_cast<int>(length), '\0');
        rc = tv_keychain_protect(&config, out.data(), &length, plain.constData(), static_cast<size_t>(plain.size()));
        if (rc == 0) blob = out.left(static_cast<int>(length));
    }
    return Error(rc, QString(), true);
}

Error Keychain::unprotect(const QByteArray& blob, QByteArray& plain) {
    QMutexLocker hold(&m_mutex);
    const tv_keychain_config config = configFor(m_folder);
    size_t length = 0;
    tv_err_t rc = tv_keychain_unprotect(&config, nullptr, &length, blob.constData(), static_cast<size_t>(blob.size()));
    if (rc == 0) {
        QByteArray out(static_cast<int>(length), '\0');
        rc = tv_keychain_unprotect(&config, out.data(), &length, blob.constData(), static_cast<size_t>(blob.size()));
        if (rc == 0) plain = out.left(static_cast<int>(length));
        // Clears the working copy, also after a failed second call. If left() shared the bytes
        // with plain, fill detaches first, so plain keeps its text.
        out.fill('\0');
    }
    // The caller reports a blob that no longer opens in its own words.
    return Error(rc, QString(), false);
}

}  // namespace Core
}  // namespace Qk
