// The tool's application object: a QApplication that also loads the files
// the desktop hands over as file-open events. GUI thread only.
#pragma once

#include <QApplication>

class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);

protected:
    bool event(QEvent* event) override;
};

namespace Crypt {
// Names the application for the settings store; called before the
// application object exists.
void nameApplication();
}  // namespace Crypt
