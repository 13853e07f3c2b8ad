#pragma once
// The 60-second resend countdown of a text-message code: after a successful code
// request the control reads "60s", then 59s ... 1s on the following ticks, and
// "发送验证码" again on the 60th tick, 60 seconds after the request.
#include <QObject>
#include <QString>

namespace quma {

class Timer;

class CodeCountdown : public QObject {
    Q_OBJECT
public:
    static constexpr int kSeconds = 60;

    explicit CodeCountdown(QObject* parent = nullptr);

    bool counting() const { return counting_; }
    const QString& label() const { return label_; }
    int value() const { return value_; }

    // A code was sent: show "60s" and start the 1-second ticks.
    void begin();

signals:
    void changed();

private:
    void codeCountDown();
    void tick();

    bool counting_ = false;
    QString label_;
    int value_ = kSeconds;
    Timer* timer_ = nullptr;
};

} // namespace quma
