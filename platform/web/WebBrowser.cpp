// The interface's signals come from moc; this file anchors its vtable.
#include "WebBrowser.h"

#include "moc_WebBrowser.cpp"
