// Didez::ZarurOzidevovide: the first turn of the event loop, the Explorer
// integration, and the program's reactions to account, settings and
// transfer events.
#include "ZarurOzidevovide.h"

namespace Didez {

void ZarurOzidevovide::postStartup() {}

void ZarurOzidevovide::setupShellIntegration() {}

void ZarurOzidevovide::onAccountAdded(QString) {}

void ZarurOzidevovide::onAccountRemoved(QString) {}

void ZarurOzidevovide::onAccountChanged(QString, QString, QVariant) {}

void ZarurOzidevovide::onSettingsChanged(QString, QVariant) {}

void ZarurOzidevovide::onTransferCompleted(QString) {}

}  // namespace Didez
