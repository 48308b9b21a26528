// The request record made from a transfer URL.
#include "DrexRequest.h"

#include "qk/Utils.h"

namespace Tav {
namespace Drex {

namespace {
QString cut(const QString& v) { return Tav::Core::Utils::truncateAtNul(v); }
}  // namespace

DrexRequest::DrexRequest(QObject* parent) : QObject(parent) {}

void DrexRequest::setRequestType(int v) { put(m_requestType, v); }
void DrexRequest::setHost(const QString& v) { put(m_host, cut(v)); }
void DrexRequest::setSshPort(int v) { put(m_sshPort, v); }
void DrexRequest::setUdpPort(int v) { put(m_udpPort, v); }
void DrexRequest::setAuthentication(int v) { put(m_authentication, v); }
void DrexRequest::setUsesPublicKey(int v) { put(m_usesPublicKey, v); }
void DrexRequest::setUser(const QString& v) { put(m_user, cut(v)); }
void DrexRequest::setPassword(const QString& v) { put(m_password, v); }
void DrexRequest::setToken(const QString& v) { put(m_token, cut(v)); }
void DrexRequest::setCookie(const QString& v) { put(m_cookie, cut(v)); }
void DrexRequest::setRatePolicy(int policy, bool locked) {
    QWriteLocker hold(&m_lock);
    m_ratePolicy = policy;
    m_ratePolicyLocked = locked;
}
void DrexRequest::setTargetRate(quint64 rate, bool isPercentage, bool locked) {
    QWriteLocker hold(&m_lock);
    m_targetRate = rate;
    m_targetRateIsPercentage = isPercentage;
    m_targetRateLocked = locked;
}
void DrexRequest::setMinimumRate(quint64 rate, bool isPercentage, bool locked) {
    QWriteLocker hold(&m_lock);
    m_minimumRate = rate;
    m_minimumRateIsPercentage = isPercentage;
    m_minimumRateLocked = locked;
}
void DrexRequest::setBandwidthCap(quint64 v) { put(m_bandwidthCap, v); }
void DrexRequest::setLinkCapacity(quint64 v) { put(m_linkCapacity, v); }
void DrexRequest::setPathMtuAuto(bool v) { put(m_pathMtuAuto, v); }
void DrexRequest::setDatagramSize(quint16 v) { put(m_datagramSize, v); }
void DrexRequest::setEncryption(int v) { put(m_encryption, v); }
void DrexRequest::setResumeCheck(int v) { put(m_resumeCheck, v); }
void DrexRequest::setCreatePath(bool v) { put(m_createPath, v); }
void DrexRequest::setContentProtection(bool v) { put(m_contentProtection, v); }
void DrexRequest::setHttpFallback(bool v) { put(m_httpFallback, v); }
void DrexRequest::setHttpPort(int v) { put(m_httpPort, v); }
void DrexRequest::setSshFingerprint(const QString& v) { put(m_sshFingerprint, v); }
void DrexRequest::setSaveBeforeOverwrite(bool v) { put(m_saveBeforeOverwrite, v); }
void DrexRequest::setTags(const QString& v) { put(m_tags, v); }
void DrexRequest::setPreserveTimes(bool v) { put(m_preserveTimes, v); }

int DrexRequest::requestType() const { return get(m_requestType); }
QString DrexRequest::host() const { return get(m_host); }
int DrexRequest::sshPort() const { return get(m_sshPort); }
int DrexRequest::udpPort() const { return get(m_udpPort); }
int DrexRequest::authentication() const { return get(m_authentication); }
int DrexRequest::usesPublicKey() const { return get(m_usesPublicKey); }
QString DrexRequest::user() const { return get(m_user); }
QString DrexRequest::password() const { return get(m_password); }
QString DrexRequest::token() const { return get(m_token); }
QString DrexRequest::cookie() const { return get(m_cookie); }
int DrexRequest::ratePolicy() const { return get(m_ratePolicy); }
quint64 DrexRequest::targetRate() const { return get(m_targetRate); }
quint64 DrexRequest::minimumRate() const { return get(m_minimumRate); }
quint64 DrexRequest::bandwidthCap() const { return get(m_bandwidthCap); }
bool DrexRequest::targetRateIsPercentage() const { return get(m_targetRateIsPercentage); }
bool DrexRequest::minimumRateIsPercentage() const { return get(m_minimumRateIsPercentage); }
bool DrexRequest::ratePolicyLocked() const { return get(m_ratePolicyLocked); }
bool DrexRequest::targetRateLocked() const { return get(m_targetRateLocked); }
bool DrexRequest::minimumRateLocked() const { return get(m_minimumRateLocked); }
quint64 DrexRequest::linkCapacity() const { return get(m_linkCapacity); }
bool DrexRequest::pathMtuAuto() const { return get(m_pathMtuAuto); }
quint16 DrexRequest::datagramSize() const { return get(m_datagramSize); }
int DrexRequest::encryption() const { return get(m_encryption); }
int DrexRequest::resumeCheck() const { return get(m_resumeCheck); }
bool DrexRequest::createPath() const { return get(m_createPath); }
bool DrexRequest::contentProtection() const { return get(m_contentProtection); }
bool DrexRequest::httpFallback() const { return get(m_httpFallback); }
int DrexRequest::httpPort() const { return get(m_httpPort); }
QString DrexRequest::sshFingerprint() const { return get(m_sshFingerprint); }
bool DrexRequest::saveBeforeOverwrite() const { return get(m_saveBeforeOverwrite); }
QString DrexRequest::tags() const { return get(m_tags); }
bool DrexRequest::preserveTimes() const { return get(m_preserveTimes); }

}  // namespace Drex
}  // namespace Tav

#include "moc_DrexRequest.cpp"
