#pragma once
// A control drawn by hand (menu entry, card row, image or text button): a button
// to the platform, so it carries its visible text, or a short Chinese label for
// an icon, as its accessible name and the button role. It tells its owner when
// the pointer enters or leaves it, and repaints only when told something changed.
#include <QAbstractButton>
#include <functional>

namespace quma {

class TapArea : public QAbstractButton {
    Q_OBJECT
public:
    using Painter = std::function<void(QPainter& p, const TapArea& area)>;
    TapArea(const QString& accessibleName, Painter painter, QWidget* parent);

    bool hovered() const { return hovered_; }

signals:
    void hoverChanged(bool hovered);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    QSize sizeHint() const override { return size(); }

private:
    Painter painter_;
    bool hovered_ = false;
};

} // namespace quma
