// The dark palette of the small windows (the merge-options dialog, the preferences window),
// laid under the styling walk of VexoMiscUtils: the walk colours the windows' texts, while
// the style draws check-box marks, push buttons and pop-up lists from the palette's own
// roles, which would otherwise stay light and glare on the dark window.
#pragma once

class QWidget;

namespace app_style {

/// Gives window (and so every control inside it) dark fields, buttons and selections with
/// light text, disabled text dimmed. Call before VexoMiscUtils::adjustStyleForWindow.
void applyDarkControlPalette(QWidget* window);

}  // namespace app_style
