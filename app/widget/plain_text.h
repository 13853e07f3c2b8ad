#pragma once
// Texts from the service or from other users are shown as they are: a QLabel
// or a tooltip would otherwise read markup in them ("<img src=...>" loads a
// file). Every such text reaches the screen through these two.
#include <QString>

class QLabel;
class QWidget;

namespace quma {

// A label that never interprets its text as rich text.
QLabel* plainLabel(const QString& text, QWidget* parent);

// A tooltip that shows the text literally, on one line per line of the text.
void setPlainToolTip(QWidget* widget, const QString& text);

} // namespace quma
