// tavelamirra::SyncQueue<T>: one bounded admission queue of the sync work
// queues, with a limit on admitted items overall and per host. Items that
// are admitted go to the active set; the rest wait in arrival order until
// takeLaunchable hands them back for re-admission. Nothing leaves the active
// set by time: only remove frees a place.
//
// Used for account ids (std::string) and for sessions (Session*).
//
// Thread rule: main thread; no locks.
#pragma once

#include <QMap>
#include <QString>

#include <algorithm>
#include <map>
#include <vector>

#include "model/CoreServices.h"

namespace tavelamirra {

template <typename T>
class SyncQueue {
public:
    SyncQueue(const QString& name, int maximumActive, int maximumPerHost)
        : m_maximumActive(maximumActive), m_maximumPerHost(maximumPerHost), m_name(name) {}

    // Admits the item when a place overall and one for its host are free,
    // else queues it at the end. True when admitted.
    bool add(const T& item, const QString& name, const QString& host) {
        const bool admit = activeCount() < m_maximumActive && m_hostCounts.value(host) < m_maximumPerHost;
        erase(m_waiting, item);
        if (admit) {
            if (!contains(m_active, item)) m_active.push_back(item);
            m_hostCounts[host] = m_hostCounts.value(host) + 1;
        } else {
            m_waiting.push_back(item);
        }
        m_names[item] = name;
        m_hosts[item] = host;
        Core::logInfo(QStringLiteral("[SyncQueueManager] %1 %2")
                          .arg(admit ? QStringLiteral("launch") : QStringLiteral("enqueue"), describe(item)));
        return admit;
    }

    // Takes out of the waiting list, oldest first, the items that would be
    // admitted now; they are no longer known and the caller adds each again.
    std::vector<T> takeLaunchable() {
        std::vector<T> taken;
        int free = std::max(0, m_maximumActive - activeCount());
        QMap<QString, int> tally;
        for (auto it = m_waiting.begin(); it != m_waiting.end() && free > 0;) {
            const QString host = m_hosts.count(*it) ? m_hosts.at(*it) : QString();
            if (m_hostCounts.value(host) + tally.value(host) < m_maximumPerHost) {
                m_names.erase(*it);
                m_hosts.erase(*it);
                taken.push_back(*it);
                it = m_waiting.erase(it);
                tally[host] = tally.value(host) + 1;
                --free;
            } else {
                Core::logInfo(QStringLiteral("[SyncQueueManager] skip item since exceeding max # per host: %1")
                                  .arg(describe(*it)));
                ++it;
            }
        }
        return taken;
    }

    // Forgets the item wherever it is; an unknown item changes nothing.
    void remove(const T& item) {
        if (contains(m_active, item)) {
            const QString host = hostOf(item);
            m_hostCounts[host] = m_hostCounts.value(host) - 1;
            erase(m_active, item);
            Core::logInfo(QStringLiteral("[SyncQueueManager] remove an active %1").arg(describe(item)));
        } else if (contains(m_waiting, item)) {
            erase(m_waiting, item);
            Core::logInfo(QStringLiteral("[SyncQueueManager] remove a waiting %1").arg(describe(item)));
        }
        m_names.erase(item);
        m_hosts.erase(item);
    }

    // The state line of the log: the item's name and host, its host's count
    // and the sizes of both sets.
    QString describe(const T& item) const {
        const QString host = hostOf(item);
        return m_name + QStringLiteral(": { name = ") + (m_names.count(item) ? m_names.at(item) : QString()) +
               QStringLiteral(", host = ") + host + QStringLiteral(", host-session # = ") +
               QString::number(m_hostCounts.value(host)) + QStringLiteral(" }, active session # : ") +
               QString::number(activeCount()) + QStringLiteral(", waiting session #:") +
               QString::number(static_cast<int>(m_waiting.size()));
    }

    void setMaximumActive(int maximum) { m_maximumActive = maximum; }
    int maximumActive() const { return m_maximumActive; }
    int maximumPerHost() const { return m_maximumPerHost; }
    QString name() const { return m_name; }

    bool isActive(const T& item) const { return contains(m_active, item); }
    bool isWaiting(const T& item) const { return contains(m_waiting, item); }
    const std::vector<T>& active() const { return m_active; }
    const std::vector<T>& waiting() const { return m_waiting; }
    int hostCount(const QString& host) const { return m_hostCounts.value(host); }

private:
    int activeCount() const { return static_cast<int>(m_active.size()); }
    QString hostOf(const T& item) const { return m_hosts.count(item) ? m_hosts.at(item) : QString(); }
    static bool contains(const std::vector<T>& list, const T& item) {
        return std::find(list.begin(), list.end(), item) != list.end();
    }
    static void erase(std::vector<T>& list, const T& item) {
        list.erase(std::remove(list.begin(), list.end(), item), list.end());
    }

    std::vector<T> m_waiting;
    std::vector<T> m_active;
    std::map<T, QString> m_names;
    std::map<T, QString> m_hosts;
    QMap<QString, int> m_hostCounts;
    int m_maximumActive;
    int m_maximumPerHost;
    QString m_name;
};

}  // namespace tavelamirra
