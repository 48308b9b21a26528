// The rules of the file and folder choosers, apart from any dialog: the
// file types a request names (a JSON list of {"filter_name", "extensions"}),
// the patterns they give, the types a save request offers and which one it
// selects, the older choosers' NUL-separated filter text and file-name
// buffer, which foreground windows count as a web browser's (a browser in
// front owns the chooser), and where a chooser is centred.
//
// Thread rule: plain functions without state; any thread.
#pragma once

#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>

namespace Coregui {

// One entry of a chooser's list of file types: extensions without "*.";
// the single entry "*" stands for all files.
struct SelectFilter {
    QString name;
    QStringList extensions;
};

inline bool operator==(const SelectFilter& a, const SelectFilter& b) {
    return a.name == b.name && a.extensions == b.extensions;
}

namespace SelectionRules {

// The filters of a JSON text: an array of objects with "filter_name" (text)
// and "extensions" (texts), each trimmed. An element that is no object
// gives a filter without name or extensions. A text that is no array gives
// no filters and one warning in the log; an empty text gives none, quietly.
QList<SelectFilter> parseFilters(const QString& json);
// "*.pdf;*.doc"; "*.*" for "*"; empty without extensions.
QString filterPattern(const SelectFilter& filter);
// The types a save request offers for the suggested name, and (1-based)
// the one selected. Without filters: "<suffix> files" and "All files" when
// the name's complete suffix has 1 to 4 characters (the first selected),
// else "All files" alone. With filters: the filters, selecting the first
// one that lists the suffix exactly (case-sensitive), else the first.
QList<SelectFilter> saveFileTypes(const QList<SelectFilter>& filters, const QString& suggestedName, int* typeIndex);
// The older choosers' filter text: name, NUL, pattern ("*" when the
// extensions hold "*"), NUL for each filter, then one more NUL; a single
// NUL without filters.
QString preVistaFilterText(const QList<SelectFilter>& filters);
// The older open chooser's answer: NUL-separated texts, read up to the
// first empty one or the end of the buffer. The first is always read, the
// others only with multiple selection. One text is a full path (made
// absolute); more are a folder followed by names in it.
QStringList parseFileNameBuffer(const QString& buffer, bool allowMultiple);
// Whether a window class name is a web browser's: it holds "IE", "Chrome"
// or "Mozilla" (case-sensitive).
bool isBrowserClassName(const QString& className);
// The window centred over the parent (or, with a null parent, on the
// screen), kept at or right and below the origin and moved back against
// the screen's right and bottom edges when it would pass them.
QRect centredRect(const QRect& window, const QRect& parent, const QRect& screen);

}  // namespace SelectionRules
}  // namespace Coregui
