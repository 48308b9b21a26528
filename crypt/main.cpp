// The decryption tool's entry: names the application for its settings,
// installs the push-button accessibility and runs the main window.
#include <QAccessible>

#include "CryptApplication.h"
#include "CryptUi.h"
#include "MainWindow.h"

int main(int argc, char** argv) {
    Crypt::nameApplication();
    Application app(argc, argv);
    QAccessible::installFactory(Tav::Gui::pushButtonAccessibleFactory);
    int code = 0;
    {
        // The window ends before the application object it needs.
        MainWindow window;
        window.show();
        code = app.exec();
    }
    return code;
}
