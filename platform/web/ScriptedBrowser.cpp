// The scripted browser's recorders and event raisers.
#include "ScriptedBrowser.h"

namespace Tavela::Web {

void ScriptedBrowser::navigate(const QUrl& url, int flags, const QByteArray& postData, const Headers& headers) {
    navigations.push_back({url, flags, postData, headers});
    m_state = ReadyState::Loading;
    if (onNavigate) onNavigate(*this, navigations.back());
}

void ScriptedBrowser::stop() {
    ++stops;
    m_state = ReadyState::Complete;
}

void ScriptedBrowser::loadDocument(const QByteArray& html, const QUrl&) {
    documents.push_back(html);
    m_state = ReadyState::Complete;
}

void ScriptedBrowser::fireBeforeNavigate(const QUrl& url, const QByteArray& postData) {
    m_state = ReadyState::Loading;
    emit beforeNavigate(url, postData);
}

void ScriptedBrowser::fireNavigateComplete(const QUrl& url) {
    m_state = ReadyState::Interactive;
    emit navigateComplete(url);
}

void ScriptedBrowser::fireDocumentComplete(const QUrl& url) {
    m_state = ReadyState::Complete;
    emit documentComplete(url);
}

void ScriptedBrowser::fireNavigateError(const QUrl& url, int status) { emit navigateError(url, status); }

void ScriptedBrowser::fireTitleChange(const QString& title) { emit titleChanged(title); }

void ScriptedBrowser::fireRequest(const QUrl& url) { emit requestSeen(url); }

}  // namespace Tavela::Web

#include "moc_ScriptedBrowser.cpp"
