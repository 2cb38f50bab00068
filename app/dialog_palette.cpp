// The small windows' dark palette: the greys of the step-1 window's controls, so that the
// windows of one application look alike.
#include "app/dialog_palette.h"

#include <QPalette>
#include <QWidget>

#include "adjust/vexo_misc_utils.h"

namespace app_style {

// Starts from a copy of the window's current palette and sets only the roles below, so any role
// not named here keeps its earlier colour; the window gets the result in one setPalette call at
// the end.
void applyDarkControlPalette(QWidget* window) {
    using adjust::greyOf256;
    QPalette dark = window->palette();
    // Active and Inactive get the same levels, so a window that loses focus keeps its look.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        dark.setColor(group, QPalette::Window, greyOf256(62));
        dark.setColor(group, QPalette::Base, greyOf256(34));
        dark.setColor(group, QPalette::AlternateBase, greyOf256(44));
        dark.setColor(group, QPalette::Button, greyOf256(84));
        dark.setColor(group, QPalette::WindowText, greyOf256(210));
        dark.setColor(group, QPalette::Text, greyOf256(210));
        dark.setColor(group, QPalette::ButtonText, greyOf256(220));
        dark.setColor(group, QPalette::Highlight, greyOf256(110));
        dark.setColor(group, QPalette::HighlightedText, greyOf256(255));
        dark.setColor(group, QPalette::Light, greyOf256(100));
        dark.setColor(group, QPalette::Midlight, greyOf256(90));
        dark.setColor(group, QPalette::Mid, greyOf256(50));
        dark.setColor(group, QPalette::Dark, greyOf256(28));
        dark.setColor(group, QPalette::Shadow, greyOf256(16));
    }
    // Only six Disabled roles are set: text drops to 130 from 210–220, Base rises to 50 and Button
    // falls to 70, lowering contrast; other disabled roles keep the copied colours.
    dark.setColor(QPalette::Disabled, QPalette::Window, greyOf256(62));
    dark.setColor(QPalette::Disabled, QPalette::Base, greyOf256(50));
    dark.setColor(QPalette::Disabled, QPalette::Button, greyOf256(70));
    dark.setColor(QPalette::Disabled, QPalette::WindowText, greyOf256(130));
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, greyOf256(130));
    dark.setColor(QPalette::Disabled, QPalette::Text, greyOf256(130));
    window->setPalette(dark);
}

}  // namespace app_style
