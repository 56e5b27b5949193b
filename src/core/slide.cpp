/*
 * Computes one tick from its arguments alone, so the caller carries width and visibility from tick
 * to tick.
 */
#include "core/slide.h"

namespace core {

SlideStep slideTick(int outerWidth, bool panelVisible) {
    if (panelVisible) {
        // Closing from 738 passes 578 and stops at 568; opening from 568 lands on 738 again.
        if (outerWidth > kCloseWidth) return {outerWidth - kSlideStep, true, true};
        return {outerWidth, false, false};
    }
    if (outerWidth < kOpenWidth) return {outerWidth + kSlideStep, false, true};
    return {outerWidth, true, false};
}

}  // namespace core
