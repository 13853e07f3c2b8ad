#pragma once
// Modal layers (in-window dialogs, veiled prompts, the main window's popups)
// keep keyboard focus inside themselves while they are shown: Tab and
// Shift+Tab cycle through the focusable widgets of the topmost layer only, and
// focus that lands below it (a widget under the veil, or the widget that had
// focus when the layer opened) is moved into the layer. One application-wide
// guard serves every layer.
class QWidget;

namespace quma::focustrap {

// Makes `layer` modal for keyboard focus whenever it is visible, until it is destroyed.
void hold(QWidget* layer);

// The topmost visible held layer of `window`; null when none is shown.
QWidget* topLayer(QWidget* window);

} // namespace quma::focustrap
