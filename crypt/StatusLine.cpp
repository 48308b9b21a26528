// The status line.
#include "StatusLine.h"

#include <QPainter>
#include <QStyle>
#include <QTextDocument>

StatusLine::StatusLine(QWidget* parent) : QLabel(parent) {
    // Paths are shown as they are, never read as markup.
    setTextFormat(Qt::PlainText);
}

void StatusLine::setLine(const QString& text) {
    setText(text);
    // A tool tip that looks like markup is shown as rich text, so the paths in
    // it go in escaped; plain text still wraps to the screen.
    setToolTip(Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal));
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
