// How the feed and token loaders put outside text into their log lines:
// bodies and URLs can carry drex passwords, tokens and query secrets, so
// every such text is masked, and bodies are capped unless asked in full.
#pragma once

#include <QString>

#include "tvmgmt/MaskSecrets.h"

namespace Qk {
namespace Syndication {

// Masked and cut to the log's body cap.
inline QString loggedBody(const QString& body) {
    return QString::fromStdString(Tavela::Foundation::maskSecrets(body.toStdString(), Tavela::Foundation::kLogBodyCap));
}

// Masked, whole.
inline QString loggedText(const QString& text) {
    return QString::fromStdString(Tavela::Foundation::maskSecrets(text.toStdString()));
}

inline QString loggedText(const std::string& text) {
    return QString::fromStdString(Tavela::Foundation::maskSecrets(text));
}

}  // namespace Syndication
}  // namespace Qk
