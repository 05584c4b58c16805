// The program's own artwork, drawn in code: the tray glyph (a terminal window with a ">_"
// prompt) and the window icon (a violet-blue disc with a white card showing a black ">_").
#pragma once

#include "platform/desktop/image.h"

namespace tray {

// The tray glyph, 44 x 44: a rounded 33 x 26 outline with 2-pixel strokes, its top left corner
// at (5, 9), a ">" chevron 7 wide and 9 high near its upper left and an "_" 8 wide to the
// chevron's lower right. Light strokes (white) on transparency, so it shows on the dark panels
// most desktops use; every pixel is white and only alpha varies.
platform::Image tray_glyph();

// The application's window icon, 32 x 32.
platform::Image window_icon();

}  // namespace tray
