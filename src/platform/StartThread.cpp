/*
 * Turns a failed thread start into false; an exception escaping routine itself would still
 * terminate the program.
 */
#include "StartThread.h"

#include <exception>
#include <thread>
#include <utility>

namespace teskaro {

bool StartDetachedThread(std::function<void()> routine) {
    try {
        std::thread(std::move(routine)).detach();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace teskaro
