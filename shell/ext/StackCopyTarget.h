// Recovery of a shell copy's target from the call stack: when the shell
// calls the copy hook with an empty target, the target path may still lie
// in the shell library's own frame. The search finds the outermost return
// address inside the shell library, takes the return address two frames
// further in, looks for the stack slot that holds it and reads the UTF-16
// path a fixed distance above that slot.
//
// The search runs over a snapshot (modules and return addresses) and a
// stack span given to it, so it can run over made-up data; the snapshot of
// this process finds no shell library, and the real search then answers "".
// No copy is placed by this answer.
//
// Thread rule: a snapshot describes the thread that took it; the search
// reads only the span it is given.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace Didez {

struct StackModule {
    std::string name;  // base name, lower case
    uint64_t base = 0;
    uint32_t size = 0;
};

struct StackModuleSnapshot {
    static constexpr size_t kFrames = 64;

    std::vector<StackModule> modules;
    // Return addresses, innermost first; 0 past the captured depth.
    std::array<uint64_t, kFrames> frames{};
    uint32_t hash = 0;

    // This thread's return addresses and the process's loaded modules; never
    // fails (a list stays short on errors).
    static StackModuleSnapshot capture();

    // The lower-case name of the module holding the address, "" for none:
    // base < address < base + size.
    std::string moduleNameAt(uint64_t address) const;
};

// A thread's stack as memory: slots are read from high - 8 down to low.
struct StackSpan {
    const unsigned char* low = nullptr;
    const unsigned char* high = nullptr;
};

// The module the search looks for.
constexpr char kShellLibraryName[] = "shell32.dll";
// Where the path lies above the slot holding the return address.
constexpr size_t kTargetDistance = 296;

// The target path, or "" when no frame lies inside the shell library, the
// frame two further in is missing, no slot holds its return address, or
// the path does not end inside the span.
std::u16string getShellCopyTarget(const StackModuleSnapshot& snapshot, StackSpan stack);
// The same over this thread's snapshot and the live part of its stack.
std::u16string getShellCopyTarget();

}  // namespace Didez
