#pragma once
// The home page's banner area: the fixed header picture without banners, one
// still slide for one banner, and for more a carousel that moves on by itself
// (a new slide every 6 s, sliding in 1 s on the CSS "ease" curve) with page dots.
#include <QStringList>
#include <QWidget>
#include <vector>

class QVariantAnimation;

namespace quma {

class CarouselDots;
class NetImage;
class Timer;

class Carousel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kIntervalMs = 6000;
    static constexpr int kSlideMs = 1000;
    // Slides at most: a minute of banners, each a picture of the banner's size.
    static constexpr int kMaxSlides = 10;

    explicit Carousel(QWidget* parent = nullptr);
    // The banner addresses (the first kMaxSlides); the same list again changes nothing.
    void setBanners(const QStringList& urls);

    int currentIndex() const { return current_; }
    int slideCount() const { return int(slides_.size()); }
    bool isPlaying() const;
    bool showsDots() const { return slides_.size() > 1; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void next();
    void placeSlides();

    QStringList urls_;
    std::vector<NetImage*> slides_;
    Timer* autoplay_ = nullptr;
    QVariantAnimation* slide_ = nullptr;
    CarouselDots* dots_ = nullptr;
    int current_ = 0;
    double progress_ = 1.0;  // of the move from the previous slide to the current one
};

} // namespace quma
