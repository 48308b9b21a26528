// Tav::Gui::ElidedLabel: a label that shows its full text shortened to its
// width (an ellipsis in the middle by default) and never widens a layout
// for a long text: its size hint is as wide as its minimum width.
//
// Thread rule: GUI thread only.
#pragma once

#include <QLabel>
#include <QString>

namespace Tav {
namespace Gui {

class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    // Keeps the text and shows it shortened to the current width.
    void setFullText(const QString& text);
    QString fullText() const { return m_fullText; }
    void setElideMode(Qt::TextElideMode mode);
    Qt::TextElideMode elideMode() const { return m_mode; }

    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showElided();

    QString m_fullText;
    Qt::TextElideMode m_mode = Qt::ElideMiddle;
};

}  // namespace Gui
}  // namespace Tav
