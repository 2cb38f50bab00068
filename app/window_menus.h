// The menu bar of a step-1 window. A Linux window carries its own menu bar, so every step-1
// window gets one, built here in code.
#pragma once

class AppDelegate;
class QMenuBar;
class SelectionWindow;

/// The object names by which AppDelegate::validateMenuItem tells the items apart.
namespace window_menus {
inline constexpr char kAbout[] = "showAbout";
inline constexpr char kPreferences[] = "clickPreferences";
inline constexpr char kQuit[] = "terminate";
inline constexpr char kNewWindow[] = "clickNewWindow";
inline constexpr char kCloseWindow[] = "closeWindow";
inline constexpr char kManual[] = "showManual";
inline constexpr char kOnlineHelp[] = "onlineHelp";
}  // namespace window_menus

/// Builds window's menu bar: the application menu "Lumivex Aurel VK" ("About Lumivex Aurel",
/// "Preferences...", "Quit Lumivex Aurel"), File ("New Window", "Close Window") and Help ("User
/// Manual", the online-help item), each item sent to delegate (Close Window to window). When a
/// menu is about to show, the delegate validates each of its items (enables it and may retitle
/// it); the items are validated once here too. The real-estate adaptation is the caller's.
/// The bar is not yet placed in the window.
QMenuBar* buildSelectionWindowMenus(AppDelegate& delegate, SelectionWindow& window);

/// Validates every item of every menu of bar through delegate, as opening each menu would.
void validateMenuBar(AppDelegate& delegate, QMenuBar* bar);
