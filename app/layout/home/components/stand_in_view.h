#pragma once
// A placeholder page or popup: its title and one button that leaves it through
// the callback its real view would use.
#include "layout/home/home_context.h"

namespace quma {

class StandInView : public HomeView {
    Q_OBJECT
public:
    StandInView(const QString& title, const QString& buttonText, std::function<void()> onButton,
                const HomeContext& context, UserPtr user, QWidget* parent);
};

// A stand-in popup whose button is the popup's close (closePopupFn).
HomeView* closingStandIn(const QString& title, const HomeContext& context, UserPtr user, QWidget* parent);

} // namespace quma
