// The one application object, constructed before the entry code runs.
#include "app/CLauncherApp.h"

CLauncherApp theApp;
