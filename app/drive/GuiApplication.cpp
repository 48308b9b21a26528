#include "GuiApplication.h"
