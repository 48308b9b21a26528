// The main window's status line: one line of plain text that is elided to the
// label's width, the whole text in its tool tip, which wraps long names. Its size hints do not follow
// the text, so a long line (a load naming long paths) never widens the window.
//
// Thread rule: GUI thread only.
#pragma once

#include <QLabel>

class StatusLine : public QLabel {
public:
    explicit StatusLine(QWidget* parent = nullptr);

    // Sets the whole text, and the tool tip to it (with zero-width spaces
    // where a long name may wrap).
    void setLine(const QString& text);
    // The text as painted: the whole text, elided to the label's width.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect textRect() const;
};
