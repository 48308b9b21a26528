// Tav::Gui::RollOverButton: a flat button drawn only by images. Its image
// name N picks the resources ":/images/N-normal.png", "-rollover.png" and
// "-disabled.png"; while enabled it shows the roll-over image when the
// pointer enters or it takes the focus, and the normal one when the pointer
// leaves or the focus goes. A release of the mouse button anywhere clicks
// it. While disabled nothing changes its look.
//
// Thread rule: GUI thread only.
#pragma once

#include <QIcon>
#include <QString>

#include <memory>

#include "TvQWidgets.h"

namespace Tav {
namespace Gui {

class RollOverButton : public TvQPushButton {
    Q_OBJECT
public:
    explicit RollOverButton(QWidget* parent = nullptr);

    // Loads the three images of the name and shows the normal one, telling
    // screen readers the name changed. The same name again does nothing;
    // an empty name clears the images and tells nobody.
    virtual void setImageName(const QString& name);
    QString imageName() const { return m_imageName; }
    // The widget's enabling; the images stay as they are.
    virtual void setEnabled(bool enabled);
    virtual void rollOver();
    virtual void rollOut();

    // The icons held (null before the first name).
    std::shared_ptr<QIcon> normalIcon() const { return m_normal; }
    std::shared_ptr<QIcon> rollOverIcon() const { return m_rollOver; }
    std::shared_ptr<QIcon> disabledIcon() const { return m_disabled; }

signals:
    void rolledOver();
    void rolledOut();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString m_imageName;
    std::shared_ptr<QIcon> m_normal;
    std::shared_ptr<QIcon> m_rollOver;
    std::shared_ptr<QIcon> m_disabled;
};

}  // namespace Gui
}  // namespace Tav
