// The reference of the start-up benchmark: a bare Qt widgets program that
// shows a tray icon. It prints "tray" once the icon is set visible, then
// idles until it is ended by a signal.
#include <QApplication>
#include <QPixmap>
#include <QSystemTrayIcon>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::darkBlue);
    QSystemTrayIcon icon{QIcon(pixmap)};
    icon.setVisible(true);
    std::printf("tray\n");
    std::fflush(stdout);
    return app.exec();
}
