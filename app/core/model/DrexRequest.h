// A record of transfer settings made from a transfer URL (DrexUrl::toRequest).
//
// Thread rule: every field is guarded by the record's read-write lock;
// setters hold the write lock, getters the read lock.
#pragma once

#include <QObject>
#include <QReadWriteLock>
#include <QString>

namespace Tav {
namespace Drex {

class DrexRequest : public QObject {
    Q_OBJECT
public:
    explicit DrexRequest(QObject* parent = nullptr);

    // The setters of host, user, token and cookie cut the text at its first NUL.
    void setRequestType(int v);
    void setHost(const QString& v);
    void setSshPort(int v);
    void setUdpPort(int v);
    void setAuthentication(int v);
    void setUsesPublicKey(int v);
    void setUser(const QString& v);
    void setPassword(const QString& v);
    void setToken(const QString& v);
    void setCookie(const QString& v);
    void setRatePolicy(int policy, bool locked);
    void setTargetRate(quint64 rate, bool isPercentage, bool locked);
    void setMinimumRate(quint64 rate, bool isPercentage, bool locked);
    void setBandwidthCap(quint64 v);
    void setLinkCapacity(quint64 v);
    void setPathMtuAuto(bool v);
    void setDatagramSize(quint16 v);
    void setEncryption(int v);
    void setResumeCheck(int v);
    void setCreatePath(bool v);
    void setContentProtection(bool v);
    void setHttpFallback(bool v);
    void setHttpPort(int v);
    void setSshFingerprint(const QString& v);
    void setSaveBeforeOverwrite(bool v);
    void setTags(const QString& v);
    void setPreserveTimes(bool v);

    int requestType() const;
    QString host() const;
    int sshPort() const;
    int udpPort() const;
    int authentication() const;
    int usesPublicKey() const;
    QString user() const;
    QString password() const;
    QString token() const;
    QString cookie() const;
    int ratePolicy() const;
    quint64 targetRate() const;
    quint64 minimumRate() const;
    quint64 bandwidthCap() const;
    bool targetRateIsPercentage() const;
    bool minimumRateIsPercentage() const;
    bool ratePolicyLocked() const;
    bool targetRateLocked() const;
    bool minimumRateLocked() const;
    quint64 linkCapacity() const;
    bool pathMtuAuto() const;
    quint16 datagramSize() const;
    int encryption() const;
    int resumeCheck() const;
    bool createPath() const;
    bool contentProtection() const;
    bool httpFallback() const;
    int httpPort() const;
    QString sshFingerprint() const;
    bool saveBeforeOverwrite() const;
    QString tags() const;
    bool preserveTimes() const;

private:
    template <typename T>
    T get(const T& field) const {
        QReadLocker hold(&m_lock);
        return field;
    }
    template <typename T>
    void put(T& field, const T& value) {
        QWriteLocker hold(&m_lock);
        field = value;
    }

    mutable QReadWriteLock m_lock;
    int m_requestType = 2;
    QString m_host;
    int m_sshPort = 22;
    int m_udpPort = 33001;
    int m_authentication = 0;
    int m_usesPublicKey = 0;
    QString m_user;
    QString m_password;
    QString m_token;
    QString m_cookie;
    int m_ratePolicy = 1;
    quint64 m_targetRate = 0;
    quint64 m_minimumRate = 0;
    quint64 m_bandwidthCap = 0;
    bool m_targetRateIsPercentage = false;
    bool m_minimumRateIsPercentage = false;
    bool m_ratePolicyLocked = false;
    bool m_targetRateLocked = false;
    bool m_minimumRateLocked = false;
    quint64 m_linkCapacity = 0;
    bool m_pathMtuAuto = true;
    quint16 m_datagramSize = 1492;
    int m_encryption = 0;
    int m_resumeCheck = 2;
    bool m_createPath = false;
    bool m_contentProtection = false;
    bool m_httpFallback = false;
    int m_httpPort = 0;
    QString m_sshFingerprint;
    bool m_saveBeforeOverwrite = false;
    QString m_tags;
    bool m_preserveTimes = false;
};

}  // namespace Drex
}  // namespace Tav
