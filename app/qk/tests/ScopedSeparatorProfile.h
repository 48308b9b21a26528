// Picks a separator profile for one test and puts the earlier one back.
#pragma once

#include "qk/Utils.h"

class ScopedSeparatorProfile {
public:
    explicit ScopedSeparatorProfile(Tav::Core::Utils::SeparatorProfile profile)
        : saved_(Tav::Core::Utils::separatorProfile()) {
        Tav::Core::Utils::setSeparatorProfile(profile);
    }
    ~ScopedSeparatorProfile() { Tav::Core::Utils::setSeparatorProfile(saved_); }
    ScopedSeparatorProfile(const ScopedSeparatorProfile&) = delete;
    ScopedSeparatorProfile& operator=(const ScopedSeparatorProfile&) = delete;

private:
    Tav::Core::Utils::SeparatorProfile saved_;
};
