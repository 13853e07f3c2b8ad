#pragma once
// The window's own title bar (the system one is hidden): a 30 px strip across
// the top that moves the window when dragged, with a minimise bar and a close
// icon. It owns the close routine that the close icon and the system's close
// request both run: confirm by the resource state, stop what a held resource
// needs stopped, report "CLOSEAPP", destroy the message server, start the
// logout that keeps the credentials, close the window.
#include "utils/json.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

namespace quma {

class PopWindowDialog;

class TopMenu : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 30;

    // What the close routine does to the world. The defaults are the real
    // operations; tests replace them to observe the order and the arguments.
    struct CloseActions {
        std::function<void(QString reason)> killFlow;         // started, not awaited
        std::function<void(QString message)> reportClose;     // the "CLOSEAPP" flow event
        std::function<QCoro::Task<>(Json params)> endFlow;    // awaited; outcome ignored
        std::function<void()> destroyServer;                  // the zdmsg server
        std::function<void(QWidget* window)> closeWindow;     // without waiting
    };
    static CloseActions defaultCloseActions();

    TopMenu(std::function<void(int reason)> handleLogout, QWidget* parent);
    ~TopMenu() override;

    // The strip of the root page (the last one made).
    static TopMenu* current();

    // The root page's values at each of its rebuilds; the record is shared, so
    // keys written here are seen by every holder of it.
    void setValues(const QString& showCheckin, const QString& signInFlag, std::shared_ptr<Json> userInfo);
    std::shared_ptr<Json> userInfo() const { return userInfo_; }

    // The close routine.
    QCoro::Task<> closeWindowFn();
    // The last steps of every close.
    void clearWindowData();

    void setCloseActions(CloseActions actions) { actions_ = std::move(actions); }
    // The confirmation shown by the close routine while it is open.
    PopWindowDialog* openDialog() const;

    QRect minimiseArea() const;
    QRect closeArea() const;

    // The confirmation text for a held resource state.
    static QString busyCloseText(qint64 resState);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void followParent();
    void forwardClick(QMouseEvent* release);
    QWidget* widgetBelow(QPoint globalPos) const;
    static QCoro::Task<> confirmedClose(QPointer<TopMenu> self, qint64 state, qint64 zone, bool busy);

    std::function<void(int)> handleLogout_;
    std::shared_ptr<Json> userInfo_ = std::make_shared<Json>(Json::object());
    QString showCheckin_ = QStringLiteral("0");
    QString signInFlag_ = QStringLiteral("0");
    CloseActions actions_;
    QPointer<PopWindowDialog> dialog_;

    enum class Press { None, Minimise, Close, Strip };
    Press press_ = Press::None;
    QPoint pressGlobal_;
    bool dragging_ = false;
};

} // namespace quma
