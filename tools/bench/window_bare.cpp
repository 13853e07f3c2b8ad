// The baseline of the window benchmark: a bare Qt frameless 1200x700 window.
// With --poll <url> it asks that address every 2 s and shows the answer's
// user "coin" in a label: the least a client does to show a polled record.
// With QUMA_FRAME_PROBE set it writes "frame <ns>" per frame handed to the
// display and "record <ns>" per changed record, like the client does.
#include <QApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <ctime>

namespace {

class Probe : public QObject {
public:
    Probe(std::FILE* file, QWidget* window) : file_(file), window_(window) {}
    void mark(const char* what)
    {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        std::fprintf(file_, "%s %lld\n", what, static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
        std::fflush(file_);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if ((event->type() == QEvent::UpdateRequest || event->type() == QEvent::Expose)
            && (watched == window_ || watched == window_->windowHandle())) {
            const bool handled = watched->event(event);
            mark("frame");
            return handled;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::FILE* file_;
    QWidget* window_;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window(nullptr, Qt::FramelessWindowHint);
    window.setFixedSize(1200, 700);
    window.setStyleSheet(QStringLiteral("background:#131921;color:white;"));

    Probe* probe = nullptr;
    const QByteArray probePath = qgetenv("QUMA_FRAME_PROBE");
    if (!probePath.isEmpty())
        if (std::FILE* file = std::fopen(probePath.constData(), "a")) {
            probe = new Probe(file, &window);
            app.installEventFilter(probe);
        }

    const QStringList args = app.arguments();
    const int pollAt = args.indexOf(QStringLiteral("--poll"));
    QNetworkAccessManager net;
    QLabel label(&window);
    label.setGeometry(40, 40, 300, 30);
    QTimer poll;
    if (pollAt > 0 && pollAt + 1 < args.size()) {
        const QUrl url(args.at(pollAt + 1));
        QObject::connect(&poll, &QTimer::timeout, &window, [&, url] {
            QNetworkReply* reply = net.get(QNetworkRequest(url));
            QObject::connect(reply, &QNetworkReply::finished, &window, [&, reply] {
                reply->deleteLater();
                const QJsonObject user = QJsonDocument::fromJson(reply->readAll()).object().value("user").toObject();
                const QString text = QString::number(user.value("coin").toInteger());
                if (text == label.text()) return;
                if (probe) probe->mark("record");
                label.setText(text);
            });
        });
        poll.start(2000);
    }
    window.show();
    return app.exec();
}
