#pragma once
// A flat button drawn as a rounded rectangle with a centred one-line text: the
// look of every push button of the sign-in prompts and the shared dialogs.
#include <QAbstractButton>
#include <QColor>

namespace quma {

class FilledButton : public QAbstractButton {
    Q_OBJECT
public:
    FilledButton(const QString& text, QSize size, int radius, QWidget* parent = nullptr);

    void setColors(QColor background, QColor textColor);
    QColor background() const { return background_; }
    QColor textColor() const { return textColor_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor background_ = QColor(0xFF006BFD);
    QColor textColor_ = Qt::white;
    int radius_;
};

} // namespace quma
