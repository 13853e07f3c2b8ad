#pragma once
// The update prompt laid over the whole window when a newer version is offered:
// one button, "更新"; once pressed, the same box shows the download's progress
// until the root page hands over to the updater. Nothing here closes it.
#include <QPointer>
#include <QWidget>
#include <functional>

class QLabel;

namespace quma {

class BlurVeil;
class DialogBox;
class FilledButton;
class Timer;

// The download bar: a rounded track filled to a fraction, or a moving segment
// while the total size is unknown.
class UpdateProgressBar : public QWidget {
    Q_OBJECT
public:
    explicit UpdateProgressBar(QWidget* parent = nullptr);
    void setProgress(double progress);  // < 0: indeterminate
    double progress() const { return progress_; }
    bool indeterminate() const { return progress_ < 0; }
    void setTrackColor(QColor color) { track_ = color; update(); }

    static constexpr QRgb kFill = 0xFFFF9534;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void step();
    double progress_ = 0;
    int phase_ = 0;  // position of the moving segment, in steps
    QColor track_;
    Timer* ticker_ = nullptr;
};

class UpdateDialog : public QWidget {
    Q_OBJECT
public:
    UpdateDialog(std::function<void(bool)> handleUpdate, QWidget* blurSource, QWidget* parent);

    // Received / total from the root page; < 0 when the total is unknown.
    void setProgress(double progress);
    bool downloading() const { return downloading_; }

    // The "更新" button.
    void handleClickUpdate();

    static QString statusText(double progress);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyTheme();
    void showState();

    std::function<void(bool)> handleUpdate_;
    bool downloading_ = false;
    double progress_ = 0;
    BlurVeil* veil_ = nullptr;
    DialogBox* box_ = nullptr;
    QWidget* promptPane_ = nullptr;
    QLabel* promptLabel_ = nullptr;
    FilledButton* updateButton_ = nullptr;
    QWidget* progressPane_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    UpdateProgressBar* bar_ = nullptr;
};

} // namespace quma
