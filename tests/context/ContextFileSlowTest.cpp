// Context files at the size bound: degree 2^17 with 30 chain and 10
// temporary primes, the largest preset's ring (FVa), takes a second or two
// and 170 MB to build.

#include "Quelt/Context.hpp"

#include "Quelt/Exception.hpp"
#include "context/ContextContent.hpp"
#include "support/ByteStreams.hpp"
#include "support/ExpectThrow.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace Quelt {

// A custom context may be saved to a file when its ring is no larger than
// the largest preset's: 2^17 x (30 + 10) words per polynomial makes the
// round trip; 2^17 x (31 + 11) is refused before the file is opened, since
// no file may state it.
TEST(ContextFileSlowTest, CustomContextsUpToTheLargestPresetAreSaved) {
    const test::TempDirectory dir("context_file_slow_bound");
    const auto atBound = makeContext(17, 30, 60, 50, 60, 3);
    ASSERT_EQ(getLength(atBound) + getNumTP(atBound), 40u);
    saveContextToFile(atBound, dir.file("bound"));
    EXPECT_EQ(makeContextFromFile(dir.file("bound"))->getHash(), atBound->getHash());

    const auto above = makeContext(17, 31, 60, 50, 60, 3);
    ASSERT_EQ(getLength(above) + getNumTP(above), 42u);
    test::expectThrowsMessage([&] { saveContextToFile(above, dir.file("above")); },
                              "[saveContextToFile] A custom context of more than 2^17 x 40 words "
                              "per polynomial over the chain and the temporary primes cannot be "
                              "saved to a context file");
    EXPECT_FALSE(std::filesystem::exists(dir.file("above")));
}

} // namespace Quelt
