#pragma once
// Short transient messages of four kinds. The sizes are decided here; a presenter
// installed by the UI draws them (tests install a recording one).
#include <QString>
#include <functional>
#include <optional>

namespace quma {

struct ToastSpec {
    enum class Kind { Success, Error, Warning, Plain };
    Kind kind = Kind::Plain;
    QString text;
    int width = 0;
    int height = 36;
    int durationMs = 3000;
};

class GlobalToast {
public:
    struct Size { std::optional<int> width; std::optional<int> height; };
    static void showSuccessToast(const QString& message, Size size = {});
    static void showErrorToast(const QString& message, std::optional<int> height = {});
    static void showWarningToast(const QString& message);
    static void showToast(const QString& message, int seconds, int width);

    using Presenter = std::function<void(const ToastSpec&)>;
    static void setPresenter(Presenter presenter);  // empty: toasts go only to the console
};

} // namespace quma
