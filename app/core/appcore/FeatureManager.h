// Didez::FeatureManager: the process's list of enabled feature numbers. The
// program's entry registers one in the service container before anything
// else and adds the base feature (0); windows ask it which optional parts to
// show.
//
// Thread rule: filled once at start-up on the main thread, read afterwards.
#pragma once

#include <algorithm>
#include <vector>

#include "TypeName.h"

namespace Didez {

class FeatureManager {
public:
    // The feature every run of the program has.
    static constexpr unsigned kBaseFeature = 0;

    void add(unsigned feature) { m_features.push_back(feature); }
    const std::vector<unsigned>& features() const { return m_features; }
    bool has(unsigned feature) const {
        return std::find(m_features.begin(), m_features.end(), feature) != m_features.end();
    }

private:
    std::vector<unsigned> m_features;
};

}  // namespace Didez

TAVELA_CLASS_NAME(Didez::FeatureManager)
