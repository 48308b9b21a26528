// The translated texts every transfer row shares, refreshed together
// through the localised message lookup when any row is retranslated, and
// the redaction the rows apply to texts from outside.
//
// Thread rule: GUI thread only.
#pragma once

#include <QString>

namespace Coregui {

struct RowTexts {
    QString start, remove, resume, stop, retry, showInMonitor, openFolder, goTo, retryingIn, clearList, stopped,
        stopping, done, queued, connecting, measuring, authenticating, decryptionFinished, unlockEncrypted,
        decryptionInProgress, downloading, uploading, transferring, remaining, elapsed, deleteOnComplete, percent;

    // The texts as last refreshed (refreshed on first use).
    static const RowTexts& shared();
    static void refresh();
};

// The text with its secrets replaced: titles, paths and error texts shown
// in rows come from servers, web pages and the transfer program.
QString redactedText(const QString& text);

// The redacted form of the last text asked for, kept until the text changes.
class RedactedCache {
public:
    const QString& of(const QString& text) {
        if (text != m_raw || m_redacted.isNull()) {
            m_raw = text;
            m_redacted = redactedText(text);
        }
        return m_redacted;
    }

private:
    QString m_raw;
    QString m_redacted;
};

}  // namespace Coregui
