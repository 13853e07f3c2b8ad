#pragma once
// The one way out of the process. Every exit goes through it and it runs once:
// the root page stops its polls and timers and closes the push channel with no
// reconnect, the message server goes, then the event loop ends (the log needs
// no flush: every line is written unbuffered). The update hand-off ends at once
// (reports in flight are dropped); a closed window first gives its logout, the
// event and flow reports and the crash reports in flight a bounded wait. Once
// the way out has begun, nothing new starts: a logout that ends in the wait
// arms no new sign-in code, and a download that ends in it starts no updater.
#include <QObject>
#include <QPointer>
#include <functional>

namespace quma {

class MyHomePageState;
class Timer;

class AppExit : public QObject {
    Q_OBJECT
public:
    // How long a closed window waits for its logout and the last reports (event,
    // flow and crash reports).
    static constexpr int kLogoutGraceMs = 2000;

    explicit AppExit(MyHomePageState* state, QObject* parent = nullptr);
    ~AppExit() override;

    // The live one, or none (tests of single parts).
    static AppExit* instance();
    // Ends at once through the live one; with none there is nothing to stop.
    static void request(int code);
    // Whether the live one has begun the way out (now or afterLogout was asked).
    static bool begun();

    // Ends now: nothing waits on the service.
    void now(int code);
    // Ends once the logout under way, the event and flow reports and the crash
    // reports in flight are done, at most kLogoutGraceMs from now; when the grace
    // runs out, the log says what was still on its way.
    void afterLogout(int code);

    bool waiting() const;
    bool ended() const { return ended_; }

    // What ends the event loop (tests watch it).
    std::function<void(int code)> quitLoop;

private:
    void finish(int code);

    QPointer<MyHomePageState> state_;
    QPointer<Timer> wait_;
    bool begun_ = false;
    bool ended_ = false;
};

} // namespace quma
