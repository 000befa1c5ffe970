// The title bar follows the user's light or dark app theme.
#pragma once

#include <windows.h>

// Reads the app theme from the registry and sets the window's title bar to match. Leaves the
// system default when the value cannot be read (older Windows).
void ApplySystemTheme(HWND window);
