// Qk::Core::Keychain: the program's single entry to the password store
// (tvmgmt/tv_keychain.h). Texts cross as UTF-8; every store call holds one
// mutex; results come back as Qk::Core::Error with the store's code and an
// empty message, logged once at error level when they fail.
//
// Removals may run in the background on a pool of one thread, in the order
// they were queued. A write or removal waits for the background work queued
// before it, so a removal queued earlier never deletes a value written after
// it.
//
// Secrets too long for the store are sealed with the same data protection
// (protect/unprotect) and kept by the caller.
//
// Thread rule: any thread may call.
#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "qk/Error.h"

namespace Qk {
namespace Core {

class Keychain {
public:
    // The store takes ids shorter than 256 bytes and values of 1..1024 bytes.
    static constexpr int kMaxIdBytes = 255;
    static constexpr int kMaxPasswordBytes = 1024;

    static Keychain* instance();

    bool hasPassword(const QString& id);
    // On success sets password to the stored text.
    Error readPassword(const QString& id, QString& password);
    Error writePassword(const QString& id, const QString& password);
    // Writes every (id, password) in one write of the store: all or none.
    Error writePasswords(const QList<QPair<QString, QString>>& entries);
    // Of the (id, password) pairs, those the store already holds exactly
    // (after the background work queued so far), in one read of the store;
    // logs nothing.
    QList<QPair<QString, QString>> held(const QList<QPair<QString, QString>>& entries);
    // 0 also when the store holds no entry for the id.
    Error removePassword(const QString& id);
    // Removes every id in one write of the store: all or none; ids without
    // an entry count as removed.
    Error removePasswords(const QStringList& ids);
    // Whether the store already holds exactly this password for the id
    // (after the background work queued so far); logs nothing. Lets a
    // caller skip rewriting an unchanged secret.
    bool holdsPassword(const QString& id, const QString& password);
    // Queues the removal and returns at once; its result is only logged.
    void removePasswordInBackground(const QString& id);
    // Waits until the background work queued so far has run.
    void waitForBackground();

    // Seals bytes with the current user's data protection into a blob only
    // this user can open again (any length), and opens such a blob; a blob
    // that does not open is left for the caller to report.
    Error protect(const QByteArray& plain, QByteArray& blob);
    Error unprotect(const QByteArray& blob, QByteArray& plain);

    // The folder of the store file; empty (the default) is the user's
    // store. For tests and for a program run with its own data folder.
    void setStoreFolder(const QString& folder);
    QString storeFolder();

private:
    Keychain();
    Error removeNow(const QString& id);
    void waitForEarlierWork();

    QThreadPool m_pool;
    QMutex m_mutex;          // held for each store call
    QByteArray m_folder;     // guarded by m_mutex
    std::mutex m_queueLock;  // guards the two counters
    std::condition_variable m_queueDone;
    uint64_t m_queued = 0;    // background removals queued so far
    uint64_t m_finished = 0;  // of those, finished
};

}  // namespace Core
}  // namespace Qk
