/* The registrar: runs registry scripts (the .rgs grammar of class
 * registrations) against the registry stand-in.
 *
 * Grammar: a root (HKCR, HKCU, HKLM or their long names) followed by a block
 * "{ ... }" of keys. A key is [NoRemove | ForceRemove | Delete] name [= s
 * 'text' | = d 'number'] [{ ... }]; inside a block "val name = s|d 'value'"
 * sets a named value. Names are words or quoted with '...' ('' inside quotes
 * is one quote). Numbers are decimal or "&H" hexadecimal. %NAME% in a name
 * or value is replaced by the replacement of that name (an unknown one is
 * an error), %% by one %. Replacements are applied inside names and values
 * only, so their text can never change the script's structure.
 *
 * HKCR is HKLM\Software\Classes, or HKCU\Software\Classes for a per-user
 * registrar. Registering creates keys and values (ForceRemove deletes the
 * key first, Delete only deletes it); unregistering deletes every key not
 * marked NoRemove with everything below it, and the named values under the
 * NoRemove keys it walks.
 *
 * A script is parsed whole before anything is written: a malformed one fails
 * with E_INVALIDARG, writes nothing, and error() names its line.
 *
 * Thread rule: one thread uses a registrar at a time. */
#ifndef TV_OS_REGISTRAR_H
#define TV_OS_REGISTRAR_H

#include <map>
#include <string>

#include "com_base.h"

namespace tvos {

class TVCOM_EXPORT Registrar {
public:
    explicit Registrar(bool perUser);
    void addReplacement(const std::string& name, const std::string& value);
    HRESULT registerScript(const std::string& text);
    HRESULT unregisterScript(const std::string& text);
    // What the last failing call found ("line 3: ..."), empty after a success.
    const std::string& error() const { return error_; }

private:
    HRESULT run(const std::string& text, bool doRegister);

    bool perUser_;
    std::map<std::string, std::string> replacements_;
    std::string error_;
};

}  // namespace tvos

#endif
