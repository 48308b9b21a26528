// The status line.
#include "StatusLine.h"

#include <QPainter>
#include <QStyle>
#include <QTextDocument>

namespace {

// A tool tip wraps only where a line may break: after every path separator
// and after this many characters of a word without one, so that a long name
// wraps within the screen instead of running off it.
constexpr int kLongestUnbrokenRun = 48;
constexpr QChar kZeroWidthSpace(0x200B);

QString withLineBreakChances(const QString& text) {
    QString out;
    out.reserve(text.size() + text.size() / kLongestUnbrokenRun + 1);
    int run = 0;
    for (const QChar c : text) {
        out += c;
        if (c.isSpace()) {
            run = 0;
            continue;
        }
        if (c == QLatin1Char('/') || ++run >= kLongestUnbrokenRun) {
            out += kZeroWidthSpace;
            run = 0;
        }
    }
    return out;
}

}  // namespace

StatusLine::StatusLine(QWidget* parent) : QLabel(parent) {
    // Paths are shown as they are, never read as markup.
    setTextFormat(Qt::PlainText);
}

void StatusLine::setLine(const QString& text) {
    setText(text);
    // A tool tip that looks like markup is shown as rich text, so the paths in
    // it go in escaped; as rich text it wraps to the screen at the chances
    // to break a line it is given.
    setToolTip(Qt::convertFromPlainText(withLineBreakChances(text), Qt::WhiteSpaceNormal));
}

QRect StatusLine::textRect() const {
    const int m = margin();
    return contentsRect().adjusted(m, m, -m, -m);
}

QString StatusLine::shownText() const { return fontMetrics().elidedText(text(), Qt::ElideRight, textRect().width()); }

// The height of one line; no width of the text's own.
QSize StatusLine::sizeHint() const { return QSize(0, QLabel::sizeHint().height()); }

QSize StatusLine::minimumSizeHint() const { return QSize(0, QLabel::minimumSizeHint().height()); }

void StatusLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawFrame(&painter);
    style()->drawItemText(&painter, textRect(), QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                          isEnabled(), shownText(), foregroundRole());
}
