#pragma once
// A counter field of a line window: a label that, once it has changed on screen, paints
// over a backdrop of what is behind it (TBackdrop), so that a new value repaints the
// field alone and not the group box it stands on.

#include "line/backdrop.h"

#include <QLabel>

namespace karvel {

class TValueLabel : public QLabel {
public:
    using QLabel::QLabel;

    // Shows `value`; the same value again changes nothing.
    void SetValue(const QString& value);
    bool Opaque() const { return backdrop_.Taken(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TBackdrop backdrop_ {*this};
};

} // namespace karvel
