// What the program's modal prompts share: the window icon, the security
// picture at their left, the localised message texts and bringing a prompt
// to the front before its modal loop runs.
//
// Thread rule: GUI thread only.
#pragma once

#include <QIcon>
#include <QString>

#include <string>

class QWidget;

namespace Tav {
namespace Gui {
class ImageWidget;
}
}  // namespace Tav

namespace Coregui {

// The application's window icon (":/images/window_icon.png").
QIcon applicationWindowIcon();
// Puts ":/images/<name>" into the picture.
void showPicture(Tav::Gui::ImageWidget* picture, const char* name);
// The program's message table's text for the key, printf-formatted with the
// argument as UTF-8 (the key itself when no table is loaded).
QString localised(const char* key, const QString& arg);
QString localised(const char* key, const QString& first, const QString& second);
// A text the message table gave (UTF-8).
QString fromTable(const std::string& text);
// The application's name (QCoreApplication::applicationName).
QString applicationName();

}  // namespace Coregui
