#pragma once
// The queue and in-use card of the left column. It follows "res_state" of the
// server's user records: the queue position while queued, the ready state, the
// time in use; it starts the companion when two consecutive server records of
// the same user move from 0, 1, 3 or 4 to 6 or 2, relaunches it on
// "重新连接" and ends the session through its own end-flow dialog.
//
// The card compares server records only: it keeps its own copy of the record
// it last adopted and looks at a record only when the root page hands down a
// new one (a rebuild with the same record object changes nothing), so what a
// page writes into the shared record never starts or skips a launch.
#include "layout/home/home_context.h"

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

class QLabel;

namespace quma {

class FilledButton;

namespace queue {
// The digit boxes of a queue position, most significant first: every digit
// (at least one box; a position that is not a positive integer shows "0").
QStringList digitBoxes(const Json& queueNo);
// The in-use time of "use_time" seconds: hours with at least two digits, then
// two digits of minutes ("0000" with ok false when it is not an integer).
QString formatUseTime(const Json& useTime, bool* ok = nullptr);
} // namespace queue

class QueuePageState : public QObject {
    Q_OBJECT
public:
    using ToMethod = std::function<void(const QString& name, const Json& args)>;
    explicit QueuePageState(ToMethod toMethod, QObject* parent = nullptr);

    // The update step: a record handed down by the root page. The same object
    // as last time does nothing.
    void update(const UserPtr& user);
    // Compares the adopted record with a new one; may report and start the first launch.
    void toJudgeLaunchFn(Json next);
    // Asks the server for the flow and schedules the companion. kind "0": first
    // start (no stop); "1": relaunch (stop, then start delay ms after the reply).
    QCoro::Task<> launchFn(int delay, QString kind, qint64 zoneId);
    // "重新连接": throttled 2000 ms; ignored while a start request is out.
    void launchAgain();
    // "取消排队" and "注销": opens the end-flow dialog.
    void endFlowFn();
    // Hours and minutes of the adopted record's "use_time".
    QString getFormatTime() const;

    const Json& previous() const { return previous_; }
    bool startPending() const { return startPending_; }

signals:
    void changed();

private:
    ToMethod toMethod_;
    Json previous_;
    const Json* lastSeen_ = nullptr;  // identity of the last record handed down
    UserPtr lastSeenHold_;
    bool startPending_ = false;
};

class QueuePage : public HomeView {
    Q_OBJECT
public:
    static constexpr int kWidth = 242;
    static constexpr int kHeight = 193;

    QueuePage(const HomeContext& context, UserPtr user, QWidget* parent);
    void setUser(UserPtr user) override;
    QueuePageState* state() const { return state_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void redraw();
    void setBoxes(QWidget* row, const QStringList& digits, int width);

    QueuePageState* state_ = nullptr;
    qint64 shownState_ = -2;
    QString shownKey_;
    QWidget* body_ = nullptr;
};

} // namespace quma
