// How the activity views reach the desktop program around them without
// linking it: the application object's slots through its meta-object
// (Core::Application::instance()), the desktop's URL handler for web
// links, and the rule for a transfer's back link.
//
// Thread rule: GUI thread only.
#pragma once

#include <QIcon>
#include <QString>
#include <QUrl>

class QObject;

namespace Coregui {

// The longest back link offered; longer ones are taken as garbage.
constexpr int kMaxBackLinkLength = 2048;

// Where a transfer's back link leads: a web address (exact "http" or
// "https"; a link without a scheme is taken as "https://" + link) or a drex
// URL. Anything else, an over-long link or one with control characters
// leads nowhere.
struct BackLink {
    enum Kind { None, Web, Drex };
    Kind kind = None;
    QUrl url;
};
BackLink backLinkTarget(const QString& link);

// Opens a back link: web addresses with the desktop's URL handler, drex
// URLs handed to the application as a second start of the program would
// hand them (so they meet the same confirmation). Nothing for None.
void openBackLink(const BackLink& link);

// Connects the sender's openMonitor(QString) to the application's
// showTransferMonitor(QString); false when the application has no such
// slot.
bool connectMonitorRequests(QObject* sender);
// Asks the application to show the transfer's local item in the file
// viewer; false (and a warning line) when it cannot be asked.
bool exploreTransfer(const QString& transferId);

// The windows' icon.
QIcon applicationWindowIcon();

}  // namespace Coregui
