#pragma once
// A strip that scrolls only sideways (a row of cards) takes the mouse wheel
// too: turning the wheel, with or without Shift, or tilting it moves the
// strip left and right. Qt alone hands a turned wheel to the hidden vertical
// bar, so the strip would move only by dragging its thin bar.
class QAbstractScrollArea;

namespace quma {

void scrollWheelSideways(QAbstractScrollArea* area);

} // namespace quma
