#pragma once
// A full-size layer that shows what lies below it blurred (Gaussian, sigma 6)
// and tinted, as the background of the full-window prompts.
#include <QColor>
#include <QImage>
#include <QPointer>
#include <QWidget>

namespace quma {

// source blurred with a Gaussian of the given sigma (QGraphicsBlurEffect).
QImage blurImage(const QImage& source, qreal sigma);

class BlurVeil : public QWidget {
    Q_OBJECT
public:
    // source: the widget whose look is blurred (a layer below this one).
    BlurVeil(QWidget* source, QWidget* parent);
    void refresh();  // takes a new snapshot of the source

    static constexpr qreal kSigma = 6.0;
    static constexpr QRgb kTint = 0x7F000000;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QPointer<QWidget> source_;
    QImage snapshot_;
};

} // namespace quma
