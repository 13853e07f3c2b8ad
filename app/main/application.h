#pragma once
// The application object: an error that escapes a slot or an event handler is
// caught where the event loop delivers it, logged and sent as a crash report,
// and the event loop goes on (uncaught, it would end the process).
#include <QApplication>

namespace quma {

class Application : public QApplication {
public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace quma
