#include "utils/toast.h"

#include <QDebug>
#include <algorithm>

namespace quma {
namespace {

constexpr int kDefaultDurationMs = 3000;
constexpr int kDefaultHeight = 36;
constexpr qsizetype kMaxToastChars = 60;

GlobalToast::Presenter& presenter()
{
    static GlobalToast::Presenter p;
    return p;
}

const char* kindName(ToastSpec::Kind kind)
{
    switch (kind) {
    case ToastSpec::Kind::Success: return "success";
    case ToastSpec::Kind::Error: return "error";
    case ToastSpec::Kind::Warning: return "warning";
    case ToastSpec::Kind::Plain: break;
    }
    return "toast";
}

// A toast is one line: a longer text (a server message of megabytes) is cut to
// what it can show, so its size and its drawing stay small.
QString shown(const QString& text)
{
    if (text.size() <= kMaxToastChars) return text;
    qsizetype keep = kMaxToastChars - 1;
    if (text.at(keep - 1).isHighSurrogate()) --keep;  // never split a character
    return text.left(keep) + QChar(0x2026);
}

void present(ToastSpec spec)
{
    spec.text = shown(spec.text);
    if (presenter()) {
        presenter()(spec);
        return;
    }
    // No window to draw on (tests of the core, early start-up): the console keeps the message.
    qInfo().noquote() << "toast" << kindName(spec.kind) << spec.text;
}

// Error toasts grow with their text: long messages get a wider card.
int errorWidth(const QString& message)
{
    const qsizetype n = shown(message).size();  // UTF-16 code units
    if (n <= 13) return 240;
    return static_cast<int>(240 + (n - 10) * 11);
}

} // namespace

void GlobalToast::showSuccessToast(const QString& message, Size size)
{
    ToastSpec spec;
    spec.kind = ToastSpec::Kind::Success;
    spec.text = message;
    spec.width = size.width.value_or(150);
    spec.height = size.height.value_or(kDefaultHeight);
    spec.durationMs = kDefaultDurationMs;
    present(spec);
}

void GlobalToast::showErrorToast(const QString& message, std::optional<int> height)
{
    ToastSpec spec;
    spec.kind = ToastSpec::Kind::Error;
    spec.text = message;
    spec.width = errorWidth(message);
    spec.height = height.value_or(kDefaultHeight);
    spec.durationMs = kDefaultDurationMs;
    present(spec);
}

void GlobalToast::showWarningToast(const QString& message)
{
    ToastSpec spec;
    spec.kind = ToastSpec::Kind::Warning;
    spec.text = message;
    spec.width = 200;
    spec.height = kDefaultHeight;
    spec.durationMs = kDefaultDurationMs;
    present(spec);
}

void GlobalToast::showToast(const QString& message, int seconds, int width)
{
    ToastSpec spec;
    spec.kind = ToastSpec::Kind::Plain;
    spec.text = message;
    spec.width = width;
    spec.height = kDefaultHeight;
    // Guard the multiplication against absurd inputs; a negative time shows nothing for long.
    spec.durationMs = std::clamp(seconds, 0, 24 * 3600) * 1000;
    present(spec);
}

void GlobalToast::setPresenter(Presenter p)
{
    presenter() = std::move(p);
}

} // namespace quma
