// The walk of ProductWalk.hpp at the presets' own degrees (2^15 to 2^17):
// every level from the encryption level down, every product decrypted
// against the slot products or refused. One preset per test; each makes a
// multiplication and a conjugation key of its full chain (3 to 33 s, up to
// 1.3 GiB for FVb and FVc).

#include "eval/ProductWalk.hpp"

#include "Quelt/Context.hpp"
#include "Quelt/ParameterPreset.hpp"
#include "context/Parameter.hpp"

#include <gtest/gtest.h>

namespace Quelt::test {
namespace {

using P = ParameterPreset;

class ProductLandingSlowTest : public ::testing::TestWithParam<ParameterPreset> {};

} // namespace

// Every product keeps 16.5 bits or more (measured: 17.6 on FTa, whose 28-bit
// scale meets the noise of degree 2^15; 18.8 on KAPLO_2_CLEANING, 26.0 on
// FTb, 30.4 on FGbSSE, 39.6 on FVb and 42.6 on FVc).
TEST_P(ProductLandingSlowTest, EveryLevelDecryptsRightOrRefuses) {
    walk::walkDownEveryLevel(GetParam(), makeContext(GetParam()), 16.5);
}

INSTANTIATE_TEST_SUITE_P(Presets, ProductLandingSlowTest,
                         ::testing::Values(P::FTb, P::FTa, P::FGbSSE, P::KAPLO_2_CLEANING, P::FVb,
                                           P::FVc),
                         [](const ::testing::TestParamInfo<ParameterPreset> &info) {
                             return Parameter(info.param).name;
                         });

} // namespace Quelt::test
