// A result's value for a test, and a failure of the test that says the error when there is none.
#pragma once

#include <gtest/gtest.h>

#include <utility>

#include "Error.h"

namespace teskaro::testing {

// The value result holds; when it holds an error, the test fails with its line and a
// value-initialised T (a null pointer, an empty read) comes back.
template <class T>
T ValueOrFail(Expected<T> result) {
    EXPECT_TRUE(result) << result.Problem().Message() << " (code " << result.Problem().Code()
                        << ")";
    if (!result) return T{};
    return std::move(result).Value();
}

}  // namespace teskaro::testing
