// Sample transfer URLs with what the desktop program's reader
// (Tav::Drex::DrexUrl) reads from them. It splits them as the package
// records' reader does and decodes the parts its own way: values in a "drex"
// URL are decoded twice on purpose, as peers rely on it.
#pragma once

struct DrexSample {
    const char* url;
    const char* host;
    const char* user;
    const char* password;
    const char* path;
    int sshPort;
    int udpPort;
    const char* token;
};

inline const DrexSample kDrexSamples[] = {
    {"drex://bob:pw@h.example/dir/file", "h.example", "bob", "pw", "/dir/file", 22, 33001, ""},
    {"drex://bob@h.example:2222/a?port=4001&token=T", "h.example", "bob", "", "/a", 2222, 4001, "T"},
    {"drex://u%2541:p%2541@h/x?token=t%2541", "h", "uA", "pA", "/x", 22, 33001, "tA"},
    {"drexe://u%2541:p%2541@h/x%20y?token=t%2541", "h", "u%41", "p%41", "/x y", 22, 33001, "t%41"},
    {"drexe://u@h/a+b?token=c+d", "h", "u", "", "/a b", 22, 33001, "c d"},
    {"drex://u@h/dir/a#b.txt?port=4002&token=frag", "h", "u", "", "/dir/a#b.txt", 22, 4002, "frag"},
    {"drex://u@h/p?auth=no", "h", "u", "_ctmreg-rbx_", "/p", 22, 33001, ""},
    {"DREX://U@H.EXAMPLE/P", "h.example", "U", "", "/P", 22, 33001, ""},
};
