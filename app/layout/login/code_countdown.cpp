#include "layout/login/code_countdown.h"

#include "platform/timer/timer.h"

namespace quma {

namespace {
QString idleLabel() { return QStringLiteral("发送验证码"); }
} // namespace

CodeCountdown::CodeCountdown(QObject* parent)
    : QObject(parent), label_(idleLabel())
{
}

void CodeCountdown::begin()
{
    counting_ = true;
    label_ = QString::number(kSeconds) + QLatin1Char('s');
    emit changed();
    codeCountDown();
}

void CodeCountdown::codeCountDown()
{
    if (!timer_) {
        timer_ = new Timer(this);  // ends with its owner: a panel that goes away stops counting
        timer_->setPeriodic(true);
        connect(timer_, &Timer::timeout, this, &CodeCountdown::tick);
    }
    timer_->start(1000);  // a running countdown is cancelled first
}

void CodeCountdown::tick()
{
    if (value_ > 1) {
        --value_;
        counting_ = true;
        label_ = QString::number(value_) + QLatin1Char('s');
    } else {
        timer_->stop();
        counting_ = false;
        value_ = kSeconds;
        label_ = idleLabel();
    }
    emit changed();
}

} // namespace quma
