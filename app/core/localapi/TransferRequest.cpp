// The start body of the transfers paths: each element of "transfer_specs"
// becomes one transfer. The API's key names and values are checked and
// turned into transfer property keys and values; a refusal answers 406 with
// a message that callers compare, so the texts stay as they are. Every
// transfer keeps the request it was made from, without its secrets, as its
// input record.
#include <QUuid>

#include "HttpStatus.h"
#include "QVariantJson.h"
#include "Transfers4HttpHandler.h"
#include "model/CoreServices.h"
#include "model/Exceptions.h"
#include "model/TransferProperties.h"
#include "model/Utils.h"

namespace Core {

namespace {

using namespace HttpStatus;
// textField() hands this on as the limit for a text value; 1073741824 is 2 to the power of 30.
// Fields read without textField(), such as "back_link" and "remote_host", do not pass through it.
constexpr uint kTextLimit = 1073741824;
constexpr uint kLowestPort = 0;
constexpr uint kHighestPort = 65535;
// Rates are decimal: a kilobit is 1000 bits, not 1024, so 45000 kbps is stored as 45000000 bps.
constexpr quint64 kBitsPerKbit = 1000;

const QString kTransferSpecs = QStringLiteral("transfer_specs");
const QString kTransferSpec = QStringLiteral("transfer_spec");
const QString kConnectSettings = QStringLiteral("tavela_connect_settings");
const QString kReturnPaths = QStringLiteral("return_paths");
const QString kPaths = QStringLiteral("paths");
const QString kTags = QStringLiteral("tags");
const QString kTavelaTag = QStringLiteral("tavela");
const QString kXferId = QStringLiteral("xfer_id");
const QString kUuid = QStringLiteral("uuid");

// The names the log lines of a dump leave out entirely.
const QStringList& transferHiddenWords() {
    // Used together with redactSecrets() when a spec or its settings are logged: the values are
    // redacted first, then entries under these names are left out. The list is built on the first
    // call and shared afterwards.
    static const QStringList words = {QStringLiteral("password"), QStringLiteral("passphrase"),
                                      QStringLiteral("authorization_key"), QStringLiteral("token"),
                                      QStringLiteral("cookie")};
    return words;
}

// Both pointers may be null. The text given must not be empty: parseTransferSpecs() returns the
// transfers made before a refusal as well, so when a second spec is refused after a good first
// one, start() can tell only by the message that the list must not be used.
void refuse(quint16* status, QString* message, const QString& text) {
    if (status) *status = kStatusNotAcceptable;
    if (message) *message = text;
}

// The test comes after the caller has built its line, so the text is put together even when debug
// logging is off.
void transferDebug(const QString& line) {
    if (isDebugLogging()) logDebug(line);
}

// Runs one of the utilities' validated copies; false (and the refusal set)
// only when the value is refused. A missing key is no failure.
template <typename Copy>
bool copyField(Copy copy, quint16* status, QString* message) {
    // Starts as true, so a copy that leaves the flag alone counts as accepted. The copy runs
    // before this function returns, which is why the callers' lambdas may capture their arguments
    // by reference.
    bool ok = true;
    QString error;
    copy(&ok, &error);
    if (ok) return true;
    refuse(status, message, error);
    return false;
}

bool textField(const QString& key, const QVariantMap& source, const QString& property, QVariantMap* properties,
               quint16* status, QString* message) {
    return copyField(
        [&](bool* ok, QString* error) {
            getUtils()->validateAndMapQStringField(key, source, property, *properties, kTextLimit, ok, error, true);
        },
        status, message);
}

bool boolField(const QString& key, const QVariantMap& source, const QString& property, QVariantMap* properties,
               quint16* status, QString* message) {
    return copyField(
        [&](bool* ok, QString* error) {
            getUtils()->validateAndMapBoolField(key, source, property, *properties, ok, error, true);
        },
        status, message);
}

// The bounds passed are 0 and 65535, the range of a 16-bit port number. The three port keys of a
// spec (UDP, SSH and HTTP fallback) all come through here and so share the same limits.
bool portField(const QString& key, const QVariantMap& source, const QString& property, QVariantMap* properties,
               quint16* status, QString* message) {
    return copyField(
        [&](bool* ok, QString* error) {
            getUtils()->validateAndMapQUIntField(key, source, property, *properties, kLowestPort, kHighestPort, ok,
                                                 error, true);
        },
        status, message);
}

// The four texts are filled in by one arg() call. With chained calls, a given value that itself
// holds "%2" would be taken for a placeholder by the next call.
QString validKeyLine(const QString& key, const QString& given, const QString& property, const QString& stored) {
    return QStringLiteral("Valid key \"%1\" -> %2. Inserting %3 -> %4").arg(key, given, property, stored);
}

// A trimmed text that must be one of the accepted words (any case); stored
// lower-cased, or translated when a translation is given. Absent or blank:
// nothing stored. Returns false with refusal set otherwise.
bool oneOf(const QString& key, const QVariantMap& source, const QString& property,
           const QList<QPair<QString, QString>>& accepted, const QString& refusal, QVariantMap* properties,
           quint16* status, QString* message) {
    // An absent key leaves the property out of the map altogether; no default is chosen here. A
    // blank value ends the same way, only without the debug line.
    if (!source.contains(key)) {
        transferDebug(QStringLiteral("Does not contain \"%1\"").arg(key));
        return true;
    }
    const QString given = source.value(key).toString().trimmed();
    if (given.isEmpty()) return true;
    const QString lower = given.toLower();
    // The first word of each pair has to be written in lower case, since it is compared with the
    // lower-cased input. For "rate_policy", " Fixed " is trimmed and lowered to "fixed", matches,
    // and "fixed" is stored.
    for (const auto& word : accepted) {
        if (word.first != lower) continue;
        properties->insert(property, word.second);
        transferDebug(validKeyLine(key, given, property, word.second));
        return true;
    }
    // The refusal text needs a %1, which receives the value trimmed but in the caller's own case.
    refuse(status, message, refusal.arg(given));
    return false;
}

// Pairs each word with itself, for keys whose API word is also the stored word. "resume" needs
// real translations and spells out its pairs instead.
QList<QPair<QString, QString>> same(const QStringList& words) {
    QList<QPair<QString, QString>> out;
    for (const QString& w : words) out.append({w, w});
    return out;
}

}  // namespace

// Turns each element into a transfer without adding it to the transfer manager; that is left to
// start(). It stops at the first refusal and returns what it has made so far, so a caller must
// look at the message as well as at the list. m_requestTransferId is set by start() just before
// the call and cleared just after it.
QList<STransfer> Transfers4HttpHandler::parseTransferSpecs(const QVariantMap& body, quint16* status, QString* message) {
    QList<STransfer> transfers;
    // A missing key and a value that is not a list both convert to an empty list, so one check
    // refuses them all. The same holds for the maps read from each element below.
    const QVariantList specs = body.value(kTransferSpecs).toList();
    if (specs.isEmpty()) {
        refuse(status, message, QStringLiteral("\"transfer_specs\" is empty or doesn't exist"));
        return transfers;
    }
    for (const QVariant& element : specs) {
        const QVariantMap entry = element.toMap();
        if (entry.isEmpty()) {
            refuse(status, message,
                   QStringLiteral("\"{tavela_connect_settings:{..},transfer_spec:{..}}\" object could not be parsed "
                                  "from index 1 of transfer_specs list"));
            return transfers;
        }
        const QVariantMap spec = entry.value(kTransferSpec).toMap();
        if (spec.isEmpty()) {
            refuse(status, message,
                   QStringLiteral("\"transfer_spec\" is empty or doesn't exist from index 1 of transfer_specs list "
                                  "object"));
            return transfers;
        }
        logInfo(QStringLiteral("transfer_spec found (passwords removed): ") +
                Tav::Core::Utils::formatVariant(QVariant(redactSecrets(spec)), transferHiddenWords(), 0, false));
        // The settings are optional: without them this is an empty map, which
        // validateConnectSettings() accepts.
        const QVariantMap settings = entry.value(kConnectSettings).toMap();
        logInfo(QStringLiteral("tavela_connect_settings found (passwords removed): ") +
                Tav::Core::Utils::formatVariant(QVariant(redactSecrets(settings)), transferHiddenWords(), 0, false));

        QVariantMap properties;
        if (!validateConnectSettings(settings, &properties, status, message)) return transfers;
        // Absent means true, so the paths stay in the input record unless the caller sends false.
        // This concerns only the record: the transfer's own properties keep the paths either way.
        const bool returnPaths = settings.contains(kReturnPaths) ? settings.value(kReturnPaths).toBool() : true;
        const STransfer transfer = validateTransferSpec(spec, &properties, status, message);
        if (!transfer) return transfers;
        // A start made for a caller that already holds the request's id: the
        // first transfer takes it before its record is written, so the
        // record, the answer and the transfer agree; the others keep their
        // own fresh ids.
        if (transfers.isEmpty() && !m_requestTransferId.isEmpty()) transfer->setId(m_requestTransferId);
        transfers.append(transfer);

        // Read only after setId() may have replaced it. The id goes into the record twice, as
        // "uuid" and as the "xfer_id" tag, and both must match the transfer.
        const QString id = transfer->id();
        QVariantMap record;
        record.insert(kConnectSettings, redactSecrets(settings));
        record.insert(kUuid, id);
        QVariantMap specCopy = spec;
        // value() returns copies, so each changed map has to be put back into the one around it,
        // from the inside out. Missing tags are created on the way, other tags stay, and an
        // "xfer_id" sent by the caller is replaced in the record. The tags property, filled
        // earlier from the spec, is not touched by this.
        QVariantMap tags = specCopy.value(kTags).toMap();
        QVariantMap tavelaTag = tags.value(kTavelaTag).toMap();
        tavelaTag.insert(kXferId, id);
        tags.insert(kTavelaTag, tavelaTag);
        specCopy.insert(kTags, tags);
        record.insert(m_transferSpecKey, redactRequest(specCopy, !returnPaths));
        // inputRecord() parses this text again when a start or a resume is answered, so whatever
        // was left out above is missing from those answers too.
        transfer->properties()->setInput(QString::fromUtf8(qvariant_json_serialize(QVariant(record))));
    }
    return transfers;
}

// Fills the map as it goes and ends at the first refused field. What was stored by then stays in
// the map, so after false the map must be dropped, as parseTransferSpecs() does.
bool Transfers4HttpHandler::validateConnectSettings(const QVariantMap& settings, QVariantMap* properties,
                                                    quint16* status, QString* message) {
    if (settings.isEmpty()) return true;
    if (!textField(QStringLiteral("app_id"), settings, TransferProperties::kAppId, properties, status, message))
        return false;
    if (!boolField(QStringLiteral("allow_dialogs"), settings, TransferProperties::kAllowDialogs, properties, status,
                   message))
        return false;
    // Optional: a missing, blank or non-text value ends as empty text or as its text form, and
    // only a non-empty one is stored. This field has no refusal.
    const QString backLink = settings.value(QStringLiteral("back_link")).toString().trimmed();
    if (!backLink.isEmpty())
        properties->insert(TransferProperties::kBackLink, backLink);
    else
        transferDebug(QStringLiteral("\"tavela_connect_settings.back_link\" field not found or is empty."));
    if (!boolField(QStringLiteral("use_absolute_destination_path"), settings,
                   TransferProperties::kUseAbsoluteDestinationPath, properties, status, message))
        return false;
    if (!textField(QStringLiteral("account_id"), settings, TransferProperties::kAccountId, properties, status, message))
        return false;
    if (!textField(QStringLiteral("open_path"), settings, QStringLiteral("open_path"), properties, status, message))
        return false;
    if (!boolField(QStringLiteral("open_when_done"), settings, TransferProperties::kOpenWhenDone, properties, status,
                   message))
        return false;
    return boolField(QStringLiteral("delete_upload_files_on_complete"), settings,
                     TransferProperties::kDeleteUploadFilesOnComplete, properties, status, message);
}

bool Transfers5HttpHandler::validateConnectSettings(const QVariantMap& settings, QVariantMap* properties,
                                                    quint16* status, QString* message) {
    // The fields of version 4 come first, and their refusal ends the check. Empty settings pass
    // that call and then fall through the two lookups below, which store nothing.
    if (!Transfers4HttpHandler::validateConnectSettings(settings, properties, status, message)) return false;
    const QString modeKey = QStringLiteral("transfer_mode");
    if (settings.contains(modeKey)) {
        const QString given = settings.value(modeKey).toString().trimmed();
        if (!given.isEmpty()) {
            const QString lower = given.toLower();
            if (lower != QLatin1String("normal") && lower != QLatin1String("node")) {
                // The text names "client" while "normal" is what is accepted:
                // callers compare it as it is.
                refuse(status, message,
                       QStringLiteral("\"%1\" contains invalid values.  Accepts \"client\",\"node\". Given :%2")
                           .arg(modeKey, given));
                return false;
            }
            // The mode is stored in lower case, so " Node " becomes "node". The node id below
            // keeps its case and is only trimmed; whether such a node exists is not checked here.
            properties->insert(TransferProperties::kTransferMode, lower);
            transferDebug(validKeyLine(modeKey, given, TransferProperties::kTransferMode, lower));
        }
    } else {
        transferDebug(QStringLiteral("Does not contain \"%1\"").arg(modeKey));
    }
    const QString nodeKey = QStringLiteral("node_id");
    if (settings.contains(nodeKey)) {
        const QString given = settings.value(nodeKey).toString().trimmed();
        if (!given.isEmpty()) {
            properties->insert(TransferProperties::kNodeId, given);
            transferDebug(validKeyLine(nodeKey, given, TransferProperties::kNodeId, given));
        }
    } else {
        transferDebug(QStringLiteral("Does not contain \"%1\"").arg(nodeKey));
    }
    return true;
}

// Fills the property map that already holds the connect settings, then builds the transfer from
// it. A null result means refused, with status and message set. The checks run in a fixed order,
// so a spec with several faults is answered with the text of the first one: without "paths" and
// "direction", the caller hears about "paths".
STransfer Transfers4HttpHandler::validateTransferSpec(const QVariantMap& spec, QVariantMap* properties, quint16* status,
                                                      QString* message) {
    if (!textField(QStringLiteral("source_root"), spec, TransferProperties::kSourceRoot, properties, status, message))
        return STransfer();
    if (!textField(QStringLiteral("destination_root"), spec, TransferProperties::kDestinationRoot, properties, status,
                   message))
        return STransfer();

    // Only the presence of a path is checked here. The entries themselves are judged at the end by
    // securityCheck(), once the transfer exists.
    const QVariantList paths = spec.value(kPaths).toList();
    if (paths.isEmpty()) {
        refuse(status, message, QStringLiteral("\"paths\" is empty or doesn't exist"));
        return STransfer();
    }
    properties->insert(TransferProperties::kPaths, paths);

    const QVariantMap tags = spec.value(kTags).toMap();
    if (!tags.isEmpty()) {
        properties->insert(TransferProperties::kTags, tags);
        if (tags.value(kTavelaTag).toMap().isEmpty())
            transferDebug(QStringLiteral("\"tavela\" field not found or is empty."));
    } else {
        transferDebug(QStringLiteral("\"tags\" field not found or is empty."));
    }

    // Required, unlike most fields. The word is seen from this side: "send" is stored as "push"
    // and "receive" as "pull". The lower-cased form is used again below to judge
    // "content_protection", so this has to be settled first.
    const QString direction = spec.value(QStringLiteral("direction")).toString().trimmed();
    if (direction.isEmpty()) {
        refuse(
            status, message,
            QStringLiteral("\"direction\" is empty or doesn't exist.  Acceptable values are \"send\" or \"receive\" "));
        return STransfer();
    }
    const QString lowerDirection = direction.toLower();
    if (lowerDirection == QLatin1String("send")) {
        properties->insert(TransferProperties::kOperation, QStringLiteral("push"));
    } else if (lowerDirection == QLatin1String("receive")) {
        properties->insert(TransferProperties::kOperation, QStringLiteral("pull"));
    } else {
        refuse(status, message,
               QStringLiteral("\"direction\"=\"%1\".  Acceptable values are \"send\" or \"receive\".").arg(direction));
        return STransfer();
    }

    QString host = spec.value(QStringLiteral("remote_host")).toString().trimmed();
    host.remove(QStringLiteral("http://"), Qt::CaseSensitive);
    host.remove(QStringLiteral("https://"), Qt::CaseSensitive);
    properties->insert(TransferProperties::kHost, host);

    const QString protectionKey = QStringLiteral("content_protection");
    if (spec.contains(protectionKey)) {
        const QString given = spec.value(protectionKey).toString().trimmed();
        if (given.isEmpty()) {
            transferDebug(QStringLiteral("Does contain \"content_protection\" but is empty"));
        } else {
            // The word must fit the direction: "encrypt" goes with "send" and "decrypt" with
            // "receive", so "encrypt" with "receive" is refused. That is why only true is stored
            // on success: the operation property already tells which of the two is meant.
            const QString lower = given.toLower();
            const bool matches = (lower == QLatin1String("decrypt") && lowerDirection == QLatin1String("receive")) ||
                                 (lower == QLatin1String("encrypt") && lowerDirection == QLatin1String("send"));
            if (!matches) {
                const QString text = QStringLiteral(
                                         "Invalid key \"%1\"-> %2 for direction %3. Supported values are \"encrypt\" "
                                         "for send and \"decrypt\" for receive")
                                         .arg(protectionKey, given, direction);
                logError(text);
                refuse(status, message, text);
                return STransfer();
            }
            properties->insert(TransferProperties::kContentProtection, true);
            transferDebug(QStringLiteral("Valid key \"%1\"-> %2 for direction %3. Inserting %4 -> %5")
                              .arg(protectionKey, given, direction, TransferProperties::kContentProtection,
                                   QStringLiteral("true")));
        }
    } else {
        transferDebug(QStringLiteral("Does not contain \"content_protection\""));
    }

    if (!parseCredentials(spec, properties, status, message)) {
        // Whatever status parseCredentials() chose is replaced, so refused credentials answer 406
        // like the other faults of a spec. The message stays the one it wrote.
        if (status) *status = kStatusNotAcceptable;
        return STransfer();
    }
    // validateRates() works on its own copy of the spec. The percent mark it strips from a rate is
    // therefore still there in the spec that goes into the input record.
    if (!validateRates(spec, properties, status, message)) return STransfer();
    if (!portField(QStringLiteral("drex_port"), spec, TransferProperties::kUdpPort, properties, status, message))
        return STransfer();
    if (!portField(QStringLiteral("ssh_port"), spec, TransferProperties::kHostPort, properties, status, message))
        return STransfer();

    const QString dgramKey = QStringLiteral("dgram_size");
    if (spec.contains(dgramKey)) {
        const QVariant raw = spec.value(dgramKey);
        bool converted = false;
        // Converted from its text, so a negative number is refused instead
        // of wrapping round to a huge size.
        const uint size = raw.toString().trimmed().toUInt(&converted);
        // "-1", "1400.5" and blank text all fail to convert and are refused. Zero converts and is
        // no fault: it asks for automatic detection.
        if (!converted) {
            refuse(status, message,
                   QStringLiteral("\"dgram_size\" is invalid.  Could not convert to unsigned int: ") + raw.toString());
            return STransfer();
        }
        // The two properties belong together: 1400 stores detection as false and the size as 1400,
        // while 0 stores detection as true and no size. A missing key ends like 0, so the
        // detection property is set on every accepted path.
        if (size != 0) {
            properties->insert(TransferProperties::kAutoDetectPathMtu, false);
            properties->insert(TransferProperties::kDatagramSize, size);
            transferDebug(QStringLiteral("Valid key \"dgram_size\". Inserting %1 -> %2")
                              .arg(TransferProperties::kAutoDetectPathMtu, QStringLiteral("false")));
            transferDebug(QStringLiteral("Valid key \"dgram_size\". Inserting %1 -> %2")
                              .arg(TransferProperties::kDatagramSize)
                              .arg(size));
        } else {
            properties->insert(TransferProperties::kAutoDetectPathMtu, true);
            transferDebug(QStringLiteral("\"dgram_size\" <= 0. Setting auto mtu to true"));
            transferDebug(QStringLiteral("Inserting %1 -> %2")
                              .arg(TransferProperties::kAutoDetectPathMtu, QStringLiteral("true")));
        }
    } else {
        transferDebug(QStringLiteral("Does not contain \"dgram_size\""));
        properties->insert(TransferProperties::kAutoDetectPathMtu, true);
    }

    // With the key absent or blank no cipher property is stored, and the choice is left to
    // whatever the transfer uses without one.
    const QString cipherKey = QStringLiteral("cipher");
    if (spec.contains(cipherKey)) {
        const QString given = spec.value(cipherKey).toString().trimmed();
        if (given.isEmpty()) {
            transferDebug(QStringLiteral("Does contain \"cipher\" but is empty"));
        } else {
            const QString lower = given.toLower();
            static const QStringList ciphers = {QStringLiteral("aes-128"), QStringLiteral("aes-192"),
                                                QStringLiteral("aes-256"), QStringLiteral("none")};
            if (!ciphers.contains(lower)) {
                // The text names two of the four accepted values; callers
                // compare it as it is.
                const QString text =
                    QStringLiteral("Invalid key \"%1\"-> %2. Supported values are \"aes-128\"  or \"none\"")
                        .arg(cipherKey, given);
                logError(text);
                refuse(status, message, text);
                return STransfer();
            }
            properties->insert(TransferProperties::kEncryptionCipher, lower);
            transferDebug(validKeyLine(cipherKey, given, TransferProperties::kEncryptionCipher, lower));
        }
    } else {
        transferDebug(QStringLiteral("Does not contain \"cipher\""));
    }

    if (!boolField(QStringLiteral("http_fallback"), spec, TransferProperties::kHttpFallbackAllowed, properties, status,
                   message))
        return STransfer();
    if (!portField(QStringLiteral("http_fallback_port"), spec, TransferProperties::kHttpPort, properties, status,
                   message))
        return STransfer();
    if (!boolField(QStringLiteral("create_dir"), spec, TransferProperties::kCreatePath, properties, status, message))
        return STransfer();

    // The API's words differ from the stored ones: "sparse_checksum" is kept as "sparse",
    // "full_checksum" as "full" and "attributes" loses its final s. Only "none" is the same in
    // both.
    if (!oneOf(QStringLiteral("resume"), spec, TransferProperties::kResumeCheck,
               {{QStringLiteral("none"), QStringLiteral("none")},
                {QStringLiteral("attributes"), QStringLiteral("attribute")},
                {QStringLiteral("sparse_checksum"), QStringLiteral("sparse")},
                {QStringLiteral("full_checksum"), QStringLiteral("full")}},
               QStringLiteral("\"resume\" contains invalid values.  Accepts "
                              "\"none\",\"attributes\",\"sparse_checksum\",\"full_checksum\". Given :%1"),
               properties, status, message))
        return STransfer();

    // One API flag switches on four properties. False and a missing key look the same here:
    // neither stores anything.
    if (spec.value(QStringLiteral("preserve_times")).toBool()) {
        for (const QString& key :
             {TransferProperties::kPreserveAccessTime, TransferProperties::kPreserveCreationTime,
              TransferProperties::kPreserveModificationTime, TransferProperties::kPreserveSourceAccessTime})
            properties->insert(key, true);
    }

    // Runs last, when the map holds the connect settings and all checked fields. An Exception
    // thrown while the record or the transfer is made becomes a refusal with its message instead
    // of leaving the request without an answer.
    try {
        auto record = std::make_shared<TransferProperties>();
        record->setValues(*properties);
        auto transfer = std::make_shared<Transfer>(record);
        // A root or path that could leave its folder is refused now, with
        // the text the start would fail with, before anything runs.
        QString unsafe;
        if (!transfer->securityCheck(&unsafe)) {
            refuse(status, message, unsafe);
            return STransfer();
        }
        // start() takes any message as a refusal, even next to a full list, so a text left by an
        // earlier step must be wiped before the transfer is returned.
        if (status) *status = kStatusOk;
        if (message) message->clear();
        return transfer;
    } catch (const Exception& e) {
        logException(e);
        refuse(status, message, e.message());
        return STransfer();
    }
}

// Shared by a start and by modify(), which turns the lock keys away before it calls this. The
// source is taken by value because percent rates are rewritten in it below.
bool Transfers4HttpHandler::validateRates(QVariantMap source, QVariantMap* properties, quint16* status,
                                          QString* message) {
    if (!boolField(QStringLiteral("lock_rate_policy"), source, TransferProperties::kRatePolicyLocked, properties,
                   status, message))
        return false;
    if (!boolField(QStringLiteral("lock_target_rate"), source, TransferProperties::kTargetRateLocked, properties,
                   status, message))
        return false;
    if (!boolField(QStringLiteral("lock_min_rate"), source, TransferProperties::kMinimumLocked, properties, status,
                   message))
        return false;
    if (!oneOf(QStringLiteral("rate_policy"), source, TransferProperties::kRatePolicy,
               same({QStringLiteral("fixed"), QStringLiteral("fair"), QStringLiteral("high"), QStringLiteral("low")}),
               QStringLiteral("\"rate_policy\" contains invalid values.  Accepts \"fixed\",\"fair\",\"high\",\"low\". "
                              "Given :%1"),
               properties, status, message))
        return false;

    // An empty percentage name marks a rate that cannot be given as a percentage. The cap is such
    // a rate, so "50p" keeps its p there and is refused as no number.
    struct Rate {
        QString key, property, percentage;
    };
    const Rate rates[] = {
        {QStringLiteral("target_rate_kbps"), TransferProperties::kTargetRate,
         TransferProperties::kTargetRateIsPercentage},
        {QStringLiteral("min_rate_kbps"), TransferProperties::kMinimumRate,
         TransferProperties::kMinimumRateIsPercentage},
        {QStringLiteral("target_rate_cap_kbps"), TransferProperties::kBandwidthCap, QString()},
    };
    for (const Rate& rate : rates) {
        if (!rate.percentage.isEmpty() && source.contains(rate.key)) {
            QString text = source.value(rate.key).toString().trimmed();
            // A final lower-case p marks a percentage: "50p" becomes "50" and the flag is set. The
            // number then takes the same way as a plain 50 and is stored as 50000, so only the
            // flag tells the two apart. "50P" and "50%" keep their last character and fail to
            // convert.
            if (text.endsWith(QLatin1Char('p'))) {
                text.chop(1);
                source.insert(rate.key, text);
                properties->insert(rate.percentage, true);
            }
        }
        // The flag decides, not the return value, which is also false for a missing key. The text
        // goes to a local variable because a missing key writes one too, and that must not reach
        // the caller as a refusal.
        bool ok = true;
        QString error;
        validateAndMapKbpsRate(rate.key, source, rate.property, properties, &ok, &error, true);
        if (!ok) {
            refuse(status, message, error);
            return false;
        }
    }
    return true;
}

// Answers in two ways: the result is true only when a rate was stored, while *ok turns false only
// when a value was refused. A missing key gives false with *ok true. ok and message may be null;
// properties may not.
bool Transfers4HttpHandler::validateAndMapKbpsRate(const QString& key, const QVariantMap& source,
                                                   const QString& propertyKey, QVariantMap* properties, bool* ok,
                                                   QString* message, bool log) {
    if (ok) *ok = true;
    if (!source.contains(key)) {
        const QString text = QStringLiteral("Does not contain \"") + key + QLatin1Char('"');
        if (message) *message = text;
        if (log) transferDebug(text);
        return false;
    }
    const QVariant raw = source.value(key);
    bool converted = false;
    // From the text, so a negative number is refused rather than wrapped.
    const quint64 kbps = raw.toString().trimmed().toULongLong(&converted);
    // Doubles as the verdict: it stays empty when the value is accepted. Zero is within the range
    // and is stored.
    QString text;
    if (!converted)
        text = QStringLiteral("\"%1\" is invalid. Could not convert to unsigned int64: %2").arg(key, raw.toString());
    else if (kbps > kMaxKbps)
        text =
            QStringLiteral("Key: %1, Value: %2 is not in range %3 to %4 Kbps").arg(key).arg(kbps).arg(0).arg(kMaxKbps);
    if (!text.isEmpty()) {
        if (ok) *ok = false;
        if (message) *message = text;
        if (log) logError(text);
        return false;
    }
    // The range check has to come first: above 18446744073709551 kbps the product would no longer
    // fit 64 bits and would wrap to a small rate. As an example, 10000 kbps gives 10000000 bps.
    const quint64 bps = kbps * kBitsPerKbit;
    properties->insert(propertyKey, bps);
    if (log)
        transferDebug(QStringLiteral(
                          "Valid Kbps Rate value %1 for key \"%2\". Converting to bps value and inserting \"%3\" -> %4")
                          .arg(kbps)
                          .arg(key, propertyKey)
                          .arg(bps));
    return true;
}

// Handles both shapes of a request: a bare spec with its paths at the top, as parseTransferSpecs()
// passes it, and a map that holds the spec under m_transferSpecKey. The caller's map is left
// unchanged.
QVariantMap Transfers4HttpHandler::redactRequest(const QVariantMap& map, bool removePaths) {
    QVariantMap copy = redactSecrets(map);
    if (!removePaths) return copy;
    copy.remove(kPaths);
    // This is a copy, so it must be inserted again after the removal. The check for empty keeps a
    // bare spec from gaining an empty nested one.
    QVariantMap inner = copy.value(m_transferSpecKey).toMap();
    if (!inner.isEmpty()) {
        inner.remove(kPaths);
        copy.insert(m_transferSpecKey, inner);
    }
    return copy;
}

}  // namespace Core
