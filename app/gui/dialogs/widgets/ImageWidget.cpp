// The image view.
#include "ImageWidget.h"

#include <QPainter>

namespace Tav {
namespace Gui {

// Holds the image by value and only schedules a repaint when it changes; painting then scales it
// smoothly to the widget's rectangle, whatever its proportions.
ImageWidget::ImageWidget(QWidget* parent) : QWidget(parent) {}

void ImageWidget::setImage(const QImage& image) {
    m_image = image;
    update();
}

void ImageWidget::paintEvent(QPaintEvent* /*event*/) {
    if (m_image.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(rect(), m_image);
}

}  // namespace Gui
}  // namespace Tav

#include "moc_ImageWidget.cpp"
