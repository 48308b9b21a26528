// Core::Application: the package inboxes' part of the free-disk-space watch.
// The package-inbox manager is not part of this build yet: no inbox is
// watched.
#include "Application.h"

namespace Core {

void Application::collectInboxFolders() {}

void Application::stopInbox(const QString&, const QString&) {}

}  // namespace Core
