#include "main/application.h"

#include "http/crash_report.h"

namespace quma {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        // Only the event's type: the receiver may be the half-updated object that threw.
        crash::captureUnhandled(QStringLiteral("an event handler (event type %1)").arg(int(event->type())),
                                std::current_exception());
        return false;
    }
}

} // namespace quma
