// The GUI window service under the offscreen platform: a real widget is
// raised and activated; an unknown id is not a window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include "qk/Utils.h"
#include "qk/gui/GuiWindowService.h"

namespace {

TEST(GuiWindowService, RaisesOwnWindowsAndRefusesOthers) {
    // The offscreen platform is chosen for this application object only. It
    // is kept to the end of the program, as in the other Qt test programs:
    // Qt 5's offscreen platform never releases the screen it registers, so
    // an application object ended here would leave that screen unreachable.
    static int argc = 3;
    static char name[] = "qk_gui_tests";
    static char opt[] = "-platform";
    static char platform[] = "offscreen";
    static char* argv[] = {name, opt, platform, nullptr};
    static QApplication& app = *new QApplication(argc, argv);

    Tav::Core::Utils utils;
    // Before the GUI installs its service the default answers "not a window".
    QWidget first;
    first.show();
    EXPECT_EQ(utils.SetForegroundWindowInternal(static_cast<quintptr>(first.winId()), false), 0);

    Qk::Gui::GuiWindowService::install();
    QWidget second;
    second.show();
    second.activateWindow();
    app.processEvents();

    const quintptr id = static_cast<quintptr>(first.winId());
    EXPECT_EQ(static_cast<quintptr>(utils.SetForegroundWindowInternal(id, true)), id);
    app.processEvents();
    EXPECT_TRUE(first.isActiveWindow());
    EXPECT_EQ(QApplication::activeWindow(), &first);
    // Already in front: the handle comes back as it is.
    EXPECT_EQ(static_cast<quintptr>(utils.SetForegroundWindowInternal(id, false)), id);
    // Not one of ours.
    EXPECT_EQ(utils.SetForegroundWindowInternal(0, false), 0);
    EXPECT_EQ(utils.SetForegroundWindowInternal(0x7fffffff, false), 0);
    Tav::Core::Utils::setWindowService(nullptr);
}

}  // namespace
