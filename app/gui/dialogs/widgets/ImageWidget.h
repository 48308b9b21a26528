// Tav::Gui::ImageWidget: paints one image stretched over the whole widget;
// nothing while it holds no image.
//
// Thread rule: GUI thread only.
#pragma once

#include <QImage>
#include <QWidget>

namespace Tav {
namespace Gui {

class ImageWidget : public QWidget {
    Q_OBJECT
public:
    explicit ImageWidget(QWidget* parent = nullptr);

    void setImage(const QImage& image);
    const QImage& image() const { return m_image; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_image;
};

}  // namespace Gui
}  // namespace Tav
