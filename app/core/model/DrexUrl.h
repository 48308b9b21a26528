// Transfer URLs of the schemes "drex" and "drexe": one text carrying the
// server, the SSH login, the remote path and every transfer option as query
// parameters. Tav::Drex::DrexUrl answers each option as a typed value with
// its default. The text is split by the package records' own reader
// (Tavela::Crateo::V2::splitDrexUrl, before anything is decoded); each class
// then decodes the parts its way. Tav::Drex::DrexUrlEncrypted reads a fully
// percent-encoded "drexe" text ("+" is a blank, escapes are decoded once). In
// a "drex" URL the user name, the password and query values are decoded
// twice: the web pages and servers that make these links escape them twice
// and rely on it.
//
// Thread rule: a URL object is not changed after construction and may be
// read from any thread.
#pragma once

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

namespace Tav {
namespace Drex {

class DrexRequest;

// "authentication_method" values and the password that stands for "none,
// a key authenticates".
extern const char* const kAuthMethodPublicKey;    // "public_key"
extern const char* const kAuthMethodPassword;     // "password"
extern const char* const kNoPasswordPlaceholder;  // "_ctmreg-rbx_"

class DrexUrl : public QObject {
    Q_OBJECT
public:
    explicit DrexUrl(const QString& text, QObject* parent = nullptr);
    ~DrexUrl() override;

    // True when the text's scheme is "drex" or "drexe", in any letter case.
    static bool isDrexUrl(const QString& text);
    // A new DrexUrl for "drex", a new DrexUrlEncrypted for "drexe" (any
    // case), null for any other scheme. The caller owns the object.
    static DrexUrl* fromString(const QString& text);

    virtual QString host() const;
    virtual int sshPort() const;
    virtual quint16 udpPort() const;
    virtual QString user() const;
    virtual QString password() const;
    virtual bool usesPublicKey() const;
    virtual int authentication() const;
    virtual bool credentialsSatisfied() const;
    virtual QString path() const;
    virtual int requestType() const;
    virtual QString tags64() const;
    virtual QString token() const;
    virtual QString cookie() const;
    virtual int ratePolicy() const;
    virtual quint64 targetRate() const;
    virtual bool targetRateIsPercentage() const;
    virtual quint64 minimumRate() const;
    virtual bool minimumRateIsPercentage() const;
    virtual quint64 bandwidthCap() const;
    virtual bool ratePolicyLocked() const;
    virtual bool targetRateLocked() const;
    virtual bool minimumRateLocked() const;
    virtual bool linkCapacityAuto() const;
    virtual quint64 linkCapacity() const;
    virtual bool pathMtuAuto() const;
    virtual quint16 datagramSize() const;
    virtual int encryption() const;
    virtual int resumeCheck() const;
    virtual bool createPath() const;
    virtual bool contentProtection() const;
    virtual bool httpFallback() const;
    virtual quint16 httpPort() const;
    virtual QString sshFingerprint() const;
    virtual QString tags() const;
    virtual bool saveBeforeOverwrite() const;
    virtual bool preserveTimes() const;
    // The URL as text. It carries the password and tokens: mask it before logging.
    virtual QString toString(QUrl::FormattingOptions options = QUrl::PrettyDecoded) const;
    // A new request record filled from this URL; the caller owns it.
    virtual DrexRequest* toRequest() const;
    // The first value of a query key; empty when absent.
    virtual QString queryValue(const QString& key) const;

protected:
    // How the parts of the text are decoded (see the file comment).
    enum class Coding { Drex, Drexe };
    DrexUrl(const QString& text, Coding coding, QObject* parent);

    bool flag(const QString& key) const;
    static quint64 decimal(const QString& text);

private:
    const QString m_text;  // as received
    const Coding m_coding;
    QString m_host;
    int m_sshPort = 0;
    QString m_user;
    QString m_password;
    bool m_hasUser = false;
    bool m_hasPassword = false;
    QString m_path;
    QList<QPair<QString, QString>> m_query;  // decoded names and values, in order
};

class DrexUrlEncrypted : public DrexUrl {
    Q_OBJECT
public:
    explicit DrexUrlEncrypted(const QString& text, QObject* parent = nullptr);
};

}  // namespace Drex
}  // namespace Tav
