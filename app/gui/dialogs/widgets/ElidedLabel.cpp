// The eliding label.
#include "ElidedLabel.h"

#include <QFontMetrics>
#include <QResizeEvent>

namespace Tav {
namespace Gui {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {}

void ElidedLabel::setFullText(const QString& text) {
    m_fullText = text;
    showElided();
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode) {
    m_mode = mode;
    showElided();
}

QSize ElidedLabel::sizeHint() const {
    // The plain widget's hint: a label's own would ask for the whole text.
    QSize hint = QWidget::sizeHint();
    hint.setWidth(minimumWidth());
    return hint;
}

void ElidedLabel::resizeEvent(QResizeEvent* /*event*/) { showElided(); }

void ElidedLabel::showElided() { setText(QFontMetrics(font()).elidedText(m_fullText, m_mode, width(), 0)); }

}  // namespace Gui
}  // namespace Tav

#include "moc_ElidedLabel.cpp"
