/*
 * Steers keyboard focus by filtering the application's events and watching its focus changes.
 * hold() registers a layer; destroyed layers leave null pointers, which the next lookup sweeps
 * out. Tab presses, focus changes and newly shown layers all ask top() which layer rules a window,
 * then step through that layer's tab stops or pull focus into it. With no visible layer in the
 * window, Qt's own focus handling runs untouched.
 */
#include "widget/focus_trap.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <vector>

namespace quma::focustrap {

namespace {

// Whether `a` is drawn above `b`: a child above its ancestors, siblings in
// their stacking order (a parent's children list, which raise() reorders).
bool drawnAbove(const QWidget* a, const QWidget* b)
{
    if (a->isAncestorOf(b)) return false;
    if (b->isAncestorOf(a)) return true;
    // Climbs from b to the nearest parent that a's chain also holds, then compares the two
    // branches below it: with a inside D1 and b inside D2, both children of W, whichever of D1 and
    // D2 comes later in W's children is on top.
    std::vector<const QWidget*> chainA;
    for (const QWidget* w = a; w; w = w->parentWidget()) chainA.push_back(w);
    for (const QWidget* w = b; w; w = w->parentWidget()) {
        const QWidget* parent = w->parentWidget();
        if (!parent) return false;
        auto it = std::find(chainA.begin(), chainA.end(), parent);
        if (it == chainA.end() || it == chainA.begin()) continue;
        const QWidget* branchA = *(it - 1);
        const QObjectList& order = parent->children();
        return order.indexOf(const_cast<QWidget*>(branchA)) > order.indexOf(const_cast<QWidget*>(w));
    }
    return false;
}

bool takesTab(const QWidget* w)
{
    return (w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled();
}

// The widgets of `layer` that Tab visits, in focus-chain order.
std::vector<QWidget*> tabStops(QWidget* layer)
{
    std::vector<QWidget*> out;
    // The focus chain is a ring through the whole window, so the walk ends back at the layer and
    // must filter out widgets elsewhere.
    for (QWidget* w = layer->nextInFocusChain(); w && w != layer; w = w->nextInFocusChain())
        if (layer->isAncestorOf(w) && takesTab(w)) out.push_back(w);
    return out;
}

class Guard : public QObject {
public:
    static Guard& get()
    {
        static Guard* guard = new Guard();  // lives as long as the application
        return *guard;
    }

    void hold(QWidget* layer)
    {
        if (std::find(layers_.begin(), layers_.end(), layer) != layers_.end()) return;
        layers_.push_back(layer);
        // A layer already visible when it is held has no Show event left to trigger this.
        if (layer->isVisible()) queueEnforce();
    }

    QWidget* top(QWidget* window)
    {
        // Must come before the loop, which dereferences each pointer.
        std::erase_if(layers_, [](const QPointer<QWidget>& l) { return !l; });
        QWidget* best = nullptr;
        for (const QPointer<QWidget>& l : layers_)
            if (l->isVisible() && l->window() == window && (!best || drawnAbove(l, best))) best = l;
        return best;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType()
            && std::find(layers_.begin(), layers_.end(), static_cast<QWidget*>(watched)) != layers_.end()) {
            queueEnforce();  // once the opener has raised it to its place
            return false;
        }
        if (event->type() != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        const bool forward = key->key() == Qt::Key_Tab && !(key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier));
        const bool backward = key->key() == Qt::Key_Backtab
            || (key->key() == Qt::Key_Tab && (key->modifiers() & Qt::ShiftModifier));
        if (!forward && !backward) return false;
        QWidget* target = qobject_cast<QWidget*>(watched);
        if (!target) return false;
        // Only the first delivery (to the focus widget, or its window without one).
        QWidget* focus = QApplication::focusWidget();
        if (target != (focus ? focus : target->window())) return false;
        QWidget* layer = top(target->window());
        if (!layer) return false;
        step(layer, focus, forward);
        // Consumes the key even if focus did not move; otherwise Qt would also move it, possibly
        // out of the layer.
        return true;
    }

private:
    Guard()
    {
        qApp->installEventFilter(this);
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
            if (!now) return;
            QWidget* layer = top(now->window());
            if (!layer || layer == now || layer->isAncestorOf(now)) return;
            // Focus goes back to the stop it left, so a stray click below the layer keeps the
            // user's place. setFocus() re-enters this handler, which then returns early because
            // focus is inside the layer.
            if (old && old->window() == now->window() && layer->isAncestorOf(old) && takesTab(old)) old->setFocus();
            else moveInto(layer);
        });
    }

    void queueEnforce()
    {
        // The queued call looks up the top layer afresh, since visibility and stacking may have
        // changed since it was posted.
        QMetaObject::invokeMethod(this, [this] {
            QWidget* focus = QApplication::focusWidget();
            if (!focus) return;
            QWidget* layer = top(focus->window());
            if (layer && layer != focus && !layer->isAncestorOf(focus)) moveInto(layer);
        }, Qt::QueuedConnection);
    }

    // Focus to the layer's first stop, or nowhere when it has none.
    static void moveInto(QWidget* layer)
    {
        const std::vector<QWidget*> stops = tabStops(layer);
        if (!stops.empty()) {
            stops.front()->setFocus(Qt::TabFocusReason);
        } else if (QWidget* focus = QApplication::focusWidget()) {
            focus->clearFocus();
        }
    }

    static void step(QWidget* layer, QWidget* focus, bool forward)
    {
        const std::vector<QWidget*> stops = tabStops(layer);
        if (stops.empty()) {
            // With no stops, focus already inside the layer stays where it is.
            if (focus && !layer->isAncestorOf(focus)) focus->clearFocus();
            return;
        }
        const auto at = std::find(stops.begin(), stops.end(), focus);
        const qsizetype n = qsizetype(stops.size());
        qsizetype next = forward ? 0 : n - 1;
        // Wraps at both ends: with three stops, forward from 2 gives (2 + 1) % 3 = 0 and backward
        // from 0 gives (0 + 2) % 3 = 2. Adding n - 1 avoids a negative remainder. Focus that is on
        // no stop enters at the first or the last one.
        if (at != stops.end()) next = ((at - stops.begin()) + (forward ? 1 : n - 1)) % n;
        stops[size_t(next)]->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    }

    std::vector<QPointer<QWidget>> layers_;
};

} // namespace

void hold(QWidget* layer)
{
    if (layer) Guard::get().hold(layer);
}

QWidget* topLayer(QWidget* window)
{
    return window ? Guard::get().top(window) : nullptr;
}

} // namespace quma::focustrap
