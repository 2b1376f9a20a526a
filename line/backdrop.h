#pragma once
// What a control that is not opaque by itself (a label, a clip with transparent pixels)
// has behind it on its window, taken once with the control left out. With it the control
// paints as an opaque one: a repaint of the control then leaves the group boxes and the
// window behind it alone, which costs far more than the control itself (each of their
// paints lays out their frames and titles again).
//
// The backdrop is taken outside any paint, when the control next changes while it is on
// screen, and forgotten when the control moves, changes size or style (the backdrop
// watches the control's events for that); until it is taken the control paints over its
// parent as usual.

#include <QObject>
#include <QPixmap>

class QPainter;
class QWidget;

namespace karvel {

class TBackdrop : public QObject {
public:
    // The backdrop of `control`, which owns it.
    explicit TBackdrop(QWidget& control);

    // Takes the backdrop when there is none and the control is shown; the control must
    // paint nothing while Taking(). True when a backdrop is at hand.
    bool Take();
    bool Taking() const { return taking_; }
    bool Taken() const { return !pixmap_.isNull(); }
    // Paints the backdrop over the control's whole area.
    void Paint(QPainter& painter) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The control moved, changed size or style: it paints over its parent again until
    // the backdrop is taken anew.
    void Forget();

    QWidget& control_;
    QPixmap pixmap_;
    bool taking_ = false;
};

} // namespace karvel
