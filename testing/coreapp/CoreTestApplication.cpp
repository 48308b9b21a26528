// Tavela::Testing::CoreTestApplication (see CoreTestApplication.h).
#include "CoreTestApplication.h"

#include "Registry.h"

namespace Tavela {
namespace Testing {

// Installs itself as the current application while it lives; quit requests are noted first, then
// passed to the base class, whose answer is returned.
CoreTestApplication::CoreTestApplication(int argc, char** argv) : Core::Application(argc, argv) {
    Core::setApplication(this);
}

CoreTestApplication::~CoreTestApplication() {
    // Another instance may have registered since, and its registration must survive this
    // destructor.
    if (Core::Application::instance() == this) Core::setApplication(nullptr);
}

bool CoreTestApplication::quitTriggered(int code) {
    quitCodes.append(code);
    return Core::Application::quitTriggered(code);
}

void CoreTestApplication::showAccountsConfiguration(QString id) { shownAccounts.append(id); }

}  // namespace Testing
}  // namespace Tavela

#include "moc_CoreTestApplication.cpp"
