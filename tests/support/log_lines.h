#pragma once
// The lines the app writes to the console (Qt's message handler) while one lives.
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace quma::test {

class LogLines {
public:
    LogLines() : previous_(qInstallMessageHandler(&LogLines::capture)) { current() = this; }
    ~LogLines()
    {
        qInstallMessageHandler(previous_);
        current() = nullptr;
    }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    // The lines that contain text.
    QStringList containing(const QString& text) const { return lines_.filter(text); }
    void clear() { lines_.clear(); }

private:
    static LogLines*& current()
    {
        static LogLines* lines = nullptr;
        return lines;
    }
    static void capture(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        if (current()) current()->lines_ << message;
    }
    QtMessageHandler previous_;
    QStringList lines_;
};

} // namespace quma::test
