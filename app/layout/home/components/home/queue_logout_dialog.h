#pragma once
// The end-flow dialogs of the queue card (queue::LogoutDialog) and of the scene
// cards (LogoutDialog): a title, the question, "取消" and "确定". "确定" releases
// the zone's resource once (a press while the release is out, or inside the
// app-wide throttle window, does nothing), hands a confirmed state to onDone,
// reports ENDFLOW, closes this dialog, says "操作成功" only when the server
// confirmed the release, and stops the companion. Each kind keeps a
// GlobalNotify flag while it is open; close() closes only that kind's own dialog.
#include "layout/common/confirm_box.h"
#include "widget/overlay.h"

#include <QString>
#include <functional>
#include <optional>

namespace quma {

struct EndFlowSpec {
    qint64 zoneId = 0;  // 0: the record named no zone; nothing is sent to the server
    QString text;
    QString title;
    QString logText;
    // The "res_state" of a confirmed release that carried an integer one; nullopt otherwise.
    std::function<void(std::optional<qint64> resState)> onDone;
    QString themeMode;
};

class EndFlowDialog : public OverlayDialog {
    Q_OBJECT
public:
    struct Kind {
        int throttleMs;
        QString killReason;
        void (*setFlag)(bool open);
    };
    EndFlowDialog(EndFlowSpec spec, Kind kind, QWidget* parent = nullptr);

    // "确定" and "取消".
    void endFlowFn();
    void cancel();
    // Closes this dialog and clears its flag.
    void closeAndClear();

    bool releasing() const { return releasing_; }
    const EndFlowSpec& spec() const { return spec_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QCoro::Task<> release();
    void applyTheme();

    EndFlowSpec spec_;
    Kind kind_;
    bool releasing_ = false;
    ConfirmBox box_;
};

namespace queue {
// The queue card's end-flow dialog: 2100 ms throttle, GlobalNotify::queueDialogShow.
class LogoutDialog : public EndFlowDialog {
    Q_OBJECT
public:
    static constexpr int kThrottleMs = 2100;
    explicit LogoutDialog(EndFlowSpec spec, QWidget* parent = nullptr);
    // Sets the flag and opens the dialog; the open one is kept for close().
    static LogoutDialog* show(EndFlowSpec spec);
    // Closes the open queue-card dialog, if any, and clears the flag.
    static void close();
    static LogoutDialog* current();
};
} // namespace queue

// The scene cards' end-flow dialog: 2200 ms throttle, GlobalNotify::flowDialogShow.
class LogoutDialog : public EndFlowDialog {
    Q_OBJECT
public:
    static constexpr int kThrottleMs = 2200;
    explicit LogoutDialog(EndFlowSpec spec, QWidget* parent = nullptr);
    static LogoutDialog* show(EndFlowSpec spec);
    static void close();
    static LogoutDialog* current();
};

} // namespace quma
