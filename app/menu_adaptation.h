// The real-estate edition's menus: the changes launching makes to each step-1 window's bar.
#pragma once

#include <QString>

class QMenuBar;

/// title with " VK" inserted after every "Lumivex Aurel" that is not already followed by it.
QString realEstateMenuTitle(const QString& title);

/// Adapts a menu bar for the real-estate edition: the Help menu loses its "User Manual" item
/// (a bar without a Help menu, or a Help menu without that item, is left as it is); the
/// application menu (the one titled "Lumivex Aurel VK", else the one titled "Lumivex Aurel")
/// has each item's title passed through realEstateMenuTitle. Menu titles are compared without
/// their mnemonic marks. bar may be null. Running it twice changes nothing more.
void adaptMenuBarForRealEstate(QMenuBar* bar);
