// What the tests that look at the sign-in window on the screen share.
#pragma once

#include <QImage>

namespace ssotest {

// Whether a picture of the window shows one colour only (sampled every few
// pixels): the engine has painted no page into it, or cannot.
inline bool oneColour(const QImage& image) {
    constexpr int kSampleStep = 4;
    for (int y = 0; y < image.height(); y += kSampleStep)
        for (int x = 0; x < image.width(); x += kSampleStep)
            if (image.pixel(x, y) != image.pixel(0, 0)) return false;
    return true;
}

}  // namespace ssotest
