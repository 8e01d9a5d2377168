// The error type every layer below the front ends returns: context put in front as it passes up,
// the system's error number kept, and the value-or-error result.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "Error.h"

namespace teskaro {
namespace {

TEST(Error, EachLayerPutsWhatItWasDoingInFrontAndTheNumberStays) {
    const Error opened("can't open /tmp/x: Permission denied", EACCES);
    const Error told = opened.Within("the drive set").Within("TESKARO_DRIVES");
    EXPECT_EQ(told.Message(),
              "TESKARO_DRIVES: the drive set: can't open /tmp/x: Permission denied");
    EXPECT_EQ(told.Code(), EACCES);
    EXPECT_EQ(opened.Message(), "can't open /tmp/x: Permission denied") << "the original stays";
    EXPECT_EQ(Error("no drive").Within("").Message(), "no drive") << "no context, no colon";
    EXPECT_EQ(Error("no drive").Code(), 0);
}

TEST(Error, ExpectedHoldsAValueOrTheErrorNeverBoth) {
    const Expected<std::string> good(std::string("1.00"));
    ASSERT_TRUE(good);
    EXPECT_EQ(*good, "1.00");
    EXPECT_FALSE(good.AsMaybeError());

    const Expected<std::string> bad(Error("busy", EBUSY).Within("/dev/sg1"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.Problem().Message(), "/dev/sg1: busy");
    ASSERT_TRUE(bad.AsMaybeError());
    EXPECT_EQ(bad.AsMaybeError()->Code(), EBUSY);
}

}  // namespace
}  // namespace teskaro
