// The backend's message loop for the calling thread: runs until WM_QUIT and
// returns its wParam.
#pragma once

int RunMessageLoop();
