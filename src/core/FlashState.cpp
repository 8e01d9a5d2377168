#include "FlashState.h"

namespace teskaro {

FlashState& TheFlashState() {
    static FlashState* const instance = new FlashState();  // never freed: see the header
    return *instance;
}

}  // namespace teskaro
