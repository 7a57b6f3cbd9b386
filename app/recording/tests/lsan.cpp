// The system's GUI libraries keep some of what they allocate until the process ends; that is
// not ours to mend.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libgtk-3.so\nleak:libgdk-3.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\n"
           "leak:libgio-2.0.so\nleak:libdbusmenu\nleak:libayatana\nleak:libjavascriptcoregtk-4.1.so\n"
           "leak:libwebkit2gtk-4.1.so\nleak:libpango\nleak:libcairo\nleak:libx265.so\nleak:libkeybinder\n"
           // keybinder's own X display connection, whose stack stops in Xlib (ours go through xcb).
           "leak:libX11.so\n";
}
