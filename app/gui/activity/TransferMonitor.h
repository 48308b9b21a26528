// Tav::Gui::TransferMonitor: the rate graph of the transfer inspector. It
// plots a transfer's rate history against a scale, draws the target rate,
// the minimum rate and an optional cap as lines, and lets the user drag the
// target and minimum lines or move them with the arrow keys (Shift for the
// minimum), reporting the new pair in ratesChanged. The setters only show
// values; user changes report.
//
// Rates are bits per second.
//
// Thread rule: GUI thread only.
#pragma once

#include <QFrame>
#include <QList>
#include <QtGlobal>

namespace Tav {
namespace Gui {

class TransferMonitor : public QFrame {
    Q_OBJECT
public:
    explicit TransferMonitor(QWidget* parent = nullptr);

    void setMaximum(quint64 value);
    void setTarget(quint64 value);
    void setMinimum(quint64 value);
    void setCap(quint64 value);
    void setSamples(const QList<quint64>& samples);
    void setFinished(bool finished);
    // Hiding a line also makes it fixed.
    void setShowTarget(bool show);
    void setShowMinimum(bool show);
    void setTargetAdjustable(bool on);
    void setMinimumAdjustable(bool on);

    quint64 maximum() const { return m_maximum; }
    quint64 target() const { return m_target; }
    quint64 minimum() const { return m_minimum; }
    quint64 cap() const { return m_cap; }
    bool showTarget() const { return m_showTarget; }
    bool showMinimum() const { return m_showMinimum; }
    bool targetAdjustable() const { return m_targetAdjustable; }
    bool minimumAdjustable() const { return m_minimumAdjustable; }
    bool finished() const { return m_finished; }
    QList<quint64> samples() const { return m_samples; }
    // How many samples the last paint drew (the newest that fit).
    int drawnSamples() const { return m_drawnSamples; }

    // The pixel row of a rate and the rate of a row, on the current size.
    int rowOf(quint64 rate) const;
    quint64 rateAt(int y) const;
    // The margins the last paint worked out.
    int leftMargin() const { return m_left; }
    int topMargin() const { return m_top; }

    // A change the user made: the minimum no higher than the target; it
    // reports ratesChanged.
    void setMinimumFromUser(quint64 value);
    // A change the user made: the target within the maximum and the cap,
    // and the minimum line respected (or pushed down when hidden). It does
    // not report by itself.
    void setTargetFromUser(quint64 value);

signals:
    void ratesChanged(qulonglong target, qulonglong minimum);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void computeMargins();
    void drawLine(class QPainter& painter, quint64 rate, bool adjustable, int textTop);
    quint64 step() const;
    quint64 scaleMaximum() const { return m_maximum == 0 ? 1 : m_maximum; }

    quint64 m_maximum = 6000000;
    quint64 m_target = 1500000;
    quint64 m_minimum = 0;
    quint64 m_cap = 0;
    QList<quint64> m_samples;
    bool m_finished = false;
    bool m_showTarget = true;
    bool m_showMinimum = true;
    bool m_targetAdjustable = true;
    bool m_minimumAdjustable = true;
    bool m_draggingTarget = false;
    bool m_draggingMinimum = false;
    int m_left = 0;
    int m_top = 0;
    int m_drawnSamples = 0;
};

}  // namespace Gui
}  // namespace Tav
