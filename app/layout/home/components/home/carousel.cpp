/*
 * Shows one banner at a time and slides to the next on a timer. setBanners rebuilds the slides and
 * starts the timer when there are at least two; each timeout calls next, which advances current_
 * and restarts the animation. The animation moves progress_ from 0 to 1 and calls placeSlides for
 * each value. Positions depend just on current_, progress_ and the widget size, so a resize in
 * mid-slide needs no extra state. Without slides, a header picture or a gradient is painted
 * instead.
 */
#include "layout/home/components/home/carousel.h"

#include "layout/home/components/home/home_page_assets.h"
#include "platform/timer/timer.h"
#include "utils/list_bound.h"

#include <QEasingCurve>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace quma {

namespace {

constexpr int kDot = 10;
constexpr int kDotGap = 3;
constexpr int kRadius = 12;

// CSS "ease": cubic-bezier(0.25, 0.1, 0.25, 1).
QEasingCurve cssEase()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // Qt takes the end point (1, 1) explicitly, while the start at (0, 0) is implied.
    curve.addCubicBezierSegment(QPointF(0.25, 0.1), QPointF(0.25, 1.0), QPointF(1.0, 1.0));
    return curve;
}

QPixmap blackBox()
{
    QPixmap box(8, 8);
    box.fill(Qt::black);
    return box;
}

} // namespace

// The page dots above the slides.
class CarouselDots : public QWidget {
public:
    explicit CarouselDots(Carousel* carousel) : QWidget(carousel), carousel_(carousel)
    {
        // Lets mouse events through to what lies beneath the dots.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const int n = carousel_->slideCount();
        if (n < 2) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // Three dots take 3 * 10 + 2 * 3 = 36 pixels, so in a width of 300 the first starts at x =
        // 132.
        const int total = n * kDot + (n - 1) * kDotGap;
        int x = (width() - total) / 2;
        for (int i = 0; i < n; ++i) {
            p.setBrush(i == carousel_->currentIndex() ? QColor(Qt::white) : QColor(0, 0, 0, 90));
            p.drawEllipse(QRect(x, (height() - kDot) / 2, kDot, kDot));
            x += kDot + kDotGap;
        }
    }

private:
    Carousel* carousel_;
};

Carousel::Carousel(QWidget* parent) : QWidget(parent)
{
    setAccessibleName(QStringLiteral("横幅"));
    dots_ = new CarouselDots(this);
    autoplay_ = new Timer(this);
    autoplay_->setPeriodic(true);
    connect(autoplay_, &Timer::timeout, this, &Carousel::next);
    slide_ = new QVariantAnimation(this);
    slide_->setStartValue(0.0);
    slide_->setEndValue(1.0);
    slide_->setDuration(kSlideMs);
    slide_->setEasingCurve(cssEase());
    connect(slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        progress_ = v.toDouble();
        placeSlides();
    });
}

void Carousel::setBanners(const QStringList& given)
{
    const QStringList urls = given.mid(0, kMaxSlides);
    // Compares the list after cutting, so a change beyond kMaxSlides rebuilds nothing. An
    // unchanged list keeps the current slide and the running timer.
    if (urls == urls_ && !slides_.empty() == !urls.isEmpty()) return;
    listbound::take("home banners", given.size(), kMaxSlides);
    urls_ = urls;
    for (NetImage* s : slides_) delete s;
    slides_.clear();
    current_ = 0;
    // 1.0 is the resting state: the first slide appears in place without sliding in.
    progress_ = 1.0;
    slide_->stop();
    for (const QString& url : urls) {
        auto* slide = new NetImage(this);
        slide->setRadius(kRadius);
        slide->setFallback(blackBox());
        slide->setUrl(url);
        slide->setAccessibleName(QStringLiteral("横幅"));
        slide->show();
        slides_.push_back(slide);
    }
    if (slides_.size() > 1)
        autoplay_->start(kIntervalMs);
    else
        autoplay_->stop();
    placeSlides();
    update();
}

bool Carousel::isPlaying() const { return autoplay_->isActive(); }

void Carousel::next()
{
    // Also keeps the modulo below from dividing by zero when there are no slides.
    if (slides_.size() < 2) return;
    current_ = (current_ + 1) % int(slides_.size());
    progress_ = 0.0;
    // start() does nothing on a running animation, so it is stopped first to begin again from 0.
    slide_->stop();
    slide_->start();
    placeSlides();
    update();
}

void Carousel::placeSlides()
{
    const int n = int(slides_.size());
    if (n == 0) return;
    // Adding n keeps the result from going negative: with three slides, current 0 gives previous
    // 2.
    const int previous = (current_ - 1 + n) % n;
    const int w = width();
    for (int i = 0; i < n; ++i) {
        NetImage* s = slides_[size_t(i)];
        s->resize(size());
        if (i == current_) {
            // The new slide enters from the right as the old one leaves to the left, edge to edge:
            // at width 400 and progress 0.25 they are at x = 300 and x = -100.
            s->move(int((1.0 - progress_) * w), 0);
            s->setVisible(true);
        } else if (i == previous && progress_ < 1.0) {
            s->move(int(-progress_ * w), 0);
            s->setVisible(true);
        } else {
            s->setVisible(false);
        }
    }
    // Slides created later than the dots would be stacked above them, so the slides go down and
    // the dots come up.
    for (NetImage* s : slides_) s->lower();
    dots_->setGeometry(0, height() - 24, width(), 16);
    dots_->raise();
    dots_->update();
    update();
}

void Carousel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeSlides();
}

void Carousel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (slides_.empty()) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), kRadius, kRadius);
        const QPixmap header = homepageassets::pixmap(QStringLiteral("images/home/home_header_bg.png"));
        p.setClipPath(path);
        // A null pixmap means the picture could not be had, and the gradient then fills the same
        // rounded shape.
        if (!header.isNull()) {
            p.drawPixmap(rect(), header);
        } else {
            QLinearGradient g(0, 0, width(), height());
            g.setColorAt(0, QColor(0xFF0B3D91));
            g.setColorAt(1, QColor(0xFF006BFD));
            p.fillPath(path, g);
        }
    }
}

} // namespace quma
